#include "coefficients.h"

#include <algorithm>
#include <cmath>

#include "linalg.h"

namespace vesk {
namespace {

constexpr int kRows = 256;

int order_of(const Frame& f) { return f.nvar + 1; }

}  // namespace

Blocked::Blocked(const Frame& f, const Update& u)
    : rows_(std::min(f.n, kRows)),
      relax_(u.relax),
      fallbacks_(u.fallbacks),
      prec_(static_cast<std::size_t>(order_of(f)) * order_of(f),
            "joint coefficient draw: precision"),
      mean_(order_of(f), "joint coefficient draw: mean"),
      prior_(order_of(f), "joint coefficient draw: prior terms"),
      scale_(order_of(f), "joint coefficient draw: scaling"),
      dev_(order_of(f), "joint coefficient draw: deviation"),
      rows_x_(static_cast<std::size_t>(std::min(f.n, kRows)) * order_of(f),
              "joint coefficient draw: weighted rows"),
      rows_r_(std::min(f.n, kRows), "joint coefficient draw: weighted rows") {}

// P and b of the joint conditional, scaled to unit diagonal, with P
// replaced by its Cholesky factor. False when P does not factor.
bool Blocked::factor(const Conditional& c, const double* beta) {
  const int m = c.nvar - c.first;
  const int q = m + 1;
  double* prec = prec_.data();
  double* lin = mean_.data();
  std::fill(prec, prec + static_cast<std::size_t>(q) * q, 0.0);
  std::fill(lin, lin + q, 0.0);
  const double* held = c.first == 1 ? c.x : nullptr;

  // Rows in blocks: each row of [1, x] and its response less theta v (and
  // less the held coefficient's share) weighed by 1 / sqrt(v_i).
  for (int start = 0; start < c.n; start += rows_) {
    const int rows = std::min(rows_, c.n - start);
    double* z = rows_x_.data();
    double* t = rows_r_.data();
    for (int i = 0; i < rows; ++i) {
      const int at = start + i;
      const double w = 1.0 / std::sqrt(c.v[at]);
      double r = c.resp[at] - c.lv.theta * c.v[at];
      if (held != nullptr) r = r - held[at] * beta[0];
      z[i] = w;
      t[i] = w * r;
    }
    for (int j = 1; j < q; ++j) {
      const double* xj = c.x + static_cast<long>(c.first + j - 1) * c.n + start;
      double* zj = z + static_cast<long>(j) * rows;
      for (int i = 0; i < rows; ++i) zj[i] = z[i] * xj[i];
    }
    add_crossprod(rows, q, z, prec);
    add_crossprod(rows, q, z, t, lin);
  }

  const double unit = c.lv.tau2 / c.sigma;
  if (c.alpha_prec > 0.0) {
    prec[0] += unit * c.alpha_prec;
    lin[0] += (unit * c.alpha_prec) * c.alpha_mean;
  }
  for (int j = 1; j < q; ++j) prec[static_cast<long>(j) * q + j] += prior_[j];

  // Unit diagonal: the predictors' own scales leave the factorisation.
  for (int j = 0; j < q; ++j)
    scale_[j] = 1.0 / std::sqrt(prec[static_cast<long>(j) * q + j]);
  for (int j = 0; j < q; ++j) {
    for (int i = j; i < q; ++i)
      prec[static_cast<long>(j) * q + i] *= scale_[i] * scale_[j];
    lin[j] *= scale_[j];
  }
  return cholesky(q, prec);
}

void Blocked::draw(const Conditional& c, double& alpha, double* beta,
                   double* xb) {
  const int q = c.nvar - c.first + 1;
  if (!factor(c, beta)) {
    if (fallbacks_ != nullptr) *fallbacks_ += 1.0;
    alpha = draw_intercept(c.n, c.resp, xb, c.v, c.lv, c.sigma, c.alpha_mean,
                           c.alpha_prec);
    draw_coefficients(c.n, c.nvar, c.first, c.x, c.resp, c.v, alpha, c.lv,
                      c.sigma, [this, &c](int k) { return prior_[1 + k - c.first]; },
                      beta, xb);
    return;
  }
  const double* factor = prec_.data();
  double* mean = mean_.data();
  double* dev = dev_.data();
  solve_lower(q, factor, mean);
  solve_lower_transposed(q, factor, mean);
  for (int j = 0; j < q; ++j) dev[j] = normrnd_();
  solve_lower_transposed(q, factor, dev);

  const double spread = std::sqrt(c.lv.tau2 / c.sigma);
  const double fresh = std::sqrt(1.0 - relax_ * relax_);
  for (int j = 0; j < q; ++j) {
    const double m = scale_[j] * mean[j];
    const double e = spread * (scale_[j] * dev[j]);
    double& value = j == 0 ? alpha : beta[c.first + j - 1];
    value = relax_ == 0.0 ? m + e : (m + relax_ * (value - m)) + fresh * e;
  }
  fitted_values(c.n, c.nvar, c.x, beta, xb);
}

bool joint_draw_once(const Conditional& c, const double* prior, double relax,
                     double& alpha, double* beta) {
  const Frame f{c.n, c.nvar, 1, 1, 1};
  double fallbacks = 0.0;
  Blocked step(f, Update{true, relax, &fallbacks});
  Reals xb(c.n, "joint coefficient draw: fitted values");
  fitted_values(c.n, c.nvar, c.x, beta, xb.data());
  step.coefficients(c, [prior](int k) { return prior[k]; }, alpha, beta,
                    xb.data());
  return fallbacks > 0.0;
}

}  // namespace vesk
