# The continuous normal-prior sampler against known quantiles and quantreg.

posterior_median <- function(fit, burnin) {
  keep <- -seq_len(burnin)
  c(median(fit$alpha[keep]), apply(fit$beta[keep, , drop = FALSE], 2, median))
}

test_that("posterior medians recover the true quantile coefficients", {
  # Heteroscedastic errors: the slope of x1 changes with the quantile level,
  # Q(p | x) = 1 + q + (2 + q / 2) x1 - x2 with q the normal p-quantile.
  set.seed(11)
  n <- 2000
  x <- cbind(x1 = runif(n, 0, 2), x2 = rnorm(n))
  y <- 1 + 2 * x[, 1] - x[, 2] + (1 + 0.5 * x[, 1]) * rnorm(n)
  for (p in c(0.1, 0.5, 0.9)) {
    q <- qnorm(p)
    fit <- fit_native("qrc_bqr_mcmc", y, x, r = 2000, p = p)
    # The working likelihood's posterior sds are 0.56 to 0.63 of the
    # medians' spread over data sets at the outer levels, 0.78 to 0.88 at
    # the median: over 3000 seeds of the data and chains a correct
    # sampler's medians reached 8.5 posterior sds from the truth in none
    # and 8 in 2.
    expect_within_sds(cbind(fit$alpha, fit$beta)[-(1:500), ],
                      c(1 + q, 2 + q / 2, -1), k = 8.5, info = paste("p =", p))
  }
})

test_that("with a vague prior the posterior median lands near quantreg::rq", {
  skip_if_not_installed("quantreg")
  data("engel", package = "quantreg", envir = environment())
  set.seed(12)
  for (p in c(0.25, 0.5, 0.75)) {
    fit <- fit_native("qrc_bqr_mcmc", engel$foodexp, matrix(engel$income),
                      r = 6000, p = p, beta_var = 1e6, sigma_shape = 0.01,
                      sigma_rate = 0.01)
    keep <- -(1:1000)
    sds <- c(sd(fit$alpha[keep]), sd(fit$beta[keep, 1]))
    rq_fit <- quantreg::rq(foodexp ~ income, tau = p, data = engel)
    # The medians lie up to 0.26 posterior sds from rq's estimates on
    # average over seeds of the chains, with a Monte Carlo spread of 0.09 to
    # 0.13 sds: 0.7 sds is 3.9 or more of those spreads beyond the average.
    gap <- abs(posterior_median(fit, 1000) - coef(rq_fit))
    expect_true(all(gap < 0.7 * sds),
                info = paste("p =", p, "gaps in sds:",
                             paste(round(gap / sds, 2), collapse = " ")))
  }
})
