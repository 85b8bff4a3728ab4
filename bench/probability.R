# Speed of the probabilities of a binary fit:
# predict(fit, type = "prob", interval = "credible") for 200 rows at 21
# quantile levels, under the default sampling (4 chains of 6000 iterations,
# 1500 of them burn-in: 18,000 draws a level), against the implementation
# it replaced, kept below as the baseline. The baseline took the posterior
# medians through link_medians() and then found the crossing of every draw
# in turn, row by row in R; the current one makes a single pass over the
# levels for a block of rows, with matrix operations on the draws of the
# block.
#
# The fit is that of a user who measured the baseline: MASS::birthwt,
# low ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv, at
# tau = c(0.02, seq(0.05, 0.95, by = 0.05), 0.98); the 200 rows are drawn
# from the data with replacement. Both run in the same process, on the
# same rows, one after the other; the current one three times (its median
# is shown). The estimates must be identical, and so must the interval
# ends that sit inside the grid (the current one opens an end at an edge
# of the grid to 0 or 1).
#
# Run from the repository root (about 4 minutes on two busy cores, most of
# it the fit and the baseline):
#   R_LIBS=.lib Rscript bench/probability.R
#
# Measured on two cores shared with four other jobs (load average 8 to 9,
# so that elapsed time is about twice processor time):
#   baseline 47.9 s of processor time (95.6 s elapsed); current 3.30 s
#   (6.29 s elapsed, 6.26 to 6.95 s over three runs): 14.5 times faster in
#   processor time, 15.2 elapsed; predict() as a whole 3.22 s (6.16 s
#   elapsed). Estimates identical; interval ends inside the grid
#   identical, 27 lower and 7 upper ends at an edge opened to 0 or 1.
#   The user who reported the baseline measured 18 to 50 s for it; at that
#   speed the ratio puts the current one at 1.2 to 3.4 s.
#   Of the current time, the product of the draws and the design is about
#   30%, the signs and the counts of positive draws 20%, the medians and
#   the crossings 20%, the quantiles of the interval 5%.

suppressPackageStartupMessages(library(vesk))
options(width = 100)

# The baseline, as it stood before: the estimate from the posterior medians
# of the latent quantiles, the interval from the crossing of every draw.
baseline_probability <- function(fit, x, probs) {
  tau <- fit$tau
  levels <- seq_along(fit$fits)
  q <- vesk:::link_medians(fit, x)
  ok <- stats::complete.cases(q)
  out <- matrix(NA_real_, nrow(x), if (is.null(probs)) 1L else 3L,
                dimnames = list(NULL, c("fit", if (!is.null(probs)) c("lwr", "upr"))))
  out[ok, "fit"] <- baseline_crossing(q[ok, , drop = FALSE], tau)
  if (!is.null(probs)) {
    out[, c("lwr", "upr")] <- vesk:::row_summaries(x, function(rows) {
      draws <- lapply(levels, function(k) vesk:::linear_draws(fit, k, x[rows, , drop = FALSE]))
      m <- min(vapply(draws, ncol, 0L))
      vapply(seq_len(m), function(d) {
        baseline_crossing(
          matrix(vapply(draws, function(a) a[, d], numeric(length(rows))),
                 length(rows)), tau)
      }, numeric(length(rows)))
    }, probs)[, c("lwr", "upr")]
  }
  out
}

baseline_crossing <- function(q, tau) {
  apply(q, 1L, function(row) {
    if (row[1L] > 0) return(1 - tau[1L])
    up <- which(row > 0)
    if (!length(up)) return(1 - tau[length(tau)])
    j <- up[1L]
    w <- -row[j - 1L] / (row[j] - row[j - 1L])
    1 - (tau[j - 1L] + w * (tau[j] - tau[j - 1L]))
  })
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
base_time <- seconds(base <- baseline_probability(fit, x, probs))
current <- suppressWarnings(vesk:::probability(fit, x, probs))
current_times <- replicate(3L, seconds(
  suppressWarnings(vesk:::probability(fit, x, probs))))
current_time <- apply(current_times, 1L, stats::median)
predict_time <- seconds(suppressWarnings(
  predict(fit, rows, type = "prob", interval = "credible")))

top <- 1 - min(tau)
bottom <- 1 - max(tau)
inner_lwr <- base[, "lwr"] != bottom
inner_upr <- base[, "upr"] != top
stopifnot(identical(current[, "fit"], base[, "fit"]),
          identical(current[inner_lwr, "lwr"], base[inner_lwr, "lwr"]),
          identical(current[inner_upr, "upr"], base[inner_upr, "upr"]),
          all(current[!inner_lwr, "lwr"] == 0),
          all(current[!inner_upr, "upr"] == 1))

cat(sprintf(paste0(
  "200 rows, 21 levels, credible intervals (seconds of processor time, elapsed):\n",
  "  baseline %.1f (%.1f elapsed)\n",
  "  current  %.2f (%.2f elapsed; median of three runs, %.2f to %.2f elapsed)\n",
  "  current / baseline: %.1f times faster in processor time, %.1f elapsed\n",
  "  predict() as a whole %.2f (%.2f elapsed)\n",
  "  estimates identical; interval ends inside the grid identical ",
  "(%d lower and %d upper ends at an edge, opened to 0 or 1)\n"),
  base_time[["cpu"]], base_time[["elapsed"]],
  current_time[["cpu"]], current_time[["elapsed"]],
  min(current_times["elapsed", ]), max(current_times["elapsed", ]),
  base_time[["cpu"]] / current_time[["cpu"]],
  base_time[["elapsed"]] / current_time[["elapsed"]],
  predict_time[["cpu"]], predict_time[["elapsed"]],
  sum(!inner_lwr), sum(!inner_upr)))
cat(sprintf("load average at the end: %s\n",
            paste(tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                           error = function(e) "unknown"), collapse = " ")))
