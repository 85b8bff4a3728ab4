# Mixing and effective draws per second of processor time, vesk against
# MCMCpack::MCMCquantreg (a peer, run only as a black box), and vesk's
# mixing on the other response kinds, with and without the marginal move
# on (intercept, coefficients, log scale) when vesk_control() has
# `marginal_move`. A vesk without that argument runs its sampler as it
# is, reported as "before".
#
# Every fit is one chain of 6000 iterations, 1500 of burn-in, thin 1:
# 4500 kept draws (MCMCquantreg: burnin 1500, mcmc 4500, its defaults
# otherwise, its vague prior among them; vesk's defaults otherwise: normal
# prior, update "auto", predictors scaled, which bulk ESS does not see).
# Mixing is the smallest bulk ESS (posterior::ess_bulk) over the slopes,
# intercept, scale, cut-points and group sds left out, divided by the kept
# draws. Time is the processor time (user + system, this process) of the
# fitting call, beside its elapsed time; for vesk also the processor time
# of its sampling calls alone (`sampler_s`, taken by tracing the internal
# native_call()), so that the fit's fixed costs show as `call_s / sampler_s`.
#
# 1. Against the peer:
#    boston_05/50/95  MASS::Boston, medv ~ . (13 predictors), tau 0.05/0.5/0.95
#    barro_10         quantreg::barro, y.net ~ . (13 predictors), tau = 0.1
#    mtcars_50        mpg ~ factor(cyl) + wt * hp, tau = 0.5
#    ar1_50           n = 1000, 10 normal predictors with correlation
#                     0.9^|i - j|, slopes from -1 to 1, normal error, tau 0.5
#    wide_50          n = 2000, 40 normal predictors with correlation
#                     0.5^|i - j|, slopes from -1 to 1, normal error, tau 0.5
#    Targets: min bulk ESS per kept draw >= 0.3 on Boston (three levels) and
#    barro; vesk's ESS per processor second >= 3 times MCMCquantreg's on
#    every design. With the move available they are judged on the fits with
#    it; without it, on the sampler as it is.
# 2. vesk alone at tau = 0.1, min bulk ESS per kept draw over the slopes:
#    binary     MASS::Pima.tr, type ~ . (7 predictors, n = 200)
#    ordinal    MASS::housing expanded to one row per respondent (n = 1681),
#               Sat ~ Infl + Type + Cont (6 slopes)
#    censored   survival::lung, Surv(log(time), status == 2) ~ age + sex
#               (63 of 228 rows right-censored)
#    grouped    lme4::sleepstudy, Reaction ~ Days + (1 | Subject)
#
# Run from the repository root:
#   R_LIBS=.lib PEER_LIB=/path/to/lib/with/MCMCpack \
#     MIXING_OUT=/some/where/mixing.rds Rscript bench/mixing.R
# PEER_LIB (optional) is put ahead in .libPaths(); without MCMCpack the peer
# columns are NA and a message says so. MIXING_OUT (optional) names an .rds
# to which the tables and the run's particulars are written. REPS (default
# 3) is the number of runs of each fit, seeds differing; the tables show
# medians. MCMCquantreg's chain at tau = 0.05 on Boston can break down into
# NaN draws (1 run in 3 here): such runs are counted in `peer_failed` and
# left out of the medians.
# Before the move: about 2 minutes of processor time, 3.5 minutes elapsed
# (R 4.2.2, two shared cores, under nice); MCMCquantreg's wide fit takes
# 40% of it. Processor times of one fit varied by up to 40% between runs
# on the busy machine (wide_50: vesk 5.4 to 7.7 s).
#
# Measured before the move (main at e9156dd; update "blocked" chosen by
# "auto" in every fit; medians of 3 runs; ess = min bulk ESS over the slopes
# per kept draw, s = processor seconds of the call, ratio = ESS per
# processor second, vesk / MCMCquantreg):
#   design     vesk ess  peer ess  vesk s  sampler s  peer s  ratio
#   boston_05    0.080     0.055    0.56     0.45      0.86   2.27
#   boston_50    0.353     0.150    0.60     0.46      0.88   3.42
#   boston_95    0.053     0.025    0.53     0.44      0.84   3.41
#   barro_10     0.217     0.207    0.24     0.15      0.30   1.31
#   mtcars_50    0.667     0.284    0.065    0.024     0.044  1.59
#   ar1_50       0.291     0.173    0.83     0.75      1.28   2.59
#   wide_50      0.287     0.154    7.72     7.32     15.6    3.75
# Targets held: ess >= 0.3 on boston_50 only (not boston_05, boston_95,
# barro_10); ratio >= 3 on boston_50, boston_95 and wide_50 only. vesk's
# call costs 1.05 to 1.6 times its sampling, 2.7 times on mtcars.
# Other response kinds, tau = 0.1, min bulk ESS over the slopes per kept
# draw (slowest slope):
#   binary 0.015 (glu), ordinal 0.043 (TypeTerrace), censored 0.212 (age),
#   grouped 0.074 (Days)

#
# Measured with the marginal move (main at 1dcebf6, two cores, nearly idle;
# MCMCpack 1.6.3 from Debian; medians of 3 runs; 121.7 s processor, 121.7 s
# elapsed for the whole run; "gibbs" is vesk_control(marginal_move =
# FALSE), "move" the default):
#   design     variant   vesk ess  peer ess  vesk s  sampler s  peer s  ratio
#   boston_05  gibbs      0.080     0.055    0.521    0.373     0.722   2.03
#   boston_05  move       0.478     0.055    0.522    0.492     0.722  12.10
#   boston_50  gibbs      0.353     0.150    0.395    0.366     0.706   4.21
#   boston_50  move       0.702     0.150    0.458    0.429     0.706   7.20
#   boston_95  gibbs      0.053     0.025    0.429    0.377     0.734   3.69
#   boston_95  move       0.486     0.025    0.549    0.518     0.734  26.50
#   barro_10   gibbs      0.217     0.207    0.157    0.129     0.248   1.66
#   barro_10   move       0.516     0.207    0.194    0.166     0.248   3.19
#   mtcars_50  gibbs      0.667     0.284    0.031    0.021     0.037   2.80
#   mtcars_50  move       0.838     0.284    0.035    0.025     0.037   3.12
#   ar1_50     gibbs      0.291     0.173    0.669    0.645     1.060   2.67
#   ar1_50     move       0.744     0.173    0.745    0.722     1.060   6.13
#   wide_50    gibbs      0.287     0.154    4.430    4.360    11.800   4.97
#   wide_50    move       0.505     0.154    4.840    4.760    11.800   7.99
# (elapsed times equal the processor times to the hundredth.) Targets with
# the move: ess >= 0.3 on boston_05/50/95 and barro_10, all held (0.48 to
# 0.70); ratio >= 3 on all seven designs, all held (3.12 to 26.5). One of
# the 3 MCMCquantreg runs at boston_05 broke down into NaN draws.
# Other response kinds, tau = 0.1, min bulk ESS over the slopes per kept
# draw, Gibbs sweep alone -> with the move (least ESS per kept draw of the
# intercept, scale, cut-points and group sds in brackets):
#   binary   0.015 -> 0.847 (0.015 -> 0.861)
#   ordinal  0.043 -> 0.899 (0.067 -> 0.398)
#   censored 0.212 -> 0.951 (0.201 -> 0.955)
#   grouped  0.074 -> 0.078 (0.285 -> 0.308): the move holds the group
#            effects as an offset, and in sleepstudy the slope of Days moves
#            with them, which the move does not propose.

options(width = 150)
peer_lib <- Sys.getenv("PEER_LIB")
if (nzchar(peer_lib)) .libPaths(c(peer_lib, .libPaths()))
suppressPackageStartupMessages({
  library(vesk)
  library(posterior)
})
have_peer <- requireNamespace("MCMCpack", quietly = TRUE)
if (!have_peer)
  message("MCMCpack is not installed (set PEER_LIB to a library holding it): ",
          "the MCMCquantreg columns are left out")

iter <- 6000L
burnin <- 1500L
kept <- iter - burnin
# Each fit is repeated `reps` times with seeds that differ, and the tables
# show medians (the smallest slope and the posterior means of the first).
reps <- as.integer(Sys.getenv("REPS", "3"))

have_move <- "marginal_move" %in% names(formals(vesk_control))
variants <- if (have_move) c(gibbs = FALSE, move = TRUE) else c(before = NA)
control_for <- function(move) {
  args <- list(progress = FALSE)
  if (!is.na(move)) args$marginal_move <- move
  do.call(vesk_control, args)
}

# Processor time of vesk's sampling calls, summed over a fit's calls.
sampler <- new.env()
sampler$cpu <- 0
traced <- tryCatch({
  suppressMessages(trace(
    "native_call", where = asNamespace("vesk"), print = FALSE,
    tracer = quote(.bench_t0 <- proc.time()),
    exit = quote({
      .bench_d <- proc.time() - .bench_t0
      sampler$cpu <- sampler$cpu + .bench_d[["user.self"]] + .bench_d[["sys.self"]]
    })))
  TRUE
}, error = function(e) FALSE)
if (!traced) message("could not trace vesk's native_call(): sampler_s is NA")

timed <- function(expr) {
  t <- system.time(value <- expr)
  list(value = value, cpu = t[["user.self"]] + t[["sys.self"]],
       elapsed = t[["elapsed"]])
}

min_ess <- function(draws, slopes) {
  ess <- vapply(slopes, function(s) ess_bulk(draws[, s]), 0)
  list(ess = min(ess), which = slopes[which.min(ess)])
}

run_vesk <- function(d, tau, move, seed) {
  set.seed(seed)
  sampler$cpu <- 0
  t <- timed(suppressWarnings(vesk(d$formula, tau = tau, data = d$data,
                                   chains = 1L, iter = iter, burnin = burnin,
                                   thin = 1L, control = control_for(move))))
  fit <- t$value
  draws <- fit$fits[[1]]$chains[[1]]
  stopifnot(nrow(draws) == kept)
  slopes <- setdiff(fit$coefnames, "(Intercept)")
  # the parameters that move, a held scale or cut-point left out
  others <- setdiff(colnames(draws), slopes)
  others <- others[apply(draws[, others, drop = FALSE], 2, stats::sd) > 0]
  e <- min_ess(draws, slopes)
  list(cpu = t$cpu, elapsed = t$elapsed,
       sampler = if (traced) sampler$cpu else NA_real_,
       ess = e$ess, which = e$which, update = fit$update,
       others = if (length(others)) min(vapply(others, function(s)
         ess_bulk(draws[, s]), 0)) else NA_real_,
       mean = colMeans(draws[, slopes, drop = FALSE]))
}

# The median of each number over repeated runs, the rest of the first run
# that did not fail, and `failed` the count of runs that did.
repeated <- function(run) {
  runs <- lapply(seq_len(reps) - 1L, run)
  failed <- vapply(runs, function(r) isTRUE(r$failed), TRUE)
  out <- runs[[c(which(!failed), 1L)[1]]]
  for (k in names(out)) if (is.numeric(out[[k]]) && length(out[[k]]) == 1L)
    out[[k]] <- stats::median(vapply(runs[!failed], `[[`, 0, k))
  out$failed <- sum(failed)
  out
}

run_peer <- function(d, tau, seed) {
  t <- timed(MCMCpack::MCMCquantreg(d$formula, data = d$data, tau = tau,
                                    burnin = burnin, mcmc = kept, thin = 1,
                                    seed = seed, verbose = 0))
  draws <- as.matrix(t$value)
  stopifnot(nrow(draws) == kept)
  # the peer's chain can break down into NaN draws (Boston at tau = 0.05)
  if (!all(is.finite(draws))) return(list(failed = TRUE))
  slopes <- setdiff(colnames(draws), c("(Intercept)", "sigma"))
  e <- min_ess(draws, slopes)
  list(cpu = t$cpu, elapsed = t$elapsed, ess = e$ess, which = e$which,
       mean = colMeans(draws[, slopes, drop = FALSE]),
       sd = apply(draws[, slopes, drop = FALSE], 2, sd))
}

# Correlated normal predictors, correlation rho^|i - j|, slopes from -1 to 1.
ar_design <- function(n, p, rho, seed) {
  set.seed(seed)
  corr <- rho^abs(outer(1:p, 1:p, "-"))
  x <- matrix(rnorm(n * p), n, p) %*% chol(corr)
  colnames(x) <- paste0("x", 1:p)
  data.frame(y = drop(1 + x %*% seq(-1, 1, length = p) + rnorm(n)), x)
}

ar1 <- ar_design(1000, 10, 0.9, 20240601)
wide <- ar_design(2000, 40, 0.5, 20240602)
boston <- list(formula = medv ~ ., data = MASS::Boston)
barro <- local({
  data("barro", package = "quantreg", envir = environment())
  barro
})
peer_designs <- list(
  boston_05 = c(boston, tau = 0.05, target = 0.3),
  boston_50 = c(boston, tau = 0.5, target = 0.3),
  boston_95 = c(boston, tau = 0.95, target = 0.3),
  barro_10 = list(formula = y.net ~ ., data = barro, tau = 0.1,
                  target = 0.3),
  mtcars_50 = list(formula = mpg ~ factor(cyl) + wt * hp, data = mtcars,
                   tau = 0.5, target = NA),
  ar1_50 = list(formula = y ~ ., data = ar1, tau = 0.5, target = NA),
  wide_50 = list(formula = y ~ ., data = wide, tau = 0.5, target = NA)
)

housing <- MASS::housing
people <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
kind_designs <- list(
  binary = list(formula = type ~ ., data = MASS::Pima.tr),
  ordinal = list(formula = Sat ~ Infl + Type + Cont, data = people),
  censored = list(formula = survival::Surv(log(time), status == 2) ~ age + sex,
                  data = survival::lung),
  grouped = list(formula = Reaction ~ Days + (1 | Subject),
                 data = lme4::sleepstudy)
)

cat(sprintf("vesk %s, %s; one chain, iter %d, burnin %d, thin 1: %d kept draws;\nmedians of %d runs a fit (seeds differ)\n",
            packageVersion("vesk"),
            if (have_move) "marginal_move FALSE (gibbs) and TRUE (move)"
            else "no marginal_move in vesk_control(): the sampler as it is (before)",
            iter, burnin, kept, reps))
if (have_peer)
  cat(sprintf("MCMCquantreg (MCMCpack %s): burnin %d, mcmc %d, thin 1\n",
              packageVersion("MCMCpack"), burnin, kept))
cat("ess: min bulk ESS over the slopes per kept draw; ess_s: min bulk ESS per",
    "processor second of the call;\nratio: vesk ess_s / peer ess_s; call_s,",
    "sampler_s, peer_s: processor seconds (elapsed in *_el);\npeer_failed:",
    "MCMCquantreg runs whose draws broke down into NaN, left out of the medians\n\n")

# One short fit of each first, so that loading code on first use is
# charged to neither.
invisible(suppressWarnings(vesk(
  mpg ~ wt, data = mtcars, chains = 1L, iter = 200L, burnin = 50L,
  control = control_for(variants[[length(variants)]]))))
if (have_peer)
  invisible(MCMCpack::MCMCquantreg(mpg ~ wt, data = mtcars, burnin = 50,
                                   mcmc = 150, verbose = 0))

start <- proc.time()
rows <- list()
minima <- character()
for (name in names(peer_designs)) {
  d <- peer_designs[[name]]
  # vesk and the peer alternate, so that load from elsewhere falls on both
  v <- lapply(variants, function(m)
    repeated(function(r) run_vesk(d, d$tau, m, 101 + r)))
  p <- if (have_peer) repeated(function(r) run_peer(d, d$tau, 101 + r))
  peer_ok <- have_peer && p$failed < reps
  for (k in names(variants)) {
    r <- v[[k]]
    ess_s <- r$ess / r$cpu
    peer_ess_s <- if (peer_ok) p$ess / p$cpu else NA_real_
    rows[[length(rows) + 1]] <- data.frame(
      design = name, tau = d$tau, variant = k, update = r$update,
      call_s = r$cpu, call_el = r$elapsed, sampler_s = r$sampler,
      ess = r$ess / kept, ess_s = ess_s,
      peer_s = if (peer_ok) p$cpu else NA_real_,
      peer_el = if (peer_ok) p$elapsed else NA_real_,
      peer_ess = if (peer_ok) p$ess / kept else NA_real_,
      peer_ess_s = peer_ess_s, ratio = ess_s / peer_ess_s,
      peer_failed = if (have_peer) p$failed else NA_integer_,
      mean_gap = if (peer_ok) max(abs(r$mean - p$mean) / p$sd) else NA_real_,
      ess_target = d$target)
    minima <- c(minima, sprintf("%-10s %-7s vesk: %-14s peer: %s", name, k,
                                r$which, if (peer_ok) p$which else "-"))
  }
}
peer_table <- do.call(rbind, rows)

kind_rows <- list()
for (name in names(kind_designs)) {
  d <- kind_designs[[name]]
  for (k in names(variants)) {
    r <- repeated(function(i) run_vesk(d, 0.1, variants[[k]], 202 + i))
    kind_rows[[length(kind_rows) + 1]] <- data.frame(
      fit = name, tau = 0.1, variant = k, update = r$update,
      call_s = r$cpu, call_el = r$elapsed, sampler_s = r$sampler,
      ess = r$ess / kept, ess_s = r$ess / r$cpu, min_slope = r$which,
      ess_others = r$others / kept)
  }
}
kind_table <- do.call(rbind, kind_rows)
total <- proc.time() - start

show <- function(table) {
  out <- table
  num <- vapply(out, is.numeric, TRUE)
  out[num] <- lapply(out[num], function(v) signif(v, 3))
  print(out, row.names = FALSE)
}

cat("1. against MCMCquantreg\n")
show(peer_table[setdiff(names(peer_table), "ess_target")])
cat("\nslope with the smallest bulk ESS:\n")
cat(minima, sep = "\n")
cat("\nmean_gap: largest difference of a slope's posterior means, in peer",
    "posterior sds (the priors differ:\nvesk normal on the scaled model,",
    "MCMCquantreg its vague default)\n")

judged <- peer_table[peer_table$variant == names(variants)[length(variants)], ]
mark <- function(ok) ifelse(is.na(ok), "-", ifelse(ok, "yes", "NO"))
targets <- data.frame(
  design = judged$design, variant = judged$variant,
  ess = sprintf("%.3f", judged$ess),
  `ess >= 0.3` = mark(ifelse(is.na(judged$ess_target), NA,
                             judged$ess >= judged$ess_target)),
  ratio = sprintf("%.2f", judged$ratio),
  `ratio >= 3` = mark(judged$ratio >= 3),
  `call/sampler` = sprintf("%.2f", judged$call_s / judged$sampler_s),
  check.names = FALSE)
cat("\ntargets (", names(variants)[length(variants)], "):\n", sep = "")
print(targets, row.names = FALSE)

cat("\n2. other response kinds, tau = 0.1 (ess_others: least bulk ESS per kept",
    "draw of the intercept, scale,\ncut-points and group sds)\n")
show(kind_table)
cat(sprintf("\nwhole run: %.1f s processor, %.1f s elapsed\n",
            total[["user.self"]] + total[["sys.self"]], total[["elapsed"]]))

out <- Sys.getenv("MIXING_OUT")
if (nzchar(out)) {
  commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE,
                            ignore.stderr = TRUE), error = function(e) NA)
  saveRDS(list(peer = peer_table, targets = targets, kinds = kind_table,
               minima = minima, have_move = have_move, have_peer = have_peer,
               vesk = as.character(packageVersion("vesk")), commit = commit,
               iter = iter, burnin = burnin, kept = kept, reps = reps,
               when = Sys.time(),
               R = R.version.string,
               total = c(cpu = total[["user.self"]] + total[["sys.self"]],
                         elapsed = total[["elapsed"]])),
          out)
  cat("written to", out, "\n")
}
