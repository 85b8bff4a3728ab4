# Effective draws per second of vesk on a censored response against brms's
# asym_laplace family with cens(), a peer run only as a black box, in its
# own R process.
#
#   R_LIBS=.lib Rscript bench/censored-speed.R [tau] [brms_lib]
#
# Design: AER::PSID1976, hours censored from the left at 0 (325 of 753
# rows), the hours equation of bench/censored-peers.R,
#   hours ~ nwincome + education + experience + I(experience^2) + age +
#           youngkids + oldkids,
# at tau = 0.5 unless given.
# vesk: Surv(hours, hours > 0, type = "left"), its defaults: 4 chains of
# 6000 iterations, 1500 burn-in, 18000 kept draws, chains one after
# another (no future plan is set).
# brms: bf(hours | cens(c) ~ ..., quantile = tau), family asym_laplace(),
# its default priors, 4 chains of 5500 iterations with Stan's default
# 1000 warm-up, 18000 kept draws, cores = 1 (chains one after another).
# The model is compiled first, timed on its own (brm(chains = 0)); the
# chains then run through update(recompile = FALSE), timed from the call
# to its return; Stan's own warm-up and sampling time is shown beside it.
# Both run on one core, one after the other.
# ESS: posterior::ess_bulk (and ess_tail) on an iterations x chains matrix
# per coefficient, intercept included, computed in this process by the
# same function for both; the table shows the smallest over the
# coefficients (`smallest` names it), ess_per_s the smallest bulk ESS per
# second of the run and `ratio` vesk's ess_per_s over the row's. As a
# check that both sample nearly the same posterior (their priors differ:
# brms's default flat prior on the slopes, vesk's normal prior on the
# standardised model), the largest gap of the posterior medians is given
# in units of brms's posterior sd.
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
# Measured (this script on the shared two-core machine under a load of 7
# from other work, so every time is inflated alike; each run 9 to 11
# minutes). `seconds` is the time that the ESS per second divides: for
# vesk the whole vesk() call; for brms the update() call, and, beside it,
# Stan's own clock for warm-up and sampling, which leaves out the time
# that update() spends outside Stan's chains. Compilation (`compile`, the
# brm(chains = 0) call, which prints "the number of chains is less than
# 1; sampling not done") is in neither.
#
# `... censored-speed.R` (tau = 0.5):
#   PSID1976, tau = 0.50, 753 rows (325 censored), 8 coefficients; brms 2.18.0, rstan 2.21.7
#   4 chains x 4500 kept draws each, one after another
#
#                                  seconds compile min_ess_bulk min_ess_tail        smallest ess_per_s ratio
#   vesk                              10.1      NA         3131         5179       youngkids     309.4  1.00
#   brms (update() call)             298.0     105         8113         9346 I(experience^2)      27.2 11.36
#   brms (Stan warm-up + sampling)   216.4      NA         8113         9346 I(experience^2)      37.5  8.25
#
#   Stan's sampling alone (warm-up left out): 116.7 s
#   largest gap of posterior medians: 0.04 brms posterior sd
#   vesk gives 11.4 times brms's effective draws per second (8.3 against Stan's own time)
#
# `... censored-speed.R 0.75`:
#   PSID1976, tau = 0.75, 753 rows (325 censored), 8 coefficients; brms 2.18.0, rstan 2.21.7
#   4 chains x 4500 kept draws each, one after another
#
#                                  seconds compile min_ess_bulk min_ess_tail        smallest ess_per_s ratio
#   vesk                              17.8      NA         4355         8065         oldkids     244.9  1.00
#   brms (update() call)             360.9     121         8481        10143 I(experience^2)      23.5 10.42
#   brms (Stan warm-up + sampling)   289.7      NA         8481        10143 I(experience^2)      29.3  8.37
#
#   Stan's sampling alone (warm-up left out): 167.4 s
#   largest gap of posterior medians: 0.04 brms posterior sd
#   vesk gives 10.4 times brms's effective draws per second (8.4 against Stan's own time)
#
# Per kept draw Stan's chains are 1.9 to 2.6 times as efficient (smallest
# bulk ESS 8113 and 8481 of 18000 against vesk's 3131 and 4355), but vesk
# runs its 4 x 6000 iterations 16 to 30 times as fast as brms runs its
# 4 x 5500, so vesk gives 10 to 11 times brms's effective draws per second
# (8.3 and 8.4 times against Stan's own clock), above the 5 asked for,
# with compilation (105 and 121 s) left out. The two posteriors agree:
# no median differs by more than 0.04 of brms's posterior sd.

options(width = 120)
args <- commandArgs(trailingOnly = TRUE)

psid_data <- function() {
  data("PSID1976", package = "AER", envir = environment())
  psid <- PSID1976
  psid$nwincome <- with(psid, (fincome - hours * wage) / 1000)
  psid$c <- ifelse(psid$hours == 0, "left", "none")
  psid
}
rhs <- ~ nwincome + education + experience + I(experience^2) + age +
  youngkids + oldkids
chains <- 4L
kept <- 4500L
warmup <- 1000L

# The child: compile, then sample, and save the timings and the draws of
# the coefficients as a list of iterations x chains matrices.
if (length(args) && args[1] == "--brms") {
  tau <- as.double(args[2])
  suppressPackageStartupMessages(library(brms))
  psid <- psid_data()
  form <- bf(update(rhs, hours | cens(c) ~ .), quantile = tau)
  compile <- system.time(
    model <- brm(form, family = asym_laplace(), data = psid, chains = 0,
                 silent = 2, refresh = 0))[["elapsed"]]
  sample <- system.time(
    fit <- update(model, chains = chains, iter = warmup + kept,
                  warmup = warmup, cores = 1, seed = 20261217,
                  recompile = FALSE, silent = 2, refresh = 0))[["elapsed"]]
  stan <- rstan::get_elapsed_time(fit$fit)
  draws <- posterior::as_draws_array(fit, variable = "^b_", regex = TRUE)
  coefs <- lapply(posterior::variables(draws), function(v)
    unclass(draws[, , v, drop = TRUE]))
  names(coefs) <- posterior::variables(draws)
  saveRDS(list(compile = compile, sample = sample,
               warmup = sum(stan[, "warmup"]), stan = sum(stan[, "sample"]),
               coefs = coefs, brms = format(packageVersion("brms")),
               rstan = format(packageVersion("rstan"))), args[3])
  quit(save = "no")
}

suppressPackageStartupMessages({
  library(vesk)
  library(posterior)
})
if (!requireNamespace("AER", quietly = TRUE))
  stop("this benchmark needs the AER package for its PSID1976 data: ",
       "apt-get install r-cran-aer, or install.packages(\"AER\")")
tau <- if (length(args) >= 1L) as.double(args[1]) else 0.5
brms_lib <- if (length(args) >= 2L) args[2] else
  "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"
psid <- psid_data()
cols <- colnames(model.matrix(rhs, psid))

ess_table <- function(coefs) {
  bulk <- vapply(coefs, ess_bulk, 0)
  tail <- vapply(coefs, ess_tail, 0)
  list(bulk = min(bulk), tail = min(tail),
       which = cols[which.min(bulk)],
       median = vapply(coefs, median, 0), sd = vapply(coefs, sd, 0))
}

set.seed(20261217)
time_v <- system.time(
  fit <- vesk(update(rhs, survival::Surv(hours, hours > 0, type = "left") ~ .),
              tau = tau, data = psid))[["elapsed"]]
coefs_v <- lapply(cols, function(k)
  vapply(fit$fits[[1]]$chains, function(d) d[, k], numeric(kept)))
names(coefs_v) <- cols
stopifnot(length(fit$fits[[1]]$chains) == chains,
          nrow(fit$fits[[1]]$chains[[1]]) == kept)
ev <- ess_table(coefs_v)

out <- tempfile(fileext = ".rds")
rscript <- file.path(R.home("bin"), "Rscript")
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
status <- system2(rscript, c(shQuote(script), "--brms", tau, shQuote(out)),
                  env = c(paste0("R_LIBS=", brms_lib), "R_LIBS_USER=NULL",
                          "R_LIBS_SITE=NULL"))
if (status != 0L || !file.exists(out))
  stop("the brms run failed (status ", status, "); see its messages above")
b <- readRDS(out)
# brms names its coefficients b_Intercept, then b_ and the term with
# its punctuation dropped, in the design's order
stopifnot(length(b$coefs) == length(cols), names(b$coefs)[1] == "b_Intercept")
names(b$coefs) <- cols
eb <- ess_table(b$coefs)
gap <- max(abs(ev$median - eb$median) / eb$sd)

cat(sprintf("PSID1976, tau = %.2f, %d rows (%d censored), %d coefficients; brms %s, rstan %s\n",
            tau, nrow(psid), sum(psid$hours == 0), length(cols), b$brms, b$rstan))
cat(sprintf("%d chains x %d kept draws each, one after another\n\n", chains, kept))
tab <- data.frame(
  seconds = c(time_v, b$sample, b$warmup + b$stan),
  compile = c(NA, b$compile, NA),
  min_ess_bulk = c(ev$bulk, eb$bulk, eb$bulk),
  min_ess_tail = c(ev$tail, eb$tail, eb$tail),
  smallest = c(ev$which, eb$which, eb$which),
  row.names = c("vesk", "brms (update() call)", "brms (Stan warm-up + sampling)"))
tab$ess_per_s <- tab$min_ess_bulk / tab$seconds
tab$ratio <- tab$ess_per_s[1] / tab$ess_per_s
print(format(tab, digits = 3), quote = FALSE)
cat(sprintf("\nStan's sampling alone (warm-up left out): %.1f s\n", b$stan))
cat(sprintf("largest gap of posterior medians: %.2f brms posterior sd\n", gap))
cat(sprintf("vesk gives %.1f times brms's effective draws per second (%.1f against Stan's own time)\n",
            tab$ratio[2], tab$ratio[3]))
