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
}  // namespace

MarginalMove::MarginalMove(const Frame& f, const Update& u, int first,
                           bool with_sigma)
    : first_(first),
      nvar_(f.nvar),
      dim_(1 + (f.nvar - first) + (with_sigma ? 1 : 0)),
      proposals_(u.proposals),
      burnin_(u.burnin),
      with_sigma_(with_sigma),
      on_(u.proposals > 0 && u.burnin >= kMinBurnin),
      counts_(u.move_counts != nullptr ? u.move_counts : dummy_counts_),
      mean_(length_if(on_, dim_), "marginal move: mean"),
      cross_(length_if(on_, static_cast<long>(dim_) * dim_),
             "marginal move: covariance"),
      centre_(length_if(on_, dim_), "marginal move: proposal"),
      chol_(length_if(on_, static_cast<long>(dim_) * dim_),
            "marginal move: proposal"),
      theta_(length_if(on_, dim_), "marginal move: state"),
      draw_(length_if(on_, dim_), "marginal move: state"),
      dev_(length_if(on_, dim_), "marginal move: state"),
      beta_new_(length_if(on_, f.nvar), "marginal move: coefficients"),
      xb_new_(length_if(on_, f.n), "marginal move: fitted values") {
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
    for (long k = 0; k < static_cast<long>(dim_) * dim_; ++k) cross_[k] = 0.0;
  }
  // draw_ holds the state, dev_ its deviation from the mean before it
  double* x = draw_.data();
  pack(s, x);
  ++seen_;
  for (int k = 0; k < dim_; ++k) {
    dev_[k] = x[k] - mean_[k];
    mean_[k] = mean_[k] + dev_[k] / static_cast<double>(seen_);
  }
  for (int c = 0; c < dim_; ++c) {
    const double after = x[c] - mean_[c];
    for (int r = c; r < dim_; ++r)
      cross_[static_cast<long>(c) * dim_ + r] += dev_[r] * after;
  }
  if (it == half || it == burnin_) fit();
}

// The proposal's centre is the mean and its scale matrix the covariance
// (the t's own covariance is then 5/3 of it, wider than the posterior's).
// With fewer states than twice the dimension the correlations are shrunk
// towards 0 in proportion; a covariance that does not factor gains a ridge
// on its diagonal, ten times larger at each try.
void MarginalMove::fit() {
  if (seen_ < 2) return;
  const long d = dim_;
  const double shrink =
      seen_ < 2 * d ? static_cast<double>(d) / static_cast<double>(seen_) : 0.0;
  const double keep = shrink >= 1.0 ? 0.0 : 1.0 - shrink;
  double ridge = 0.0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    for (int c = 0; c < dim_; ++c)
      for (int r = c; r < dim_; ++r) {
        double v = cross_[c * d + r] / static_cast<double>(seen_ - 1);
        if (r != c) v = v * keep;
        else v = v + ridge * v + ridge;
        chol_[c * d + r] = v;
      }
    if (cholesky(dim_, dim_, chol_.data())) {
      for (int k = 0; k < dim_; ++k) centre_[k] = mean_[k];
      ready_ = true;
      return;
    }
    ridge = ridge == 0.0 ? 1e-10 : ridge * 10.0;
  }
}

// centre + L z sqrt(df / chi), z standard normal, chi chi-square on df.
void MarginalMove::propose() {
  const long d = dim_;
  for (int k = 0; k < dim_; ++k) dev_[k] = normrnd_();
  const double chi = gamrnd(kDf * 0.5, 2.0);
  const double scale = std::sqrt(kDf / chi);
  for (int r = 0; r < dim_; ++r) {
    double sum = 0.0;
    for (int c = 0; c <= r; ++c) sum += chol_[c * d + r] * dev_[c];
    draw_[r] = centre_[r] + sum * scale;
  }
}

// The t's log density up to a constant: -(df + dim) / 2 log(1 + q / df),
// q the squared length of L^-1 (theta - centre).
double MarginalMove::proposal_log_density(const double* theta) {
  for (int k = 0; k < dim_; ++k) dev_[k] = theta[k] - centre_[k];
  solve_lower(dim_, dim_, chol_.data(), dev_.data());
  double q = 0.0;
  for (int k = 0; k < dim_; ++k) q += dev_[k] * dev_[k];
  return ((kDf + dim_) * -0.5) * std::log1p(q / kDf);
}

}  // namespace vesk
