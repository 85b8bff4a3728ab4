#include "coefficients.h"

#include <algorithm>
#include <cmath>

#include "linalg.h"

namespace vesk {
namespace {

// Rows weighed per BLAS call. Small blocks keep the block in the first-level
// cache while the cross-product's dot products run over it: with R's
// reference BLAS a sweep at n = 1000 took 15 to 40 percent less time with
// 32 rows than with 256 (10 to 200 predictors).
constexpr int kRows = 32;

// The order of [P b; b' .]: the intercept, the coefficients and the
// response, for every coefficient drawn.
// Counted in size_t: nvar + 2 overflows an int near its largest value.
std::size_t augmented(const Frame& f) {
  return static_cast<std::size_t>(f.nvar) + 2;
}

}  // namespace

Blocked::Blocked(const Frame& f, const Update& u)
    : rows_(std::min(f.n, kRows)),
      relax_(u.relax),
      fallbacks_(u.fallbacks),
      prec_(augmented(f) * augmented(f), "joint coefficient draw: precision"),
      mean_(augmented(f), "joint coefficient draw: mean"),
      prior_(augmented(f), "joint coefficient draw: prior terms"),
      scale_(augmented(f), "joint coefficient draw: scaling"),
      dev_(augmented(f), "joint coefficient draw: deviation"),
      rows_x_(augmented(f) * std::min(f.n, kRows),
              "joint coefficient draw: weighted rows") {}

// P and b of the joint conditional, scaled to unit diagonal, with P
// replaced by its Cholesky factor (leading dimension q + 1). False when P
// does not factor.
bool Blocked::factor(const Conditional& c, const double* beta) {
  const int q = c.nvar - c.first + 1;
  const int ld = q + 1;
  double* prec = prec_.data();
  double* lin = mean_.data();
  std::fill(prec, prec + static_cast<std::size_t>(ld) * ld, 0.0);
  const bool held = c.first == 1;

  // Each observation's row of [1, x, resp - theta v] (less the held
  // coefficient's share of the response) weighed by sqrt(w_i) / sqrt(v_i),
  // 1 / sqrt(v_i) without case weights, in blocks of rows; their
  // cross-product accumulates X' W V^-1 X in the leading q x q part and b
  // in the last row.
  for (int start = 0; start < c.n; start += rows_) {
    const int rows = std::min(rows_, c.n - start);
    double* z = rows_x_.data();
    double* t = z + static_cast<long>(q) * rows;
    for (int i = 0; i < rows; ++i) {
      const int at = start + i;
      const double w = c.w == nullptr
                           ? 1.0 / std::sqrt(c.v[at])
                           : std::sqrt(c.w[at]) / std::sqrt(c.v[at]);
      double r = c.resp[at] - c.lv.theta * c.v[at];
      if (held) r = r - c.x->at(at, 0) * beta[0];
      z[i] = w;
      t[i] = w * r;
    }
    for (int j = 1; j < q; ++j) {
      double* zj = z + static_cast<long>(j) * rows;
      const std::size_t from = static_cast<std::size_t>(start);
      c.x->each(c.first + j - 1, from, from + rows, [=](std::size_t i, double xij) {
        zj[i - from] = z[i - from] * xij;
      });
    }
    add_crossprod(rows, ld, z, prec);
  }
  for (int j = 0; j < q; ++j) lin[j] = prec[static_cast<long>(j) * ld + q];

  const double unit = c.lv.tau2 / c.sigma;
  if (c.alpha_prec > 0.0) {
    prec[0] += unit * c.alpha_prec;
    lin[0] += (unit * c.alpha_prec) * c.alpha_mean;
  }
  for (int j = 1; j < q; ++j) prec[static_cast<long>(j) * ld + j] += prior_[j];

  // Unit diagonal: the predictors' own scales leave the factorisation.
  for (int j = 0; j < q; ++j)
    scale_[j] = 1.0 / std::sqrt(prec[static_cast<long>(j) * ld + j]);
  for (int j = 0; j < q; ++j) {
    for (int i = j; i < q; ++i)
      prec[static_cast<long>(j) * ld + i] *= scale_[i] * scale_[j];
    lin[j] *= scale_[j];
  }
  return cholesky(q, ld, prec);
}

void Blocked::draw(const Conditional& c, double& alpha, double* beta,
                   double* xb) {
  const int q = c.nvar - c.first + 1;
  const int ld = q + 1;
  if (!factor(c, beta)) {
    if (fallbacks_ != nullptr) *fallbacks_ += 1.0;
    alpha = draw_intercept(c.n, c.resp, xb, c.v, c.w, c.lv, c.sigma,
                           c.alpha_mean, c.alpha_prec);
    draw_coefficients(c.n, c.nvar, c.first, *c.x, c.resp, c.v, c.w, alpha,
                      c.lv, c.sigma, [this, &c](int k) { return prior_[1 + k - c.first]; },
                      beta, xb);
    return;
  }
  const double* factor = prec_.data();
  double* mean = mean_.data();
  double* dev = dev_.data();
  solve_lower(q, ld, factor, mean);
  solve_lower_transposed(q, ld, factor, mean);
  for (int j = 0; j < q; ++j) dev[j] = normrnd_();
  solve_lower_transposed(q, ld, factor, dev);

  const double spread = std::sqrt(c.lv.tau2 / c.sigma);
  const double fresh = std::sqrt(1.0 - relax_ * relax_);
  for (int j = 0; j < q; ++j) {
    const double m = scale_[j] * mean[j];
    const double e = spread * (scale_[j] * dev[j]);
    double& value = j == 0 ? alpha : beta[c.first + j - 1];
    value = relax_ == 0.0 ? m + e : (m + relax_ * (value - m)) + fresh * e;
  }
  fitted_values(c.n, c.nvar, *c.x, beta, xb);
}

bool joint_draw_once(const Conditional& c, const double* prior, double relax,
                     double& alpha, double* beta) {
  const Frame f{c.n, c.nvar, 1, 1, 1};
  double fallbacks = 0.0;
  Blocked step(f, Update{true, relax, &fallbacks});
  Reals xb(c.n, "joint coefficient draw: fitted values");
  fitted_values(c.n, c.nvar, *c.x, beta, xb.data());
  step.coefficients(c, [prior](int k) { return prior[k]; }, alpha, beta,
                    xb.data());
  return fallbacks > 0.0;
}

}  // namespace vesk
