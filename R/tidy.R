# tidy() and glance() of a fit, on the generics of the generics package, as
# broom.mixed gives them for Bayesian fits.

#' Tidy summaries of a fit
#'
#' `tidy()` gives a data frame with a row per parameter and quantile level:
#' `term`, `tau`, `estimate` (the posterior median), `std.error` (the
#' posterior standard deviation) and `conf.low`, `conf.high` (the ends of
#' the central credible interval of probability `conf.level`), as
#' [summary.vesk()] computes them. `effects = "fixed"` gives the intercept
#' and coefficients (and an ordinal response's free cut-points);
#' `effects = "ran_pars"`, as broom.mixed names them, the standard
#' deviations and correlations of the group terms and the scale of the
#' likelihood (group `"Residual"`; a scale held fixed, as a binary or
#' ordinal response's is by default, is left out); `effects = "ran_vals"`
#' the group effects, a row per level of each grouping factor and column
#' of its terms (`term` as the fixed part names it, `"(Intercept)"`), with
#' the same columns, from the effects' draws or, for a fit with
#' `vesk_control(group_draws = FALSE)`, from the summaries it keeps (whose
#' intervals have probability 0.5, 0.8, 0.9, 0.95 or 0.99). With
#' `"ran_pars"` or `"ran_vals"` the table has the columns `effect` and
#' `group` (the grouping factor) too, and with `"ran_vals"` the column
#' `level` (the group; `NA` on the other rows), in broom.mixed's order:
#' `effect`, `group`, `level`, `term`, `tau`, `estimate`, `std.error`,
#' `conf.low`, `conf.high`.
#'
#' `glance()` gives a one-row data frame: `algorithm` (`"Gibbs"`), `pss`
#' (the posterior sample size of each level, all chains), `nobs`, `chains`,
#' `levels` (the number of quantile levels), and the worst convergence
#' diagnostics over every level and parameter that the summary shows:
#' `max_rhat`, `min_ess_bulk` and `min_ess_tail`.
#'
#' @param x A fit from [vesk()].
#' @param effects Any of `"fixed"`, `"ran_pars"` and `"ran_vals"`.
#' @param conf.level Probability of the intervals.
#' @param tau Quantile levels to report; by default all.
#' @param ... Not used.
#' @return A data frame.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.75), data = stackloss,
#'             iter = 1000, burnin = 200, chains = 2)
#' tidy(fit)
#' tidy(fit, effects = c("fixed", "ran_pars"), conf.level = 0.9)
#' glance(fit)
#' \donttest{
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fit <- vesk(Reaction ~ Days + (Days | Subject), data = lme4::sleepstudy,
#'               iter = 2000, chains = 2)
#'   head(tidy(fit, effects = "ran_vals"))
#' }
#' }
#' @name vesk-tidy
NULL

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @rdname vesk-tidy
#' @export
tidy.vesk <- function(x, effects = "fixed", conf.level = 0.95, tau = NULL,
                      ...) {
  check_unused("tidy", ...)
  if (!is.character(effects) || !length(effects) ||
      !all(effects %in% c("fixed", "ran_pars", "ran_vals")))
    stop_arg("'effects' must be among \"fixed\", \"ran_pars\" and \"ran_vals\"")
  level <- check_probability(conf.level, "conf.level")
  probs <- c((1 - level) / 2, (1 + level) / 2)
  fixed <- c(coef_columns(x), free_cut_names(x))
  ran <- c(group_columns(x), intersect("scale", summary_columns(x, "coef")))
  if (identical(effects, "ran_pars") && !length(ran))
    stop_arg("this fit has no group terms and its scale is held fixed: ",
             "effects = \"ran_pars\" has nothing to show")
  if ("ran_vals" %in% effects)
    need_groups(x, "tidy(effects = \"ran_vals\")")
  terms <- c(if ("fixed" %in% effects) fixed, if ("ran_pars" %in% effects) ran)
  rows <- lapply(levels_of(x, tau), function(k) {
    if (!length(terms)) return(ran_vals(x, k, probs))
    draws <- pooled_draws(x, k)[, terms, drop = FALSE]
    ends <- apply(draws, 2L, stats::quantile, probs = probs, names = FALSE)
    out <- data.frame(term = terms, tau = rep(x$tau[k], length(terms)),
                      estimate = apply(draws, 2L, stats::median),
                      std.error = apply(draws, 2L, stats::sd),
                      conf.low = ends[1L, ], conf.high = ends[2L, ],
                      stringsAsFactors = FALSE, row.names = NULL)
    if (length(setdiff(effects, "fixed")))
      out <- cbind(effect = ifelse(out$term %in% fixed, "fixed", "ran_pars"),
                   group = term_groups(x, out$term),
                   level = rep(NA_character_, nrow(out)), out,
                   stringsAsFactors = FALSE)
    if ("ran_vals" %in% effects) out <- rbind(out, ran_vals(x, k, probs))
    out
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  if (!"ran_vals" %in% effects) out$level <- NULL
  out
}

# The group effects of level k as tidy() gives them, as broom.mixed names
# them: a row per group and column of each term, with the group's level,
# the term's column as the fixed part names it, the posterior median and
# standard deviation and the quantiles at `probs`.
ran_vals <- function(fit, k, probs) {
  terms <- fit$groups$terms
  rows <- lapply(seq_along(terms), function(t) {
    lapply(seq_along(terms[[t]]$columns), function(col) {
      s <- effect_summary(fit, k, t, col, probs)
      data.frame(effect = "ran_vals", group = terms[[t]]$group,
                 level = terms[[t]]$levels,
                 term = fixed_name(terms[[t]]$columns[col]),
                 tau = fit$tau[k], estimate = s[, "median"],
                 std.error = s[, "sd"], conf.low = s[, 4L],
                 conf.high = s[, 5L], stringsAsFactors = FALSE,
                 row.names = NULL)
    })
  })
  do.call(rbind, unlist(rows, recursive = FALSE))
}

# The group of each term for tidy(): its grouping factor for a group
# term's standard deviation or correlation, "Residual" for the scale and
# NA for the intercept and coefficients.
term_groups <- function(fit, terms) {
  out <- rep(NA_character_, length(terms))
  out[terms == "scale"] <- "Residual"
  for (t in fit$groups$terms) {
    out[terms %in% c(group_sd_names(t), group_cor_names(t))] <- t$group
  }
  out
}

#' @rdname vesk-tidy
#' @export
glance.vesk <- function(x, ...) {
  check_unused("glance", ...)
  diags <- fit_diagnostics(x)
  worst <- function(row, f) {
    v <- unlist(lapply(diags, function(d) d[row, ]))
    if (all(is.na(v))) NA_real_ else f(v, na.rm = TRUE)
  }
  data.frame(algorithm = "Gibbs", pss = nrow(pooled_draws(x, 1L)),
             nobs = nobs(x), chains = x$chains, levels = length(x$tau),
             max_rhat = worst("rhat", max),
             min_ess_bulk = worst("ess_bulk", min),
             min_ess_tail = worst("ess_tail", min),
             stringsAsFactors = FALSE)
}
