// The binary samplers on a scripted stream: the order of a sweep's draws,
// with and without a held first coefficient and a held sigma.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samplers.h"
#include "script.h"

namespace {

// Three observations whose fitted values are of order 1e14: with the
// latent guard on, the initial and first-sweep latent draws take their
// means and consume nothing. At p = 0.5 with alpha starting at 0 the
// intercept stays 0, every residual is 0 and each mixing variable is the
// gamma case of the GIG draw (three numbers) unless its chi is floored.
struct Binary {
  int n = 3, nvar = 2, r = 1, keep = 1;
  std::vector<int> y{1, 0, 2};
  double p = 0.5;
  std::vector<double> x{1.0, 1.0, 1.0, 1.0, 2.0, -1.0};
  std::vector<double> beta_init{0.5, 1e14};
  double alpha_init = 0.0;
  double beta_var = 10.0, sigma_shape = 1.0, sigma_rate = 1.0;
  double delta_init = 1.0, rho_init = 1.0, mh_step_init = 0.5;
  double accept_target = 0.44, delta_shape = 1.0, delta_rate = 1.0;
  double kappa_offset = 0.0, rho_shape = 1.0, rho_rate = 1.0;
  double alpha_mean = 0.0, alpha_prec = 0.0, sigma_fixed = 2.0;
  int adapt_iter = 5, clamp = 1, normalize = 0, fix_first = 0;
  int norm_excl_alpha = 0, fix_sigma = 0, use_invgauss = 0;
  std::vector<int> guard = std::vector<int>(18, 1);
  std::vector<double> guard_count = std::vector<double>(18);
  std::vector<double> beta_draws = std::vector<double>(2),
                      kappa_draws = std::vector<double>(2);
  double alpha_draw, sigma_draw, lambda2_draw, rho_draw, delta_draw, accept;

  void normal() {
    qrb_bqr_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &beta_var,
                  &clamp, &normalize, &fix_first, &norm_excl_alpha,
                  &alpha_mean, &alpha_prec, beta_draws.data(), &alpha_draw,
                  &sigma_draw, beta_init.data(), &alpha_init);
  }
  void lasso() {
    qrb_l_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &sigma_shape,
                &sigma_rate, &delta_init, &rho_init, &mh_step_init,
                &accept_target, &adapt_iter, &clamp, &fix_sigma, &sigma_fixed,
                &normalize, &fix_first, &norm_excl_alpha, &delta_shape,
                &delta_rate, &rho_shape, &rho_rate, &alpha_mean, &alpha_prec,
                beta_draws.data(), &alpha_draw, &sigma_draw, &lambda2_draw,
                &rho_draw, &delta_draw, &accept, beta_init.data(),
                &alpha_init);
  }
  void adaptive() {
    qrb_al_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &sigma_shape,
                 &sigma_rate, &delta_init, &rho_init, &mh_step_init,
                 &accept_target, &adapt_iter, guard.data(), &use_invgauss,
                 &fix_sigma, &sigma_fixed, &normalize, &fix_first,
                 &norm_excl_alpha, &delta_shape, &delta_rate, &kappa_offset,
                 &rho_shape, &rho_rate, &alpha_mean, &alpha_prec,
                 beta_draws.data(), &alpha_draw, &sigma_draw,
                 kappa_draws.data(), &rho_draw, &delta_draw, &accept,
                 guard_count.data(), beta_init.data(), &alpha_init);
  }
};

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST(Binary, SweepDrawsInOrder) {
  const std::string gamma_v = repeat("NUU", 3);  // chi exactly 0
  const std::string gig_v = repeat("NU", 3);     // chi floored by its guard
  const struct {
    const char* name;
    void (Binary::*run)();
    int fix_first, fix_sigma;
    std::string log;
  } cases[] = {
      {"normal prior", &Binary::normal, 0, 0, "N" + gamma_v + "NN"},
      {"normal prior, first held", &Binary::normal, 1, 0, "N" + gamma_v + "N"},
      // alpha, v, beta, s (for every k), sigma, lambda2, rho, delta step
      {"lasso", &Binary::lasso, 0, 0, "N" + gamma_v + "NN" + "NUNU" + "NU" + "NUNUNU"},
      {"lasso, first held: s_1 still drawn", &Binary::lasso, 1, 0,
       "N" + gamma_v + "N" + "NUNU" + "NU" + "NUNUNU"},
      {"lasso, sigma held", &Binary::lasso, 0, 1,
       "N" + gamma_v + "NN" + "NUNU" + "NUNUNU"},
      // alpha, v, beta, s, sigma, kappa (per k), rho, delta step
      {"adaptive lasso", &Binary::adaptive, 0, 0,
       "N" + gig_v + "NN" + "NUNU" + "NU" + "NUNU" + "NUNU"},
      {"adaptive lasso, first held, sigma held", &Binary::adaptive, 1, 1,
       "N" + gig_v + "N" + "NUNU" + "NUNU" + "NUNU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Binary b;
    b.fix_first = c.fix_first;
    b.fix_sigma = c.fix_sigma;
    script::set({}, {}, 0.0, 0.5);
    (b.*c.run)();
    EXPECT_EQ(script::log(), c.log);
    if (c.fix_first) {
      EXPECT_EQ(b.beta_draws[0], 1.0);
    }
    if (c.fix_sigma) {
      EXPECT_EQ(b.sigma_draw, 2.0);
    }
  }
}

TEST(Binary, AdaptiveLassoCountsFarLatentBounds) {
  // Guard 1 counts each far bound of the initial and first-sweep latent
  // draws, switch on or off.
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    Binary b;
    b.guard[0] = on;
    b.guard_count.assign(18, 3.0);
    script::random(4);
    b.adaptive();
    EXPECT_EQ(b.guard_count[0], 6.0);
  }
}

}  // namespace
