// Entry points of the samplers, called from R through .Fortran. Every
// argument arrives by reference; see each sampler's unit for its list.
#ifndef VESK_SAMPLERS_H
#define VESK_SAMPLERS_H

#include "bridge.h"
#include "frame.h"

namespace vesk {

// A sampler as the R interface reaches it through .Call: its registered
// name, the kind of each of its arguments in order and its run with either
// coefficient update. The kind says the storage mode, length and range that
// the host checks before the run:
//   'i' an integer           'a' an integer of at least 0 (an iteration count)
//   'd' a finite real        'P' a positive finite real
//   'N' a finite real of at least 0
//   'p' a real strictly between 0 and 1 (a rate)
//   'L' the quantile level p, at least 1e-96 and below 1: theta and tau2
//       are of size 1/p and the sweeps multiply up to three of them (the
//       mixing variables' psi, theta^2 / tau2, times the coefficients'
//       precisions), which must stay within 1e-20 of the largest double:
//       1/p at most 1e96. Chains of the lasso priors ran off to infinite
//       draws from p = 1e-100; vesk() fits no p below 1 / n.
//   'k' a positive real of at most 1e120: a shape or rate of sigma's gamma
//       prior. Beyond the data's share they set sigma's draws, whose size
//       enters the sums squared: a rate of 1e140 (sigma drawn for a
//       binary response) and a shape of 1e156 overflowed them; 20 orders
//       of headroom, as for the sums of squares.
//   'm' a positive real, 'n' a real of at least 0, each of at most 1e-20 of
//       the largest double (1.8e288): a shape, rate, start or offset of the
//       penalty prior (delta_init, rho_init, rho_shape; kappa_offset), each
//       a term of a sum of a few (the shape m delta + rho_shape, the rate
//       kappa_offset + ...) or an argument of lgamma (about d log d), which
//       overflowed from 1e304.
//   'W' sigma held, from 1 / sqrt(1.8e288) = 7.46e-145 to 1.34e144: with
//       the latent utility's scale 1 / sigma the coefficients are of that
//       size and their squares 1 / sigma^2 enter the sums, while every row
//       enters them with sigma^2 w_i^2: both within 1e-20 of the largest
//       double (below 1e-150 and from 1e152 the draws became infinite).
//   'w' sigma's start for a continuous response: at most 0 (it starts at
//       1), or within the range of 'W' (sigma^2 enters the mixing
//       variables' psi, 1 / sigma^2 the coefficients' first draws) and at
//       least 1e-120 / max(1, |y_i|), a scale 1 / sigma within 1e120 of
//       the response's size: a start 1e145 times wider than the response
//       ran off to infinite draws (a censored response's adaptive lasso,
//       one chain in four); 20 orders of headroom.
//   'f' a positive real of at most 1e6: the degrees of freedom nu of a
//       half-t prior (group effects, smooths). nu enters the shapes
//       (nu + q) / 2 and the rates nu (Psi^-1)_kk, 2 nu / a_k, nu / c_j,
//       which overflow as a term that the data shrink to nothing has a
//       precision Psi^-1 that grows (from nu = 1e304 at unit scales); at
//       1e6 the half-t is the half-normal to within 1e-6, so a larger nu
//       asks for that prior.
//   't' a finite real of at most 1e60 in size: the starting intercept of
//       a latent utility (see 'b')
//   'y' n finite reals (a continuous response), their sum of squares at
//       most 1e-20 of the largest double (see checks.cpp)
//   'z' n integers, each 0 or 1 (a binary response)
//   'x' n * nvar finite reals (the design, column-major), or a list of its
//       nvar columns with their centers and scales, read standardised (see
//       design_element in checks.h); each column's values, as read, finite
//       with their sum of squares at most 1e-20 of the largest double;
//       n * nvar at most INT_MAX
//   'b' nvar finite reals (initial coefficients), the fitted values x b
//       with their sum of squares at most 1e-20 of the largest double; for
//       a latent response (binary, ordinal, censored) each row's starting
//       linear predictor alpha + x_i b at most 1e60 in the response's
//       units (the latent utility's, 1; for a censored one the largest of
//       1 and |y_i|): the latent response follows the predictor and the
//       predictor the latent response, and from 1e80 such chains ran off
//       to infinite draws; 20 orders of headroom
//   'g' one integer per numbered guard, 0 or 1 (its switch)
//   'c' one finite real per numbered guard, the counters that the run
//       zeroes and writes
//   '0' an integer that must be 0: a switch that the routine's model has off
//   '1' an integer that must be 1: a switch that the routine's model has on
//   'l' n reals, none NaN or +inf: the lower ends of a censored response's
//       intervals (see response.h)
//   'h' n reals, none NaN or -inf: their upper ends, none below its lower
//       end; the response 'y' lies in each [lower, upper]
//   'J' an integer of at least 3: the number of categories of an ordinal
//       response (see ordinal.h)
//   'q' n integers from 1 to J (an ordinal response)
//   'C' J - 1 finite reals, the first 0, increasing (cut-points), none
//       above sqrt(1e-20 of the largest double / n)
//   'K' a real output of stored draws by J - 1 cut-points
//   'o' a real output with one element per stored draw
//   'O' a real output of stored draws by coefficients
//   'T' an integer of at least 1: the number of terms of group effects
//       (see groups.h)
//   'Q' T integers of at least 1: each term's columns q_t
//   'M' T integers from 1 to n: each term's groups m_t
//   'G' n * T integers, column t from 1 to m_t: each row's group by term
//   'Z' n * sum(q_t) finite reals: the terms' columns, each column's sum of
//       squares at most 1e-20 of the largest double
//   'A' sum(q_t) finite reals of at least 1e-72: their prior scales A_k.
//       The auxiliary a_k starts at A_k^2 and stays of that order, and the
//       scale moves divide by A_k^2 a_k, about A_k^4, which must stay
//       above 1 / 1.8e288: from 1e-92 it fell below the doubles and the
//       draws became infinite.
//   'R' a real output of stored draws by sum(m_t q_t) group effects
//   'S' a real output of stored draws by sum(q_t (q_t + 1) / 2) covariance
//       entries
//   'E' an integer from 1 to nvar: the number S of smooth terms (see
//       smooths.h)
//   'F' S integers of at least 1, their total at most nvar: each smooth's
//       columns, the design's last
//   'B' S finite reals of at least 1e-72: their prior scales, as 'A'
//   'V' a real output of stored draws by S smooths
//   'u' unused, anything
// The first four, n, nvar, r and keep, are integers ('i'). The case
// weights that the run takes beside the list are checked for the
// routine's model too (see check_case_weights in checks.h): their sum
// within 1.8e288; each within a factor 1e76 of their median (a row of
// 1e96 times the others, or of 1e-156, made the draws infinite) and the
// median at least 1e-132 (from 1e-152 sigma's prior outweighed the rows);
// with sigma held, each w_i sigma at least 7.46e-145 and the squares
// (w_i sigma)^2, with which every row enters the sums, summing to at most
// 1.8e288. A range above is for one argument with the others at values
// of their ordinary size; extremes of several arguments at once can
// compound.
struct Routine {
  const char* name;
  const char* kinds;
  void (*run)(const void* const* args, const Update& update);
  // Position (from 1) of the output in which the routine counts how often
  // each of its numbered guards acted, or 0 when its bounds are counted in
  // the Update's bound_counts.
  int guard_counts = 0;
  // How many numbered guards it has.
  int guards = 0;
};

extern const Routine qrc_bqr_routine, qrc_l_routine, qrc_al_routine,
    qrb_bqr_routine, qrb_l_routine, qrb_al_routine;

// The continuous samplers for a censored response: each takes its
// observed-response sampler's arguments followed by the intervals' lower
// and upper ends ('l', 'h'), and 'y' as the latent response's start.
extern const Routine qrc_bqr_cens_routine, qrc_l_cens_routine,
    qrc_al_cens_routine;

// The samplers for an ordinal response: each takes its binary sampler's
// arguments, with 'y' the categories ('q'), followed by J ('J'), the
// initial cut-points ('C'), the prior variance of their log gaps, their
// Metropolis step and its target acceptance rate, the sweeps in which the
// step adapts, and the outputs of the cut-points ('K') and of their
// acceptance rate ('o'). With the first cut-point held at 0, sigma held
// identifies the model: sigma must be held (fix_sigma 1, kind '1', at any
// sigma_fixed, in whose units the coefficients and cut-points then are;
// the normal prior's sampler holds it at 1 and has no switch), the model
// not normalised (normalize 0, kind '0') and the first coefficient free
// (fix_first 0, kind '0'): either of those would rescale or pin a model
// that is already identified, and give draws of another model.
extern const Routine qrb_bqr_ord_routine, qrb_l_ord_routine,
    qrb_al_ord_routine;

// The continuous samplers with group effects: each takes its
// observed-response sampler's arguments followed by the number of terms
// ('T'), their columns ('Q') and groups ('M'), the rows' groups ('G'), the
// columns ('Z'), the prior's degrees of freedom nu ('P') and scales ('A'),
// the sweeps in which the scale move adapts ('a'), and the outputs of the
// group effects ('R') and of the covariances' lower triangles ('S').
extern const Routine qrc_bqr_re_routine, qrc_l_re_routine, qrc_al_re_routine;

// The continuous samplers for a censored response with group effects: the
// censored samplers' arguments followed by the group effects' (as above).
// The latent response is drawn with its row's group effects in its
// location, and the group effects given the latent response.
extern const Routine qrc_bqr_cens_re_routine, qrc_l_cens_re_routine,
    qrc_al_cens_re_routine;

// The samplers for a binary and for an ordinal response with group
// effects: the binary or ordinal samplers' arguments followed by the group
// effects' (as above). The latent utility is drawn with its row's group
// effects in its location, and the group effects given the latent
// utilities; an ordinal response's cut-point moves hold the group effects
// as an offset. The latent scale is held (sigma at 1, or fix_sigma 1 at
// any sigma_fixed: kind '1'), the model not normalised and the first
// coefficient free (kind '0'), as for an ordinal response: the group
// effects are on the latent scale, and a rescaling of the coefficients
// alone would change their model.
extern const Routine qrb_bqr_re_routine, qrb_l_re_routine, qrb_al_re_routine,
    qrb_bqr_ord_re_routine, qrb_l_ord_re_routine, qrb_al_ord_re_routine;

// Each of the samplers above and the three continuous and three binary ones
// with smooth terms (see smooths.h): its arguments followed by the number
// of smooths ('E'), their columns ('F', the design's last), the prior's
// degrees of freedom nu ('P') and scales ('B'), the sweeps in which the
// scale move adapts ('a') and the output of their standard deviations
// ('V'). The binary and ordinal ones hold the latent scale, as the grouped
// ones do.
extern const Routine qrc_bqr_s_routine, qrc_bqr_cens_s_routine, qrc_bqr_re_s_routine, qrc_bqr_cens_re_s_routine, qrc_l_s_routine, qrc_l_cens_s_routine, qrc_l_re_s_routine, qrc_l_cens_re_s_routine, qrc_al_s_routine, qrc_al_cens_s_routine, qrc_al_re_s_routine, qrc_al_cens_re_s_routine, qrb_bqr_s_routine, qrb_bqr_ord_s_routine, qrb_bqr_re_s_routine, qrb_bqr_ord_re_s_routine, qrb_l_s_routine, qrb_l_ord_s_routine, qrb_l_re_s_routine, qrb_l_ord_re_s_routine, qrb_al_s_routine, qrb_al_ord_s_routine, qrb_al_re_s_routine, qrb_al_ord_re_s_routine;

}  // namespace vesk

extern "C" {

VESK_EXPORT void qrb_al_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* sigma_shape,
    const double* sigma_rate, const double* delta_init,
    const double* rho_init, const double* mh_step_init,
    const double* accept_target, const int* adapt_iter, const int* guard,
    const int* use_invgauss, const int* fix_sigma, const double* sigma_fixed,
    const int* normalize, const int* fix_first, const int* norm_excl_alpha,
    const double* delta_shape, const double* delta_rate,
    const double* kappa_offset, const double* rho_shape,
    const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* kappa_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, double* guard_count,
    const double* beta_init, const double* alpha_init);

VESK_EXPORT void qrb_l_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* sigma_shape,
    const double* sigma_rate, const double* delta_init,
    const double* rho_init, const double* mh_step_init,
    const double* accept_target, const int* adapt_iter, const int* clamp,
    const int* fix_sigma, const double* sigma_fixed, const int* normalize,
    const int* fix_first, const int* norm_excl_alpha,
    const double* delta_shape, const double* delta_rate,
    const double* rho_shape, const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* lambda2_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, const double* beta_init,
    const double* alpha_init);

VESK_EXPORT void qrb_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* beta_var, const int* clamp,
    const int* normalize, const int* fix_first, const int* norm_excl_alpha,
    const double* alpha_mean, const double* alpha_prec, double* beta_draws,
    double* alpha_draws, double* sigma_draws, const double* beta_init,
    const double* alpha_init);

VESK_EXPORT void qrc_al_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x,
    const double* sigma_shape, const double* sigma_rate,
    const double* sigma_power, const double* sigma_init,
    const double* delta_init, const double* rho_init,
    const double* mh_step_init, const double* accept_target,
    const int* adapt_iter, const int* guard, const int* use_invgauss,
    const double* delta_shape, const double* delta_rate,
    const double* rho_shape, const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* kappa_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, double* guard_count,
    const double* beta_init, const void* unused34);

VESK_EXPORT void qrc_l_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x,
    const double* sigma_shape, const double* sigma_rate,
    const double* sigma_power, const double* sigma_init,
    const double* delta_init, const double* rho_init,
    const double* mh_step_init, const double* accept_target,
    const int* adapt_iter, const int* clamp, const double* delta_shape,
    const double* delta_rate, const double* rho_shape, const double* rho_rate,
    const double* alpha_mean, const double* alpha_prec, double* beta_draws,
    double* alpha_draws, double* sigma_draws, double* lambda2_draws,
    double* rho_draws, double* delta_draws, double* accept_rate,
    const double* beta_init, const void* unused32);

VESK_EXPORT void qrc_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x, const double* beta_var,
    const double* sigma_shape, const double* sigma_rate, const void* unused11,
    const double* sigma_init, const int* clamp, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, const double* beta_init, const void* unused20);

}  // extern "C"

#endif
