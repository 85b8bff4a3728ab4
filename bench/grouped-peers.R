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
# Measured in one run: see the end of this header.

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
        mean = setNames(s$mean, s$variable), sd = setNames(s$sd, s$variable),
        rhat = max(s$rhat), divergent = sum(rstan::get_divergent_iterations(fit$fit)),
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
  list(mean = setNames(b$mean[bn], rn), sd = setNames(b$sd[bn], rn))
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
  mean <- setNames(s$mean, s$variable)[vars]
  fe <- fixef(fit, type = "mean")
  stopifnot(isTRUE(all.equal(unname(fe[fixed]), unname(mean[fixed]))))
  list(mean = mean, sd = setNames(s$sd, s$variable)[vars], rhat = max(s$rhat),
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
