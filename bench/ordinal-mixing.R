# The ordinal samplers' mixing with and without the scale and location
# moves of the cut-points (a baseline revision built from git), on one
# simulated design with strong effects: n = 500, two standard normal
# predictors with coefficients 2 and -1.5, intercept 1, a normal error and
# four categories cut at 0, 1.5 and 3. Each build fits it at tau = 0.25,
# 0.5 and 0.9 under both updates (4 chains of 3000 iterations, 750 burn-in,
# 9000 kept draws) and reports the bulk ESS of every parameter, the least
# of them, and the least per second of sampling.
#
# Run from the repository root (about four minutes on two cores):
#   R_LIBS=.lib Rscript bench/ordinal-mixing.R [baseline revision]
# The baseline defaults to 1e0bcc7, the last revision without the moves.
#
# Measured in one run (R 4.2.2, two cores), least bulk ESS of the five
# parameters in 9000 draws, without the moves -> with them:
#                   tau = 0.25      0.5        0.9
#   one-at-a-time    64 ->  866    90 -> 1206   32 ->  852
#   blocked          78 -> 1314   123 -> 1578   65 -> 1287
# 13 to 27 times as many effective draws; per second of sampling 10 to 25
# times as many (a sweep costs about 15% more: two more likelihood sums of
# n rows).

fit_one <- function() {
  suppressMessages(library(vesk))
  set.seed(1)
  n <- 500
  x1 <- rnorm(n); x2 <- rnorm(n)
  z <- 1 + 2 * x1 - 1.5 * x2 + rnorm(n)
  y <- cut(z, c(-Inf, 0, 1.5, 3, Inf), labels = c("a", "b", "c", "d"),
           ordered_result = TRUE)
  d <- data.frame(y, x1, x2)
  out <- NULL
  for (update in c("one-at-a-time", "blocked")) for (tau in c(0.25, 0.5, 0.9)) {
    set.seed(2)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(vesk(y ~ x1 + x2, data = d, tau = tau, iter = 3000,
                                 burnin = 750,
                                 control = vesk_control(progress = FALSE,
                                                        update = update)))
    seconds <- proc.time()[["elapsed"]] - t0
    chains <- fit$fits[[1]]$chains
    names <- setdiff(colnames(chains[[1]]), "scale")
    ess <- vapply(names, function(p)
      posterior::ess_bulk(sapply(chains, function(m) m[, p])), 0)
    out <- rbind(out, data.frame(update = update, tau = tau, seconds = seconds,
                                 t(round(ess)), check.names = FALSE))
  }
  out
}

args <- commandArgs(TRUE)
if (identical(args[1], "--child")) {
  saveRDS(fit_one(), args[2])
  quit(save = "no")
}
baseline <- if (length(args)) args[1] else "1e0bcc7"
lib <- tempfile("baseline-lib")
src <- tempfile("baseline-src")
dir.create(lib); dir.create(src)
stopifnot(system2("sh", c("-c", shQuote(sprintf(
  "git archive %s | tar -x -C %s", shQuote(baseline), shQuote(src))))) == 0)
stopifnot(system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-docs", "-l", shQuote(lib), shQuote(src)),
                  stdout = FALSE, stderr = FALSE) == 0)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
run_with <- function(libs) {
  out <- tempfile(fileext = ".rds")
  env <- paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep))
  stopifnot(system2(file.path(R.home("bin"), "Rscript"),
                    c(script, "--child", out), env = env) == 0)
  readRDS(out)
}
libs <- .libPaths()
now <- run_with(libs)
before <- run_with(c(lib, libs))
show <- function(label, t) {
  ess <- t[, setdiff(names(t), c("update", "tau", "seconds"))]
  t$least <- apply(ess, 1, min)
  t$least_per_s <- round(t$least / t$seconds)
  t$seconds <- round(t$seconds, 1)
  cat("\n", label, "\n", sep = "")
  print(t, row.names = FALSE)
  t
}
b <- show(sprintf("Without the moves (%s):", baseline), before)
a <- show("With the scale and location moves:", now)
cat(sprintf("\nLeast bulk ESS, with / without: %s\n",
            paste(sprintf("%.1f", a$least / b$least), collapse = ", ")))
cat(sprintf("Least bulk ESS per second, with / without: %s\n",
            paste(sprintf("%.1f", a$least_per_s / b$least_per_s), collapse = ", ")))
