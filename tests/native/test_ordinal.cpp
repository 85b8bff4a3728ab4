// The asymmetric Laplace pieces of the ordinal step: the log probability
// of an interval against the distribution function, far in either tail
// too, and the truncated draw as the inverse of the distribution function
// within its interval.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ordinal.h"

namespace {

const double inf = HUGE_VAL;

// The distribution function at level p with rate s, written out.
double cdf(double u, double p, double s) {
  if (u == -inf) return 0.0;
  if (u == inf) return 1.0;
  return u <= 0.0 ? p * std::exp(s * (1.0 - p) * u)
                  : 1.0 - (1.0 - p) * std::exp(-s * p * u);
}

struct Interval {
  double a, b, p, s;
};

const Interval intervals[] = {
    {-inf, -1.0, 0.3, 1.0}, {-inf, 0.5, 0.7, 2.0}, {-2.0, 1.5, 0.5, 1.0},
    {0.2, 0.9, 0.1, 3.0},   {0.4, inf, 0.9, 0.5},  {-3.0, -2.5, 0.25, 1.5},
    {-inf, inf, 0.6, 1.0},
};

TEST(AldOrdinal, LogIntervalAgreesWithTheDistributionFunction) {
  for (const Interval& c : intervals) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.p);
    const double direct = std::log(cdf(c.b, c.p, c.s) - cdf(c.a, c.p, c.s));
    EXPECT_NEAR(vesk::ald_log_interval(c.a, c.b, c.p, c.s), direct, 1e-12);
  }
  // Far in a tail, where 1 - F rounds to 0: the right tail's probability
  // of (a, inf) is (1 - p) exp(-s p a), kept on the log scale.
  EXPECT_NEAR(vesk::ald_log_interval(2000.0, inf, 0.5, 1.0),
              std::log(0.5) - 1000.0, 1e-9);
  EXPECT_NEAR(vesk::ald_log_interval(-4000.0, -3000.0, 0.5, 1.0),
              std::log(0.5) - 1500.0, 1e-9);
  EXPECT_TRUE(std::isinf(vesk::ald_log_interval(1.0, 1.0, 0.5, 1.0)));
}

TEST(AldOrdinal, TruncatedDrawInvertsTheDistributionFunction) {
  // F(z) - F(a) = u (F(b) - F(a)) for the draw z from uniform u, inside
  // (a, b].
  for (const Interval& c : intervals) {
    if (std::isinf(c.a) && std::isinf(c.b)) continue;
    for (double u : {1e-9, 0.1, 0.5, 0.9, 1.0 - 1e-9}) {
      SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " u " << u);
      const double z = vesk::ald_truncated(c.a, c.b, c.p, c.s, u);
      EXPECT_GT(z, c.a);
      EXPECT_LE(z, c.b);
      const double lo = cdf(c.a, c.p, c.s), hi = cdf(c.b, c.p, c.s);
      EXPECT_NEAR(cdf(z, c.p, c.s) - lo, u * (hi - lo), 1e-12 * (hi - lo) + 1e-15);
    }
  }
  // An interval far in the right tail keeps its draws inside.
  const double z = vesk::ald_truncated(2000.0, 2000.5, 0.5, 1.0, 0.5);
  EXPECT_GT(z, 2000.0);
  EXPECT_LE(z, 2000.5);
}

}  // namespace
