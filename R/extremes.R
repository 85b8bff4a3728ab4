# Data whose size the samplers' arithmetic can't hold are refused before
# sampling, with what to change.
#
# Every sweep forms, for the intercept and for each coefficient k, the
# precision sum_i w_i x_ik^2 / v_i of its full conditional (the intercept's
# column is all ones, so its sum is that of the weights), in both the
# one-at-a-time and the joint update. The mixing variables v_i are of the
# order of the residuals, and a few of them, over thousands of sweeps, many
# times smaller. Once such a sum passes the largest double the precision is
# infinite: the one-at-a-time step then draws the coefficient as exactly 0
# in every sweep, and the joint draw falls back to it. Measured on 60 rows
# (bench/extremes.R): a predictor of size 1e152 (a sum of squares near
# 6e305) gave wrong draws without an error, 1e151 did not in 12,000 sweeps;
# equal weights of 1e300 (a sum near 6e301) failed in some runs and 1e302
# in all of them. The bound below, 1e-20 of the largest double, is 13
# orders of magnitude below the smallest sum that failed: room for the
# smaller v_i that far longer runs and extreme quantile levels reach.
magnitude_limit <- .Machine$double.xmax * 1e-20

# Stops when the response (y, a double vector of one value per row, read
# when the fit does not standardise it), the weights or a column of the
# sampled design (x, before standardisation, with `scaling` from
# scaling_of()) make a sum of weighted squares on the samplers' scale
# beyond magnitude_limit. The weights are named first, since they enter
# every sum; a column is named when the fit does not standardise it.
#
# A row's mixing variable is of the order of its residual, or of
# 1 / (sigma w_i) where the residual is smaller, as it is for a row far
# heavier than the rest, which pulls the fit through it. sigma adapts to
# the bulk of the rows, so a row of about the median weight m (or any
# lighter row) enters the sums with its weight, a far heavier one with
# about w_i^2 / m: on 60 rows, one weight of 1e154 among weights
# of 1 made the one-at-a-time draws NaN, 1e150 did not. For a binary
# response sigma is mostly held (at `held`, see held_sigma()), and every
# row then enters with about w_i^2 held: equal weights of 1e150 made the
# draws NaN in both updates, 1e140 did not. A standardised column has mean
# square 1, so its sum is at most n times the largest of these row weights,
# and the columns are read one by one only when that is over the limit.
check_magnitudes <- function(x, weights, scaling, held = NULL, y = NULL) {
  log_limit <- log(magnitude_limit)
  # the response's squares enter the residuals' sums as its columns do
  if (scaling$identity && is.double(y) && log_weighted_squares(y) > log_limit)
    stop_arg(sprintf(paste(
      "the response is too large for the sampler's arithmetic with",
      "scale = FALSE: its sum of squares is beyond about %s and overflows in",
      "its sweeps; fit with scale = TRUE (the default), which standardises",
      "it, or rescale it"), format(magnitude_limit, digits = 2)))
  log_top <- 0
  rows <- NULL
  if (!is.null(weights)) {
    if (log_weighted_squares(1, weights) > log_limit)
      stop_weights(sprintf("they sum to %s", format(sum(weights), digits = 3)))
    # each row's weight in the sums, in logs (its square may overflow)
    typical <- if (is.null(held)) stats::median(weights) else 1 / held
    log_rows <- log(weights) + pmax(0, log(weights) - log(typical))
    log_top <- max(log_rows)
    rows <- exp(log_rows - log_top)
    if (log_top + log(sum(rows)) > log_limit) stop_weights_rows(weights, held)
  }
  rms <- if (scaling$identity) column_stats(x, FALSE)[2, ] else rep(1, ncol(x))
  bound <- log(nrow(x)) + log_top + 2 * log(rms)
  for (k in which(bound > log_limit)) {
    v <- x[, k]
    if (!scaling$identity) v <- (v - scaling$center[k]) / scaling$scale[k]
    if (log_top + log_weighted_squares(v, rows) <= log_limit) next
    name <- colnames(x)[k]
    if (scaling$identity)
      stop_arg(sprintf(paste(
        "predictor '%s' is too large for the sampler's arithmetic with",
        "scale = FALSE: its sum of %ssquares is beyond about %s and",
        "overflows in its sweeps; fit with scale = TRUE (the default), which",
        "standardises it, or rescale it"),
        name, if (is.null(weights)) "" else "weighted ",
        format(magnitude_limit, digits = 2)))
    if (log_weighted_squares(v, weights) > log_limit)
      stop_weights(sprintf("with predictor '%s' they make a sum of squares",
                           name))
    stop_weights_rows(weights, held)
  }
  invisible()
}

# The errors of weights too large for the sums: by their size, which their
# mean takes away, or by the rows that enter them with about their weight
# squared (see check_magnitudes()).
stop_weights <- function(what) {
  stop_arg(sprintf(paste(
    "'weights' are too large for the sampler's arithmetic: %s, beyond about",
    "%s, and such sums overflow in its sweeps; divide the weights by their",
    "mean"), what, format(magnitude_limit, digits = 2)))
}

stop_weights_rows <- function(weights, held) {
  limit <- format(magnitude_limit, digits = 2)
  if (!is.null(held))
    stop_arg(sprintf(paste(
      "'weights' are too large for the sampler's arithmetic: with a binary",
      "response, whose scale is held, a row enters its sums of squares with",
      "about its weight squared, and weights up to %s make those sums pass",
      "about %s and overflow; divide the weights by their mean"),
      format(max(weights), digits = 3), limit))
  stop_arg(sprintf(paste(
    "'weights' span too much for the sampler's arithmetic: the largest is %s",
    "times their median, and a row far heavier than the median enters its",
    "sums of squares with about its weight squared over the median, which",
    "passes about %s and overflows; bring the largest weights closer to the",
    "others"), format(max(weights) / stats::median(weights), digits = 3),
    limit))
}

# The value at which a binary model holds sigma, or NULL where it is drawn:
# the normal prior's sampler holds it at 1, the penalised priors' at
# sigma_fixed unless fix_sigma is off.
held_sigma <- function(binary, prior, control) {
  if (!binary) return(NULL)
  if (prior$type == "normal") return(1)
  if (control$fix_sigma) control$sigma_fixed
}

# log(sum(w * v^2)) (w = 1 when NULL), formed without overflow: v and w are
# divided by their largest absolute values first.
log_weighted_squares <- function(v, w = NULL) {
  top <- max(abs(v))
  if (!(top > 0)) return(-Inf)
  u <- (v / top)^2
  if (is.null(w)) return(2 * log(top) + log(sum(u)))
  wtop <- max(w)
  2 * log(top) + log(wtop) + log(sum((w / wtop) * u))
}

# The bounds of prior_*(clamp = TRUE) and of the adaptive lasso's guards
# are fixed intervals set for rows of weight about 1: sigma, for instance,
# is held to [1e-6, 1e6], while weights of mean m make its posterior about
# m times smaller. Measured (bench/extremes.R, standardised data), the
# lasso's clamp held more than 1 in 100 draws at mean weights of 1e-3 and
# 1e3, not at 1e-2 and 1e2; the normal prior's held sigma at 1e8, where
# the coefficients kept an eighth of their spread. Weights whose mean over
# the rows of positive weight lies outside [1e-2, 1e2] are refused with a
# bound switched on: the fixed bounds would cut into the posterior.
check_bounds_weights <- function(prior, weights) {
  if (is.null(weights)) return(invisible())
  on <- isTRUE(prior$clamp) || any(prior$guard %||% FALSE)
  m <- mean(weights)
  if (!on || (m >= 1e-2 && m <= 1e2)) return(invisible())
  what <- if (prior$type == "adaptive_lasso")
    "the guards of prior_adaptive_lasso()"
  else sprintf("the bounds of %s(clamp = TRUE)", prior_function(prior))
  stop_arg(sprintf(paste(
    "'weights' have mean %s, but %s are set for rows of weight about 1:",
    "with weights whose mean is outside [0.01, 100] they would hold the",
    "draws. Divide the weights by their mean, or leave the bounds off",
    "(the default)"),
    format(m, digits = 3), what))
}

prior_function <- function(prior) {
  switch(prior$type, normal = "prior_normal", lasso = "prior_lasso",
         adaptive_lasso = "prior_adaptive_lasso")
}
