# Smooth quantile curves on simulated heteroscedastic data with known
# quantile curves: the error of quantreg::rqss's curve, a peer run only as
# a black box, and, once vesk() takes s() terms, the error of vesk's
# posterior median curve and the pointwise coverage of its 90% band.
#
#   Rscript bench/smooth-coverage.R [--peers-only] [--refresh] [--cache=DIR]
#   R_LIBS=.lib Rscript bench/smooth-coverage.R       # with vesk, rqss from the cache
#
# rqss's results do not depend on vesk: they are kept in
# smooth-coverage-rqss.rds under the cache directory (default /work/cache,
# outside the repository) and read back on later runs; --refresh runs
# rqss again, --peers-only stops after it.
#
# Design: 20 data sets, seeds 1 to 20 (set.seed(seed); x <- runif(n);
# e <- rnorm(n)), n = 500 rows each,
#   x ~ U(0, 1),  y = sin(2 pi x) + (0.5 + x) e,  e ~ N(0, 1),
# whose tau-quantile curve is q_tau(x) = sin(2 pi x) + (0.5 + x) qnorm(tau),
# at tau = 0.1, 0.5, 0.9. The curves are compared with the truth on a grid
# of 200 equally spaced x over [0.02, 0.98], inside the range of x of
# every data set (checked), where rqss's curve is defined.
#
# rqss: rqss(y ~ qss(x, lambda = L), tau = tau), lambda chosen at each
# data set and level by the rule of bench/smooth-peers.R: the Schwarz
# criterion SIC(L) = log(mean(rho_tau(y - fitted))) + 0.5 log(n) edf / n
# (edf the fit's count of interpolated points) minimised over
# lambda = 10^seq(-2, 3, by = 0.05) (the first of equal minima); the curve
# is predict(fit, newdata) on the grid. MAE = mean over the grid of
# |curve - q_tau|; the table gives its mean, sd and range over the 20 data
# sets, with the chosen lambdas' median and range and the processor time
# of rqss's fits (101 lambdas per data set and level).
#
# vesk (the section marked below): vesk(y ~ s(x), data = d, tau = c(0.1,
# 0.5, 0.9)) on each data set, its defaults, seed 20261217 + seed; from its
# curve draws on the grid (draws x grid per level): the MAE of the
# pointwise posterior median curve, the share of the grid where the 90%
# band (pointwise 5% and 95% posterior quantiles) covers q_tau, the band's
# mean width, and in how many data sets vesk's MAE is below rqss's. Where
# vesk() does not take s() the script prints "vesk: not available" and
# stops after rqss.
#
# Measured (rqss, `... smooth-coverage.R --peers-only`, under nice on the
# shared two-core machine; 6060 rqss fits in 130 s of processor time):
#
#   20 data sets of 500 rows, y = sin(2 pi x) + (0.5 + x) e; grid of 200 x over [0.02, 0.98]; quantreg 5.94
#
#   rqss, lambda by SIC:
#     tau mae_mean mae_sd mae_min mae_max max_error_mean lambda_median lambda_min lambda_max edf_median at_edge cpu_s
#   1 0.1    0.144 0.0392  0.0669   0.230          0.500         0.225     0.0891      0.631        5.5       0  43.4
#   2 0.5    0.121 0.0437  0.0793   0.252          0.403         0.843     0.1000      1.995        5.0       0  41.3
#   3 0.9    0.150 0.0395  0.0787   0.240          0.483         0.224     0.0631      0.631        5.0       0  45.2
#   rqss warned in 2051 of its 6060 fits
#
# (the warnings are rqss's "tiny diagonals replaced with Inf when calling
# blkfct"). SIC keeps rqss's fits coarse here, 5 or 6 interpolated points
# for a full period of a sine, so its largest error on the grid is 0.4 to
# 0.5 on average, against a mean error of 0.12 to 0.15.
#
# vesk from main at 8f535bc, rqss from the cache (`R_LIBS=.lib Rscript
# bench/smooth-coverage.R`, 2 minutes):
#
#   vesk 0.1.0: 99 s processor for the 20 fits (three levels each)
#     tau vesk_mae rqss_mae vesk_better coverage_mean coverage_min coverage_max band_width
#   1 0.1   0.1345    0.144          12         0.763        0.395            1      0.384
#   2 0.5   0.0935    0.121          17         0.902        0.560            1      0.375
#   3 0.9   0.1472    0.150          10         0.717        0.400            1      0.383
#
# vesk's median curve is nearer the truth than rqss's on average at every
# level (in 17 of 20 data sets at 0.5, 12 and 10 at 0.1 and 0.9). Its 90%
# band covers the true median curve at 90% of the grid on average, but the
# true 0.1 and 0.9 curves at only 76% and 72%, as low as 40% in one data
# set; the band's mean width is about 0.38 at all three levels.

options(width = 150)
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(quantreg))
taus <- c(0.1, 0.5, 0.9)
seeds <- 1:20
n <- 500L
lambdas <- 10^seq(-2, 3, by = 0.05)
grid <- seq(0.02, 0.98, length.out = 200L)

flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
cache_dir <- option("cache", "/work/cache")
dir.create(cache_dir, showWarnings = FALSE, recursive = TRUE)
rqss_file <- file.path(cache_dir, "smooth-coverage-rqss.rds")

simulate <- function(seed) {
  set.seed(seed)
  x <- runif(n)
  e <- rnorm(n)
  data.frame(x = x, y = sin(2 * pi * x) + (0.5 + x) * e)
}
truth <- function(x, tau) sin(2 * pi * x) + (0.5 + x) * qnorm(tau)

# rqss at one level with lambda chosen by the Schwarz criterion over
# `lambdas` (as in bench/smooth-peers.R); the curve on `at`.
rqss_sic <- function(x, y, tau, at, lambdas) {
  d <- data.frame(x = x, y = y)
  n <- nrow(d)
  warned <- character()
  fits <- lapply(lambdas, function(L) withCallingHandlers(
    quantreg::rqss(y ~ qss(x, lambda = L), tau = tau, data = d),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }))
  crit <- vapply(fits, function(f) {
    r <- d$y - fitted(f)
    log(mean(r * (tau - (r < 0)))) + 0.5 * log(n) * f$edf / n
  }, 0)
  best <- which.min(crit)
  f <- fits[[best]]
  list(tau = tau, lambda = lambdas[best], edf = f$edf, sic = crit[best],
       at_edge = best %in% c(1L, length(lambdas)),
       curve = as.numeric(predict(f, newdata = data.frame(x = at))),
       warnings = length(warned))
}

if (flag("refresh") || !file.exists(rqss_file)) {
  rows <- list()
  curves <- list()
  for (seed in seeds) {
    d <- simulate(seed)
    stopifnot(min(d$x) < min(grid), max(d$x) > max(grid))
    for (tau in taus) {
      timed <- system.time(f <- rqss_sic(d$x, d$y, tau, grid, lambdas))
      rows[[length(rows) + 1L]] <- data.frame(
        seed = seed, tau = tau, lambda = f$lambda, edf = f$edf, at_edge = f$at_edge,
        mae = mean(abs(f$curve - truth(grid, tau))),
        max_error = max(abs(f$curve - truth(grid, tau))),
        warnings = f$warnings, cpu = timed[["user.self"]] + timed[["sys.self"]],
        elapsed = timed[["elapsed"]])
      curves[[sprintf("%d %s", seed, as.character(tau))]] <- f$curve
    }
  }
  rq <- list(table = do.call(rbind, rows), curves = curves, grid = grid,
             quantreg = format(packageVersion("quantreg")))
  saveRDS(rq, rqss_file)
}
rq <- readRDS(rqss_file)
stopifnot(isTRUE(all.equal(rq$grid, grid)))

cat(sprintf("%d data sets of %d rows, y = sin(2 pi x) + (0.5 + x) e; grid of %d x over [%.2f, %.2f]; quantreg %s\n\n",
            length(seeds), n, length(grid), min(grid), max(grid), rq$quantreg))
by_tau <- function(tab, f) vapply(split(tab, tab$tau), f, 0)
t <- rq$table
rqss_tab <- data.frame(
  tau = taus,
  mae_mean = by_tau(t, function(s) mean(s$mae)),
  mae_sd = by_tau(t, function(s) sd(s$mae)),
  mae_min = by_tau(t, function(s) min(s$mae)),
  mae_max = by_tau(t, function(s) max(s$mae)),
  max_error_mean = by_tau(t, function(s) mean(s$max_error)),
  lambda_median = by_tau(t, function(s) median(s$lambda)),
  lambda_min = by_tau(t, function(s) min(s$lambda)),
  lambda_max = by_tau(t, function(s) max(s$lambda)),
  edf_median = by_tau(t, function(s) median(s$edf)),
  at_edge = by_tau(t, function(s) sum(s$at_edge)),
  cpu_s = by_tau(t, function(s) sum(s$cpu)),
  row.names = NULL)
cat("rqss, lambda by SIC:\n")
print(format(rqss_tab, digits = 3), quote = FALSE)
if (sum(t$warnings))
  cat(sprintf("rqss warned in %d of its %d fits\n", sum(t$warnings),
              nrow(t) * length(lambdas)))

# vesk's figures on one data set from its curve draws (a list per level,
# named as as.character(taus), of draws x grid matrices).
score_curves <- function(curve_draws, seed) {
  do.call(rbind, lapply(taus, function(tau) {
    m <- curve_draws[[as.character(tau)]]
    q <- truth(grid, tau)
    med <- apply(m, 2, median)
    lo <- apply(m, 2, quantile, 0.05)
    hi <- apply(m, 2, quantile, 0.95)
    data.frame(seed = seed, tau = tau, mae = mean(abs(med - q)),
               coverage = mean(lo <= q & q <= hi), width = mean(hi - lo))
  }))
}

if (flag("peers-only")) quit(save = "no")

# ===========================================================================
# vesk: a fit at the three levels on each data set, its curves on the grid
# ===========================================================================
vesk_side <- function(seed) {
  suppressPackageStartupMessages(library(vesk))
  d <- simulate(seed)
  set.seed(20261217 + seed)
  timed <- system.time(fit <- vesk(y ~ s(x), data = d, tau = taus))
  # one matrix of curve draws (draws x grid) per level
  pred <- predict(fit, newdata = data.frame(x = grid), draws = TRUE)
  if (!is.list(pred)) pred <- list(pred)
  names(pred) <- as.character(taus)
  out <- score_curves(pred, seed)
  out$cpu <- sum(timed[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
  out$version <- format(packageVersion("vesk"))
  out
}
first <- tryCatch(vesk_side(seeds[1]), error = function(e) {
  cat("vesk: not available (", conditionMessage(e), ")\n", sep = "")
  NULL
})
if (is.null(first)) quit(save = "no")
v <- do.call(rbind, c(list(first), lapply(seeds[-1], vesk_side)))
both <- merge(v, t[, c("seed", "tau", "mae")], by = c("seed", "tau"),
              suffixes = c("_vesk", "_rqss"))
vesk_tab <- data.frame(
  tau = taus,
  vesk_mae = by_tau(both, function(s) mean(s$mae_vesk)),
  rqss_mae = by_tau(both, function(s) mean(s$mae_rqss)),
  vesk_better = by_tau(both, function(s) sum(s$mae_vesk < s$mae_rqss)),
  coverage_mean = by_tau(v, function(s) mean(s$coverage)),
  coverage_min = by_tau(v, function(s) min(s$coverage)),
  coverage_max = by_tau(v, function(s) max(s$coverage)),
  band_width = by_tau(v, function(s) mean(s$width)),
  row.names = NULL)
cat(sprintf("\nvesk %s: %.0f s processor for the %d fits (three levels each)\n",
            v$version[1], sum(v$cpu[v$tau == taus[1]]), length(seeds)))
cat("vesk's posterior median curve against rqss's (MAE to the truth), and its 90% band's pointwise coverage:\n")
print(format(vesk_tab, digits = 3), quote = FALSE)
