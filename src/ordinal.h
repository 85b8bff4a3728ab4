// An ordinal response: categories 1..J (J >= 3) of a latent response
//   z_i = alpha + x_i beta + e_i,  e_i asymmetric Laplace at level p with
//   scale 1 / (sigma w_i),
// with y_i = j when gamma_(j-1) < z_i <= gamma_j, gamma_0 = -inf,
// gamma_J = +inf. gamma_1 = 0 and sigma are held (the intercept and the
// latent scale would otherwise be unidentified); the free cut-points
// gamma_2 < ... < gamma_(J-1) are reached through their log gaps
//   d_j = log(gamma_j - gamma_(j-1)),  j = 2, ..., J - 1,
// each with prior N(0, cut_var).
//
// The cut-points move by a random-walk Metropolis step on the log gaps
// whose target is their conditional given alpha and beta alone: the latent
// responses and the mixing variables are integrated out, so that each row
// contributes the probability of its category under the asymmetric Laplace
// distribution function. (A Gibbs draw of a cut-point given the latent
// responses would be confined between the neighbouring latent values and
// mix badly.) Because that step integrates the latent responses and the
// mixing variables out, the two are drawn next, together, from their
// conditional given the new cut-points: each z_i from the asymmetric
// Laplace truncated to its category's interval (by its inverse
// distribution function), then each v_i given z_i by the usual mixing
// step. The step size adapts towards cut_target in the burn-in only.
//
// Two more Metropolis moves with the same target follow, along the
// directions in which the latent responses pin the chain hardest (given z,
// alpha and beta barely move, and given alpha and beta the cut-points
// cannot leave the latent values' gaps):
//   scale:    alpha, every drawn coefficient and every cut-point times
//             c = exp(step N(0, 1)), the log gaps moving by log c; the
//             map's Jacobian c^(1 + drawn coefficients) enters the ratio;
//   location: alpha and every free cut-point plus delta = step N(0, 1),
//             only the first free gap changing; as the move is a
//             translation of the cut-points, their density carries the
//             Jacobian 1 / gap of the log gap it changes.
// The coefficients' prior enters the scale move through their prior
// precisions given the sampler's other quantities; alpha's is normal with
// precision alpha_prec > 0, flat otherwise. The scale move is left out
// when the first coefficient is held. Each move takes one normal and one
// uniform and adapts its step towards 0.44 in the burn-in. A row's offset
// (its group effects, drawn in their own block, and its known offset, a
// part of the model's location given with the data) is held by all three
// moves: the scale move scales alpha, the coefficients and the cut-points
// around it.
#ifndef VESK_ORDINAL_H
#define VESK_ORDINAL_H

#include "frame.h"
#include "steps.h"

namespace vesk {

// The log probability that an asymmetric Laplace variable at level p with
// rate s (scale 1 / s) lies in (a, b], a < b, either end possibly
// infinite; formed on the side of 0 where the interval lies so that an
// interval far in a tail keeps its precision.
double ald_log_interval(double a, double b, double p, double s);

// An asymmetric Laplace variable at level p with rate s, truncated to
// (a, b], from the uniform u in (0, 1) by its inverse distribution
// function.
double ald_truncated(double a, double b, double p, double s, double u);

// The arguments an ordinal sampler takes after those of its binary sampler.
struct OrdinalArgs {
  const int* ncat;          // J
  const double* cut_init;   // gamma_1..gamma_(J-1), gamma_1 = 0, increasing
  const double *cut_var, *cut_step, *cut_target;
  const int* cut_adapt;     // sweeps in which the step adapts
  double *cut_draws, *cut_accept;  // nkeep x (J - 1); nkeep    out
};

// The intervals of an ordinal response's categories. With an offset o_i
// (null for none) the chain's latent value is the latent response less
// o_i, and row i's interval (gamma_(j-1) - o_i, gamma_j - o_i].
struct CutIntervals {
  const int* y;
  const double* cut;  // gamma_1..gamma_(J-1)
  int ncat;
  const double* offset = nullptr;
  double lower(int i) const {
    if (y[i] == 1) return -HUGE_VAL;
    const double c = cut[y[i] - 2];
    return offset == nullptr ? c : c - offset[i];
  }
  double upper(int i) const {
    if (y[i] == ncat) return HUGE_VAL;
    const double c = cut[y[i] - 1];
    return offset == nullptr ? c : c - offset[i];
  }
};

// The quantities of a chain that the cut-point moves read and change:
// the coefficients beta (nvar, the first `first` held), their fitted
// values xb = x beta, the intercept and its prior, the case weights (or
// null), sigma and the level p; and each row's offset, the part of its
// location that the moves leave as it is (its group effects), or null.
struct Predictor {
  double* xb;
  double* beta;
  double* alpha;
  int first;
  double alpha_mean, alpha_prec;
  const double* w;
  double sigma, p;
  const double* offset = nullptr;
};

// The response of an ordinal chain: its cut-points and their moves. With
// `known` (n offsets, or null), each row's known part of its latent
// response, which the intervals take off (see CutIntervals): the moves'
// likelihood and the latent draw then see the rest of the location alone.
class Ordinal {
 public:
  Ordinal(const Frame& f, const int* y, const OrdinalArgs& a,
          const double* known = nullptr);

  CutIntervals intervals() const { return {y_, cut_.data(), ncat_, known_}; }

  // The Metropolis moves at sweep `it`: the cut-points' random walk on
  // their log gaps (J - 2 normals, then one uniform), then the scale move
  // and the location move (one normal and one uniform each). prec(k) is
  // coefficient k's prior precision.
  template <class Prec>
  void draw_cuts(const Frame& f, const Predictor& q, Prec prec, int it) {
    double ll = log_likelihood(f, q);  // carried from move to move
    draw_gaps(f, q, ll, it);
    if (q.first == 0) {
      double quad = 0.0;
      for (int k = 0; k < f.nvar; ++k) quad += prec(k) * (q.beta[k] * q.beta[k]);
      draw_scale(f, q, quad, ll, it);
    }
    draw_location(f, q, ll, it);
  }

  // Every latent response from its conditional given the cut-points,
  // integrating the mixing variable out: one uniform per row.
  void draw_latent(const Frame& f, const double* xb, double alpha,
                   const double* w, double sigma, double p, double* z) const;

  void store(const Frame& f, int j) const;

 private:
  // Each move takes the log likelihood ll of the current state and leaves
  // that of the state it ends in.
  void draw_gaps(const Frame& f, const Predictor& q, double& ll, int it);
  // quad: the coefficients' prior quadratic form, sum prec_k beta_k^2.
  void draw_scale(const Frame& f, const Predictor& q, double quad, double& ll,
                  int it);
  void draw_location(const Frame& f, const Predictor& q, double& ll, int it);

  double log_likelihood(const Frame& f, const Predictor& q) const;

  // The log probability of every row's category with linear predictor
  // scale * xb_i + alpha, plus offset_i when there is one.
  double log_likelihood(const Frame& f, const double* cut, const double* xb,
                        double scale, double alpha, const Predictor& q) const;
  double log_prior(const double* cut) const;

  const int* y_;
  const OrdinalArgs a_;
  const int ncat_;
  const double* known_;
  Reals cut_, proposal_;
  double step_, scale_step_, location_step_;
  int accepted_ = 0;
};

}  // namespace vesk

#endif
