# Effective draws per second of vesk against MCMCpack::MCMCquantreg, a peer
# run only as a black box, at the median (tau = 0.5) on three designs:
#   ar1     n = 1000, 10 normal predictors with correlation 0.9^|i - j|
#   boston  MASS::Boston, medv ~ . (13 predictors)
#   mtcars  mpg ~ factor(cyl) + wt * hp
# vesk runs with its defaults: 4 chains of 6000 iterations, 1500 burn-in,
# 18000 kept draws, chains one after another (no future plan is set).
# MCMCquantreg runs one chain with the same 18000 kept draws and 1500
# burn-in, its defaults otherwise. Each fit is repeated `reps` times with
# different seeds; the table shows the median elapsed time and the median
# over repeats of the smallest bulk ESS among the slopes (posterior::ess_bulk
# on an iterations x chains matrix per slope; intercept and sigma left out).
# As a check that both sample the same posterior, mean_gap is the largest
# difference of the slopes' posterior means in units of the peer's sds.
#
# Run from the repository root:
#   R_LIBS=.lib Rscript bench/peer.R

options(width = 120)
suppressPackageStartupMessages({
  library(vesk)
  library(MCMCpack)
  library(posterior)
})

reps <- 3
kept <- 18000
burnin <- 1500

set.seed(20240601)
n <- 1000
p <- 10
corr <- 0.9^abs(outer(1:p, 1:p, "-"))
x <- matrix(rnorm(n * p), n, p) %*% chol(corr)
colnames(x) <- paste0("x", 1:p)
ar1 <- data.frame(y = drop(1 + x %*% seq(-1, 1, length = p) + rnorm(n)), x)

designs <- list(
  ar1 = list(formula = y ~ ., data = ar1),
  boston = list(formula = medv ~ ., data = MASS::Boston),
  mtcars = list(formula = mpg ~ factor(cyl) + wt * hp, data = mtcars)
)

# Smallest bulk ESS over the slopes; `chains` is a list of draw matrices.
min_slope_ess <- function(chains) {
  slopes <- setdiff(colnames(chains[[1]]), c("(Intercept)", "sigma"))
  ess <- sapply(slopes, function(s) ess_bulk(sapply(chains, function(d) d[, s])))
  c(ess = min(ess), which = unname(which.min(ess)))
}

run_vesk <- function(d, seed) {
  set.seed(seed)
  time <- system.time(fit <- vesk(d$formula, tau = 0.5, data = d$data))[["elapsed"]]
  stopifnot(nrow(fit$fits[[1]]$chains[[1]]) * length(fit$fits[[1]]$chains) == kept)
  list(time = time, chains = fit$fits[[1]]$chains, update = fit$update)
}

run_peer <- function(d, seed) {
  time <- system.time(out <- MCMCquantreg(d$formula, data = d$data, tau = 0.5,
                                          mcmc = kept, burnin = burnin,
                                          seed = seed))[["elapsed"]]
  list(time = time, chains = list(as.matrix(out)))
}

# Median time and median smallest slope ESS over repeats, with the slope
# that was smallest in each repeat.
summarise <- function(runs) {
  ess <- lapply(runs, function(r) min_slope_ess(r$chains))
  names <- colnames(runs[[1]]$chains[[1]])
  slopes <- setdiff(names, c("(Intercept)", "sigma"))
  list(time = median(sapply(runs, `[[`, "time")),
       ess = median(sapply(ess, function(e) e[["ess"]])),
       which = paste(slopes[sapply(ess, function(e) e[["which"]])], collapse = ", "),
       mean = colMeans(do.call(rbind, runs[[1]]$chains))[slopes],
       sd = apply(do.call(rbind, runs[[1]]$chains), 2, sd)[slopes])
}

cat(sprintf("vesk defaults: %d chains, iter 6000, burnin 1500, %d kept draws; chains run sequentially (no future plan)\n",
            4L, kept))
cat(sprintf("MCMCquantreg: 1 chain, mcmc %d, burnin %d, tau 0.5\n", kept, burnin))
cat(sprintf("each fit repeated %d times (seeds differ); median time and median min ESS\n\n", reps))

rows <- list()
minima <- character()
for (name in names(designs)) {
  d <- designs[[name]]
  # vesk and the peer alternate, so that load from elsewhere falls on both
  runs <- lapply(seq_len(reps), function(r)
    list(vesk = run_vesk(d, 100 + r), peer = run_peer(d, 100 + r)))
  v_runs <- lapply(runs, `[[`, "vesk")
  p_runs <- lapply(runs, `[[`, "peer")
  v <- summarise(v_runs)
  pr <- summarise(p_runs)
  rows[[name]] <- data.frame(
    design = name, update = v_runs[[1]]$update,
    vesk_s = v$time, vesk_ess = v$ess, vesk_ess_s = v$ess / v$time,
    peer_s = pr$time, peer_ess = pr$ess, peer_ess_s = pr$ess / pr$time,
    ratio = (v$ess / v$time) / (pr$ess / pr$time),
    mean_gap = max(abs(v$mean - pr$mean) / pr$sd))
  minima <- c(minima, sprintf("%-7s vesk min slope: %s | peer min slope: %s",
                              name, v$which, pr$which))
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
table[c("vesk_ess", "vesk_ess_s", "peer_ess", "peer_ess_s")] <-
  round(table[c("vesk_ess", "vesk_ess_s", "peer_ess", "peer_ess_s")])
print(format(table, digits = 3), row.names = FALSE)
cat("\nmean_gap: largest difference of the posterior means of a slope, in peer",
    "\nposterior sds (first repeat; the priors differ slightly: vesk normal with",
    "\nvariance 1e4, MCMCquantreg flat)\n")
cat("\nslope with the smallest bulk ESS, per repeat:\n")
cat(minima, sep = "\n")
