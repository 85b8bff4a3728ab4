# The defaults converge on ordinary data with correlated predictors: every
# coefficient with R-hat at most 1.01 and bulk ESS at least 400.

converged <- function(fit) {
  for (k in seq_along(fit$fits)) {
    d <- convergence_of(fit, k, coef_columns(fit))
    expect_true(all(d["rhat", ] <= 1.01), label = paste("R-hat at", fit$tau[k]))
    expect_true(all(d["ess_bulk", ] >= 400), label = paste("ESS at", fit$tau[k]))
  }
}

test_that("the defaults converge on Boston and Pima under every prior", {
  skip_on_cran()
  skip_if_not_installed("MASS")
  priors <- list(prior_normal(), prior_lasso(), prior_adaptive_lasso())
  set.seed(2026)
  for (prior in priors) {
    converged(vesk(medv ~ ., tau = c(0.1, 0.5, 0.9), data = MASS::Boston,
                   prior = prior))
    converged(vesk(type ~ ., tau = 0.5, data = MASS::Pima.tr, prior = prior))
  }
})

test_that("R-hat and ESS are those of the posterior package", {
  skip_if_not_installed("posterior")
  set.seed(5)
  ar <- function(n, phi) as.numeric(stats::filter(rnorm(n), phi, "recursive"))
  cases <- list(
    mixing = cbind(ar(1000, 0.5), ar(1000, 0.5), ar(1000, 0.5)),
    sticky_apart = cbind(ar(801, 0.95), ar(801, 0.95) + 1),
    tied = matrix(round(rnorm(2000), 1), 500)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    ours <- convergence_stats(x)
    expect_equal(ours[["rhat"]], posterior::rhat(x), tolerance = 1e-10,
                 info = name)
    # posterior adds the first negative autocorrelation pair's half to a
    # truncated sum; the sums agree to a few percent on sticky chains
    expect_equal(unname(ours[c("ess_bulk", "ess_tail")]),
                 c(posterior::ess_bulk(x), posterior::ess_tail(x)),
                 tolerance = 0.03, info = name)
  }
})
