// The two ways a sweep updates the intercept and the coefficients.
//
// OneAtATime draws the intercept on its own, before the mixing variables,
// and then each coefficient from its full conditional against xb, which is
// rebuilt from scratch at the start of every sweep.
//
// Blocked draws the intercept and the coefficients together, after the
// mixing variables, from their joint normal full conditional
//   N(P^-1 b, (tau2 / sigma) P^-1),
//   P = X' W V^-1 X + D,   b = X' W V^-1 (resp - theta v) + d,
// where X is the design with the intercept column first, V = diag(v),
// W = diag(w) holds the case weights (the identity without them), D
// holds the prior's terms (the coefficients' prior terms and, for a normal
// prior on the intercept, (tau2 / sigma) alpha_prec; a flat intercept adds
// nothing) and d = (tau2 / sigma) alpha_prec alpha_mean in its first entry.
// A held first coefficient is conditioned on: its column times its value
// leaves the response and its row and column leave P. P is scaled to unit
// diagonal and factored by Cholesky. The draw may be over-relaxed (Adler
// 1981; Neal 1998): with relax in (-1, 1),
//   new = m + relax (old - m) + sqrt(1 - relax^2) e,   e ~ N(0, cov),
// which leaves the conditional invariant; relax = 0 is the plain Gibbs draw.
// Should P not factor numerically, that sweep falls back to the
// one-at-a-time update, which conditions on the same values, and the
// fallback is counted.
#ifndef VESK_COEFFICIENTS_H
#define VESK_COEFFICIENTS_H

#include "frame.h"
#include "steps.h"

namespace vesk {

// What the coefficient update conditions on in one sweep. Coefficients
// first, ..., nvar - 1 are drawn; coefficient 0 is held when first is 1.
// w holds the case weights, or is null for none.
struct Conditional {
  int n, nvar, first;
  const Design* x;
  const double *resp, *v;
  Level lv;
  double sigma, alpha_mean, alpha_prec;
  const double* w = nullptr;
};

class OneAtATime {
 public:
  static constexpr bool kJoint = false;

  OneAtATime(const Frame&, const Update&) {}

  void refit(int n, int nvar, const Design& x, const double* beta,
             double* xb) const {
    fitted_values(n, nvar, x, beta, xb);
  }

  template <class PriorTerm>
  void coefficients(const Conditional& c, PriorTerm prior_term, double& alpha,
                    double* beta, double* xb) const {
    draw_coefficients(c.n, c.nvar, c.first, *c.x, c.resp, c.v, c.w, alpha,
                      c.lv, c.sigma, prior_term, beta, xb);
  }
};

class Blocked {
 public:
  static constexpr bool kJoint = true;

  Blocked(const Frame& f, const Update& u);

  // xb is kept equal to x beta by the joint draw itself.
  void refit(int, int, const Design&, const double*, double*) const {}

  template <class PriorTerm>
  void coefficients(const Conditional& c, PriorTerm prior_term, double& alpha,
                    double* beta, double* xb) {
    for (int k = c.first; k < c.nvar; ++k)
      prior_[1 + k - c.first] = prior_term(k);
    draw(c, alpha, beta, xb);
  }

 private:
  void draw(const Conditional& c, double& alpha, double* beta, double* xb);
  bool factor(const Conditional& c, const double* beta);

  const int rows_;  // rows of the design weighed at a time
  const double relax_;
  double* const fallbacks_;
  // P with b in its last row, then the factor; b, then the mean; the
  // prior's terms; the scaling to unit diagonal; a deviation; a block of
  // weighted rows.
  Reals prec_, mean_, prior_, scale_, dev_, rows_x_;
};

// A sampler's run with the coefficient update that the caller chose.
template <template <class> class Chain>
void run_sampler(const void* const* args, const Update& update) {
  if (update.blocked)
    run_chain<Chain<Blocked>>(Argv(args), update);
  else
    run_chain<Chain<OneAtATime>>(Argv(args), update);
}

// One joint draw of the intercept and coefficients, outside a chain: for
// checking the conditional against a direct computation. prior holds the
// coefficients' prior terms (nvar of them); the stream is bracketed by the
// caller. Returns whether the draw fell back.
bool joint_draw_once(const Conditional& c, const double* prior, double relax,
                     double& alpha, double* beta);

}  // namespace vesk

#endif
