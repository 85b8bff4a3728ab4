// The generators against a scripted stream: what they consume, in what
// order, and which way each comparison goes on equality.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generators.h"
#include "script.h"

using vesk::gamrnd;
using vesk::gigrnd;
using vesk::invgaussrnd;

namespace {

const double third = 0.3333333333333333;
const double one_minus = std::nextafter(1.0, 0.0);  // largest uniform below 1

// A shape at which c = 1/sqrt(9 d) is exactly 0.25, so a normal of -4 makes
// w = c z + 1 exactly 0.
const double shape_c_quarter = 16.0 / 9.0 + third;

struct Consumption {
  const char* name;
  std::function<double()> draw;
  std::vector<double> normals, uniforms;
  std::string log;
  double value;
};

TEST(Generators, ConsumeTheirNumbersInOrder) {
  const double d1 = 1.0 - third, d15 = 1.5 - third;
  const std::vector<Consumption> cases = {
      {"gamma, shape 1: no boost", [] { return gamrnd(1.0, 3.0); },
       {0.0}, {0.5}, "NU", d1 * 3.0},
      {"gamma, shape 0.5: drawn at 1.5, boosted by u2^2",
       [] { return gamrnd(0.5, 2.0); },
       {0.0}, {0.5, 0.25}, "NUU", (std::pow(0.25, 2.0) * d15) * 2.0},
      {"gamma: t < 0 takes a fresh normal and no uniform",
       [] { return gamrnd(1.0, 1.0); },
       {-3.0, -2.9, 0.0}, {0.5}, "NNNU", d1},
      {"gamma: t = 0 exactly is rejected too",
       [] { return gamrnd(shape_c_quarter, 1.0); },
       {-4.0, 0.0}, {0.5}, "NNU", shape_c_quarter - third},
      {"gamma: squeeze and log test both reject u = 1 at z = 0",
       [] { return gamrnd(1.0, 1.0); },
       {0.0, 0.0}, {1.0, 0.5}, "NUNU", d1},
      {"gig, chi = 0: gamma(0.5, 2/psi) with its boost",
       [] { return gigrnd(4.0, 0.0); },
       {0.0}, {0.5, 0.25}, "NUU", (std::pow(0.25, 2.0) * d15) * 0.5},
      {"gig, normal exactly 0: 1/mu, still one uniform",
       [] { return gigrnd(4.0, 1.0); },
       {0.0}, {0.3}, "NU", 0.5},
      {"inverse Gaussian, normal 0: the mean",
       [] { return invgaussrnd(2.5, 1.0); },
       {0.0}, {0.5}, "NU", 2.5},
  };
  for (const Consumption& c : cases) {
    SCOPED_TRACE(c.name);
    script::set(c.normals, c.uniforms);
    EXPECT_EQ(c.draw(), c.value);
    EXPECT_EQ(script::log(), c.log);
  }
}

TEST(Generators, GammaLogTestRejectsOnEquality) {
  // Find a uniform whose logarithm equals the right side of the log test
  // exactly, for shape 1 and z = 2.5 (the squeeze fails there).
  const double d = 1.0 - third, c = 1.0 / std::sqrt(9.0 * d), z = 2.5;
  const double w = c * z + 1.0, t = (w * w) * w;
  const double rhs = d * ((1.0 - t) + std::log(t)) + (0.5 * z) * z;
  double u = std::exp(rhs);
  for (int step = 0; step < 200 && std::log(u) != rhs; ++step)
    u = std::nextafter(u, std::log(u) < rhs ? 1.0 : 0.0);
  ASSERT_EQ(std::log(u), rhs);
  ASSERT_GE(u, 1.0 - ((z * z) * (z * z)) * 0.0331);

  script::set({z, 0.0}, {u, 0.5});
  EXPECT_EQ(gamrnd(1.0, 1.0), d);  // second attempt, z = 0, t = 1
  EXPECT_EQ(script::log(), "NUNU");

  script::set({z}, {std::nextafter(u, 0.0)});
  EXPECT_EQ(gamrnd(1.0, 1.0), d * t);  // just below: accepted at once
  EXPECT_EQ(script::log(), "NU");
}

TEST(Generators, InverseGaussianAcceptsOnEquality) {
  const double mu = 2.0, lambda = 3.0, z = 0.7;
  script::set({z}, {1e-300});
  const double x = invgaussrnd(mu, lambda);  // the candidate, accepted
  const double edge = mu / (mu + x);

  script::set({z}, {edge});
  EXPECT_EQ(invgaussrnd(mu, lambda), x);
  script::set({z}, {std::nextafter(edge, 1.0)});
  EXPECT_EQ(invgaussrnd(mu, lambda), mu * mu / x);
  EXPECT_EQ(script::log(), "NU");
}

TEST(Generators, GigAcceptsOnEquality) {
  // psi = chi makes mu exactly 1, so a rejected draw returns the
  // inverse-Gaussian candidate W itself.
  const double psi = 1.7, z = 0.8;
  script::set({z}, {one_minus});
  const double cand = gigrnd(psi, psi);
  const double edge = 1.0 / (1.0 + cand / 1.0);

  script::set({z}, {edge});
  EXPECT_EQ(gigrnd(psi, psi), 1.0 / cand);
  script::set({z}, {std::nextafter(edge, 1.0)});
  EXPECT_EQ(gigrnd(psi, psi), cand);
  EXPECT_EQ(script::log(), "NU");
}

TEST(Generators, GigCandidateStaysFiniteForHugeX) {
  // mu = 1e150. With w = 1e10, X = 1e160 is past sqrt(DBL_MAX); with
  // w = 1e200, X overflows to infinity. The accepted draw is 1/W with
  // W close to psi / w.
  const struct {
    double z, expected;
  } cases[] = {{1e5, 1e10}, {1e100, 1e200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    script::set({c.z}, {1e-300});
    const double draw = gigrnd(1.0, 1e-300);
    EXPECT_TRUE(std::isfinite(draw));
    EXPECT_NEAR(draw / c.expected, 1.0, 1e-12);
  }
}

// Sample moments against the exact ones, on a pseudo-random stream.
struct Moments {
  double mean, var;
};

Moments sample(const std::function<double()>& draw, int count) {
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < count; ++i) {
    const double v = draw();
    sum += v;
    sq += v * v;
  }
  const double mean = sum / count;
  return {mean, sq / count - mean * mean};
}

TEST(Generators, MomentsMatchTheirDistributions) {
  const int count = 400000;
  const struct {
    const char* name;
    std::function<double()> draw;
    double mean, var;
  } cases[] = {
      {"gamma(3, 2)", [] { return gamrnd(3.0, 2.0); }, 6.0, 12.0},
      {"gamma(0.3, 1)", [] { return gamrnd(0.3, 1.0); }, 0.3, 0.3},
      {"inverse Gaussian(2, 5)", [] { return invgaussrnd(2.0, 5.0); }, 2.0,
       8.0 / 5.0},
      // GIG(1/2, psi, chi): the reciprocal of an inverse Gaussian with mean
      // sqrt(psi/chi) and shape psi, so E v = sqrt(chi/psi) + 1/psi and
      // var v = sqrt(chi/psi)/psi + 2/psi^2.
      {"gig(2, 3)", [] { return gigrnd(2.0, 3.0); },
       std::sqrt(1.5) + 0.5, std::sqrt(1.5) / 2.0 + 0.5},
      {"gig(2, 0) = gamma(1/2, 1)", [] { return gigrnd(2.0, 0.0); }, 0.5,
       0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script::random(20261217);
    const Moments m = sample(c.draw, count);
    EXPECT_NEAR(m.mean, c.mean, 5.0 * std::sqrt(c.var / count));
    EXPECT_NEAR(m.var / c.var, 1.0, 0.03);
  }
}

}  // namespace
