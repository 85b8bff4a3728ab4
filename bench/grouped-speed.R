# Effective draws per second of vesk with group effects against brms's
# asym_laplace family, a peer run only as a black box, in its own R
# process.
#
#   R_LIBS=.lib Rscript bench/grouped-speed.R [tau] [brms_lib]
#
# Design: lme4::sleepstudy, 180 rows, 18 subjects,
#   Reaction ~ Days + (Days | Subject),
# a random intercept and slope on Days, correlated, at tau = 0.5 unless
# given.
# vesk: its defaults: 4 chains of 6000 iterations, 1500 burn-in, 18000
# kept draws, chains one after another (no future plan is set).
# brms: bf(Reaction ~ Days + (Days | Subject), quantile = tau), family
# asym_laplace(), its default priors, 4 chains of 5500 iterations with
# Stan's default 1000 warm-up, 18000 kept draws, cores = 1 (chains one
# after another). The model is compiled first, timed on its own
# (brm(chains = 0)); the chains then run through update(recompile = FALSE),
# timed from the call to its return; Stan's own warm-up and sampling time
# is shown beside it. Both run on one core, one after the other.
# ESS: posterior::ess_bulk (and ess_tail) on an iterations x chains matrix
# per parameter, over the two fixed effects ((Intercept), Days) and the two
# group-level standard deviations (sd (Intercept), sd Days; brms's
# sd_Subject__Intercept and sd_Subject__Days), computed in this process by
# the same function for both; the table shows the smallest over the four
# (`smallest` names it), ess_per_s the smallest bulk ESS per second of the
# run and `ratio` vesk's ess_per_s over the row's. As a check that both
# sample nearly the same posterior (their priors differ), the largest gap
# of the posterior medians is given in units of brms's posterior sd.
# Where vesk() does not accept bar terms the script prints "vesk: not
# available" and the brms rows stand alone.
#
# brms runs in a child Rscript with the library path `brms_lib` (default
# "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"): Debian's
# r-cran-brms and r-cran-rstan, with rstan's own Rcpp and RcppParallel
# rather than newer ones from the package's library. Debian's r-cran-bh is
# an empty package (Boost lives in /usr/include/boost), where rstan looks
# for BH's include directory and stops with "Boost not found"; the first
# directory holds a copy of that package whose include/boost links to
# /usr/include/boost:
#   mkdir -p /tmp/rstan-lib && cp -r /usr/lib/R/site-library/BH /tmp/rstan-lib/
#   mkdir -p /tmp/rstan-lib/BH/include
#   ln -s /usr/include/boost /tmp/rstan-lib/BH/include/boost
#
# Processor time (user + system of each side's own process) is shown
# beside elapsed time: other work on a shared machine inflates it far less.
#
# Measured in one run (this script on the shared two-core machine under a
# load of 2 to 9 from other work, so elapsed times are inflated, brms's
# more: vesk ran first for 9 s, brms's child then for 31 minutes), vesk
# with the location, slope and group-level moves of the group effects
# (099ada8). brms's compile printed "the number of chains is less than 1;
# sampling not done", as it should.
#
# `... grouped-speed.R` (tau = 0.5):
#   sleepstudy, tau = 0.50, 180 rows, 18 subjects, Reaction ~ Days + (Days | Subject); brms 2.18.0, rstan 2.21.7
#   4 chains x 4500 kept draws each, one after another; brms: 0 divergent transitions
#
#                                  seconds compile min_ess_bulk min_ess_tail       smallest ess_per_s ratio
#   vesk                              9.39      NA         6425         9843 sd (Intercept)     684.2     1
#   brms (update() call)           1563.66     295         3591         6053           Days       2.3   298
#   brms (Stan warm-up + sampling)  691.13      NA         3591         6053           Days       5.2   132
#
#   By processor time:
#                        cpu_seconds min_ess_bulk ess_per_cpu_s ratio
#   vesk                        3.74         6425       1718.85     1
#   brms (update() call)      694.36         3591          5.17   332
#
#   brms's bulk ESS per parameter: (Intercept) 4234, Days 3591, sd (Intercept) 5119, sd Days 4842
#   brms's posterior medians: (Intercept) 250.86, Days 10.55, sd (Intercept) 31.66, sd Days 7.04
#   Stan's sampling alone (warm-up left out): 423.7 s
#   vesk's bulk ESS per parameter: (Intercept) 11404, Days 11547, sd (Intercept) 6425, sd Days 8065
#   bulk ESS per second, vesk | brms (update() call): (Intercept) 1214 | 2.7, Days 1230 | 2.3, sd (Intercept) 684 | 3.3, sd Days 859 | 3.1
#   largest gap of posterior medians: 0.08 brms posterior sd
#   vesk gives 297.9 times brms's effective draws per second (131.7 against Stan's own time)
#
# vesk's least bulk ESS per second is 132 times brms's against Stan's own
# clock of warm-up and sampling and 332 times by processor time; the
# compilation (295 s) is counted in neither. Every one of the four
# parameters has a larger bulk ESS in vesk's 18000 draws than in brms's
# (the sds 6425 and 8065 against 5119 and 4842), and the group-level sds'
# ESS per second is 684 and 859 against brms's 3.3 and 3.1. The earlier
# run of this script, before the location and slope moves (650b6a7), gave
# 2.9 times by elapsed time, held back by the fixed effects' bulk ESS of
# 151 and 117; the moves raised them to 11404 and 11547. The posteriors
# agree: no median differs by more than 0.08 of brms's posterior sd.

options(width = 120)
args <- commandArgs(trailingOnly = TRUE)

rows <- c("(Intercept)", "Days", "sd (Intercept)", "sd Days")
brms_vars <- c("b_Intercept", "b_Days", "sd_Subject__Intercept", "sd_Subject__Days")
chains <- 4L
kept <- 4500L
warmup <- 1000L

# The child: compile, then sample, and save the timings and the draws of
# the four parameters as a list of iterations x chains matrices.
if (length(args) && args[1] == "--brms") {
  tau <- as.double(args[2])
  suppressPackageStartupMessages(library(brms))
  data("sleepstudy", package = "lme4", envir = environment())
  form <- bf(Reaction ~ Days + (Days | Subject), quantile = tau)
  compile <- system.time(
    model <- brm(form, family = asym_laplace(), data = sleepstudy, chains = 0,
                 silent = 2, refresh = 0))[["elapsed"]]
  timed <- system.time(
    fit <- update(model, chains = chains, iter = warmup + kept,
                  warmup = warmup, cores = 1, seed = 20261217,
                  recompile = FALSE, silent = 2, refresh = 0))
  sample <- timed[["elapsed"]]
  cpu <- timed[["user.self"]] + timed[["sys.self"]]
  stan <- rstan::get_elapsed_time(fit$fit)
  draws <- posterior::as_draws_array(fit, variable = brms_vars)
  pars <- lapply(brms_vars, function(v) unclass(draws[, , v, drop = TRUE]))
  names(pars) <- brms_vars
  saveRDS(list(compile = compile, sample = sample, cpu = cpu,
               warmup = sum(stan[, "warmup"]), stan = sum(stan[, "sample"]),
               pars = pars, divergent = sum(rstan::get_divergent_iterations(fit$fit)),
               brms = format(packageVersion("brms")),
               rstan = format(packageVersion("rstan"))), args[3])
  quit(save = "no")
}

suppressPackageStartupMessages(library(posterior))
tau <- if (length(args) >= 1L) as.double(args[1]) else 0.5
brms_lib <- if (length(args) >= 2L) args[2] else
  "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"
data("sleepstudy", package = "lme4", envir = environment())

ess_table <- function(pars) {
  bulk <- vapply(pars, ess_bulk, 0)
  tail <- vapply(pars, ess_tail, 0)
  list(bulk = min(bulk), tail = min(tail), which = rows[which.min(bulk)],
       median = vapply(pars, median, 0), sd = vapply(pars, sd, 0))
}

# The vesk side: the draws of the four parameters as iterations x chains
# matrices, from posterior::as_draws_array(), in which vesk names the
# group-level standard deviations as brms does.
vesk_side <- function() {
  suppressPackageStartupMessages(library(vesk))
  set.seed(20261217)
  timed <- system.time(fit <- suppressWarnings(
    vesk(Reaction ~ Days + (Days | Subject), tau = tau, data = sleepstudy)))
  time <- timed[["elapsed"]]
  cpu <- timed[["user.self"]] + timed[["sys.self"]]
  a <- posterior::as_draws_array(fit)
  vars <- c(rows[1:2], brms_vars[3:4])
  pars <- lapply(vars, function(v) unclass(a[, , v, drop = TRUE]))
  names(pars) <- rows
  stopifnot(ncol(pars[[1]]) == chains, nrow(pars[[1]]) == kept)
  list(time = time, cpu = cpu, pars = pars)
}
v <- tryCatch(vesk_side(), error = function(e) {
  cat("vesk: not available (", conditionMessage(e), ")\n", sep = "")
  NULL
})

out <- tempfile(fileext = ".rds")
rscript <- file.path(R.home("bin"), "Rscript")
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
status <- system2(rscript, c(shQuote(script), "--brms", tau, shQuote(out)),
                  env = c(paste0("R_LIBS=", brms_lib), "R_LIBS_USER=NULL",
                          "R_LIBS_SITE=NULL"))
if (status != 0L || !file.exists(out))
  stop("the brms run failed (status ", status, "); see its messages above")
b <- readRDS(out)
names(b$pars) <- rows
eb <- ess_table(b$pars)

cat(sprintf("sleepstudy, tau = %.2f, %d rows, %d subjects, Reaction ~ Days + (Days | Subject); brms %s, rstan %s\n",
            tau, nrow(sleepstudy), nlevels(sleepstudy$Subject), b$brms, b$rstan))
cat(sprintf("%d chains x %d kept draws each, one after another; brms: %d divergent transitions\n\n",
            chains, kept, b$divergent))
ev <- if (is.null(v)) list(bulk = NA, tail = NA, which = NA) else ess_table(v$pars)
tab <- data.frame(
  seconds = c(if (is.null(v)) NA else v$time, b$sample, b$warmup + b$stan),
  compile = c(NA, b$compile, NA),
  min_ess_bulk = c(ev$bulk, eb$bulk, eb$bulk),
  min_ess_tail = c(ev$tail, eb$tail, eb$tail),
  smallest = c(ev$which, eb$which, eb$which),
  row.names = c("vesk", "brms (update() call)", "brms (Stan warm-up + sampling)"))
tab$ess_per_s <- tab$min_ess_bulk / tab$seconds
tab$ratio <- tab$ess_per_s[1] / tab$ess_per_s
# Processor time of each side's own process (user + system), which other
# work on a shared machine inflates far less than elapsed time.
cpu <- data.frame(
  cpu_seconds = c(if (is.null(v)) NA else v$cpu, b$cpu),
  min_ess_bulk = c(ev$bulk, eb$bulk),
  row.names = c("vesk", "brms (update() call)"))
cpu$ess_per_cpu_s <- cpu$min_ess_bulk / cpu$cpu_seconds
cpu$ratio <- cpu$ess_per_cpu_s[1] / cpu$ess_per_cpu_s
print(format(tab, digits = 3), quote = FALSE)
cat("\nBy processor time:\n")
print(format(cpu, digits = 3), quote = FALSE)
cat("\nbrms's bulk ESS per parameter:",
    paste(sprintf("%s %.0f", rows, vapply(b$pars, ess_bulk, 0)), collapse = ", "), "\n")
cat("brms's posterior medians:",
    paste(sprintf("%s %.2f", rows, eb$median), collapse = ", "), "\n")
cat(sprintf("Stan's sampling alone (warm-up left out): %.1f s\n", b$stan))
if (!is.null(v)) {
  cat("vesk's bulk ESS per parameter:",
      paste(sprintf("%s %.0f", rows, vapply(v$pars, ess_bulk, 0)), collapse = ", "), "\n")
  cat("bulk ESS per second, vesk | brms (update() call):",
      paste(sprintf("%s %.0f | %.1f", rows, vapply(v$pars, ess_bulk, 0) / v$time,
                    vapply(b$pars, ess_bulk, 0) / b$sample), collapse = ", "), "\n")
  cat(sprintf("largest gap of posterior medians: %.2f brms posterior sd\n",
              max(abs(ev$median - eb$median) / eb$sd)))
  cat(sprintf("vesk gives %.1f times brms's effective draws per second (%.1f against Stan's own time)\n",
              tab$ratio[2], tab$ratio[3]))
}
