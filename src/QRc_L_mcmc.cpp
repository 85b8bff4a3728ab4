// Quantile regression of a continuous response with a lasso prior.
//
// The likelihood is that of the normal-prior sampler: at quantile level p,
//   y_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) eps_i,
//   v_i ~ exponential with rate sigma.
// Prior, with c = sigma_power:
//   beta_k ~ N(0, s_k),  s_k ~ exponential with rate lambda2 sigma^c / 2,
//   lambda2 ~ Gamma(delta, rate rho),  rho ~ Gamma(rho_shape, rho_rate),
//   delta ~ Gamma(delta_shape, delta_rate),
//   sigma ~ Gamma(sigma_shape, sigma_rate),
//   alpha ~ N(alpha_mean, 1/alpha_prec) when alpha_prec > 0, flat otherwise.
// delta moves by an adaptive random-walk Metropolis step; sigma is a gamma
// draw for c = 0 or c = 1 and a slice-sampling update otherwise.
//
// Arguments of qrc_l_mcmc_ (32, by reference):
//   1-7    n, nvar, r, keep, y (real), p, x (n x nvar, column-major)
//   8, 9   sigma_shape, sigma_rate
//   10     sigma_power     c >= 0; a negative value returns
//   11     sigma_init      initial sigma when > 0, else 1
//   12-14  delta_init, rho_init, mh_step_init
//   15, 16 accept_target, adapt_iter
//   17     clamp           nonzero: the bounds of the table below
//   18, 19 delta_shape, delta_rate
//   20, 21 rho_shape, rho_rate
//   22, 23 alpha_mean, alpha_prec
//   24-30  beta_draws (nkeep x nvar), alpha_draws, sigma_draws,
//          lambda2_draws, rho_draws, delta_draws, accept_rate     out
//   31     beta_init       copied, never written
//   32     ignored
#include <cmath>

#include "coefficients.h"
#include "frame.h"
#include "generators.h"
#include "groups.h"
#include "move.h"
#include "response.h"
#include "samplers.h"
#include "smooths.h"
#include "steps.h"

namespace vesk {
namespace {

struct Args {
  const double *y, *p, *x, *sigma_shape, *sigma_rate, *sigma_power,
      *sigma_init, *delta_init, *rho_init, *mh_step_init, *accept_target;
  const int *adapt_iter, *clamp;
  const double *delta_shape, *delta_rate, *rho_shape, *rho_rate, *alpha_mean,
      *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws, *lambda2_draws, *rho_draws,
      *delta_draws, *accept_rate;
  const double* beta_init;
  // A censored response's intervals (see response.h), else null.
  const double *lower = nullptr, *upper = nullptr;
  // The group effects' arguments (see groups.h), else none.
  GroupArgs grp{};
  // The smooth terms' arguments (see smooths.h), else none.
  SmoothArgs smo{};
};

template <class Step, class Response, class Groups = NoGroups,
          class Smooths = NoSmooths>
class QRcL {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.d(5),   a.d(6),   a.d(7),   a.d(8),   a.d(9),   a.d(10),
            a.d(11),  a.d(12),  a.d(13),  a.d(14),  a.d(15),  a.i(16),
            a.i(17),  a.d(18),  a.d(19),  a.d(20),  a.d(21),  a.d(22),
            a.d(23),  a.out(24), a.out(25), a.out(26), a.out(27), a.out(28),
            a.out(29), a.out(30), a.d(31)};
    if constexpr (Groups::kGroups) {
      // after a latent response's intervals
      constexpr int g = Response::kLatent ? 2 : 0;
      args.grp = {a.i(g + 33), a.i(g + 34), a.i(g + 35), a.i(g + 36), a.d(g + 37), a.d(g + 38), a.d(g + 39), a.i(g + 40), a.out(g + 41), a.out(g + 42)};
    }
    if constexpr (Response::kLatent) {
      args.lower = a.d(33);
      args.upper = a.d(34);
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 32 + (Response::kLatent ? 2 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args& a) { return !(*a.sigma_power < 0.0); }

  QRcL(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        c_(*a.sigma_power),
        bounds_(lasso_bounds(*a.clamp != 0, u.bound_counts)),
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.lower, a.upper),
        groups_(f, resp_.values(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, 0, true),
        latent_guard_{*a.clamp, bound_counter(u.bound_counts, kBoundLatent)},
        beta_(f.nvar, "In file 'QRc_L_mcmc', around line 117"),
        s_(f.nvar, "In file 'QRc_L_mcmc', around line 117"),
        v_(f.n, "In file 'QRc_L_mcmc', around line 118"),
        xb_(f.n, "In file 'QRc_L_mcmc', around line 118") {
    for (int k = 0; k < f.nvar; ++k) {
      beta_[k] = a.beta_init[k];
      s_[k] = 1.0;
    }
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
    sigma_ = *a.sigma_init > 0.0 ? *a.sigma_init : 1.0;
    lambda2_ = 1.0;
    rho_ = *a.rho_init;
    shape_ = {*a.delta_init, *a.mh_step_init, 0};
    fitted_values(f.n, f.nvar, design_, beta_.data(), xb_.data());
  }

  void sweep(int it) {
    step_.refit(f_.n, f_.nvar, design_, beta_.data(), xb_.data());
    if constexpr (Response::kLatent) draw_z();
    if constexpr (!Step::kJoint) draw_alpha();
    draw_move(it);
    draw_v();
    draw_beta();
    if constexpr (Smooths::kSmooths)
      smooths_.draw(f_, {&design_, y(), beta_.data(), xb_.data(), alpha_, v_.data(),
                         w_, sigma_}, lv_, it);
    if constexpr (Groups::kGroups)
      groups_.draw(f_,
                   {beta_.data(), xb_.data(), &alpha_, *a_.alpha_mean,
                    *a_.alpha_prec, s_.data(), 0.0, smooths_.free()},
                   v_.data(), w_, sigma_, lv_, it);
    draw_s();
    draw_sigma();
    draw_lambda2();
    draw_rho();
    draw_delta(it);
  }

  void store(int j) {
    if constexpr (Groups::kGroups) groups_.store(f_, j);
    if constexpr (Smooths::kSmooths) smooths_.store(f_, j);
    store_row(a_.beta_draws, beta_.data(), f_, j);
    a_.alpha_draws[j] = alpha_;
    a_.sigma_draws[j] = sigma_;
    a_.lambda2_draws[j] = lambda2_;
    a_.rho_draws[j] = rho_;
    a_.delta_draws[j] = shape_.delta;
    a_.accept_rate[j] = accept_fraction(shape_.accepted, f_, j);
  }

 private:
  // The response as the chain's steps see it: less the group effects.
  const double* y() const { return groups_.adjusted(resp_.values()); }

  void draw_z() {
    resp_.draw(f_, groups_.with_effects(xb_.data()), alpha_, v_.data(), w_, sigma_, lv_,
               latent_guard_);
    groups_.refresh(f_);
  }

  void draw_alpha() {
    alpha_ = draw_intercept(f_.n, y(), xb_.data(), v_.data(), w_, lv_, sigma_,
                            *a_.alpha_mean, *a_.alpha_prec);
  }

  // The marginal move (see move.h); where it moved, the quantities it
  // integrates out that later steps read: the latent response and the
  // coefficients' latent variances.
  void draw_move(int it) {
    if (!move_.on()) return;
    const double* offset = groups_.effects();
    const auto log_target = [&](double alpha, const double* beta,
                                const double* xb, double sigma) {
      return (shared_log_target(f_, resp_.intervals(), offset, w_, *a_.p,
                                smooths_, *a_.alpha_mean, *a_.alpha_prec,
                                alpha, beta, xb, sigma) +
              laplace_log_prior(beta, smooths_.free(),
                                 lambda2_ * std::pow(sigma, c_),
                                 [](int) { return 1.0; })) +
             gamma_log_prior(sigma, *a_.sigma_shape, *a_.sigma_rate);
    };
    if (!move_.draw(f_, design_, it, {&alpha_, beta_.data(), xb_.data(), &sigma_},
                    log_target))
      return;
    if constexpr (Response::kLatent) {
      resp_.draw_integrated(f_, offset, xb_.data(), alpha_, w_, sigma_, *a_.p);
      groups_.refresh(f_);
    }
    draw_s();
  }

  void draw_v() {
    draw_mixing(f_.n, y(), xb_.data(), alpha_, sigma_, lv_, w_, v_.data(),
                bounds_.v);
  }

  void draw_beta() {
    step_.coefficients({f_.n, f_.nvar, 0, &design_, y(), v_.data(), lv_, sigma_,
                        *a_.alpha_mean, *a_.alpha_prec, w_},
                       [this](int k) {
                         return smooths_.owns(k)
                                    ? (lv_.tau2 / sigma_) * smooths_.precision(k)
                                    : (lv_.tau2 / sigma_) / s_[k];
                       },
                       alpha_, beta_.data(), xb_.data());
  }

  // Latent prior variances, with the sigma and lambda2 of the last sweep.
  void draw_s() {
    const double psi = std::pow(sigma_, c_) * lambda2_;
    for (int k = 0; k < smooths_.free(); ++k)
      s_[k] = bounds_.s(gigrnd(psi, beta_[k] * beta_[k]));
  }

  // Full conditional sigma^(A-1) exp(-R sigma - Qs sigma^c): a gamma
  // density for c = 0 and c = 1.
  void draw_sigma() {
    const double rate = scale_rate(*a_.sigma_rate, f_.n, y(), xb_.data(),
                                   alpha_, v_.data(), w_, lv_);
    const double shape = (c_ * smooths_.free() + *a_.sigma_shape) + f_.n * 1.5;
    const double qs = (0.5 * lambda2_) * sum_of(s_.data(), smooths_.free());
    if (c_ <= 0.0)
      sigma_ = gamrnd(shape, 1.0 / rate);
    else if (std::fabs(c_ - 1.0) < 1e-12)
      sigma_ = gamrnd(shape, 1.0 / (qs + rate));
    else
      sigma_ = sigma_slice(sigma_, shape, rate, qs, c_);
    sigma_ = bounds_.sigma(sigma_);
  }

  void draw_lambda2() {
    const double rate =
        (std::pow(sigma_, c_) * 0.5) * sum_of(s_.data(), smooths_.free()) + rho_;
    lambda2_ = bounds_.lambda2(gamrnd(smooths_.free() + shape_.delta, 1.0 / rate));
  }

  void draw_rho() {
    rho_ = bounds_.rho(gamrnd(*a_.rho_shape + shape_.delta,
                              1.0 / (*a_.rho_rate + lambda2_)));
  }

  void draw_delta(int it) {
    lasso_delta_step(shape_, rho_, lambda2_, *a_.delta_shape, *a_.delta_rate,
                     *a_.accept_target, *a_.adapt_iter, it, bounds_.delta,
                     bounds_.mh_step);
  }

  const Frame f_;
  const Args a_;
  // the design, as the chain reads it (see design.h)
  const Design design_;
  const Level lv_;
  const double c_;
  const LassoBounds bounds_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Groups groups_;
  Smooths smooths_;
  MarginalMove move_;
  const LatentGuard latent_guard_;
  Reals beta_, s_, v_, xb_;
  double alpha_ = 0.0, sigma_, lambda2_, rho_;
  ShapeState shape_;
};

// The chain of an observed response, and of a censored one.
template <class Step>
using QRcLObserved = QRcL<Step, Observed>;
template <class Step>
using QRcLCensored = QRcL<Step, Censored>;
// The chain of an observed response with group effects.
template <class Step>
using QRcLGrouped = QRcL<Step, Observed, GroupEffects>;
// The chain of a censored response with group effects.
template <class Step>
using QRcLCensoredGrouped = QRcL<Step, Censored, GroupEffects>;
// The same four with smooth terms.
template <class Step>
using QRcLObservedSmooth = QRcL<Step, Observed, NoGroups, SmoothTerms>;
template <class Step>
using QRcLCensoredSmooth = QRcL<Step, Censored, NoGroups, SmoothTerms>;
template <class Step>
using QRcLGroupedSmooth = QRcL<Step, Observed, GroupEffects, SmoothTerms>;
template <class Step>
using QRcLCensoredGroupedSmooth =
    QRcL<Step, Censored, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrc_l_routine{"qrc_l_mcmc", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobu",
                            run_sampler<QRcLObserved>};
const Routine qrc_l_cens_routine{"qrc_l_cens", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobulh",
                            run_sampler<QRcLCensored>};

const Routine qrc_l_re_routine{"qrc_l_re", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobuTQMGZfAaRS",
                              run_sampler<QRcLGrouped>};
const Routine qrc_l_cens_re_routine{
    "qrc_l_cens_re", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobulhTQMGZfAaRS",
    run_sampler<QRcLCensoredGrouped>};

const Routine qrc_l_s_routine{"qrc_l_s", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobuEFfBaV",
    run_sampler<QRcLObservedSmooth>};
const Routine qrc_l_cens_s_routine{"qrc_l_cens_s", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobulhEFfBaV",
    run_sampler<QRcLCensoredSmooth>};
const Routine qrc_l_re_s_routine{"qrc_l_re_s", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobuTQMGZfAaRSEFfBaV",
    run_sampler<QRcLGroupedSmooth>};
const Routine qrc_l_cens_re_s_routine{"qrc_l_cens_re_s", "iiiiyLxkkNwmmPpaiPPmPdNOoooooobulhTQMGZfAaRSEFfBaV",
    run_sampler<QRcLCensoredGroupedSmooth>};

}  // namespace vesk

extern "C" VESK_EXPORT void qrc_l_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x,
    const double* sigma_shape, const double* sigma_rate,
    const double* sigma_power, const double* sigma_init,
    const double* delta_init, const double* rho_init,
    const double* mh_step_init, const double* accept_target,
    const int* adapt_iter, const int* clamp, const double* delta_shape,
    const double* delta_rate, const double* rho_shape, const double* rho_rate,
    const double* alpha_mean, const double* alpha_prec, double* beta_draws,
    double* alpha_draws, double* sigma_draws, double* lambda2_draws,
    double* rho_draws, double* delta_draws, double* accept_rate,
    const double* beta_init, const void* unused32) {
  const void* args[] = {
      n,           nvar,          r,           keep,         y,
      p,           x,             sigma_shape, sigma_rate,   sigma_power,
      sigma_init,  delta_init,    rho_init,    mh_step_init, accept_target,
      adapt_iter,  clamp,         delta_shape, delta_rate,   rho_shape,
      rho_rate,    alpha_mean,    alpha_prec,  beta_draws,   alpha_draws,
      sigma_draws, lambda2_draws, rho_draws,   delta_draws,  accept_rate,
      beta_init,   unused32};
  vesk::run_chain<vesk::QRcL<vesk::OneAtATime, vesk::Observed>>(vesk::Argv(args),
                                                vesk::Update{});
}
