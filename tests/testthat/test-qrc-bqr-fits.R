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
    expect_equal(posterior_median(fit, 500), c(1 + q, 2 + q / 2, -1),
                 tolerance = 0.3, ignore_attr = TRUE, info = paste("p =", p))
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
    gap <- abs(posterior_median(fit, 1000) - coef(rq_fit))
    expect_true(all(gap < 0.5 * sds), info = paste("p =", p))
  }
})
