# The cost of a small fit beyond its sampling: vesk() on mtcars,
# mpg ~ factor(cyl) + wt * hp at tau = 0.5, one chain of 6000 iterations
# (the other settings vesk()'s defaults), against the processor time of
# its sampler alone, measured in the same call by timing each call of the
# native sampler.
#
#   R_LIBS=.lib Rscript bench/overhead.R [reps]
#   BASELINE_LIB=<library with another vesk> R_LIBS=.lib Rscript bench/overhead.R
#
# Each library's fits run in a child Rscript of their own, one after the
# other, `reps` fits each (default 20) after one unmeasured fit; printed:
# the median over the fits of vesk()'s processor time (user + system),
# of its sampler's, their ratio, and of the diagnostics' (convergence_of()
# at every level, timed apart).
#
# Measured (2 shared cores under other jobs' load, a load average of about
# 5, which inflates every processor time about threefold against an idle
# machine; main's library built from its commit e9156dd, BASELINE_LIB):
#
#   R_LIBS=.lib BASELINE_LIB=<main's library> Rscript bench/overhead.R 40
#
#   library   vesk_cpu sampler_cpu ratio diagnostics_cpu
#   main         0.042      0.0260  1.62          0.0114
#   this tree    0.031      0.0255  1.22          0.0024
#
# Three more runs (40, 20 and 20 fits) gave 1.74, 1.60 and 1.81 for main
# and 1.25, 1.24 and 1.29 for this tree: the ratio moves by a few
# hundredths from run to run, and this tree's sits at about 1.25.
#
# With the marginal move on by default (its proposals are the sampler's
# time) and a large design read as its columns (which leaves this small
# fit as it was): 1.16 (40 fits, idle machine, main at 1dcebf6), and 1.18
# and 1.17 on the final tree (40 fits each, beside a calibration run; the
# baseline 1dcebf6 gave 1.11 in the same run). The diagnostics take 1.8 to
# 2.0 ms of a 33 ms fit.

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[[1]]) else 20L

child <- function(lib, reps) {
  code <- sprintf('
    suppressPackageStartupMessages(library(vesk))
    ns <- asNamespace("vesk")
    sampled <- 0
    original <- ns$native_call
    timed <- function(...) {
      t0 <- proc.time()
      out <- original(...)
      sampled <<- sampled + sum((proc.time() - t0)[c("user.self", "sys.self")])
      out
    }
    unlockBinding("native_call", ns)
    assign("native_call", timed, envir = ns)
    fit_once <- function() {
      sampled <<- 0
      t0 <- proc.time()
      fit <- suppressWarnings(vesk(mpg ~ factor(cyl) + wt * hp, data = mtcars,
                                   chains = 1, iter = 6000))
      total <- sum((proc.time() - t0)[c("user.self", "sys.self")])
      t1 <- proc.time()
      for (i in 1:5) ns$convergence_all(fit, ns$summary_columns(fit, "coef"))
      diag <- sum((proc.time() - t1)[c("user.self", "sys.self")]) / 5
      c(total = total, sampler = sampled, diagnostics = diag)
    }
    set.seed(1); invisible(fit_once())
    res <- t(replicate(%d, fit_once()))
    cat(sprintf("%%s|%%.4f|%%.4f|%%.4f\\n", as.character(packageVersion("vesk")),
                median(res[, "total"]), median(res[, "sampler"]),
                median(res[, "diagnostics"])))
  ', reps)
  env <- c(paste0("R_LIBS=", lib))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE, env = env)
  as.numeric(strsplit(utils::tail(out, 1), "|", fixed = TRUE)[[1]][-1])
}

libs <- c(current = Sys.getenv("R_LIBS"))
baseline <- Sys.getenv("BASELINE_LIB")
if (nzchar(baseline)) libs <- c(baseline = baseline, libs)
rows <- lapply(names(libs), function(name) {
  r <- child(libs[[name]], reps)
  data.frame(library = name, vesk_cpu = r[1], sampler_cpu = r[2],
             ratio = r[1] / r[2], diagnostics_cpu = r[3])
})
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
