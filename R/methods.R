# Methods for fitted models: print, summary, coef, fitted, residuals, nobs.

# The kept draws of one quantile level, all chains stacked.
pooled_draws <- function(fit, k) do.call(rbind, fit$fits[[k]]$chains)

# The intercept and coefficients, a smooth's penalised ones apart.
coef_columns <- function(fit) {
  c(if (fit$intercept) "(Intercept)",
    setdiff(fit$coefnames, fit$smooths$penalised))
}

#' @export
print.vesk <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Bayesian quantile regression (vesk)\n\nCall:\n")
  print(x$call)
  cat(sprintf("\n%s; %d chain%s of %d iterations (%d burn-in, thin %d)\n",
              model_line(x$response, prior_label(x$prior), x$censoring,
                         x$levels),
              x$chains, if (x$chains > 1) "s" else "", x$iter, x$burnin,
              x$thin))
  cat(update_note(x$update, !is.null(move_accept_of(x))))
  cat(offset_line(x))
  if (!is.null(x$shards)) cat(shard_line(x))
  if (!is.null(x$groups)) cat(group_line(x))
  cat("\nPosterior medians:\n")
  medians <- fixed_effects(x, drop = FALSE)
  print(array(apply(medians, 2L, format_estimates, digits = digits),
              dim(medians), dimnames(medians)), quote = FALSE, right = TRUE)
  if (!is.null(x$smooths)) {
    cat("\nSmooth terms' standard deviations (posterior medians):\n")
    sds <- column_medians(x, smooth_columns(x))
    print(array(apply(sds, 2L, format_estimates, digits = digits),
                dim(sds), dimnames(sds)), quote = FALSE, right = TRUE)
  }
  if (!is.null(x$groups)) {
    cat("\nGroup-level standard deviations and correlations (posterior medians):\n")
    groups <- group_medians(x)
    print(array(apply(groups, 2L, format_estimates, digits = digits),
                dim(groups), dimnames(groups)), quote = FALSE, right = TRUE)
  }
  if (x$response == "ordinal") {
    cat(sprintf("\nCut-points (posterior medians; %s held at 0):\n",
                cut_names(x$levels)[1L]))
    cuts <- cut_medians(x)
    print(array(apply(cuts, 2L, format_estimates, digits = digits),
                dim(cuts), dimnames(cuts)), quote = FALSE, right = TRUE)
  }
  diags <- fit_diagnostics(x)
  worst <- t(vapply(diags, function(d) {
    c(suppressWarnings(max(d["rhat", ], na.rm = TRUE)),
      suppressWarnings(min(d["ess_bulk", ], na.rm = TRUE)),
      suppressWarnings(min(d["ess_tail", ], na.rm = TRUE)))
  }, numeric(3)))
  dimnames(worst) <- list(names(x$fits), c("rhat", "ess_bulk", "ess_tail"))
  worst[!is.finite(worst)] <- NA
  cat("\nConvergence (largest R-hat, smallest bulk and tail ESS):\n")
  print(format_table(worst, digits), quote = FALSE, right = TRUE)
  warning_lines(c(convergence_warnings(x, diags), bound_messages(x)$warnings,
                  fallback_warnings(x), if (!is.null(x$shards)) shard_warnings(x)))
  invisible(x)
}

# The columns a summary shows: the intercept, coefficients, an ordinal
# response's free cut-points and the scale (a scale held fixed in a binary
# or ordinal model left out), or every parameter.
summary_columns <- function(fit, pars) {
  first <- fit$fits[[1]]$chains[[1]]
  cols <- if (pars == "all") colnames(first)
          else c(coef_columns(fit), free_cut_names(fit), "scale",
                 group_columns(fit), smooth_columns(fit))
  if (fit$response %in% c("binary", "ordinal")) {
    scale <- unlist(lapply(fit$fits, function(f)
      vapply(f$chains, function(ch) ch[, "scale"], numeric(nrow(first)))))
    if (all(scale == scale[1L])) cols <- setdiff(cols, "scale")
  }
  cols
}

# R-hat and bulk and tail effective sample sizes of the named columns at
# quantile level k, one column each; NA with fewer than 4 draws a chain.
convergence_of <- function(fit, k, cols) {
  chains <- fit$fits[[k]]$chains
  if (nrow(chains[[1L]]) < 4L)
    return(matrix(NA_real_, 3L, length(cols),
                  dimnames = list(c("rhat", "ess_bulk", "ess_tail"), cols)))
  convergence_table(chains, cols)
}

# The same for every quantile level, in a list.
convergence_all <- function(fit, cols) {
  lapply(seq_along(fit$fits), function(k) convergence_of(fit, k, cols))
}

# The diagnostics of the parameters that the summary shows, by level: those
# the fit keeps, or computed afresh.
fit_diagnostics <- function(fit) {
  fit$diagnostics %||% convergence_all(fit, summary_columns(fit, "coef"))
}

# Plain lines for parameters whose R-hat exceeds 1.01 or whose bulk or tail
# effective sample size is below 400 (Vehtari et al. 2021), with what to do;
# `diags` holds convergence_of() for every quantile level.
convergence_warnings <- function(fit, diags) {
  remedy <- blocked_remedy(fit)
  lines <- too_few_draws(fit)
  for (k in seq_along(fit$fits)) {
    d <- diags[[k]]
    at <- sprintf("at tau = %s", format(fit$tau[k]))
    high <- colnames(d)[which(d["rhat", ] > 1.01)]
    low <- colnames(d)[which(pmin(d["ess_bulk", ], d["ess_tail", ]) < 400)]
    if (length(high))
      lines <- c(lines, sprintf(paste0(
        "R-hat above 1.01 %s for %s: the chains disagree, so they have not ",
        "converged. Run longer (a larger 'iter' and 'burnin')%s and look at ",
        "plot(fit, type = \"trace\")."), at, name_list(high), remedy))
    if (length(low))
      lines <- c(lines, sprintf(paste0(
        "effective sample size below 400 %s for %s: too few independent ",
        "draws for reliable estimates and intervals. Run longer (a larger ",
        "'iter')%s or run more chains."), at, name_list(low), remedy))
  }
  lines
}

# Warning (or note) lines, wrapped to the console's width.
warning_lines <- function(lines, label = "Warning:") {
  for (line in lines)
    writeLines(strwrap(paste(label, line), exdent = 2L))
}

# Names for a message: at most five, then how many more.
name_list <- function(names) {
  shown <- paste(names[seq_len(min(5L, length(names)))], collapse = ", ")
  if (length(names) > 5L) sprintf("%s and %d more", shown, length(names) - 5L)
  else shown
}

#' Coefficients of a fit
#'
#' The posterior medians (or means) of the intercept and coefficients. For
#' a fit with group terms, the group-level coefficients instead, as lme4's
#' `coef()` gives them: for each grouping factor a data frame with a row
#' per level, the fixed coefficient plus the group's effect, summarised
#' draw by draw (a list of those by level for several quantile levels);
#' [fixef()] gives the fixed ones (see [vesk-groups]).
#'
#' @param object A fit from [vesk()].
#' @param type Posterior `"median"` or `"mean"`.
#' @param tau Quantile levels to report, among the fitted ones; by default
#'   all.
#' @param drop With a single quantile level, return a named vector (as
#'   quantreg does) rather than a one-column matrix.
#' @param ... Not used.
#' @return A matrix of coefficients by quantile level, or a vector for a
#'   single level; for a fit with group terms, see above.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.75), data = stackloss,
#'             iter = 1000, burnin = 200)
#' coef(fit)
#' coef(fit, tau = 0.75)
#' @export
coef.vesk <- function(object, type = c("median", "mean"), tau = NULL,
                      drop = TRUE, ...) {
  check_unused("coef", ...)
  type <- match.arg(type)
  if (!is.null(object$groups)) return(group_coefficients(object, type, tau))
  fixed_effects(object, type, drop, tau)
}

# The posterior medians (or means) of the intercept and coefficients, at
# the levels `tau` (all by default).
fixed_effects <- function(object, type = "median", drop = TRUE, tau = NULL) {
  stat <- if (type == "median") stats::median else mean
  cols <- coef_columns(object)
  ks <- levels_of(object, tau)
  out <- vapply(ks, function(k) {
    apply(pooled_draws(object, k)[, cols, drop = FALSE], 2L, stat)
  }, numeric(length(cols)))
  out <- matrix(out, nrow = length(cols),
                dimnames = list(cols, names(object$fits)[ks]))
  if (drop && ncol(out) == 1L) out[, 1L] else out
}

# The number of observations is that of the rows fitted, less those of
# weight 0, as for lm.
#' @export
nobs.vesk <- function(object, ...) {
  if (!is.null(object$nobs)) return(object$nobs)
  if (is.null(object$weights)) length(object$y) else sum(object$weights > 0)
}

# The case weights, padded with NA for the rows that na.action =
# na.exclude dropped; NULL for an unweighted fit.
#' @export
weights.vesk <- function(object, ...) {
  if (is.null(object$weights)) return(NULL)
  stats::naresid(object$na.action, object$weights)
}

# Fitted values and residuals are padded with NA for the rows that
# na.action = na.exclude dropped, as lm's are.
#' @export
fitted.vesk <- function(object, ...) {
  check_unused("fitted", ...)
  predict(object, type = "link")
}

#' @export
residuals.vesk <- function(object, ...) {
  check_unused("residuals", ...)
  if (object$response != "continuous")
    stop_arg(sprintf("residuals are not defined for %s %s response%s",
                     if (object$response == "ordinal") "an" else "a",
                     object$response, if (object$response == "censored")
                       ": a censored row's response is not known" else ""))
  stats::naresid(object$na.action,
                 object$y - link_medians(object, new_design(object, NULL)))
}

# The design of the fit, with its intercept column, as lm's.
#' @export
model.matrix.vesk <- function(object, ...) {
  if (!object$intercept) return(as.matrix(object$x))
  cbind(`(Intercept)` = rep(1, nrow(object$x)), as.matrix(object$x))
}

#' Summarise a fit
#'
#' For every quantile level: the posterior mean, median, standard deviation
#' and a credible interval of each coefficient and of the scale of the
#' asymmetric Laplace likelihood (`scale`, the reciprocal of the samplers'
#' `sigma`); the
#' rank-normalised split R-hat and the bulk and tail effective sample
#' sizes of Vehtari et al. (2021), as [posterior::rhat()], [posterior::ess_bulk()]
#' and [posterior::ess_tail()] compute them; for the penalised priors, the acceptance
#' rate of the Metropolis step of the penalty shape. Warning lines, with
#' what to do, report any R-hat above 1.01 and any effective sample size
#' below 400 (the thresholds that Vehtari et al. recommend), a numerical
#' bound switched on in the prior (`clamp`, `guard`) that moved the fit,
#' and any sweep in which the joint draw of the coefficients fell back to
#' one-at-a-time updates.
#'
#' With `adjust = TRUE` the standard deviations and intervals of the
#' intercept and coefficients come from the adjusted covariance of Yang,
#' Wang and He (2016) (see [vesk-intervals]): the posterior median plus or
#' minus the normal quantile times the adjusted standard deviation, the
#' intervals of `confint(adjust = TRUE)`. Read them as confidence intervals
#' for the conditional quantile; the plain credible intervals of the
#' working likelihood can cover far less often than they claim. They need
#' a continuous response and the normal prior; the scale's row stays
#' posterior, and the printed summary says that the intervals are
#' adjusted.
#'
#' @param object A fit from [vesk()].
#' @param level Probability of the central interval.
#' @param pars `"coef"` for the coefficients and `scale`, `"all"` to add
#'   the penalty parameters.
#' @param adjust Adjust the standard deviations and intervals of the
#'   intercept and coefficients (see [vesk-intervals]).
#' @param ... Not used; an argument given here is an error.
#' @return An object of class `"summary.vesk"`: a list whose element
#'   `tables` holds one matrix per quantile level.
#' @references Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and
#'   Buerkner, P.-C. (2021). Rank-normalization, folding, and localization:
#'   an improved R-hat for assessing convergence of MCMC. Bayesian Analysis
#'   16(2), 667-718.
#'
#'   Yang, Y., Wang, H. J. and He, X. (2016). Posterior inference in
#'   Bayesian quantile regression with asymmetric Laplace likelihood.
#'   International Statistical Review 84(3), 327-344.
#' @examples
#' fit <- vesk(stack.loss ~ ., data = stackloss, iter = 1000, burnin = 200,
#'             chains = 2)
#' summary(fit)
#' summary(fit, level = 0.9, adjust = TRUE)
#' @export
summary.vesk <- function(object, level = 0.95, pars = c("coef", "all"),
                         adjust = FALSE, ...) {
  check_unused("summary", ...)
  level <- check_probability(level, "level")
  pars <- match.arg(pars)
  if (check_flag(adjust, "adjust")) check_adjustable(object)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  cols <- summary_columns(object, pars)
  diags <- if (pars == "coef" && !is.null(object$diagnostics))
    object$diagnostics else convergence_all(object, cols)
  tables <- lapply(seq_along(object$fits), function(k) {
    pooled <- pooled_draws(object, k)[, cols, drop = FALSE]
    tab <- cbind(mean = colMeans(pooled),
                 median = apply(pooled, 2L, stats::median),
                 sd = apply(pooled, 2L, stats::sd),
                 t(apply(pooled, 2L, stats::quantile, probs = probs,
                         names = FALSE)))
    colnames(tab)[4:5] <- sprintf("%s%%", format(100 * probs, trim = TRUE))
    if (adjust) tab <- adjusted_table(tab, object, k, probs)
    cbind(tab, t(diags[[k]]))
  })
  names(tables) <- names(object$fits)
  accept <- vapply(object$fits, function(f) mean(f$accept), 0)
  bounds <- bound_messages(object)
  structure(list(call = object$call, response = object$response,
                 levels = object$levels, censoring = object$censoring,
                 prior = prior_label(object$prior), tables = tables,
                 accept = if (object$prior$type != "normal") accept,
                 cut_accept = if (object$response == "ordinal")
                   vapply(object$fits, function(f) mean(f$cut_accept), 0),
                 move_accept = move_accept_of(object),
                 warnings = c(convergence_warnings(object, diags),
                              bounds$warnings, fallback_warnings(object),
                              if (!is.null(object$shards))
                                shard_warnings(object)),
                 shard_line = if (!is.null(object$shards)) shard_line(object),
                 shards = if (!is.null(object$shards)) shard_table(object),
                 notes = bounds$notes,
                 offset = offset_line(object),
                 level = level, adjusted = adjust, update = object$update,
                 chains = object$chains,
                 groups = if (!is.null(object$groups)) group_line(object),
                 smooth_sds = smooth_columns(object),
                 draws = nrow(pooled_draws(object, 1L))),
            class = "summary.vesk")
}

# A line per quantile level at which the joint coefficient draw fell back.
fallback_warnings <- function(fit) {
  lines <- character()
  for (f in fit$fits) {
    if (!isTRUE(f$fallbacks > 0)) next
    lines <- c(lines, sprintf(paste0(
      "the joint draw of the coefficients fell back to one-at-a-time ",
      "updates in %s sweep%s at tau = %s: their precision matrix was not ",
      "numerically positive definite. Check for nearly collinear predictors."),
      format(f$fallbacks, big.mark = ","), if (f$fallbacks > 1) "s" else "",
      format(f$tau)))
  }
  lines
}

# Plain lines for the numerical bounds that moved the fit, per quantile
# level and kind of quantity. The bounds are off by default; these lines
# are about bounds that the user switched on (clamp = TRUE, guard = TRUE).
#
# A bound moved the fit when, after the burn-in, it held at least 1 in 100
# of the draws of one of its quantities (bound_moved_share). Each hold puts
# the bound in place of a draw from the stated conditional, so the share of
# a quantity's draws held after the burn-in is the share of them not drawn
# from the stated posterior; the counters give it at no cost. What a bound
# did in the burn-in is left out: it moved where the kept draws start, not
# the distribution they come from. The share does not say by itself how far
# a posterior summary moved, so the threshold is measured (bench/bounds.R,
# bounds on against off, the largest move of a coefficient's posterior
# median in posterior sds beside the move between two unbounded fits with
# other seeds): bounds that held under 1% of every quantity's draws (the
# normal prior's on Boston and the README example, the penalised priors' on
# Boston and Pima.tr) moved no median by more than 0.07 sd, within 1.7
# times that Monte Carlo noise; on a sparse design the lasso's clamp held
# 4.8% of the coefficient variances' draws and moved a median by 0.065 sd
# (twice the noise), and the adaptive lasso's guards held 23% and moved
# the null coefficients' medians by 1.5 sd (14 times the noise). The step
# size of delta's Metropolis update changes how fast that step mixes, never
# its target, so its bound never moves the fit. The lines say what held,
# how often and what that means; `notes` is kept for lines that need no
# action and is empty.
bound_moved_share <- 0.01

bound_messages <- function(fit) {
  type <- fit$prior$type
  prior_call <- c(normal = "prior_normal", lasso = "prior_lasso",
                  adaptive_lasso = "prior_adaptive_lasso")[[type]]
  switch_name <- if (type == "adaptive_lasso") "guard" else "clamp"
  bounds_on <- if (type == "adaptive_lasso" && !all(fit$prior$guard))
    sprintf("the guards switched on in %s(guard = )", prior_call)
    else sprintf("the numerical bounds of %s(%s = TRUE)", prior_call, switch_name)
  what <- c(
    mixing = "the mixing variables of the likelihood",
    variance = "the coefficient variances of the prior",
    sigma = "the scale of the likelihood",
    penalty = "the penalty parameters",
    latent = if (identical(fit$response, "censored"))
      "the latent values of the censored rows"
    else "the latent utilities of the binary response",
    floor = paste("inputs of the draws of the mixing variables or the",
                  "coefficient variances (squared residuals or coefficients",
                  "near zero, or penalty scales)"))
  warn <- character()
  for (f in fit$fits) {
    b <- f$bounds
    if (is.null(b) || !length(b)) next
    held <- colSums(b[rownames(b) == "held", , drop = FALSE])
    share <- colMeans(b[rownames(b) == "share", , drop = FALSE])
    moved <- names(held)[held > 0 & share >= bound_moved_share &
                           names(held) != "step"]
    for (kind in moved)
      warn <- c(warn, sprintf(paste(
        "%s held %s %s after the burn-in at tau = %s, in up to %s of their",
        "draws, so the draws are not exactly from the stated posterior;",
        "%s(%s = FALSE), the default, samples it without bounds."),
        bounds_on, what[[kind]], times(held[[kind]]), format(f$tau),
        percent(share[[kind]]), prior_call, switch_name))
  }
  list(warnings = warn, notes = character())
}

# The table of each level: a matrix for one level, a list of them (by
# level) for several.
#' @export
coef.summary.vesk <- function(object, ...) {
  if (length(object$tables) == 1L) object$tables[[1L]] else object$tables
}

#' @export
print.summary.vesk <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...) {
  cat("Bayesian quantile regression (vesk)\n\nCall:\n")
  print(x$call)
  cat(sprintf("\n%s; %d posterior draws from %d chain%s\n",
              model_line(x$response, x$prior, x$censoring, x$levels), x$draws,
              x$chains, if (x$chains > 1) "s" else ""))
  cat(update_note(x$update, !is.null(x$move_accept)))
  cat(x$offset)
  if (!is.null(x$shard_line)) cat(x$shard_line)
  if (isTRUE(x$adjusted)) writeLines(strwrap(adjusted_note))
  if (x$response == "ordinal")
    cat(sprintf("Cut-point %s held at 0 (not shown)\n",
                cut_names(x$levels)[1L]))
  if (!is.null(x$groups)) cat(x$groups)
  for (k in seq_along(x$tables)) {
    cat(sprintf("\n%s\n", sub("=", " = ", names(x$tables)[k])))
    tab <- x$tables[[k]]
    group <- grepl("^(sd|cor)_", rownames(tab))
    smooth <- rownames(tab) %in% x$smooth_sds
    print(format_table(tab[!group & !smooth, , drop = FALSE], digits),
          quote = FALSE, right = TRUE)
    if (any(smooth)) {
      cat("Smooth terms' standard deviations:\n")
      print(format_table(tab[smooth, , drop = FALSE], digits), quote = FALSE,
            right = TRUE)
    }
    if (any(group)) {
      cat("Group-level standard deviations and correlations:\n")
      print(format_table(tab[group, , drop = FALSE], digits), quote = FALSE,
            right = TRUE)
    }
    if (!is.null(x$accept))
      cat(sprintf("Acceptance rate of the penalty-shape step: %.2f\n",
                  x$accept[[k]]))
    if (!is.null(x$cut_accept))
      cat(sprintf("Acceptance rate of the cut-point step: %.2f\n",
                  x$cut_accept[[k]]))
    if (!is.null(x$move_accept) && !is.na(x$move_accept[[k]]))
      cat(sprintf("Acceptance rate of the marginal move's proposals: %.2f\n",
                  x$move_accept[[k]]))
  }
  if (!is.null(x$shards)) {
    cat("\nShards (largest R-hat, smallest bulk and tail ESS over the levels;",
        "largest distance of a median from the combined one, in the shard's sds):\n")
    tab <- x$shards
    print(array(c(format(tab[, "rows"], big.mark = ","),
                  sprintf("%.3f", tab[, "rhat"]),
                  sprintf("%.0f", tab[, c("ess_bulk", "ess_tail")]),
                  sprintf("%.1f", tab[, "distance"])),
                dim(tab), dimnames(tab)), quote = FALSE, right = TRUE)
  }
  warning_lines(x$warnings)
  warning_lines(x$notes, "Note:")
  invisible(x)
}

# A summary table as text: the estimates of the coefficients and the scale
# column by column (see format_estimates()), those of the penalty
# parameters, whose sizes span orders of magnitude, each to `digits`
# significant digits; R-hat to three decimals, effective sample sizes as
# whole numbers.
format_table <- function(tab, digits) {
  out <- array(formatC(tab, digits = digits, format = "g"), dim = dim(tab),
               dimnames = dimnames(tab))
  shared <- !sub("\\[.*$", "", rownames(tab)) %in%
    c("lambda2", "kappa", "rho", "delta")
  for (col in colnames(tab)) {
    if (col %in% c("rhat", "ess_bulk", "ess_tail"))
      out[, col] <- sprintf(if (col == "rhat") "%.3f" else "%.0f", tab[, col])
    else if (any(shared))
      out[shared, col] <- format_estimates(tab[shared, col], digits)
  }
  out
}

# Estimates that are shown together, in fixed notation with as many
# decimals as print() would give them. Where print() would switch to
# scientific notation, as for coefficients shrunk to near zero beside
# large ones, the decimals give the largest value `digits` significant
# digits instead (the near-zero ones then show as 0.000 or so). Values
# that need it keep scientific notation: from 1e15 up, or so small that
# fixed notation would need more than ten decimals.
format_estimates <- function(x, digits) {
  plain <- format(x, digits = digits)
  if (!any(grepl("e", plain, fixed = TRUE))) return(plain)
  top <- max(abs(x[is.finite(x)]), 0)
  decimals <- digits - 1L - floor(log10(top))
  if (top == 0 || top >= 1e15 || decimals > 10L) return(plain)
  formatC(x, format = "f", digits = max(0L, decimals))
}

percent <- function(share) {
  if (share < 0.0001) "less than 0.01%"
  else paste0(format(signif(100 * share, 2), scientific = FALSE), "%")
}

times <- function(count) {
  if (count == 1) "once" else paste(format(count, big.mark = ","), "times")
}

update_note <- function(update, moved = FALSE) {
  if (is.null(update)) return("")
  sprintf("Intercept and coefficients drawn %s%s\n",
          if (update == "blocked") "jointly (blocked)" else "one at a time",
          if (isTRUE(moved)) ", with the marginal move" else "")
}

capitalise <- function(s) paste0(toupper(substring(s, 1, 1)), substring(s, 2))
