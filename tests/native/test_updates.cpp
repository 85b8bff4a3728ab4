// The penalty-shape Metropolis step, its log posteriors and the scale slice
// sampler, against a scripted stream.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generators.h"
#include "guard.h"
#include "script.h"

using vesk::Guard;
using vesk::ShapeState;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double one_minus = std::nextafter(1.0, 0.0);

// The lasso samplers' bounds of delta and of the step size.
Guard delta_bound(bool on, double* count = nullptr) {
  return {1e-3, 1e3, 1e-3, on, count};
}
Guard step_bound(bool on, double* count = nullptr) {
  return {1e-4, 2.0, 1e-4, on, count};
}

auto flat = [](double) { return 0.0; };

TEST(DeltaStep, AdaptsTheStepInIterationOne) {
  // A flat log posterior: a proposal at the current value is accepted. A
  // steep one: an upward proposal is rejected.
  auto steep = [](double d) { return -1e3 * d; };
  {
    ShapeState st{1.5, 0.5, 0};
    script::set({0.0}, {0.5});
    vesk::delta_mh_step(st, flat, 0.44, 10, 1, delta_bound(false),
                        step_bound(false));
    EXPECT_EQ(st.accepted, 1);
    EXPECT_DOUBLE_EQ(st.mh_step, 0.5 * std::exp(0.56));
    EXPECT_EQ(script::log(), "NU");
  }
  {
    ShapeState st{1.5, 0.5, 0};
    script::set({1.0}, {0.5});
    vesk::delta_mh_step(st, steep, 0.44, 10, 1, delta_bound(false),
                        step_bound(false));
    EXPECT_EQ(st.accepted, 0);
    EXPECT_EQ(st.delta, 1.5);
    EXPECT_DOUBLE_EQ(st.mh_step, 0.5 * std::exp(-0.44));
    EXPECT_EQ(script::log(), "NU");
  }
}

TEST(DeltaStep, AdaptsOnlyUpToAdaptIterAndBoundsWhenOn) {
  const struct {
    const char* name;
    int it, adapt_iter;
    bool on;
    double step;
  } cases[] = {
      // accepted in iteration 4: factor exp(0.56 / 2) from 1.9 passes 2
      {"adapting, bound on", 4, 4, true, 2.0},
      {"adapting, bound off", 4, 4, false, 1.9 * std::exp(0.56 / 2.0)},
      {"past adapt_iter: unchanged and not bounded", 5, 4, true, 1.9},
      {"adapt_iter 0", 1, 0, true, 1.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeState st{1.0, 1.9, 0};
    script::set({0.0}, {0.5});
    vesk::delta_mh_step(st, flat, 0.44, c.adapt_iter, c.it, delta_bound(c.on),
                        step_bound(c.on));
    EXPECT_DOUBLE_EQ(st.mh_step, c.step);
  }
}

TEST(DeltaStep, BoundsAnAcceptedDeltaAndCountsWithTheSwitchOff) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    double count = 0.0;
    ShapeState st{1.0, 1.0, 0};
    script::set({std::log(5000.0)}, {0.5});
    vesk::delta_mh_step(st, flat, 0.44, 0, 1, delta_bound(on, &count),
                        step_bound(on));
    EXPECT_EQ(st.accepted, 1);
    if (on)
      EXPECT_EQ(st.delta, 1000.0);
    else
      EXPECT_NEAR(st.delta, 5000.0, 1e-9);
    EXPECT_EQ(count, 1.0);
  }
}

TEST(DeltaStep, TwoLogPosteriorsOfMinus1e300Accept) {
  // -1e300 absorbs the log-Jacobian: the difference is exactly 0.
  ShapeState st{1.0, 1.0, 0};
  script::set({3.0}, {one_minus});
  vesk::delta_mh_step(
      st, [](double) { return -1e300; }, 0.44, 0, 1, delta_bound(false),
      step_bound(false));
  EXPECT_EQ(st.accepted, 1);
  EXPECT_DOUBLE_EQ(st.delta, std::exp(3.0));
}

TEST(DeltaStep, AcceptsOnlyAboveLogU) {
  // Both log posteriors -1e300: the difference is exactly 0, equal to
  // log(1), and the proposal is rejected.
  ShapeState st{1.0, 1.0, 0};
  script::set({3.0}, {1.0});
  vesk::delta_mh_step(
      st, [](double) { return -1e300; }, 0.44, 0, 1, delta_bound(false),
      step_bound(false));
  EXPECT_EQ(st.accepted, 0);
  EXPECT_EQ(st.delta, 1.0);
}

TEST(DeltaStep, NotANumberRejects) {
  // A delta of 0: log(0) is minus infinity and the difference not a number.
  ShapeState st{0.0, 1.0, 0};
  script::set({0.5}, {1e-300});
  vesk::delta_mh_step(
      st, [](double d) { return vesk::shape_logpost_l(d, 1.0, 1.0, 1.0, 1.0); },
      0.44, 0, 1, delta_bound(true), step_bound(true));
  EXPECT_EQ(st.accepted, 0);
  EXPECT_EQ(st.delta, 0.0);
  EXPECT_EQ(script::log(), "NU");
}

TEST(ShapeLogpost, ValuesAndInvalidArguments) {
  EXPECT_EQ(vesk::shape_logpost_l(1.0, 1.0, 1.0, 1.0, 0.0), 0.0);
  const double bad[][3] = {{0.0, 1.0, 1.0}, {1.0, -1.0, 1.0}, {1.0, 1.0, 0.0},
                           {nan, 1.0, 1.0}, {1.0, nan, 1.0},  {1.0, 1.0, nan}};
  for (const auto& b : bad)
    EXPECT_EQ(vesk::shape_logpost_l(b[0], b[1], b[2], 2.0, 1.0), -1e300);

  const double with_zero[] = {2.0, 0.0, 3.0};
  EXPECT_EQ(vesk::shape_logpost_al(1.5, 3, 2.0, with_zero, 2.0, 1.0), -1e300);
  const double fine[] = {2.0, 0.5, 3.0};
  EXPECT_EQ(vesk::shape_logpost_al(0.0, 3, 2.0, fine, 2.0, 1.0), -1e300);
  EXPECT_EQ(vesk::shape_logpost_al(1.5, 3, nan, fine, 2.0, 1.0), -1e300);

  // One penalty scale 1/x is the single penalty x.
  for (double x : {0.3, 2.0, 17.0}) {
    const double kappa = 1.0 / x;
    EXPECT_NEAR(vesk::shape_logpost_al(1.7, 1, 0.8, &kappa, 2.0, 0.5),
                vesk::shape_logpost_l(1.7, 0.8, x, 2.0, 0.5), 1e-12);
  }
}

TEST(SigmaSlice, ShortCutsAndFailures) {
  std::vector<double> give_up(202, one_minus);  // never reaches the level
  give_up[1] = 0.5;
  std::vector<double> at_floor(202, 0.0);
  at_floor[0] = at_floor[1] = 0.5;
  const struct {
    const char* name;
    double sigma, A, R, Q, c;
    std::vector<double> uniforms;
    double expected;
    std::size_t used;
  } cases[] = {
      {"u = 0 returns at once", 2.5, 3.0, 2.0, 0.0, 0.0, {0.0}, 2.5, 1},
      {"a start of 0 becomes 1", 0.0, 3.0, 2.0, 0.0, 0.0, {0.0}, 1.0, 1},
      {"a negative start becomes 1", -4.0, 3.0, 2.0, 0.0, 0.0, {0.0}, 1.0, 1},
      // The level sits at the mode (A - 1)/R = 1 and every candidate lands
      // at the right end: 200 failed attempts leave sigma as it was.
      {"200 failed attempts", 1.0, 3.0, 2.0, 0.0, 0.0, give_up, 1.0, 202},
      // Every candidate at the floor uses up an attempt, though the
      // density (shape 0.5) would accept it there.
      {"candidates at the floor", 2e-12, 0.5, 2.0, 0.0, 0.0, at_floor, 2e-12,
       202},
      // sigma at the mode 1.5, width 1, interval [1, 2]: the midpoint is
      // sigma itself, exactly on the level of u = 1.
      {"a candidate on the level is accepted", 1.5, 4.0, 2.0, 0.0, 0.0,
       {1.0, 0.5, 0.5}, 1.5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script::set({}, c.uniforms);
    EXPECT_EQ(vesk::sigma_slice(c.sigma, c.A, c.R, c.Q, c.c), c.expected);
    EXPECT_EQ(script::log(), std::string(c.used, 'U'));
  }
}

TEST(SigmaSlice, WidthUsesAtLeast1eMinus6ForR) {
  // R = 0: width sqrt(4)/1e-6 = 2e6, L at the floor, no stepping out; a
  // candidate at a fraction 5e-7 of the interval lands near 1.
  script::set({}, {0.5, 0.5, 5e-7});
  const double x = vesk::sigma_slice(1.0, 4.0, 0.0, 1.0, 2.0);
  EXPECT_NEAR(x, 1.0, 1e-6);
  EXPECT_EQ(script::log(), "UUU");
}

// Repeated updates leave the target invariant: the long-run moments of the
// chain match the target's, computed by quadrature.
TEST(SigmaSlice, LeavesItsTargetInvariant) {
  const struct {
    double A, R, Q, c;
  } targets[] = {{3.0, 2.0, 0.0, 0.0}, {2.5, 1.0, 0.7, 2.0}, {1.5, 0.5, 2.0, 0.5}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.c);
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    const double h = 1e-4;
    for (double x = h / 2; x < 60.0; x += h) {
      const double dens = std::exp((t.A - 1.0) * std::log(x) - t.R * x -
                                   t.Q * std::pow(x, t.c));
      m0 += dens, m1 += dens * x, m2 += dens * x * x;
    }
    const double mean = m1 / m0, var = m2 / m0 - mean * mean;

    script::random(31);
    double sigma = 1.0, sum = 0.0, sq = 0.0;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
      sigma = vesk::sigma_slice(sigma, t.A, t.R, t.Q, t.c);
      sum += sigma, sq += sigma * sigma;
    }
    const double got = sum / count;
    EXPECT_NEAR(got, mean, 0.02 * mean);
    EXPECT_NEAR(sq / count - got * got, var, 0.05 * var);
  }
}

}  // namespace
