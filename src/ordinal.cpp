/*
 * Computes interval probabilities and truncated draws of an asymmetric Laplace variable, and uses
 * them to move an ordinal model's cut-points and redraw its latent responses. The three Metropolis
 * moves write a trial set of cut-points into one shared buffer and copy it over the current set
 * only on acceptance. They also pass along a running log likelihood, which must match the current
 * cut-points, intercept and fitted values when a move starts. The latent draw and the storing step
 * only read the cut-points.
 */
#include "ordinal.h"

#include <cmath>

#include "bridge.h"

namespace vesk {

double ald_log_interval(double a, double b, double p, double s) {
  const double left = s * (1.0 - p), right = s * p;
  if (b <= 0.0)
    return (std::log(p) + left * b) + std::log1p(-std::exp(left * (a - b)));
  // An infinite b is fine here: the exponential becomes 0 and the log1p term vanishes.
  if (a >= 0.0)
    return (std::log(1.0 - p) - right * a) +
           std::log1p(-std::exp(-(right * (b - a))));
  // The interval straddles 0, so the masses on its two sides are added; expm1 keeps short pieces
  // accurate. With both ends infinite this is log(p + (1 - p)) = 0.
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
  // With p = 0.5, s = 2 and both ends infinite, below and above are 0.5 each. Then u = 0.25 gives
  // mass 0.25 and the draw log(0.5) = -0.693, while u = 0.75 takes the upper branch and gives
  // 0.693.
  const double below = -(p * std::expm1(left * a));            // (a, 0]
  const double above = -((1.0 - p) * std::expm1(-(right * b)));  // (0, b]
  const double mass = u * (below + above);
  if (mass < below) return std::log(std::exp(left * a) + mass / p) / left;
  return -std::log1p(-((mass - below) / (1.0 - p))) / right;
}

Ordinal::Ordinal(const Frame& f, const int* y, const OrdinalArgs& a,
                 const double* known)
    : y_(y),
      a_(a),
      ncat_(*a.ncat),
      known_(known),
      cut_(static_cast<std::size_t>(*a.ncat) - 1, "ordinal response: cut-points"),
      proposal_(static_cast<std::size_t>(*a.ncat) - 1,
                "ordinal response: proposed cut-points"),
      step_(*a.cut_step),
      scale_step_(*a.cut_step),
      location_step_(*a.cut_step) {
  (void)f;
  for (int k = 0; k + 1 < ncat_; ++k) cut_[k] = a.cut_init[k];
}

namespace {

// The intercept's log prior, up to a constant: normal with precision
// prec > 0, flat otherwise (also when prec is not a number).
double alpha_log_prior(double alpha, const Predictor& q) {
  if (!(q.alpha_prec > 0.0)) return 0.0;
  const double d = alpha - q.alpha_mean;
  return (d * d) * (q.alpha_prec / -2.0);
}

// A Metropolis decision on the log ratio of target densities (a ratio
// that is not a number rejects) from one uniform.
bool accepted(double log_ratio) { return log_ratio > std::log(unifrnd_()); }

}  // namespace

double Ordinal::log_likelihood(const Frame& f, const double* cut,
                               const double* xb, double scale, double alpha,
                               const Predictor& q) const {
  const CutIntervals in{y_, cut, ncat_, known_};
  const double* w = q.w;
  double sum = 0.0;
  for (int i = 0; i < f.n; ++i) {
    // Scaling here lets a trial scale be evaluated without touching xb; the offset is added
    // afterwards and so stays unscaled.
    double eta = scale * xb[i] + alpha;
    if (q.offset != nullptr) eta = eta + q.offset[i];
    const double s = w == nullptr ? q.sigma : q.sigma * w[i];
    sum += ald_log_interval(in.lower(i) - eta, in.upper(i) - eta, q.p, s);
  }
  return sum;
}

// This is a density in the log gaps, not in the cut-points, so a move made in other coordinates
// has to add its own Jacobian.
double Ordinal::log_prior(const double* cut) const {
  double sum = 0.0;
  for (int k = 1; k + 1 < ncat_; ++k) {
    const double d = std::log(cut[k] - cut[k - 1]);
    sum += (d * d) / (-2.0 * *a_.cut_var);
  }
  return sum;
}

double Ordinal::log_likelihood(const Frame& f, const Predictor& q) const {
  return log_likelihood(f, cut_.data(), q.xb, 1.0, *q.alpha, q);
}

void Ordinal::draw_gaps(const Frame& f, const Predictor& q, double& ll,
                        int it) {
  proposal_[0] = cut_[0];
  for (int k = 1; k + 1 < ncat_; ++k) {
    const double d = std::log(cut_[k] - cut_[k - 1]) + step_ * normrnd_();
    // Each gap is an exponential added to the proposed cut-point before it, which keeps the order
    // and shifts all later ones. From 0, 1, 3, widening the first gap to 1.5 alone gives 0, 1.5,
    // 3.5.
    proposal_[k] = proposal_[k - 1] + std::exp(d);
  }
  const double ll_new =
      log_likelihood(f, proposal_.data(), q.xb, 1.0, *q.alpha, q);
  // The random walk is symmetric in the log gaps, the prior's own coordinates, so the ratio needs
  // no correction.
  const double current = ll + log_prior(cut_.data());
  const double proposed = ll_new + log_prior(proposal_.data());
  const bool accept = accepted(proposed - current);
  if (accept) {
    for (int k = 0; k + 1 < ncat_; ++k) cut_[k] = proposal_[k];
    ll = ll_new;
    // Only this move is counted, so the stored acceptance rate says nothing of the scale and
    // location moves.
    ++accepted_;
  }
  if (it <= *a_.cut_adapt) adapt_step(step_, accept, *a_.cut_target, it);
}

void Ordinal::draw_scale(const Frame& f, const Predictor& q, double quad,
                         double& ll, int it) {
  const double log_c = scale_step_ * normrnd_();
  const double c = std::exp(log_c);
  // The first cut-point is 0 and stays there under any factor.
  for (int k = 0; k + 1 < ncat_; ++k) proposal_[k] = c * cut_[k];
  const double alpha = *q.alpha, moved = c * alpha;
  const double ll_new =
      log_likelihood(f, proposal_.data(), q.xb, c, moved, q);
  const double current =
      (ll + log_prior(cut_.data())) + alpha_log_prior(alpha, q);
  const double proposed =
      (ll_new + log_prior(proposal_.data())) + alpha_log_prior(moved, q);
  // the coefficients' prior, and the Jacobian of the map on alpha and them
  const double coefficients = quad * ((c * c - 1.0) / -2.0) +
                              log_c * static_cast<double>(1 + f.nvar);
  const bool accept = accepted((proposed - current) + coefficients);
  if (accept) {
    for (int k = 0; k + 1 < ncat_; ++k) cut_[k] = proposal_[k];
    for (int k = 0; k < f.nvar; ++k) q.beta[k] = c * q.beta[k];
    // The fitted values are rescaled with the coefficients so that xb remains x beta without a new
    // matrix product.
    for (int i = 0; i < f.n; ++i) q.xb[i] = c * q.xb[i];
    *q.alpha = moved;
    ll = ll_new;
  }
  if (it <= *a_.cut_adapt) adapt_step(scale_step_, accept, kOneDimensionalTarget, it);
}

void Ordinal::draw_location(const Frame& f, const Predictor& q, double& ll,
                            int it) {
  const double delta = location_step_ * normrnd_();
  proposal_[0] = cut_[0];
  for (int k = 1; k + 1 < ncat_; ++k) proposal_[k] = cut_[k] + delta;
  const double alpha = *q.alpha, moved = alpha + delta;
  // The first free cut-point must stay above the first (held at 0);
  // elsewhere the target has no mass. The uniform is drawn either way.
  const double log_u = std::log(unifrnd_());
  bool accept = false;
  double ll_new = 0.0;
  // A gap of 0.5 with delta = -0.6 would become -0.1, whose logarithm does not exist; such a
  // proposal is rejected without computing its likelihood.
  if (proposal_[1] > proposal_[0]) {
    ll_new = log_likelihood(f, proposal_.data(), q.xb, 1.0, moved, q);
    const double current =
        ((ll + log_prior(cut_.data())) + alpha_log_prior(alpha, q)) -
        std::log(cut_[1] - cut_[0]);
    // Subtracting the log gap turns the prior into a density in the cut-point itself; widening the
    // gap from 1 to 2 costs 0.693.
    const double proposed =
        ((ll_new + log_prior(proposal_.data())) + alpha_log_prior(moved, q)) -
        std::log(proposal_[1] - proposal_[0]);
    accept = proposed - current > log_u;
  }
  if (accept) {
    for (int k = 1; k + 1 < ncat_; ++k) cut_[k] = proposal_[k];
    *q.alpha = moved;
    ll = ll_new;
  }
  // Proposals rejected for their order count as rejections here too, and so also steer the step.
  if (it <= *a_.cut_adapt)
    adapt_step(location_step_, accept, kOneDimensionalTarget, it);
}

void Ordinal::draw_latent(const Frame& f, const double* xb, double alpha,
                          const double* w, double sigma, double p,
                          double* z) const {
  const CutIntervals in = intervals();
  for (int i = 0; i < f.n; ++i) {
    const double eta = xb[i] + alpha;
    const double s = w == nullptr ? sigma : sigma * w[i];
    // The interval is shifted by eta to bound the error alone, and eta is added back to give the
    // latent value.
    z[i] = eta + ald_truncated(in.lower(i) - eta, in.upper(i) - eta, p, s,
                               unifrnd_());
  }
}

void Ordinal::store(const Frame& f, int j) const {
  // Draws are stored column by column, one column per cut-point: with nkeep = 1000, draw j = 5 of
  // the second cut-point goes to element 1005.
  for (int k = 0; k + 1 < ncat_; ++k)
    a_.cut_draws[static_cast<long>(k) * f.nkeep + j] = cut_[k];
  a_.cut_accept[j] = accept_fraction(accepted_, f, j);
}

}  // namespace vesk
