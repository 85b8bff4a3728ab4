// Steps that several Gibbs sweeps share, written once where their arithmetic
// agrees. The grouping of every expression is part of the result: a run must
// reproduce R's stream bit for bit, so nothing here may be reassociated.
#ifndef VESK_STEPS_H
#define VESK_STEPS_H

#include <cmath>
#include <cstddef>

#include "bridge.h"
#include "design.h"
#include "generators.h"
#include "guard.h"

namespace vesk {

// Constants of the normal-exponential mixture form of the asymmetric Laplace
// likelihood at quantile level p: theta = (1 - 2p) / (p (1 - p)) and
// tau2 = 2 / (p (1 - p)).
struct Level {
  double theta, tau2;
};

inline Level level_of(double p) {
  return {(1.0 - (p + p)) / ((1.0 - p) * p), 2.0 / ((1.0 - p) * p)};
}

// Case weights. Weight w_i multiplies observation i's check loss, which
// makes it asymmetric Laplace with scale 1 / (sigma w_i): in the mixture,
// v_i ~ exponential with rate sigma w_i and the normal variance is
// tau2 v_i / (sigma w_i), so every per-observation sigma below is sigma w_i.
// Without weights every w_i is exactly 1, and each product or quotient with
// it returns the other operand unchanged, so an unweighted run keeps its
// values bit for bit.
struct UnitWeights {
  static constexpr bool kUnit = true;
  double operator[](int) const { return 1.0; }
};
struct CaseWeights {
  static constexpr bool kUnit = false;
  const double* w;
  double operator[](int i) const { return w[i]; }
};

// f(weights): unit weights where w is null, the case weights w otherwise.
template <class F>
decltype(auto) with_weights(const double* w, F&& f) {
  if (w == nullptr) return f(UnitWeights{});
  return f(CaseWeights{w});
}

// The Robbins-Monro adaptation of a Metropolis step (on the log scale)
// towards acceptance rate `target` after its decision `hit` at sweep `it`
// of the burn-in; 0.44 is the target of a move in one dimension.
inline void adapt_step(double& step, bool hit, double target, int it) {
  step = std::exp(((hit ? 1.0 : 0.0) - target) *
                      (1.0 / std::sqrt(static_cast<double>(it))) +
                  std::log(step));
}
constexpr double kOneDimensionalTarget = 0.44;

// a_0 + a_1 + ... + a_(len-1), from 0 in ascending order.
inline double sum_of(const double* a, int len) {
  double sum = 0.0;
  for (int k = 0; k < len; ++k) sum += a[k];
  return sum;
}

// xb = x beta, accumulated from zero column by column.
inline void fitted_values(int n, int nvar, const Design& x, const double* beta,
                          double* xb) {
  for (int i = 0; i < n; ++i) xb[i] = 0.0;
  for (int k = 0; k < nvar; ++k) {
    const double bk = beta[k];
    x.each(k, 0, n, [=](std::size_t i, double xik) { xb[i] = xb[i] + xik * bk; });
  }
}

// The intercept from its full conditional given the response (or latent
// utility) `resp`, the fitted values and the mixing variables: normal with
// prior mean alpha_mean and precision alpha_prec when alpha_prec > 0, flat
// otherwise (also when alpha_prec is not a number). Observation i enters
// with weight w_i / v_i. One normal.
template <class W>
double draw_intercept(int n, const double* resp, const double* xb,
                      const double* v, W w, const Level& lv, double sigma,
                      double alpha_mean, double alpha_prec) {
  double s1 = 0.0, s2 = 0.0;
  for (int i = 0; i < n; ++i) {
    s1 += w[i] / v[i];
    s2 += (w[i] * ((resp[i] - xb[i]) - lv.theta * v[i])) / v[i];
  }
  double m, var;
  if (alpha_prec > 0.0) {
    var = 1.0 / (s1 * (sigma / lv.tau2) + alpha_prec);
    m = (alpha_prec * alpha_mean + (sigma / lv.tau2) * s2) * var;
  } else {
    m = s2 / s1;
    var = (lv.tau2 / sigma) / s1;
  }
  const double z = normrnd_();
  return m + std::sqrt(var) * z;
}

inline double draw_intercept(int n, const double* resp, const double* xb,
                             const double* v, const double* w, const Level& lv,
                             double sigma, double alpha_mean,
                             double alpha_prec) {
  return with_weights(w, [&](auto ws) {
    return draw_intercept(n, resp, xb, v, ws, lv, sigma, alpha_mean,
                          alpha_prec);
  });
}

// The GIG parameters of a mixing variable's full conditional: psi, the
// coefficient of v, and chi, the coefficient of 1/v, from the observation's
// residual e; sigma is the observation's own, sigma w_i (psi is then the
// same for every observation of unit weight).
inline double mixing_psi(const Level& lv, double sigma) {
  return ((lv.theta * lv.theta + (lv.tau2 + lv.tau2)) * sigma) / lv.tau2;
}
inline double mixing_chi(double e, double sigma, const Level& lv) {
  return ((e * e) * sigma) / lv.tau2;
}

// A draw from the GIG density with index 1/2 and coefficients psi of v and
// chi of 1/v: through the GIG generator, or as the reciprocal of an
// inverse-Gaussian draw with mean sqrt(psi/chi) and shape psi (the same
// distribution reached by another computation).
inline double gig_draw(bool via_invgauss, double psi, double chi) {
  if (via_invgauss) return 1.0 / invgaussrnd(std::sqrt(psi / chi), psi);
  return gigrnd(psi, chi);
}

// Every mixing variable from its generalised inverse-Gaussian full
// conditional, i ascending; `bound` is applied to each draw.
template <class Bound>
void draw_mixing(int n, const double* resp, const double* xb, double alpha,
                 double sigma, const Level& lv, const double* w, double* v,
                 Bound bound) {
  with_weights(w, [&](auto ws) {
    const double psi = mixing_psi(lv, sigma);
    for (int i = 0; i < n; ++i) {
      const double e = resp[i] - (xb[i] + alpha);
      const double si = sigma * ws[i];
      const double psi_i = decltype(ws)::kUnit ? psi : mixing_psi(lv, si);
      v[i] = bound(gigrnd(psi_i, mixing_chi(e, si, lv)));
    }
  });
}

// The guards of a guarded mixing-variable draw: psi (bounded once, counted
// once per observation while out of bounds), chi, the raw draw, the draw.
struct MixingGuards {
  Guard psi, chi, raw, v;
};

// Every mixing variable, i ascending, under the guards of the adaptive
// lasso, through the GIG generator or the inverse-Gaussian route. With case
// weights psi differs by observation and is bounded for each.
inline void draw_mixing_guarded(int n, const double* resp, const double* xb,
                                double alpha, double sigma, const Level& lv,
                                bool via_invgauss, const MixingGuards& g,
                                const double* w, double* v) {
  const double psi = mixing_psi(lv, sigma);
  const double psi_used = g.psi.on ? g.psi.bound(psi) : psi;
  const bool psi_out = g.psi.changes(psi);
  for (int i = 0; i < n; ++i) {
    const double e = resp[i] - (xb[i] + alpha);
    const double si = w == nullptr ? sigma : sigma * w[i];
    double psi_i = psi_used;
    if (w == nullptr) {
      if (psi_out) g.psi.tally();
    } else {
      psi_i = g.psi(mixing_psi(lv, si));
    }
    const double chi = g.chi(mixing_chi(e, si, lv));
    v[i] = g.v(g.raw(gig_draw(via_invgauss, psi_i, chi)));
  }
}

// The guards of the latent prior variances: kappa as used in psi, psi,
// chi, the raw draw, the draw.
struct VarianceGuards {
  Guard kappa, psi, chi, raw, s;
};

// Every latent prior variance of the adaptive lasso, k ascending: s_k from
// the GIG density with psi = h / kappa_k and chi = beta_k^2.
inline void draw_prior_variances(int nvar, double h, const double* kappa,
                                 const double* beta, bool via_invgauss,
                                 const VarianceGuards& g, double* s) {
  for (int k = 0; k < nvar; ++k) {
    const double q = g.kappa(kappa[k]);
    const double psi = g.psi(h / q);
    const double chi = g.chi(beta[k] * beta[k]);
    s[k] = g.s(g.raw(gig_draw(via_invgauss, psi, chi)));
  }
}

// The bounds that `clamp` switches in the lasso samplers, each with what a
// value that is not a number becomes.
struct LassoBounds {
  Guard v, s, sigma, lambda2, rho, delta, mh_step;
};

inline LassoBounds lasso_bounds(bool on, double* counts) {
  auto at = [=](BoundSlot slot) { return bound_counter(counts, slot); };
  return {{1e-6, 1e6, 1e-6, on, at(kBoundMixing)},
          {1e-4, 1e4, 1e4, on, at(kBoundVariance)},
          {1e-6, 1e6, 1e6, on, at(kBoundSigma)},
          {1e-4, 1e4, 1e4, on, at(kBoundLambda2)},
          {1e-3, 1e3, 1e-3, on, at(kBoundRho)},
          {1e-3, 1e3, 1e-3, on, at(kBoundDelta)},
          {1e-4, 2.0, 1e-4, on, at(kBoundStep)}};
}

// Coefficient b of column k of x from its full conditional, normal with
// mean Q/P and variance (tau2/sigma)/P, where P = sum w x^2/v + prior_term
// and the caller forms prior_term from its prior. xb stays equal to x beta:
// the change of the coefficient times its column is added. Returns the new
// value. One normal.
template <class W>
double draw_coefficient(int n, const Design& x, int k, const double* resp,
                        const double* v, W w, double alpha, const Level& lv,
                        double sigma, double prior_term, double b,
                        double* xb) {
  double prec = 0.0, lin = 0.0;
  x.each(k, 0, n, [&](std::size_t i, double xk) {
    prec += (w[i] * (xk * xk)) / v[i];
    lin += (w[i] * (xk * (((resp[i] - alpha) - lv.theta * v[i]) -
                          (xb[i] - xk * b)))) /
           v[i];
  });
  prec = prec + prior_term;
  const double z = normrnd_();
  const double nb = std::sqrt((lv.tau2 / sigma) / prec) * z + lin / prec;
  const double change = nb - b;
  x.each(k, 0, n,
         [=](std::size_t i, double xk) { xb[i] = xb[i] + xk * change; });
  return nb;
}

// Coefficients first, ..., nvar - 1 in turn, each from its full
// conditional; prior_term(k) is the prior's addend to the precision of
// coefficient k, formed as its sampler's prior says.
template <class PriorTerm>
void draw_coefficients(int n, int nvar, int first, const Design& x,
                       const double* resp, const double* v, const double* w,
                       double alpha, const Level& lv, double sigma,
                       PriorTerm prior_term, double* beta, double* xb) {
  with_weights(w, [&](auto ws) {
    for (int k = first; k < nvar; ++k) {
      beta[k] = draw_coefficient(n, x, k, resp, v, ws, alpha, lv, sigma,
                                 prior_term(k), beta[k], xb);
    }
  });
}

// The likelihood's part of the rate of sigma: the terms
// w (e^2 / (2 tau2 v) + v), e = resp - (xb + alpha) - v theta, added one by
// one onto `start`. (Weights leave the shape as it is: observation i
// contributes (sigma w_i)^(3/2), sigma^(3/2) up to a constant.)
inline double scale_rate(double start, int n, const double* resp,
                         const double* xb, double alpha, const double* v,
                         const double* w, const Level& lv) {
  return with_weights(w, [&](auto ws) {
    double rate = start;
    for (int i = 0; i < n; ++i) {
      const double e = (resp[i] - (xb[i] + alpha)) - v[i] * lv.theta;
      rate = rate + ws[i] * ((e * e) / ((lv.tau2 + lv.tau2) * v[i]) + v[i]);
    }
    return rate;
  });
}

// The intervals (lower_i, upper_i] in which latent responses are known to
// lie. A binary response's utility: above 0 where y_i = 1, at most 0 for
// any other value. With an offset o_i (null for none) the chain's latent
// value is the utility less o_i, which lies above -o_i where y_i = 1 and
// at most -o_i otherwise.
struct SignIntervals {
  const int* y;
  const double* offset = nullptr;
  double lower(int i) const {
    if (y[i] != 1) return -HUGE_VAL;
    return offset == nullptr ? 0.0 : -offset[i];
  }
  double upper(int i) const {
    if (y[i] == 1) return HUGE_VAL;
    return offset == nullptr ? 0.0 : -offset[i];
  }
};

// Intervals given one by one; lower_i == upper_i where the response was
// observed, an infinite end where it is censored on that side.
struct GivenIntervals {
  const double *lo, *hi;
  double lower(int i) const { return lo[i]; }
  double upper(int i) const { return hi[i]; }
};

// The latent-interval step: every latent response, i ascending, from its
// full conditional, normal around (xb_i + alpha) + theta v_i with variance
// tau2 v_i / (sigma w_i) (which passes through bound_variance) truncated to
// its interval; an observed response (an interval of one point) is that
// point, with no number drawn.
template <class Intervals, class VarianceBound>
void draw_latent(int n, const Intervals& in, const double* xb, double alpha,
                 const double* v, const double* w, double sigma,
                 const Level& lv, const LatentGuard& guard, double* z,
                 VarianceBound bound_variance) {
  with_weights(w, [&](auto ws) {
    for (int i = 0; i < n; ++i) {
      const double lower = in.lower(i), upper = in.upper(i);
      if (lower == upper) {
        z[i] = lower;
        continue;
      }
      const double mean = (xb[i] + alpha) + lv.theta * v[i];
      const double var = bound_variance((lv.tau2 * v[i]) / (sigma * ws[i]));
      z[i] = tnormrnd_between(lower, upper, mean, std::sqrt(var), guard);
    }
  });
}

template <class Intervals>
void draw_latent(int n, const Intervals& in, const double* xb, double alpha,
                 const double* v, const double* w, double sigma,
                 const Level& lv, const LatentGuard& guard, double* z) {
  draw_latent(n, in, xb, alpha, v, w, sigma, lv, guard, z,
              [](double var) { return var; });
}

// Rescales a binary model to unit length: L = sqrt(sum beta_k^2), plus
// alpha^2 unless the intercept is left out of the norm. When L > 1e-6,
// alpha, beta and xb are divided by L and sigma multiplied by it; returns
// whether that happened.
inline bool normalise(int n, int nvar, bool with_alpha, double& alpha,
                      double* beta, double* xb, double& sigma) {
  double sq = 0.0;
  for (int k = 0; k < nvar; ++k) sq += beta[k] * beta[k];
  if (with_alpha) sq = sq + alpha * alpha;
  const double len = std::sqrt(sq);
  if (!(len > 1e-6)) return false;
  alpha = alpha / len;
  for (int k = 0; k < nvar; ++k) beta[k] = beta[k] / len;
  for (int i = 0; i < n; ++i) xb[i] = xb[i] / len;
  sigma = sigma * len;
  return true;
}

}  // namespace vesk

#endif
