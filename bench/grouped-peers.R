# Quantile regression with group effects on two classic longitudinal data
# sets beside lqmm and brms's asym_laplace family, peers run only as black
# boxes, and beside vesk once vesk() takes lme4's bar terms.
#
#   R_LIBS=.lib R_LIBS_USER=/work/main/.lib Rscript bench/grouped-peers.R [brms_lib]
#   Rscript bench/grouped-peers.R saved.rds    # brms's figures from an earlier child run
#
# Designs, each at tau = 0.25, 0.5 and 0.75:
#   Orthodont   nlme::Orthodont, distance ~ age + Sex + (1 | Subject):
#               108 rows, 27 children, a random intercept;
#   sleepstudy  lme4::sleepstudy, Reaction ~ Days + (Days | Subject):
#               180 rows, 18 subjects, a random intercept and slope on
#               Days, correlated.
# lqmm: lqmm(fixed, random = ~ 1 or ~ Days, group = Subject), its default
# Gauss-Hermite quadrature (nK = 7) and covariance "pdDiag" for the one
# intercept, "pdSymm" (a general 2 x 2 matrix) for sleepstudy; standard
# errors of the fixed effects from summary(), its default bootstrap (50
# replicates, started from lm), after set.seed(); the group-level standard
# deviations are the square roots of VarCorr()'s diagonal, and `cor` the
# correlation of its matrix. lqmm maximises its likelihood by a gradient
# search by default (control method "gs"); it also offers Nelder-Mead
# ("df"). On these data the two stop at different points, so both are
# shown (lqmm_gs, lqmm_df) with their log-likelihoods, the higher the
# better by lqmm's own criterion.
# brms: bf(y ~ ... + (terms | Subject), quantile = tau), family
# asym_laplace(), its default priors, 4 chains of 2000 iterations (1000
# warm-up), 4000 kept draws, cores = 1; posterior means and sds of b_*
# (fixed effects), sd_Subject__* and cor_Subject__Intercept__Days. Each
# model is compiled once (brm(chains = 0)) and sampled at each level by
# update(); brms recompiles there only if its Stan code changed.
# vesk: vesk(y ~ ... + (terms | Subject), tau = tau), its defaults (4
# chains of 6000 iterations, 1500 burn-in, 18000 kept draws); posterior
# means and sds from its draws (posterior::as_draws), which name the
# group-level sds and correlation as brms does; fixef(type = "mean") is
# checked against them. Where vesk() does not accept bar terms the script
# prints "vesk: not available" and leaves those columns empty.
# z_* = (posterior mean - lqmm estimate) / posterior sd for the fixed
# effects, against lqmm's gradient-search fit (gs) and its Nelder-Mead fit
# (df); `within` counts |z| <= 2.
#
# brms runs in a child Rscript with the library path `brms_lib` (default
# "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"): Debian's
# r-cran-brms and r-cran-rstan; see bench/censored-speed.R for the copy of
# BH in the first directory, which rstan needs to find Boost:
#   mkdir -p /tmp/rstan-lib && cp -r /usr/lib/R/site-library/BH /tmp/rstan-lib/
#   mkdir -p /tmp/rstan-lib/BH/include
#   ln -s /usr/include/boost /tmp/rstan-lib/BH/include/boost
#
# Measured in one run (this script on the shared two-core machine under a
# load of 5 to 7 from other work, so every time is inflated), vesk with
# the location and slope moves of the group effects, with
# `... grouped-peers.R saved.rds` reading brms's figures from the child run
# of an earlier revision (brms's side does not depend on vesk's; that child
# took 49 minutes). lqmm's "df" fit at Orthodont tau = 0.75 warned that its
# lower loop did not converge in 500 iterations.
#
#   lqmm 1.5.8; brms 2.18.0, rstan 2.21.7
#
#   == Orthodont: distance ~ age + Sex + (1 | Subject)  (108 rows, 27 groups)
#   tau = 0.25  lqmm gs: logLik -218.35 (2.8 s with bootstrap); lqmm df: logLik -215.75 (18.5 s); brms: 73 s, max R-hat 1.005, 0 divergent (compiled in 97 s); vesk: 17.4 s, max R-hat 1.006
#                  lqmm_gs se_gs lqmm_df se_df   brms sd_brms   vesk sd_vesk  zb_gs  zb_df  zv_gs  zv_df
#   (Intercept)     17.820 0.766  18.500 1.004 17.464   0.839 17.415   0.820 -0.425 -1.235 -0.494 -1.323
#   age              0.626 0.056   0.500 0.085  0.595   0.058  0.598   0.058 -0.536  1.638 -0.482  1.709
#   SexFemale       -2.376 0.646  -1.500 1.065 -2.012   0.876 -1.946   0.803  0.416 -0.584  0.535 -0.556
#   sd (Intercept)   1.375    NA   1.732    NA  1.998   0.321  2.009   0.325     NA     NA     NA     NA
#
#   tau = 0.50  lqmm gs: logLik -212.82 (2.1 s with bootstrap); lqmm df: logLik -208.42 (16.7 s); brms: 231 s, max R-hat 1.007, 0 divergent; vesk: 4.0 s, max R-hat 1.011
#                  lqmm_gs se_gs lqmm_df se_df   brms sd_brms   vesk sd_vesk  zb_gs  zb_df  zv_gs  zv_df
#   (Intercept)     17.732 0.942  18.980 1.040 18.392   0.784 18.440   0.775  0.842 -0.751  0.915 -0.697
#   age              0.667 0.077   0.552 0.085  0.591   0.053  0.590   0.053 -1.422  0.747 -1.450  0.721
#   SexFemale       -2.268 0.701  -2.000 0.993 -2.239   0.835 -2.270   0.834  0.035 -0.286 -0.003 -0.324
#   sd (Intercept)   1.243    NA   1.479    NA  1.977   0.320  1.972   0.320     NA     NA     NA     NA
#
#   tau = 0.75  lqmm gs: logLik -221.13 (2.7 s with bootstrap); lqmm df: logLik -213.86 (17.2 s); brms: 124 s, max R-hat 1.004, 0 divergent; vesk: 5.3 s, max R-hat 1.023
#   lqmm df warned: Lower loop did not converge in: lqmm. Try increasing max number of iterations (500) or tolerance (1e-05)
#
#                  lqmm_gs se_gs lqmm_df se_df   brms sd_brms   vesk sd_vesk  zb_gs  zb_df  zv_gs  zv_df
#   (Intercept)     17.745 0.898  18.902 1.148 19.017   0.807 19.058   0.804  1.577  0.143  1.635  0.195
#   age              0.714 0.075   0.650 0.084  0.624   0.054  0.624   0.054 -1.660 -0.484 -1.675 -0.480
#   SexFemale       -2.310 0.845  -2.501 1.001 -2.564   0.823 -2.595   0.859 -0.308 -0.076 -0.331 -0.109
#   sd (Intercept)   1.262    NA   1.646    NA  1.958   0.320  1.959   0.319     NA     NA     NA     NA
#
#   == sleepstudy: Reaction ~ Days + (Days | Subject)  (180 rows, 18 groups)
#   tau = 0.25  lqmm gs: logLik -901.94 (30.5 s with bootstrap); lqmm df: logLik -870.21 (93.7 s); brms: 425 s, max R-hat 1.004, 0 divergent (compiled in 98 s); vesk: 10.9 s, max R-hat 1.001
#                  lqmm_gs se_gs lqmm_df se_df    brms sd_brms    vesk sd_vesk  zb_gs  zb_df  zv_gs  zv_df
#   (Intercept)    246.917 8.139 243.351 8.327 239.226   8.124 239.372   8.167 -0.947 -0.508 -0.924 -0.487
#   Days             6.275 3.941   8.642 2.068  10.024   1.819   9.940   1.846  2.061  0.760  1.985  0.703
#   sd (Intercept)  20.463    NA  21.763    NA  31.401   7.153  31.123   6.667     NA     NA     NA     NA
#   sd Days         23.263    NA   4.053    NA   7.205   1.631   7.099   1.560     NA     NA     NA     NA
#   cor              0.651    NA  -0.001    NA  -0.128   0.265  -0.123   0.251     NA     NA     NA     NA
#
#   tau = 0.50  lqmm gs: logLik -874.33 (29.7 s with bootstrap); lqmm df: logLik -852.73 (42.7 s); brms: 682 s, max R-hat 1.005, 0 divergent; vesk: 2.2 s, max R-hat 1.000
#                  lqmm_gs se_gs lqmm_df se_df    brms sd_brms    vesk sd_vesk  zb_gs  zb_df  zv_gs  zv_df
#   (Intercept)    250.464 7.780 246.845 8.912 250.580   7.829 251.084   8.265  0.015  0.477  0.075  0.513
#   Days            11.569 4.084  10.709 1.944  10.593   1.851  10.656   1.817 -0.527 -0.063 -0.502 -0.029
#   sd (Intercept)  11.230    NA  27.838    NA  32.400   6.780  32.081   6.711     NA     NA     NA     NA
#   sd Days         15.400    NA   4.988    NA   7.257   1.484   7.175   1.496     NA     NA     NA     NA
#   cor              0.533    NA  -0.198    NA  -0.072   0.256  -0.060   0.242     NA     NA     NA     NA
#
#   tau = 0.75  lqmm gs: logLik -893.87 (10.6 s with bootstrap); lqmm df: logLik -867.41 (28.2 s); brms: 1194 s, max R-hat 1.004, 0 divergent; vesk: 2.5 s, max R-hat 1.001
#                  lqmm_gs se_gs lqmm_df  se_df    brms sd_brms    vesk sd_vesk  zb_gs zb_df  zv_gs zv_df
#   (Intercept)    257.427 8.807 260.857 10.737 263.743   7.921 264.292   7.987  0.797 0.364  0.860 0.430
#   Days            12.525 3.306   9.817  2.301  10.344   1.818  10.593   1.795 -1.200 0.290 -1.077 0.432
#   sd (Intercept)  23.095    NA  18.045     NA  31.094   6.623  30.767   6.538     NA    NA     NA    NA
#   sd Days         23.889    NA   6.259     NA   7.232   1.628   7.078   1.494     NA    NA     NA    NA
#   cor              0.519    NA   0.446     NA  -0.001   0.257   0.003   0.250     NA    NA     NA    NA
#
#   brms means within two posterior sds of lqmm: 14 of 15 (gs), 15 of 15 (df)
#   vesk means within two posterior sds of lqmm: 15 of 15 (gs), 15 of 15 (df)
#
# lqmm's two optimisers disagree, and its default gradient search ("gs")
# stops at the lower log-likelihood in all six fits (by 2.6 to 7.3 on
# Orthodont, 22 to 32 on sleepstudy). On sleepstudy its gs fits give the
# Days slope a group-level sd of 15 to 24 and a correlation of 0.5 to 0.65;
# its Nelder-Mead ("df") fits, of higher likelihood, give 4.0 to 6.3 and
# -0.2 to 0.45, nearer brms's and vesk's posterior means (7.1 to 7.3, and
# -0.13 to 0.01). lqmm's random-intercept sds (1.2 to 1.7 on Orthodont, 11
# to 28 on sleepstudy) lie below the posterior means of brms and vesk (2.0,
# and 31 to 32), as maximum-likelihood estimates of a variance component
# from 27 and 18 groups often lie below its posterior mean under a half-t
# prior. brms and vesk agree with each other throughout: every vesk
# posterior mean of a fixed effect or group-level sd lies within 0.14 of
# brms's posterior sd of brms's (Days at tau = 0.75; the rest within 0.1). Every vesk posterior mean of a fixed
# effect lies within two posterior sds of lqmm's estimate from either
# optimiser (15 of 15; largest |z| 1.99 against gs, 1.71 against df);
# brms's does 14 of 15 against gs (Days at tau = 0.25, z = 2.06) and 15 of
# 15 against df. vesk's largest R-hat is at most 1.001 on sleepstudy and
# 1.006 to 1.023 on Orthodont, where Sex, constant within a subject, moves
# against the subjects' intercepts only through the data; brms's is at
# most 1.007.
#
# Orthodont again, vesk alone, after the move that draws a group-level
# predictor's coefficient (Sex) against the subjects' intercepts was added
# (same seeds; lqmm's and brms's figures above do not depend on vesk).
# Posterior mean, sd, R-hat, bulk ESS, and z against lqmm gs and df:
#   tau = 0.25  (Intercept) 17.454 0.831 1.000  5109  -0.441 -1.259
#               age          0.597 0.058 1.001  3872  -0.495  1.680
#               SexFemale   -2.016 0.833 1.000 13211   0.432 -0.619
#               sd (Int.)    2.008 0.329 1.000  7252
#   tau = 0.50  (Intercept) 18.429 0.771 1.000  7718   0.904 -0.714
#               age          0.591 0.053 1.000  5468  -1.445  0.745
#               SexFemale   -2.273 0.814 1.000 14079  -0.007 -0.336
#               sd (Int.)    1.977 0.319 1.000  9166
#   tau = 0.75  (Intercept) 19.086 0.796 1.000  5793   1.685  0.232
#               age          0.623 0.053 1.000  4215  -1.715 -0.510
#               SexFemale   -2.619 0.816 1.000 11404  -0.379 -0.144
#               sd (Int.)    1.963 0.317 1.000  8261
# Largest R-hat 1.001 (was 1.006 to 1.023), and all 9 fixed effects still
# within two posterior sds of lqmm's estimates from either optimiser.

options(width = 150)
args <- commandArgs(trailingOnly = TRUE)
taus <- c(0.25, 0.5, 0.75)
seeds <- c(20261217L, 20261218L, 20261219L)

designs <- function() {
  orth <- as.data.frame(nlme::Orthodont)
  orth$Subject <- factor(orth$Subject, ordered = FALSE)
  data("sleepstudy", package = "lme4", envir = environment())
  list(
    Orthodont = list(data = orth, y = "distance", fixed = distance ~ age + Sex,
                     random = ~ 1, bars = "(1 | Subject)", covariance = "pdDiag"),
    sleepstudy = list(data = sleepstudy, y = "Reaction", fixed = Reaction ~ Days,
                      random = ~ Days, bars = "(Days | Subject)",
                      covariance = "pdSymm"))
}
with_bars <- function(d)
  stats::as.formula(paste(deparse(d$fixed), "+", d$bars))

# The child: brms at every design and level; saves, for each, the posterior
# means and sds of the fixed effects, group-level sds and correlation, the
# timings and the largest R-hat.
if (length(args) && args[1] == "--brms") {
  suppressPackageStartupMessages(library(brms))
  out <- list()
  for (name in names(designs())) {
    d <- designs()[[name]]
    compile <- system.time(
      model <- brm(bf(with_bars(d), quantile = taus[1]), family = asym_laplace(),
                   data = d$data, chains = 0, silent = 2, refresh = 0))[["elapsed"]]
    for (k in seq_along(taus)) {
      time <- system.time(
        fit <- update(model, formula. = bf(with_bars(d), quantile = taus[k]),
                      chains = 4, cores = 1, seed = seeds[k], silent = 2,
                      refresh = 0))[["elapsed"]]
      draws <- posterior::as_draws_df(fit)
      vars <- grep("^(b_|sd_|cor_)", posterior::variables(draws), value = TRUE)
      s <- posterior::summarise_draws(posterior::subset_draws(draws, variable = vars),
                                      "mean", "sd", "rhat")
      out[[sprintf("%s %.2f", name, taus[k])]] <- list(
        mean = setNames(as.numeric(s$mean), s$variable),
        sd = setNames(as.numeric(s$sd), s$variable), rhat = max(s$rhat), divergent = sum(rstan::get_divergent_iterations(fit$fit)),
        compile = if (k == 1L) compile else NA, time = time)
      # saved after every fit, so that a run cut short keeps what it did
      attr(out, "versions") <- c(brms = format(packageVersion("brms")),
                                 rstan = format(packageVersion("rstan")))
      saveRDS(out, args[2])
    }
  }
  quit(save = "no")
}

suppressPackageStartupMessages(library(lqmm))
saved <- if (length(args) && grepl("[.]rds$", args[1])) args[1]
brms_lib <- if (length(args) && is.null(saved)) args[1] else
  "/tmp/rstan-lib:/usr/lib/R/site-library:/usr/lib/R/library"

# lqmm at one level by one optimiser: estimates, bootstrap standard errors
# of the fixed effects, group-level sds and correlation, log-likelihood.
# VarCorr() gives a matrix for "pdSymm", a named vector of variances for
# "pdDiag"; its warnings are kept to be printed with the fit.
run_lqmm <- function(d, tau, seed, method) {
  warned <- character()
  time <- system.time(withCallingHandlers({
    fit <- do.call(lqmm, list(fixed = d$fixed, random = d$random, group = quote(Subject),
                              covariance = d$covariance, tau = tau, data = d$data,
                              control = lqmmControl(method = method)))
    set.seed(seed)
    s <- summary(fit)
  }, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))[["elapsed"]]
  vc <- VarCorr(fit)
  sds <- if (is.matrix(vc)) sqrt(diag(vc)) else sqrt(vc)
  names(sds) <- paste("sd", if (is.matrix(vc)) colnames(vc) else names(vc))
  extra <- if (is.matrix(vc) && ncol(vc) == 2L) c(cor = cov2cor(vc)[2, 1]) else NULL
  list(est = c(s$tTable[, "Value"], sds, extra),
       se = c(s$tTable[, "Std. Error"], rep(NA, length(sds) + length(extra))),
       loglik = as.numeric(logLik(fit)), time = time, warned = unique(warned))
}

# brms's names of the rows: b_x, sd_Subject__x, cor_Subject__Intercept__Days
brms_names <- function(fixed, group) {
  brms <- function(x) sub("^\\(Intercept\\)$", "Intercept", x)
  c(paste0("b_", brms(fixed)), paste0("sd_Subject__", brms(group)),
    if (length(group) == 2L) "cor_Subject__Intercept__Days")
}
brms_rows <- function(b, fixed, group) {
  rn <- c(fixed, paste("sd", group), if (length(group) == 2L) "cor")
  bn <- brms_names(fixed, group)
  list(mean = setNames(as.numeric(b$mean[bn]), rn),
       sd = setNames(as.numeric(b$sd[bn]), rn))
}

# The vesk side: the posterior means of the fixed effects from fixef(), and
# the posterior means and sds of every row from the draws, in which vesk
# names the group-level standard deviations and correlations as brms does
# (sd_Subject__Intercept, cor_Subject__Intercept__Days).
vesk_side <- function(d, tau, seed, fixed, group) {
  set.seed(seed)
  time <- system.time(fit <- suppressWarnings(
    vesk(with_bars(d), tau = tau, data = d$data)))[["elapsed"]]
  vars <- c(fixed, brms_names(fixed, group)[-seq_along(fixed)])
  a <- posterior::subset_draws(posterior::as_draws_array(fit), variable = vars)
  s <- posterior::summarise_draws(a, "mean", "sd", "rhat")
  mean <- setNames(as.numeric(s$mean), s$variable)[vars]
  fe <- fixef(fit, type = "mean")
  stopifnot(isTRUE(all.equal(unname(fe[fixed]), unname(mean[fixed]))))
  list(mean = mean, sd = setNames(as.numeric(s$sd), s$variable)[vars], rhat = max(s$rhat),
       time = time)
}

d_all <- designs()
fixef <- nlme::fixef
VarCorr <- nlme::VarCorr
vesk_ok <- requireNamespace("vesk", quietly = TRUE)
if (vesk_ok) suppressPackageStartupMessages(library(vesk))

# brms first, in its own process
out <- if (is.null(saved)) tempfile(fileext = ".rds") else saved
if (is.null(saved)) {
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  status <- system2(rscript, c(shQuote(script), "--brms", shQuote(out)),
                    env = c(paste0("R_LIBS=", brms_lib), "R_LIBS_USER=NULL",
                            "R_LIBS_SITE=NULL"))
  if (status != 0L || !file.exists(out))
    stop("the brms run failed (status ", status, "); see its messages above")
}
brms_out <- readRDS(out)
cat(sprintf("lqmm %s; brms %s, rstan %s\n\n", format(packageVersion("lqmm")),
            attr(brms_out, "versions")[["brms"]], attr(brms_out, "versions")[["rstan"]]))

counts <- list()
for (name in names(d_all)) {
  d <- d_all[[name]]
  fixed <- colnames(model.matrix(d$fixed, d$data))
  group <- colnames(model.matrix(d$random, d$data))
  rows <- c(fixed, paste("sd", group), if (length(group) == 2L) "cor")
  cat(sprintf("== %s: %s + %s  (%d rows, %d groups)\n", name, deparse(d$fixed),
              d$bars, nrow(d$data), nlevels(d$data$Subject)))
  for (k in seq_along(taus)) {
    key <- sprintf("%s %.2f", name, taus[k])
    gs <- run_lqmm(d, taus[k], seeds[k], "gs")
    df <- run_lqmm(d, taus[k], seeds[k], "df")
    bk <- brms_out[[key]]
    if (is.null(bk))   # a brms run cut short
      bk <- list(mean = numeric(), sd = numeric(), time = NA, rhat = NA, divergent = NA, compile = NA)
    b <- brms_rows(bk, fixed, group)
    v <- tryCatch(if (vesk_ok) vesk_side(d, taus[k], seeds[k], fixed, group) else
                    stop("vesk is not installed"),
                  error = function(e) {
                    cat("vesk: not available (", conditionMessage(e), ")\n", sep = "")
                    NULL
                  })
    tab <- data.frame(lqmm_gs = gs$est[rows], se_gs = gs$se[rows],
                      lqmm_df = df$est[rows], se_df = df$se[rows],
                      brms = b$mean, sd_brms = b$sd,
                      vesk = if (is.null(v)) NA else unname(v$mean),
                      sd_vesk = if (is.null(v)) NA else unname(v$sd),
                      row.names = rows)
    z <- function(m, s, ref) ifelse(rows %in% fixed, (m - ref) / s, NA)
    tab$zb_gs <- z(tab$brms, tab$sd_brms, tab$lqmm_gs)
    tab$zb_df <- z(tab$brms, tab$sd_brms, tab$lqmm_df)
    tab$zv_gs <- z(tab$vesk, tab$sd_vesk, tab$lqmm_gs)
    tab$zv_df <- z(tab$vesk, tab$sd_vesk, tab$lqmm_df)
    for (col in c("zb_gs", "zb_df", "zv_gs", "zv_df"))
      counts[[col]] <- c(counts[[col]], abs(tab[[col]][rows %in% fixed]) <= 2)
    cat(sprintf(paste("tau = %.2f  lqmm gs: logLik %.2f (%.1f s with bootstrap);",
                      "lqmm df: logLik %.2f (%.1f s); brms: %.0f s, max R-hat %.3f,",
                      "%s divergent%s%s\n"),
                taus[k], gs$loglik, gs$time, df$loglik, df$time,
                bk$time, bk$rhat, format(bk$divergent),
                if (k == 1L) sprintf(" (compiled in %.0f s)", bk$compile) else "",
                if (is.null(v)) "" else sprintf("; vesk: %.1f s, max R-hat %.3f", v$time, v$rhat)))
    for (w in gs$warned) cat("lqmm gs warned:", w, "\n")
    for (w in df$warned) cat("lqmm df warned:", w, "\n")
    print(round(tab, 3))
    cat("\n")
  }
}
within <- function(col) {
  hits <- counts[[col]]
  if (all(is.na(hits))) "n/a" else sprintf("%d of %d", sum(hits, na.rm = TRUE), sum(!is.na(hits)))
}
cat(sprintf("brms means within two posterior sds of lqmm: %s (gs), %s (df)\n",
            within("zb_gs"), within("zb_df")))
cat(sprintf("vesk means within two posterior sds of lqmm: %s (gs), %s (df)\n",
            within("zv_gs"), within("zv_df")))
