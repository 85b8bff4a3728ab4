# Choosing predictors from the posterior of a fit.

#' Choose predictors
#'
#' Decides, for every coefficient at every quantile level, whether the
#' posterior supports keeping its predictor. The penalised priors
#' ([prior_lasso()], [prior_adaptive_lasso()]) shrink the coefficients of
#' unimportant predictors towards zero but never to exactly zero, so a rule
#' applied to the posterior makes the choice.
#'
#' @section Rules: Two rules are offered.
#'
#'   * `"interval"` (the default, for every prior): a
#'   predictor is selected when the central credible interval of its
#'   coefficient, of probability `level` (by default 99%), excludes zero.
#'   `statistic` is the posterior probability that the coefficient lies on
#'   the other side of zero from its median, and `threshold` is
#'   `(1 - level) / 2`; the interval excludes zero when `statistic` is
#'   below `threshold` (up to the interpolation of the interval's ends
#'   between draws).
#'   * `"neighbourhood"`: the scaled neighbourhood criterion of Li and Lin
#'   (2010). `statistic` is the posterior probability that the coefficient
#'   lies within one posterior standard deviation of zero,
#'   \eqn{P(|\beta_k| \le sd(\beta_k) | y)}{P(|beta_k| <= sd(beta_k) | y)},
#'   and a predictor is selected when it is below `threshold` (by
#'   default 0.5).
#'
#'   The intercept is not a candidate: it is always in the model and has no
#'   row.
#'
#' @section Which rule, level and prior: The default rests on a simulation
#'   (`bench/selection.R` in the package sources, whose header holds the
#'   figures): n = 300 rows, 60 standard normal predictors of
#'   equicorrelation 0.5, five of them with coefficients of size 1 to 3,
#'   normal or t3 errors, tau = 0.25, 0.5 and 0.75. Every rule tried
#'   found the five true predictors in every replicate; they differed in
#'   how many of the 55 null predictors they let in, on average (the range
#'   over the six cells, 20 replicates each):
#'   * with [prior_adaptive_lasso()], 0 to 0.1 by the 99% interval, 0.05
#'   to 0.55 by the 95% interval and 0.65 to 3 by the neighbourhood rule;
#'   * with [prior_lasso()], 0.2 to 1 by the 99% interval, 1.35 to 3.2 by
#'   the 95% interval and 12.5 to 18 by the neighbourhood rule;
#'   * decoupled shrinkage and selection (Hahn and Carvalho 2015), in the
#'   form tried there, 0.2 to 3.1 with the adaptive lasso and 15 to 20
#'   with the lasso; the lasso of [quantreg::rq()] (`method = "lasso"`,
#'   its default penalty) 14 to 16.
#'
#'   The interval rule is the default, and its level 99% rather than 95%:
#'   with dozens of candidates a 95% interval lets in a null predictor now
#'   and then, most of all under the lasso prior, whose one penalty must
#'   leave the large coefficients free and so shrinks the null ones little.
#'   The adaptive lasso, with a penalty for each coefficient, shrinks the
#'   null coefficients far more and is the prior to choose predictors
#'   with. With [prior_normal()] nothing shrinks, and the interval rule
#'   is a test of each coefficient at level `1 - level`; in the same
#'   simulation (10 replicates a cell) the 99% interval let in 0.3 to 1.7
#'   null predictors, more than the 1% of 55 that exact intervals would,
#'   since the credible intervals of the asymmetric Laplace working
#'   likelihood are narrower than the sampling spread of the estimates
#'   (see [confint.vesk()]).
#'
#' @param fit A fit from [vesk()].
#' @param tau Quantile levels to report; by default all.
#' @param rule `"interval"` or `"neighbourhood"` (see Rules).
#' @param level Probability of the central credible intervals, strictly
#'   between 0 and 1; the interval rule selects by them, and they are
#'   reported with either rule. The default, 0.99, is explained below.
#' @param threshold The neighbourhood rule's threshold, strictly between 0
#'   and 1.
#' @param ... Not used; any argument given here is an error.
#' @return A data frame of class `"vesk_select"`, with a row per
#'   coefficient (the intercept left out) and quantile level, and columns
#'   `term`, `tau`, `selected` (logical), the posterior `median`, the
#'   interval's ends `lower` and `upper`, and the rule's `statistic` and
#'   `threshold` (see Rules). Its print shows the selected predictors of
#'   each level; `as.data.frame()` gives every row.
#' @references Li, Q. and Lin, N. (2010). The Bayesian elastic net.
#'   Bayesian Analysis 5(1), 151-170.
#'
#'   Hahn, P. R. and Carvalho, C. M. (2015). Decoupling shrinkage and
#'   selection in Bayesian linear models: a posterior summary perspective.
#'   Journal of the American Statistical Association 110(509), 435-448.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100 * 8), 100, 8, dimnames = list(NULL, paste0("x", 1:8)))
#' d <- data.frame(y = 2 * x[, 1] - x[, 2] + rnorm(100), x)
#' fit <- vesk(y ~ ., data = d, prior = prior_adaptive_lasso(), iter = 2000)
#' chosen <- vesk_select(fit)
#' chosen
#' chosen$term[chosen$selected]
#' @export
vesk_select <- function(fit, tau = NULL, rule = c("interval", "neighbourhood"),
                        level = 0.99, threshold = 0.5, ...) {
  if (...length())
    stop_arg("vesk_select() takes 'fit', 'tau', 'rule', 'level' and ",
             "'threshold'; an unknown argument was given")
  if (!inherits(fit, "vesk")) stop_arg("'fit' must be a fit from vesk()")
  if (!is.character(rule) || !length(rule) || anyNA(rule) ||
      !all(rule %in% c("interval", "neighbourhood")))
    stop_arg("'rule' must be \"interval\" or \"neighbourhood\"")
  rule <- rule[1L]
  level <- check_probability(level, "level")
  threshold <- check_probability(threshold, "threshold")
  ks <- levels_of(fit, tau)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  # the coefficients under the prior, a smooth's penalised ones apart
  terms <- setdiff(coef_columns(fit), "(Intercept)")
  rows <- lapply(ks, function(k) {
    draws <- pooled_draws(fit, k)[, terms, drop = FALSE]
    ends <- apply(draws, 2L, stats::quantile, probs = probs, names = FALSE)
    ends <- matrix(ends, 2L)
    if (rule == "interval") {
      statistic <- pmin(colMeans(draws <= 0), colMeans(draws >= 0))
      limit <- probs[1L]
      selected <- ends[1L, ] > 0 | ends[2L, ] < 0
    } else {
      sds <- apply(draws, 2L, stats::sd)
      statistic <- colMeans(abs(draws) <= rep(sds, each = nrow(draws)))
      limit <- threshold
      selected <- statistic < limit
    }
    data.frame(term = terms, tau = fit$tau[k], selected = selected,
               median = apply(draws, 2L, stats::median), lower = ends[1L, ],
               upper = ends[2L, ], statistic = unname(statistic),
               threshold = limit, row.names = NULL, stringsAsFactors = FALSE)
  })
  structure(do.call(rbind, rows), class = c("vesk_select", "data.frame"),
            rule = rule, level = level)
}

#' @export
print.vesk_select <- function(x, digits = max(3L, getOption("digits") - 3L),
                              ...) {
  rule <- attr(x, "rule")
  level <- attr(x, "level")
  cols <- c("median", "lower", "upper", "statistic")
  if (is.null(rule) || is.null(level) ||
      !all(c("term", "tau", "selected", cols, "threshold") %in% names(x)))
    return(NextMethod())
  ci <- sprintf("%s%%", format(100 * level))
  cat(if (rule == "interval")
        sprintf(paste0("Predictors whose %s credible interval excludes zero\n",
                       "(statistic: posterior probability beyond zero, below %s)\n"),
                ci, format(x$threshold[1L]))
      else sprintf(paste0("Predictors by the scaled neighbourhood rule, with %s intervals\n",
                          "(statistic: P(|beta| <= sd(beta) | y), below %s)\n"),
                   ci, format(x$threshold[1L])))
  for (t in unique(x$tau)) {
    mine <- x[x$tau == t, , drop = FALSE]
    chosen <- mine[mine$selected, , drop = FALSE]
    cat(sprintf("\ntau = %s: %d of %d selected\n", format(t), nrow(chosen),
                nrow(mine)))
    if (!nrow(chosen)) next
    tab <- vapply(cols, function(col)
      format_estimates(chosen[[col]], digits), character(nrow(chosen)))
    tab <- matrix(tab, nrow(chosen), dimnames = list(chosen$term, cols))
    print(tab, quote = FALSE, right = TRUE)
  }
  cat("\nas.data.frame() gives every coefficient, selected or not.\n")
  invisible(x)
}
