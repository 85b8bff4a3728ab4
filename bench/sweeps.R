# Cost and mixing of the two coefficient updates of vesk, the blocked
# (joint, over-relaxed) draw and the one-at-a-time draw, for a continuous
# response at tau = 0.5 under the default normal prior:
#   1. seconds per sweep at n = 1000 and n = 100000 with 10, 50 and 200
#      independent standard normal predictors;
#   2. at n = 1000, the smallest bulk ESS over the slopes per kept draw and
#      per second, with independent predictors and with predictors of
#      correlation 0.9^|i - j|;
#   3. at n = 1000, 10 predictors of correlation 0.9^|i - j|, the ESS per
#      draw of the blocked update for several values of `relax`.
# All fits run one chain at a time in this session (no future plan).
#
# Run from the repository root (about 5-10 minutes):
#   R_LIBS=.lib Rscript bench/sweeps.R

options(width = 120)
suppressPackageStartupMessages({
  library(vesk)
  library(posterior)
})

updates <- c("blocked", "one-at-a-time")

# n x p predictors with correlation rho^|i - j| (rho = 0: independent) and
# a response from a fixed linear predictor plus standard normal noise.
make_data <- function(n, p, rho = 0) {
  x <- matrix(rnorm(n * p), n, p)
  if (rho != 0) x <- x %*% chol(rho^abs(outer(1:p, 1:p, "-")))
  colnames(x) <- paste0("x", 1:p)
  data.frame(y = drop(1 + x %*% seq(-1, 1, length = p) + rnorm(n)), x)
}

fit <- function(d, iter, burnin = 0, chains = 1, ...) {
  vesk(y ~ ., tau = 0.5, data = d, iter = iter, burnin = burnin,
       chains = chains, control = vesk_control(...))
}

elapsed <- function(expr) system.time(expr)[["elapsed"]]

# Seconds per sweep: the time of a fit of 1 + R iterations less that of a
# fit of 1 iteration, over R, so that building the design and the other
# fixed costs drop out. R is chosen from a short pilot so that the R
# sweeps take about `target` seconds, with at least 20 sweeps.
sweep_seconds <- function(d, update, target = 3) {
  once <- elapsed(fit(d, 1, update = update))
  pilot <- (elapsed(fit(d, 6, update = update)) - once) / 5
  R <- round(min(20000, max(20, target / max(pilot, 1e-6))))
  c(seconds = (elapsed(fit(d, 1 + R, update = update)) - once) / R, sweeps = R)
}

# Smallest bulk ESS over the slopes (intercept and sigma left out).
min_slope_ess <- function(f) {
  chains <- f$fits[[1]]$chains
  min(sapply(f$coefnames, function(s) ess_bulk(sapply(chains, function(d) d[, s]))))
}

set.seed(1)
invisible(fit(make_data(50, 2), 10))  # load the package code before timing

cat("1. Seconds per sweep, independent predictors, one chain\n")
rows <- list()
for (n in c(1000, 100000)) {
  for (p in c(10, 50, 200)) {
    set.seed(n + p)
    d <- make_data(n, p)
    s <- lapply(updates, function(u) sweep_seconds(d, u))
    rows[[length(rows) + 1]] <- data.frame(
      n = n, p = p,
      blocked_s = s[[1]][["seconds"]], blocked_sweeps = s[[1]][["sweeps"]],
      one_s = s[[2]][["seconds"]], one_sweeps = s[[2]][["sweeps"]],
      ratio_blocked_over_one = s[[1]][["seconds"]] / s[[2]][["seconds"]])
    rm(d)
    gc()
  }
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

kept <- 4000
burnin <- 1000
cat(sprintf("\n2. Mixing at n = 1000: one chain, %d kept draws after %d burn-in;\n", kept, burnin),
    "   ESS is the smallest bulk ESS over the slopes; seconds are the whole fit\n", sep = "")
rows <- list()
for (rho in c(0, 0.9)) {
  for (p in c(10, 50, 200)) {
    set.seed(p + 10 * rho)
    d <- make_data(1000, p, rho)
    res <- lapply(updates, function(u) {
      set.seed(2)
      time <- elapsed(f <- fit(d, kept + burnin, burnin, update = u))
      ess <- min_slope_ess(f)
      c(ess_per_draw = ess / kept, ess_per_s = ess / time)
    })
    rows[[length(rows) + 1]] <- data.frame(
      rho = rho, p = p,
      blocked_ess_draw = res[[1]][["ess_per_draw"]],
      one_ess_draw = res[[2]][["ess_per_draw"]],
      blocked_ess_s = res[[1]][["ess_per_s"]],
      one_ess_s = res[[2]][["ess_per_s"]],
      ratio_ess_s = res[[1]][["ess_per_s"]] / res[[2]][["ess_per_s"]])
  }
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

chains <- 4
cat(sprintf("\n3. Over-relaxation of the blocked update at n = 1000, p = 10, correlation 0.9^|i-j|:\n   %d chains of %d kept draws; bulk ESS of the slopes per kept draw\n",
            chains, kept))
set.seed(3)
d <- make_data(1000, 10, 0.9)
rows <- list()
for (relax in c(0, -0.5, -0.8, -0.9)) {
  set.seed(4)
  f <- fit(d, kept + burnin, burnin, chains = chains, update = "blocked", relax = relax)
  ess <- sapply(f$coefnames, function(s) ess_bulk(sapply(f$fits[[1]]$chains, function(m) m[, s])))
  draws <- chains * kept
  rows[[length(rows) + 1]] <- data.frame(
    relax = relax, min_ess_draw = min(ess) / draws,
    median_ess_draw = median(ess) / draws, max_ess_draw = max(ess) / draws)
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

cat("\n4. 400 predictors at n = 1000: one chain each; the blocked update 900 iterations\n",
    "   (300 burn-in), the one-at-a-time update 6000 (1000 burn-in)\n", sep = "")
rows <- list()
for (rho in c(0, 0.9)) {
  set.seed(400)
  d <- make_data(1000, 400, rho)
  for (u in updates) {
    iter <- if (u == "blocked") 900 else 6000
    burn <- if (u == "blocked") 300 else 1000
    set.seed(2)
    time <- elapsed(f <- fit(d, iter, burn, update = u))
    ess <- min_slope_ess(f)
    rows[[length(rows) + 1]] <- data.frame(
      rho = rho, update = u, s_per_sweep = time / iter,
      ess_per_draw = ess / (iter - burn), ess_per_s = ess / time)
  }
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
