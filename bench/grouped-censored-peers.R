# A censored response with group effects: vesk against brms's asym_laplace
# family with cens() and a group term, a peer run only as a black box, in
# its own R process: the posteriors' agreement and effective draws per
# second.
#
#   R_LIBS=.lib Rscript bench/grouped-censored-peers.R [--peers-only] [--refresh] [--cache=DIR] [--brms-lib=PATH]
#
# brms's results do not depend on vesk: they are kept in
# grouped-censored-brms.rds under the cache directory (default /work/cache,
# outside the repository), written after each level, and read back on later
# runs; a level missing from the file (every level, with --refresh) is
# sampled again. --peers-only stops after brms. Run the brms side under
# `nice -n 10` with nohup.
#
# Design (simulated, seed 20261217): 40 groups of 10 rows,
#   x ~ N(0, 1),  u_g ~ N(0, 0.7^2),  y* = 1 + 0.5 x + u_g + e,  e ~ N(0, 1),
# left-censored at the detection limit
#   L = 1 + qnorm(0.25) sqrt(0.5^2 + 0.7^2 + 1) = 0.110,
# the 25% quantile of y*'s marginal distribution, so that a quarter of the
# rows are censored in expectation (91 of the 400 rows, 22.8%, in this
# data set): y = max(y*, L), cens_flag = (y* <= L). Given x and u_g, y*'s
# tau-quantile is 1 + qnorm(tau) + 0.5 x + u_g: the intercept 1 at
# tau = 0.5 and 0.326 at 0.25, the slope 0.5, the group sd 0.7. Levels
# tau = 0.5 and 0.25.
# brms: bf(y | cens(cens) ~ x + (1 | g), quantile = tau), family
# asym_laplace(), cens "left" for a censored row and "none" otherwise, its
# default priors, chains = 4, iter = 2000 (1000 warm-up, 4000 kept draws),
# cores = 1 (chains one after another), seed = 1. The model is compiled
# once (brm(chains = 0)), timed on its own, and each level is sampled by
# update() with its formula, timed from the call to its return: elapsed and
# processor time (user + system of the child process) beside Stan's own
# warm-up + sampling clock. brms compiles the model again in update() at a
# level other than the one it was compiled at (the level is part of its
# Stan program): that compiler's processor time is printed, and is in the
# update() call's elapsed time but not in its processor time.
# vesk (the section marked below): vesk(survival::Surv(y, !cens_flag,
# type = "left") ~ x + (1 | g), data = d, tau = tau), its defaults, seed
# 20261217, timed in this process (elapsed; processor time with its
# children's).
# Figures: posterior mean, sd and median of the intercept, the slope and
# the group-level sd (brms's b_Intercept, b_x, sd_g__Intercept; vesk's
# (Intercept), x, sd_g__Intercept); `gap` = (vesk's median - brms's median)
# / brms's posterior sd. ESS: posterior::ess_bulk and ess_tail on an
# iterations x chains matrix of each of the three, computed in this process
# by the same function for both; min_ess_bulk is the smallest over the
# three, ess_per_s and ess_per_cpu_s that over elapsed and processor
# seconds of the sampling, and `ratio` vesk's over brms's. brms's sigma and
# the smallest bulk ESS of its 40 group effects r_g[.,Intercept] are shown
# too, as are its largest R-hat, divergent transitions and draws at the
# largest tree depth. Where vesk() fails the script prints "vesk: not
# available" and the brms rows stand alone.
#
# brms runs in a child Rscript with the library path --brms-lib (default
# "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"): Debian's
# r-cran-brms and r-cran-rstan (apt-get install -y r-cran-brms
# r-cran-rstan), whose rstan needs a copy of BH whose include/boost links
# to /usr/include/boost (see bench/grouped-speed.R):
#   mkdir -p /tmp/rstan-lib && cp -r /usr/lib/R/site-library/BH /tmp/rstan-lib/
#   mkdir -p /tmp/rstan-lib/BH/include
#   ln -s /usr/include/boost /tmp/rstan-lib/BH/include/boost
#
# Measured (brms's side, `... grouped-censored-peers.R --peers-only`, under
# nice on the shared two-core machine; then this script with vesk from
# main at 7070f7f, brms's figures from the cache; at 8f535bc vesk gave the
# same draws, in 7.5 and 5.8 s):
#
#   40 groups x 10 rows, y* = 1 + 0.5 x + u_g + e, sd(u_g) = 0.7, left-censored at 0.110: 91 of 400 rows (22.8%); brms 2.18.0, rstan 2.21.7, compiled in 51 s (48 s processor)
#
#   == tau = 0.50  brms: max R-hat 1.009, 0 divergent, 0 at the largest tree depth, sigma median 0.439, smallest bulk ESS of the group effects 2060, compiler's processor time within update() 0 s; vesk: max R-hat 1.002
#                  truth brms_mean brms_sd brms_median brms_ess_bulk vesk_mean vesk_sd vesk_median vesk_ess_bulk    gap
#   (Intercept)      1.0     1.188   0.140       1.186       694.106     1.188   0.137       1.190      3633.246  0.023
#   x                0.5     0.491   0.057       0.491      3469.091     0.491   0.058       0.490      3491.430 -0.012
#   sd (Intercept)   0.7     0.790   0.113       0.783       941.097     0.784   0.111       0.775      3787.478 -0.074
#
#                                  seconds cpu_seconds min_ess_bulk min_ess_tail    smallest ess_per_s ess_per_cpu_s ratio cpu_ratio
#   vesk                              7.34        7.15         3491         3488           x     475.7         488.2   1.0       1.0
#   brms (update() call)             20.56       19.07          694         1297 (Intercept)      33.8          36.4  14.1      13.4
#   brms (Stan warm-up + sampling)   17.84          NA          694         1297 (Intercept)      38.9            NA  12.2        NA
#   largest gap of posterior medians: 0.07 brms posterior sd
#
#   == tau = 0.25  brms: max R-hat 1.008, 0 divergent, 0 at the largest tree depth, sigma median 0.305, smallest bulk ESS of the group effects 1397, compiler's processor time within update() 44 s; vesk: max R-hat 1.001
#                  truth brms_mean brms_sd brms_median brms_ess_bulk vesk_mean vesk_sd vesk_median vesk_ess_bulk    gap
#   (Intercept)    0.326     0.491   0.148       0.490       553.243     0.476   0.142       0.477      3338.578 -0.089
#   x              0.500     0.506   0.056       0.506      3533.077     0.510   0.057       0.509      3391.999  0.060
#   sd (Intercept) 0.700     0.815   0.111       0.809      1038.713     0.811   0.111       0.802      3355.557 -0.060
#
#                                  seconds cpu_seconds min_ess_bulk min_ess_tail    smallest ess_per_s ess_per_cpu_s ratio cpu_ratio
#   vesk                              5.81        5.66         3339         3362 (Intercept)    574.43         589.6   1.0       1.0
#   brms (update() call)             69.52       20.97          553         1186 (Intercept)      7.96          26.4  72.2      22.3
#   brms (Stan warm-up + sampling)   18.96          NA          553         1186 (Intercept)     29.18            NA  19.7        NA
#   largest gap of posterior medians: 0.09 brms posterior sd
#
# The two posteriors agree: no median differs by more than 0.09 of brms's
# posterior sd. vesk's least bulk ESS per processor second is 13 and 22
# times brms's (12 and 20 times against Stan's own clock); brms's update()
# at tau = 0.25 includes 44 s of compiling, which makes the elapsed ratio
# 72 there. brms's intercept mixes worst (bulk ESS 553 to 694 of 4000),
# vesk's three are 3339 to 3787. In this one data set both put the
# intercept above the conditional quantile's (1 at 0.5, 0.33 at 0.25) by
# 1.3 and 1.1 posterior sds, and the group sd's posterior median at 0.78
# to 0.81 against 0.7.

options(width = 150)
args <- commandArgs(trailingOnly = TRUE)
taus <- c(0.5, 0.25)
rows <- c("(Intercept)", "x", "sd (Intercept)")
brms_vars <- c("b_Intercept", "b_x", "sd_g__Intercept")
vesk_vars <- c("(Intercept)", "x", "sd_g__Intercept")
chains <- 4L
iter <- 2000L

simulate <- function() {
  set.seed(20261217)
  G <- 40L
  m <- 10L
  g <- factor(rep(seq_len(G), each = m))
  x <- rnorm(G * m)
  u <- rnorm(G, 0, 0.7)
  ystar <- 1 + 0.5 * x + u[g] + rnorm(G * m)
  limit <- 1 + qnorm(0.25) * sqrt(0.5^2 + 0.7^2 + 1)
  cens_flag <- ystar <= limit
  d <- data.frame(y = pmax(ystar, limit), x = x, g = g, cens_flag = cens_flag,
                  cens = ifelse(cens_flag, "left", "none"))
  attr(d, "limit") <- limit
  d
}
d <- simulate()
truth <- function(tau) c(1 + qnorm(tau), 0.5, 0.7)

# ---------------------------------------------------------------------------
# The child: brms at the levels named after the output file, each saved into
# that file as soon as it is done.
if (length(args) && args[1] == "--brms") {
  out <- args[2]
  want <- as.double(args[-(1:2)])
  suppressPackageStartupMessages(library(brms))
  res <- if (file.exists(out)) readRDS(out) else list(levels = list())
  noted <- character()
  note <- function(cond) {
    noted <<- c(noted, conditionMessage(cond))
    invokeRestart(if (inherits(cond, "warning")) "muffleWarning" else "muffleMessage")
  }
  form <- function(tau) bf(y | cens(cens) ~ x + (1 | g), quantile = tau)
  timed <- system.time(withCallingHandlers(
    model <- brm(form(want[1]), family = asym_laplace(), data = d, chains = 0,
                 silent = 2, refresh = 0),
    message = note, warning = note))
  # the compiler runs in child processes, whose time counts here
  res$compile <- list(elapsed = timed[["elapsed"]],
                      cpu = sum(timed[c("user.self", "sys.self", "user.child", "sys.child")],
                                na.rm = TRUE),
                      notes = noted)
  res$versions <- c(brms = format(packageVersion("brms")),
                    rstan = format(packageVersion("rstan")))
  for (tau in want) {
    noted <- character()
    timed <- system.time(withCallingHandlers(
      fit <- update(model, formula. = form(tau), chains = chains, iter = iter,
                    cores = 1, seed = 1, silent = 2, refresh = 0),
      message = note, warning = note))
    stan <- rstan::get_elapsed_time(fit$fit)
    draws <- posterior::as_draws_array(fit)
    pars <- lapply(c(brms_vars, "sigma"), function(v) unclass(draws[, , v, drop = TRUE]))
    names(pars) <- c(brms_vars, "sigma")
    # lp__ and lprior are the log density and log prior, and `quantile`
    # the level held fixed: none is a parameter.
    vars <- setdiff(posterior::variables(draws), c("lp__", "lprior", "quantile"))
    s <- as.data.frame(posterior::summarise_draws(
      posterior::subset_draws(draws, variable = vars), "rhat", "ess_bulk", "ess_tail"))
    s[-1] <- lapply(s[-1], as.numeric)
    sampler <- rstan::get_sampler_params(fit$fit, inc_warmup = FALSE)
    max_depth <- fit$fit@stan_args[[1]]$control$max_treedepth
    if (is.null(max_depth)) max_depth <- 10L
    res$levels[[as.character(tau)]] <- list(
      tau = tau, elapsed = timed[["elapsed"]],
      cpu = timed[["user.self"]] + timed[["sys.self"]],
      # processor time of child processes: the compiler's, when update()
      # compiles the model again
      cpu_child = sum(timed[c("user.child", "sys.child")], na.rm = TRUE),
      stan_warmup = sum(stan[, "warmup"]), stan_sample = sum(stan[, "sample"]),
      pars = pars, summary = s,
      group_min_ess_bulk = min(s$ess_bulk[grepl("^r_g\\[", s$variable)]),
      max_rhat = max(s$rhat),
      divergent = sum(vapply(sampler, function(p) sum(p[, "divergent__"]), 0)),
      max_treedepth = sum(vapply(sampler, function(p) sum(p[, "treedepth__"] >= max_depth), 0)),
      notes = noted)
    saveRDS(res, out)
  }
  quit(save = "no")
}

# ---------------------------------------------------------------------------
suppressPackageStartupMessages(library(posterior))
`%||%` <- function(a, b) if (is.null(a)) b else a
flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
cache_dir <- option("cache", "/work/cache")
brms_lib <- option("brms-lib", "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library")
dir.create(cache_dir, showWarnings = FALSE, recursive = TRUE)
brms_file <- file.path(cache_dir, "grouped-censored-brms.rds")

if (flag("refresh") && file.exists(brms_file)) file.remove(brms_file)
have <- if (file.exists(brms_file)) names(readRDS(brms_file)$levels) else character()
missing_taus <- taus[!as.character(taus) %in% have]
if (length(missing_taus)) {
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  status <- system2(rscript, c(shQuote(script), "--brms", shQuote(brms_file), missing_taus),
                    env = c(paste0("R_LIBS=", brms_lib), "R_LIBS_USER=NULL",
                            "R_LIBS_SITE=NULL"))
  if (status != 0L || !file.exists(brms_file))
    stop("the brms run failed (status ", status, "); see its messages above")
}
br <- readRDS(brms_file)

# The figures of one side from a list of iterations x chains matrices, one
# per row of `rows` in that order.
side <- function(pars) {
  list(mean = vapply(pars, mean, 0), sd = vapply(pars, sd, 0),
       median = vapply(pars, median, 0),
       bulk = vapply(pars, ess_bulk, 0), tail = vapply(pars, ess_tail, 0))
}

# vesk at one level: the draws of the three as iterations x chains matrices
# from posterior::as_draws_array(), which names the group-level sd as brms
# does.
vesk_side <- function(tau) {
  suppressPackageStartupMessages(library(vesk))
  set.seed(20261217)
  timed <- system.time(fit <- suppressWarnings(
    vesk(survival::Surv(y, !cens_flag, type = "left") ~ x + (1 | g), data = d, tau = tau)))
  a <- posterior::as_draws_array(fit)
  pars <- lapply(vesk_vars, function(v) unclass(a[, , v, drop = TRUE]))
  list(elapsed = timed[["elapsed"]],
       cpu = sum(timed[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE),
       pars = pars, max_rhat = max(posterior::summarise_draws(a, "rhat")$rhat, na.rm = TRUE))
}

cat(sprintf(paste("40 groups x 10 rows, y* = 1 + 0.5 x + u_g + e, sd(u_g) = 0.7,",
                  "left-censored at %.3f: %d of %d rows (%.1f%%); brms %s, rstan %s,",
                  "compiled in %.0f s (%.0f s processor)\n\n"),
            attr(d, "limit"), sum(d$cens_flag), nrow(d), 100 * mean(d$cens_flag),
            br$versions[["brms"]], br$versions[["rstan"]], br$compile$elapsed,
            br$compile$cpu))

for (tau in taus) {
  b <- br$levels[[as.character(tau)]]
  if (is.null(b)) {
    cat(sprintf("tau = %.2f: brms's run has no draws at this level\n\n", tau))
    next
  }
  eb <- side(b$pars[brms_vars])
  v <- if (!flag("peers-only")) tryCatch(vesk_side(tau), error = function(e) {
    cat("vesk: not available (", conditionMessage(e), ")\n", sep = "")
    NULL
  })
  ev <- if (!is.null(v)) side(v$pars)
  na <- rep(NA_real_, length(rows))
  tab <- data.frame(truth = truth(tau),
                    brms_mean = eb$mean, brms_sd = eb$sd, brms_median = eb$median,
                    brms_ess_bulk = eb$bulk,
                    vesk_mean = if (is.null(ev)) na else ev$mean,
                    vesk_sd = if (is.null(ev)) na else ev$sd,
                    vesk_median = if (is.null(ev)) na else ev$median,
                    vesk_ess_bulk = if (is.null(ev)) na else ev$bulk,
                    row.names = rows)
  tab$gap <- (tab$vesk_median - tab$brms_median) / tab$brms_sd
  speed <- data.frame(
    seconds = c(if (is.null(v)) NA else v$elapsed, b$elapsed, b$stan_warmup + b$stan_sample),
    cpu_seconds = c(if (is.null(v)) NA else v$cpu, b$cpu, NA),
    min_ess_bulk = c(if (is.null(ev)) NA else min(ev$bulk), rep(min(eb$bulk), 2)),
    min_ess_tail = c(if (is.null(ev)) NA else min(ev$tail), rep(min(eb$tail), 2)),
    smallest = c(if (is.null(ev)) NA else rows[which.min(ev$bulk)],
                 rep(rows[which.min(eb$bulk)], 2)),
    row.names = c("vesk", "brms (update() call)", "brms (Stan warm-up + sampling)"))
  speed$ess_per_s <- speed$min_ess_bulk / speed$seconds
  speed$ess_per_cpu_s <- speed$min_ess_bulk / speed$cpu_seconds
  speed$ratio <- speed$ess_per_s[1] / speed$ess_per_s
  speed$cpu_ratio <- speed$ess_per_cpu_s[1] / speed$ess_per_cpu_s
  cat(sprintf(paste("== tau = %.2f  brms: max R-hat %.3f, %d divergent, %d at the largest",
                    "tree depth, sigma median %.3f, smallest bulk ESS of the group effects %.0f,",
                    "compiler's processor time within update() %s s%s\n"),
              tau, b$max_rhat, b$divergent, b$max_treedepth, median(b$pars$sigma),
              b$group_min_ess_bulk, format(round(b$cpu_child %||% NA, 1)),
              if (is.null(v)) "" else sprintf("; vesk: max R-hat %.3f", v$max_rhat)))
  if (length(b$notes))
    cat("brms said:", paste(unique(sub("\n.*", "", trimws(b$notes))), collapse = " | "), "\n")
  print(round(tab, 3))
  cat("\n")
  print(format(speed, digits = 3), quote = FALSE)
  if (!is.null(v))
    cat(sprintf("largest gap of posterior medians: %.2f brms posterior sd\n",
                max(abs(tab$gap))))
  cat("\n")
}
