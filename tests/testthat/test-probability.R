# Probabilities of a binary response from its latent quantiles: the blocked
# computation against the plain one, the edges of the grid, their warning
# and the intervals that reach them.

# The plain computation: the posterior median of the latent quantile at
# every level, then the crossing row by row; for the interval, the crossing
# of every draw in turn (draw d of every level together).
plain_probability <- function(fit, x, probs) {
  tau <- fit$tau
  latent <- lapply(seq_along(tau), function(k) {
    d <- do.call(rbind, fit$fits[[k]]$chains)
    sweep(x %*% t(d[, fit$coefnames, drop = FALSE]), 2L, d[, "(Intercept)"], "+")
  })
  cross <- function(q) apply(q, 1L, function(row) {
    if (row[1L] > 0) return(1 - tau[1L])
    up <- which(row > 0)
    if (!length(up)) return(1 - tau[length(tau)])
    j <- up[1L]
    w <- -row[j - 1L] / (row[j] - row[j - 1L])
    1 - (tau[j - 1L] + w * (tau[j] - tau[j - 1L]))
  })
  rows <- nrow(x)
  medians <- vapply(latent, function(a) apply(a, 1L, median), numeric(rows))
  estimate <- cross(matrix(medians, rows))
  kept <- min(vapply(latent, ncol, 0L))
  draws <- vapply(seq_len(kept), function(d) {
    cross(matrix(vapply(latent, function(a) a[, d], numeric(rows)), rows))
  }, numeric(rows))
  ends <- apply(matrix(draws, rows), 1L, quantile, probs = probs, names = FALSE)
  cbind(fit = estimate, lwr = ends[1L, ], upr = ends[2L, ])
}

# A binary fit made by hand: draws of the intercept and of the slope of
# `x` at every level, one chain each.
hand_fit <- function(tau, intercepts, slopes, n = 100L) {
  fits <- Map(function(a, b) list(chains = list(cbind(`(Intercept)` = a, x = b))),
              intercepts, slopes)
  structure(list(response = "binary", tau = tau, control = list(),
                 intercept = TRUE, coefnames = "x", fits = fits,
                 y = rep(0:1, length.out = n), weights = NULL),
            class = "vesk")
}

# The blocked computation agrees with the plain one wherever the plain
# interval ends inside the grid; an end at an edge is opened to 0 or 1.
# (The two multiply the design by the draws in transposed orders, which
# an optimised BLAS may round differently.)
expect_plain <- function(fit, x, probs, cells = 2^19) {
  got <- suppressWarnings(probability(fit, x, probs, cells = cells))
  want <- plain_probability(fit, x, probs)
  top <- 1 - min(fit$tau)
  bottom <- 1 - max(fit$tau)
  same <- function(a, b) expect_equal(a, b, tolerance = 1e-12)
  same(got[, "fit"], want[, "fit"])
  inner <- want[, "lwr"] != bottom
  same(got[inner, "lwr"], want[inner, "lwr"])
  expect_true(all(got[!inner, "lwr"] == 0))
  inner <- want[, "upr"] != top
  same(got[inner, "upr"], want[inner, "upr"])
  expect_true(all(got[!inner, "upr"] == 1))
  invisible(want)
}

test_that("the blocked probabilities are the plain ones, up to the opened ends", {
  set.seed(41)
  n <- 100
  d <- data.frame(x = rnorm(n))
  d$y <- as.integer(0.3 + d$x + rnorm(n) > 0)
  fit <- vesk(y ~ x, tau = c(0.2, 0.35, 0.5, 0.65, 0.8), data = d,
              iter = 200L, burnin = 100L, chains = 2L)
  x <- cbind(x = seq(-2.5, 2.5, by = 0.25))
  # blocks of three rows and a single block give the same answer
  want <- expect_plain(fit, x, c(0.05, 0.95), cells = 3 * 200)
  expect_plain(fit, x, c(0.1, 0.9))
  # the grid's edges and the inside are all reached
  edges <- 1 - c(0.2, 0.8)
  expect_true(all(edges %in% want[, "fit"]))
  expect_true(any(want[, "lwr"] == edges[1]) && any(want[, "upr"] == edges[2]))

  # By hand: at the first level, the two middle draws of row x = 0 straddle
  # 0 with a negative median and those of row x = 1 with a positive one; at
  # the second, a draw of row x = 0 is exactly 0, which is not positive (it
  # turns negative again at the last level, so it never crosses); the
  # last level has an odd number of draws, one more than the others.
  tau <- c(0.25, 0.5, 0.75)
  fit <- hand_fit(tau,
                  intercepts = list(c(-3, -2, 1, 2), c(-1, 0, 1, 2),
                                    c(-0.4, -0.2, 1, 1.5, 3)),
                  slopes = list(c(2, 1.5, 1, 1), c(0.5, 1, 0.2, 0.1),
                                c(0.3, 0.3, 0.1, 0.5, 1)))
  x <- cbind(x = c(0, 1, -2, -10, 10, 0.4))
  want <- expect_plain(fit, x, c(0.25, 0.75))
  expect_equal(want[1:2, "fit"], c(1 - (0.25 + 0.5 * 0.25), 0.75))
})

test_that("estimates and interval ends at an edge are bounds, and the warning says what to do", {
  # The latent quantile is about qnorm(tau) + x: the row x = -10 is below
  # the grid at every draw, x = 10 above it, x = 0 inside.
  make <- function(tau, n) {
    set.seed(42)
    hand_fit(tau, lapply(tau, function(t) qnorm(t) + rnorm(40, sd = 0.05)),
             lapply(tau, function(t) exp(rnorm(40, sd = 0.05))), n = n)
  }
  x <- cbind(x = c(-10, 0, 10))
  cases <- list(
    # 2 coefficients and 100 observations locate levels from 0.02 to 0.98
    list(tau = c(0.25, 0.5, 0.75), n = 100L, x = x,
         text = c("1 of 3 probabilities lies above the grid of quantile levels: the latent quantile is positive at every level, so the probability is above 1 - min(tau) = 0.75, the estimate given, which is only a lower bound.",
                  "1 of 3 probabilities lies below the grid of quantile levels: the latent quantile is negative at every level, so the probability is below 1 - max(tau) = 0.25, the estimate given, which is only an upper bound.",
                  "1 credible interval reached 0.75, beyond which the grid can't place an end: its upper end is 1.",
                  "1 credible interval reached 0.25, below which the grid can't place an end: its lower end is 0.",
                  "Levels further out, down to tau = 0.02 and up to tau = 0.98, can locate them: with 100 observations and 2 coefficients, vesk() fits them without a warning. Refit with such levels added.")),
    # the grid already reaches as far as 50 observations locate levels
    list(tau = c(0.04, 0.5, 0.96), n = 50L, x = x,
         text = c("so the probability is above 1 - min(tau) = 0.96, the estimate given, which is only a lower bound.",
                  "The grid already reaches as far as 50 observations and 2 coefficients locate levels (vesk() warns when n * tau or n * (1 - tau) is below the number of coefficients), so read these values as bounds.")),
    # on one side only; 2 / 70 rounds up to 0.029
    list(tau = c(0.01, 0.5, 0.75), n = 70L, x = x,
         text = "Levels further out, up to tau = 0.971, can locate some of them: with 70 observations and 2 coefficients, vesk() fits them without a warning. Refit with such levels added; on the other side the grid already reaches as far as the data locate levels, so read those values as bounds."),
    list(tau = c(0.25, 0.5, 0.75), n = 100L, x = x[2:3, , drop = FALSE],
         text = "Levels further out, down to tau = 0.02, can locate them")
  )
  for (case in cases) {
    fit <- make(case$tau, case$n)
    w <- tryCatch(probability(fit, case$x, c(0.025, 0.975)),
                  warning = conditionMessage)
    for (text in case$text)
      expect_true(grepl(text, w, fixed = TRUE), info = paste(w, "\nlacks:", text))
  }

  # Every draw of the outer rows sits at one edge: their intervals are
  # one-sided, from the edge to 1 or from 0 to it, never of zero width;
  # with no interval, the warning speaks of the estimates alone.
  fit <- make(c(0.25, 0.5, 0.75), 100L)
  p <- suppressWarnings(probability(fit, x, c(0.025, 0.975)))
  expect_identical(unname(p[c(1, 3), ]), rbind(c(0.25, 0, 0.25), c(0.75, 0.75, 1)))
  expect_true(p[2, "lwr"] > 0.25 && p[2, "upr"] < 0.75 &&
                abs(p[2, "fit"] - 0.5) < 0.05)
  expect_warning(probability(fit, x, NULL), "so the probability is above")
  w <- tryCatch(probability(fit, x, NULL), warning = conditionMessage)
  expect_false(grepl("credible interval", w))
  expect_silent(probability(fit, x[2, , drop = FALSE], c(0.025, 0.975)))
  # a row with a missing or infinite value gives NA
  p <- probability(fit, cbind(x = c(0, NA, Inf)), c(0.025, 0.975))
  expect_true(all(is.finite(p[1, ])) && all(is.na(p[2:3, ])))
})
