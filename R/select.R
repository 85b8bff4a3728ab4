# Choosing predictors from the posterior of a fit.

select_rules <- c("neighbourhood", "interval")

#' Choose predictors
#'
#' Decides, for each coefficient at each quantile level, whether the
#' posterior supports keeping its predictor, by one of two rules.
#'
#' @param fit A fit from [vesk()].
#' @param tau Quantile levels to report; by default all.
#' @param rule `"neighbourhood"` or `"interval"`; by default the
#'   neighbourhood rule for the lasso and adaptive-lasso priors and the
#'   interval rule for the normal prior.
#' @param level Probability of the central credible interval.
#' @param threshold The neighbourhood rule's threshold, strictly between 0
#'   and 1.
#' @param ... Not used; any argument given here is an error.
#' @return A data frame of class `"vesk_select"`.
#' @export
vesk_select <- function(fit, tau = NULL, rule = NULL, level = 0.95,
                        threshold = 0.5, ...) {
  if (length(list(...)))
    stop_arg("vesk_select() takes 'fit', 'tau', 'rule', 'level' and ",
             "'threshold'; an unknown argument was given")
  if (!inherits(fit, "vesk")) stop_arg("'fit' must be a fit from vesk()")
  rule <- rule %||% if (fit$prior$type == "normal") "interval" else "neighbourhood"
  if (!is.character(rule) || length(rule) != 1L || !rule %in% select_rules)
    stop_arg("'rule' must be \"neighbourhood\" or \"interval\"")
  level <- check_probability(level, "level")
  threshold <- check_probability(threshold, "threshold")
  ks <- levels_of(fit, tau)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  rows <- lapply(ks, function(k) {
    draws <- pooled_draws(fit, k)[, fit$coefnames, drop = FALSE]
    ends <- apply(draws, 2L, stats::quantile, probs = probs, names = FALSE)
    lower <- ends[1L, ]
    upper <- ends[2L, ]
    if (rule == "neighbourhood") {
      sds <- apply(draws, 2L, stats::sd)
      statistic <- colMeans(abs(draws) <= rep(sds, each = nrow(draws)))
      limit <- threshold
      selected <- statistic < limit
    } else {
      statistic <- pmin(colMeans(draws <= 0), colMeans(draws >= 0))
      limit <- (1 - level) / 2
      selected <- lower > 0 | upper < 0
    }
    data.frame(term = fit$coefnames, tau = fit$tau[k], selected = selected,
               median = apply(draws, 2L, stats::median), lower = lower,
               upper = upper, statistic = statistic, threshold = limit,
               row.names = NULL, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  structure(out, class = c("vesk_select", "data.frame"), rule = rule,
            level = level)
}
