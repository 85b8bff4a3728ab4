// Quantile regression of a binary response with an adaptive-lasso prior.
//
// The latent-utility model of the binary samplers: at quantile level p,
// y_i = 1 means z_i > 0 and any other value z_i < 0, with
//   z_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) u_i,
//   v_i ~ exponential with rate sigma.
// Prior, one penalty scale per coefficient:
//   beta_k ~ N(0, s_k),  s_k ~ exponential with rate sigma / (2 kappa_k),
//   kappa_k ~ inverse gamma with shape delta and scale rho (its draw's
//   rate carries kappa_offset as well),
//   rho ~ Gamma(rho_shape, rho_rate),  delta ~ Gamma(delta_shape, delta_rate),
//   sigma ~ Gamma(sigma_shape, sigma_rate) unless held at sigma_fixed,
//   alpha ~ N(alpha_mean, 1/alpha_prec) when alpha_prec > 0, flat otherwise.
// Eighteen guards bound the quantities that can run away; each counts how
// often its bound would act, and bounds only when switched on.
//
// Arguments of qrb_al_mcmc_ (38, by reference):
//   1-7    n, nvar, r, keep, y (integer), p, x (n x nvar, column-major)
//   8, 9   sigma_shape, sigma_rate
//   10-12  delta_init, rho_init, mh_step_init
//   13, 14 accept_target, adapt_iter
//   15     guard            18 switches
//   16     use_invgauss     1: v and s through the inverse-Gaussian route
//   17, 18 fix_sigma, sigma_fixed
//   19     normalize        nonzero: rescale to unit length every sweep
//   20     fix_first        on: the first coefficient starts at 1, never drawn
//   21     norm_excl_alpha  nonzero: the intercept is left out of the norm
//   22, 23 delta_shape, delta_rate
//   24     kappa_offset     added to the rate of every kappa draw
//   25, 26 rho_shape, rho_rate
//   27, 28 alpha_mean, alpha_prec
//   29-35  beta_draws (nkeep x nvar), alpha_draws, sigma_draws,
//          kappa_draws (nkeep x nvar), rho_draws, delta_draws,
//          accept_rate                                            out
//   36     guard_count      18 counters, zeroed when a run starts
//   37     beta_init        copied, never written
//   38     alpha_init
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
  const int* y;
  const double *p, *x, *sigma_shape, *sigma_rate, *delta_init, *rho_init,
      *mh_step_init, *accept_target;
  const int *adapt_iter, *guard, *use_invgauss, *fix_sigma;
  const double* sigma_fixed;
  const int *normalize, *fix_first, *norm_excl_alpha;
  const double *delta_shape, *delta_rate, *kappa_offset, *rho_shape,
      *rho_rate, *alpha_mean, *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws, *kappa_draws, *rho_draws,
      *delta_draws, *accept_rate, *guard_count;
  const double *beta_init, *alpha_init;
  // An ordinal response's arguments (see ordinal.h), else none.
  OrdinalArgs ord{};
  // The group effects' arguments (see groups.h), else none.
  GroupArgs grp{};
  // The smooth terms' arguments (see smooths.h), else none.
  SmoothArgs smo{};
};

constexpr int kGuards = 18;

// The eighteen guards, by the quantity each bounds. Guard 1, on the
// standardised bound of the latent draws, lives in the latent draw.
struct Guards {
  MixingGuards mixing;       // 10 psi, 11 chi, 12 raw v, 2 v
  VarianceGuards variances;  // 13 kappa, 14 psi, 15 chi, 16 raw s, 3 s
  Guard sigma, kappa, rho, delta, mh_step;  // 4, 5, 6, 7, 8
  Guard latent_variance;                    // 9, initial latent draws only
  Guard kappa_in_sigma, sigma_rate;         // 17
  Guard kappa_in_rho, rho_rate;             // 18
};

Guards guards_of(const int* on, double* count) {
  auto g = [=](int slot, double lo, double hi, double nan_to) {
    return guard_slot(on, count, slot, lo, hi, nan_to);
  };
  const double inf = kNoUpperBound;
  return {{g(10, 1e-6, inf, 1e-6), g(11, 1e-6, inf, 1e-6),
           g(12, 1e-8, 1e8, 1e-8), g(2, 1e-6, 1e6, 1e-6)},
          {g(13, 1e-6, inf, 1e-6), g(14, 1e-6, inf, 1e-6),
           g(15, 1e-6, inf, 1e-6), g(16, 1e-8, 1e8, 1e-8),
           g(3, 1e-4, 1e4, 1e4)},
          g(4, 1e-6, 1e6, 1e-6),
          g(5, 1e-4, 1e4, 1e4),
          g(6, 1e-3, 1e3, 1e-3),
          g(7, 1e-3, 1e3, kStaysNaN),
          g(8, 1e-4, 2.0, kStaysNaN),
          g(9, 1e-6, inf, 1e-6),
          g(17, 1e-6, inf, 1e-6),
          g(17, 1e-6, inf, 1e-6),
          g(18, 1e-6, inf, 1e-6),
          g(18, 1e-6, inf, 1e-6)};
}

template <class Step, class Response, class Groups = NoGroups,
          class Smooths = NoSmooths>
class QRbAL {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.i(5),   a.d(6),   a.d(7),   a.d(8),   a.d(9),   a.d(10),
            a.d(11),  a.d(12),  a.d(13),  a.i(14),  a.i(15),  a.i(16),
            a.i(17),  a.d(18),  a.i(19),  a.i(20),  a.i(21),  a.d(22),
            a.d(23),  a.d(24),  a.d(25),  a.d(26),  a.d(27),  a.d(28),
            a.out(29), a.out(30), a.out(31), a.out(32), a.out(33), a.out(34),
            a.out(35), a.out(36), a.d(37), a.d(38)};
    if constexpr (Response::kOrdinal)
      args.ord = {a.i(39), a.d(40), a.d(41), a.d(42), a.d(43), a.i(44),
                  a.out(45), a.out(46)};
    if constexpr (Groups::kGroups) {
      // after an ordinal response's arguments
      constexpr int g = Response::kOrdinal ? 8 : 0;
      args.grp = {a.i(g + 39), a.i(g + 40), a.i(g + 41), a.i(g + 42),
                  a.d(g + 43), a.d(g + 44), a.d(g + 45), a.i(g + 46),
                  a.out(g + 47), a.out(g + 48)};
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 38 + (Response::kOrdinal ? 8 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args&) { return true; }

  // The counters start from zero in every run that passes the checks.
  static void enter(const Args& a) {
    for (int g = 0; g < kGuards; ++g) a.guard_count[g] = 0.0;
  }

  QRbAL(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        via_invgauss_(*a.use_invgauss == 1),
        first_drawn_(*a.fix_first != 0 ? 1 : 0),
        sigma_drawn_(*a.fix_sigma == 0),
        guards_(guards_of(a.guard, a.guard_count)),
        latent_guard_{a.guard[0], &a.guard_count[0]},
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.ord, u.offset),
        beta_(f.nvar, "In file 'QRb_AL_mcmc', around line 177"),
        s_(f.nvar, "In file 'QRb_AL_mcmc', around line 177"),
        kappa_(f.nvar, "In file 'QRb_AL_mcmc', around line 177"),
        v_(f.n, "In file 'QRb_AL_mcmc', around line 178"),
        z_(f.n, "In file 'QRb_AL_mcmc', around line 178"),
        xb_(f.n, "In file 'QRb_AL_mcmc', around line 178"),
        groups_(f, z_.data(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, first_drawn_, sigma_drawn_) {
    for (int k = 0; k < f.nvar; ++k) beta_[k] = a.beta_init[k];
    alpha_ = *a.alpha_init;
    if (*a.fix_first != 0) beta_[0] = 1.0;
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
    for (int k = 0; k < f.nvar; ++k) s_[k] = kappa_[k] = 1.0;
    sigma_ = sigma_drawn_ ? 1.0 : *a.sigma_fixed;
    rho_ = *a.rho_init;
    shape_ = {*a.delta_init, *a.mh_step_init, 0};
    fitted_values(f.n, f.nvar, design_, beta_.data(), xb_.data());
    // Only the initial latent draws bound their variance (guard 9).
    const double* located = groups_.with_effects(xb_.data());
    if constexpr (Response::kOrdinal)
      resp_.draw_latent(f_, located, alpha_, w_, sigma_, *a_.p, z_.data());
    else
      draw_latent(f.n, resp_.intervals(), located, alpha_, v_.data(), w_,
                  sigma_, lv_, latent_guard_, z_.data(),
                  guards_.latent_variance);
    groups_.refresh(f_);
  }

  void sweep(int it) {
    step_.refit(f_.n, f_.nvar, design_, beta_.data(), xb_.data());
    if constexpr (Response::kOrdinal) {
      // The cut-points integrate z and v out, so both are drawn next, z
      // within its category's interval with v integrated out.
      resp_.draw_cuts(f_,
                      {xb_.data(), beta_.data(), &alpha_, first_drawn_,
                       *a_.alpha_mean, *a_.alpha_prec, w_, sigma_, *a_.p,
                       groups_.effects()},
                      [this](int k) {
                        return smooths_.owns(k) ? smooths_.precision(k)
                                                : 1.0 / s_[k];
                      },
                      it);
      draw_move(it);
      draw_z();
      draw_v();
      if constexpr (!Step::kJoint) draw_alpha();
    } else {
      draw_z();
      if constexpr (!Step::kJoint) draw_alpha();
      draw_move(it);
      draw_v();
    }
    draw_beta();
    if constexpr (Smooths::kSmooths)
      smooths_.draw(f_, {&design_, z(), beta_.data(), xb_.data(), alpha_, v_.data(),
                         w_, sigma_}, lv_, it);
    if constexpr (Groups::kGroups)
      groups_.draw(f_,
                   {beta_.data(), xb_.data(), &alpha_, *a_.alpha_mean,
                    *a_.alpha_prec, s_.data(), 0.0, smooths_.free()},
                   v_.data(), w_, sigma_, lv_, it);
    if (*a_.normalize != 0) rescale();
    draw_s();
    if (sigma_drawn_) draw_sigma();
    draw_kappa();
    draw_rho();
    draw_delta(it);
  }

  void store(int j) {
    if constexpr (Response::kOrdinal) resp_.store(f_, j);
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
  // The latent utilities: given v within their sign's interval, or, for an
  // ordinal response, within their category's interval with v integrated
  // out. Each is located at its row's fit with its group effects.
  void draw_z() {
    const double* located = groups_.with_effects(xb_.data());
    if constexpr (Response::kOrdinal)
      resp_.draw_latent(f_, located, alpha_, w_, sigma_, *a_.p, z_.data());
    else
      draw_latent(f_.n, resp_.intervals(), located, alpha_, v_.data(), w_,
                  sigma_, lv_, latent_guard_, z_.data());
    groups_.refresh(f_);
  }

  // The latent utilities as the other steps see them: less the group
  // effects.
  const double* z() const { return groups_.adjusted(z_.data()); }

  void draw_alpha() {
    alpha_ = draw_intercept(f_.n, z(), xb_.data(), v_.data(), w_, lv_,
                            sigma_, *a_.alpha_mean, *a_.alpha_prec);
  }

  // The marginal move (see move.h); where it moved, the quantities it
  // integrates out that later steps read before drawing them: a binary
  // response's latent utilities (an ordinal one's are drawn next in any
  // case), and the coefficients' latent variances.
  void draw_move(int it) {
    if (!move_.on()) return;
    const double* offset = groups_.effects();
    const auto log_target = [&](double alpha, const double* beta,
                                const double* xb, double sigma) {
      return (shared_log_target(f_, resp_.intervals(), offset, w_, *a_.p,
                                smooths_, *a_.alpha_mean, *a_.alpha_prec,
                                alpha, beta, xb, sigma) +
              laplace_log_prior(beta, smooths_.free(), sigma,
                                 [this](int k) { return kappa_[k]; })) +
             (sigma_drawn_ ? gamma_log_prior(sigma, *a_.sigma_shape,
                                             *a_.sigma_rate)
                           : 0.0);
    };
    if (!move_.draw(f_, design_, it, {&alpha_, beta_.data(), xb_.data(), &sigma_},
                    log_target))
      return;
    if constexpr (!Response::kOrdinal) {
      draw_integrated_latent(f_.n, resp_.intervals(), offset, xb_.data(),
                             alpha_, w_, sigma_, *a_.p, z_.data());
      groups_.refresh(f_);
    }
    draw_s();
  }

  void draw_v() {
    draw_mixing_guarded(f_.n, z(), xb_.data(), alpha_, sigma_, lv_,
                        via_invgauss_, guards_.mixing, w_, v_.data());
  }

  // The precision is written (tau2/sigma)/s_k + sum x^2/v here; addition
  // commutes, so the shared step's sum plus prior term is the same value.
  void draw_beta() {
    step_.coefficients({f_.n, f_.nvar, first_drawn_, &design_, z(),
                        v_.data(), lv_, sigma_, *a_.alpha_mean,
                        *a_.alpha_prec, w_},
                       [this](int k) {
                         return smooths_.owns(k)
                                    ? (lv_.tau2 / sigma_) * smooths_.precision(k)
                                    : (lv_.tau2 / sigma_) / s_[k];
                       },
                       alpha_, beta_.data(), xb_.data());
  }

  // A held sigma is rescaled too.
  void rescale() {
    if (normalise(f_.n, f_.nvar, *a_.norm_excl_alpha == 0, alpha_,
                  beta_.data(), xb_.data(), sigma_))
      sigma_ = guards_.sigma(sigma_);
  }

  // Latent prior variances, psi = sigma / kappa_k with the kappa of the
  // last sweep (no power of sigma here).
  void draw_s() {
    draw_prior_variances(smooths_.free(), sigma_, kappa_.data(), beta_.data(),
                         via_invgauss_, guards_.variances, s_.data());
  }

  // Rate: the likelihood's terms from 0, then the prior's sum
  // s_k / (2 kappa_k), then sigma_rate; a gamma draw always.
  void draw_sigma() {
    const Guards& g = guards_;
    double prior = 0.0;
    for (int k = 0; k < smooths_.free(); ++k)
      prior += s_[k] / (2.0 * g.kappa_in_sigma(kappa_[k]));
    const double rate = g.sigma_rate(
        (scale_rate(0.0, f_.n, z(), xb_.data(), alpha_, v_.data(), w_,
                    lv_) +
         prior) +
        *a_.sigma_rate);
    const double shape = (smooths_.free() + *a_.sigma_shape) + 1.5 * f_.n;
    sigma_ = g.sigma(gamrnd(shape, 1.0 / rate));
  }

  // Penalty scales, with the rho of the last sweep and kappa_offset.
  void draw_kappa() {
    const double half_sigma = sigma_ / 2.0;
    for (int k = 0; k < smooths_.free(); ++k)
      kappa_[k] = guards_.kappa(
          1.0 / gamrnd(shape_.delta + 1.0,
                       1.0 / ((s_[k] * half_sigma + rho_) + *a_.kappa_offset)));
  }

  // The sum of 1/kappa_k is formed from 0 and then added to rho_rate.
  void draw_rho() {
    const Guards& g = guards_;
    double inverse = 0.0;
    for (int k = 0; k < smooths_.free(); ++k)
      inverse += 1.0 / g.kappa_in_rho(kappa_[k]);
    const double rate = g.rho_rate(*a_.rho_rate + inverse);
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
  const bool via_invgauss_;
  const int first_drawn_;
  const bool sigma_drawn_;
  const Guards guards_;
  const LatentGuard latent_guard_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Reals beta_, s_, kappa_, v_, z_, xb_;
  Groups groups_;  // after z_, whose values it follows
  Smooths smooths_;
  MarginalMove move_;
  double alpha_, sigma_, rho_;
  ShapeState shape_;
};

// The chain of a binary response, and of an ordinal one.
template <class Step>
using QRbALBinary = QRbAL<Step, Signs>;
template <class Step>
using QRbALOrdinal = QRbAL<Step, Categories>;
// The chains of a binary and an ordinal response with group effects.
template <class Step>
using QRbALBinaryGrouped = QRbAL<Step, Signs, GroupEffects>;
template <class Step>
using QRbALOrdinalGrouped = QRbAL<Step, Categories, GroupEffects>;
// The binary and ordinal chains, without and with group effects, with
// smooth terms.
template <class Step>
using QRbALBinarySmooth = QRbAL<Step, Signs, NoGroups, SmoothTerms>;
template <class Step>
using QRbALOrdinalSmooth = QRbAL<Step, Categories, NoGroups, SmoothTerms>;
template <class Step>
using QRbALBinaryGroupedSmooth = QRbAL<Step, Signs, GroupEffects, SmoothTerms>;
template <class Step>
using QRbALOrdinalGroupedSmooth =
    QRbAL<Step, Categories, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrb_al_routine{"qrb_al_mcmc",
                             "iiiizLxkkmmPpagiiWiiiPPnmPdNOooOooocbt",
                             run_sampler<QRbALBinary>, 36, kGuards};
const Routine qrb_al_ord_routine{"qrb_al_ord",
                             "iiiiqLxkkmmPpagi1W00iPPnmPdNOooOooocbtJCPPpaKo",
                             run_sampler<QRbALOrdinal>, 36, kGuards};

const Routine qrb_al_re_routine{"qrb_al_re",
                             "iiiizLxkkmmPpagi1W00iPPnmPdNOooOooocbtTQMGZfAaRS",
                             run_sampler<QRbALBinaryGrouped>, 36, kGuards};
const Routine qrb_al_ord_re_routine{
    "qrb_al_ord_re", "iiiiqLxkkmmPpagi1W00iPPnmPdNOooOooocbtJCPPpaKoTQMGZfAaRS",
    run_sampler<QRbALOrdinalGrouped>, 36, kGuards};

const Routine qrb_al_s_routine{"qrb_al_s", "iiiizLxkkmmPpagi1W00iPPnmPdNOooOooocbtEFfBaV",
    run_sampler<QRbALBinarySmooth>, 36, kGuards};
const Routine qrb_al_ord_s_routine{"qrb_al_ord_s", "iiiiqLxkkmmPpagi1W00iPPnmPdNOooOooocbtJCPPpaKoEFfBaV",
    run_sampler<QRbALOrdinalSmooth>, 36, kGuards};
const Routine qrb_al_re_s_routine{"qrb_al_re_s", "iiiizLxkkmmPpagi1W00iPPnmPdNOooOooocbtTQMGZfAaRSEFfBaV",
    run_sampler<QRbALBinaryGroupedSmooth>, 36, kGuards};
const Routine qrb_al_ord_re_s_routine{"qrb_al_ord_re_s", "iiiiqLxkkmmPpagi1W00iPPnmPdNOooOooocbtJCPPpaKoTQMGZfAaRSEFfBaV",
    run_sampler<QRbALOrdinalGroupedSmooth>, 36, kGuards};

}  // namespace vesk

extern "C" VESK_EXPORT void qrb_al_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* sigma_shape,
    const double* sigma_rate, const double* delta_init,
    const double* rho_init, const double* mh_step_init,
    const double* accept_target, const int* adapt_iter, const int* guard,
    const int* use_invgauss, const int* fix_sigma, const double* sigma_fixed,
    const int* normalize, const int* fix_first, const int* norm_excl_alpha,
    const double* delta_shape, const double* delta_rate,
    const double* kappa_offset, const double* rho_shape,
    const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* kappa_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, double* guard_count,
    const double* beta_init, const double* alpha_init) {
  const void* args[] = {
      n,            nvar,         r,           keep,          y,
      p,            x,            sigma_shape, sigma_rate,    delta_init,
      rho_init,     mh_step_init, accept_target, adapt_iter,  guard,
      use_invgauss, fix_sigma,    sigma_fixed, normalize,     fix_first,
      norm_excl_alpha, delta_shape, delta_rate, kappa_offset, rho_shape,
      rho_rate,     alpha_mean,   alpha_prec,  beta_draws,    alpha_draws,
      sigma_draws,  kappa_draws,  rho_draws,   delta_draws,   accept_rate,
      guard_count,  beta_init,    alpha_init};
  vesk::run_chain<vesk::QRbAL<vesk::OneAtATime, vesk::Signs>>(vesk::Argv(args),
                                                 vesk::Update{});
}
