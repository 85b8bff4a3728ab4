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

# What summaries printed for these draws when R-hat and ESS were our own
# code's, before the posterior package computed them: R-hat to three
# decimals, ESS whole.
printed_before <- read.table(header = TRUE, text = "
  case          rhat ess_bulk ess_tail
  normal       1.000     1944     1910
  heavy_tails  1.001     2125     2013
  sticky_apart 1.190        9      104
  antithetic   1.002     6602     1652
  stuck_chain  1.065       48      749
  tied         1.000     1936     1908
  odd_length   1.030       87      131
  one_chain    1.027       55      193
  constant        NA       NA       NA
")

test_that("R-hat and ESS print as before the posterior package computed them", {
  cases <- diagnostic_cases()
  for (i in seq_len(nrow(printed_before))) {
    name <- printed_before$case[i]
    d <- expect_silent(convergence_of(fit_of_draws(cases[[name]]), 1L, "b"))
    shown <- format_table(t(d), 3L)
    before <- printed_before[i, -1L]
    if (name == "constant") {
      expect_equal(unname(shown[1L, ]), rep("NA", 3L), info = name)
      next
    }
    expect_identical(shown[1L, "rhat"], sprintf("%.3f", before$rhat),
                     info = name)
    # posterior adds the first negative autocorrelation pair's half to a
    # truncated sum, and takes the tails' quantiles over all draws rather
    # than over the split chains (which drop a middle draw of an odd
    # length): the ESS move by up to 4% on sticky or odd-length chains
    expect_equal(as.numeric(shown[1L, c("ess_bulk", "ess_tail")]),
                 c(before$ess_bulk, before$ess_tail), tolerance = 0.04,
                 info = name)
  }
})

test_that("every column's R-hat and ESS at once are posterior's, column by column", {
  cases <- diagnostic_cases()
  posterior_of <- function(x) suppressWarnings(
    c(rhat = posterior::rhat(x), ess_bulk = posterior::ess_bulk(x),
      ess_tail = posterior::ess_tail(x)))
  for (name in names(cases)) {
    x <- cases[[name]]
    got <- convergence_of(fit_of_draws(x), 1L, "b")[, 1L]
    expect_equal(got, posterior_of(x), tolerance = 1e-8, info = name)
  }
  # several columns of one fit together, one of them constant
  cols <- c("normal", "heavy_tails", "tied", "antithetic", "constant")
  chains <- lapply(1:4, function(j)
    vapply(cases[cols], function(x) x[seq_len(300), j], numeric(300)))
  got <- convergence_of(list(fits = list(list(chains = chains))), 1L, cols)
  for (name in cols) {
    x <- vapply(chains, function(ch) ch[, name], numeric(300))
    expect_equal(got[, name], posterior_of(x), tolerance = 1e-8, info = name)
  }
})
