# An ordinal response: an ordered factor with J >= 3 levels, read as the
# categories 1..J of a latent response
#   z_i = alpha + x_i beta + e_i,  e_i asymmetric Laplace at level tau,
# of rate w_i (its case weight; the latent scale is held at 1), with
# y_i = j when gamma_(j-1) < z_i <= gamma_j. gamma_1 is held at 0, which
# identifies the intercept, and the free cut-points gamma_2..gamma_(J-1)
# are drawn by the samplers. What the fit and its methods need of it: the
# categories, the samplers' cut-point settings, the cut-points' draws and
# the category probabilities of the asymmetric Laplace distribution
# function.

# The levels of the response as declared, before the model frame dropped
# those without rows: an ordinal response's empty category is an error,
# which the dropped level would hide. NULL unless the response is an
# ordered factor.
declared_levels <- function(frame, call, env) {
  y <- if (attr(attr(frame, "terms"), "response") == 1L) frame[[1L]]
  if (!is.ordered(y)) return(NULL)
  terms <- attr(frame, "terms")
  data <- if (!is.null(call$data)) eval(call$data, env)
  full <- tryCatch(eval(attr(terms, "variables")[[2L]], data,
                        environment(terms)), error = function(e) NULL)
  if (is.ordered(full)) levels(full) else levels(y)
}

# The response of an ordered factor with three or more declared levels:
# the categories 1..J as integers.
ordinal_response <- function(y, declared, response) {
  if (response != "auto")
    stop_arg(sprintf(paste(
      "an ordered factor with %d levels is fitted as ordinal; leave",
      "'response' at \"auto\", not \"%s\""), length(declared), response))
  y <- factor(as.character(y), levels = declared)
  list(y = as.integer(y), type = "ordinal", levels = declared)
}

# Every category must hold a row that the samplers see: a category without
# one has no data to place its cut-points, and the posterior of the gap
# around it would be its prior's.
check_categories <- function(y, levels, every) {
  counts <- tabulate(y, length(levels))
  empty <- which(counts == 0L)
  if (length(empty))
    stop_arg(sprintf(paste(
      "every category of an ordinal response must have rows%s; %s %s none:",
      "drop the empty level%s (droplevels()) or merge %s with a neighbour"),
      if (every) "" else " of positive weight",
      quote_names(levels[empty]), if (length(empty) > 1) "have" else "has",
      plural(empty), if (length(empty) > 1) "them" else "it"))
  invisible(counts)
}

# The names of the cut-points, one per pair of neighbouring levels:
# "cut[low|mid]" separates low from mid.
cut_names <- function(levels) {
  sprintf("cut[%s|%s]", levels[-length(levels)], levels[-1L])
}

# The first cut-point is held at 0 and left out of the draws; the others
# are columns of the draws.
free_cut_names <- function(fit) {
  if (fit$response != "ordinal") return(character())
  cut_names(fit$levels)[-1L]
}

# The asymmetric Laplace quantile function at level tau, rate 1.
ald_quantile <- function(u, tau) {
  ifelse(u <= tau, log(u / tau) / (1 - tau), -log((1 - u) / (1 - tau)) / tau)
}

# What the samplers need of an ordinal response that does not change with
# the chain: the share of the rows in each category or below and the rows'
# mean weight, for the starting cut-points at each level, and the step's
# settings.
#
# cut_var, the prior variance of each log gap between cut-points: 4 (a
# standard deviation of 2) puts 95% of the prior on gaps from 0.02 to 50
# on the latent scale. The asymmetric Laplace error of rate 1 has a
# standard deviation from 2.8 (tau = 0.5) to about 20 (tau = 0.05 or
# 0.95), so the prior holds every gap from a hundredth of the error's
# spread to several times it, and leaves the data to place them; it only
# keeps a gap whose categories say nothing of it (a level that no row
# separates) from drifting without end.
#
# cut_step, the random walk's starting step on the log gaps, of the order
# of the posterior spread of a log gap (about sqrt(J / n) when each
# category holds n / J of the n rows), times
# 2.4 / sqrt(J - 2) (the scaling of Gelman, Roberts and Gilks 1996); it
# adapts in the burn-in towards cut_target, 0.44 for one free cut-point
# and lower for more, down to 0.234 (Roberts and Rosenthal 2001).
cut_gap_var <- 4

ordinal_settings <- function(y, weights, ncat, burnin) {
  n <- length(y)
  shares <- cumsum(tabulate(y, ncat))[-ncat] / n
  free <- ncat - 2L
  list(shares = shares, rate = if (is.null(weights)) 1 else mean(weights),
       values = list(
         ncat = ncat, cut_var = cut_gap_var,
         cut_step = min(1, max(0.01, 2.4 / sqrt(free) * sqrt(ncat / n))),
         cut_target = if (free <= 5L) c(0.44, 0.35, 0.31, 0.28, 0.26)[free]
                      else 0.234,
         cut_adapt = burnin))
}

# The starting cut-points and intercept at level tau, on the latent
# scale: those of the model without predictors that puts each category's
# share of the rows below its cut-point, gamma_j - alpha = Q(s_j) / r with
# Q the asymmetric Laplace quantile function at tau (rate 1), s_j the
# share of the rows in categories 1..j and r the rows' mean weight (a
# row's latent error has its weight as rate). With gamma_1 = 0,
# alpha = -Q(s_1) / r. (With standardised predictors the intercept is the
# latent quantile at their means, which that model estimates.)
# Neighbouring shares are never equal: every category has rows.
ordinal_start <- function(shares, rate, tau) {
  q <- ald_quantile(shares, tau) / rate
  list(cut_init = q - q[1L], alpha = -q[1L])
}

# The cut-point draws of a run's kept sweeps, with the first (held at 0)
# left out and the others named.
cut_columns <- function(cut, kept, levels) {
  out <- cut[kept, -1L, drop = FALSE]
  colnames(out) <- cut_names(levels)[-1L]
  out
}

# The log probability that an asymmetric Laplace variable at level tau of
# rate 1 lies in (a, b], elementwise over a and b (either end may be
# infinite), with the distribution function
#   F(t) = tau exp((1 - tau) t)         for t <= 0,
#   F(t) = 1 - (1 - tau) exp(-tau t)    for t > 0,
# formed on the side of 0 where the interval lies so that no two nearly
# equal numbers are subtracted. A missing end gives NA. Each side's form
# is evaluated at its own elements only; the result has the shape of the
# longer of a and b.
ald_log_interval <- function(a, b, tau) {
  n <- max(length(a), length(b))
  shape <- if (length(a) == n) a else b
  a <- rep_len(as.vector(a), n)
  b <- rep_len(as.vector(b), n)
  out <- rep(NA_real_, n)
  across <- which(a <= 0 & b > 0)
  out[across] <- log(-(1 - tau) * expm1(-tau * b[across]) -
                       tau * expm1((1 - tau) * a[across]))
  below <- which(b <= 0)
  out[below] <- log(tau) + (1 - tau) * b[below] +
    log(-expm1((1 - tau) * (a[below] - b[below])))
  above <- which(a > 0)
  out[above] <- log1p(-tau) - tau * a[above] +
    log(-expm1(-tau * (b[above] - a[above])))
  attributes(out) <- attributes(shape)
  out
}

# The cut-points gamma_0..gamma_J of every draw at level k, draws by J + 1:
# -Inf, 0 (held), the free ones, Inf; of the level's draws `draws` when
# given.
cut_points <- function(fit, k, draws = pooled_draws(fit, k)) {
  cbind(-Inf, 0, draws[, free_cut_names(fit), drop = FALSE], Inf,
        deparse.level = 0)
}

# The log probability of category y (one per row) for every draw, draws by
# rows: F(w (gamma_y - mu)) against F(w (gamma_(y-1) - mu)), mu the draws'
# latent quantiles (draws by rows), w the rows' case weights (the rate of
# the latent error; NULL for 1). A row of weight 0 has the limit as w goes
# to 0: tau in the first category, 1 - tau in the last, and in a middle
# one w tau (1 - tau) times the gap, whose log w is left out, as for a
# continuous response's row of weight 0. `cuts` are the draws' cut-points
# (cut_points()).
ordinal_log_lik <- function(fit, k, mu, y, w = NULL, cuts = cut_points(fit, k)) {
  tau <- fit$tau[k]
  lower <- cuts[, y, drop = FALSE]
  upper <- cuts[, y + 1L, drop = FALSE]
  a <- lower - mu
  b <- upper - mu
  if (!is.null(w)) {
    a <- sweep(a, 2L, w, "*")
    b <- sweep(b, 2L, w, "*")
  }
  # an infinite end stays infinite whatever the weight
  a[lower == -Inf] <- -Inf
  b[upper == Inf] <- Inf
  out <- ald_log_interval(a, b, tau)
  zero <- if (is.null(w)) integer() else which(w == 0)
  if (length(zero)) {
    J <- length(fit$levels)
    yz <- y[zero]
    gap <- upper[, zero, drop = FALSE] - lower[, zero, drop = FALSE]
    limit <- log(tau * (1 - tau) * gap)
    limit[, yz == 1L] <- log(tau)
    limit[, yz == J] <- log1p(-tau)
    out[, zero] <- limit
  }
  # named by the rows, as mu's columns are, not by the cut-points taken
  dimnames(out) <- dimnames(mu)
  out
}

# The probability of every category at the rows of x (the rows `rows` of
# x when given) for every draw of level k (of the draws `index` when
# given): an array of draws by rows by categories, each row of weight 1.
# `draws` are the level's draws of `index`, for a caller that has them at
# hand.
category_draws <- function(fit, k, x, rows = NULL, index = NULL,
                           draws = kept_draws(fit, k, index)) {
  mu <- t(linear_draws(fit, k, x, rows, index, draws))
  J <- length(fit$levels)
  cuts <- cut_points(fit, k, draws)
  out <- array(NA_real_, c(nrow(mu), ncol(mu), J),
               dimnames = list(NULL, rownames(x)[rows %||% TRUE], fit$levels))
  for (j in seq_len(J))
    out[, , j] <- exp(ald_log_interval(cuts[, j] - mu, cuts[, j + 1L] - mu,
                                       fit$tau[k]))
  out
}

# predict(type = "prob") of an ordinal fit at each level: the posterior
# mean of each category's probability (which sums to 1 over the
# categories, as posterior medians need not) and, with `probs`, the ends
# of its central credible interval, from the draws of the probability.
# Rows of x with a missing value give NA. With `draws`, the draws. The
# rows go in blocks (row_blocks()), which is what a block holds at once.
ordinal_probabilities <- function(fit, x, probs, draws, ids) {
  ok <- which(complete_rows(x))
  J <- length(fit$levels)
  by_level(fit, seq_along(fit$fits), function(k) {
    pooled <- pooled_draws(fit, k)
    blocks <- row_blocks(ok, nrow(pooled) * J)
    if (draws) {
      out <- array(NA_real_, c(nrow(pooled), nrow(x), J),
                   dimnames = list(NULL, ids, fit$levels))
      for (rows in blocks)
        out[, rows, ] <- category_draws(fit, k, x, rows, draws = pooled)
      return(out)
    }
    cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
    out <- array(NA_real_, c(nrow(x), length(cols), J),
                 dimnames = list(ids, cols, fit$levels))
    for (rows in blocks) {
      d <- category_draws(fit, k, x, rows, draws = pooled)
      out[rows, "fit", ] <- colMeans(d)
      if (!is.null(probs)) {
        ends <- apply(d, 2:3, stats::quantile, probs = probs, names = FALSE)
        out[rows, "lwr", ] <- ends[1L, , ]
        out[rows, "upr", ] <- ends[2L, , ]
      }
    }
    if (!is.null(probs)) return(out)
    matrix(out[, "fit", ], nrow(x), J, dimnames = list(ids, fit$levels))
  })
}

# The categories of an ordinal response in newdata, by the fit's levels.
newdata_categories <- function(fit, y) {
  cat <- match(as.character(y), fit$levels)
  if (anyNA(cat))
    stop_arg(sprintf(
      "the response in 'newdata' must take the levels of the fit (%s)",
      paste(fit$levels, collapse = ", ")))
  cat
}

# The prior of an ordinal fit's free cut-points, in words, for
# prior_summary(): each log gap is normal, as the cut-point step draws it.
cut_prior_line <- function(levels) {
  J <- length(levels)
  sprintf(paste0("log(gamma_j - gamma_(j-1)) ~ N(0, %s), %s; gamma_1 = ",
                 "0 (held)"), format(cut_gap_var),
          if (J == 3L) "j = 2" else sprintf("j = 2..%d", J - 1L))
}

# pp_check()'s bars of an ordinal fit, on the categories 1..J, labelled
# by the fit's levels. bayesplot's bars come with an x scale of their
# own, which this one replaces; ggplot2's message that it does so is
# muffled.
label_categories <- function(plot, fit, type) {
  if (fit$response != "ordinal" || !type %in% c("bars", "bars_grouped"))
    return(plot)
  scale <- ggplot2::scale_x_continuous(breaks = seq_along(fit$levels),
                                       labels = fit$levels)
  suppressMessages(plot + scale)
}

# The model in one line for an ordinal fit, for print(), summary() and
# plot().
ordinal_line <- function(levels, prior) {
  sprintf("Ordinal response (%d levels, %s; %s held at 0), %s prior",
          length(levels), paste(levels, collapse = " < "),
          cut_names(levels)[1L], prior)
}
