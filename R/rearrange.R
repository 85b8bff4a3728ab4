# Rearranged predictions. The quantile levels of a fit are fitted
# separately, so a posterior draw's predicted quantiles need not rise with
# the level: the curves can cross. Rearrangement (Chernozhukov,
# Fernandez-Val and Galichon 2010) sorts them: at each row and in each
# draw, the k-th lowest level gets the k-th smallest of the predicted
# quantiles.

# The values of a list of equally shaped arrays, one per level in
# increasing order, sorted across the list: afterwards element k holds, at
# every position, the k-th smallest of the elements' values there.
# Odd-even transposition sorts K values in K passes of compare-exchanges
# between neighbours; values already in order are left as they are, bit
# for bit. A missing value makes its position missing at every level.
sort_across <- function(parts) {
  count <- length(parts)
  for (pass in seq_len(count)) {
    k <- 2L - pass %% 2L
    while (k < count) {
      low <- pmin(parts[[k]], parts[[k + 1L]])
      parts[[k + 1L]] <- pmax(parts[[k]], parts[[k + 1L]])
      parts[[k]] <- low
      k <- k + 2L
    }
  }
  parts
}

# The refusals of predict(rearrange = TRUE): it needs several levels,
# quantiles to sort and intervals made from the draws.
check_rearrange <- function(fit, type, interval) {
  if (length(fit$tau) < 2L)
    stop_arg(sprintf(paste0(
      "rearrange = TRUE sorts the predicted quantiles across the quantile ",
      "levels, and the fit has one level (tau = %s): there is nothing to ",
      "sort"), format(fit$tau)))
  if (type == "prob")
    stop_arg("rearrange = TRUE is for type = \"link\" or \"observed\": it ",
             "sorts predicted quantiles, and the probabilities of ",
             "type = \"prob\" are not quantiles")
  if (interval == "confidence")
    stop_arg("rearrange = TRUE is for interval = \"none\" or \"credible\": ",
             "it sorts each posterior draw, and the adjusted confidence ",
             "intervals are not made from the draws")
  counts <- vapply(seq_along(fit$fits),
                   function(k) nrow(pooled_draws(fit, k)), 0L)
  if (any(counts != counts[1L]))
    stop_arg("rearrange = TRUE pairs draw d of every level, and the levels ",
             "of this fit hold different numbers of draws")
  invisible()
}

# The draws of the conditional quantile at every level, rows of x (or its
# rows `rows`) by draws, each draw's quantiles sorted across the levels:
# draw d of every level is taken together. A list by level.
rearranged_draws <- function(fit, x, rows = NULL) {
  sort_across(lapply(seq_along(fit$fits),
                     function(k) linear_draws(fit, k, x, rows)))
}

# Summaries of the rearranged draws by row of x, a list by level of
# matrices as linear_predictor() gives them: the median and, with
# `probs`, the interval ends. Rows of x with a missing value give NA; the
# rows go in blocks of at most `cells` values over all levels and draws.
rearranged_summaries <- function(fit, x, probs = NULL, cells = 2^22) {
  cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
  levels <- length(fit$fits)
  out <- rep(list(matrix(NA_real_, nrow(x), length(cols),
                         dimnames = list(NULL, cols))), levels)
  size <- max(1L, floor(cells / (levels * nrow(pooled_draws(fit, 1L)))))
  ok <- which(stats::complete.cases(x))
  for (rows in split(ok, ceiling(seq_along(ok) / size))) {
    parts <- rearranged_draws(fit, x, rows)
    for (k in seq_len(levels)) {
      out[[k]][rows, "fit"] <- apply(parts[[k]], 1L, stats::median)
      if (!is.null(probs))
        out[[k]][rows, c("lwr", "upr")] <-
          t(apply(parts[[k]], 1L, stats::quantile, probs = probs,
                  names = FALSE))
    }
  }
  out
}

# The posterior medians of the rearranged quantiles, a matrix of rows by
# level as link_medians() gives it.
rearranged_medians <- function(fit, x, ids = rownames(x)) {
  parts <- rearranged_summaries(fit, x)
  matrix(vapply(parts, function(p) p[, "fit"], numeric(nrow(x))),
         nrow(x), length(parts), dimnames = list(ids, names(fit$fits)))
}
