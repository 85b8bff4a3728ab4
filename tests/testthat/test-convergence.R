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

# Draws of one parameter, iterations by chains, in the shapes that matter
# to the diagnostics: well mixed, heavy tailed, sticky chains apart, an
# antithetic chain (ESS above the draws, capped), one chain stuck at a
# value, coarse ties, an odd chain length, a single chain, and draws all
# equal (no R-hat or ESS at all).
diagnostic_cases <- function() {
  set.seed(5)
  ar <- function(n, phi) as.numeric(stats::filter(rnorm(n), phi, "recursive"))
  list(
    normal = matrix(rnorm(2000), 500),
    heavy_tails = matrix(rt(2000, 1), 500),
    sticky_apart = cbind(ar(801, 0.95), ar(801, 0.95) + 1),
    antithetic = matrix(ar(2000, -0.6), 500),
    stuck_chain = cbind(ar(500, 0.3), ar(500, 0.3), rep(0.7, 500), ar(500, 0.3)),
    tied = matrix(round(rnorm(2000), 1), 500),
    odd_length = matrix(ar(804, 0.8), 201),
    one_chain = matrix(ar(1000, 0.9)),
    constant = matrix(2.5, 300, 4)
  )
}

# convergence_of() reads the chains of a fit; a fit holding only them.
fit_of_draws <- function(x) {
  chains <- lapply(seq_len(ncol(x)), function(j)
    matrix(x[, j], dimnames = list(NULL, "b")))
  list(fits = list(list(chains = chains)))
}

test_that("R-hat and ESS are those of the posterior package", {
  skip_if_not_installed("posterior")
  cases <- diagnostic_cases()
  for (name in names(cases)) {
    x <- cases[[name]]
    ours <- expect_silent(convergence_of(fit_of_draws(x), 1L, "b"))[, "b"]
    theirs <- suppressWarnings(c(posterior::rhat(x), posterior::ess_bulk(x),
                                 posterior::ess_tail(x)))
    if (name == "constant") {
      expect_true(all(is.na(ours)) && all(is.na(theirs)), info = name)
      next
    }
    # R-hat as printed, to three decimals; posterior folds and cuts the
    # tails about the median and quantiles of all draws, not of the split
    # chains, which differ when a chain's length is odd
    expect_equal(round(ours[["rhat"]], 3), round(theirs[1L], 3), info = name)
    # posterior adds the first negative autocorrelation pair's half to a
    # truncated sum; the sums agree to 2% on sticky chains
    expect_equal(unname(ours[c("ess_bulk", "ess_tail")]), theirs[2:3],
                 tolerance = 0.02, info = name)
  }
})
