// The continuous normal-prior sampler and the run frame, on a scripted
// stream: which numbers a sweep draws, in which order, and what the frame
// does around the sweeps.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samplers.h"
#include "script.h"

namespace {

// A small problem with every argument at hand; outputs prefilled with a
// sentinel so that untouched positions show.
struct Qrc {
  int n = 3, nvar = 2, r = 2, keep = 1;
  std::vector<double> y{1.0, -0.5, 2.0};
  double p = 0.3;
  std::vector<double> x{0.5, 1.0, -1.0, 2.0, 0.0, 1.5};
  double beta_var = 10.0, sigma_shape = 1.0, sigma_rate = 1.0;
  double sigma_init = 0.0;
  int clamp = 0;
  double alpha_mean = 0.0, alpha_prec = 0.0;
  std::vector<double> beta_init{0.1, -0.2};
  std::vector<double> beta_draws, alpha_draws, sigma_draws;

  void run() {
    const int nkeep = keep > 0 && r > 0 ? r / keep : 0;
    beta_draws.assign(nkeep * nvar > 0 ? nkeep * nvar : 1, -99.0);
    alpha_draws.assign(nkeep > 0 ? nkeep : 1, -99.0);
    sigma_draws.assign(nkeep > 0 ? nkeep : 1, -99.0);
    qrc_bqr_mcmc_(&n, &nvar, &r, &keep, y.data(), &p, x.data(), &beta_var,
                  &sigma_shape, &sigma_rate, nullptr, &sigma_init, &clamp,
                  &alpha_mean, &alpha_prec, beta_draws.data(),
                  alpha_draws.data(), sigma_draws.data(), beta_init.data(),
                  nullptr);
  }
};

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST(QrcBqr, SweepDrawsInOrder) {
  // Normals of 0 and uniforms of 0.5 make every gig and gamma draw accept
  // at its first attempt. Per sweep: alpha, then a gig per observation,
  // then a normal per coefficient, then the gamma draw of sigma.
  Qrc q;
  script::set({}, {}, 0.0, 0.5);
  q.run();
  const std::string sweep = "N" + repeat("NU", q.n) + repeat("N", q.nvar) + "NU";
  EXPECT_EQ(script::log(), repeat(sweep, q.r));
  EXPECT_EQ(script::starts(), 1);
  EXPECT_EQ(script::ends(), 1);
  EXPECT_TRUE(script::progress().empty());
}

TEST(QrcBqr, SilentReturnsTouchNothing) {
  struct Case {
    const char* name;
    void (*change)(Qrc&);
  };
  const Case cases[] = {
      {"r not a multiple of keep", [](Qrc& q) { q.r = 10, q.keep = 3; }},
      {"beta_var 0", [](Qrc& q) { q.beta_var = 0.0; }},
      {"beta_var negative", [](Qrc& q) { q.beta_var = -1.0; }},
      {"n 0", [](Qrc& q) { q.n = 0; }},
      {"nvar negative", [](Qrc& q) { q.nvar = -1; }},
      {"r 0", [](Qrc& q) { q.r = 0; }},
      {"keep 0", [](Qrc& q) { q.keep = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qrc q;
    c.change(q);
    script::set({}, {});
    q.run();
    EXPECT_EQ(script::starts(), 0);
    EXPECT_EQ(script::log(), "");
    for (double v : q.beta_draws) EXPECT_EQ(v, -99.0);
    for (double v : q.alpha_draws) EXPECT_EQ(v, -99.0);
    for (double v : q.sigma_draws) EXPECT_EQ(v, -99.0);
  }
}

TEST(QrcBqr, StoresEveryKeepthStateAndPrintsProgress) {
  // r = 200000 with keep = 100000: two stored rows, two progress lines.
  Qrc q;
  q.n = 1, q.nvar = 1, q.y = {0.5}, q.x = {1.0}, q.beta_init = {0.0};
  q.r = 200000, q.keep = 100000;
  script::random(7);
  q.run();
  EXPECT_EQ(script::progress(), (std::vector<int>{100000, 200000}));
  EXPECT_EQ(script::ends(), 1);
  for (double v : q.sigma_draws) EXPECT_NE(v, -99.0);
  EXPECT_NE(q.sigma_draws[0], q.sigma_draws[1]);
}

}  // namespace
