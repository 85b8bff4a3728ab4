#include "probability.h"

#include <algorithm>
#include <vector>

namespace vesk {
namespace {

// Draws taken at a time: the block of beta a chunk reads stays in the
// first-level cache while every row in play is multiplied by it.
constexpr std::size_t kChunk = 256;

// sum_k x[r, k] beta[d, k] for draws d0, ..., d0 + n - 1 of a level with
// `draws` draws, into s[0..n).
void products(const double* x, std::size_t rows, std::size_t p,
              std::size_t r, const double* beta, std::size_t draws,
              std::size_t d0, std::size_t n, double* s) {
  for (std::size_t j = 0; j < n; ++j) s[j] = 0.0;
  for (std::size_t k = 0; k < p; ++k) {
    const double xk = x[r + k * rows];
    const double* b = beta + k * draws + d0;
    for (std::size_t j = 0; j < n; ++j) s[j] += xk * b[j];
  }
}

// The latent quantile of row r in draw d of a level.
double latent(const double* x, std::size_t rows, std::size_t p,
              std::size_t r, const LevelDraws& level, std::size_t d) {
  double s;
  products(x, rows, p, r, level.beta, level.draws, d, 1, &s);
  return s + level.alpha[d];
}

// R's median of the latent quantiles of row r over the draws of a level;
// `work` holds at least level.draws values. For an even count, the mean of
// the two middle values as R's mean() forms it: a long double sum halved,
// then corrected by the mean of the residuals.
double median(const double* x, std::size_t rows, std::size_t p,
              std::size_t r, const LevelDraws& level, double* work) {
  const std::size_t n = level.draws;
  for (std::size_t d0 = 0; d0 < n; d0 += kChunk) {
    const std::size_t m = std::min(kChunk, n - d0);
    products(x, rows, p, r, level.beta, n, d0, m, work + d0);
    for (std::size_t j = 0; j < m; ++j) work[d0 + j] += level.alpha[d0 + j];
  }
  const std::size_t half = (n - 1) / 2;  // 0-based: the lower middle value
  std::nth_element(work, work + half, work + n);
  const double low = work[half];
  if (n % 2 == 1) return low;
  const double high = *std::min_element(work + half + 1, work + n);
  long double s = (static_cast<long double>(low) + high) / 2.0L;
  const long double t = (low - s) + (high - s);
  s += t / 2.0L;
  return static_cast<double>(s);
}

}  // namespace

double crossing(double below, double above, double t0, double t1) {
  const double w = -below / (above - below);
  return 1 - (t0 + w * (t1 - t0));
}

void probability_scan(const double* x, std::size_t rows, std::size_t p,
                      const LevelDraws* levels, const double* tau,
                      std::size_t nlevels, std::size_t kept, double* estimate,
                      double* draws) {
  const bool interval = draws != nullptr;
  std::size_t most = 0;
  for (std::size_t l = 0; l < nlevels; ++l)
    most = std::max(most, levels[l].draws);
  std::vector<double> work(std::max(most, kChunk));
  std::vector<double> s(kChunk);
  std::vector<std::size_t> active(rows), count(rows), left(rows);
  std::vector<unsigned char> known(rows, 0);
  // Whether draw d of row r has yet to cross (kept x rows).
  std::vector<unsigned char> open(interval ? kept * rows : 0, 1);
  for (std::size_t r = 0; r < rows; ++r) {
    active[r] = r;
    left[r] = interval ? kept : 0;
  }
  const double bottom = 1 - tau[nlevels - 1];
  if (interval) std::fill(draws, draws + kept * rows, bottom);

  for (std::size_t l = 0; l < nlevels && !active.empty(); ++l) {
    const LevelDraws& level = levels[l];
    const std::size_t n = level.draws;
    for (std::size_t r : active) count[r] = 0;
    for (std::size_t d0 = 0; d0 < n; d0 += kChunk) {
      const std::size_t m = std::min(kChunk, n - d0);
      const double* alpha = level.alpha + d0;
      const std::size_t first = d0 < kept ? std::min(m, kept - d0) : 0;
      for (std::size_t r : active) {
        products(x, rows, p, r, level.beta, n, d0, m, s.data());
        std::size_t c = 0;
        for (std::size_t j = 0; j < m; ++j) c += s[j] > -alpha[j];
        count[r] += c;
        if (left[r] == 0 || first == 0) continue;
        double* prob = draws + r * kept + d0;
        unsigned char* waiting = open.data() + r * kept + d0;
        for (std::size_t j = 0; j < first; ++j) {
          if (!waiting[j] || !(s[j] > -alpha[j])) continue;
          waiting[j] = 0;
          prob[j] = l == 0 ? 1 - tau[0]
                           : crossing(latent(x, rows, p, r, levels[l - 1],
                                             d0 + j),
                                      s[j] + alpha[j], tau[l - 1], tau[l]);
          --left[r];
        }
      }
    }
    // The estimate turns where the median turns positive; the rows whose
    // estimate is known and whose draws have all crossed leave play.
    std::size_t still = 0;
    for (std::size_t r : active) {
      if (!known[r]) {
        bool up = 2 * count[r] > n;
        if (2 * count[r] == n)
          up = median(x, rows, p, r, level, work.data()) > 0;
        if (up) {
          estimate[r] =
              l == 0 ? 1 - tau[0]
                     : crossing(median(x, rows, p, r, levels[l - 1],
                                       work.data()),
                                median(x, rows, p, r, level, work.data()),
                                tau[l - 1], tau[l]);
          known[r] = 1;
        }
      }
      if (!known[r] || left[r] > 0) active[still++] = r;
    }
    active.resize(still);
  }

  for (std::size_t r = 0; r < rows; ++r)
    if (!known[r]) estimate[r] = bottom;
}

}  // namespace vesk
