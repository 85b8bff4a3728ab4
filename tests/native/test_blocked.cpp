// The blocked coefficient update on a scripted stream: where its normals
// fall in a sweep, what a held first coefficient does, and the fallback to
// one-at-a-time draws when the precision does not factor.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coefficients.h"
#include "samplers.h"
#include "qrc_run.h"
#include "script.h"

namespace {

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// n = 4 observations, two sweeps, every one kept.
QrcRun small_run() {
  return QrcRun({1.0, -0.5, 2.0, 0.3}, {0.5, 1.0, -1.0, 2.0, 0.0, 1.5, 0.2, -0.7},
                0.3, 2, 1);
}

TEST(Blocked, SweepDrawsMixingThenOneNormalPerCoefficientAndIntercept) {
  // Per sweep: a GIG draw per observation, then nvar + 1 normals for the
  // joint draw, then the gamma draw of sigma; no separate intercept draw.
  QrcRun a = small_run();
  script::set({}, {}, 0.0, 0.5);
  a.run(vesk::Update{true, 0.0});
  const std::string sweep = repeat("NU", a.n) + repeat("N", a.nvar + 1) + "NU";
  EXPECT_EQ(script::log(), repeat(sweep, a.r));
  EXPECT_EQ(a.fallbacks, 0.0);
  // the one-at-a-time run of the same routine draws the intercept first
  QrcRun b = small_run();
  script::set({}, {}, 0.0, 0.5);
  b.run(vesk::Update{false, 0.0});
  const std::string single = "N" + repeat("NU", b.n) + repeat("N", b.nvar) + "NU";
  EXPECT_EQ(script::log(), repeat(single, b.r));
}

TEST(Blocked, OverRelaxationWithZeroNoiseMovesAcrossTheMean) {
  // With every normal 0 a plain draw lands on the conditional mean m; an
  // over-relaxed one at m + relax (old - m). Two runs of one sweep from the
  // same start give both, so old - m is recovered exactly.
  auto one_sweep = [](double relax) {
    QrcRun a = small_run();
    a.r = 1;
    script::set({}, {}, 0.0, 0.5);
    a.run(vesk::Update{true, relax});
    return a;
  };
  const QrcRun plain = one_sweep(0.0);
  const QrcRun relaxed = one_sweep(-0.5);
  for (int k = 0; k < 2; ++k) {
    const double m = plain.beta_draws[k];
    EXPECT_NEAR(relaxed.beta_draws[k], m - 0.5 * (plain.beta_init[k] - m),
                1e-12);
  }
}

TEST(Blocked, HeldFirstCoefficientAndFallback) {
  // Two identical columns and a precision that does not separate them:
  // the factorisation fails, the sweep falls back to one-at-a-time draws
  // (intercept, then the drawn coefficients) and the fallback is counted.
  const int n = 3;
  std::vector<double> x{1.0, 2.0, 3.0, 1.0, 2.0, 3.0};
  std::vector<double> resp{0.5, 1.0, -1.0}, v{1.0, 1.0, 1.0};
  const vesk::Design xd(n, 2, x.data());
  const vesk::Conditional c{n, 2, 0, &xd, resp.data(), v.data(),
                            vesk::level_of(0.5), 1.0, 0.0, 0.0};
  std::vector<double> prior{0.0, 0.0}, beta{0.0, 0.0};
  double alpha = 0.0;
  script::set({}, {}, 0.0, 0.5);
  EXPECT_TRUE(vesk::joint_draw_once(c, prior.data(), 0.0, alpha, beta.data()));
  EXPECT_EQ(script::log(), "NNN");
  EXPECT_TRUE(std::isfinite(alpha) && std::isfinite(beta[0]) &&
              std::isfinite(beta[1]));

  // With the first coefficient held and distinct columns, the joint draw
  // covers the intercept and the second coefficient only.
  std::vector<double> x2{1.0, 2.0, 3.0, 1.0, -2.0, 0.5};
  const vesk::Design xd2(n, 2, x2.data());
  const vesk::Conditional held{n, 2, 1, &xd2, resp.data(), v.data(),
                               vesk::level_of(0.5), 1.0, 0.0, 0.0};
  std::vector<double> beta2{1.0, 0.0}, prior2{0.1, 0.1};
  script::set({}, {}, 0.0, 0.5);
  EXPECT_FALSE(
      vesk::joint_draw_once(held, prior2.data(), 0.0, alpha, beta2.data()));
  EXPECT_EQ(script::log(), "NN");
  EXPECT_EQ(beta2[0], 1.0);
}

}  // namespace
