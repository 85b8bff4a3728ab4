# Crossing quantile curves and their rearrangement: predict(rearrange =
# TRUE) against the raw predictions, on a design where separate fits at
# many levels cross.
#
# Design: n = 60 rows, x uniform on (0, 2), y = 1 + x + (0.5 + x) e with e
# standard normal, so the true conditional quantile is
# Q(tau | x) = 1 + x + (0.5 + x) qnorm(tau), rising in tau at every x,
# with its curves close together where x is small. vesk fits the 19 levels
# 0.05, 0.10, ..., 0.95 (normal prior, 2 chains of 3000 iterations, 750
# burn-in: 4500 draws a level) and predicts on a grid of 41 values of x
# from 0 to 2, over 15 replications (seeds 1 to 15). For each it measures
#   (a) how often the raw predictions cross: the share of grid points whose
#       19 posterior medians are not nondecreasing in tau, and the same per
#       draw (the share of draw-and-grid-point pairs); quantreg::rq() at the
#       same levels is shown beside, as the frequentist reference;
#   (b) the same for the rearranged predictions, which must be 0;
#   (c) the error against the true quantiles: the mean absolute error of
#       the posterior medians over the grid and the levels, raw and
#       rearranged, and, draw by draw, the share of draws whose rearranged
#       curve is farther (L1 and L2 over the levels) from the truth than
#       the raw one (beyond a relative 1e-12, for rounding), which must
#       be 0.
#
# Run from the repository root (about five minutes on one busy core; set
# CROSSING_REPS for fewer replications):
#   R_LIBS=.lib Rscript bench/crossing.R
#
# Measured, one run of the script (15 replications, 290 s elapsed on two
# cores shared with other jobs, load average about 7):
#   (a) the raw posterior medians cross at 6.8% of grid points (0% to 17%
#       by replication, at least once in 11 of the 15 replications); the
#       raw draws cross at 99.8% of draw-and-point pairs (99.6% to 99.8%):
#       separate fits at 19 levels almost never keep all 19 in order within
#       one draw. quantreg::rq() at the same levels crosses at 31.9% of grid
#       points (15% to 66%).
#   (b) rearranged: 0 crossings of the medians and 0 of the draws in every
#       replication.
#   (c) mean absolute error against the true quantiles, over the grid and
#       the levels, mean over the replications:
#         posterior medians, raw                         0.2638
#         medians of the rearranged draws (predict)      0.2576  (-2.4%;
#                                 lower in 14 of 15 replications, higher
#                                 in one: 0.3842 against 0.3776)
#         raw medians sorted across the levels           0.2630
#         draws, raw                                     0.3333
#         draws, rearranged                              0.2937  (-11.9%)
#       No draw's rearranged curve is farther from the truth than its raw
#       one, in L1 or in L2 over the levels (0 of 184,500 draw-and-point
#       pairs in every replication), as the rearrangement inequality
#       guarantees.
#
# The guarantee is per draw: the median of the rearranged draws is not the
# sorted raw median and need not be closer to the truth in every data set
# (replication 2), though it was closer on average, and on average closer
# than the raw medians sorted.

suppressPackageStartupMessages(library(vesk))
options(width = 100)

n <- 60
tau <- seq(0.05, 0.95, by = 0.05)
grid <- data.frame(x = seq(0, 2, length.out = 41))
truth <- outer(1 + grid$x, rep(1, length(tau))) +
  outer(0.5 + grid$x, stats::qnorm(tau))
reps <- as.integer(Sys.getenv("CROSSING_REPS", "15"))

# Whether each row of a matrix (levels in columns) is not nondecreasing.
crosses <- function(m) apply(m, 1L, function(r) any(diff(r) < 0))

# Draws as an array of draws by grid points by levels.
stacked <- function(draws) simplify2array(draws)

one_replication <- function(seed) {
  set.seed(seed)
  x <- stats::runif(n, 0, 2)
  d <- data.frame(x = x, y = 1 + x + (0.5 + x) * stats::rnorm(n))
  fit <- suppressWarnings(vesk(y ~ x, tau = tau, data = d, iter = 3000,
                               burnin = 750, chains = 2,
                               control = vesk_control(progress = FALSE)))
  raw <- predict(fit, grid)
  sorted <- predict(fit, grid, rearrange = TRUE)
  raw_draws <- stacked(predict(fit, grid, draws = TRUE))
  sorted_draws <- stacked(predict(fit, grid, draws = TRUE, rearrange = TRUE))
  draw_cross <- function(a) {
    down <- Reduce(`|`, lapply(seq_len(dim(a)[3L] - 1L),
                               function(k) a[, , k + 1L] < a[, , k]))
    mean(down)
  }
  # Distances of each draw's curve from the truth over the levels, at
  # every grid point: draws by grid points.
  distance <- function(a, p) rowSums(abs(sweep(a, 2:3, truth, "-"))^p, dims = 2L)
  # Farther beyond rounding: the two sums add different numbers, and in L1
  # a swap can leave the distance unchanged.
  farther <- function(p) {
    raw <- distance(raw_draws, p)
    mean(distance(sorted_draws, p) > raw * (1 + 1e-12))
  }
  rq_cross <- if (requireNamespace("quantreg", quietly = TRUE)) {
    rq_fit <- quantreg::rq(y ~ x, tau = tau, data = d)
    mean(crosses(predict(rq_fit, grid)))
  } else NA
  c(raw_cross = mean(crosses(raw)), sorted_cross = mean(crosses(sorted)),
    raw_draw_cross = draw_cross(raw_draws),
    sorted_draw_cross = draw_cross(sorted_draws),
    rq_cross = rq_cross,
    raw_mae = mean(abs(raw - truth)), sorted_mae = mean(abs(sorted - truth)),
    medians_sorted_mae = mean(abs(t(apply(raw, 1L, sort)) - truth)),
    raw_draw_mae = mean(distance(raw_draws, 1)) / length(tau),
    sorted_draw_mae = mean(distance(sorted_draws, 1)) / length(tau),
    farther_l1 = farther(1), farther_l2 = farther(2))
}

started <- proc.time()
results <- t(vapply(seq_len(reps), one_replication, numeric(12)))
elapsed <- (proc.time() - started)[["elapsed"]]

cat(sprintf("%d replications, n = %d, %d levels, %d grid points (%.0f s)\n\n",
            reps, n, length(tau), nrow(grid), elapsed))
print(round(results, 4))
cat("\nMeans over the replications:\n")
print(round(colMeans(results), 4))
m <- colMeans(results)
cat(sprintf(paste0(
  "\n(a) raw posterior medians cross at %.1f%% of grid points (in %d of %d ",
  "replications); raw draws at %.1f%% of draw-and-point pairs; ",
  "quantreg::rq at %.1f%% of grid points\n",
  "(b) rearranged medians cross at %.1f%% of grid points at most, ",
  "rearranged draws at %.1f%% of pairs at most\n",
  "(c) mean absolute error of the posterior medians: raw %.4f, medians of ",
  "the rearranged draws %.4f (lower in %d of %d replications), raw ",
  "medians sorted %.4f; of the draws: raw %.4f, rearranged %.4f; draws ",
  "farther after rearranging: %.4f%% (L1), %.4f%% (L2) at most\n"),
  100 * m[["raw_cross"]], sum(results[, "raw_cross"] > 0), reps,
  100 * m[["raw_draw_cross"]], 100 * m[["rq_cross"]],
  100 * max(results[, "sorted_cross"]), 100 * max(results[, "sorted_draw_cross"]),
  m[["raw_mae"]], m[["sorted_mae"]],
  sum(results[, "sorted_mae"] < results[, "raw_mae"]), reps,
  m[["medians_sorted_mae"]], m[["raw_draw_mae"]], m[["sorted_draw_mae"]],
  100 * max(results[, "farther_l1"]), 100 * max(results[, "farther_l2"])))
