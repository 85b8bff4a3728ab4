#include "generators.h"

#include <algorithm>
#include <cmath>

#include "bridge.h"

namespace vesk {

double gamrnd(double a, double s) {
  // Shapes below 1 are drawn at a + 1 and scaled down by u2^(1/a).
  const double shape = a < 1.0 ? a + 1.0 : a;
  const double d = shape - 0.3333333333333333;
  const double c = 1.0 / std::sqrt(9.0 * d);
  double t;
  for (;;) {
    const double z = normrnd_();
    const double w = c * z + 1.0;
    t = (w * w) * w;
    if (t <= 0.0) continue;  // a fresh normal, no uniform for this attempt
    const double u = unifrnd_();
    if (u < 1.0 - ((z * z) * (z * z)) * 0.0331) break;  // squeeze
    if (std::log(u) < d * ((1.0 - t) + std::log(t)) + (0.5 * z) * z) break;
  }
  const double x = d * t;
  if (a < 1.0) {
    const double u2 = unifrnd_();
    return (std::pow(u2, 1.0 / a) * x) * s;
  }
  return x * s;
}

double invgaussrnd(double mu, double lambda) {
  const double z = normrnd_();
  const double y = z * z;
  const double x =
      (((y * mu) * mu) / (lambda + lambda) + mu) -
      (mu / (lambda + lambda)) *
          std::sqrt(((4.0 * mu) * lambda) * y + (y * (mu * mu)) * y);
  const double u = unifrnd_();
  if (mu / (mu + x) >= u) return x;
  return mu * mu / x;
}

double gigrnd(double psi, double chi) {
  if (chi == 0.0) return gamrnd(0.5, 2.0 / psi);
  const double mu = std::sqrt(psi / chi);
  const double z = normrnd_();
  const double w = z * z;
  // Inverse-Gaussian candidate for mean mu and shape psi,
  // mu (1 + X/2 - sqrt(X (4 + X)) / 2), in forms free of cancellation; the
  // second stays finite when X is huge or infinite.
  double cand;
  if (w == 0.0) {
    cand = mu;
  } else {
    const double X = (mu * w) / psi;
    if (X < 1.3407807929942596e154) {
      cand = (mu + mu) / ((X + 2.0) + std::sqrt(X) * std::sqrt(4.0 + X));
    } else {
      cand = ((psi + psi) / w) /
             ((std::sqrt(4.0 / X + 1.0) + 1.0) + 2.0 / X);
    }
  }
  const double u = unifrnd_();
  if (1.0 / (1.0 + cand / mu) >= u) return 1.0 / cand;
  return (cand / mu) / mu;
}

namespace {

// A standard normal w restricted to w > t, t a number: plain normal draws
// for t below 0.45, an exponential proposal from 0.45 on.
double normal_above(double t) {
  double w;
  if (t < 0.45) {
    do w = normrnd_();
    while (!(w > t));
  } else {
    // t plus an exponential variate of rate t, accepted with probability
    // exp(-m^2 / 2).
    double m;
    for (;;) {
      const double u1 = unifrnd_();
      m = std::log(u1) / t;
      const double g = std::exp(-(m * m) / 2.0);
      const double u2 = unifrnd_();
      if (g > u2) break;
    }
    w = t - m;
  }
  return w;
}

// A standard normal w restricted to (a, b], 0 <= a < b.
double normal_within_tail(double a, double b) {
  if ((b - a) * (b + a) <= 2.0) {
    for (;;) {
      const double w = a + (b - a) * unifrnd_();
      const double u = unifrnd_();
      if (u < std::exp(((a - w) * (a + w)) / 2.0)) return w;
    }
  }
  for (;;) {
    const double w = normal_above(a);
    if (w <= b) return w;
  }
}

// A standard normal w restricted to (a, b], a < 0 < b.
double normal_around(double a, double b) {
  if (b - a >= 2.5) {
    for (;;) {
      const double w = normrnd_();
      if (w > a && w <= b) return w;
    }
  }
  for (;;) {
    const double w = a + (b - a) * unifrnd_();
    const double u = unifrnd_();
    if (u < std::exp(-(w * w) / 2.0)) return w;
  }
}

// A normal draw far in its tail, beyond `end` on the side away from its
// mean and at most out to `other` (the interval's other end, possibly
// infinite), where its standardised end, or the draw in standard
// deviations times the standard deviation, is too large for a double.
// There the density beyond the end is exponential to double precision
// (the draw is t + e/t standard deviations for an end t standard
// deviations out, and (e/t)^2 is below any double's resolution), of mean
// scale^2 / |end - mean| on the data's scale; the draw is the end plus
// that exponential truncated at the other end, by inversion of one
// uniform, and is finite for any finite end, mean and scale.
double far_beyond(double end, double other, double mean, double scale) {
  const double mu = scale * (scale / std::fabs(end - mean));
  const double width = std::fabs(other - end);
  const double u = unifrnd_();
  const double excess = -mu * std::log1p(u * std::expm1(-width / mu));
  return other > end ? std::min(end + excess, other)
                     : std::max(end - excess, other);
}

// Whether a draw z of a normal of finite mean and positive finite scale is
// not finite only because its arithmetic overflowed.
bool overflowed(double z, double mean, double scale) {
  return !std::isfinite(z) && std::isfinite(mean) && scale > 0.0 &&
         std::isfinite(scale);
}

}  // namespace

double tnormrnd(int direction, double mean, double scale,
                const LatentGuard& guard) {
  // The wanted draw is a standard normal w restricted to w > t.
  double t = (0.0 - mean) / scale;
  if (direction == 0) t = -t;
  if (std::isnan(t)) {
    if (guard.count != nullptr) *guard.count += 1.0;
    return guard.on ? mean : mean + t * scale;
  }
  if (std::fabs(t) > 1e12) {
    if (guard.count != nullptr) *guard.count += 1.0;
    if (guard.on) return mean;
  }
  const double w = normal_above(t);
  return direction != 0 ? mean + w * scale : mean - w * scale;
}

double tnormrnd_between(double lower, double upper, double mean, double scale,
                        const LatentGuard& guard) {
  const bool above = std::isinf(upper), below = std::isinf(lower);
  // No end: the untruncated normal, one normal drawn.
  if (above && below) return mean + normrnd_() * scale;
  if (above || below) {
    // One end: tnormrnd's draw with the finite end in place of 0.
    const double t = above ? (lower - mean) / scale : -((upper - mean) / scale);
    if (std::isnan(t)) {
      if (guard.count != nullptr) *guard.count += 1.0;
      return guard.on ? mean : mean + t * scale;
    }
    if (std::fabs(t) > 1e12) {
      if (guard.count != nullptr) *guard.count += 1.0;
      if (guard.on) return mean;
    }
    const double w = normal_above(t);
    const double z = above ? mean + w * scale : mean - w * scale;
    if (!overflowed(z, mean, scale)) return z;
    return above ? far_beyond(lower, upper, mean, scale)
                 : far_beyond(upper, lower, mean, scale);
  }
  const double a = (lower - mean) / scale, b = (upper - mean) / scale;
  if (std::isnan(a) || std::isnan(b) ||
      (std::fabs(a) > 1e12 && std::fabs(b) > 1e12 && (a > 0.0) == (b > 0.0))) {
    if (guard.count != nullptr) *guard.count += 1.0;
    if (guard.on) return std::min(std::max(mean, lower), upper);
    if (std::isnan(a) || std::isnan(b)) return mean + (a + b) * scale;
  }
  double w;
  if (a >= 0.0)
    w = normal_within_tail(a, b);
  else if (b <= 0.0)
    w = -normal_within_tail(-b, -a);
  else
    w = normal_around(a, b);
  const double z = mean + w * scale;
  if (!overflowed(z, mean, scale)) return z;
  return a >= 0.0 ? far_beyond(lower, upper, mean, scale)
                  : far_beyond(upper, lower, mean, scale);
}

double shape_logpost_l(double d, double rho, double lambda2, double a,
                       double b) {
  if (!(d > 0.0) || !(rho > 0.0) || !(lambda2 > 0.0)) return -1e300;
  return ((std::log(rho * lambda2) * d - std::lgamma(d)) +
          (a - 1.0) * std::log(d)) -
         d * b;
}

double shape_logpost_al(double d, int m, double rho, const double* kappa,
                        double a, double b) {
  if (!(d > 0.0) || !(rho > 0.0)) return -1e300;
  double log_kappa = 0.0;
  for (int k = 0; k < m; ++k) {
    if (!(kappa[k] > 0.0)) return -1e300;
    log_kappa += std::log(kappa[k]);
  }
  const double md = static_cast<double>(m);
  return ((((md * d) * std::log(rho) - md * std::lgamma(d)) - log_kappa * d) +
          (a - 1.0) * std::log(d)) -
         d * b;
}

double sigma_slice(double sigma, double A, double R, double Q, double c) {
  const double floor = 1e-12;
  if (sigma <= 0.0) sigma = 1.0;
  const double u = unifrnd_();
  if (u <= 0.0) return sigma;
  auto logdens = [=](double x) {
    return ((A - 1.0) * std::log(x) - R * x) - std::pow(x, c) * Q;
  };
  const double level = logdens(sigma) + std::log(u);
  // The width of the gamma(A, rate R) density.
  double width = std::sqrt(A) / std::max(R, 1e-6);
  if (!(width > 0.0)) width = 1e-6;

  const double u2 = unifrnd_();
  double left = std::max(sigma - u2 * width, floor);
  double right = left + width;
  for (int steps = 0; steps < 300 && left > floor && logdens(left) > level;
       ++steps)
    left = std::max(left - width, floor);
  for (int steps = 0; steps < 300 && logdens(right) > level; ++steps)
    right = right + width;

  for (int attempt = 0; attempt < 200; ++attempt) {
    const double x = (right - left) * unifrnd_() + left;
    if (x <= floor) {
      left = floor;
      continue;
    }
    if (logdens(x) >= level) return x;
    if (x < sigma)
      left = x;
    else
      right = x;
  }
  return sigma;
}

}  // namespace vesk
