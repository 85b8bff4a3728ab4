# A sharded fit against the fit of all the rows at once: n = 10^6 rows, 20
# predictors, a continuous response, the normal prior, tau = 0.5 and 0.9;
# S = 8 shards on 2 workers against the unsharded fit's 4 chains a level on
# 2 workers. Each fit runs in an R process of its own with a cluster of two
# worker processes of its own, so that the peak memory of the session and
# of each worker (VmHWM, the peak resident set) is that fit's alone.
#
#   R_LIBS=.lib Rscript bench/shards.R            # both fits and the comparison
#   R_LIBS=.lib Rscript bench/shards.R whole DIR  # one fit, saved in DIR
#   R_LIBS=.lib Rscript bench/shards.R sharded DIR
#   R_LIBS=.lib Rscript bench/shards.R compare DIR  # the comparison of saved fits
#
# Every posterior median of the sharded fit must lie within 0.1 posterior
# standard deviations (of the unsharded fit) of the unsharded median, and
# every posterior standard deviation within 10% of the unsharded one.
# Each fit: 4 chains of 3000 iterations, 500 of them burn-in, every
# iteration kept (10000 draws a level), so that Monte Carlo error leaves
# room within those bounds.
#
# Measured (t5 errors; a machine shared with other jobs, load about 12):
#   tau = 0.5: largest |median difference| / sd 0.042, sd ratios 0.972 to 1.018
#   tau = 0.9: largest |median difference| / sd 0.057, sd ratios 0.960 to 1.026
#   unsharded: elapsed 3974 s; processor time: session 120 s, workers 3803
#              and 3372 s; peak memory: session 678 MB, workers 531 and 530 MB
#   8 shards:  elapsed 2697 s; processor time: session 93 s, workers 2695
#              and 2694 s; peak memory: session 688 MB, workers 390 and 411 MB
#   (the data frame: 160 MB; smallest ESS of the sharded fit 5386 bulk,
#   7734 tail, largest R-hat 1.0014; no warning)
# Before the combined draws were recentred on the whole data's likelihood
# the largest median differences were 0.18 (tau = 0.5) and 0.43 (tau =
# 0.9) sds; before the formula travelled without its frame (which held the
# data frame) the sharded fit's peaks were 2083 MB (session) and 1178 MB
# (each worker).

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) > 1L) args[2L] else tempdir()
result_file <- function(mode) file.path(out_dir, sprintf("bench-shards-%s.rds", mode))
iter <- 3000L
burnin <- 500L

simulate <- function() {
  set.seed(20270104)
  n <- 1e6
  p <- 20
  x <- matrix(stats::rnorm(n * p), n)
  colnames(x) <- sprintf("x%02d", seq_len(p))
  d <- as.data.frame(x)
  beta <- rep(c(1, -0.5, 0.25, 0), length.out = p)
  d$y <- drop(1 + x %*% beta + stats::rt(n, df = 5))
  d
}

peak_kb <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  as.numeric(sub("^VmHWM:\\s*([0-9]+) kB$", "\\1", grep("^VmHWM", status, value = TRUE)))
}

run_one <- function(mode) {
  suppressPackageStartupMessages(library(vesk))
  d <- simulate()
  cl <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths())
  on.exit(parallel::stopCluster(cl))
  future::plan(future::cluster, workers = cl)
  pids <- unlist(parallel::clusterEvalQ(cl, Sys.getpid()))
  set.seed(1)
  clock <- proc.time()
  said <- character()
  fit <- withCallingHandlers(
    vesk(y ~ ., tau = c(0.5, 0.9), data = d, iter = iter, burnin = burnin,
         thin = 1L, shards = if (mode == "sharded") 8L),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  time <- proc.time() - clock
  workers_cpu <- unlist(parallel::clusterEvalQ(cl, sum(proc.time()[c(1, 2)])))
  out <- list(
    mode = mode, elapsed = time[["elapsed"]],
    session_cpu = time[["user.self"]] + time[["sys.self"]],
    workers_cpu = workers_cpu,
    session_peak_mb = peak_kb(Sys.getpid()) / 1024,
    worker_peak_mb = vapply(pids, peak_kb, 0) / 1024,
    data_mb = as.numeric(utils::object.size(d)) / 2^20,
    table = lapply(seq_along(fit$tau), function(k) {
      draws <- do.call(rbind, fit$fits[[k]]$chains)
      cols <- c("(Intercept)", fit$coefnames, "scale")
      rbind(median = apply(draws[, cols], 2, stats::median),
            sd = apply(draws[, cols], 2, stats::sd))
    }),
    diagnostics = fit$diagnostics,
    warnings = said)
  saveRDS(out, result_file(mode))
}

if (length(args) && args[1L] != "compare") {
  run_one(args[1L])
} else if (!length(args)) {
  lib <- Sys.getenv("R_LIBS")
  for (mode in c("whole", "sharded"))
    system2(file.path(R.home("bin"), "Rscript"),
            c("bench/shards.R", mode, out_dir), env = paste0("R_LIBS=", lib))
}

if (!length(args) || identical(args[1L], "compare")) {
  whole <- readRDS(result_file("whole"))
  sharded <- readRDS(result_file("sharded"))
  for (k in 1:2) {
    w <- whole$table[[k]]
    s <- sharded$table[[k]]
    cat(sprintf("tau = %s: largest |median difference| / sd %.3f, sd ratios %.3f to %.3f\n",
                c("0.5", "0.9")[k], max(abs(s["median", ] - w["median", ]) / w["sd", ]),
                min(s["sd", ] / w["sd", ]), max(s["sd", ] / w["sd", ])))
  }
  for (r in list(whole, sharded))
    cat(sprintf(paste("%-8s elapsed %6.0f s, processor time: session %5.0f s, workers %s s;",
                      "peak memory: session %5.0f MB, workers %s MB (the data: %.0f MB)\n"),
                r$mode, r$elapsed, r$session_cpu,
                paste(sprintf("%.0f", r$workers_cpu), collapse = " and "),
                r$session_peak_mb,
                paste(sprintf("%.0f", r$worker_peak_mb), collapse = " and "),
                r$data_mb))
}
