# Rearranged predictions. The quantile levels of a fit are fitted
# separately, so a posterior draw's predicted quantiles need not rise with
# the level: the curves can cross. Rearrangement (Chernozhukov,
# Fernandez-Val and Galichon 2010) sorts them: at each row and in each
# draw, the k-th lowest level gets the k-th smallest of the predicted
# quantiles.

# The values of a list of equally shaped arrays, one per level in
# increasing order, sorted across the list: afterwards element k holds, at
# every position, the k-th smallest of the elements' values there. One
# radix ordering by position, then value, sorts every position at once;
# values already in order come back as they were, bit for bit. A position
# missing at every level stays missing.
sort_across <- function(parts) {
  values <- matrix(unlist(parts, use.names = FALSE), ncol = length(parts))
  count <- nrow(values)
  at <- order(rep.int(seq_len(count), ncol(values)), values, method = "radix")
  sorted <- matrix(values[at], count, byrow = TRUE)
  lapply(seq_along(parts), function(k) {
    part <- parts[[k]]
    part[] <- sorted[, k]
    part
  })
}

# The refusals of predict(rearrange = TRUE): it needs several levels,
# quantiles on one scale to sort and intervals made from the draws.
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
  if (fit$response == "binary" && isTRUE(fit$control$normalize))
    stop_arg("rearrange = TRUE needs the latent utility on one scale at ",
             "every level, and normalize = TRUE rescales it in every sweep; ",
             "refit with the default vesk_control()")
  counts <- vapply(seq_along(fit$fits),
                   function(k) nrow(pooled_draws(fit, k)), 0L)
  if (any(counts != counts[1L]))
    stop_arg("rearrange = TRUE pairs draw d of every level, and the levels ",
             "of this fit hold different numbers of draws")
  invisible()
}

# The draws of the conditional quantile at every level at the rows `rows`
# of x, rows by draws, each draw's quantiles sorted across the levels:
# draw d of every level is taken together. A list by level.
sorted_block <- function(fit, x, rows) {
  sort_across(lapply(seq_along(fit$fits),
                     function(k) linear_draws(fit, k, x, rows)))
}

# Blocks of the rows `rows` whose draws at every level make a block
# (row_blocks()).
level_blocks <- function(fit, rows) {
  row_blocks(rows, length(fit$fits) * draw_count(fit, 1L))
}

# The same at every row of x, a list by level of rows-by-draws matrices,
# sorted block by block.
rearranged_draws <- function(fit, x) {
  draws <- nrow(pooled_draws(fit, 1L))
  out <- rep(list(matrix(NA_real_, nrow(x), draws,
                         dimnames = list(rownames(x), NULL))),
             length(fit$fits))
  for (rows in level_blocks(fit, seq_len(nrow(x)))) {
    parts <- sorted_block(fit, x, rows)
    for (k in seq_along(out)) out[[k]][rows, ] <- parts[[k]]
  }
  out
}

# Summaries of the rearranged draws by row of x, a list by level of
# matrices as linear_predictor() gives them: the median and, with
# `probs`, the interval ends. Rows of x with a missing value give NA.
rearranged_summaries <- function(fit, x, probs = NULL) {
  cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
  out <- rep(list(matrix(NA_real_, nrow(x), length(cols),
                         dimnames = list(NULL, cols))), length(fit$fits))
  for (rows in level_blocks(fit, which(complete_rows(x)))) {
    parts <- sorted_block(fit, x, rows)
    for (k in seq_along(out)) {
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
