// The latent draw within an interval against a scripted stream: which
// numbers each regime consumes and in what order, which way each
// comparison goes on equality, the guard, and the one-sided draw as
// tnormrnd's.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge.h"
#include "generators.h"
#include "script.h"

using vesk::LatentGuard;
using vesk::tnormrnd;
using vesk::tnormrnd_between;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// t plus an exponential variate of rate t, from the uniform u1: the
// standardised value of an accepted attempt of tnormrnd's tail regime.
double exponential_draw(double t, double u1) { return t - std::log(u1) / t; }

// The acceptance bound of a uniform proposal w on the standardised (a, b]
// with 0 <= a: a uniform equal to it is rejected.
double tail_bound(double a, double w) {
  return std::exp(((a - w) * (a + w)) / 2.0);
}

struct Case {
  const char* name;
  double lower, upper, mean, scale;
  int guard_on;
  std::vector<double> normals, uniforms;
  std::string log;
  double value;  // NaN: the draw must be NaN
  double counted;
};

TEST(TnormrndBetween, RegimesGuardAndConsumption) {
  const double just_wider = std::nextafter(1.5, inf);
  const Case cases[] = {
      // Both ends finite, on one side of the mean. Standardised ends
      // (1, 1.5]: (b - a)(b + a) = 1.25, a uniform proposal.
      {"one side, narrow: a uniform proposal accepted", 4.0, 5.0, 2.0, 2.0,
       0, {}, {0.5, 0.0}, "UU", 2.0 + 1.25 * 2.0, 0},
      {"one side, narrow: a uniform at the bound rejects", 1.0, 1.5, 0.0,
       1.0, 0, {}, {0.5, tail_bound(1.0, 1.25), 0.25, 0.0}, "UUUU", 1.125,
       0},
      {"(b - a)(b + a) of exactly 2 is a uniform proposal", 0.5, 1.5, 0.0,
       1.0, 0, {}, {0.5, 0.0}, "UU", 1.0, 0},
      // Just wider: tnormrnd's exponential regime above a = 0.5, whose
      // first draw (about 1.89) lies beyond b and is thrown away.
      {"just wider: draws above a until one is at most b", 0.5, just_wider,
       0.0, 1.0, 0, {}, {0.5, 0.0, 0.75, 0.0}, "UUUU",
       exponential_draw(0.5, 0.75), 0},
      {"wide, a below 0.45: normals above a, at most b", 0.25, 2.0, 0.0, 1.0,
       0, {0.25, 2.5, 2.0}, {}, "NNN", 2.0, 0},
      // Below the mean: the mirror image of (1, 1.5], drawn as there.
      {"below the mean: the mirror image", 0.25, 0.5, 1.0, 0.5, 0, {},
       {0.5, 0.0}, "UU", 1.0 + -1.25 * 0.5, 0},
      {"an upper end at the mean is below it", -1.0, 0.0, 0.0, 1.0, 0, {},
       {0.25, 0.0}, "UU", -0.25, 0},
      // Around the mean.
      {"around, b - a of exactly 2.5: normals within (a, b]", -1.5, 1.0, 0.0,
       1.0, 0, {-1.5, 1.25, 1.0}, {}, "NNN", 1.0, 0},
      {"around, narrow: a uniform at the bound rejects", -1.0, 1.25, 0.0,
       1.0, 0, {}, {0.5, std::exp(-(0.125 * 0.125) / 2.0), 0.25, 0.0},
       "UUUU", -0.4375, 0},
      // One end infinite: tnormrnd with the finite end for 0.
      {"above a finite end, t below 0.45: normals", 1.0, inf, 2.0, 1.0, 0,
       {-1.0, -0.5}, {}, "NN", 1.5, 0},
      {"below a finite end, t from 0.45: exponential", -inf, -1.0, 2.0, 1.0,
       0, {}, {0.2, 0.1}, "UU", 2.0 - exponential_draw(3.0, 0.2), 0},
      // The guard.
      {"NaN end, guard on: the mean, moved into the interval", 1.0, 2.0, 1.0,
       0.0, 1, {}, {}, "", 1.0, 1},
      {"NaN end, guard off: NaN", 1.0, 2.0, 1.0, 0.0, 0, {}, {}, "", nan, 1},
      {"far above the mean, guard on: the lower end", 1.0, 2.0, 0.0, 1e-13,
       1, {}, {}, "", 1.0, 1},
      {"far below the mean, guard on: the upper end", -2.0, -1.0, 0.0, 1e-13,
       1, {}, {}, "", -1.0, 1},
      {"far, guard off: drawn as any other", 1.0, 2.0, 0.0, 1e-13, 0, {},
       {0.5, 0.0}, "UU", exponential_draw(1.0 / 1e-13, 0.5) * 1e-13, 1},
      {"one end far, the other near: not counted", -2e12, 1.0, 0.0, 1.0, 1,
       {0.5}, {}, "N", 0.5, 0},
      {"both ends far, on either side of the mean: not counted", -1.0, 1.0,
       0.0, 1e-13, 1, {0.5}, {}, "N", 0.5 * 1e-13, 0},
      {"ends of exactly 1e12 are not beyond it", 1e12, 2e12, 0.0, 1.0, 1, {},
       {0.5, 0.0}, "UU", exponential_draw(1e12, 0.5), 0},
      {"one-sided, far, guard on: the mean", 1.0, inf, 0.0, 1e-13, 1, {}, {},
       "", 0.0, 1},
      {"one-sided, NaN end, guard off: NaN", -inf, 1.0, 1.0, 0.0, 0, {}, {},
       "", nan, 1},
      // Ends whose standardised values overflow: the tail's draw (two
      // uniforms, an infinite value) made again beyond the end with one
      // more uniform, finite and within the interval.
      {"one-sided, standardised end beyond any double: at the end", 1e300,
       inf, 0.0, 1e-10, 0, {}, {0.5, 0.5, 0.5}, "UUU", 1e300, 1},
      {"its mirror image below the mean", -inf, -1e300, 0.0, 1e-10, 0, {},
       {0.5, 0.5, 0.5}, "UUU", -1e300, 1},
      {"both ends beyond any double: at the near end", 1e300, 2e300, 0.0,
       1e-10, 0, {}, {0.5, 0.5, 0.5}, "UUU", 1e300, 1},
      {"an end minus the mean beyond any double: at the end", 1e308, inf,
       -1e308, 1.0, 0, {}, {0.5, 0.5, 0.5}, "UUU", 1e308, 1},
      // above 0 by an exponential of mean 1e-9^2 / 1e300, a subnormal
      {"beyond an end of 0, a subnormal way", 0.0, inf, -1e300, 1e-9, 0, {},
       {0.5, 0.5, 0.5}, "UUU", -(1e-9 * (1e-9 / 1e300)) * std::log(0.5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a counter and without one: counting must not change the draw.
    for (bool counted : {false, true}) {
      double count = 5.0;
      script::set(c.normals, c.uniforms);
      const double got =
          tnormrnd_between(c.lower, c.upper, c.mean, c.scale,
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

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A one-sided interval is tnormrnd's draw with its finite end in place of
// 0: at an end of 0 (a binary response's utility) the same value bit for
// bit, at any end the same numbers drawn, the same guard events, and the
// value shifted by the end. Means and scales cover both of tnormrnd's
// regimes on both sides, a bound beyond 1e12 and a bound that is not a
// number; the stream is seeded alike for both calls, and the next uniform
// after them shows that they left it at the same place.
TEST(TnormrndBetween, OneSidedIsTnormrndShifted) {
  const double means[] = {-3.0, -0.4, 0.0, 0.3, 2.5, 1e-9};
  const double scales[] = {1.0, 0.7, 3.0, 1e-13, 0.0};
  const double ends[] = {0.0, 0.75, -2.5};
  unsigned long seed = 1;
  for (double end : ends)
    for (double mean : means)
      for (double scale : scales)
        for (int direction : {0, 1})
          for (int on : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "end " << end << " mean " << mean << " scale "
                         << scale << " direction " << direction << " guard "
                         << on);
            const double lower = direction ? end : -inf;
            const double upper = direction ? inf : end;
            // The mean measured from the end, and tnormrnd's draw around it.
            const double shifted = mean - end;
            double count_between = 0.0, count_tnormrnd = 0.0;
            ++seed;
            script::random(seed);
            const double got = tnormrnd_between(lower, upper, mean, scale,
                                                LatentGuard{on, &count_between});
            const double next_between = unifrnd_();
            script::random(seed);
            const double want =
                tnormrnd(direction, shifted, scale, LatentGuard{on, &count_tnormrnd});
            const double next_tnormrnd = unifrnd_();
            EXPECT_EQ(next_between, next_tnormrnd);
            EXPECT_EQ(count_between, count_tnormrnd);
            if (end == 0.0) {
              EXPECT_TRUE(same_bits(got, want)) << got << " vs " << want;
            } else if (std::isnan(want)) {
              EXPECT_TRUE(std::isnan(got));
            } else {
              const double size = std::fabs(mean) + std::fabs(end) + std::fabs(want);
              EXPECT_NEAR(got, want + end, 4e-16 * size);
            }
          }
}

// An interval with no end says nothing of the response: a plain normal
// draw, one normal, and no guard event whether the guard is on or off.
TEST(TnormrndBetween, NoEndIsAPlainNormal) {
  for (int on : {0, 1}) {
    double count = 0.0;
    script::set({0.8}, {});
    EXPECT_EQ(tnormrnd_between(-inf, inf, 1.5, 2.0, LatentGuard{on, &count}),
              1.5 + 0.8 * 2.0);
    EXPECT_EQ(script::log(), "N");
    EXPECT_EQ(count, 0.0);
  }
}

}  // namespace
