# Probabilities of the positive outcome of a binary fit, from its latent
# quantiles. The latent quantile Q(tau | x) rises with tau and y = 1 when
# the latent utility is above 0, so P(y = 1 | x) = 1 - tau* where
# Q(tau* | x) = 0. tau* is interpolated linearly between the fitted level at
# which the latent quantile first turns positive and the level before it.
# The grid locates only probabilities from 1 - max(tau) to 1 - min(tau): a
# latent quantile positive at every level gives 1 - min(tau), a lower bound,
# and one negative at every level 1 - max(tau), an upper bound.
#
# The pass over the levels and the draws is native (vesk_probability, in
# src/probability.cpp): for 200 rows at 21 levels of 18,000 draws,
# predict(type = "prob", interval = "credible") takes about 1.5 s of
# processor time on two busy cores, 2.8 times less than the same pass in R
# measured in the same run (bench/probability.R).

# P(y = 1 | x) by row of x: the estimate from the posterior medians of the
# latent quantiles and, with `probs`, the ends of a credible interval from
# the draws of the probability (draw d of every level together). An
# interval end at an edge of the grid is only a bound, so it is opened to 1
# (upper edge) or 0 (lower edge). Rows of x with a missing or infinite
# value give NA. Rows go in blocks of about `cells` draws of the
# probability, which is what a block holds at once.
probability <- function(fit, x, probs, cells = 2^22) {
  if (fit$response != "binary")
    stop_arg("type = \"prob\" is for a binary or ordinal response")
  if (length(fit$tau) < 2L)
    stop_arg("type = \"prob\" needs a fit at two or more quantile levels")
  if (isTRUE(fit$control$normalize))
    stop_arg("type = \"prob\" needs the latent utility on one scale at every ",
             "level, and normalize = TRUE rescales it in every sweep; refit ",
             "with the default vesk_control()")
  tau <- fit$tau
  cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
  # the rows' offsets enter as a last column whose coefficient is 1
  offset <- attr(x, "offset")
  if (!is.null(offset)) x <- cbind(as.matrix(x), offset)
  out <- matrix(NA_real_, nrow(x), length(cols), dimnames = list(NULL, cols))
  ok <- which(rowSums(!is.finite(x)) == 0)
  # the intercept and coefficients of every draw at every level
  levels <- lapply(seq_along(fit$fits), function(k) {
    draws <- pooled_draws(fit, k)
    beta <- draws[, fit$coefnames, drop = FALSE]
    list(alpha = if (fit$intercept) draws[, "(Intercept)"]
                 else rep(0, nrow(draws)),
         beta = if (is.null(offset)) beta else cbind(beta, 1))
  })
  size <- max(1L, floor(cells / nrow(levels[[1L]]$beta)))
  for (rows in split(ok, ceiling(seq_along(ok) / size)))
    out[rows, ] <- probability_block(levels, tau, x[rows, , drop = FALSE],
                                     probs)
  top <- 1 - tau[1L]
  bottom <- 1 - tau[length(tau)]
  open_high <- open_low <- logical(length(ok))
  if (!is.null(probs)) {
    open_high <- out[ok, "upr"] == top
    open_low <- out[ok, "lwr"] == bottom
    out[ok[open_high], "upr"] <- 1
    out[ok[open_low], "lwr"] <- 0
  }
  message <- edge_warning(fit, out[ok, "fit"], open_low, open_high)
  if (!is.null(message)) warning(message, call. = FALSE)
  out
}

# The estimate and, with `probs`, the interval ends of the rows of x (all
# finite), before the ends at an edge are opened; `levels` holds the draws
# of every level. The native routine (src/probability.cpp) makes one pass
# over the levels: the latent quantile alpha + beta x of every draw of a
# row, positive exactly when beta x > -alpha; the sign of a row's median
# from how many of its draws are positive, the median itself only where
# that count is even with the rest and at the level where the median turns
# positive and the level before, whose medians the interpolation needs; the
# draws of the probability from the first `kept` draws, which every level
# has. A row leaves the pass once its estimate is known and all its draws
# have crossed. The interval ends are the quantiles of those draws by row.
probability_block <- function(levels, tau, x, probs) {
  storage.mode(x) <- "double"
  scan <- .Call("vesk_probability", x, lapply(levels, `[[`, "alpha"),
                lapply(levels, `[[`, "beta"), as.double(tau),
                !is.null(probs), PACKAGE = "vesk")
  if (is.null(probs)) return(cbind(fit = scan$fit))
  ends <- apply(scan$draws, 2L, stats::quantile, probs = probs,
                names = FALSE)
  cbind(fit = scan$fit, lwr = ends[1L, ], upr = ends[2L, ])
}

# The warning for probabilities the grid does not locate, or NULL: how many
# estimates sit at each edge and what they then mean, how many interval
# ends were opened, and what to do. Levels further out locate such
# probabilities only where the data can: vesk() refuses a level with fewer
# than one observation expected beyond it and warns below as many as there
# are coefficients, so levels are suggested only down to (and up from)
# coefficients / n, rounded inwards; beyond that the values are bounds.
edge_warning <- function(fit, estimate, open_low, open_high) {
  tau <- fit$tau
  top <- 1 - tau[1L]
  bottom <- 1 - tau[length(tau)]
  above <- sum(estimate == top)
  below <- sum(estimate == bottom)
  opened_high <- sum(open_high)
  opened_low <- sum(open_low)
  if (above + below + opened_high + opened_low == 0) return(NULL)
  total <- length(estimate)
  lie <- function(count) if (count == 1) "lies" else "lie"
  n <- nobs.vesk(fit)
  coefficients <- length(fit$coefnames) + fit$intercept
  reach <- round_up(coefficients / n)
  low_side <- above + opened_high > 0
  high_side <- below + opened_low > 0
  beyond_low <- reach < tau[1L] - tau_tolerance
  beyond_high <- 1 - reach > tau[length(tau)] + tau_tolerance
  further <- c(
    if (low_side && beyond_low) sprintf("down to tau = %s", format(reach)),
    if (high_side && beyond_high)
      sprintf("up to tau = %s", format(1 - reach)))
  stuck <- (low_side && !beyond_low) || (high_side && !beyond_high)
  data <- sprintf("%d observations and %d coefficients", n, coefficients)
  advice <- if (length(further)) {
    paste0(
      sprintf(paste(
        "Levels further out, %s, can locate %s: with %s, vesk() fits them",
        "without a warning. Refit with such levels added"),
        paste(further, collapse = " and "),
        if (stuck) "some of them" else "them", data),
      if (stuck) paste(
        "; on the other side the grid already reaches as far as the data",
        "locate levels, so read those values as bounds") else "",
      ".")
  } else {
    sprintf(paste(
      "The grid already reaches as far as %s locate levels (vesk() warns",
      "when n * tau or n * (1 - tau) is below the number of coefficients),",
      "so read these values as bounds."), data)
  }
  paste(c(
    if (above) sprintf(paste(
      "%d of %d probabilities %s above the grid of quantile levels: the",
      "latent quantile is positive at every level, so the probability is",
      "above 1 - min(tau) = %s, the estimate given, which is only a lower",
      "bound."), above, total, lie(above), format(top)),
    if (below) sprintf(paste(
      "%d of %d probabilities %s below the grid of quantile levels: the",
      "latent quantile is negative at every level, so the probability is",
      "below 1 - max(tau) = %s, the estimate given, which is only an upper",
      "bound."), below, total, lie(below), format(bottom)),
    if (opened_high) sprintf(paste(
      "%d credible interval%s reached %s, beyond which the grid can't place",
      "an end: %s upper end is 1."), opened_high,
      if (opened_high > 1) "s" else "", format(top),
      if (opened_high > 1) "their" else "its"),
    if (opened_low) sprintf(paste(
      "%d credible interval%s reached %s, below which the grid can't place",
      "an end: %s lower end is 0."), opened_low,
      if (opened_low > 1) "s" else "", format(bottom),
      if (opened_low > 1) "their" else "its"),
    advice), collapse = " ")
}

# x rounded up to two significant digits.
round_up <- function(x) {
  digits <- 1 - floor(log10(x))
  ceiling(signif(x * 10^digits, 12)) / 10^digits
}
