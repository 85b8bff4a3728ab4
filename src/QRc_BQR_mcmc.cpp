// Quantile regression of a continuous response with a normal prior.
//
// At quantile level p, for observation i,
//   y_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) eps_i,
//   v_i ~ exponential with rate sigma,
// which integrates to the asymmetric Laplace likelihood with scale 1/sigma.
// Case weights w_i, on the R interface's path, put sigma w_i in place of
// sigma for observation i (see steps.h).
// Priors: beta_k ~ N(0, beta_var); alpha ~ N(alpha_mean, 1/alpha_prec) when
// alpha_prec > 0, flat otherwise; sigma ~ Gamma(sigma_shape, sigma_rate).
//
// Arguments of qrc_bqr_mcmc_ (20, by reference):
//   1-7   n, nvar, r, keep, y (real), p, x (n x nvar, column-major)
//   8     beta_var      prior variance of each coefficient; <= 0 returns
//   9, 10 sigma_shape, sigma_rate
//   11    ignored
//   12    sigma_init    initial sigma when > 0, else 1
//   13    clamp         nonzero: every v_i and sigma bounded to [1e-6, 1e6]
//   14,15 alpha_mean, alpha_prec
//   16-18 beta_draws (nkeep x nvar), alpha_draws, sigma_draws   out
//   19    beta_init     copied, never written
//   20    ignored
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
  const double *y, *p, *x, *beta_var, *sigma_shape, *sigma_rate, *sigma_init;
  const int* clamp;
  const double *alpha_mean, *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws;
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
class QRcBQR {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.d(5),  a.d(6),   a.d(7),   a.d(8),   a.d(9),
            a.d(10), a.d(12),  a.i(13),  a.d(14),  a.d(15),
            a.out(16), a.out(17), a.out(18), a.d(19)};
    if constexpr (Groups::kGroups) {
      // after a latent response's intervals
      constexpr int g = Response::kLatent ? 2 : 0;
      args.grp = {a.i(g + 21), a.i(g + 22), a.i(g + 23), a.i(g + 24), a.d(g + 25), a.d(g + 26), a.d(g + 27), a.i(g + 28), a.out(g + 29), a.out(g + 30)};
    }
    if constexpr (Response::kLatent) {
      args.lower = a.d(21);
      args.upper = a.d(22);
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 20 + (Response::kLatent ? 2 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args& a) { return !(*a.beta_var <= 0.0); }

  QRcBQR(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        // v_i and sigma in [1e-6, 1e6] under clamp, NaN becoming 1e6
        clamp_v_{1e-6, 1e6, 1e6, *a.clamp != 0,
                 bound_counter(u.bound_counts, kBoundMixing)},
        clamp_sigma_{1e-6, 1e6, 1e6, *a.clamp != 0,
                     bound_counter(u.bound_counts, kBoundSigma)},
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.lower, a.upper),
        groups_(f, resp_.values(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, 0, true),
        latent_guard_{*a.clamp, bound_counter(u.bound_counts, kBoundLatent)},
        beta_(f.nvar, "In file 'QRc_BQR_mcmc', around line 101"),
        v_(f.n, "In file 'QRc_BQR_mcmc', around line 102"),
        xb_(f.n, "In file 'QRc_BQR_mcmc', around line 102") {
    for (int k = 0; k < f.nvar; ++k) beta_[k] = a.beta_init[k];
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
    sigma_ = *a.sigma_init > 0.0 ? *a.sigma_init : 1.0;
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
                    *a_.alpha_prec, nullptr, 1.0 / *a_.beta_var,
                    smooths_.free()},
                   v_.data(), w_, sigma_, lv_, it);
    draw_sigma();
  }

  void store(int j) {
    if constexpr (Groups::kGroups) groups_.store(f_, j);
    if constexpr (Smooths::kSmooths) smooths_.store(f_, j);
    store_row(a_.beta_draws, beta_.data(), f_, j);
    a_.alpha_draws[j] = alpha_;
    a_.sigma_draws[j] = sigma_;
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

  // The marginal move (see move.h); where it moved, the latent response
  // anew from its conditional given the new state.
  void draw_move(int it) {
    if (!move_.on()) return;
    const double* offset = groups_.effects();
    const auto log_target = [&](double alpha, const double* beta,
                                const double* xb, double sigma) {
      return (shared_log_target(f_, resp_.intervals(), offset, w_, *a_.p,
                                smooths_, *a_.alpha_mean, *a_.alpha_prec,
                                alpha, beta, xb, sigma) +
              normal_log_prior(beta, 0, smooths_.free(),
                                [&](int) { return 1.0 / *a_.beta_var; })) +
             gamma_log_prior(sigma, *a_.sigma_shape, *a_.sigma_rate);
    };
    if (!move_.draw(f_, design_, it, {&alpha_, beta_.data(), xb_.data(), &sigma_},
                    log_target))
      return;
    if constexpr (Response::kLatent) {
      resp_.draw_integrated(f_, offset, xb_.data(), alpha_, w_, sigma_, *a_.p);
      groups_.refresh(f_);
    }
  }

  void draw_v() {
    draw_mixing(f_.n, y(), xb_.data(), alpha_, sigma_, lv_, w_, v_.data(),
                clamp_v_);
  }

  void draw_beta() {
    const double prior_term = (lv_.tau2 / sigma_) * (1.0 / *a_.beta_var);
    step_.coefficients({f_.n, f_.nvar, 0, &design_, y(), v_.data(), lv_, sigma_,
                        *a_.alpha_mean, *a_.alpha_prec, w_},
                       [=](int k) {
                         return smooths_.owns(k)
                                    ? (lv_.tau2 / sigma_) * smooths_.precision(k)
                                    : prior_term;
                       },
                       alpha_, beta_.data(), xb_.data());
  }

  void draw_sigma() {
    const double rate =
        scale_rate(*a_.sigma_rate, f_.n, y(), xb_.data(), alpha_, v_.data(), w_,
                   lv_);
    const double shape = f_.n * 1.5 + *a_.sigma_shape;
    sigma_ = gamrnd(shape, 1.0 / rate);
    sigma_ = clamp_sigma_(sigma_);
  }

  const Frame f_;
  const Args a_;
  // the design, as the chain reads it (see design.h)
  const Design design_;
  const Level lv_;
  const Guard clamp_v_, clamp_sigma_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Groups groups_;
  Smooths smooths_;
  MarginalMove move_;
  const LatentGuard latent_guard_;
  Reals beta_, v_, xb_;
  double alpha_ = 0.0, sigma_;
};

// The chain of an observed response, and of a censored one.
template <class Step>
using QRcBQRObserved = QRcBQR<Step, Observed>;
template <class Step>
using QRcBQRCensored = QRcBQR<Step, Censored>;
// The chain of an observed response with group effects.
template <class Step>
using QRcBQRGrouped = QRcBQR<Step, Observed, GroupEffects>;
// The chain of a censored response with group effects.
template <class Step>
using QRcBQRCensoredGrouped = QRcBQR<Step, Censored, GroupEffects>;
// The same four with smooth terms.
template <class Step>
using QRcBQRObservedSmooth = QRcBQR<Step, Observed, NoGroups, SmoothTerms>;
template <class Step>
using QRcBQRCensoredSmooth = QRcBQR<Step, Censored, NoGroups, SmoothTerms>;
template <class Step>
using QRcBQRGroupedSmooth = QRcBQR<Step, Observed, GroupEffects, SmoothTerms>;
template <class Step>
using QRcBQRCensoredGroupedSmooth =
    QRcBQR<Step, Censored, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrc_bqr_routine{"qrc_bqr_mcmc", "iiiiyLxPkkuwidNOoobu",
                              run_sampler<QRcBQRObserved>};
const Routine qrc_bqr_cens_routine{"qrc_bqr_cens", "iiiiyLxPkkuwidNOoobulh",
                              run_sampler<QRcBQRCensored>};

const Routine qrc_bqr_re_routine{"qrc_bqr_re", "iiiiyLxPkkuwidNOoobuTQMGZfAaRS",
                              run_sampler<QRcBQRGrouped>};
const Routine qrc_bqr_cens_re_routine{
    "qrc_bqr_cens_re", "iiiiyLxPkkuwidNOoobulhTQMGZfAaRS",
    run_sampler<QRcBQRCensoredGrouped>};

const Routine qrc_bqr_s_routine{"qrc_bqr_s", "iiiiyLxPkkuwidNOoobuEFfBaV",
                                run_sampler<QRcBQRObservedSmooth>};
const Routine qrc_bqr_cens_s_routine{"qrc_bqr_cens_s",
                                     "iiiiyLxPkkuwidNOoobulhEFfBaV",
                                     run_sampler<QRcBQRCensoredSmooth>};
const Routine qrc_bqr_re_s_routine{"qrc_bqr_re_s",
                                   "iiiiyLxPkkuwidNOoobuTQMGZfAaRSEFfBaV",
                                   run_sampler<QRcBQRGroupedSmooth>};
const Routine qrc_bqr_cens_re_s_routine{
    "qrc_bqr_cens_re_s", "iiiiyLxPkkuwidNOoobulhTQMGZfAaRSEFfBaV",
    run_sampler<QRcBQRCensoredGroupedSmooth>};

}  // namespace vesk

extern "C" VESK_EXPORT void qrc_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x, const double* beta_var,
    const double* sigma_shape, const double* sigma_rate, const void* unused11,
    const double* sigma_init, const int* clamp, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, const double* beta_init, const void* unused20) {
  const void* args[] = {n,          nvar,       r,           keep,
                        y,          p,          x,           beta_var,
                        sigma_shape, sigma_rate, unused11,   sigma_init,
                        clamp,      alpha_mean, alpha_prec,  beta_draws,
                        alpha_draws, sigma_draws, beta_init, unused20};
  vesk::run_chain<vesk::QRcBQR<vesk::OneAtATime, vesk::Observed>>(vesk::Argv(args),
                                                  vesk::Update{});
}
