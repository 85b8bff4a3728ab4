#include "probability.h"

#include <algorithm>
#include <vector>

namespace vesk {
namespace {

// Draws taken at a time: the block of beta a chunk reads stays in the
// first-level cache while every row in play is multiplied by it.
constexpr std::size_t kChunk = 256;

// sum_k x[r, k] beta[d, k] for draws d0, ..., d0 + n - 1 of a level with
// `draws` draws, into s[0..n). A whole chunk goes through a loop of fixed
// length that the compiler can vectorise across draws; every s[j] is still
// summed in ascending k.
void products(const double* x, std::size_t rows, std::size_t p,
              std::size_t r, const double* beta, std::size_t draws,
              std::size_t d0, std::size_t n, double* __restrict s) {
  if (n == kChunk) {
    // eight draws at a time, their sums held in registers over k
    for (std::size_t j0 = 0; j0 < kChunk; j0 += 8) {
      double sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (std::size_t k = 0; k < p; ++k) {
        const double xk = x[r + k * rows];
        const double* b = beta + k * draws + d0 + j0;
        for (std::size_t j = 0; j < 8; ++j) sum[j] += xk * b[j];
      }
      for (std::size_t j = 0; j < 8; ++j) s[j0 + j] = sum[j];
    }
    return;
  }
  for (std::size_t j = 0; j < n; ++j) s[j] = 0.0;
  for (std::size_t k = 0; k < p; ++k) {
    const double xk = x[r + k * rows];
    const double* b = beta + k * draws + d0;
    for (std::size_t j = 0; j < n; ++j) s[j] += xk * b[j];
  }
}

// How many of s[0..n) are above -alpha[0..n): the positive latent
// quantiles of a chunk (a loop of fixed length for a whole chunk).
std::size_t positives(const double* s, const double* alpha, std::size_t n) {
  long c = 0;
  if (n == kChunk) {
    for (std::size_t j = 0; j < kChunk; ++j) c += s[j] > -alpha[j] ? 1 : 0;
  } else {
    for (std::size_t j = 0; j < n; ++j) c += s[j] > -alpha[j] ? 1 : 0;
  }
  return static_cast<std::size_t>(c);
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

// Draw d of row r turns positive at level l, with latent quantile `above`:
// its probability is set and it leaves the draws yet to cross.
void cross_draw(double& prob, unsigned char& waiting, std::size_t& left,
                const double* x, std::size_t rows, std::size_t p,
                std::size_t r, const LevelDraws* levels, const double* tau,
                std::size_t l, std::size_t d, double above) {
  prob = l == 0 ? 1 - tau[0]
                : crossing(latent(x, rows, p, r, levels[l - 1], d), above,
                           tau[l - 1], tau[l]);
  waiting = 0;
  --left;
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
        // (pointers into the draws only where a row has draws left)
        double* prob = nullptr;
        unsigned char* waiting = nullptr;
        if (left[r] > 0 && first > 0) {
          prob = draws + r * kept + d0;
          waiting = open.data() + r * kept + d0;
        }
        if (known[r]) {
          // Only the draws yet to cross matter; where few are left in the
          // chunk, they are formed one by one.
          if (waiting == nullptr) continue;
          std::size_t wait = 0;
          for (std::size_t j = 0; j < first; ++j) wait += waiting[j];
          if (wait == 0) continue;
          if (4 * wait < first) {
            for (std::size_t j = 0; j < first; ++j) {
              if (!waiting[j]) continue;
              double v;
              products(x, rows, p, r, level.beta, n, d0 + j, 1, &v);
              if (v > -alpha[j])
                cross_draw(prob[j], waiting[j], left[r], x, rows, p, r,
                           levels, tau, l, d0 + j, v + alpha[j]);
            }
            continue;
          }
        }
        products(x, rows, p, r, level.beta, n, d0, m, s.data());
        if (!known[r]) count[r] += positives(s.data(), alpha, m);
        if (waiting == nullptr) continue;
        for (std::size_t j = 0; j < first; ++j)
          if (waiting[j] && s[j] > -alpha[j])
            cross_draw(prob[j], waiting[j], left[r], x, rows, p, r, levels,
                       tau, l, d0 + j, s[j] + alpha[j]);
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
