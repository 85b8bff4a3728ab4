# A censored continuous response: a survival::Surv response read as the
# interval (lower, upper] in which each row's response lies, and what the
# methods need of it: the counts of censored rows, the log probability of
# an interval under the asymmetric Laplace likelihood and the censoring
# limits of the observed response.

# Iterations per chain when 'iter' is not given: 6000, and 24000 for a
# censored response. Given the latent values of the censored rows and
# their mixing variables, the intercept, the coefficients and the scale are
# held near where those values were drawn. On AER's Affairs data, three
# rows in four censored at 0, the scale's full conditional given them is
# narrow and its ESS fell to 300 to 600 of 18000 draws at every level (an
# autocorrelation of 0.85 at lag 1 that decays over some 50 sweeps), and at
# the median, where most rows lie below the fitted quantile's censoring
# point, the coefficients' to 750. bench/affairs-mixing.R measures both
# readings of that data at three levels: 6000 iterations warned in 5 fits
# of 6, 12000 in 1 of 6, 24000 in none of 12 (R-hat at most 1.005, ESS at
# least 1356), at four times the time. bench/affairs-moves.R prototypes the
# sampler changes that would let a censored chain mix at 6000.
default_iter <- function(type) if (identical(type, "censored")) 24000L else 6000L

# The Surv types that vesk fits; "interval2" arrives as "interval".
surv_types <- c("right", "left", "interval")

# The response of a Surv object as intervals, one per row, on the data's
# scale: lower == upper where the response was observed, lower = -Inf
# where it was censored from the left (it is at most upper), upper = Inf
# where censored from the right (it is above lower), both finite for an
# interval. The object is read by its structure alone, as survival builds
# it: a matrix with columns time and status ("right", "left") or time1,
# time2 and status ("interval"), and its type in attribute "type". Status
# 1 is an observed row; 0 a censored one of the type's side; for
# "interval" 0 right, 2 left (at time1) and 3 an interval (time1, time2].
# `y` is one value per row, from interval_values(): where each latent
# response starts, and what the standardisation reads.
surv_intervals <- function(y) {
  type <- attr(y, "type")
  if (!is.character(type) || length(type) != 1L || !type %in% surv_types)
    stop_arg(sprintf(paste(
      "a Surv response must be of type \"right\", \"left\", \"interval\" or",
      "\"interval2\"; type \"%s\" can't be fitted as censored"),
      paste(format(type), collapse = " ")))
  m <- unclass(y)
  width <- if (type == "interval") 3L else 2L
  if (!is.numeric(m) || !is.matrix(m) || ncol(m) != width)
    stop_arg(sprintf("a Surv response of type \"%s\" must have %d columns",
                     type, width))
  time <- as.double(m[, 1L])
  status <- m[, width]
  codes <- if (type == "interval") 0:3 else 0:1
  bad <- which(!is.na(status) & !status %in% codes)
  if (length(bad))
    stop_arg(sprintf("the status of a Surv response of type \"%s\" must be %s; row %d has %s",
                     type, paste(codes, collapse = ", "), bad[1L],
                     format(status[bad[1L]])))
  lower <- upper <- time
  if (type == "right") {
    upper[status %in% 0] <- Inf
  } else if (type == "left") {
    lower[status %in% 0] <- -Inf
  } else {
    upper[status %in% 0] <- Inf
    lower[status %in% 2] <- -Inf
    two <- status %in% 3
    upper[two] <- as.double(m[two, 2L])
  }
  check_intervals(lower, upper)
  list(y = interval_values(lower, upper), lower = lower, upper = upper,
       surv_type = type)
}

# One value per row that stands for the row's response, from which the
# response is standardised and the chains start their latent values and
# their scale: the observed value; the finite end of an interval censored
# on one side; and for an interval with both ends finite, its point
# nearest the median of every finite end (the median of all rows' values
# and ends, which a few extreme ends cannot move). An interval that holds
# that median counts by it, one beside it by its inner end: (-1e6, 0.5] is
# censoring from the left at 0.5 in practice and counts as 0.5, where its
# middle, -5e5, would make the response's spread that of its far end.
interval_values <- function(lower, upper) {
  ends <- c(lower[is.finite(lower)], upper[is.finite(upper) & upper != lower])
  centre <- if (length(ends)) stats::median(ends) else 0
  two <- is.finite(lower) & is.finite(upper)
  ifelse(two, pmin(pmax(centre, lower), upper),
         ifelse(is.finite(lower), lower, upper))
}

# Intervals that no row can lie in stop here with the row named: limits
# that are not finite where they should be, a lower limit above the upper
# one, and a row censored on both sides, which says nothing of its
# response. Rows that are NA throughout were dropped by na.action.
check_intervals <- function(lower, upper) {
  known <- !(is.na(lower) & is.na(upper))
  row <- function(i) which(known)[i][1L]
  ok <- !is.na(lower[known]) & !is.na(upper[known]) &
    lower[known] != Inf & upper[known] != -Inf
  if (!all(ok))
    stop_arg(sprintf(paste(
      "the response's limits must be numbers, finite where the row was",
      "observed; row %d has (%s, %s]"), row(which(!ok)),
      format(lower[known][!ok][1L]), format(upper[known][!ok][1L])))
  lo <- lower[known]
  up <- upper[known]
  if (any(lo > up))
    stop_arg(unordered_message(row(which(lo > up)), lo[lo > up][1L],
                               up[lo > up][1L]))
  both <- lo == -Inf & up == Inf
  if (any(both))
    stop_arg(sprintf(paste(
      "row %d's response is censored on both sides, so it says nothing of",
      "the response; drop it"), row(which(both))))
  invisible()
}

unordered_message <- function(row, lower = NULL, upper = NULL) {
  sprintf("the response's limits must be ordered: row %d has its upper limit%s below its lower limit%s",
          row, if (is.null(upper)) "" else paste0(" ", format(upper)),
          if (is.null(lower)) "" else paste0(" ", format(lower)))
}

# survival::Surv() turns an interval whose ends are not ordered into a
# row with a missing status (and other ends), which na.action would drop
# without a word. A missing status beside ends that are not missing comes
# from nothing else: such a row is an error in the data, named here from
# the frame with every row.
check_surv_order <- function(frame) {
  y <- if (attr(attr(frame, "terms"), "response") == 1L) frame[[1L]]
  if (!inherits(y, "Surv") || !identical(attr(y, "type"), "interval") ||
      NCOL(y) != 3L)
    return(invisible())
  m <- unclass(y)
  bad <- which(is.na(m[, 3L]) & !is.na(m[, 1L]) & !is.na(m[, 2L]))
  if (length(bad)) stop_arg(unordered_message(bad[1L]))
  invisible()
}

# The censored response as vesk() keeps it: the intervals on the data's
# scale, the Surv type and how many rows were censored, counted over the
# rows that the samplers see (`sampled`).
censoring_of <- function(resp, sampled) {
  lower <- resp$lower[sampled]
  upper <- resp$upper[sampled]
  list(lower = resp$lower, upper = resp$upper, surv_type = resp$surv_type,
       rows = length(lower),
       counts = c(left = sum(lower == -Inf), right = sum(upper == Inf),
                  interval = sum(is.finite(lower) & is.finite(upper) &
                                   lower < upper)))
}

# What was censored, in words: "23 of 100 rows censored", with the kinds
# when there are several.
censoring_phrase <- function(censoring) {
  counts <- censoring$counts
  kinds <- counts[counts > 0]
  out <- sprintf("%d of %d rows censored", sum(counts), censoring$rows)
  if (length(kinds) > 1L)
    out <- sprintf("%s (%s)", out,
                   paste(kinds, names(kinds), collapse = ", "))
  out
}

# The model in one line, for print(), summary() and plot().
model_line <- function(response, prior, censoring = NULL, levels = NULL) {
  if (response == "ordinal") return(ordinal_line(levels, prior))
  if (response == "censored")
    return(sprintf("Censored response (%s): %s; %s prior",
                   censoring$surv_type, censoring_phrase(censoring), prior))
  sprintf("%s response%s, %s prior", capitalise(response),
          if (is.null(levels)) ""
          else sprintf(" (positive outcome: %s)", levels[2L]), prior)
}

# The log probability that a row's response lies in (lower, upper] under
# the asymmetric Laplace distribution at level tau with location mu and
# scale 1 / s: a matrix of draws by rows from mu (draws by rows), s (one
# per draw, or draws by rows) and the rows' ends: F(b) - F(a) for
# a = s (lower - mu) and b = s (upper - mu), F the distribution function of
# rate 1 (see ald_log_interval()).
interval_log_prob <- function(mu, s, lower, upper, tau) {
  a <- s * sweep(-mu, 2L, lower, "+")
  b <- s * sweep(-mu, 2L, upper, "+")
  a[, lower == -Inf] <- -Inf
  b[, upper == Inf] <- Inf
  ald_log_interval(a, b, tau)
}

# The censoring limits of rows for the quantile of the observed response:
# a row's observed response is its latent response held within
# [lower, upper], so its quantile is the latent quantile so held. From
# `limits` when given: one number or one per row, on the side that the
# fit was censored on, or a matrix with columns lower and upper (-Inf or
# Inf for a side without one); one infinite number, Inf or -Inf, asks for
# the latent response itself. Otherwise from the censored rows of the
# response (newdata's when it holds one with censored rows, else the
# fit's): with fixed censoring, as at a detection limit, the one limit
# that the censored rows of a side share is every row's. With random
# censoring the rows of a side have limits of their own, and a Surv
# object does not record those of its observed rows: that side is left
# open, so the predictions are of the latent response on it, and a
# message says so and how to ask for the censored one.
observed_limits <- function(fit, limits, newdata, n) {
  if (!is.null(limits)) return(given_limits(fit, limits, n))
  source <- fit$censoring
  if (!is.null(newdata)) {
    theirs <- tryCatch(newdata_intervals(fit, newdata), error = function(e) NULL)
    if (!is.null(theirs) && any(theirs$lower != theirs$upper)) source <- theirs
  }
  lower <- unique(source$upper[source$lower == -Inf])
  upper <- unique(source$lower[source$upper == Inf])
  random <- c(left = length(lower) > 1L, right = length(upper) > 1L)
  if (any(random)) {
    held <- if (random[["left"]]) length(upper) == 1L else length(lower) == 1L
    message(random_censoring_message(random, held && !all(random)))
    if (random[["left"]]) lower <- numeric()
    if (random[["right"]]) upper <- numeric()
  }
  list(lower = rep(if (length(lower)) lower else -Inf, n),
       upper = rep(if (length(upper)) upper else Inf, n))
}

# What the predictions of a randomly censored response are, and how to
# ask for the censored or the latent response instead. `random` says, by
# side, whose censored rows have limits that differ; `held` whether the
# other side keeps the one limit that its censored rows share.
random_censoring_message <- function(random, held = FALSE) {
  sides <- names(random)[random]
  both <- length(sides) == 2L
  bound <- if (!both && sides == "left") "lower" else "upper"
  sprintf(paste(
    "vesk: the rows censored %s have different limits (random censoring),",
    "and a Surv response does not record the limits of its observed rows,",
    "so these predictions are of the latent, uncensored, response%s. For",
    "the censored response give each row's limit in 'limits' (%s);",
    "limits = %s asks for the latent response and says nothing"),
    if (both) "from the left and from the right" else paste("from the", sides),
    if (held) sprintf(" held only at the %s side's one limit",
                      if (bound == "lower") "upper" else "lower") else "",
    if (both) "a matrix with columns lower and upper"
    else sprintf("the %s limits, or a matrix with columns lower and upper",
                 bound),
    if (bound == "lower") "-Inf" else "Inf")
}

given_limits <- function(fit, limits, n) {
  if (is.data.frame(limits)) limits <- as.matrix(limits)
  if (!is.numeric(limits) || anyNA(limits))
    stop_arg("'limits' must be numbers without NA")
  if (is.matrix(limits) && ncol(limits) == 2L) {
    if (!nrow(limits) %in% c(1L, n))
      stop_arg(sprintf("'limits' must have one row or one per row of the data (%d)", n))
    lower <- rep_len(limits[, 1L], n)
    upper <- rep_len(limits[, 2L], n)
  } else if (length(limits) == 1L && is.infinite(limits)) {
    # no limit on any side: the latent response
    lower <- rep(-Inf, n)
    upper <- rep(Inf, n)
  } else {
    if (!length(limits) %in% c(1L, n) ||
        (!is.null(dim(limits)) && NCOL(limits) > 1L))
      stop_arg(sprintf(paste(
        "'limits' must be one number, one per row of the data (%d) or a",
        "matrix with columns lower and upper"), n))
    counts <- fit$censoring$counts
    one_side <- (counts[["left"]] > 0) != (counts[["right"]] > 0)
    if (counts[["interval"]] > 0 || !one_side)
      stop_arg("'limits' must be a matrix with columns lower and upper ",
               "(-Inf or Inf for a side without one) unless the fit was ",
               "censored on one side only; Inf alone asks for the latent ",
               "response")
    lower <- rep(-Inf, n)
    upper <- rep(Inf, n)
    # an infinite limit is no limit, whichever its sign
    given <- rep_len(as.double(limits), n)
    if (counts[["left"]] > 0) lower <- ifelse(is.infinite(given), -Inf, given)
    else upper <- ifelse(is.infinite(given), Inf, given)
  }
  if (any(lower > upper))
    stop_arg("'limits' must be ordered: a lower limit is above its upper limit")
  if (any(lower == Inf) || any(upper == -Inf))
    stop_arg("'limits' must have lower limits below Inf and upper limits ",
             "above -Inf; -Inf or Inf is a side without a limit")
  list(lower = lower, upper = upper)
}

# The response intervals of newdata, read as in the fit.
newdata_intervals <- function(fit, newdata) {
  frame <- stats::model.frame(fit$terms, newdata, xlev = fit$xlevels,
                              na.action = stats::na.pass)
  y <- stats::model.response(frame)
  if (!inherits(y, "Surv"))
    stop_arg("the response in 'newdata' must be a Surv object, as in the fit")
  surv_intervals(y)
}

# Quantiles of the latent response held within the limits: a vector, a
# matrix or an array whose first dimension is the rows.
hold_within <- function(q, limits) {
  out <- pmin(pmax(q, limits$lower), limits$upper)
  attributes(out) <- attributes(q)
  out
}
