# Warnings raised by vesk() at the end of a fit, as rstan and brms raise
# theirs at the end of sampling: a problem is heard even when the fit is
# never printed. Each kind of problem gives one R warning, gathered over the
# quantile levels and chains of the fit, that names the levels and says
# what to do; print() and summary() keep their own lines.

# Raises the fit's warnings, of class "vesk_fit_warning" so that a caller
# can tell them from others; returns the fit's convergence diagnostics of
# the coefficients and the scale (one matrix per level), which the caller
# may keep.
warn_fit <- function(fit) {
  diags <- convergence_all(fit, summary_columns(fit, "coef"))
  for (text in fit_warnings(fit, diags))
    warning(structure(class = c("vesk_fit_warning", "warning", "condition"),
                      list(message = text, call = NULL)))
  invisible(diags)
}

# The texts of the warnings, one per kind of problem: too few draws to
# judge, R-hat above 1.01, bulk or tail ESS below 400 (Vehtari et al. 2021),
# a numerical bound that moved the fit, a joint draw that fell back.
fit_warnings <- function(fit, diags) {
  remedy <- blocked_remedy(fit)
  out <- too_few_draws(fit)
  if (!length(out)) {
    high <- at_levels(fit, diags, function(d) {
      bad <- which(d["rhat", ] > 1.01)
      if (length(bad)) sprintf("%s (R-hat up to %.3f)",
                               name_list(colnames(d)[bad]),
                               max(d["rhat", bad]))
    })
    if (length(high))
      out <- c(out, sprintf(paste0(
        "R-hat above 1.01 %s: the chains disagree, so they have not ",
        "converged. Run longer (a larger 'iter' and 'burnin')%s and look at ",
        "plot(fit, type = \"trace\", tau = %s)."),
        and_list(high), remedy, format(fit$tau[attr(high, "levels")[1L]])))
    low <- at_levels(fit, diags, function(d) {
      ess <- pmin(d["ess_bulk", ], d["ess_tail", ])
      bad <- which(ess < 400)
      if (length(bad)) sprintf("%s (down to %.0f)",
                               name_list(colnames(d)[bad]), min(ess[bad]))
    })
    if (length(low))
      out <- c(out, sprintf(paste0(
        "bulk or tail effective sample size below 400 %s: too few ",
        "independent draws for reliable estimates and intervals. Run longer ",
        "(a larger 'iter')%s or run more chains."), and_list(low), remedy))
  }
  bounds <- bound_messages(fit)$warnings
  if (length(bounds)) out <- c(out, paste(bounds, collapse = "\n"))
  fell <- vapply(fit$fits, function(f) f$fallbacks %||% 0, 0)
  if (any(fell > 0))
    out <- c(out, sprintf(paste0(
      "the joint draw of the coefficients fell back to one-at-a-time ",
      "updates in %s: their precision matrix was not numerically positive ",
      "definite. Check for nearly collinear predictors%s."),
      and_list(sprintf("%s sweep%s at tau = %s",
                       format(fell[fell > 0], big.mark = ","),
                       ifelse(fell[fell > 0] == 1, "", "s"),
                       vapply(fit$tau[fell > 0], format, ""))),
      weights_span_note(fit$weights)))
  out
}

# A row's mixing variable shrinks with its weight, so the precision of the
# joint draw weighs rows by about the square of their weights: on 60 rows
# with one weight 1e8 times the others the draw fell back in 176 of 12,000
# sweeps and the coefficients' spread grew tenfold, at 1e10 it fell back in
# half of them, and at 1e6 never (bench/extremes.R). What the fallback
# warning adds when the positive weights span more than 1e6.
weights_span_note <- function(w) {
  if (is.null(w)) return("")
  w <- w[w > 0]
  span <- max(w) / min(w)
  if (!(span > 1e6)) return("")
  sprintf(paste0(
    " and for case weights that span too much: the largest is %s times the ",
    "smallest, and the joint draw loses its precision beyond about 1e6"),
    format(span, digits = 2))
}

# What to add to the remedy of slow mixing: the joint coefficient draw,
# when the fit drew them one at a time.
blocked_remedy <- function(fit) {
  if (identical(fit$update, "one-at-a-time"))
    ", draw the coefficients jointly (control = vesk_control(update = \"blocked\"))"
  else ""
}

# The line for chains too short to judge convergence, or none.
too_few_draws <- function(fit) {
  per_chain <- nrow(fit$fits[[1L]]$chains[[1L]])
  if (per_chain >= 4L) return(character())
  sprintf(paste0(
    "only %d kept draw%s per chain: too few to judge convergence, which ",
    "needs at least 4. Run longer (a larger 'iter' than 'burnin')."),
    per_chain, if (per_chain > 1) "s" else "")
}

# "at tau = t (what)" for each level at which what_of(diagnostics) says
# something, with attribute "levels" the indices of those levels.
at_levels <- function(fit, diags, what_of) {
  said <- lapply(diags, what_of)
  ks <- which(!vapply(said, is.null, TRUE))
  structure(vapply(ks, function(k) sprintf("at tau = %s for %s",
                                           format(fit$tau[k]), said[[k]]), ""),
            levels = ks)
}

# "a", "a and b", "a; b; and c".
and_list <- function(parts) {
  n <- length(parts)
  if (n <= 1L) return(paste(parts))
  if (n == 2L) return(paste(parts[1L], "and", parts[2L]))
  paste0(paste(parts[-n], collapse = "; "), "; and ", parts[n])
}

# Case weights multiply the log-likelihood, so their total is the amount of
# data that the posterior weighs against the prior, and a common factor of
# all weights changes the fit (through the prior of the scale, or directly
# for a binary response, whose scale is held). rq()'s estimate ignores such
# a factor, so a total far from the number of rows is said in a message.
note_weight_total <- function(w) {
  if (is.null(w)) return(invisible())
  rows <- sum(w > 0)
  ratio <- sum(w) / rows
  if (ratio >= 0.2 && ratio <= 5) return(invisible())
  message(sprintf(paste(
    "The weights sum to %s over %d rows%s. Each weight multiplies its",
    "row's check loss in the likelihood, so the data weigh against the",
    "prior as if the weights' total, not the number of rows, were the",
    "amount of data; rq()'s estimate instead ignores a common factor of the",
    "weights. To weigh the data as %d observations, divide the weights by",
    "their mean over those rows."),
    format(sum(w), digits = 3), rows,
    if (rows < length(w)) " of positive weight" else "", rows))
  invisible()
}
