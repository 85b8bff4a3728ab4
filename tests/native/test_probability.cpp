// The probabilities of a binary fit from the draws of its latent quantiles,
// on a hand-made case: three levels, the last with one draw more than the
// others, alpha = 0 and a design whose rows pick one column of beta each,
// so that the latent quantiles of a row are that column's draws.
#include <vector>

#include <gtest/gtest.h>

#include "probability.h"

namespace {

const double tau[3] = {0.25, 0.5, 0.75};

// Columns: A, with known crossings; B, whose count of positive draws ties
// with the rest at the first two levels, with a median below 0 and then
// exactly 0 (not positive); D, tied at the second level with a median above
// 0. Levels 1 and 2 have 4 draws, level 3 has 5.
const std::vector<double> beta1 = {-1, -2, 1, -3,   -1, -0.5, 0.25, 2,
                                   -1, -0.5, 0.25, 2};
const std::vector<double> beta2 = {1, -1, 2, 3,  -0.5, 0.5, 1, -2,
                                   -0.5, 1, 2, -2};
const std::vector<double> beta3 = {5, -1, 4, 4, 9,  -1, 1, 0.5, 2, -7,
                                   1, 1, 1, 1, 1};
const std::vector<double> zeros(5, 0.0);

// Rows A, B, D and a row of zeros, whose latent quantile is 0 at every
// level and never crosses (4 x 3, column-major).
const std::vector<double> x = {1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0};

double cross(double below, double above, double t0, double t1) {
  return 1 - (t0 + (-below / (above - below)) * (t1 - t0));
}

TEST(Probability, CrossingsTiesAndNoCrossing) {
  const vesk::LevelDraws levels[3] = {{zeros.data(), beta1.data(), 4},
                                      {zeros.data(), beta2.data(), 4},
                                      {zeros.data(), beta3.data(), 5}};
  std::vector<double> estimate(4), draws(4 * 4);
  vesk::probability_scan(x.data(), 4, 3, levels, tau, 3, 4, estimate.data(),
                         draws.data());
  // A: medians -1.5 and 1.5 at the first two levels; B: medians -0.125, 0
  // and 0.5; D: medians -0.125 and 0.25.
  const double want_estimate[4] = {0.625, 0.5, cross(-0.125, 0.25, 0.25, 0.5),
                                   0.25};
  const double want_draws[16] = {
      0.625, 0.25, 0.75, 0.625,  // A: draw 2 never positive
      0.25, 0.625, 0.75, 0.75,   // B: draw 1 never positive
      cross(-0.5, 1, 0.5, 0.75), cross(-0.5, 1, 0.25, 0.5), 0.75, 0.75,
      0.25, 0.25, 0.25, 0.25};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_DOUBLE_EQ(estimate[r], want_estimate[r]);
    for (int d = 0; d < 4; ++d)
      EXPECT_DOUBLE_EQ(draws[4 * r + d], want_draws[4 * r + d]) << "draw " << d;
  }
  // Without the draws of the probability, the same estimates.
  std::vector<double> alone(4);
  vesk::probability_scan(x.data(), 4, 3, levels, tau, 3, 4, alone.data(),
                         nullptr);
  EXPECT_EQ(alone, estimate);
}

TEST(Probability, InterceptOnlyAboveTheGrid) {
  // No coefficients: the latent quantile is alpha, positive at the first
  // level in every draw, so the estimate and every draw are 1 - tau_1.
  const std::vector<double> alpha = {1, 2, 0.5}, none;
  const vesk::LevelDraws levels[3] = {{alpha.data(), none.data(), 3},
                                      {alpha.data(), none.data(), 3},
                                      {alpha.data(), none.data(), 3}};
  const std::vector<double> row;  // one row of no columns
  double estimate = 0, draws[3] = {0, 0, 0};
  vesk::probability_scan(row.data(), 1, 0, levels, tau, 3, 3, &estimate,
                         draws);
  EXPECT_EQ(estimate, 0.75);
  for (double d : draws) EXPECT_EQ(d, 0.75);
}

}  // namespace
