// Quantile regression of a binary response with a lasso prior.
//
// The latent-utility model of the binary normal-prior sampler: at quantile
// level p, y_i = 1 means z_i > 0 and any other value z_i < 0, with
//   z_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) u_i,
//   v_i ~ exponential with rate sigma.
// Prior (no power of sigma, unlike the continuous lasso):
//   beta_k ~ N(0, s_k),  s_k ~ exponential with rate lambda2 / 2,
//   lambda2 ~ Gamma(delta, rate rho),  rho ~ Gamma(rho_shape, rho_rate),
//   delta ~ Gamma(delta_shape, delta_rate),
//   sigma ~ Gamma(sigma_shape, sigma_rate) unless held at sigma_fixed,
//   alpha ~ N(alpha_mean, 1/alpha_prec) when alpha_prec > 0, flat otherwise.
//
// Arguments of qrb_l_mcmc_ (35, by reference):
//   1-7    n, nvar, r, keep, y (integer), p, x (n x nvar, column-major)
//   8, 9   sigma_shape, sigma_rate
//   10-12  delta_init, rho_init, mh_step_init
//   13, 14 accept_target, adapt_iter
//   15     clamp            nonzero: the lasso bounds and the latent guard
//   16, 17 fix_sigma, sigma_fixed   nonzero: sigma starts at sigma_fixed and
//                           is never drawn (normalisation still rescales it)
//   18     normalize        nonzero: rescale to unit length every sweep
//   19     fix_first        1: the first coefficient starts at 1, never drawn
//   20     norm_excl_alpha  nonzero: the intercept is left out of the norm
//   21, 22 delta_shape, delta_rate
//   23, 24 rho_shape, rho_rate
//   25, 26 alpha_mean, alpha_prec
//   27-33  beta_draws (nkeep x nvar), alpha_draws, sigma_draws,
//          lambda2_draws, rho_draws, delta_draws, accept_rate     out
//   34     beta_init        copied, never written
//   35     alpha_init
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
  const int *adapt_iter, *clamp, *fix_sigma;
  const double* sigma_fixed;
  const int *normalize, *fix_first, *norm_excl_alpha;
  const double *delta_shape, *delta_rate, *rho_shape, *rho_rate, *alpha_mean,
      *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws, *lambda2_draws, *rho_draws,
      *delta_draws, *accept_rate;
  const double *beta_init, *alpha_init;
  // An ordinal response's arguments (see ordinal.h), else none.
  OrdinalArgs ord{};
  // The group effects' arguments (see groups.h), else none.
  GroupArgs grp{};
  // The smooth terms' arguments (see smooths.h), else none.
  SmoothArgs smo{};
};

template <class Step, class Response, class Groups = NoGroups,
          class Smooths = NoSmooths>
class QRbL {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.i(5),   a.d(6),   a.d(7),   a.d(8),   a.d(9),   a.d(10),
            a.d(11),  a.d(12),  a.d(13),  a.i(14),  a.i(15),  a.i(16),
            a.d(17),  a.i(18),  a.i(19),  a.i(20),  a.d(21),  a.d(22),
            a.d(23),  a.d(24),  a.d(25),  a.d(26),  a.out(27), a.out(28),
            a.out(29), a.out(30), a.out(31), a.out(32), a.out(33), a.d(34),
            a.d(35)};
    if constexpr (Response::kOrdinal)
      args.ord = {a.i(36), a.d(37), a.d(38), a.d(39), a.d(40), a.i(41),
                  a.out(42), a.out(43)};
    if constexpr (Groups::kGroups) {
      // after an ordinal response's arguments
      constexpr int g = Response::kOrdinal ? 8 : 0;
      args.grp = {a.i(g + 36), a.i(g + 37), a.i(g + 38), a.i(g + 39),
                  a.d(g + 40), a.d(g + 41), a.d(g + 42), a.i(g + 43),
                  a.out(g + 44), a.out(g + 45)};
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 35 + (Response::kOrdinal ? 8 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args&) { return true; }

  QRbL(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        bounds_(lasso_bounds(*a.clamp != 0, u.bound_counts)),
        latent_guard_{*a.clamp, bound_counter(u.bound_counts, kBoundLatent)},
        first_drawn_(*a.fix_first == 1 ? 1 : 0),
        sigma_drawn_(*a.fix_sigma == 0),
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.ord, u.offset),
        beta_(f.nvar, "In file 'QRb_L_mcmc', around line 152"),
        s_(f.nvar, "In file 'QRb_L_mcmc', around line 152"),
        v_(f.n, "In file 'QRb_L_mcmc', around line 153"),
        z_(f.n, "In file 'QRb_L_mcmc', around line 153"),
        xb_(f.n, "In file 'QRb_L_mcmc', around line 153"),
        groups_(f, z_.data(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, first_drawn_, sigma_drawn_) {
    for (int k = 0; k < f.nvar; ++k) {
      beta_[k] = a.beta_init[k];
      s_[k] = 1.0;
    }
    if (*a.fix_first == 1) beta_[0] = 1.0;
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
    alpha_ = *a.alpha_init;
    sigma_ = sigma_drawn_ ? 1.0 : *a.sigma_fixed;
    lambda2_ = 1.0;
    rho_ = *a.rho_init;
    shape_ = {*a.delta_init, *a.mh_step_init, 0};
    fitted_values(f.n, f.nvar, design_, beta_.data(), xb_.data());
    draw_z();
  }

  void sweep(int it) {
    step_.refit(f_.n, f_.nvar, design_, beta_.data(), xb_.data());
    if constexpr (Response::kOrdinal) {
      // The cut-points integrate z and v out, so both are drawn next.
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
    draw_lambda2();
    draw_rho();
    draw_delta(it);
  }

  void store(int j) {
    if constexpr (Response::kOrdinal) resp_.store(f_, j);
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
              laplace_log_prior(beta, smooths_.free(), lambda2_,
                                 [](int) { return 1.0; })) +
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
    draw_mixing(f_.n, z(), xb_.data(), alpha_, sigma_, lv_, w_, v_.data(),
                bounds_.v);
  }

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
      sigma_ = bounds_.sigma(sigma_);
  }

  // Every s_k, a held first coefficient's too, from the rescaled beta.
  void draw_s() {
    for (int k = 0; k < smooths_.free(); ++k)
      s_[k] = bounds_.s(gigrnd(lambda2_, beta_[k] * beta_[k]));
  }

  // The rate is summed from 0 and sigma_rate added after.
  void draw_sigma() {
    const double rate = scale_rate(0.0, f_.n, z(), xb_.data(), alpha_,
                                   v_.data(), w_, lv_) +
                        *a_.sigma_rate;
    const double shape = f_.n * 1.5 + *a_.sigma_shape;
    sigma_ = bounds_.sigma(gamrnd(shape, 1.0 / rate));
  }

  void draw_lambda2() {
    const double rate = rho_ + sum_of(s_.data(), smooths_.free()) * 0.5;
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
  const LassoBounds bounds_;
  const LatentGuard latent_guard_;
  const int first_drawn_;
  const bool sigma_drawn_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Reals beta_, s_, v_, z_, xb_;
  Groups groups_;  // after z_, whose values it follows
  Smooths smooths_;
  MarginalMove move_;
  double alpha_, sigma_, lambda2_, rho_;
  ShapeState shape_;
};

// The chain of a binary response, and of an ordinal one.
template <class Step>
using QRbLBinary = QRbL<Step, Signs>;
template <class Step>
using QRbLOrdinal = QRbL<Step, Categories>;
// The chains of a binary and an ordinal response with group effects.
template <class Step>
using QRbLBinaryGrouped = QRbL<Step, Signs, GroupEffects>;
template <class Step>
using QRbLOrdinalGrouped = QRbL<Step, Categories, GroupEffects>;
// The binary and ordinal chains, without and with group effects, with
// smooth terms.
template <class Step>
using QRbLBinarySmooth = QRbL<Step, Signs, NoGroups, SmoothTerms>;
template <class Step>
using QRbLOrdinalSmooth = QRbL<Step, Categories, NoGroups, SmoothTerms>;
template <class Step>
using QRbLBinaryGroupedSmooth = QRbL<Step, Signs, GroupEffects, SmoothTerms>;
template <class Step>
using QRbLOrdinalGroupedSmooth =
    QRbL<Step, Categories, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrb_l_routine{"qrb_l_mcmc",
                            "iiiizLxkkmmPpaiiWiiiPPmPdNOoooooobt",
                            run_sampler<QRbLBinary>};
const Routine qrb_l_ord_routine{"qrb_l_ord",
                            "iiiiqLxkkmmPpai1W00iPPmPdNOoooooobtJCPPpaKo",
                            run_sampler<QRbLOrdinal>};

const Routine qrb_l_re_routine{"qrb_l_re",
                            "iiiizLxkkmmPpai1W00iPPmPdNOoooooobtTQMGZfAaRS",
                            run_sampler<QRbLBinaryGrouped>};
const Routine qrb_l_ord_re_routine{
    "qrb_l_ord_re", "iiiiqLxkkmmPpai1W00iPPmPdNOoooooobtJCPPpaKoTQMGZfAaRS",
    run_sampler<QRbLOrdinalGrouped>};

const Routine qrb_l_s_routine{"qrb_l_s", "iiiizLxkkmmPpai1W00iPPmPdNOoooooobtEFfBaV",
    run_sampler<QRbLBinarySmooth>};
const Routine qrb_l_ord_s_routine{"qrb_l_ord_s", "iiiiqLxkkmmPpai1W00iPPmPdNOoooooobtJCPPpaKoEFfBaV",
    run_sampler<QRbLOrdinalSmooth>};
const Routine qrb_l_re_s_routine{"qrb_l_re_s", "iiiizLxkkmmPpai1W00iPPmPdNOoooooobtTQMGZfAaRSEFfBaV",
    run_sampler<QRbLBinaryGroupedSmooth>};
const Routine qrb_l_ord_re_s_routine{"qrb_l_ord_re_s", "iiiiqLxkkmmPpai1W00iPPmPdNOoooooobtJCPPpaKoTQMGZfAaRSEFfBaV",
    run_sampler<QRbLOrdinalGroupedSmooth>};

}  // namespace vesk

extern "C" VESK_EXPORT void qrb_l_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* sigma_shape,
    const double* sigma_rate, const double* delta_init,
    const double* rho_init, const double* mh_step_init,
    const double* accept_target, const int* adapt_iter, const int* clamp,
    const int* fix_sigma, const double* sigma_fixed, const int* normalize,
    const int* fix_first, const int* norm_excl_alpha,
    const double* delta_shape, const double* delta_rate,
    const double* rho_shape, const double* rho_rate, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, double* lambda2_draws, double* rho_draws,
    double* delta_draws, double* accept_rate, const double* beta_init,
    const double* alpha_init) {
  const void* args[] = {
      n,             nvar,        r,           keep,         y,
      p,             x,           sigma_shape, sigma_rate,   delta_init,
      rho_init,      mh_step_init, accept_target, adapt_iter, clamp,
      fix_sigma,     sigma_fixed, normalize,   fix_first,    norm_excl_alpha,
      delta_shape,   delta_rate,  rho_shape,   rho_rate,     alpha_mean,
      alpha_prec,    beta_draws,  alpha_draws, sigma_draws,  lambda2_draws,
      rho_draws,     delta_draws, accept_rate, beta_init,    alpha_init};
  vesk::run_chain<vesk::QRbL<vesk::OneAtATime, vesk::Signs>>(vesk::Argv(args),
                                                vesk::Update{});
}
