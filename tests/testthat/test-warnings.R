# Warnings that vesk() raises at the end of a fit, and the message about
# the total of the case weights.

warnings_of <- function(expr) {
  said <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, said = said)
}

short_data <- local({
  set.seed(31)
  d <- data.frame(x1 = rnorm(80), x2 = rnorm(80))
  d$y <- 1 + d$x1 - d$x2 + rnorm(80)
  d
})

test_that("a short fit warns from vesk() itself, once per kind over levels", {
  set.seed(1)
  run <- warnings_of(vesk(y ~ x1 + x2, tau = c(0.25, 0.5, 0.75),
                          data = short_data, iter = 60L, burnin = 20L))
  ess <- grep("effective sample size below 400", run$said, value = TRUE)
  expect_length(ess, 1L)
  for (t in c("0.25", "0.5", "0.75")) expect_match(ess, paste("at tau =", t))
  expect_match(ess, "Run longer")
  expect_lte(length(grep("^R-hat above 1.01", run$said)), 1L)
  # print() keeps its lines; suppressWarnings() silences the fit
  expect_match(paste(capture.output(print(run$value)), collapse = " "),
               "Warning: effective sample size below 400")
  set.seed(1)
  caught <- tryCatch(vesk(y ~ x1, data = short_data, iter = 60L, burnin = 20L),
                     warning = function(w) w)
  expect_s3_class(caught, "vesk_fit_warning")
  set.seed(1)
  expect_silent(suppressWarnings(vesk(y ~ x1 + x2, data = short_data,
                                      iter = 60L, burnin = 20L)))
  # two kept draws a chain are too few to judge, and it says so alone
  set.seed(1)
  few <- warnings_of(vesk(y ~ x1, data = short_data, iter = 40L,
                          burnin = 38L, chains = 2L))$said
  expect_identical(length(few), 1L)
  expect_match(few, "only 2 kept draws per chain")
})

test_that("R-hat and fallbacks are gathered over levels and name them", {
  set.seed(2)
  fit <- suppressWarnings(vesk(y ~ x1 + x2, tau = c(0.3, 0.7),
                               data = short_data, iter = 200L, chains = 2L))
  # chains made to disagree at both levels, and joint draws that fell back
  for (k in 1:2) {
    fit$fits[[k]]$chains[[2]][, "x1"] <- fit$fits[[k]]$chains[[2]][, "x1"] + 5
    fit$fits[[k]]$fallbacks <- c(1, 12)[k]
  }
  said <- fit_warnings(fit, convergence_all(fit, summary_columns(fit, "coef")))
  rhat <- grep("^R-hat above 1.01", said, value = TRUE)
  expect_length(rhat, 1L)
  expect_match(rhat, "at tau = 0.3 for [^:]*x1[^:]* \\(R-hat up to [0-9.]+\\) and at tau = 0.7 for [^:]*x1")
  expect_match(rhat, "plot\\(fit, type = \"trace\", tau = 0.3\\)")
  fell <- grep("fell back", said, value = TRUE)
  expect_length(fell, 1L)
  expect_match(fell, "1 sweep at tau = 0.3 and 12 sweeps at tau = 0.7")
  expect_no_match(fell, "case weights")
  # weights that span more than the joint draw's precision holds are named
  fit$weights <- c(0, 2e-4, 1, 2e4)
  fell <- grep("fell back", fit_warnings(fit, convergence_all(
    fit, summary_columns(fit, "coef"))), value = TRUE)
  expect_match(fell, "collinear predictors and for case weights that span too much: the largest is 1e+08 times the smallest",
               fixed = TRUE)
  expect_identical(weights_span_note(c(0, 1, 1e6)), "")
})

test_that("weights far from one per row on average say so in a message", {
  n <- nrow(short_data)
  cases <- list(
    list(w = rep(1e-8, n), says = TRUE),
    list(w = rep(c(1, 3), length.out = n), says = FALSE),
    list(w = rep(c(0, 1), length.out = n), says = FALSE),
    list(w = rep(c(0, 40), length.out = n), says = TRUE),
    list(w = rep(1, n), says = FALSE)
  )
  for (case in cases) {
    d <- cbind(short_data, w = case$w)
    said <- character()
    withCallingHandlers(
      suppressWarnings(vesk(y ~ x1, data = d, weights = w, iter = 40L,
                            chains = 1L)),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    expect_identical(length(said) == 1L, case$says, info = case$w[1:2])
    if (case$says) expect_match(said, "divide the weights by their mean")
  }
  expect_message(note_weight_total(rep(c(0, 40), length.out = n)),
                 "sum to 1600 over 40 rows of positive weight")
})
