// Smooth terms: penalised coefficients with a variance that is drawn.
//
// A smooth f(x) is a basis expansion whose wiggliness is penalised; in its
// mixed-model form (unpenalised columns apart, which are ordinary
// coefficients) its penalised coefficients are independent normal with
// one variance per penalty. Smooth j owns K_j consecutive columns of the
// design, the smooths' blocks following one another at the design's end:
//   b_k ~ N(0, lambda_j) for every column k of block j,
//   lambda_j | c_j ~ inverse gamma(nu / 2, rate nu / c_j),
//   c_j ~ inverse gamma(1/2, rate 1 / A_j^2),
// under which sqrt(lambda_j) is half-t with nu degrees of freedom and scale
// A_j, as a group term's standard deviation. The coefficients are drawn by
// the chain's coefficient step with prior precision 1 / lambda_j; this
// block draws, after it, for each smooth in turn:
//   scale: a Metropolis move of g = exp(step N(0, 1)) that multiplies the
//          block's coefficients by g and lambda_j by g^2 and divides c_j
//          by g^2 (a parameter expansion: given lambda the coefficients
//          cannot leave its scale, and given them lambda cannot leave
//          theirs, which pins both when the data say little), accepted by
//          the ratio of the likelihoods given the mixing variables, the
//          priors and the map's Jacobian: one normal, one uniform; the
//          step adapts towards 0.44 in the first `adapt` sweeps;
//   lambda: lambda_j | b, c_j ~ inverse gamma((nu + K_j) / 2,
//          rate nu / c_j + sum_k b_k^2 / 2): one gamma;
//   c:     c_j | lambda_j ~ inverse gamma((nu + 1) / 2,
//          rate nu / lambda_j + 1 / A_j^2): one gamma.
// The chain starts at lambda_j = 1 and c_j = A_j^2.
#ifndef VESK_SMOOTHS_H
#define VESK_SMOOTHS_H

#include "frame.h"
#include "steps.h"

namespace vesk {

// The arguments of the smooth terms, after all others of the chain's
// sampler.
struct SmoothArgs {
  const int* nsmooth;  // S
  const int* ncol;     // S, each smooth's K_j
  const double *df, *scale;  // nu; S scales A_j
  const int* adapt;
  double* sd_draws;    // nkeep x S: sqrt(lambda_j)
};

// The chain's quantities that a smooth's scale move reads and changes: the
// design x (n x nvar), the response as the chain's steps see it, the
// coefficients beta (nvar) and their fit xb = x beta, the intercept, the
// mixing variables, the case weights (or null) and sigma.
struct SmoothState {
  const Design* x;
  const double* y;
  double* beta;
  double* xb;
  double alpha;
  const double* v;
  const double* w;
  double sigma;
};

// A chain without smooth terms: every column is an ordinary coefficient.
class NoSmooths {
 public:
  static constexpr bool kSmooths = false;

  NoSmooths(const Frame& f, const SmoothArgs&) : free_(f.nvar) {}

  // The columns that are not a smooth's, the first free() of the design.
  int free() const { return free_; }
  static constexpr bool owns(int) { return false; }
  static double precision(int) { return 0.0; }

 private:
  const int free_;
};

class SmoothTerms {
 public:
  static constexpr bool kSmooths = true;

  SmoothTerms(const Frame& f, const SmoothArgs& a);

  int free() const { return free_; }
  bool owns(int k) const { return k >= free_; }
  // The prior precision of column k, a smooth's: 1 / lambda_j.
  double precision(int k) const { return 1.0 / lambda_[block_[k - free_]]; }

  // Every smooth's draws at sweep `it`.
  void draw(const Frame& f, const SmoothState& s, const Level& lv, int it);

  void store(const Frame& f, int j) const;

  // One sweep of the block outside a run, from variances lambda, auxiliary
  // scales c and scale steps `step` (S each, which receive the draws),
  // the coefficients in s changing in place: for checking its conditional
  // draws against a direct computation. The stream is bracketed by the
  // caller; the steps do not adapt. Returns how many scale moves were
  // accepted.
  static int draw_once(const Frame& f, const SmoothArgs& a,
                       const SmoothState& s, const Level& lv, double* lambda,
                       double* c, const double* step);

 private:
  void draw_scale(const Frame& f, int j, const SmoothState& s,
                  const Level& lv, int it);

  const SmoothArgs a_;
  const int nsmooth_, free_;
  const double nu_;
  Ints first_, block_;  // each smooth's first column; each owned column's smooth
  Reals lambda_, aux_, step_, fit_;
  int accepted_ = 0;
};

}  // namespace vesk

#endif
