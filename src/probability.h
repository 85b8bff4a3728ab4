// The probability of the positive outcome of a binary fit, row by row of a
// design, from the draws of its latent quantiles at increasing levels tau.
// The latent quantile of row r at level l in draw d is
//   q = alpha_l[d] + sum_k x[r, k] beta_l[d, k],
// the sum taken in ascending k. y = 1 when the latent utility is above 0,
// so P(y = 1 | x) = 1 - tau*, where the latent quantile crosses 0 at tau*:
// 1 - tau_1 when q is positive at the first level, otherwise interpolated
// linearly between the first level at which q is positive and the level
// before it, and 1 - tau_L when q is positive at no level.
//
// The estimate of a row uses the posterior medians of its latent quantiles
// (R's median: the mean of the two middle values for an even number of
// draws); the draws of the probability use draw d of every level together,
// for the first `kept` draws, which every level has.
#ifndef VESK_PROBABILITY_H
#define VESK_PROBABILITY_H

#include <cstddef>

namespace vesk {

// The draws of one level: alpha (draws) and beta (draws x p, column-major).
struct LevelDraws {
  const double* alpha;
  const double* beta;
  std::size_t draws;
};

// 1 - tau*, where the latent quantile goes from `below` (at most 0) at
// level t0 to `above` (positive) at level t1.
double crossing(double below, double above, double t0, double t1);

// The estimate of each row of x (rows x p, column-major, all finite) into
// estimate[rows] and, when `draws` is not null, the first `kept` draws of
// the probability of each row into draws (kept x rows, column-major).
// `levels` and `tau` hold nlevels >= 1 levels, tau increasing; every level
// has at least `kept` >= 1 draws. Rows are scanned a level at a time; a row
// stops once its estimate is known and all its kept draws have crossed.
// The sign of a median comes from the count of positive draws, and medians
// are computed only where that count is even with the rest and at the two
// levels an interpolation needs. A positive latent quantile is taken as
// sum_k x beta > -alpha, which is alpha + sum_k x beta > 0 exactly.
// Throws std::bad_alloc when its work storage can't be had.
void probability_scan(const double* x, std::size_t rows, std::size_t p,
                      const LevelDraws* levels, const double* tau,
                      std::size_t nlevels, std::size_t kept, double* estimate,
                      double* draws);

}  // namespace vesk

#endif
