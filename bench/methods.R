# Time and peak memory of the methods that compute per draw and row, on a
# real-sized ordinal fit: carData::WVS (5381 rows), poverty ~ religion +
# degree + country + age + gender, every setting at its default (four
# chains of 6000 iterations, the default thinning).
#
# The fit is made once and saved. Each method then runs in a fresh R
# process that reads the fit, notes its resident memory (VmRSS), calls the
# method and reads its peak resident memory (VmHWM, Linux only): "beyond
# the fit" is the peak less the memory before the call, what the method
# added at its height, its result included. Processor time (user +
# system) is shown beside elapsed time, since the machine may be shared.
#
# With BASELINE_LIB set to a library holding an earlier vesk, each method
# also runs there on the same fit, and the ratios old / new are shown.
#
# Run from the repository root (a few minutes with a baseline):
#   R_LIBS=.lib Rscript bench/methods.R
#   BASELINE_LIB=/path/to/old/lib R_LIBS=.lib Rscript bench/methods.R

options(width = 120)
stopifnot(requireNamespace("carData", quietly = TRUE))
lib <- normalizePath(".lib", mustWork = FALSE)
base <- Sys.getenv("BASELINE_LIB")
fit_file <- tempfile(fileext = ".rds")

rscript <- file.path(R.home("bin"), "Rscript")
run <- function(code, library) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  out <- system2(rscript, script, stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", library))
  unlink(script)
  out
}

fit_code <- sprintf('
library(vesk)
set.seed(1)
t <- system.time(fo <- vesk(poverty ~ religion + degree + country + age + gender,
                            data = carData::WVS))
saveRDS(fo, "%s")
cat(sprintf("fit: %%.1f s elapsed, %%.1f s processor; %%d draws a level; object %%.0f MB\\n",
            t[["elapsed"]], t[["user.self"]] + t[["sys.self"]],
            sum(vapply(fo$fits[[1]]$chains, nrow, 0L)),
            as.numeric(object.size(fo)) / 2^20))
', fit_file)
cat(run(fit_code, lib), sep = "\n")

# Each method as the current vesk spells it and as an earlier one did.
methods <- list(
  "loo()" = c("loo(fo)", "loo(fo)"),
  "log_lik()" = c("log_lik(fo)", "log_lik(fo)"),
  "posterior_epred(ndraws = 100)" = c("posterior_epred(fo, ndraws = 100)",
                                      "posterior_epred(fo, draws = 100)"),
  "posterior_predict()" = c("posterior_predict(fo)", "posterior_predict(fo)"),
  "posterior_linpred()" = c("posterior_linpred(fo)", "posterior_linpred(fo)"),
  "predictive_interval()" = c("predictive_interval(fo)",
                              "predictive_interval(fo)"),
  "predict(type = \"prob\")" = c("predict(fo, carData::WVS, type = \"prob\")",
                                 "predict(fo, carData::WVS, type = \"prob\")"),
  "predict(interval = \"credible\")" = c("predict(fo, interval = \"credible\")",
                                         "predict(fo, interval = \"credible\")"),
  "fitted()" = c("fitted(fo)", "fitted(fo)"),
  "pp_check()" = c("pp_check(fo)", "pp_check(fo)"))

measure <- function(call, library) {
  code <- sprintf('
suppressPackageStartupMessages({library(vesk); library(loo)})
kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
fo <- readRDS("%s")
invisible(gc())
before <- kb("VmRSS")
set.seed(2)
t <- system.time(out <- suppressMessages(suppressWarnings(%s)))
cat(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]],
    (kb("VmHWM") - before) / 1024, as.numeric(object.size(out)) / 2^20, "\\n")
', fit_file, call)
  v <- as.numeric(strsplit(trimws(tail(run(code, library), 1L)), " +")[[1]])
  if (length(v) != 4L || anyNA(v)) v <- rep(NA_real_, 4L)
  v
}

rows <- lapply(names(methods), function(m) {
  now <- measure(methods[[m]][1L], lib)
  row <- data.frame(method = m, elapsed = now[1], processor = now[2],
                    beyond_fit_MB = now[3], result_MB = now[4])
  if (nzchar(base)) {
    old <- measure(methods[[m]][2L], base)
    row <- cbind(row, old_elapsed = old[1], old_processor = old[2],
                 old_beyond_fit_MB = old[3],
                 processor_ratio = old[2] / now[2],
                 memory_ratio = old[3] / now[3])
  }
  row
})
table <- do.call(rbind, rows)
num <- vapply(table, is.numeric, TRUE)
table[num] <- lapply(table[num], round, 2)
print(table, row.names = FALSE)
unlink(fit_file)
