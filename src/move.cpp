#include "move.h"

#include <cmath>

#include "generators.h"
#include "linalg.h"

namespace vesk {

namespace {
// A block of len elements, or of one where the move is off.
std::size_t length_if(bool on, long len) {
  return on ? static_cast<std::size_t>(len) : 1;
}

// The share of the correlations kept from `seen` states of `dim`
// quantities: all from twice as many states as quantities, less below.
double kept_share(long seen, long dim) {
  if (seen >= 2 * dim) return 1.0;
  const double shrink = static_cast<double>(dim) / static_cast<double>(seen);
  return shrink >= 1.0 ? 0.0 : 1.0 - shrink;
}

// The covariance of `seen` states from their cross-products `cross`
// (lower triangle, nb x nb, column-major) into `cov`, its off-diagonal
// entries times `keep` and each diagonal entry v as v + ridge v + ridge.
void covariance_into(const double* cross, double* cov, int nb, long seen,
                     double keep, double ridge) {
  for (int c = 0; c < nb; ++c)
    for (int r = c; r < nb; ++r) {
      double v = cross[c * nb + r] / static_cast<double>(seen - 1);
      if (r != c) v = v * keep;
      else v = v + ridge * v + ridge;
      cov[c * nb + r] = v;
    }
}

// The next ridge of a covariance that did not factor.
double next_ridge(double ridge) { return ridge == 0.0 ? 1e-10 : ridge * 10.0; }
}  // namespace

MarginalMove::MarginalMove(const Frame& f, const Update& u, int first,
                           bool with_sigma)
    : first_(first),
      nvar_(f.nvar),
      dim_(1 + (f.nvar - first) + (with_sigma ? 1 : 0)),
      proposals_(u.proposals),
      burnin_(u.burnin),
      nblock_((dim_ + kBlock - 1) / kBlock),
      rounds_(u.proposals),
      with_sigma_(with_sigma),
      full_(dim_ <= kFull),
      on_(u.proposals > 0 && u.burnin >= kMinBurnin),
      counts_(u.move_counts != nullptr ? u.move_counts : dummy_counts_),
      mean_(length_if(on_, dim_), "marginal move: mean"),
      cross_(length_if(on_, full_ ? static_cast<long>(dim_) * dim_
                                  : static_cast<long>(dim_) * kBlock),
             "marginal move: covariance"),
      centre_(length_if(on_, dim_), "marginal move: proposal"),
      prec_(length_if(on_ && full_, static_cast<long>(dim_) * dim_),
            "marginal move: proposal"),
      factors_(length_if(on_, static_cast<long>(dim_) * kBlock),
               "marginal move: proposal"),
      theta_(length_if(on_, dim_), "marginal move: state"),
      draw_(length_if(on_, dim_), "marginal move: state"),
      dev_(length_if(on_, dim_), "marginal move: state"),
      work_(length_if(on_, 2 * kBlock), "marginal move: state"),
      beta_new_(length_if(on_, f.nvar), "marginal move: coefficients"),
      xb_new_(length_if(on_, f.n), "marginal move: fitted values"),
      lags_(length_if(on_, 5L * dim_), "marginal move: autocorrelations") {
  counts_[0] = 0.0;
  counts_[1] = 0.0;
}

void MarginalMove::pack(const MoveState& s, double* theta) const {
  theta[0] = *s.alpha;
  for (int k = first_; k < nvar_; ++k) theta[1 + k - first_] = s.beta[k];
  if (with_sigma_) theta[dim_ - 1] = std::log(*s.sigma);
}

// Sweeps (B/4, B/2] and (B/2, B] each give a proposal, formed at the
// window's last sweep from the states seen in it (Welford's updates).
void MarginalMove::collect(int it, const MoveState& s) {
  const int half = burnin_ / 2, quarter = burnin_ / 4;
  if (it <= quarter) return;
  if (it == quarter + 1 || it == half + 1) {
    seen_ = 0;
    for (int k = 0; k < dim_; ++k) mean_[k] = 0.0;
    const long len = full_ ? static_cast<long>(dim_) * dim_
                           : static_cast<long>(dim_) * kBlock;
    for (long k = 0; k < len; ++k) cross_[k] = 0.0;
  }
  // draw_ holds the state, dev_ its deviation from the mean before it
  double* x = draw_.data();
  pack(s, x);
  ++seen_;
  for (int k = 0; k < dim_; ++k) {
    dev_[k] = x[k] - mean_[k];
    mean_[k] = mean_[k] + dev_[k] / static_cast<double>(seen_);
  }
  if (it <= half) {
    // the lag-1 sums, from deviations off the window's first state
    double* first = lags_.data();
    double* sum = first + dim_;
    double* sq = sum + dim_;
    double* lag = sq + dim_;
    double* last = lag + dim_;
    for (int k = 0; k < dim_; ++k) {
      if (seen_ == 1) {
        first[k] = x[k];
        sum[k] = sq[k] = lag[k] = 0.0;
      } else {
        const double e = x[k] - first[k];
        sum[k] += e;
        sq[k] += e * e;
        lag[k] += e * last[k];
      }
      last[k] = x[k] - first[k];
    }
  }
  if (full_) {
    for (int c = 0; c < dim_; ++c) {
      const double after = x[c] - mean_[c];
      for (int r = c; r < dim_; ++r)
        cross_[static_cast<long>(c) * dim_ + r] += dev_[r] * after;
    }
  } else {
    for (int b = 0; b < nblock_; ++b) {
      const int lo = block_lo(b), nb = block_lo(b + 1) - lo;
      double* block = cross_.data() + static_cast<long>(lo) * kBlock;
      for (int c = 0; c < nb; ++c) {
        const double after = x[lo + c] - mean_[lo + c];
        for (int r = c; r < nb; ++r) block[c * nb + r] += dev_[lo + r] * after;
      }
    }
  }
  if (it == half) choose_rounds();
  if (it == half || it == burnin_) fit();
}

// The lag-1 autocorrelation of quantity k over the window's m states, its
// deviations e_t from the first: (sum_t e_t e_(t-1) / (m - 1) - ebar^2) /
// (sum_t e_t^2 / (m - 1) - ebar^2), ebar their mean (the first state's e,
// 0, counted in it).
void MarginalMove::choose_rounds() {
  const long m = seen_;
  if (m < 3) return;
  const double* sum = lags_.data() + dim_;
  const double* sq = sum + dim_;
  const double* lag = sq + dim_;
  double worst = 0.0;
  for (int k = 0; k < dim_; ++k) {
    const double ebar = sum[k] / static_cast<double>(m);
    const double var = sq[k] / static_cast<double>(m - 1) - ebar * ebar;
    if (!(var > 0.0)) continue;
    const double r = (lag[k] / static_cast<double>(m - 1) - ebar * ebar) / var;
    if (r > worst) worst = r;
  }
  const double ratio = worst / 0.8;
  const double share = ratio < 1.0 ? ratio * ratio : 1.0;
  const int rounds = static_cast<int>(std::ceil(proposals_ * share));
  rounds_ = rounds < 1 ? 1 : rounds;
}

// The proposal's centre is the mean and its scale matrix the covariance
// (the t's own covariance is then 5/3 of it, wider than the posterior's).
// With fewer states than twice the dimension the correlations are shrunk
// towards 0 in proportion; a covariance that does not factor gains a ridge
// on its diagonal, ten times larger at each try. Then Q = S^-1, and each
// block's factor of Q_BB, block b's at entry lo * kBlock of factors_.
void MarginalMove::fit() {
  if (seen_ < 2) return;
  if (!full_) {
    fit_blocks();
    return;
  }
  const long d = dim_;
  const double keep = kept_share(seen_, d);
  double ridge = 0.0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    covariance_into(cross_.data(), prec_.data(), dim_, seen_, keep, ridge);
    ridge = next_ridge(ridge);
    if (!cholesky(dim_, dim_, prec_.data()) ||
        !inverse_from_cholesky(dim_, dim_, prec_.data()))
      continue;
    for (int c = 0; c < dim_; ++c)
      for (int r = c + 1; r < dim_; ++r) prec_[r * d + c] = prec_[c * d + r];
    bool factored = true;
    for (int b = 0; b < nblock_ && factored; ++b) {
      const int lo = block_lo(b), nb = block_lo(b + 1) - lo;
      double* l = factors_.data() + static_cast<long>(lo) * kBlock;
      for (int c = 0; c < nb; ++c)
        for (int r = 0; r < nb; ++r)
          l[c * nb + r] = prec_[(lo + c) * d + (lo + r)];
      factored = cholesky(nb, nb, l);
    }
    if (!factored) continue;
    for (int k = 0; k < dim_; ++k) centre_[k] = mean_[k];
    ready_ = true;
    return;
  }
}

// Beyond kFull quantities only the blocks' own covariances are kept, and
// each block is proposed from its own t, whatever the others' values:
// Q_BB = S_BB^-1, each with the shrinkage and ridge above.
void MarginalMove::fit_blocks() {
  const double keep = kept_share(seen_, kBlock);
  for (int b = 0; b < nblock_; ++b) {
    const int lo = block_lo(b), nb = block_lo(b + 1) - lo;
    const double* block = cross_.data() + static_cast<long>(lo) * kBlock;
    double* l = factors_.data() + static_cast<long>(lo) * kBlock;
    double ridge = 0.0;
    bool factored = false;
    for (int attempt = 0; attempt < 8 && !factored; ++attempt) {
      covariance_into(block, l, nb, seen_, keep, ridge);
      ridge = next_ridge(ridge);
      factored = cholesky(nb, nb, l) && inverse_from_cholesky(nb, nb, l) &&
                 cholesky(nb, nb, l);
    }
    if (!factored) return;
  }
  for (int k = 0; k < dim_; ++k) centre_[k] = mean_[k];
  ready_ = true;
}

// The block of entries lo..hi - 1 from its conditional t: centre mu = m_B - Q_BB^-1 Q_BR (x_R -
// m_R), the draw mu + L'^-1 z sqrt(df / chi) with Q_BB = L L', z standard
// normal and chi chi-square on df; a point x of the block has log density
// -(df + nb) / 2 log(1 + |L'(x - mu)|^2 / df) up to a constant.
double MarginalMove::propose(int lo, int hi) {
  const long d = dim_;
  const int nb = hi - lo;
  const double* l = factors_.data() + static_cast<long>(lo) * kBlock;
  double* shift = work_.data();
  double* mu = work_.data() + kBlock;
  for (int j = lo; j < hi; ++j) {
    double sum = 0.0;
    if (full_)
      for (int k = 0; k < dim_; ++k)
        if (k < lo || k >= hi) sum += prec_[k * d + j] * (theta_[k] - centre_[k]);
    shift[j - lo] = sum;
  }
  if (full_) {
    solve_lower(nb, nb, l, shift);
    solve_lower_transposed(nb, nb, l, shift);
  }
  for (int j = 0; j < nb; ++j) mu[j] = centre_[lo + j] - shift[j];
  // the state's block: |L'(x - mu)|^2
  double q_current = 0.0;
  for (int c = 0; c < nb; ++c) {
    double sum = 0.0;
    for (int r = c; r < nb; ++r) sum += l[c * nb + r] * (theta_[lo + r] - mu[r]);
    q_current += sum * sum;
  }
  for (int k = 0; k < dim_; ++k) draw_[k] = theta_[k];
  for (int j = 0; j < nb; ++j) shift[j] = normrnd_();
  double q_new = 0.0;
  for (int j = 0; j < nb; ++j) q_new += shift[j] * shift[j];
  const double chi = gamrnd(kDf * 0.5, 2.0);
  const double scale = std::sqrt(kDf / chi);
  solve_lower_transposed(nb, nb, l, shift);
  for (int j = 0; j < nb; ++j) draw_[lo + j] = mu[j] + shift[j] * scale;
  q_new = q_new * (scale * scale);
  const double power = (kDf + nb) * -0.5;
  proposal_density_ = power * std::log1p(q_new / kDf);
  return power * std::log1p(q_current / kDf);
}

}  // namespace vesk
