# Rearranged predictions: each posterior draw's predicted quantiles sorted
# across the levels, draw d of every level together; the summaries taken
# from the sorted draws; nothing moved where nothing crosses; every kind of
# fit; the refusals; and the quantile curves drawn from them.

small_fit <- function(formula, data, tau = c(0.2, 0.5, 0.8), ...) {
  without_fit_warnings(vesk(formula, tau = tau, data = data, iter = 200,
                            burnin = 50, chains = 1,
                            control = vesk_control(progress = FALSE), ...))
}

set.seed(21)
d <- data.frame(x = stats::runif(40, 0, 2))
d$y <- 1 + d$x + (0.5 + d$x) * stats::rnorm(40)
fit <- small_fit(y ~ x, d)
grid <- data.frame(x = c(0, 0.5, 1, NA, 2))

# The 0.2 and 0.8 levels holding each other's draws: their curves cross
# by construction.
crossed <- fit
crossed$fits[c(1L, 3L)] <- fit$fits[c(3L, 1L)]

# Level k's draws those of level 1 raised by 100 (k - 1): no draw crosses.
apart <- fit
for (k in 2:3)
  apart$fits[[k]]$chains <- lapply(fit$fits[[1L]]$chains, function(ch) {
    ch[, "(Intercept)"] <- ch[, "(Intercept)"] + 100 * (k - 1)
    ch
  })

# Draws as an array of draws by rows by levels.
stacked <- function(draws) unname(simplify2array(draws))

# Whether every row of each matrix (level in the last dimension) rises.
rising <- function(a) {
  all(apply(a, seq_len(length(dim(a)) - 1L),
            function(v) all(is.na(v)) || all(diff(v) >= 0)))
}

test_that("rearranged draws are each draw's quantiles sorted across the levels", {
  raw <- stacked(predict(crossed, grid, draws = TRUE))
  sorted <- stacked(predict(crossed, grid, draws = TRUE, rearrange = TRUE))
  expect_true(mean(raw[, , 1L] > raw[, , 3L], na.rm = TRUE) > 0.9)
  by_hand <- aperm(apply(raw, 1:2, sort, na.last = TRUE), c(2L, 3L, 1L))
  expect_identical(sorted, by_hand)
  expect_true(all(is.na(sorted[, 4L, ])))
})

test_that("medians and interval ends are those of the sorted draws and never cross", {
  sorted <- stacked(predict(crossed, grid, draws = TRUE, rearrange = TRUE))
  band <- predict(crossed, grid, interval = "credible", level = 0.9,
                  rearrange = TRUE)
  expect_identical(dimnames(band),
                   dimnames(predict(crossed, grid, interval = "credible")))
  expect_equal(unname(band[, "fit", ]), apply(sorted, 2:3, stats::median))
  ends <- apply(sorted[, -4L, ], 2:3, stats::quantile, probs = c(0.05, 0.95),
                names = FALSE)
  expect_equal(unname(band[-4L, c("lwr", "upr"), ]), aperm(ends, c(2L, 1L, 3L)))
  expect_true(rising(band))
  expect_false(rising(predict(crossed, grid)))
  expect_identical(predict(crossed, grid, rearrange = TRUE), band[, "fit", ])
  # on the data of the fit, a row per row fitted
  expect_true(rising(predict(crossed, rearrange = TRUE)))
})

test_that("where no draw crosses the predictions are unchanged", {
  cases <- list(list(), list(interval = "credible"), list(draws = TRUE))
  for (args in cases) {
    raw <- do.call(predict, c(list(apart, grid), args))
    expect_identical(do.call(predict, c(list(apart, grid, rearrange = TRUE),
                                        args)), raw)
  }
})

test_that("censored, grouped, binary and ordinal fits rearrange their quantiles", {
  set.seed(22)
  n <- 40
  e <- data.frame(x = stats::runif(n, -1, 1), g = rep(letters[1:4], 10))
  e$y <- 1 + e$x + stats::rnorm(n)
  e$h <- pmax(e$y, 0)
  e$b <- as.integer(e$y > 1)
  e$o <- cut(e$y, c(-Inf, 0.5, 1.5, Inf), ordered_result = TRUE)
  new <- data.frame(x = c(-1, 0, 1), g = c("a", "b", "z"))
  cens <- small_fit(survival::Surv(h, h > 0, type = "left") ~ x, e)
  cases <- list(
    censored = list(cens, type = "observed"),
    grouped = list(small_fit(y ~ x + (1 | g), e), allow_new_levels = TRUE),
    typical = list(small_fit(y ~ x + (1 | g), e), re_form = NA),
    binary = list(small_fit(b ~ x, e)),
    ordinal = list(small_fit(o ~ x, e)))
  for (name in names(cases)) {
    args <- c(cases[[name]], list(newdata = new, rearrange = TRUE))
    draws <- simplify2array(do.call(predict, c(args, draws = TRUE)))
    expect_true(rising(draws), label = name)
    expect_true(rising(do.call(predict, c(args, interval = "credible"))),
                label = name)
  }
  # the censoring map commutes with the sorting: the observed draws are
  # the sorted latent ones held at the limit 0
  latent <- predict(cens, new, draws = TRUE, rearrange = TRUE)
  expect_identical(predict(cens, new, type = "observed", draws = TRUE,
                           rearrange = TRUE), lapply(latent, pmax, 0))
  expect_error(predict(cases$binary[[1L]], new, type = "prob",
                       rearrange = TRUE),
               "the probabilities of type = \"prob\" are not quantiles",
               fixed = TRUE)
  rescaled <- cases$binary[[1L]]
  rescaled$control$normalize <- TRUE
  expect_error(predict(rescaled, new, rearrange = TRUE),
               "normalize = TRUE rescales it in every sweep", fixed = TRUE)
  expect_error(predict(cases$ordinal[[1L]], new, type = "prob",
                       rearrange = TRUE),
               "the probabilities of type = \"prob\" are not quantiles",
               fixed = TRUE)
})

test_that("rearrange = TRUE refuses what it cannot sort", {
  one <- fit
  one$fits <- fit$fits[2L]
  one$tau <- 0.5
  cases <- list(
    list(quote(predict(one, grid, rearrange = TRUE)),
         "the fit has one level (tau = 0.5): there is nothing to sort"),
    list(quote(predict(fit, grid, interval = "confidence", rearrange = TRUE)),
         "the adjusted confidence intervals are not made from the draws"),
    list(quote(predict(fit, grid, rearrange = NA)),
         "'rearrange' must be TRUE or FALSE"))
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
})

test_that("plot(type = \"curves\") returns what it drew", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  along <- data.frame(x = seq(0, 2, by = 0.25))
  expect_invisible(drawn <- plot(crossed, type = "curves", newdata = along))
  expect_identical(drawn, predict(crossed, along, rearrange = TRUE))
  row <- plot(crossed, type = "curves", newdata = along[2L, , drop = FALSE])
  band <- predict(crossed, along[2L, , drop = FALSE], interval = "credible",
                  level = 0.9, rearrange = TRUE)
  expect_identical(unname(row), unname(cbind(fit$tau, t(band[1L, , ]))))
  expect_identical(colnames(row), c("tau", "fit", "lwr", "upr"))
  cases <- list(
    list(quote(plot(fit, type = "curves")), "needs 'newdata'"),
    list(quote(plot(fit, type = "curves", newdata = data.frame(x = 1, y = 1:2))),
         "no predictor varies"),
    list(quote(plot(fit, newdata = along)), "'newdata' is for type = \"curves\""),
    list(quote(plot(fit, type = "curves", newdata = along, tau = 0.5)),
         "takes no 'pars' or 'tau'"))
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
})
