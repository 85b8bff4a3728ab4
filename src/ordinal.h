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

// The intervals of an ordinal response's categories.
struct CutIntervals {
  const int* y;
  const double* cut;  // gamma_1..gamma_(J-1)
  int ncat;
  double lower(int i) const { return y[i] == 1 ? -HUGE_VAL : cut[y[i] - 2]; }
  double upper(int i) const { return y[i] == ncat ? HUGE_VAL : cut[y[i] - 1]; }
};

// The response of an ordinal chain: its cut-points and their step.
class Ordinal {
 public:
  Ordinal(const Frame& f, const int* y, const OrdinalArgs& a);

  CutIntervals intervals() const { return {y_, cut_.data(), ncat_}; }

  // The Metropolis step of the cut-points at sweep `it` given the linear
  // predictors xb + alpha: J - 2 normals, then one uniform.
  void draw_cuts(const Frame& f, const double* xb, double alpha,
                 const double* w, double sigma, double p, int it);

  // Every latent response from its conditional given the cut-points,
  // integrating the mixing variable out: one uniform per row.
  void draw_latent(const Frame& f, const double* xb, double alpha,
                   const double* w, double sigma, double p, double* z) const;

  void store(const Frame& f, int j) const;

 private:
  double log_likelihood(const Frame& f, const double* cut, const double* xb,
                        double alpha, const double* w, double sigma,
                        double p) const;
  double log_prior(const double* cut) const;

  const int* y_;
  const OrdinalArgs a_;
  const int ncat_;
  Reals cut_, proposal_;
  double step_;
  int accepted_ = 0;
};

}  // namespace vesk

#endif
