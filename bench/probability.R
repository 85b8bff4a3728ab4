# Speed of the probabilities of a binary fit:
# predict(fit, type = "prob", interval = "credible") for 200 rows at 21
# quantile levels, under the default sampling (4 chains of 6000 iterations,
# 1500 of them burn-in: 18,000 draws a level), against the implementation
# it replaced, kept below as the baseline. The baseline makes a single pass
# over the levels for a block of rows in R, with matrix operations on the
# draws of the block (the product of the draws and the design, the signs,
# the counts of positive draws, the medians and crossings by indexing); the
# current one makes the same pass in native code (vesk_probability, see
# src/probability.cpp), row by row within a chunk of draws, without holding
# the products, and leaves only the quantiles of the interval to R.
#
# The fit is that of a user who measured an earlier implementation:
# MASS::birthwt, low ~ age + lwt + factor(race) + smoke + ptl + ht + ui +
# ftv, at tau = c(0.02, seq(0.05, 0.95, by = 0.05), 0.98); the 200 rows are
# drawn from the data with replacement. Both run in the same process, on
# the same rows, one after the other, each three times (the median is
# shown). The estimates and interval ends must agree to 1e-12 (the baseline
# multiplies by the BLAS, the native code sums in ascending order, so the
# last bits of a median may differ); how many are identical is shown.
#
# Run from the repository root (a few minutes on two busy cores, most of it
# the fit):
#   R_LIBS=.lib Rscript bench/probability.R
#
# Measured on two cores shared with four other jobs (load average 5 to 7,
# so that elapsed time is about one and a half times processor time), one
# run of the script:
#   baseline 4.14 s of processor time (6.26 s elapsed, 5.95 to 6.44 s over
#   three runs); current 1.50 s (2.27 s elapsed, 2.03 to 2.38 s): 2.8
#   times faster in processor time, 2.8 elapsed; predict() as a whole
#   1.52 s (2.27 s elapsed), of which the native pass 1.24 s (1.83 s
#   elapsed) and the quantiles of the interval most of the rest. All 600
#   estimates and interval ends identical to the baseline's.
#   An earlier run of the same comparison, at a load average of 7 to 8:
#   baseline 2.90 s (4.15 s elapsed), current 1.32 s (2.05 s elapsed) with
#   an earlier version of the native pass; the processor time of the
#   baseline varies by half with the load, so compare within one run.
#
# Before this, the baseline itself had replaced a row-by-row R version that
# took 47.9 s of processor time on the same task (14.5 times slower than
# the baseline).

suppressPackageStartupMessages(library(vesk))
options(width = 100)

# The baseline, as it stood before: probability() with the pass over the
# levels in R, blocks of about 2^19 draws.
baseline_probability <- function(fit, x, probs, cells = 2^19) {
  tau <- fit$tau
  cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
  out <- matrix(NA_real_, nrow(x), length(cols), dimnames = list(NULL, cols))
  ok <- which(rowSums(!is.finite(x)) == 0)
  levels <- lapply(seq_along(fit$fits), function(k) {
    draws <- vesk:::pooled_draws(fit, k)
    list(alpha = if (fit$intercept) draws[, "(Intercept)"]
                 else rep(0, nrow(draws)),
         beta = draws[, fit$coefnames, drop = FALSE])
  })
  size <- max(1L, floor(cells / nrow(levels[[1L]]$beta)))
  for (rows in split(ok, ceiling(seq_along(ok) / size)))
    out[rows, ] <- baseline_block(levels, tau, x[rows, , drop = FALSE], probs)
  if (!is.null(probs)) {
    out[ok[out[ok, "upr"] == 1 - tau[1L]], "upr"] <- 1
    out[ok[out[ok, "lwr"] == 1 - tau[length(tau)]], "lwr"] <- 0
  }
  out
}

baseline_block <- function(levels, tau, x, probs) {
  last <- length(tau)
  rows <- nrow(x)
  estimate <- rep(NA_real_, rows)
  # the draws of the probability: the first `kept`, which every level has
  kept <- min(vapply(levels, function(l) length(l$alpha), 0L))
  if (!is.null(probs)) {
    prob <- matrix(1 - tau[last], kept, rows)
    open <- matrix(TRUE, kept, rows)
    left <- rep(kept, rows)
  }
  active <- seq_len(rows)
  previous <- NULL
  for (k in seq_len(last)) {
    alpha <- levels[[k]]$alpha
    draws <- length(alpha)
    product <- levels[[k]]$beta %*% t(x[active, , drop = FALSE])
    positive <- product > -alpha
    pending <- which(is.na(estimate[active]))
    if (length(pending)) {
      count <- colSums(if (length(pending) == length(active)) positive
                       else positive[, pending, drop = FALSE])
      up <- count > draws / 2
      even <- which(count == draws / 2)
      up[even] <- baseline_medians(product, alpha, pending[even]) > 0
      turned <- pending[which(up)]
      estimate[active[turned]] <- if (k == 1L) 1 - tau[1L] else baseline_crossing(
        baseline_medians(previous, before, turned),
        baseline_medians(product, alpha, turned), tau[k - 1L], tau[k])
    }
    if (!is.null(probs)) {
      if (draws > kept) positive <- positive[seq_len(kept), , drop = FALSE]
      hit <- which(positive)
      hit <- hit[open[hit]]
      open[hit] <- FALSE
      draw <- (hit - 1L) %% kept + 1L
      col <- (hit - 1L) %/% kept
      left <- left - tabulate(col + 1L, length(active))
      prob[draw + (active[col + 1L] - 1L) * kept] <- if (k == 1L) 1 - tau[1L]
        else baseline_crossing(previous[draw + col * nrow(previous)] + before[draw],
                      product[draw + col * draws] + alpha[draw],
                      tau[k - 1L], tau[k])
    }
    # rows whose estimate is set and whose draws all turned positive
    # leave play; the products of the rest are kept for the next level
    still <- is.na(estimate[active])
    if (!is.null(probs)) still <- still | left > 0
    if (!any(still)) break
    if (!all(still)) {
      active <- active[still]
      product <- product[, still, drop = FALSE]
      if (!is.null(probs)) {
        open <- open[, still, drop = FALSE]
        left <- left[still]
      }
    }
    previous <- product
    before <- alpha
  }
  estimate[is.na(estimate)] <- 1 - tau[last]
  if (is.null(probs)) return(cbind(fit = estimate))
  ends <- apply(prob, 2L, stats::quantile, probs = probs, names = FALSE)
  cbind(fit = estimate, lwr = ends[1L, ], upr = ends[2L, ])
}

# The posterior medians of the latent quantile alpha + beta x at columns
# `cols` of the products beta x (draws by rows of x).
baseline_medians <- function(product, alpha, cols) {
  vapply(cols, function(j) stats::median(product[, j] + alpha), 0)
}

# 1 - tau*, where the latent quantile goes from `below` (at most 0) at
# level t0 to `above` (positive) at level t1.
baseline_crossing <- function(below, above, t0, t1) {
  w <- -below / (above - below)
  1 - (t0 + w * (t1 - t0))
}


set.seed(17)
tau <- c(0.02, seq(0.05, 0.95, by = 0.05), 0.98)
data <- MASS::birthwt
fit_time <- system.time(fit <- suppressWarnings(vesk(
  low ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv, tau = tau,
  data = data)))[["elapsed"]]
rows <- data[sample(nrow(data), 200L, replace = TRUE), ]
x <- vesk:::new_design(fit, rows)
probs <- c(0.025, 0.975)
draws <- nrow(vesk:::pooled_draws(fit, 1L))
cat(sprintf("fit: %d levels, %d draws a level, %.1f s\n", length(tau), draws,
            fit_time))

# seconds of processor time (user and system) and of elapsed time
seconds <- function(expr) {
  t <- system.time(expr)
  c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}
base <- baseline_probability(fit, x, probs)
current <- suppressWarnings(vesk:::probability(fit, x, probs))
base_times <- replicate(3L, seconds(baseline_probability(fit, x, probs)))
current_times <- replicate(3L, seconds(
  suppressWarnings(vesk:::probability(fit, x, probs))))
base_time <- apply(base_times, 1L, stats::median)
current_time <- apply(current_times, 1L, stats::median)
predict_time <- seconds(suppressWarnings(
  predict(fit, rows, type = "prob", interval = "credible")))
# the native pass alone, without the quantiles of the interval
levels <- lapply(seq_along(fit$fits), function(k) {
  d <- vesk:::pooled_draws(fit, k)
  list(alpha = d[, "(Intercept)"], beta = d[, fit$coefnames, drop = FALSE])
})
scan_time <- seconds(.Call("vesk_probability", x,
                           lapply(levels, `[[`, "alpha"),
                           lapply(levels, `[[`, "beta"), tau, TRUE,
                           PACKAGE = "vesk"))

stopifnot(isTRUE(all.equal(current, base, tolerance = 1e-12)))
identical_cells <- sum(current == base)

cat(sprintf(paste0(
  "200 rows, 21 levels, credible intervals (seconds of processor time, elapsed;\n",
  "median of three runs):\n",
  "  baseline %.2f (%.2f elapsed; %.2f to %.2f elapsed)\n",
  "  current  %.2f (%.2f elapsed; %.2f to %.2f elapsed)\n",
  "  current / baseline: %.1f times faster in processor time, %.1f elapsed\n",
  "  predict() as a whole %.2f (%.2f elapsed); the native pass alone %.2f (%.2f elapsed)\n",
  "  estimates and interval ends agree to 1e-12, %d of %d identical\n"),
  base_time[["cpu"]], base_time[["elapsed"]],
  min(base_times["elapsed", ]), max(base_times["elapsed", ]),
  current_time[["cpu"]], current_time[["elapsed"]],
  min(current_times["elapsed", ]), max(current_times["elapsed", ]),
  base_time[["cpu"]] / current_time[["cpu"]],
  base_time[["elapsed"]] / current_time[["elapsed"]],
  predict_time[["cpu"]], predict_time[["elapsed"]],
  scan_time[["cpu"]], scan_time[["elapsed"]],
  identical_cells, length(base)))
cat(sprintf("load average at the end: %s\n",
            paste(tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                           error = function(e) "unknown"), collapse = " ")))
