// Quantile regression of a binary response with a normal prior.
//
// Each observation carries a latent utility whose sign is the response
// (y_i = 1: above 0; any other value: below 0). At quantile level p,
//   z_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) u_i,
//   v_i ~ exponential with rate sigma.
// Case weights w_i, on the R interface's path, put sigma w_i in place of
// sigma for observation i (see steps.h).
// Priors: beta_k ~ N(0, max(beta_var, 1e-6)); alpha ~ N(alpha_mean,
// 1/alpha_prec) when alpha_prec > 0, flat otherwise. sigma is not drawn: it
// starts at 1 and changes only when the model is rescaled to unit length.
//
// Arguments of qrb_bqr_mcmc_ (19, by reference):
//   1-7   n, nvar, r, keep, y (integer), p, x (n x nvar, column-major)
//   8     beta_var         prior variance of each coefficient, at least 1e-6
//   9     clamp            nonzero: v_i and sigma bounded to [1e-6, 1e6], and
//                          the guard of the latent draws on
//   10    normalize        nonzero: rescale to unit length every sweep
//   11    fix_first        1: the first coefficient starts at 1, never drawn
//   12    norm_excl_alpha  nonzero: the intercept is left out of the norm
//   13,14 alpha_mean, alpha_prec
//   15-17 beta_draws (nkeep x nvar), alpha_draws, sigma_draws   out
//   18    beta_init        copied, never written
//   19    alpha_init
#include <algorithm>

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
  const double *p, *x, *beta_var;
  const int *clamp, *normalize, *fix_first, *norm_excl_alpha;
  const double *alpha_mean, *alpha_prec;
  double *beta_draws, *alpha_draws, *sigma_draws;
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
class QRbBQR {
 public:
  using Args = vesk::Args;

  static Args args_of(Argv a) {
    Args args{a.i(5),   a.d(6),   a.d(7),   a.d(8),   a.i(9),
            a.i(10),  a.i(11),  a.i(12),  a.d(13),  a.d(14),
            a.out(15), a.out(16), a.out(17), a.d(18), a.d(19)};
    if constexpr (Response::kOrdinal)
      args.ord = {a.i(20), a.d(21), a.d(22), a.d(23), a.d(24), a.i(25),
                  a.out(26), a.out(27)};
    if constexpr (Groups::kGroups) {
      // after an ordinal response's arguments
      constexpr int g = Response::kOrdinal ? 8 : 0;
      args.grp = {a.i(g + 20), a.i(g + 21), a.i(g + 22), a.i(g + 23),
                  a.d(g + 24), a.d(g + 25), a.d(g + 26), a.i(g + 27),
                  a.out(g + 28), a.out(g + 29)};
    }
    if constexpr (Smooths::kSmooths) {
      // after every other argument
      constexpr int s = 19 + (Response::kOrdinal ? 8 : 0) + (Groups::kGroups ? 10 : 0);
      args.smo = {a.i(s + 1), a.i(s + 2), a.d(s + 3), a.d(s + 4), a.i(s + 5),
                  a.out(s + 6)};
    }
    return args;
  }

  static bool accepts(const Args&) { return true; }

  QRbBQR(const Frame& f, const Args& a, const Update& u)
      : f_(f),
        a_(a),
        design_(design_of(f, a.x, u)),
        lv_(level_of(*a.p)),
        // v_i and sigma in [1e-6, 1e6] under clamp, NaN becoming 1e6
        clamp_v_{1e-6, 1e6, 1e6, *a.clamp != 0,
                 bound_counter(u.bound_counts, kBoundMixing)},
        clamp_sigma_{1e-6, 1e6, 1e6, *a.clamp != 0,
                     bound_counter(u.bound_counts, kBoundSigma)},
        first_drawn_(*a.fix_first == 1 ? 1 : 0),
        beta_prec_(1.0 / std::max(*a.beta_var, 1e-6)),
        latent_guard_{*a.clamp, bound_counter(u.bound_counts, kBoundLatent)},
        w_(u.weights),
        step_(f, u),
        resp_(f, a.y, a.ord, u.offset),
        beta_(f.nvar, "In file 'QRb_BQR_mcmc', around line 106"),
        v_(f.n, "In file 'QRb_BQR_mcmc', around line 107"),
        z_(f.n, "In file 'QRb_BQR_mcmc', around line 107"),
        xb_(f.n, "In file 'QRb_BQR_mcmc', around line 107"),
        groups_(f, z_.data(), &design_, a.grp),
        smooths_(f, a.smo),
        move_(f, u, first_drawn_, false) {
    for (int k = 0; k < f.nvar; ++k) beta_[k] = a.beta_init[k];
    if (*a.fix_first == 1) beta_[0] = 1.0;
    alpha_ = *a.alpha_init;
    sigma_ = 1.0;
    for (int i = 0; i < f.n; ++i) v_[i] = 1.0;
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
                                                : beta_prec_;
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
                    *a_.alpha_prec, nullptr, beta_prec_, smooths_.free()},
                   v_.data(), w_, sigma_, lv_, it);
    if (*a_.normalize != 0) rescale();
  }

  void store(int j) {
    if constexpr (Response::kOrdinal) resp_.store(f_, j);
    if constexpr (Groups::kGroups) groups_.store(f_, j);
    if constexpr (Smooths::kSmooths) smooths_.store(f_, j);
    store_row(a_.beta_draws, beta_.data(), f_, j);
    a_.alpha_draws[j] = alpha_;
    a_.sigma_draws[j] = sigma_;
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
  // case).
  void draw_move(int it) {
    if (!move_.on()) return;
    const double* offset = groups_.effects();
    const auto log_target = [&](double alpha, const double* beta,
                                const double* xb, double sigma) {
      return (shared_log_target(f_, resp_.intervals(), offset, w_, *a_.p,
                                smooths_, *a_.alpha_mean, *a_.alpha_prec,
                                alpha, beta, xb, sigma) +
              normal_log_prior(beta, first_drawn_, smooths_.free(),
                                [this](int) { return beta_prec_; }));
    };
    if (!move_.draw(f_, design_, it, {&alpha_, beta_.data(), xb_.data(), &sigma_},
                    log_target))
      return;
    if constexpr (!Response::kOrdinal) {
      draw_integrated_latent(f_.n, resp_.intervals(), offset, xb_.data(),
                             alpha_, w_, sigma_, *a_.p, z_.data());
      groups_.refresh(f_);
    }
  }

  void draw_v() {
    draw_mixing(f_.n, z(), xb_.data(), alpha_, sigma_, lv_, w_, v_.data(),
                clamp_v_);
  }

  void draw_beta() {
    const double prior_term = (lv_.tau2 / sigma_) * beta_prec_;
    step_.coefficients({f_.n, f_.nvar, first_drawn_, &design_, z(),
                        v_.data(), lv_, sigma_, *a_.alpha_mean,
                        *a_.alpha_prec, w_},
                       [=](int k) {
                         return smooths_.owns(k)
                                    ? (lv_.tau2 / sigma_) * smooths_.precision(k)
                                    : prior_term;
                       },
                       alpha_, beta_.data(), xb_.data());
  }

  void rescale() {
    if (normalise(f_.n, f_.nvar, *a_.norm_excl_alpha == 0, alpha_,
                  beta_.data(), xb_.data(), sigma_))
      sigma_ = clamp_sigma_(sigma_);
  }

  const Frame f_;
  const Args a_;
  // the design, as the chain reads it (see design.h)
  const Design design_;
  const Level lv_;
  const Guard clamp_v_, clamp_sigma_;
  const int first_drawn_;
  const double beta_prec_;
  const LatentGuard latent_guard_;
  const double* const w_;  // case weights, or null
  Step step_;
  Response resp_;
  Reals beta_, v_, z_, xb_;
  Groups groups_;  // after z_, whose values it follows
  Smooths smooths_;
  MarginalMove move_;
  double alpha_, sigma_;
};

// The chain of a binary response, and of an ordinal one.
template <class Step>
using QRbBQRBinary = QRbBQR<Step, Signs>;
template <class Step>
using QRbBQROrdinal = QRbBQR<Step, Categories>;
// The chains of a binary and an ordinal response with group effects.
template <class Step>
using QRbBQRBinaryGrouped = QRbBQR<Step, Signs, GroupEffects>;
template <class Step>
using QRbBQROrdinalGrouped = QRbBQR<Step, Categories, GroupEffects>;
// The binary and ordinal chains, without and with group effects, with
// smooth terms.
template <class Step>
using QRbBQRBinarySmooth = QRbBQR<Step, Signs, NoGroups, SmoothTerms>;
template <class Step>
using QRbBQROrdinalSmooth = QRbBQR<Step, Categories, NoGroups, SmoothTerms>;
template <class Step>
using QRbBQRBinaryGroupedSmooth =
    QRbBQR<Step, Signs, GroupEffects, SmoothTerms>;
template <class Step>
using QRbBQROrdinalGroupedSmooth =
    QRbBQR<Step, Categories, GroupEffects, SmoothTerms>;

}  // namespace

const Routine qrb_bqr_routine{"qrb_bqr_mcmc", "iiiizLxPiiiidNOoobt",
                              run_sampler<QRbBQRBinary>};
const Routine qrb_bqr_ord_routine{"qrb_bqr_ord", "iiiiqLxPi00idNOoobtJCPPpaKo",
                              run_sampler<QRbBQROrdinal>};

const Routine qrb_bqr_re_routine{"qrb_bqr_re", "iiiizLxPi00idNOoobtTQMGZfAaRS",
                              run_sampler<QRbBQRBinaryGrouped>};
const Routine qrb_bqr_ord_re_routine{
    "qrb_bqr_ord_re", "iiiiqLxPi00idNOoobtJCPPpaKoTQMGZfAaRS",
    run_sampler<QRbBQROrdinalGrouped>};

const Routine qrb_bqr_s_routine{"qrb_bqr_s", "iiiizLxPi00idNOoobtEFfBaV",
    run_sampler<QRbBQRBinarySmooth>};
const Routine qrb_bqr_ord_s_routine{"qrb_bqr_ord_s",
    "iiiiqLxPi00idNOoobtJCPPpaKoEFfBaV", run_sampler<QRbBQROrdinalSmooth>};
const Routine qrb_bqr_re_s_routine{"qrb_bqr_re_s",
    "iiiizLxPi00idNOoobtTQMGZfAaRSEFfBaV",
    run_sampler<QRbBQRBinaryGroupedSmooth>};
const Routine qrb_bqr_ord_re_s_routine{"qrb_bqr_ord_re_s",
    "iiiiqLxPi00idNOoobtJCPPpaKoTQMGZfAaRSEFfBaV",
    run_sampler<QRbBQROrdinalGroupedSmooth>};

}  // namespace vesk

extern "C" VESK_EXPORT void qrb_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* beta_var, const int* clamp,
    const int* normalize, const int* fix_first, const int* norm_excl_alpha,
    const double* alpha_mean, const double* alpha_prec, double* beta_draws,
    double* alpha_draws, double* sigma_draws, const double* beta_init,
    const double* alpha_init) {
  const void* args[] = {n,          nvar,        r,           keep,
                        y,          p,           x,           beta_var,
                        clamp,      normalize,   fix_first,   norm_excl_alpha,
                        alpha_mean, alpha_prec,  beta_draws,  alpha_draws,
                        sigma_draws, beta_init,  alpha_init};
  vesk::run_chain<vesk::QRbBQR<vesk::OneAtATime, vesk::Signs>>(vesk::Argv(args),
                                                  vesk::Update{});
}
