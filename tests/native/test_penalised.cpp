// The continuous lasso and adaptive-lasso samplers on a scripted stream:
// the order of a sweep's draws, and which update each sigma_power takes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samplers.h"
#include "script.h"

namespace {

// Arguments shared by both samplers: a small problem, one sweep.
struct Problem {
  int n = 3, nvar = 2, r = 1, keep = 1;
  std::vector<double> y{1.0, -0.5, 2.0};
  double p = 0.4;
  std::vector<double> x{0.5, 1.0, -1.0, 2.0, 0.0, 1.5};
  double sigma_shape = 1.0, sigma_rate = 1.0, sigma_power = 1.0;
  double sigma_init = 1.0, delta_init = 1.0, rho_init = 1.0;
  double mh_step_init = 0.5, accept_target = 0.44;
  int adapt_iter = 10;
  double delta_shape = 1.0, delta_rate = 1.0, rho_shape = 1.0, rho_rate = 1.0;
  double alpha_mean = 0.0, alpha_prec = 0.0;
  std::vector<double> beta_init{0.1, -0.2};
  std::vector<double> beta_draws = std::vector<double>(2),
                      kappa_draws = std::vector<double>(2);
  double alpha_draw, sigma_draw, lambda2_draw, rho_draw, delta_draw, accept;
  std::vector<int> guard = std::vector<int>(16, 1);
  std::vector<double> guard_count = std::vector<double>(16);
  int clamp = 1, use_invgauss = 0;

  void lasso() {
    qrc_l_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &sigma_shape,
                &sigma_rate, &sigma_power, &sigma_init, &delta_init, &rho_init,
                &mh_step_init, &accept_target, &adapt_iter, &clamp,
                &delta_shape, &delta_rate, &rho_shape, &rho_rate, &alpha_mean,
                &alpha_prec, beta_draws.data(), &alpha_draw, &sigma_draw,
                &lambda2_draw, &rho_draw, &delta_draw, &accept,
                beta_init.data(), nullptr);
  }
  void adaptive() {
    qrc_al_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &sigma_shape,
                 &sigma_rate, &sigma_power, &sigma_init, &delta_init,
                 &rho_init, &mh_step_init, &accept_target, &adapt_iter,
                 guard.data(), &use_invgauss, &delta_shape, &delta_rate,
                 &rho_shape, &rho_rate, &alpha_mean, &alpha_prec,
                 beta_draws.data(), &alpha_draw, &sigma_draw,
                 kappa_draws.data(), &rho_draw, &delta_draw, &accept,
                 guard_count.data(), beta_init.data(), nullptr);
  }
};

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// With normals of 0 and uniforms of 0.5 every gig and gamma draw takes one
// normal and one uniform. A sweep: alpha; a gig per observation; a normal
// per coefficient; a gig per coefficient (lasso) or a gamma per penalty
// scale (adaptive lasso, after sigma); sigma; the rest; the delta step.
// Returns the part of the stream that the sigma update used.
std::string sigma_part(const std::string& log, std::size_t before,
                       std::size_t after) {
  EXPECT_GE(log.size(), before + after);
  EXPECT_EQ(log.substr(log.size() - after), repeat("NU", after / 2));
  return log.substr(before, log.size() - before - after);
}

TEST(Penalised, SigmaPowerChoosesTheScaleUpdate) {
  const struct {
    double c;
    bool lasso_gamma, adaptive_gamma;
  } cases[] = {
      {0.0, true, false},  // the adaptive lasso slices unless Q vanishes
      {1.0, true, true},
      {1.0 + 1e-13, true, true},
      {0.5, false, false},
      {2.0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    Problem q;
    q.sigma_power = c.c;
    const std::size_t head = 1 + 2 * q.n + q.nvar + 2 * q.nvar;

    script::set({}, {}, 0.0, 0.5);
    q.lasso();
    // after sigma: lambda2, rho, the delta step
    const std::string l = sigma_part(script::log(), head, 6);
    if (c.lasso_gamma)
      EXPECT_EQ(l, "NU");
    else
      EXPECT_TRUE(l.size() >= 3 && l.find('N') == std::string::npos) << l;

    script::set({}, {}, 0.0, 0.5);
    q.adaptive();
    // after sigma: a gamma per kappa, rho, the delta step
    const std::string a = sigma_part(script::log(), head, 2 * q.nvar + 4);
    if (c.adaptive_gamma)
      EXPECT_EQ(a, "NU");
    else
      EXPECT_TRUE(a.size() >= 3 && a.find('N') == std::string::npos) << a;
  }
}

TEST(Penalised, InverseGaussianRouteTakesTheSameNumbers) {
  for (int route : {0, 1, 2}) {
    SCOPED_TRACE(route);
    Problem q;
    q.use_invgauss = route;
    q.r = 3;
    q.keep = 3;
    script::set({}, {}, 0.3, 0.5);
    q.adaptive();
    const std::string log = script::log();
    EXPECT_EQ(log.substr(0, 1 + 2 * q.n + q.nvar + 2 * q.nvar),
              "N" + repeat("NU", q.n) + repeat("N", q.nvar) +
                  repeat("NU", q.nvar));
  }
}

}  // namespace
