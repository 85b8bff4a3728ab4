#include "ordinal.h"

#include <cmath>

#include "bridge.h"

namespace vesk {

double ald_log_interval(double a, double b, double p, double s) {
  const double left = s * (1.0 - p), right = s * p;
  if (b <= 0.0)
    return (std::log(p) + left * b) + std::log1p(-std::exp(left * (a - b)));
  if (a >= 0.0)
    return (std::log(1.0 - p) - right * a) +
           std::log1p(-std::exp(-(right * (b - a))));
  return std::log(-(p * std::expm1(left * a)) -
                  (1.0 - p) * std::expm1(-(right * b)));
}

double ald_truncated(double a, double b, double p, double s, double u) {
  const double left = s * (1.0 - p), right = s * p;
  // Within one side of 0 the variable is exponential from the end nearer
  // 0, truncated at the other end.
  if (b <= 0.0)
    return b + std::log1p((1.0 - u) * std::expm1(-(left * (b - a)))) / left;
  if (a >= 0.0) return a - std::log1p(u * std::expm1(-(right * (b - a)))) / right;
  const double below = -(p * std::expm1(left * a));            // (a, 0]
  const double above = -((1.0 - p) * std::expm1(-(right * b)));  // (0, b]
  const double mass = u * (below + above);
  if (mass < below) return std::log(std::exp(left * a) + mass / p) / left;
  return -std::log1p(-((mass - below) / (1.0 - p))) / right;
}

Ordinal::Ordinal(const Frame& f, const int* y, const OrdinalArgs& a)
    : y_(y),
      a_(a),
      ncat_(*a.ncat),
      cut_(static_cast<std::size_t>(*a.ncat) - 1, "ordinal response: cut-points"),
      proposal_(static_cast<std::size_t>(*a.ncat) - 1,
                "ordinal response: proposed cut-points"),
      step_(*a.cut_step) {
  (void)f;
  for (int k = 0; k + 1 < ncat_; ++k) cut_[k] = a.cut_init[k];
}

double Ordinal::log_likelihood(const Frame& f, const double* cut,
                               const double* xb, double alpha,
                               const double* w, double sigma, double p) const {
  const CutIntervals in{y_, cut, ncat_};
  double sum = 0.0;
  for (int i = 0; i < f.n; ++i) {
    const double eta = xb[i] + alpha;
    const double s = w == nullptr ? sigma : sigma * w[i];
    sum += ald_log_interval(in.lower(i) - eta, in.upper(i) - eta, p, s);
  }
  return sum;
}

double Ordinal::log_prior(const double* cut) const {
  double sum = 0.0;
  for (int k = 1; k + 1 < ncat_; ++k) {
    const double d = std::log(cut[k] - cut[k - 1]);
    sum += (d * d) / (-2.0 * *a_.cut_var);
  }
  return sum;
}

void Ordinal::draw_cuts(const Frame& f, const double* xb, double alpha,
                        const double* w, double sigma, double p, int it) {
  proposal_[0] = cut_[0];
  for (int k = 1; k + 1 < ncat_; ++k) {
    const double d = std::log(cut_[k] - cut_[k - 1]) + step_ * normrnd_();
    proposal_[k] = proposal_[k - 1] + std::exp(d);
  }
  const double current = log_likelihood(f, cut_.data(), xb, alpha, w, sigma, p) +
                         log_prior(cut_.data());
  const double proposed =
      log_likelihood(f, proposal_.data(), xb, alpha, w, sigma, p) +
      log_prior(proposal_.data());
  const double u = unifrnd_();
  // A difference that is not a number rejects.
  const bool accept = proposed - current > std::log(u);
  if (accept) {
    for (int k = 0; k + 1 < ncat_; ++k) cut_[k] = proposal_[k];
    ++accepted_;
  }
  if (it <= *a_.cut_adapt) {
    const double hit = accept ? 1.0 : 0.0;
    step_ = std::exp((hit - *a_.cut_target) *
                         (1.0 / std::sqrt(static_cast<double>(it))) +
                     std::log(step_));
  }
}

void Ordinal::draw_latent(const Frame& f, const double* xb, double alpha,
                          const double* w, double sigma, double p,
                          double* z) const {
  const CutIntervals in = intervals();
  for (int i = 0; i < f.n; ++i) {
    const double eta = xb[i] + alpha;
    const double s = w == nullptr ? sigma : sigma * w[i];
    z[i] = eta + ald_truncated(in.lower(i) - eta, in.upper(i) - eta, p, s,
                               unifrnd_());
  }
}

void Ordinal::store(const Frame& f, int j) const {
  for (int k = 0; k + 1 < ncat_; ++k)
    a_.cut_draws[static_cast<long>(k) * f.nkeep + j] = cut_[k];
  a_.cut_accept[j] = accept_fraction(accepted_, f, j);
}

}  // namespace vesk
