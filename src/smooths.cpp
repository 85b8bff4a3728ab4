#include "smooths.h"

#include <cmath>
#include <cstddef>

#include "bridge.h"
#include "generators.h"

namespace vesk {

namespace {

int owned_columns(const SmoothArgs& a) {
  int sum = 0;
  for (int j = 0; j < *a.nsmooth; ++j) sum += a.ncol[j];
  return sum;
}

}  // namespace

SmoothTerms::SmoothTerms(const Frame& f, const SmoothArgs& a)
    : a_(a),
      nsmooth_(*a.nsmooth),
      free_(f.nvar - owned_columns(a)),
      nu_(*a.df),
      first_(static_cast<std::size_t>(*a.nsmooth), "smooth terms: columns"),
      block_(static_cast<std::size_t>(owned_columns(a)),
             "smooth terms: columns"),
      lambda_(static_cast<std::size_t>(*a.nsmooth), "smooth terms: variances"),
      aux_(static_cast<std::size_t>(*a.nsmooth), "smooth terms: auxiliary scales"),
      step_(static_cast<std::size_t>(*a.nsmooth), "smooth terms: scale steps"),
      fit_(static_cast<std::size_t>(f.n), "smooth terms: fitted smooth") {
  int at = free_;
  for (int j = 0; j < nsmooth_; ++j) {
    first_[j] = at;
    for (int k = 0; k < a.ncol[j]; ++k) block_[at - free_ + k] = j;
    at += a.ncol[j];
    lambda_[j] = 1.0;
    aux_[j] = a.scale[j] * a.scale[j];
    step_[j] = 0.1;
  }
}

void SmoothTerms::draw(const Frame& f, const SmoothState& s, const Level& lv,
                       int it) {
  for (int j = 0; j < nsmooth_; ++j) {
    draw_scale(f, j, s, lv, it);
    const int first = first_[j], q = a_.ncol[j];
    double squares = 0.0;
    for (int k = first; k < first + q; ++k) squares += s.beta[k] * s.beta[k];
    const double rate = nu_ / aux_[j] + squares / 2.0;
    lambda_[j] = 1.0 / gamrnd((nu_ + static_cast<double>(q)) / 2.0, 1.0 / rate);
    const double a_rate = nu_ / lambda_[j] + 1.0 / (a_.scale[j] * a_.scale[j]);
    aux_[j] = 1.0 / gamrnd((nu_ + 1.0) / 2.0, 1.0 / a_rate);
  }
}

// The scale move of smooth j: g = exp(l) multiplies its coefficients, and
// so its fit h_i = sum_k x_ik b_k, by g, lambda_j by g^2, and divides c_j
// by g^2. With r_i the residual less the smooth's fit,
//   r_i = y_i - (xb_i - h_i + alpha) - theta v_i,
// the log target ratio is
//   -(P / 2)(g^2 - 1) + Q (g - 1) + l - (g^2 - 1) / (A_j^2 c_j),
//   P = (sigma / tau2) sum_i w_i h_i^2 / v_i,
//   Q = (sigma / tau2) sum_i w_i h_i r_i / v_i:
// the likelihood's part given v, then the Jacobian's and the priors' (of
// the coefficients, lambda_j and c_j) together.
void SmoothTerms::draw_scale(const Frame& f, int j, const SmoothState& s,
                             const Level& lv, int it) {
  const int first = first_[j], q = a_.ncol[j];
  double* h = fit_.data();
  for (int i = 0; i < f.n; ++i) h[i] = 0.0;
  for (int k = first; k < first + q; ++k) {
    const double bk = s.beta[k];
    s.x->each(k, 0, f.n,
              [=](std::size_t i, double xk) { h[i] = h[i] + xk * bk; });
  }
  const double c = s.sigma / lv.tau2;
  double sp = 0.0, sq = 0.0;
  for (int i = 0; i < f.n; ++i) {
    const double wv = (s.w == nullptr ? 1.0 : s.w[i]) / s.v[i];
    const double r =
        ((s.y[i] - ((s.xb[i] - h[i]) + s.alpha)) - lv.theta * s.v[i]);
    sp += wv * (h[i] * h[i]);
    sq += wv * (h[i] * r);
  }
  const double l = step_[j] * normrnd_();
  const double g = std::exp(l);
  const double g2 = g * g;
  const double log_ratio =
      (((c * sp) * ((g2 - 1.0) / -2.0) + (c * sq) * (g - 1.0)) + l) -
      (g2 - 1.0) / ((a_.scale[j] * a_.scale[j]) * aux_[j]);
  const bool accept = log_ratio > std::log(unifrnd_());
  if (accept) {
    for (int k = first; k < first + q; ++k) s.beta[k] = g * s.beta[k];
    for (int i = 0; i < f.n; ++i) s.xb[i] = s.xb[i] + (g - 1.0) * h[i];
    lambda_[j] = g2 * lambda_[j];
    aux_[j] = aux_[j] / g2;
    ++accepted_;
  }
  if (it <= *a_.adapt) adapt_step(step_[j], accept, kOneDimensionalTarget, it);
}

int SmoothTerms::draw_once(const Frame& f, const SmoothArgs& a,
                           const SmoothState& s, const Level& lv,
                           double* lambda, double* c, const double* step) {
  SmoothTerms block(f, a);
  for (int j = 0; j < block.nsmooth_; ++j) {
    block.lambda_[j] = lambda[j];
    block.aux_[j] = c[j];
    block.step_[j] = step[j];
  }
  block.draw(f, s, lv, 1);
  for (int j = 0; j < block.nsmooth_; ++j) {
    lambda[j] = block.lambda_[j];
    c[j] = block.aux_[j];
  }
  return block.accepted_;
}

void SmoothTerms::store(const Frame& f, int j) const {
  for (int s = 0; s < nsmooth_; ++s)
    a_.sd_draws[static_cast<long>(s) * f.nkeep + j] = std::sqrt(lambda_[s]);
}

}  // namespace vesk
