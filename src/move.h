// The marginal move: a Metropolis-Hastings move on the intercept, the drawn
// coefficients and, where the chain draws it, log sigma, whose target is
// their posterior given the chain's other quantities with the latent
// responses, the mixing variables and (under a lasso prior) the
// coefficients' latent variances integrated out.
//
// Why: at a quantile level far from the median the mixing variables pin
// the coefficients, so that a Gibbs sweep moves them little. Integrated
// over the mixing variables the likelihood is asymmetric Laplace in closed
// form: each observed row contributes its density, each row known only to
// lie in an interval (censored rows, a binary or ordinal response's
// utility) its probability of that interval; a lasso prior given its
// penalty is Laplace. A proposal can then move every coefficient at once.
//
// Where it sits: the chain makes the move just before it draws the mixing
// variables, and once the move has accepted a state it draws anew, from
// their conditional given that state, the quantities integrated out that a
// later step reads before they are drawn again: a latent response from the
// asymmetric Laplace truncated to its interval (the mixing variable
// integrated out; one uniform per latent row), the lasso's latent
// variances. The mixing variables are the chain's next draw. A refused
// proposal leaves every quantity as it was (the refusal does not depend on
// them), so the pair of steps leaves the joint posterior invariant.
//
// The proposal: a multivariate t with 5 degrees of freedom whose centre m
// and scale matrix S are the state's posterior mean and covariance as the
// burn-in of B sweeps estimates them; it then stays fixed. Sweeps (B/4,
// B/2] give them without the move, from which the first proposal is
// formed; the move runs from then on, and sweeps (B/2, B] give them again,
// with the move, for the proposal that the kept sweeps use. A burn-in of
// fewer than kMinBurnin sweeps leaves the move out. With Q = S^-1, the
// state's dim quantities are taken in consecutive blocks of at most
// kBlock, and each block is proposed in turn from the t's conditional
// given the others where they stand: centre m_B - Q_BB^-1 Q_BR (x_R -
// m_R), scale matrix Q_BB^-1. With one block (dim <= kBlock) that is an
// independence proposal; with more, each proposal is confined to fewer
// dimensions, where a t fitted to a few hundred draws of the burn-in keeps
// its grip. The rounds a sweep are at most `proposals`, fewer where the
// Gibbs sweep alone mixes well: with r the largest lag-1 autocorrelation
// of a quantity over sweeps (B/4, B/2], without the move, the rounds are
// ceil(proposals * min(1, (r / 0.8)^2)), at least 1; a round proposes
// every block once. Beyond kFull quantities (a design of more than a
// thousand columns) only the blocks' own covariances are estimated, in
// O(dim) storage, and each block is proposed from its own t. Each proposal
// takes the block's normals, one gamma and one uniform.
#ifndef VESK_MOVE_H
#define VESK_MOVE_H

#include <cmath>

#include "frame.h"
#include "ordinal.h"
#include "steps.h"

namespace vesk {

// The rows of an observed response: intervals of one point.
struct PointIntervals {
  const double* y;
  double lower(int i) const { return y[i]; }
  double upper(int i) const { return y[i]; }
};

// The log likelihood of every row at location (xb_i + alpha) + offset_i
// (the offset left out when null) and rate sigma w_i, with the mixing
// variable integrated out, up to a constant: for a row observed at y_i
// (an interval of one point) log(sigma) - sigma w_i rho_p(y_i - location)
// (the weight's log, a constant, left out), for a row known to lie in
// (lower_i, upper_i] the log probability of that interval.
template <class Intervals>
double integrated_log_likelihood(int n, const Intervals& in,
                                 const double* offset, const double* xb,
                                 double alpha, const double* w, double sigma,
                                 double p) {
  double loss = 0.0, intervals = 0.0;
  int points = 0;
  const double log_p = std::log(p), log_q = std::log(1.0 - p);
  for (int i = 0; i < n; ++i) {
    double location = xb[i] + alpha;
    if (offset != nullptr) location = location + offset[i];
    const double lo = in.lower(i), hi = in.upper(i);
    const double wi = w == nullptr ? 1.0 : w[i];
    if (lo == hi) {
      const double e = lo - location;
      loss += wi * (e < 0.0 ? (p - 1.0) * e : p * e);
      ++points;
      continue;
    }
    const double s = sigma * wi;
    if (hi == HUGE_VAL) {
      // (a, inf): the upper tail's mass beyond a
      const double a = lo - location;
      intervals += a >= 0.0 ? log_q - (s * p) * a
                            : std::log1p(-(p * std::exp((s * (1.0 - p)) * a)));
    } else if (lo == -HUGE_VAL) {
      // (-inf, b]: the distribution function at b
      const double b = hi - location;
      intervals += b <= 0.0
                       ? log_p + (s * (1.0 - p)) * b
                       : std::log1p(-((1.0 - p) * std::exp(-((s * p) * b))));
    } else {
      intervals += ald_log_interval(lo - location, hi - location, p, s);
    }
  }
  return (points * std::log(sigma) - sigma * loss) + intervals;
}

// Every latent response known to lie in an interval, i ascending, from
// the asymmetric Laplace at its location with rate sigma w_i truncated to
// that interval (one uniform each); a row of one point is that point.
template <class Intervals>
void draw_integrated_latent(int n, const Intervals& in, const double* offset,
                            const double* xb, double alpha, const double* w,
                            double sigma, double p, double* z) {
  for (int i = 0; i < n; ++i) {
    const double lo = in.lower(i), hi = in.upper(i);
    if (lo == hi) {
      z[i] = lo;
      continue;
    }
    double location = xb[i] + alpha;
    if (offset != nullptr) location = location + offset[i];
    const double s = w == nullptr ? sigma : sigma * w[i];
    z[i] = location + ald_truncated(lo - location, hi - location, p, s,
                                    unifrnd_());
  }
}

// Log prior densities, up to constants, of the move's quantities.
// Coefficients from..to - 1 normal with mean 0 and precision prec(k).
template <class Prec>
double normal_log_prior(const double* beta, int from, int to, Prec prec) {
  double sum = 0.0;
  for (int k = from; k < to; ++k) sum += prec(k) * (beta[k] * beta[k]);
  return sum * -0.5;
}

// Coefficients 0..to - 1 Laplace with rates sqrt(h / q(k)): each the
// normal N(0, s_k) with s_k exponential of rate h / (2 q(k)).
template <class Q>
double laplace_log_prior(const double* beta, int to, double h, Q q) {
  double sum = 0.0;
  for (int k = 0; k < to; ++k) {
    const double rate = std::sqrt(h / q(k));
    sum += std::log(rate) - rate * std::fabs(beta[k]);
  }
  return sum;
}

// The intercept's: normal with mean m and precision prec > 0, flat
// otherwise.
inline double intercept_log_prior(double alpha, double m, double prec) {
  if (!(prec > 0.0)) return 0.0;
  const double d = alpha - m;
  return (d * d) * (prec / -2.0);
}

// sigma's: gamma with the given shape and rate.
inline double gamma_log_prior(double sigma, double shape, double rate) {
  return (shape - 1.0) * std::log(sigma) - rate * sigma;
}

// The parts of the move's target that every chain shares: the rows'
// integrated log likelihood, the smooths' coefficients' normal prior given
// their variances and the intercept's prior. The chain adds its own
// prior of the free coefficients and of sigma.
template <class Intervals, class Smooths>
double shared_log_target(const Frame& f, const Intervals& in,
                         const double* offset, const double* w, double p,
                         const Smooths& smooths, double alpha_mean,
                         double alpha_prec, double alpha, const double* beta,
                         const double* xb, double sigma) {
  return (integrated_log_likelihood(f.n, in, offset, xb, alpha, w, sigma, p) +
          normal_log_prior(beta, smooths.free(), f.nvar,
                           [&](int k) { return smooths.precision(k); })) +
         intercept_log_prior(alpha, alpha_mean, alpha_prec);
}

// The state the move reads and changes: the intercept, the coefficients
// (nvar, the first `first` held) and their fit xb = x beta, and sigma.
struct MoveState {
  double* alpha;
  double* beta;
  double* xb;
  double* sigma;
};

class MarginalMove {
 public:
  static constexpr int kMinBurnin = 40;
  static constexpr int kBlock = 16;
  static constexpr int kFull = 1024;
  static constexpr double kDf = 5.0;

  // `first` coefficients held; `with_sigma`: sigma is drawn. The move runs
  // when the update asks for proposals and the burn-in allows it.
  MarginalMove(const Frame& f, const Update& u, int first, bool with_sigma);

  bool on() const { return on_; }

  // The move at sweep `it` on the design x. log_target(alpha, beta, xb,
  // sigma) is the log posterior density (up to a constant) of a state with
  // xb = x beta. Returns whether a proposal was accepted.
  template <class Target>
  bool draw(const Frame& f, const Design& x, int it, const MoveState& s,
            Target log_target) {
    if (!on_) return false;
    if (it <= burnin_) collect(it, s);
    if (!ready_) return false;
    bool moved = false;
    double current = log_target(*s.alpha, s.beta, s.xb, *s.sigma) +
                     jacobian(*s.sigma);
    pack(s, theta_.data());
    for (int round = 0; round < rounds_; ++round) {
      for (int b = 0; b < nblock_; ++b) {
        const int lo = block_lo(b), hi = block_lo(b + 1);
        const double q_current = propose(lo, hi);
        // the proposal's coefficients and their fit, changed in the block
        for (int k = 0; k < nvar_; ++k) beta_new_[k] = s.beta[k];
        for (int i = 0; i < f.n; ++i) xb_new_[i] = s.xb[i];
        for (int j = lo; j < hi; ++j) {
          const int k = j - 1 + first_;
          if (j == 0 || k >= nvar_) continue;
          beta_new_[k] = draw_[j];
          const double change = draw_[j] - s.beta[k];
          double* xb_new = xb_new_.data();
          x.each(k, 0, f.n, [=](std::size_t i, double xk) {
            xb_new[i] = xb_new[i] + xk * change;
          });
        }
        const double alpha_new = draw_[0];
        const double sigma_new =
            with_sigma_ ? std::exp(draw_[dim_ - 1]) : *s.sigma;
        const double target = log_target(alpha_new, beta_new_.data(),
                                         xb_new_.data(), sigma_new) +
                              jacobian(sigma_new);
        const double log_ratio =
            (target - current) - (proposal_density_ - q_current);
        const bool hit = log_ratio > std::log(unifrnd_());
        if (it > burnin_) {
          counts_[0] += 1.0;
          if (hit) counts_[1] += 1.0;
        }
        if (!hit) continue;
        moved = true;
        current = target;
        for (int j = lo; j < hi; ++j) theta_[j] = draw_[j];
        *s.alpha = alpha_new;
        for (int k = 0; k < nvar_; ++k) s.beta[k] = beta_new_[k];
        for (int i = 0; i < f.n; ++i) s.xb[i] = xb_new_[i];
        *s.sigma = sigma_new;
      }
    }
    return moved;
  }

 private:
  double jacobian(double sigma) const {
    return with_sigma_ ? std::log(sigma) : 0.0;
  }
  int block_lo(int b) const {
    return static_cast<int>((static_cast<long>(b) * dim_) / nblock_);
  }
  void pack(const MoveState& s, double* theta) const;
  void collect(int it, const MoveState& s);
  void fit();
  void fit_blocks();
  // The rounds a sweep, from the Gibbs sweep's lag-1 autocorrelations.
  void choose_rounds();
  // Draws the block of entries lo..hi - 1 into draw_, the rest of draw_
  // equal to the state; returns the log density of the state's block under
  // the block's proposal and leaves the proposal's own in
  // proposal_density_.
  double propose(int lo, int hi);

  const int first_, nvar_, dim_, proposals_, burnin_, nblock_;
  int rounds_;
  const bool with_sigma_;
  // whether the whole covariance is kept (dim <= kFull) or only the blocks'
  const bool full_;
  bool on_ = false, ready_ = false;
  double* const counts_;
  double dummy_counts_[2] = {0.0, 0.0};
  long seen_ = 0;
  double proposal_density_ = 0.0;
  // The state's running mean and cross-products; the proposal's centre,
  // Q = S^-1 and each block's factor of Q_BB; the state, a proposal, work
  // space of a block; a proposal's coefficients and fit.
  Reals mean_, cross_, centre_, prec_, factors_, theta_, draw_, dev_, work_,
      beta_new_, xb_new_;
  // Per quantity, over sweeps (B/4, B/2]: the first value, the sums of the
  // deviations from it, of their squares and of their lag-1 products, and
  // the last deviation.
  Reals lags_;
};

}  // namespace vesk

#endif
