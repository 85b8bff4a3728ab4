#include "columns.h"

#include <cfloat>
#include <cmath>

#include "frame.h"
#include "linalg.h"

namespace vesk {
namespace {

// R's mean of the n doubles value(0), ..., value(n - 1): a long double sum
// divided by n (term by term when the sum overflows), then corrected by the
// mean of the residuals.
template <class Value>
double r_mean(Value value, std::size_t n) {
  const long double count = static_cast<long double>(n);
  long double s = 0.0L;
  for (std::size_t i = 0; i < n; ++i) s += value(i);
  if (std::isfinite(static_cast<double>(s))) {
    s /= count;
  } else {
    long double t = 0.0L;
    const double each = static_cast<double>(n);  // R divides in double here
    for (std::size_t i = 0; i < n; ++i) t += value(i) / each;
    s = t;
  }
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0.0L;
    for (std::size_t i = 0; i < n; ++i) t += (value(i) - s);
    s += t / count;
  }
  return static_cast<double>(s);
}

// R's sum from its long double accumulation: infinite beyond the doubles.
double r_sum_value(long double s) {
  if (s > DBL_MAX) return HUGE_VAL;
  if (s < -DBL_MAX) return -HUGE_VAL;
  return static_cast<double>(s);
}

}  // namespace

void location_spread(const Design& x, int k, bool intercept, double& location,
                     double& spread) {
  const std::size_t n = x.rows();
  double top = 0.0;
  x.each(k, 0, n, [&](std::size_t, double v) {
    const double a = std::fabs(v);
    if (a > top) top = a;
  });
  location = spread = 0.0;
  if (top == 0.0) return;
  // u = v / top, formed again wherever it is read: the same division gives
  // the same double each time.
  auto u = [&x, k, top](std::size_t i) { return x.at(i, k) / top; };
  if (intercept) {
    const double m = r_mean(u, n);
    long double s = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = u(i) - m;
      s += d * d;
    }
    const double df = n > 1 ? static_cast<double>(n - 1) : 1.0;
    location = top * m;
    spread = top * std::sqrt(r_sum_value(s) / df);
  } else {
    spread = top * std::sqrt(r_mean(
                       [=](std::size_t i) {
                         const double w = u(i);
                         return w * w;
                       },
                       n));
  }
}

void standardise(double* x, std::size_t n, int p, const double* center,
                 const double* scale) {
  for (int k = 0; k < p; ++k) {
    double* col = x + static_cast<std::size_t>(k) * n;
    for (std::size_t i = 0; i < n; ++i) col[i] = (col[i] - center[k]) / scale[k];
  }
}

void count_not_finite(const Design& x, double* counts) {
  for (int k = 0; k < x.cols(); ++k) {
    double bad = 0.0;
    x.each(k, 0, x.rows(), [&](std::size_t, double v) {
      if (!std::isfinite(v)) bad += 1.0;
    });
    counts[k] = bad;
  }
}

void standardised_crossprod(const Design& x, const double* center,
                            const double* scale, double* cross) {
  const std::size_t n = x.rows();
  const int p = x.cols();
  if (p == 0) return;
  const std::size_t rows = 256;
  Reals z(rows * static_cast<std::size_t>(p), "standardised cross-product");
  for (std::size_t k = 0; k < static_cast<std::size_t>(p) * p; ++k)
    cross[k] = 0.0;
  for (std::size_t start = 0; start < n; start += rows) {
    const std::size_t m = n - start < rows ? n - start : rows;
    for (int k = 0; k < p; ++k) {
      double* out = z.data() + static_cast<std::size_t>(k) * m;
      x.each(k, start, start + m, [=](std::size_t i, double v) {
        out[i - start] = (v - center[k]) / scale[k];
      });
    }
    add_crossprod(static_cast<int>(m), p, z.data(), cross);
  }
  // add_crossprod fills the lower triangle; the upper mirrors it.
  for (int j = 0; j < p; ++j)
    for (int k = j + 1; k < p; ++k)
      cross[static_cast<std::size_t>(k) * p + j] =
          cross[static_cast<std::size_t>(j) * p + k];
}

}  // namespace vesk
