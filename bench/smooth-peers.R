# A smooth quantile curve on the motorcycle data beside quantreg::rqss and
# brms's asym_laplace family with s(), peers run only as black boxes, and
# beside vesk once vesk() takes s() terms.
#
#   Rscript bench/smooth-peers.R [--peers-only] [--refresh] [--cache=DIR] [--brms-lib=PATH]
#   R_LIBS=.lib Rscript bench/smooth-peers.R        # with vesk, peers from the cache
#
# The peers' results do not depend on vesk, so each is kept in an rds under
# the cache directory (default /work/cache, outside the repository) and
# read back on later runs: smooth-mcycle-rqss.rds and smooth-mcycle-brms.rds.
# A peer whose file is missing (or, with --refresh, every peer) is run and
# its file written; brms's file is written after each level, and a run cut
# short is taken up at the levels it lacks. --peers-only stops after the
# peers. Run the peers under `nice -n 10` with nohup: brms's three levels
# take tens of minutes on the shared two-core machine.
#
# Data: MASS::mcycle, 133 rows, head acceleration (accel, g) against time
# after impact (times, ms); the model accel ~ s(times) at tau = 0.1, 0.5,
# 0.9. The curves are compared on a grid of 200 equally spaced times over
# range(mcycle$times) (2.4 to 57.6 ms).
#
# rqss: rqss(accel ~ qss(times, lambda = L), tau = tau), the total
# variation penalty on the slope (a piecewise linear fit). lambda is chosen
# at each level by the Schwarz criterion that quantreg's documentation
# gives for rqss,
#   SIC(L) = log(mean(rho_tau(accel - fitted))) + 0.5 log(n) edf / n,
# edf the fit's count of interpolated points (the fit's `edf`), minimised
# over lambda = 10^seq(-2, 3, by = 0.05) (101 values; the first of equal
# minima). The curve is predict(fit, newdata) on the grid, rqss's linear
# interpolation between its knots.
#
# brms: brm(bf(accel ~ s(times), quantile = tau), family = asym_laplace(),
# data = mcycle, chains = 4, iter = 2000, cores = 1, seed = 1), its default
# priors (a thin-plate s() with k = 10, 8 penalised coefficients), 1000
# warm-up and 1000 kept draws a chain, 4000 in all, chains one after
# another. The model is compiled once (brm(chains = 0)), timed on its own,
# and each level sampled by update() with the level's formula, timed from
# the call to its return: elapsed time and processor time (user + system of
# the child process) beside Stan's own warm-up + sampling clock. brms
# compiles the model again in update() at every level other than the one
# it was compiled at (the level is part of its Stan program): the
# compiler's processor time (recompile_cpu) is in the elapsed time but not
# in brms_cpu, which is the sampling's. brms's
# location mu of the asymmetric Laplace is the tau-quantile, so its curve
# is posterior_linpred(fit, newdata, dpar = "mu") on the grid: the
# pointwise posterior median and the 5% and 95% quantiles. ESS:
# posterior::summarise_draws()'s ess_bulk and ess_tail over b_Intercept,
# bs_stimes_1 (the unpenalised linear part), sds_stimes_1 (the smooth's
# sd) and sigma, the model's parameters with lp__ and the 8 penalised
# coefficients s_stimes_1[k] (brms's scaled copies of its raw ones) left
# out; the smallest over them is min_ess_bulk / min_ess_tail. The smallest
# with the s_stimes_1[k] included and the smallest bulk ESS of the curve at
# a grid point (draws taken chain by chain, as posterior_linpred() stacks
# them), which does not depend on how a method parametrises its smooth,
# are given beside. ess_per_cpu_s = min_ess_bulk / processor time of the
# update() call; divergent transitions and draws at the largest tree depth
# are counted from Stan's sampler.
# brms runs in a child Rscript with the library path --brms-lib (default
# "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"): Debian's
# r-cran-brms and r-cran-rstan (apt-get install -y r-cran-brms
# r-cran-rstan), whose rstan needs a copy of BH whose include/boost links
# to /usr/include/boost (see bench/grouped-speed.R):
#   mkdir -p /tmp/rstan-lib && cp -r /usr/lib/R/site-library/BH /tmp/rstan-lib/
#   mkdir -p /tmp/rstan-lib/BH/include
#   ln -s /usr/include/boost /tmp/rstan-lib/BH/include/boost
#
# vesk (the section marked below): vesk(accel ~ s(times), data = mcycle,
# tau = c(0.1, 0.5, 0.9)), its defaults, one fit for the three levels,
# timed in this process (elapsed, and processor time with its children's).
# Where vesk() does not take s() the script prints "vesk: not available"
# and stops after the peers. Otherwise, per level: the mean absolute
# difference over the grid between each pair of median curves (vesk, brms,
# rqss); vesk's smallest bulk ESS over the fit's parameters at that level
# (posterior's ess_bulk on as_draws(fit, tau = tau)) per second of
# processor time of the whole fit (the three levels' time charged to each
# level), and its ratio to brms's ess_per_cpu_s; the curve's smallest bulk
# ESS at a grid point; the share of the grid where brms's and rqss's
# medians lie in vesk's 90% band. The figure bench/smooth-mcycle.png (base
# graphics) shows the data and, at each level, rqss's curve, brms's median
# and vesk's median with its pointwise 90% band shaded; without vesk the
# peers' figure goes to smooth-mcycle-peers.png in the cache directory.
#
# Measured (the peers, `... smooth-peers.R --peers-only`, under nice on the
# shared two-core machine with the other core busy; brms's child took about
# 10 minutes in all; a second run gave the same draws, the same ESS and
# the same curves, with processor times of 143, 83 and 173 s):
#
#   mcycle: 133 rows, accel ~ s(times); grid of 200 times over [2.4, 57.6]
#   quantreg 5.94; brms 2.18.0, rstan 2.21.7; brms compiled in 45 s (44 s processor)
#
#     tau rqss_lambda rqss_edf brms_elapsed brms_cpu recompile_cpu stan_clock min_ess_bulk min_ess_tail     smallest ess_bulk_with_s curve_ess
#   1 0.1       0.562       22          120    119.7           0.0      118.9          512          885 sds_stimes_1             512      1394
#   2 0.5      11.220        9          137     85.4          44.6       83.3          660         1011 sds_stimes_1             660      1282
#   3 0.9       3.162       15          203    146.0          43.1      144.1          669         1043 sds_stimes_1             669      1237
#     ess_per_cpu_s max_rhat divergent max_treedepth brms_rqss_mad
#   1          4.28     1.02         0           835          6.47
#   2          7.72     1.01         0             7          5.39
#   3          4.58     1.01         0          1805          3.81
#
#   brms's ESS over b_Intercept, bs_stimes_1, sds_stimes_1, sigma (s_stimes_1[k] in ess_bulk_with_s only)
#   tau = 0.5: rqss warned (9 fits): tiny diagonals replaced with Inf when calling blkfct
#   (brms at each level: "There were 835 / 7 / 1805 transitions after
#   warmup that exceeded the maximum treedepth")
#
# brms has no divergent transitions, but at tau = 0.1 and 0.9 a fifth and
# nearly half of its 4000 draws stop at the largest tree depth (10, 1023
# leapfrog steps), which is where its time goes; its least-mixed parameter
# is the smooth's sd at every level (bulk ESS 512 to 669 of 4000), and
# the curve's pointwise bulk ESS is at least 1237. SIC picks a rough rqss
# fit at tau = 0.1 (lambda 0.56, 22 interpolated points; the criterion is
# nearly flat from 0.56 to 1.1), with a spike near 33 ms that brms's curve
# does not have; at 0.5 and 0.9 rqss and brms agree more closely (mean
# absolute gaps 5.4 and 3.8 g, against the data's range of -134 to 75 g).
# The peers' figure is smooth-mcycle-peers.png in the cache directory.
#
# vesk from main at 8f535bc, the peers from the cache (`R_LIBS=.lib
# Rscript bench/smooth-peers.R`); its defaults keep 4 chains x 900 draws
# (6000 iterations, 1500 burn-in, thin 5) at each level, and its ESS is
# the smallest over all 12 of its parameters at the level, the intercept,
# the smooth's unpenalised column, its 8 penalised coefficients, the scale
# and the smooth's sd:
#
#   vesk 0.1.0: 1.8 s elapsed, 1.7 s processor for the three levels
#     tau vesk_brms vesk_rqss brms_rqss brms_in_band rqss_in_band vesk_min_ess_bulk vesk_curve_ess vesk_ess_per_cpu_s brms_ess_per_cpu_s ratio
#   1 0.1     0.275      6.51      6.47            1        0.710              2763           2638               1603               4.28   375
#   2 0.5     0.150      5.50      5.39            1        0.770              3037           3167               1763               7.72   228
#   3 0.9     0.166      3.88      3.81            1        0.835              2802           2887               1627               4.58   355
#     curve_ratio
#   1         131
#   2         122
#   3         198
#
# vesk's and brms's median curves lie within 0.15 to 0.28 g of each other
# on average over the grid, and brms's lies inside vesk's 90% band
# everywhere on it; each is 3.8 to 6.5 g from rqss's. vesk's least bulk ESS
# per processor second is 228 to 375 times brms's, with the whole fit's
# 1.7 s charged to each level; by the curve's least pointwise bulk ESS,
# 122 to 198 times.

options(width = 150)
args <- commandArgs(trailingOnly = TRUE)
taus <- c(0.1, 0.5, 0.9)
lambdas <- 10^seq(-2, 3, by = 0.05)
n_grid <- 200L
chains <- 4L
iter <- 2000L

data("mcycle", package = "MASS", envir = environment())
grid <- seq(min(mcycle$times), max(mcycle$times), length.out = n_grid)

# brms's parameters for the ESS figures: the model's own, lp__ and the
# penalised coefficients s_* left out.
core_pars <- function(vars) grep("^(b_|bs_|sds_|sigma$)", vars, value = TRUE)

# ---------------------------------------------------------------------------
# The child: brms at the levels named after the output file, each saved into
# that file as soon as it is done (a file left by an earlier run is kept and
# added to).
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
  form <- function(tau) bf(accel ~ s(times), quantile = tau)
  timed <- system.time(withCallingHandlers(
    model <- brm(form(want[1]), family = asym_laplace(), data = mcycle,
                 chains = 0, silent = 2, refresh = 0),
    message = note, warning = note))
  # the compiler runs in child processes, whose time counts here
  res$compile <- list(elapsed = timed[["elapsed"]],
                      cpu = sum(timed[c("user.self", "sys.self", "user.child", "sys.child")],
                                na.rm = TRUE),
                      notes = noted)
  res$versions <- c(brms = format(packageVersion("brms")),
                    rstan = format(packageVersion("rstan")),
                    posterior = format(packageVersion("posterior")))
  for (tau in want) {
    noted <- character()
    timed <- system.time(withCallingHandlers(
      fit <- update(model, formula. = form(tau), chains = chains, iter = iter,
                    cores = 1, seed = 1, silent = 2, refresh = 0),
      message = note, warning = note))
    stan <- rstan::get_elapsed_time(fit$fit)
    draws <- posterior::as_draws_array(fit)
    # lp__ and lprior are the log density and log prior, and `quantile`
    # the level held fixed: none is a parameter.
    vars <- setdiff(posterior::variables(draws), c("lp__", "lprior", "quantile"))
    s <- as.data.frame(posterior::summarise_draws(
      posterior::subset_draws(draws, variable = vars),
      "mean", "median", "sd", "rhat", "ess_bulk", "ess_tail"))
    s[-1] <- lapply(s[-1], as.numeric)
    core <- s[s$variable %in% core_pars(vars), ]
    lp <- posterior_linpred(fit, newdata = data.frame(times = grid), dpar = "mu")
    kept <- nrow(lp) / chains
    curve_ess <- apply(lp, 2, function(v) posterior::ess_bulk(matrix(v, kept, chains)))
    sampler <- rstan::get_sampler_params(fit$fit, inc_warmup = FALSE)
    max_depth <- fit$fit@stan_args[[1]]$control$max_treedepth
    if (is.null(max_depth)) max_depth <- 10L
    level <- list(
      tau = tau, elapsed = timed[["elapsed"]],
      cpu = timed[["user.self"]] + timed[["sys.self"]],
      # processor time of child processes: the compiler's, when update()
      # compiles the model again
      cpu_child = sum(timed[c("user.child", "sys.child")], na.rm = TRUE),
      stan_warmup = sum(stan[, "warmup"]), stan_sample = sum(stan[, "sample"]),
      summary = s, core = core$variable,
      min_ess_bulk = min(core$ess_bulk), min_ess_tail = min(core$ess_tail),
      smallest = core$variable[which.min(core$ess_bulk)],
      min_ess_bulk_all = min(s$ess_bulk), min_ess_tail_all = min(s$ess_tail),
      max_rhat = max(s$rhat),
      divergent = sum(vapply(sampler, function(p) sum(p[, "divergent__"]), 0)),
      max_treedepth = sum(vapply(sampler, function(p) sum(p[, "treedepth__"] >= max_depth), 0)),
      curve = data.frame(times = grid, median = apply(lp, 2, median),
                         q05 = apply(lp, 2, quantile, 0.05),
                         q95 = apply(lp, 2, quantile, 0.95),
                         mean = colMeans(lp), ess_bulk = curve_ess),
      curve_draws = unname(lp), notes = noted)
    level$ess_per_cpu_s <- level$min_ess_bulk / level$cpu
    level$ess_per_s <- level$min_ess_bulk / level$elapsed
    res$levels[[as.character(tau)]] <- level
    saveRDS(res, out)
  }
  quit(save = "no")
}

# ---------------------------------------------------------------------------
flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
suppressPackageStartupMessages(library(quantreg))
cache_dir <- option("cache", "/work/cache")
brms_lib <- option("brms-lib", "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library")
refresh <- flag("refresh")
dir.create(cache_dir, showWarnings = FALSE, recursive = TRUE)
rqss_file <- file.path(cache_dir, "smooth-mcycle-rqss.rds")
brms_file <- file.path(cache_dir, "smooth-mcycle-brms.rds")

# rqss at one level with lambda chosen by the Schwarz criterion over
# `lambdas`; x and y are the predictor and response, `at` the grid.
rqss_sic <- function(x, y, tau, at, lambdas) {
  d <- data.frame(x = x, y = y)
  n <- nrow(d)
  warned <- character()
  fits <- lapply(lambdas, function(L) withCallingHandlers(
    quantreg::rqss(y ~ qss(x, lambda = L), tau = tau, data = d),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }))
  crit <- vapply(fits, function(f) {
    r <- d$y - fitted(f)
    log(mean(r * (tau - (r < 0)))) + 0.5 * log(n) * f$edf / n
  }, 0)
  best <- which.min(crit)
  f <- fits[[best]]
  list(tau = tau, lambda = lambdas[best], edf = f$edf, sic = crit[best],
       at_edge = best %in% c(1L, length(lambdas)),
       path = data.frame(lambda = lambdas, sic = crit,
                         edf = vapply(fits, function(f) f$edf, 0)),
       curve = as.numeric(predict(f, newdata = data.frame(x = at))),
       warnings = table(warned))
}

if (refresh || !file.exists(rqss_file)) {
  timed <- system.time(rq <- lapply(taus, function(tau)
    rqss_sic(mcycle$times, mcycle$accel, tau, grid, lambdas)))
  names(rq) <- as.character(taus)
  attr(rq, "quantreg") <- format(packageVersion("quantreg"))
  attr(rq, "seconds") <- timed[["elapsed"]]
  saveRDS(rq, rqss_file)
}
rq <- readRDS(rqss_file)

have <- if (!refresh && file.exists(brms_file)) names(readRDS(brms_file)$levels) else character()
if (refresh && file.exists(brms_file)) file.remove(brms_file)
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

# ---------------------------------------------------------------------------
# The peers
cat(sprintf("mcycle: %d rows, accel ~ s(times); grid of %d times over [%.1f, %.1f]\n",
            nrow(mcycle), n_grid, min(grid), max(grid)))
cat(sprintf("quantreg %s; brms %s, rstan %s; brms compiled in %.0f s (%.0f s processor)\n\n",
            attr(rq, "quantreg"), br$versions[["brms"]], br$versions[["rstan"]],
            br$compile$elapsed, br$compile$cpu))
peer_tab <- data.frame(
  tau = taus,
  rqss_lambda = vapply(rq, `[[`, 0, "lambda"),
  rqss_edf = vapply(rq, `[[`, 0, "edf"),
  brms_elapsed = vapply(as.character(taus), function(k) br$levels[[k]]$elapsed, 0),
  brms_cpu = vapply(as.character(taus), function(k) br$levels[[k]]$cpu, 0),
  recompile_cpu = vapply(as.character(taus), function(k)
    if (is.null(br$levels[[k]]$cpu_child)) NA else br$levels[[k]]$cpu_child, 0),
  stan_clock = vapply(as.character(taus), function(k)
    br$levels[[k]]$stan_warmup + br$levels[[k]]$stan_sample, 0),
  min_ess_bulk = vapply(as.character(taus), function(k) br$levels[[k]]$min_ess_bulk, 0),
  min_ess_tail = vapply(as.character(taus), function(k) br$levels[[k]]$min_ess_tail, 0),
  smallest = vapply(as.character(taus), function(k) br$levels[[k]]$smallest, ""),
  ess_bulk_with_s = vapply(as.character(taus), function(k) br$levels[[k]]$min_ess_bulk_all, 0),
  curve_ess = vapply(as.character(taus), function(k) min(br$levels[[k]]$curve$ess_bulk), 0),
  ess_per_cpu_s = vapply(as.character(taus), function(k) br$levels[[k]]$ess_per_cpu_s, 0),
  max_rhat = vapply(as.character(taus), function(k) br$levels[[k]]$max_rhat, 0),
  divergent = vapply(as.character(taus), function(k) br$levels[[k]]$divergent, 0),
  max_treedepth = vapply(as.character(taus), function(k) br$levels[[k]]$max_treedepth, 0),
  brms_rqss_mad = vapply(as.character(taus), function(k)
    mean(abs(br$levels[[k]]$curve$median - rq[[k]]$curve)), 0),
  row.names = NULL)
print(format(peer_tab, digits = 3), quote = FALSE)
cat(sprintf("\nbrms's ESS over %s (s_stimes_1[k] in ess_bulk_with_s only)\n",
            paste(br$levels[[1]]$core, collapse = ", ")))
for (k in as.character(taus)) {
  if (any(rq[[k]]$at_edge)) cat(sprintf("tau = %s: rqss's lambda is at the end of the grid\n", k))
  if (length(rq[[k]]$warnings))
    cat(sprintf("tau = %s: rqss warned (%d fits): %s\n", k, sum(rq[[k]]$warnings),
                paste(trimws(names(rq[[k]]$warnings)), collapse = "; ")))
  if (length(br$levels[[k]]$notes))
    cat(sprintf("tau = %s: brms said: %s\n", k,
                paste(unique(sub("\n.*", "", trimws(br$levels[[k]]$notes))), collapse = " | ")))
}

# The figure: the data and, per level, rqss's curve, brms's median and, when
# given, vesk's median with its 90% band. `v` is NULL or a list per level
# (named as as.character(taus)) with median, q05 and q95 on the grid.
draw_curves <- function(file, v = NULL) {
  png(file, width = 1500, height = 560, res = 110)
  on.exit(dev.off())
  op <- par(mfrow = c(1, length(taus)), mar = c(4, 4, 2.5, 0.5))
  ylim <- range(mcycle$accel, unlist(lapply(br$levels, function(b) b$curve$median)),
                unlist(lapply(rq, `[[`, "curve")),
                unlist(lapply(v, function(l) c(l$q05, l$q95))))
  for (k in as.character(taus)) {
    plot(mcycle$times, mcycle$accel, pch = 16, cex = 0.8, col = "grey35", ylim = ylim,
         xlab = "time after impact (ms)", ylab = "head acceleration (g)",
         main = sprintf("tau = %s", k))
    if (!is.null(v)) {
      polygon(c(grid, rev(grid)), c(v[[k]]$q05, rev(v[[k]]$q95)),
              col = adjustcolor("steelblue", 0.3), border = NA)
      lines(grid, v[[k]]$median, col = "steelblue4", lwd = 2)
    }
    lines(grid, br$levels[[k]]$curve$median, col = "firebrick", lwd = 2, lty = 2)
    lines(grid, rq[[k]]$curve, col = "darkgreen", lwd = 2, lty = 3)
    legend("topleft", bty = "n", cex = 0.85,
           legend = c(if (!is.null(v)) c("vesk median", "vesk 90% band"), "brms median",
                      sprintf("rqss (lambda %.3g)", rq[[k]]$lambda)),
           col = c(if (!is.null(v)) c("steelblue4", adjustcolor("steelblue", 0.3)),
                   "firebrick", "darkgreen"),
           lwd = c(if (!is.null(v)) c(2, 10), 2, 2),
           lty = c(if (!is.null(v)) c(1, 1), 2, 3))
  }
  par(op)
  invisible(file)
}

# The comparison from a list, per level (named as as.character(taus)), of curve
# draws (draws x grid, chains stacked one after another, `chains` of them),
# the fit's smallest bulk ESS per level and its processor time.
compare_vesk <- function(curve_draws, min_ess, cpu, chains) {
  v <- lapply(curve_draws, function(m) list(
    median = apply(m, 2, median), q05 = apply(m, 2, quantile, 0.05),
    q95 = apply(m, 2, quantile, 0.95),
    ess = apply(m, 2, function(x) posterior::ess_bulk(matrix(x, ncol = chains)))))
  tab <- data.frame(
    tau = taus,
    vesk_brms = vapply(as.character(taus), function(k)
      mean(abs(v[[k]]$median - br$levels[[k]]$curve$median)), 0),
    vesk_rqss = vapply(as.character(taus), function(k) mean(abs(v[[k]]$median - rq[[k]]$curve)), 0),
    brms_rqss = peer_tab$brms_rqss_mad,
    brms_in_band = vapply(as.character(taus), function(k) {
      m <- br$levels[[k]]$curve$median
      mean(m >= v[[k]]$q05 & m <= v[[k]]$q95)
    }, 0),
    rqss_in_band = vapply(as.character(taus), function(k)
      mean(rq[[k]]$curve >= v[[k]]$q05 & rq[[k]]$curve <= v[[k]]$q95), 0),
    vesk_min_ess_bulk = unname(min_ess[as.character(taus)]),
    vesk_curve_ess = vapply(as.character(taus), function(k) min(v[[k]]$ess), 0),
    vesk_ess_per_cpu_s = unname(min_ess[as.character(taus)]) / cpu,
    brms_ess_per_cpu_s = peer_tab$ess_per_cpu_s,
    row.names = NULL)
  tab$ratio <- tab$vesk_ess_per_cpu_s / tab$brms_ess_per_cpu_s
  tab$curve_ratio <- (tab$vesk_curve_ess / cpu) /
    (peer_tab$curve_ess / peer_tab$brms_cpu)
  list(table = tab, curves = v)
}

if (flag("peers-only")) {
  draw_curves(file.path(cache_dir, "smooth-mcycle-peers.png"))
  quit(save = "no")
}

# ===========================================================================
# vesk: the fit at the three levels, its ESS, its curves on the grid
# ===========================================================================
vesk_side <- function() {
  suppressPackageStartupMessages(library(vesk))
  set.seed(20261217)
  timed <- system.time(fit <- vesk(accel ~ s(times), data = mcycle, tau = taus))
  # One matrix of curve draws (draws x grid) per level, the chains one
  # after another, as predict(draws = TRUE) pools them.
  pred <- predict(fit, newdata = data.frame(times = grid), draws = TRUE)
  if (!is.list(pred)) pred <- list(pred)
  names(pred) <- as.character(taus)
  min_ess <- vapply(taus, function(tau) {
    s <- posterior::summarise_draws(posterior::as_draws(fit, tau = tau), "ess_bulk")
    min(s$ess_bulk, na.rm = TRUE)
  }, 0)
  names(min_ess) <- as.character(taus)
  list(fit = fit, curve_draws = pred, min_ess = min_ess,
       elapsed = timed[["elapsed"]],
       cpu = sum(timed[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE),
       chains = posterior::nchains(posterior::as_draws(fit, tau = taus[1])),
       version = format(packageVersion("vesk")))
}
v <- tryCatch(vesk_side(), error = function(e) {
  cat("vesk: not available (", conditionMessage(e), ")\n", sep = "")
  NULL
})
if (is.null(v)) {
  draw_curves(file.path(cache_dir, "smooth-mcycle-peers.png"))
  quit(save = "no")
}

cmp <- compare_vesk(v$curve_draws, v$min_ess, v$cpu, v$chains)
cat(sprintf("\nvesk %s: %.1f s elapsed, %.1f s processor for the three levels\n",
            v$version, v$elapsed, v$cpu))
cat("Mean absolute differences of the median curves over the grid, and ESS per processor second:\n")
print(format(cmp$table, digits = 3), quote = FALSE)
draw_curves(file.path("bench", "smooth-mcycle.png"), cmp$curves)
cat("figure: bench/smooth-mcycle.png\n")
