// A continuous normal-prior run (qrc_bqr_mcmc, two predictors) through the
// routine table's entry, as the R interface calls it. The outputs hold
// r / keep draws and start at -99, so that a draw never written shows.
#ifndef VESK_TEST_QRC_RUN_H
#define VESK_TEST_QRC_RUN_H

#include <cstddef>
#include <utility>
#include <vector>

#include "frame.h"
#include "samplers.h"

struct QrcRun {
  QrcRun(std::vector<double> y_, std::vector<double> x_, double p_, int r_,
         int keep_)
      : n(static_cast<int>(y_.size())),
        r(r_),
        keep(keep_),
        y(std::move(y_)),
        p(p_),
        x(std::move(x_)),
        beta_draws(static_cast<std::size_t>(2 * (r_ / keep_)), -99.0),
        alpha_draws(static_cast<std::size_t>(r_ / keep_), -99.0),
        sigma_draws(static_cast<std::size_t>(r_ / keep_), -99.0) {}

  int n, nvar = 2, r, keep;
  std::vector<double> y;
  double p;
  std::vector<double> x;
  double beta_var = 10.0, sigma_shape = 1.0, sigma_rate = 1.0;
  double sigma_init = 1.0;
  int clamp = 0;
  double alpha_mean = 0.0, alpha_prec = 0.0;
  std::vector<double> beta_init{0.1, -0.2};
  std::vector<double> beta_draws, alpha_draws, sigma_draws;
  double fallbacks = 0.0;

  // One run with the given update; the fallbacks are counted here.
  void run(vesk::Update update) {
    const void* args[] = {&n,          &nvar,       &r,
                          &keep,       y.data(),    &p,
                          x.data(),    &beta_var,   &sigma_shape,
                          &sigma_rate, nullptr,     &sigma_init,
                          &clamp,      &alpha_mean, &alpha_prec,
                          beta_draws.data(), alpha_draws.data(),
                          sigma_draws.data(), beta_init.data(), nullptr};
    update.fallbacks = &fallbacks;
    vesk::qrc_bqr_routine.run(args, update);
  }
};

#endif
