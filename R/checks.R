# Input checks. Each stops with a message that names the argument and says
# what it must be.

stop_arg <- function(...) stop(..., call. = FALSE)

is_number <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

is_whole <- function(x) is_number(x) && is.finite(x) && x == round(x)

check_tau <- function(tau) {
  hint <- if (is.data.frame(tau)) " (pass the data as 'data = ')" else ""
  if (!is.numeric(tau) || !length(tau) || anyNA(tau) || any(tau <= 0 | tau >= 1))
    stop_arg("'tau' must be a number strictly between 0 and 1", hint)
  tau <- sort(as.numeric(tau))
  close <- which(diff(tau) < tau_tolerance)
  if (length(close))
    stop_arg(sprintf("'tau' must not repeat a level: %s and %s are closer than %g",
                     format(tau[close[1]], digits = 10),
                     format(tau[close[1] + 1L], digits = 10), tau_tolerance))
  tau
}

# Quantile levels closer than this are one level: a level given to a
# method matches a fitted one within it (0.1 * 3 is 0.3), and a fit may
# not have two levels that close.
tau_tolerance <- 1e-6

# The positions of the fitted levels that `tau` names, within
# tau_tolerance; `one` asks for a single level.
match_tau <- function(tau, fitted, one = FALSE) {
  refuse <- function()
    stop_arg(sprintf("'tau' must be %s the fitted levels (%s)",
                     if (one) "one of" else "among",
                     paste(vapply(fitted, format, ""), collapse = ", ")))
  if (!is.numeric(tau) || !length(tau) || anyNA(tau) || (one && length(tau) != 1L))
    refuse()
  ks <- vapply(tau, function(t) {
    k <- which(abs(fitted - t) < tau_tolerance)
    if (length(k)) k[1L] else NA_integer_
  }, 0L)
  if (anyNA(ks)) refuse()
  ks
}

check_count <- function(x, name, min = 1) {
  if (is_whole(x) && x > .Machine$integer.max)
    stop_arg(sprintf("'%s' must be a whole number no larger than %d", name,
                     .Machine$integer.max))
  if (!is_whole(x) || x < min)
    stop_arg(sprintf("'%s' must be a whole number of at least %d", name, min))
  as.integer(x)
}

check_positive <- function(x, name) {
  if (!is_number(x) || !is.finite(x) || x <= 0)
    stop_arg(sprintf("'%s' must be a positive number", name))
  as.numeric(x)
}

check_nonnegative <- function(x, name) {
  if (!is_number(x) || !is.finite(x) || x < 0)
    stop_arg(sprintf("'%s' must be a number of at least 0", name))
  as.numeric(x)
}

check_finite <- function(x, name) {
  if (!is_number(x) || !is.finite(x))
    stop_arg(sprintf("'%s' must be a finite number", name))
  as.numeric(x)
}

check_probability <- function(x, name) {
  if (!is_number(x) || x <= 0 || x >= 1)
    stop_arg(sprintf("'%s' must be a number strictly between 0 and 1", name))
  as.numeric(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop_arg(sprintf("'%s' must be TRUE or FALSE", name))
  x
}

check_mcmc <- function(iter, burnin, thin, chains) {
  iter <- check_count(iter, "iter")
  if (is.null(burnin)) burnin <- iter %/% 4L
  chains <- check_count(chains, "chains")
  if (!is_whole(burnin) || burnin < 0 || burnin >= iter)
    stop_arg("'burnin' must be a whole number from 0 to iter - 1")
  thin <- if (is.null(thin)) default_thin(iter, burnin)
          else check_count(thin, "thin")
  if (iter %% thin != 0L)
    stop_arg(sprintf("'iter' must be a multiple of 'thin' (%d is not a multiple of %d)",
                     iter, thin))
  list(iter = iter, burnin = as.integer(burnin), thin = thin, chains = chains)
}

# The thinning that keeps about `kept` draws a chain: the smallest divisor
# of iter that keeps at most that many of the iterations after the
# burn-in.
default_thin <- function(iter, burnin, kept = 1000L) {
  thin <- max(1L, as.integer(ceiling((iter - burnin) / kept)))
  while (iter %% thin != 0L) thin <- thin + 1L
  thin
}

# Case weights as the model frame holds them: NULL for none, otherwise
# one finite number of at least 0 per row, not all 0.
check_weights <- function(w, n) {
  if (is.null(w)) return(NULL)
  if (!is.numeric(w) || !is.null(dim(w)) && NCOL(w) > 1L)
    stop_arg("'weights' must be a numeric vector")
  if (length(w) != n)
    stop_arg(sprintf("'weights' must have one value per row of the data: %d for %d rows",
                     length(w), n))
  bad <- sum(!is.finite(w))
  if (bad)
    stop_arg(sprintf("'weights' must be finite; %d of them %s infinite or NaN",
                     bad, if (bad > 1) "are" else "is"))
  neg <- sum(w < 0)
  if (neg)
    stop_arg(sprintf("'weights' must not be negative; %d of them %s", neg,
                     if (neg > 1) "are" else "is"))
  if (!any(w > 0)) stop_arg("'weights' must not all be 0")
  # Below the smallest normal double a weight's reciprocal overflows.
  tiny <- sum(w > 0 & w < .Machine$double.xmin)
  if (tiny)
    stop_arg(sprintf(paste("'weights' must be 0 or at least %g, the smallest",
                           "normal double; %d of them %s between; divide the",
                           "weights by their mean, or set such weights to 0"),
                     .Machine$double.xmin, tiny, if (tiny > 1) "lie" else "lies"))
  as.double(w)
}

check_dots <- function(...) {
  dots <- list(...)
  if (!length(dots)) return(invisible())
  nms <- names(dots)
  if (is.null(nms) || any(!nzchar(nms)))
    stop_arg("vesk() takes its arguments by name after 'data'; ",
             "an unnamed extra argument was given")
  stop_arg(sprintf("unknown argument%s %s; see ?vesk",
                   if (length(nms) > 1) "s" else "",
                   paste0("'", nms, "'", collapse = ", ")))
}

# Arguments that a method does not take are an error that names them, so
# that a misspelt or foreign argument (predict(se.fit = TRUE), summary(se =
# "boot")) is not silently ignored. `.generic` names the method's generic;
# `.allowed` names arguments that the method passes on. (The dotted names
# keep a user's argument such as `method = ` out of them.)
check_unused <- function(.generic, ..., .allowed = character()) {
  if (!...length()) return(invisible())
  nms <- names(list(...)) %||% rep("", ...length())
  unknown <- nms[nzchar(nms) & !nms %in% .allowed]
  if (length(unknown)) {
    # lme4's and brms's spellings of arguments that vesk spells otherwise
    ours <- foreign_spellings[unknown[unknown %in% names(foreign_spellings)]]
    stop_arg(sprintf("unknown argument%s %s to %s()%s", plural(unknown),
                     quote_names(unknown), .generic,
                     if (length(ours)) sprintf("; vesk spells %s", paste0(
                       "'", names(ours), "' as '", ours, "'",
                       collapse = ", ")) else ""))
  }
  unnamed <- sum(!nzchar(nms))
  if (unnamed)
    stop_arg(sprintf("%s() was given %d unnamed argument%s beyond its own",
                     .generic, unnamed, if (unnamed > 1) "s" else ""))
  invisible()
}

foreign_spellings <- c(re.form = "re_form", allow.new.levels = "allow_new_levels")

# "a finite number" for one, "k finite numbers" for more: the count of
# values an argument must hold, in words.
count_phrase <- function(count, what) {
  if (count == 1L) sprintf("a %s", what) else sprintf("%d %ss", count, what)
}

# The marginal move's rounds of proposals a sweep: 1 to 1000.
check_proposals <- function(x) {
  if (!is_whole(x) || x < 1 || x > 1000)
    stop_arg("'move_proposals' must be a whole number from 1 to 1000")
  as.integer(x)
}
