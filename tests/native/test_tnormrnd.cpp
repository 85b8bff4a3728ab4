// The latent draw against a scripted stream: its two regimes, its guard,
// and which way each comparison goes on equality.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generators.h"
#include "script.h"

using vesk::LatentGuard;
using vesk::tnormrnd;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  int direction;
  double mean, scale;
  int guard_on;
  std::vector<double> normals, uniforms;
  std::string log;
  double value;  // NaN: the draw must be NaN
  double counted;
};

// m = log(u1) / t for an exponential-regime attempt, and the result
// mean + (t - m) * scale it gives when accepted.
double exponential_draw(double t, double u1) { return t - std::log(u1) / t; }

TEST(Tnormrnd, RegimesGuardAndConsumption) {
  const double below = std::nextafter(0.45, 0.0);
  const Case cases[] = {
      {"naive, above 0: first normal over -2 accepted", 1, 2.0, 1.0, 0,
       {-2.5, -1.0}, {}, "NN", 2.0 + -1.0 * 1.0, 0},
      {"naive rejects a normal equal to the bound", 1, 1.0, 1.0, 0,
       {-1.0, 0.5}, {}, "NN", 1.5, 0},
      {"naive, below 0: t = mean / scale = -0.5", 0, -1.0, 2.0, 0,
       {-0.5, 0.3}, {}, "NN", -1.0 - 0.3 * 2.0, 0},
      {"just below 0.45 is naive", 1, -below, 1.0, 0,
       {0.7}, {}, "N", -below + 0.7, 0},
      {"exactly 0.45 is exponential", 1, -0.45, 1.0, 0,
       {}, {0.5, 0.0}, "UU", -0.45 + exponential_draw(0.45, 0.5), 0},
      {"exponential, above 0: result at least 0", 1, -3.0, 1.0, 0,
       {}, {0.2, 0.1}, "UU", -3.0 + exponential_draw(3.0, 0.2), 0},
      {"exponential, below 0: result at most 0", 0, 3.0, 1.0, 0,
       {}, {0.2, 0.1}, "UU", 3.0 - exponential_draw(3.0, 0.2), 0},
      {"NaN bound, guard on: the mean, nothing drawn", 1, 0.0, 0.0, 1,
       {}, {}, "", 0.0, 1},
      {"NaN bound, guard off: NaN, nothing drawn", 1, 0.0, 0.0, 0,
       {}, {}, "", nan, 1},
      {"bound beyond 1e12, guard on: the mean, nothing drawn", 1, 1.0, 1e-13,
       1, {}, {}, "", 1.0, 1},
      {"bound beyond 1e12, guard off: drawn as usual", 1, 1.0, 1e-13, 0,
       {0.3}, {}, "N", 1.0 + 0.3 * 1e-13, 1},
      {"bound of exactly 1e12 is not beyond it", 0, 1e12, 1.0, 1,
       {}, {0.5, 0.0}, "UU", 1e12 - exponential_draw(1e12, 0.5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs with a counter and without one: the counter must not
    // change the draw.
    for (bool counted : {false, true}) {
      double count = 5.0;
      script::set(c.normals, c.uniforms);
      const double got = tnormrnd(c.direction, c.mean, c.scale,
                                  LatentGuard{c.guard_on, counted ? &count : nullptr});
      if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, c.value);
      EXPECT_EQ(script::log(), c.log);
      EXPECT_EQ(count, counted ? 5.0 + c.counted : 5.0);
    }
  }
}

TEST(Tnormrnd, ExponentialRegimeRejectsOnEquality) {
  const double t = 2.0, u1 = 0.5;
  const double m = std::log(u1) / t;
  const double g = std::exp(-(m * m) / 2.0);
  script::set({}, {u1, g, 0.25, 0.0});
  EXPECT_EQ(tnormrnd(1, -t, 1.0, LatentGuard{0, nullptr}),
            -t + exponential_draw(t, 0.25));
  EXPECT_EQ(script::log(), "UUUU");
}

// The mean of a standard normal restricted to w > t is
// phi(t) / (1 - Phi(t)); one bound in each regime, in both directions.
TEST(Tnormrnd, MatchesTheTruncatedNormalMean) {
  const int count = 200000;
  for (double t : {-1.0, 0.2, 0.45, 2.5}) {
    SCOPED_TRACE(t);
    const double tail = 0.5 * std::erfc(t / std::sqrt(2.0));
    const double expected =
        std::exp(-t * t / 2.0) / std::sqrt(2.0 * M_PI) / tail;
    script::random(99);
    double up = 0.0, down = 0.0;
    for (int i = 0; i < count; ++i) {
      up += tnormrnd(1, -t, 1.0, LatentGuard{1, nullptr}) + t;
      down += tnormrnd(0, t, 1.0, LatentGuard{1, nullptr}) - t;
    }
    EXPECT_NEAR(up / count, expected, 0.01);
    EXPECT_NEAR(-down / count, expected, 0.01);
  }
}

}  // namespace
