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
