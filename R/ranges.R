# The ranges of the samplers' scalars, as the .Call routines check them
# (src/samplers.h explains each beside its kind): a value outside its range
# made the sampler's arithmetic overflow. vesk() and the functions that
# make its arguments check the user's values against them before any
# sampling, naming the user's argument, so that the samplers' own check
# (which names theirs) is never what a user meets. Where a value reaches
# the samplers through the standardisation (init, sigma_init) it is checked
# after it, on the samplers' scale, and the range is given in the user's
# units.

sampler_limits <- list(
  # a scale whose square, or its reciprocal's, enters the sums of squares:
  # sqrt(1e-20 of the largest double), either way
  root = sqrt(.Machine$double.xmax * 1e-20),
  # a shape or rate of sigma's gamma prior
  sigma_prior = 1e120,
  # sigma's start times the largest of 1 and the response's size
  sigma_start = 1e-120,
  # a shape, rate, start or offset of the penalty prior
  penalty = .Machine$double.xmax * 1e-20,
  # degrees of freedom and scale of a half-t prior
  df = 1e6, scale = 1e-72,
  # a latent chain's starting linear predictor, in the response's units
  start = 1e60,
  # each weight within this factor of the median weight; the median
  weight_span = 1e76, weight_floor = 1e-132
)

# A positive number of at most `max`, the error in check_positive()'s words.
check_positive_upto <- function(x, name, max) {
  x <- check_positive(x, name)
  if (x > max)
    stop_arg(sprintf("'%s' must be a positive number of at most %s", name,
                     format(max, digits = 3)))
  x
}

# The prior of a half-t standard deviation, df and scale as the samplers
# take them; `arg` names the argument that holds them (NULL when they are
# prior_group()'s own).
check_half_t <- function(df, scale, arg = NULL) {
  lead <- if (is.null(arg)) "" else sprintf("'%s': ", arg)
  if (!is_number(df) || !is.finite(df) || df <= 0 || df > sampler_limits$df)
    stop_arg(sprintf(paste(
      "%s'df' must be a positive number of at most 1e6: beyond it the",
      "half-t is a half-normal to within 1e-6, and the samplers'",
      "arithmetic overflows far out"), lead))
  if (!is_number(scale) || !is.finite(scale) || scale < sampler_limits$scale)
    stop_arg(sprintf(paste(
      "%s'scale' must be a positive number of at least 1e-72: the samplers",
      "divide by about its fourth power"), lead))
  list(df = as.numeric(df), scale = as.numeric(scale))
}

# sigma's start on the samplers' scale, `value`, for the response `y` as
# the samplers see it: from the user's `sigma_init` (vesk_control(), on
# the data's scale, which `y_scale` maps), or from the response's spread.
# A chain started from dispersed values multiplies it by up to e either
# way, so the range is narrowed by e then.
check_sigma_start <- function(value, y, given, y_scale, dispersed) {
  lim <- sampler_limits
  lower <- max(1 / lim$root, lim$sigma_start / max(1, abs(y)))
  upper <- lim$root
  if (dispersed) {
    lower <- lower * exp(1)
    upper <- upper / exp(1)
  }
  if (value >= lower && value <= upper) return(invisible())
  if (given)
    stop_arg(sprintf(paste(
      "'sigma_init' of vesk_control() must be from %s to %s for this",
      "response (on the data's scale): sigma's square and its reciprocal's",
      "enter the sampler's sums of squares, and 1 / sigma must lie within",
      "1e120 of the response's size"),
      format(lower / y_scale, digits = 3), format(upper / y_scale, digits = 3)))
  stop_arg(sprintf(paste(
    "the response's spread is too small for the sampler's arithmetic with",
    "scale = FALSE: sigma would start at %s, beyond %s; fit with scale =",
    "TRUE (the default), which standardises it, or rescale it"),
    format(value, digits = 3), format(upper, digits = 3)))
}

# The starting values of a chain whose response is latent (binary,
# ordinal or censored), `start` on the samplers' scale (scale_init()):
# every row's linear predictor alpha + x b, formed on the data's scale
# from the design `x` (the sampled rows, before standardisation) and the
# user's `init`, at most sampler_limits$start in the response's units on
# the samplers' scale (1 for a latent utility, the largest of 1 and the
# scaled response `y` for a censored one).
check_latent_start <- function(init, x, scaling, type, y) {
  if (is.null(init) || !type %in% c("binary", "ordinal", "censored"))
    return(invisible())
  beta <- if (!is.null(init$beta)) as.double(init$beta) else rep(0, ncol(x))
  alpha <- if (!is.null(init$alpha)) init$alpha else 0
  fit <- design_times(x, beta) + alpha
  if (!scaling$identity) fit <- (fit - scaling$y_center) / scaling$y_scale
  unit <- if (type == "censored") max(1, abs(y)) else 1
  top <- max(abs(fit))
  if (top <= sampler_limits$start * unit) return(invisible())
  stop_arg(sprintf(paste(
    "'init' starts the chains too far out for the sampler's arithmetic:",
    "the linear predictor %sx beta reaches %s%s, beyond 1e60 times the",
    "response's size; start nearer the data, or leave 'init' out"),
    if (type == "censored") "" else "alpha + ", format(top, digits = 3),
    if (scaling$identity) "" else " on the standardised scale"))
}

# x b for a design held as a matrix or as its columns.
design_times <- function(x, beta) {
  if (!inherits(x, "vesk_columns")) return(drop(x %*% beta))
  fit <- rep(0, nrow(x))
  for (k in seq_along(beta)) if (beta[k] != 0) fit <- fit + x[, k] * beta[k]
  fit
}

# Case weights against the samplers' ranges beyond check_magnitudes()'s
# sums: each within weight_span of their median either way, the median at
# least weight_floor, and with sigma held at `held` each w_i held at least
# 1 / root. `w` are the weights of the sampled rows.
check_weight_ranges <- function(w, held = NULL) {
  if (is.null(w)) return(invisible())
  lim <- sampler_limits
  m <- stats::median(w)
  if (m < lim$weight_floor)
    stop_arg(sprintf(paste(
      "'weights' are too small for the sampler's arithmetic: their median",
      "is %s, below %s, where the prior of the scale outweighs the rows;",
      "divide the weights by their mean"),
      format(m, digits = 3), format(lim$weight_floor)))
  if (max(w) > m * lim$weight_span || min(w) < m / lim$weight_span) {
    far <- if (max(w) / m >= m / min(w)) max(w) / m else min(w) / m
    stop_arg(sprintf(paste(
      "'weights' span too much for the sampler's arithmetic: one is %s",
      "times their median, beyond a factor of %s either way; bring the",
      "extreme weights closer to the others"),
      format(far, digits = 3), format(lim$weight_span)))
  }
  if (!is.null(held) && min(w) * held < 1 / lim$root)
    stop_arg(sprintf(paste(
      "'weights' are too small for the sampler's arithmetic: with a binary",
      "response, whose scale is held at %s, each weight must be at least",
      "%s; multiply the weights by a common factor"),
      format(held), format(1 / lim$root / held, digits = 3)))
  invisible()
}

# A number of at least 0 and at most `max`, in check_nonnegative()'s words.
check_nonnegative_upto <- function(x, name, max) {
  x <- check_nonnegative(x, name)
  if (x > max)
    stop_arg(sprintf("'%s' must be a number of at least 0 and at most %s",
                     name, format(max, digits = 3)))
  x
}

# The value at which a binary model holds sigma: the reciprocal of the
# latent utility's scale, whose square and its reciprocal's enter the
# samplers' sums of squares.
check_sigma_fixed <- function(x) {
  x <- check_positive(x, "sigma_fixed")
  root <- sampler_limits$root
  if (x < 1 / root || x > root)
    stop_arg(sprintf(paste(
      "'sigma_fixed' must be a number from %s to %s: sigma's square and",
      "its reciprocal's enter the sampler's sums of squares"),
      format(1 / root, digits = 3), format(root, digits = 3)))
  x
}
