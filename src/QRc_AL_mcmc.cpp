// Quantile regression of a continuous response with an adaptive-lasso prior.
//
// The lasso sampler with one penalty scale per coefficient: at quantile
// level p, with c = sigma_power,
//   y_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) eps_i,
//   v_i ~ exponential with rate sigma,
//   beta_k ~ N(0, s_k),  s_k ~ exponential with rate sigma^c / (2 kappa_k),
//   kappa_k ~ inverse gamma with shape delta and scale rho,
//   rho ~ Gamma(rho_shape, rho_rate),  delta ~ Gamma(delta_shape, delta_rate),
//   sigma ~ Gamma(sigma_shape, sigma_rate),
//   alpha ~ N(alpha_mean, 1/alpha_prec) when alpha_prec > 0, flat otherwise.
// Sixteen guards bound the quantities that can run away; each counts how
// often its bound would act, and bounds only when switched on.
//
// Arguments of qrc_al_mcmc_ (34, by reference):
//   1-7    n, nvar, r, keep, y (real), p, x (n x nvar, column-major)
//   8, 9   sigma_shape, sigma_rate
//   10     sigma_power     c >= 0; a negative value returns
//   11     sigma_init      initial sigma when > 0, else 1
//   12-14  delta_init, rho_init, mh_step_init
//   15, 16 accept_target, adapt_iter
//   17     guard           16 switches
//   18     use_invgauss    1: v and s as reciprocals of inverse-Gaussian
//                          draws; otherwise through the GIG generator
//   19, 20 delta_shape, delta_rate
//   21, 22 rho_shape, rho_rate
//   23, 24 alpha_mean, alpha_prec
//   25-31  beta_draws (nkeep x nvar), alpha_draws, sigma_draws,
//          kappa_draws (nkeep x nvar), rho_draws, delta_draws,
//          accept_rate                                           out
//   32     guard_count     16 counters, zeroed when a run starts  in/out
//   33     beta_init       copied, never written
//   34     ignored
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
  const int *adapt_iter, *guard, *use_invgauss;
  const double *delta_shape, *delta_rate, *rho_shape, *rho_rate, *alpha_mean,
      *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws, *kappa_draws, *rho_draws,
      *delta_draws, *accept_rate, *guard_count;
  const double* beta_init;
  // A censored response's intervals (see response.h), else null.
  const double *lower = nullptr, *upper = nullptr;
  // The group effects' arguments (see groups.h), else none.
  GroupArgs grp{};
  // The smooth terms' arguments (see smooths.h), else none.
  SmoothArgs smo{};
};

constexpr int kGuards = 16;

// The sixteen guards, by the quantity each bounds.
struct Guards {
  MixingGuards mixing;       // 8 psi, 9 chi, 10 raw v, 1 v
  VarianceGuards variances;  // 11 kappa, 12 psi, 13 chi, 14 raw s, 2 s
  Guard sigma, kappa, rho, delta, mh_step;  // 3, 4, 5, 6, 7
  Guard kappa_in_q, sigma_rate;             // 15
  Guard kappa_in_rho, rho_rate;             // 16
};

Guards guards_of(const int* on, double* count) {
  auto g = [=](int slot, double lo, double hi, double nan_to) {
    return guard_slot(on, count, slot, lo, hi, nan_to);
  };
  const double inf = kNoUpperBound;
  return {{g(8, 1e-6, inf, 1e-6), g(9, 1e-6, inf, 1e-6),
           g(10, 1e-8, 1e8, 1e8), g(1, 1e-6, 1e6, 1e-6)},
          {g(11, 1e-6, inf, 1e-6), g(12, 1e-6, inf, 1e-6),
           g(13, 1e-6, inf, 1e-6), g(14, 1e-8, 1e8, 1e8),
           g(2, 1e-4, 1e4, 1e-4)},
          g(3, 1e-6, 1e6, 1e-6),
          g(4, 1e-4, 1e4, 1e-4),
          g(5, 1e-3, 1e3, 1e-3),
          g(6, 1e-3, 1e3, kStaysNaN),
          g(7, 1e-4, 2.0, kStaysNaN),
          g(15, 1e-6, inf, 1e-6),
          g(15, 1e-6, inf, 1e-6),
          g(16, 1e-6, inf, 1e-6),
          g(16, 1e-6, inf, kStaysNaN)};
}

template <class Step, class Response, class Groups = NoGroups,
          class Smooths = NoSmooths>
class QRcAL {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.d(5),   a.d(6),   a.d(7),   a.d(8),   a.d(9),   a.d(10),
            a.d(11),  a.d(12),  a.d(13),  a.d(14),  a.d(15),  a.i(16),
            a.i(17),  a.i(18),  a.d(19),  a.d(20),  a.d(21),  a.d(22),
            a.d(23),  a.d(24),  a.out(25), a.out(26), a.out(27), a.out(28),
            a.out(29), a.out(30), a.out(31), a.out(32), a.d(33)};
    if constexpr (Groups::kGroups) {
      // after a latent response's intervals
      constexpr int g = Response::kLatent ? 2 : 0;
      args.grp = {a.i(g + 35), a.i(g + 36), a.i(g + 37), a.i(g + 38), a.d(g + 39), a.d(g + 40), a.d(g + 41), a.i(g + 42), a.out(g + 43), a.out(g + 44)};
    }
    if constexpr (Response::kLatent) {
      args.lower = a.d(35);
      args.upper = a.d(36);
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 34 + (Response::kLatent ? 2 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args& a) { return !(*a.sigma_power < 0.0); }

  // The counters start from zero in every run that passes the checks.
  static void enter(const Args& a) {
    for (int g = 0; g < kGuards; ++g) a.guard_count[g] = 0.0;
  }

  QRcAL(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        c_(*a.sigma_power),
        via_invgauss_(*a.use_invgauss == 1),
        guards_(guards_of(a.guard, a.guard_count)),
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.lower, a.upper),
        groups_(f, resp_.values(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, 0, true),
        latent_guard_{0, nullptr},
        beta_(f.nvar, "In file 'QRc_AL_mcmc', around line 154"),
        s_(f.nvar, "In file 'QRc_AL_mcmc', around line 154"),
        kappa_(f.nvar, "In file 'QRc_AL_mcmc', around line 154"),
        v_(f.n, "In file 'QRc_AL_mcmc', around line 155"),
        xb_(f.n, "In file 'QRc_AL_mcmc', around line 155") {
    for (int k = 0; k < f.nvar; ++k) {
      beta_[k] = a.beta_init[k];
      s_[k] = 1.0;
      kappa_[k] = 1.0;
    }
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
    sigma_ = *a.sigma_init > 0.0 ? *a.sigma_init : 1.0;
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
    draw_kappa();
    draw_rho();
    draw_delta(it);
  }

  void store(int j) {
    if constexpr (Groups::kGroups) groups_.store(f_, j);
    if constexpr (Smooths::kSmooths) smooths_.store(f_, j);
    store_row(a_.beta_draws, beta_.data(), f_, j);
    store_row(a_.kappa_draws, kappa_.data(), f_, j);
    a_.alpha_draws[j] = alpha_;
    a_.sigma_draws[j] = sigma_;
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
              laplace_log_prior(beta, smooths_.free(), std::pow(sigma, c_),
                                 [this](int k) { return kappa_[k]; })) +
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
    draw_mixing_guarded(f_.n, y(), xb_.data(), alpha_, sigma_, lv_,
                        via_invgauss_, guards_.mixing, w_, v_.data());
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

  // Latent prior variances, with the sigma and kappa of the last sweep.
  void draw_s() {
    draw_prior_variances(smooths_.free(), std::pow(sigma_, c_), kappa_.data(),
                         beta_.data(), via_invgauss_, guards_.variances,
                         s_.data());
  }

  // Full conditional sigma^(A-1) exp(-R sigma - Q sigma^c). Unlike the
  // lasso sampler, c = 0 is a slice update here unless Q vanishes.
  void draw_sigma() {
    const Guards& g = guards_;
    const double rate = scale_rate(*a_.sigma_rate, f_.n, y(), xb_.data(),
                                   alpha_, v_.data(), w_, lv_);
    double q = 0.0;
    for (int k = 0; k < smooths_.free(); ++k) {
      const double kappa = g.kappa_in_q(kappa_[k]);
      q += s_[k] / (kappa + kappa);
    }
    const double shape = (c_ * smooths_.free() + *a_.sigma_shape) + f_.n * 1.5;
    if (std::fabs(c_ - 1.0) < 1e-12)
      sigma_ = gamrnd(shape, 1.0 / g.sigma_rate(q + rate));
    else if (!(q > 0.0))
      sigma_ = gamrnd(shape, 1.0 / g.sigma_rate(rate));
    else
      sigma_ = sigma_slice(sigma_, shape, rate, q, c_);
    sigma_ = g.sigma(sigma_);
  }

  // Penalty scales, with the new sigma and the rho of the last sweep.
  void draw_kappa() {
    const double h2 = std::pow(sigma_, c_) * 0.5;
    for (int k = 0; k < smooths_.free(); ++k)
      kappa_[k] = guards_.kappa(
          1.0 / gamrnd(shape_.delta + 1.0, 1.0 / (s_[k] * h2 + rho_)));
  }

  void draw_rho() {
    const Guards& g = guards_;
    double rate = *a_.rho_rate;
    for (int k = 0; k < smooths_.free(); ++k)
      rate = rate + 1.0 / g.kappa_in_rho(kappa_[k]);
    rate = g.rho_rate(rate);
    rho_ = g.rho(
        gamrnd(smooths_.free() * shape_.delta + *a_.rho_shape, 1.0 / rate));
  }

  void draw_delta(int it) {
    adaptive_delta_step(shape_, smooths_.free(), rho_, kappa_.data(), *a_.delta_shape,
                        *a_.delta_rate, *a_.accept_target, *a_.adapt_iter, it,
                        guards_.delta, guards_.mh_step);
  }

  const Frame f_;
  const Args a_;
  // the design, as the chain reads it (see design.h)
  const Design design_;
  const Level lv_;
  const double c_;
  const bool via_invgauss_;
  const Guards guards_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Groups groups_;
  Smooths smooths_;
  MarginalMove move_;
  const LatentGuard latent_guard_;
  Reals beta_, s_, kappa_, v_, xb_;
  double alpha_ = 0.0, sigma_, rho_;
  ShapeState shape_;
};

// The chain of an observed response, and of a censored one.
template <class Step>
using QRcALObserved = QRcAL<Step, Observed>;
template <class Step>
using QRcALCensored = QRcAL<Step, Censored>;
// The chain of an observed response with group effects.
template <class Step>
using QRcALGrouped = QRcAL<Step, Observed, GroupEffects>;
// The chain of a censored response with group effects.
template <class Step>
using QRcALCensoredGrouped = QRcAL<Step, Censored, GroupEffects>;
// The same four with smooth terms.
template <class Step>
using QRcALObservedSmooth = QRcAL<Step, Observed, NoGroups, SmoothTerms>;
template <class Step>
using QRcALCensoredSmooth = QRcAL<Step, Censored, NoGroups, SmoothTerms>;
template <class Step>
using QRcALGroupedSmooth = QRcAL<Step, Observed, GroupEffects, SmoothTerms>;
template <class Step>
using QRcALCensoredGroupedSmooth =
    QRcAL<Step, Censored, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrc_al_routine{"qrc_al_mcmc",
                             "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbu",
                             run_sampler<QRcALObserved>, 32, kGuards};
const Routine qrc_al_cens_routine{"qrc_al_cens",
                             "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbulh",
                             run_sampler<QRcALCensored>, 32, kGuards};

const Routine qrc_al_re_routine{"qrc_al_re", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbuTQMGZfAaRS",
                              run_sampler<QRcALGrouped>, 32, kGuards};
const Routine qrc_al_cens_re_routine{
    "qrc_al_cens_re", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbulhTQMGZfAaRS",
    run_sampler<QRcALCensoredGrouped>, 32, kGuards};

const Routine qrc_al_s_routine{"qrc_al_s", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbuEFfBaV",
    run_sampler<QRcALObservedSmooth>, 32, kGuards};
const Routine qrc_al_cens_s_routine{"qrc_al_cens_s", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbulhEFfBaV",
    run_sampler<QRcALCensoredSmooth>, 32, kGuards};
const Routine qrc_al_re_s_routine{"qrc_al_re_s", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbuTQMGZfAaRSEFfBaV",
    run_sampler<QRcALGroupedSmooth>, 32, kGuards};
const Routine qrc_al_cens_re_s_routine{"qrc_al_cens_re_s", "iiiiyLxkkNwmmPpagiPPmPdNOooOooocbulhTQMGZfAaRSEFfBaV",
    run_sampler<QRcALCensoredGroupedSmooth>, 32, kGuards};

}  // namespace vesk

extern "C" VESK_EXPORT void qrc_al_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x,
    const double* sigma_shape, const double* sigma_rate,
    const double* sigma_power, const double* sigma_init,
    const double* delta_init, const double* rho_init,
    const double* mh_step_init, const double* accept_target,
    const int* adapt_iter, const int* guard, const int* use_invgauss,
    const double* delta_shape, const double* delta_rate,
    const double* rho_shape, const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* kappa_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, double* guard_count,
    const double* beta_init, const void* unused34) {
  const void* args[] = {
      n,           nvar,        r,           keep,         y,
      p,           x,           sigma_shape, sigma_rate,   sigma_power,
      sigma_init,  delta_init,  rho_init,    mh_step_init, accept_target,
      adapt_iter,  guard,       use_invgauss, delta_shape, delta_rate,
      rho_shape,   rho_rate,    alpha_mean,  alpha_prec,   beta_draws,
      alpha_draws, sigma_draws, kappa_draws, rho_draws,    delta_draws,
      accept_rate, guard_count, beta_init,   unused34};
  vesk::run_chain<vesk::QRcAL<vesk::OneAtATime, vesk::Observed>>(vesk::Argv(args),
                                                 vesk::Update{});
}
