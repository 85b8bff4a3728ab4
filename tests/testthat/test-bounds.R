# The numerical bounds of the samplers are off by default, so that a default
# fit samples the stated posterior; a bound switched on is reported when it
# moved the fit.

# A sparse design with exact zeros: 5 of 40 coefficients non-zero, normal
# errors (the design of bench/bounds.R, smaller).
sparse <- local({
  set.seed(17)
  n <- 200
  x <- matrix(rnorm(n * 40), n, 40, dimnames = list(NULL, sprintf("x%02d", 1:40)))
  data.frame(y = drop(1 + x[, 1:5] %*% c(3, -2.5, 2, -1.5, 1) + rnorm(n)), x)
})
nulls <- sprintf("x%02d", 6:40)

no_bound_lines <- function(fit) {
  expect_identical(bound_messages(fit), list(warnings = character(),
                                             notes = character()))
  out <- capture.output(print(fit), print(summary(fit)))
  expect_false(any(grepl("numerical bound|Note:", out)))
}

test_that("default penalised fits on a sparse design are the unbounded posterior", {
  fit <- function(prior) with_seed(5, vesk(y ~ ., data = sparse, prior = prior,
                                           iter = 1000L, chains = 2L))
  # The null coefficients' posterior medians: about 0.035 under the lasso
  # (posterior sd about 0.07), 0.003 under the adaptive lasso.
  cases <- list(
    lasso = list(default = prior_lasso(), off = prior_lasso(clamp = FALSE),
                 nulls_below = 0.06),
    adaptive = list(default = prior_adaptive_lasso(),
                    off = prior_adaptive_lasso(guard = FALSE),
                    nulls_below = 0.01))
  for (name in names(cases)) {
    default <- fit(cases[[name]]$default)
    expect_identical(default$fits, fit(cases[[name]]$off)$fits, info = name)
    expect_null(default$fits[[1]]$bounds, info = name)
    expect_lt(median(abs(coef(default)[nulls])), cases[[name]]$nulls_below)
    no_bound_lines(default)
  }
  # The adaptive lasso's guards, switched on, cut off the region near zero
  # that the null coefficients' posterior reaches: their medians grow
  # several times, and the fit says what held.
  guarded <- fit(prior_adaptive_lasso(guard = TRUE))
  expect_gt(median(abs(coef(guarded)[nulls])),
            3 * median(abs(coef(default)[nulls])))
  expect_match(bound_messages(guarded)$warnings,
               "held the coefficient variances of the prior", all = FALSE)
})

test_that("a clean fit prints no bound warning or note", {
  fit <- with_seed(2026, vesk(medv ~ lstat + rm, tau = c(0.1, 0.5, 0.9),
                              data = MASS::Boston, iter = 1000L))
  no_bound_lines(fit)
})

test_that("a bound moved the fit when it held 1 in 100 draws after the burn-in", {
  fit <- with_seed(1, vesk(y ~ x01, data = sparse, iter = 100L, chains = 1L,
                           prior = prior_lasso(clamp = TRUE)))
  acted <- function(kind, held, share) {
    m <- matrix(0, 2, length(bound_kind_names),
                dimnames = list(c("held", "share"), bound_kind_names))
    m[, kind] <- c(held, share)
    m
  }
  cases <- list(
    list(acted("mixing", 130, 0.009), FALSE),
    list(acted("mixing", 150, 0.01), TRUE),
    list(acted("variance", 3, 0.4), TRUE),
    # the step of delta's update changes how fast it mixes, not its target
    list(acted("step", 500, 0.5), FALSE))
  for (case in cases) {
    fit$fits[[1]]$bounds <- case[[1]]
    expect_identical(length(bound_messages(fit)$warnings), as.integer(case[[2]]))
  }
  fit$fits[[1]]$bounds <- acted("variance", 3, 0.4)
  expect_identical(bound_messages(fit)$warnings, paste(
    "the numerical bounds of prior_lasso(clamp = TRUE) held the coefficient",
    "variances of the prior 3 times after the burn-in at tau = 0.5, in up to",
    "40% of their draws, so the draws are not exactly from the stated",
    "posterior; prior_lasso(clamp = FALSE), the default, samples it without",
    "bounds."))
})
