# Simulation-based calibration (Talts, Betancourt, Simpson, Vehtari and
# Gelman 2018) of the twenty-four samplers (continuous, binary, censored,
# ordinal, and grouped continuous, censored, binary and ordinal response
# under each prior), of those with smooth terms, and of the binary and
# ordinal samplers given a known offset in every row, each with the
# one-at-a-time and with the blocked coefficient update.
#
#   R_LIBS=.lib Rscript validate/sbc.R [short|long]    (make validate [SIZE=long])
#
# Each replicate draws the parameters from their prior and a data set from
# the model, then runs the sampler on that data set. When the sampler's
# kept draws come from the posterior, the rank of each true value among the
# L draws is uniform on 0, ..., L. Per sampler and parameter the ranks are
# put in bins and tested for uniformity by a chi-square test at level
# 0.01 / (number of tests); the median effective sample size of the kept
# draws per replicate, relative to L, tells a failure from autocorrelation
# apart from a wrong conditional. Rank histograms go to a PNG, by default
# sbc-ranks.png beside this script, or to the path in SBC_PNG. The exit
# status is 1 when any test fails and 2 when the run itself breaks.
#
# Warm-up and thinning. Every run discards its first 600 iterations, in
# whose first half delta's step adapts (and in all of which the ordinal
# cut-points' step and the group scale move adapt), then keeps L = 99 draws,
# one every `thin` iterations, thin chosen per model by the effective sample
# size that the model's samplers need: uniform ranks need kept draws close to
# independent, so thin is the least at which the kept draws' median ESS/L
# (the figure the script prints) reaches that of draws taken 30 iterations
# apart in the slowest samplers (0.8, where independent draws give 0.9 by
# this estimator at L = 99), times 1.5 as a margin, rounded up to 12, 15,
# 20, 25 or 30 and at most 30, the thinning all of them had before. Measured
# over 40 replicates per model with warm-up 2010 and again over 40 others
# with warm-up 600, the least median over a model's parameters, under the
# one-at-a-time / blocked update, at the thin chosen (both runs):
#   qrc_bqr       12   0.85 / 0.88, 0.91 / 0.90   (0.8 reached at thin 8)
#   qrc_l         15   0.90 / 0.88, 0.91 / 0.90   (10)
#   qrc_al        25   0.87 / 0.85, 0.86 / 0.86   (15)
#   qrb_bqr       25   0.85 / 0.89, 0.85 / 0.90   (15)
#   qrb_l         30   0.81 / 0.82, 0.86 / 0.84   (30)
#   qrb_al        30   0.85 / 0.84, 0.84 / 0.82   (30)
#   the four sparse-regime samplers
#                 30   0.78 to 0.85,  0.79 to 0.90   (25 to 30)
#   qrc_bqr_cens  12   0.88 / 0.90, 0.84 / 0.88   (8)
#   qrc_l_cens    20   0.82 / 0.92, 0.86 / 0.88   (12)
#   qrc_al_cens   25   0.85 / 0.87, 0.92 / 0.85   (15)
#   qrb_bqr_ord   12   0.91 / 0.84, 0.83 / 0.86   (8)
#   qrb_l_ord     20   0.84 / 0.88, 0.89 / 0.89   (12)
#   qrb_al_ord    25   0.82 / 0.84, 0.89 / 0.83   (15)
#   qrc_bqr_re    30   0.81 / 0.79, 0.86 / 0.86   (30)
#   qrc_l_re      30   0.87 / 0.80, 0.84 / 0.82   (30)
#   qrc_al_re     30   0.78 / 0.79, 0.83 / 0.78   (30)
#   the grouped censored samplers, thin 30 as the grouped ones, at 500
#   replicates: least median 0.83 to 0.85 under either update
#   the grouped binary and ordinal samplers, thin 30 as the grouped ones,
#   the most: least median 0.64 to 0.67 (binary) and 0.69 to 0.72
#   (ordinal) under either update at 500 replicates, below 0.8 (their
#   group standard deviations move slowest), and every test passes
#   the smooth models, thin 30: least median 0.86 to 0.93 (continuous,
#   censored, ordinal) and 0.71 / 0.84 (binary) at 500 replicates
#   the offset models (a binary and an ordinal response under the normal
#   prior, each row's latent utility with a known offset), at the thin of
#   their models without it: least median 0.93 / 0.92 (binary, thin 25)
#   and 0.92 / 0.91 (ordinal, thin 12) at 500 replicates, and every test
#   passes; withheld from the binary sampler, the offset fails its
#   intercept's test under either update
# With the marginal move in every sweep (vesk's default since), at these
# thins and 500 replicates, the least ESS/L of a model's parameters under
# either update is 0.89 to 0.94 for the models without groups or smooths,
# 0.81 to 0.86 for the continuous and censored grouped ones, 0.65 to 0.72
# for the binary and ordinal grouped ones and 0.88 to 0.92 for the smooth
# ones. The move lifts the normal-prior models most (0.8 at thin 3 to 6);
# the lassos' penalty parameters and the group and smooth variances, which
# it holds, set the thinning of the others. The long run with the move
# (4000 replicates, 656 tests) passes every test: 80.4 minutes elapsed and
# 149 of processor time on two workers, the smallest p-value 0.00036
# (qrc_bqr_cens_s, b, one at a time) against the bound 1.5e-5.
# The warm-up is sized by how soon the samplers leave their start: the share
# of replicates in which a draw lies outside the central 90% of the run's own
# kept draws is near 1 at the first iteration, still up to a half at the
# 25th in the sparse regime, and from the 50th on within the range that it
# takes in the kept draws themselves (0.1, up to 0.3 for the largest of a
# model's parameters over 40 replicates) in every sampler; 600 is twelve
# times that, and the kept draws' ESS/L above is the same after it as after
# 2010. Before this choice every model ran 2010 warm-up iterations and
# thin 30, 4980 iterations a run; these need 1788 to 3570: at 60 replicates
# a run of the script took 54 s of processor time and 29 s elapsed, against
# 90 s and 47 s before, on a quiet machine. The number of replicates and L,
# on which the test's power rests, are unchanged.
#
# Negative control, SBC_CONTROL=prior-variance (make validate-control): the
# data are still simulated from the priors below, but every sampler is told
# a coefficient prior variance four times too small, so that its full
# conditionals are wrong while its code is the one that ships. In the
# normal-prior models beta_var is 1/4 instead of 1. In the lassos rho's
# prior rate is multiplied by 4, which makes rho four times smaller in
# distribution, and with it 1 / lambda2 (lasso) or kappa_k (adaptive lasso),
# hence s_k, the variance in beta_k ~ N(0, s_k). (Four times too large is
# not detected in the normal-prior models at this size: with 50 observations
# the likelihood outweighs a N(0, 1) prior, and a N(0, 4) one shifts the
# posterior too little.) The check has power when it fails every one of the
# samplers (every model of both regimes under both updates); only then does
# the script exit 1. If it passes any of
# them it names them and exits 0, so that the control fails.
#
# The model at quantile level p, theta = (1 - 2p) / (p (1 - p)) and
# tau2 = 2 / (p (1 - p)):
#   y_i = alpha + x_i beta + theta v_i + sqrt(tau2 v_i / sigma) eps_i,
#   v_i ~ Exponential(rate sigma), eps_i ~ N(0, 1);
# a binary response is 1 where that utility is above 0, with sigma held at 1.
# A censored response is y_i itself or only an interval (l_i, u_i] that holds
# it. Each row's record is a fixed function of y_i, chosen before y_i is seen,
# whose possible intervals do not overlap, so that the record is the event
# {y_i in (l_i, u_i]} and its likelihood is the probability of that interval:
# a fifth of the rows, picked at random, are recorded only to the unit bin
# (k, k + 1] that holds y_i, k an integer (interval-censored); every other
# row has a detection limit c_i ~ U(-6, -3.5) and a cut-off d_i ~ U(4.5, 7),
# drawn anew per replicate, and y_i at or below its limit is left-censored,
# (-inf, c_i], above its cut-off right-censored, (d_i, inf), and observed in
# between. (Binning only the rows that fell between their limits would not
# do: a bin that straddles a limit would then hold values that can never be
# recorded in it, and its probability would not be the record's likelihood.)
# About 40% of the rows are censored, about 10% on each side and 20% to a bin
# (a fifth to two thirds in nine data sets out of ten; the shares are
# printed). The
# censored samplers start each latent response at its observed value, its
# interval's finite end or its bin's middle.
# An ordinal response has J = 4 categories: y_i = j where
# gamma_(j-1) < z_i <= gamma_j, gamma_0 = -inf, gamma_1 = 0, gamma_4 = inf,
# with sigma held at 1 as for a binary response; the log gaps
# log(gamma_j - gamma_(j-1)), j = 2, 3, are N(0, 1) a priori, and the two
# free cut-points are ranked as parameters. The ordinal samplers start the
# cut-points at 0, 1, 2 and adapt their step in the warm-up.
# Priors, all proper, shared by the models that have the parameter:
#   alpha ~ N(0.5, 1)
#   sigma ~ Gamma(10, rate 10)                      (continuous response)
#   normal prior:          beta_k ~ N(0, 1)
#   lasso:                 beta_k ~ N(0, s_k), s_k ~ Exponential(rate lambda2 sigma / 2),
#                          lambda2 ~ Gamma(delta, rate rho)
#   adaptive lasso:        beta_k ~ N(0, s_k), s_k ~ Exponential(rate sigma / (2 kappa_k)),
#                          kappa_k ~ InverseGamma(shape delta, scale rho)
#   both lassos:           rho ~ Gamma(5, rate 5), delta ~ Gamma(5, rate 2.5)
# (sigma is 1 in the binary models, so the binary lasso's rate lambda2 / 2
# is the same formula). The quantile level cycles through 0.25, 0.5, 0.75
# over the replicates.
#
# Sparse regime: the four penalised samplers run a second time with
# rho ~ Gamma(5, rate 5000), so that rho is about 1e-3 and the coefficients
# are mostly near zero relative to the likelihood's scale 1 / sigma (their
# prior sd is about 0.03 of it, mostly between 0.01 and 0.1; the adaptive
# lasso's heavy-tailed kappa_k lets a few be larger). This is where the
# samplers' old numerical bounds acted (floors of 1e-3 on rho, 1e-4 on
# kappa_k and s_k), so it shows whether the samplers reach that region
# exactly as the R interface runs them.
#
# Every run uses what vesk() passes to the samplers by default: the inputs
# that are not hyperparameters above (the bound switches clamp and guard,
# sigma_power, use_invgauss, kappa_offset, fix_sigma and sigma_fixed,
# normalize and fix_first, delta's step and its adaptation during the
# burn-in, the start of sigma) come from vesk's own sampler_values() for
# prior_normal(), prior_lasso() and prior_adaptive_lasso() with those
# hyperparameters and vesk_control(), and the blocked update's
# over-relaxation from vesk_control(). The one-at-a-time update runs
# beside the blocked one, which is what vesk()'s update = "auto" chooses
# for this design. The samplers read the simulated data as they are: the
# standardisation that vesk() applies first maps draws back exactly and is
# no part of the sampler.

# A run that breaks exits 2, so that status 1 always means failed tests.
options(error = function() quit(status = 2))

# Loaded once here, so that every worker runs the same installed build.
invisible(loadNamespace("vesk"))

args <- commandArgs(trailingOnly = TRUE)
size <- if (length(args)) args[[1]] else "short"
replicates <- c(short = 500L, long = 4000L)[size]
if (is.na(replicates)) stop("size is short or long, not ", size)
# SBC_REPLICATES, when set, takes the place of the size's count (the
# negative control runs at half the short size: a fault that half the
# replicates detect, the whole count detects all the more)
if (nzchar(Sys.getenv("SBC_REPLICATES")))
  replicates <- as.integer(Sys.getenv("SBC_REPLICATES"))
control <- Sys.getenv("SBC_CONTROL")
if (!control %in% c("", "prior-variance"))
  stop("SBC_CONTROL is prior-variance or unset, not ", control)

n_obs <- 50L       # observations per data set
n_pred <- 3L       # standard normal predictors, drawn anew per replicate
n_group <- 10L     # groups of the grouped models, of n_obs / n_group rows
n_smooth <- 4L     # penalised columns of the smooth models' smooth
group_of <- rep(seq_len(n_group), each = n_obs %/% n_group)
L <- 99L           # kept draws per run
warmup <- 600L     # discarded iterations; delta's step adapts in the first half
bins <- 10L
cores <- 2L
levels <- c(0.25, 0.5, 0.75)
relax <- vesk::vesk_control()$relax   # the package's default over-relaxation

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
png_path <- Sys.getenv("SBC_PNG", file.path(
  dirname(c(script, "validate/.")[1]),
  if (nzchar(control)) "sbc-ranks-control.png" else "sbc-ranks.png"))

# The priors the data are simulated from, by regime, and those the samplers
# are given: the same, except under the negative control.
hyper_of <- function(regime) {
  list(alpha_mean = 0.5, alpha_prec = 1, beta_var = 1,
       sigma_shape = 10, sigma_rate = 10, rho_shape = 5,
       rho_rate = if (regime == "sparse") 5000 else 5,
       delta_shape = 5, delta_rate = 2.5, cut_var = 1, re_df = 2, re_scale = 1)
}
told_of <- function(regime) {
  told <- hyper_of(regime)
  if (control == "prior-variance") {
    told$beta_var <- told$beta_var / 4
    told$rho_rate <- 4 * told$rho_rate
  }
  told
}

# The prior object that a vesk() user would write for those hyperparameters,
# every other argument at its default.
prior_of <- function(model, h) {
  common <- h[c("sigma_shape", "sigma_rate", "alpha_mean", "alpha_prec")]
  penalty <- h[c("delta_shape", "delta_rate", "rho_shape", "rho_rate")]
  switch(model$prior,
    normal = do.call(vesk::prior_normal, c(list(beta_var = h$beta_var), common)),
    lasso = do.call(vesk::prior_lasso, c(penalty, common)),
    adaptive = do.call(vesk::prior_adaptive_lasso, c(penalty, common)))
}

models <- data.frame(
  name = c("qrc_bqr", "qrc_l", "qrc_al", "qrb_bqr", "qrb_l", "qrb_al",
           "qrc_l", "qrc_al", "qrb_l", "qrb_al",
           "qrc_bqr", "qrc_l", "qrc_al", "qrb_bqr", "qrb_l", "qrb_al",
           "qrc_bqr", "qrc_l", "qrc_al", "qrc_bqr", "qrc_l", "qrc_al",
           "qrb_bqr", "qrb_l", "qrb_al", "qrb_bqr", "qrb_l", "qrb_al",
           "qrc_bqr", "qrc_l", "qrc_al", "qrb_bqr", "qrc_bqr", "qrb_bqr",
           "qrb_bqr", "qrb_bqr"),
  response = c(rep(c("continuous", "binary"), each = 3),
               "continuous", "continuous", "binary", "binary",
               rep("censored", 3), rep("ordinal", 3), rep("grouped", 3),
               rep("censored-grouped", 3), rep("binary-grouped", 3),
               rep("ordinal-grouped", 3), rep("smooth", 3), "binary-smooth",
               "censored-smooth", "ordinal-smooth", "binary-offset",
               "ordinal-offset"),
  prior = c(rep(c("normal", "lasso", "adaptive"), 2),
            rep(c("lasso", "adaptive"), 2),
            rep(c("normal", "lasso", "adaptive"), 7), rep("normal", 5)),
  regime = rep(c("standard", "sparse", "standard"), c(6, 4, 26)),
  # iterations per kept draw, by the ESS the samplers need (see above)
  thin = c(12L, 15L, 25L, 25L, 30L, 30L,
           30L, 30L, 30L, 30L,
           12L, 20L, 25L, 12L, 20L, 25L,
           30L, 30L, 30L, 30L, 30L, 30L,
           30L, 30L, 30L, 30L, 30L, 30L,
           30L, 30L, 30L, 30L, 30L, 30L,
           25L, 12L),
  stringsAsFactors = FALSE)
# binary: sigma held at 1 (binary and ordinal responses)
models$binary <- grepl("binary|ordinal", models$response)
models$censored <- grepl("censored", models$response)
models$ordinal <- grepl("ordinal", models$response)
models$grouped <- grepl("grouped", models$response)
models$smooth <- grepl("smooth", models$response)
models$offset <- grepl("offset", models$response)
models$routine <- paste0(models$name,
                         ifelse(models$censored, "_cens", ""),
                         ifelse(models$ordinal, "_ord", ""),
                         ifelse(models$grouped, "_re", ""),
                         ifelse(models$smooth, "_s", ""),
                         ifelse(models$censored | models$ordinal |
                                  models$grouped | models$smooth, "", "_mcmc"))
models$label <- ifelse(models$regime == "sparse", paste(models$name, "sparse"),
                       ifelse(models$censored | models$ordinal | models$grouped |
                                models$smooth, models$routine, models$name))
models$label[models$offset] <- paste(models$label[models$offset], "offset")
# SBC_RESPONSE=ordinal (or continuous, binary, censored, grouped,
# censored-grouped, binary-grouped, ordinal-grouped, smooth,
# binary-smooth, censored-smooth, ordinal-smooth, binary-offset,
# ordinal-offset) runs that kind's
# samplers alone, for work on one of them; make validate runs them all.
only <- Sys.getenv("SBC_RESPONSE")
if (nzchar(only)) {
  if (!only %in% models$response)
    stop("SBC_RESPONSE is one of ", paste(unique(models$response), collapse = ", "))
  models <- models[models$response == only, , drop = FALSE]
}
updates <- c("one-at-a-time", "blocked")
default_update <- vesk:::update_of(vesk::vesk_control(), n_obs, n_pred)$name
# the marginal move's proposals a sweep, as vesk() makes them by default
proposals <- vesk:::update_of(vesk::vesk_control(), n_obs, n_pred)$proposals

# What vesk() passes to the sampler of `model` by default for the data set
# `sim`: every input but the data, the quantile level and the number of
# iterations, from vesk's own sampler_values(), with the burn-in of this
# script and the hyperparameters the sampler is told.
sampler_inputs <- function(model, sim) {
  values <- vesk:::sampler_values(
    model$routine, prior_of(model, told_of(model$regime)), vesk::vesk_control(),
    list(y = sim$y, type = if (model$binary) "binary" else "continuous"),
    intercept = TRUE,
    start = list(beta = rep(0, n_pred + if (model$smooth) n_smooth else 0),
                 alpha = 0),
    mcmc = list(burnin = warmup))
  if (model$ordinal)
    values[c("ncat", "cut_init", "cut_var", "cut_step", "cut_target",
             "cut_adapt")] <- list(4L, c(0, 1, 2),
                                   told_of(model$regime)$cut_var, 0.3, 0.3,
                                   warmup)
  if (model$grouped && !is.null(sim$x)) {
    told <- told_of(model$regime)
    values[c("re_group", "re_ncol", "re_z", "re_df", "re_scale", "re_adapt")] <-
      list(group_of, 2L, c(rep(1, n_obs), sim$x[, 1]), told$re_df,
           rep(told$re_scale, 2), warmup)
  }
  if (model$smooth) {
    told <- told_of(model$regime)
    values[c("nsmooth", "smooth_ncol", "smooth_df", "smooth_scale",
             "smooth_adapt")] <- list(1L, n_smooth, told$re_df, told$re_scale,
                                      warmup)
  }
  values
}

# A censored record of the responses z, by the mechanism described above:
# the interval ends of every row (equal where z_i is observed), the
# censored samplers' start, and the share of rows of each kind.
censor <- function(z) {
  n <- length(z)
  binned <- runif(n) < 0.2
  limit <- runif(n, -6, -3.5)
  cutoff <- runif(n, 4.5, 7)
  left <- !binned & z <= limit
  right <- !binned & z > cutoff
  lower <- upper <- z
  lower[left] <- -Inf
  upper[left] <- limit[left]
  lower[right] <- cutoff[right]
  upper[right] <- Inf
  k <- ceiling(z[binned]) - 1
  lower[binned] <- k
  upper[binned] <- k + 1
  start <- ifelse(left, limit, ifelse(right, cutoff, z))
  start[binned] <- k + 0.5
  list(lower = lower, upper = upper, start = start,
       shares = c(left = mean(left), right = mean(right),
                  interval = mean(binned)))
}

# Parameters from the prior, then a data set from the model.
simulate <- function(model, p) {
  h <- hyper_of(model$regime)
  truth <- list(alpha = rnorm(1, h$alpha_mean, 1 / sqrt(h$alpha_prec)))
  sigma <- if (model$binary) 1 else rgamma(1, h$sigma_shape, h$sigma_rate)
  if (model$prior == "normal") {
    s <- rep(h$beta_var, n_pred)
  } else {
    rho <- rgamma(1, h$rho_shape, h$rho_rate)
    delta <- rgamma(1, h$delta_shape, h$delta_rate)
    if (model$prior == "lasso") {
      truth$lambda2 <- rgamma(1, delta, rho)
      s <- rexp(n_pred, truth$lambda2 * sigma / 2)
    } else {
      truth$kappa <- 1 / rgamma(n_pred, delta, rho)
      s <- rexp(n_pred, sigma / (2 * truth$kappa))
    }
    truth[c("rho", "delta")] <- list(rho, delta)
  }
  truth$beta <- rnorm(n_pred, 0, sqrt(s))
  if (model$ordinal)
    truth$cut <- cumsum(exp(rnorm(2, 0, sqrt(h$cut_var))))
  if (!model$binary) truth$sigma <- sigma
  if (model$smooth) {
    # a smooth's penalised coefficients, normal with a variance whose
    # square root is half-t(2, 1), as a group term's standard deviation
    a <- 1 / rgamma(1, 1 / 2, rate = 1 / h$re_scale^2)
    lambda <- 1 / rgamma(1, h$re_df / 2, rate = h$re_df / a)
    truth$sds <- sqrt(lambda)
    b <- rnorm(n_smooth, 0, sqrt(lambda))
    truth$b <- b[1]
  }
  effects <- 0
  if (model$grouped) {
    # a random intercept and slope on the first predictor by group, their
    # covariance from its half-t prior (Huang and Wand's inverse Wishart
    # given inverse-gamma scales)
    a <- 1 / rgamma(2, 1 / 2, rate = 1 / h$re_scale^2)
    psi <- solve(rWishart(1, h$re_df + 1, solve(diag(2 * h$re_df / a)))[, , 1])
    u <- matrix(rnorm(n_group * 2), n_group) %*% chol(psi)
    truth$sd <- sqrt(diag(psi))
    truth$cor <- psi[1, 2] / prod(truth$sd)
    truth$u <- u[1, ]
  }

  theta <- (1 - 2 * p) / (p * (1 - p))
  tau2 <- 2 / (p * (1 - p))
  x <- matrix(rnorm(n_obs * n_pred), n_obs)
  # the grouped models' last predictor is a property of the group
  if (model$grouped) x[, n_pred] <- rnorm(n_group)[group_of]
  v <- rexp(n_obs, sigma)
  if (model$grouped)
    effects <- u[group_of, 1] + u[group_of, 2] * x[, 1]
  if (model$smooth) {
    # the smooth's columns: a cubic B-spline basis of a uniform covariate,
    # its columns centred, as a smooth's penalised columns are, and scaled
    # together to a root mean square of 1, so that the data inform the
    # smooth's variance as much as the predictors' coefficients
    basis <- splines::bs(runif(n_obs), df = n_smooth)
    basis <- sweep(basis, 2, colMeans(basis))
    basis <- basis / sqrt(mean(basis^2))
    effects <- effects + drop(basis %*% b)
  }
  # a known offset in every row, which the sampler is given
  offset <- if (model$offset) rnorm(n_obs, 0, 1.5)
  z <- drop(truth$alpha + x %*% truth$beta + theta * v +
              sqrt(tau2 * v / sigma) * rnorm(n_obs)) + effects
  if (model$offset) z <- z + offset
  order <- intersect(c("alpha", "beta", "sigma", "lambda2", "kappa", "rho",
                       "delta", "cut", "sd", "cor", "u", "sds", "b"),
                     names(truth))
  if (model$smooth) x <- cbind(x, basis)
  sim <- list(x = x, y = if (model$binary) as.integer(z > 0) else z, p = p,
              groups = order, truth = unlist(truth[order]),
              offset = offset)
  if (model$ordinal) sim$y <- 1L + as.integer(z > 0) + as.integer(z > truth$cut[1]) +
    as.integer(z > truth$cut[2])
  if (model$censored) {
    record <- censor(z)
    sim$y <- record$start
    sim$intervals <- record[c("lower", "upper")]
    sim$shares <- record$shares
  }
  sim
}

# Effective sample size of one chain, on normal scores of its ranks, from
# Geyer's initial monotone sequence of paired autocorrelations. The
# autocorrelations are acf()'s, at every lag, from the transform of the
# scores padded to twice their length (acf() itself costs as much as a
# short run of a sampler).
ess <- function(d) {
  n <- length(d)
  if (!all(is.finite(d)) || var(d) == 0) return(0)
  z <- qnorm((rank(d) - 3 / 8) / (n + 1 / 4))
  z <- z - mean(z)
  r <- Re(fft(Mod(fft(c(z, numeric(n)))) ^ 2, inverse = TRUE))[seq_len(n)]
  r <- r / r[1]
  pairs <- r[2 * seq_len(n %/% 2) - 1] + r[2 * seq_len(n %/% 2)]
  k <- match(TRUE, pairs <= 0, nomatch = length(pairs) + 1) - 1
  n / max(-1 + 2 * sum(cummin(pairs[seq_len(k)])), 1 / log10(n))
}

# One replicate of one model under both updates: ranks and ESS per
# parameter, and the sweeps in which the joint draw fell back.
replicate_run <- function(task) {
  model <- models[task$model, ]
  # The first ten models keep the seeds, and so the data sets, that they had
  # before the censored ones came; those draw from seeds of their own.
  set.seed(20240 + 10 * task$rep + task$model +
             if (model$offset) 8e6
             else if (model$smooth) 7e6
             else if (model$response == "ordinal-grouped") 6e6
             else if (model$response == "binary-grouped") 5e6
             else if (model$censored && model$grouped) 4e6
             else if (model$censored) 1e6 else if (model$ordinal) 2e6
             else if (model$grouped) 3e6 else 0)
  sim <- simulate(model, levels[(task$rep - 1) %% length(levels) + 1])
  routine <- model$routine
  inputs <- c(sampler_inputs(model, sim), list(p = sim$p), sim$intervals)
  thin <- model$thin
  skip <- (warmup + thin - 1L) %/% thin
  call_args <- do.call(vesk:::native_args,
                       c(list(routine, sim$y, sim$x, (skip + L) * thin, thin), inputs))
  lapply(c(FALSE, TRUE), function(blocked) {
    out <- vesk:::native_call(routine, call_args, blocked = blocked, relax = relax,
                              burnin = skip * thin, proposals = proposals,
                              offset = sim$offset)
    d <- vesk:::native_draws(routine, out)
    # the first cut-point is held at 0
    if (!is.null(d$cut)) d$cut <- d$cut[, -1, drop = FALSE]
    # the covariance's lower triangle (psi11, psi21, psi22) as standard
    # deviations and correlation; group 1's effects
    if (!is.null(d$psi)) {
      d$sd <- sqrt(d$psi[, c(1, 3), drop = FALSE])
      d$cor <- d$psi[, 2] / (d$sd[, 1] * d$sd[, 2])
      d$u <- d$re[, 1:2, drop = FALSE]
    }
    # the smooth's first penalised coefficient, apart from the others
    if (!is.null(d$sds)) {
      d$b <- d$beta[, n_pred + 1L]
      d$beta <- d$beta[, seq_len(n_pred), drop = FALSE]
      if (!is.null(d$kappa)) d$kappa <- d$kappa[, seq_len(n_pred), drop = FALSE]
    }
    draws <- do.call(cbind, d[sim$groups])[-seq_len(skip), , drop = FALSE]
    colnames(draws) <- names(sim$truth)
    list(rank = colSums(sweep(draws, 2, sim$truth, "<")),
         ess = apply(draws, 2, ess) / L,
         fallbacks = attr(out, "fallbacks"), shares = sim$shares)
  })
}

# Whether vesk()'s defaults switch any numerical bound on, for the record.
bounds_state <- if (any(unlist(lapply(seq_len(nrow(models)), function(m) {
  v <- sampler_inputs(models[m, ], list(y = c(0, 1)))
  c(v$clamp, v$guard)
})) != 0)) "some numerical bounds on" else "every numerical bound off"

started <- Sys.time()
clock <- proc.time()
tasks <- expand.grid(model = seq_len(nrow(models)), rep = seq_len(replicates))
# mclapply's prescheduling forks one process per core and gives it every
# cores-th task, so that each gets the same mix of cheap and costly models
# and they finish together; a replicate that fails comes back as a
# try-error. Each replicate sets its own seed, so who runs it changes
# nothing.
runs <- parallel::mclapply(split(tasks, seq_len(nrow(tasks))), replicate_run,
                           mc.cores = cores)
broken <- vapply(runs, inherits, NA, "try-error")
if (any(broken)) stop("a replicate failed: ", runs[[which(broken)[1]]])

# One row per sampler and parameter.
rows <- list()
fallbacks <- 0
shares <- list()
for (m in seq_len(nrow(models))) for (u in 1:2) {
  mine <- lapply(runs[tasks$model == m], `[[`, u)
  if (models$censored[m] && u == 1)
    shares[[models$label[m]]] <- colMeans(do.call(rbind, lapply(mine, `[[`, "shares")))
  rank <- do.call(rbind, lapply(mine, `[[`, "rank"))
  ess_l <- do.call(rbind, lapply(mine, `[[`, "ess"))
  fallbacks <- fallbacks + sum(vapply(mine, `[[`, 0, "fallbacks"))
  for (k in seq_len(ncol(rank))) {
    counts <- tabulate((rank[, k] * bins) %/% (L + 1) + 1, bins)
    rows[[length(rows) + 1]] <- data.frame(
      model = models$label[m], thin = models$thin[m], update = updates[u],
      parameter = colnames(rank)[k],
      p_value = if (anyNA(rank[, k])) 0 else
        suppressWarnings(chisq.test(counts)$p.value),
      ess_per_draw = median(ess_l[, k]), counts = I(list(counts)))
  }
}
results <- do.call(rbind, rows)
level <- 0.01 / nrow(results)
results$result <- ifelse(results$p_value >= level, "pass", "FAIL")

if (nzchar(control))
  cat("NEGATIVE CONTROL (SBC_CONTROL=prior-variance): the samplers are told a coefficient\n",
      "prior variance four times too small (beta_var = 1/4; rho ~ Gamma(5, rate 20) in the\n",
      "lassos, Gamma(5, rate 20000) in the sparse regime). Every sampler must fail.\n\n", sep = "")
cat(sprintf("Simulation-based calibration, %s size: %d replicates per sampler, n = %d, %d predictors,\n",
            size, replicates, n_obs, n_pred),
    sprintf("L = %d kept draws (thinning per model as below, after %d warm-up iterations), %d bins, blocked relax = %g,\n",
            L, warmup, bins, relax),
    sprintf("quantile levels %s in turn.\n", paste(levels, collapse = ", ")),
    "Priors: alpha ~ N(0.5, 1); sigma ~ Gamma(10, rate 10) (continuous; binary holds sigma = 1);\n",
    "  normal prior beta_k ~ N(0, 1); lasso s_k ~ Exp(rate lambda2 sigma / 2), lambda2 ~ Gamma(delta, rate rho);\n",
    "  adaptive lasso s_k ~ Exp(rate sigma / (2 kappa_k)), kappa_k ~ InvGamma(delta, scale rho);\n",
    "  beta_k ~ N(0, s_k); rho ~ Gamma(5, rate 5), in the sparse regime Gamma(5, rate 5000); delta ~ Gamma(5, rate 2.5).\n",
    "Censored response: left-censored at or below a limit ~ U(-6, -3.5), right-censored above a cut-off ~ U(4.5, 7),\n",
    "  or, for a fifth of the rows picked at random, recorded only to the unit bin (k, k + 1] that holds it.\n",
    "Ordinal response: 4 categories cut at 0 < gamma_2 < gamma_3, log gaps ~ N(0, 1); sigma held at 1.\n",
    sprintf("Grouped response: %d groups of %d rows, the last predictor constant within a group, a correlated\n  intercept and slope on the first predictor by group,\n",
            n_group, n_obs %/% n_group),
    "  covariance Psi | a ~ InvWishart(3, 4 diag(1 / a)), a_k ~ InvGamma(1/2, rate 1) (half-t(2, 1) sds); ranked:\n",
    "  the two sds, their correlation and group 1's two effects.\n",
    "Censored grouped response: the grouped design, its responses censored as the censored response's.\n",
    "Binary and ordinal grouped responses: the grouped design's latent response, read as a binary or ordinal one.\n",
    sprintf("Smooth models: a smooth of %d centred B-spline columns of a uniform covariate (root mean square 1),\n", n_smooth),
    "  coefficients ~ N(0, lambda), sqrt(lambda) ~ half-t(2, 1); ranked: sqrt(lambda) and the first coefficient.\n",
    "Offset models: a binary and an ordinal response whose latent utility has a known offset ~ N(0, 1.5^2) per row.\n",
    sprintf("Sampler inputs as vesk() passes them by default (%s); vesk()'s own update here: %s;\n",
            bounds_state, default_update),
    sprintf("  the marginal move with %d proposals a sweep, its proposal fitted in the warm-up.\n", proposals),
    sprintf("%d tests, each at level 0.01 / %d = %.2g.\n\n", nrow(results), nrow(results), level),
    sep = "")
shown <- data.frame(model = results$model, thin = results$thin, update = results$update,
                    parameter = results$parameter,
                    p_value = formatC(results$p_value, format = "g", digits = 3),
                    result = results$result,
                    "ESS/L" = sprintf("%.2f", results$ess_per_draw),
                    check.names = FALSE)
print(shown, row.names = FALSE, right = FALSE)
cat(sprintf("\nJoint draws that fell back to one at a time: %g\n", fallbacks))
if (length(shares)) cat("Censored rows, mean share per data set:\n")
for (label in names(shares))
  cat(sprintf("  %-13s left %.2f, right %.2f, interval %.2f; all %.2f\n", label,
              shares[[label]][["left"]], shares[[label]][["right"]],
              shares[[label]][["interval"]], sum(shares[[label]])))

# Rank histograms: one row per sampler, the 99% band of a bin's count
# under uniform ranks shaded.
band <- qbinom(c(0.005, 0.995), replicates, 1 / bins)
samplers <- unique(results[c("model", "update")])
png(png_path, width = 1500, height = 130 * nrow(samplers) + 60)
par(mfrow = c(nrow(samplers), max(table(paste(results$model, results$update)))),
    mar = c(0.5, 0.5, 1.4, 0.3), oma = c(0, 9, 2.5, 0))
for (s in seq_len(nrow(samplers))) {
  mine <- results[results$model == samplers$model[s] & results$update == samplers$update[s], ]
  for (k in seq_len(par("mfrow")[2])) {
    if (k > nrow(mine)) { plot.new(); next }
    counts <- mine$counts[[k]]
    # the count axis spans the band and the counts, with room around them
    pad <- (band[2] - band[1]) / 2
    bottom <- max(0, min(band[1], counts) - pad)
    plot(NULL, xlim = c(0, bins), ylim = c(bottom, max(band[2], counts) + pad),
         axes = FALSE, xlab = "", ylab = "")
    rect(seq_len(bins) - 1, bottom, seq_len(bins), counts, border = "white",
         col = if (mine$result[k] == "pass") "steelblue" else "firebrick")
    rect(0, band[1], bins, band[2], col = grey(0.3, alpha = 0.3), border = NA)
    abline(h = replicates / bins, col = "grey20")
    title(sprintf("%s  p=%.2g", mine$parameter[k], mine$p_value[k]),
          cex.main = 1, font.main = 1)
    if (k == 1) mtext(paste(samplers$model[s], samplers$update[s], sep = "\n"),
                      side = 2, line = 1, las = 1, adj = 1, cex = 0.8)
  }
}
mtext(sprintf("%sRank histograms, %d replicates, %d bins; grey: 99%% band of a bin's count under uniform ranks, line: its mean (count axis cut below the band)",
              if (nzchar(control)) "NEGATIVE CONTROL (coefficient prior variance / 4). " else "",
              replicates, bins), outer = TRUE, line = 0.8)
invisible(dev.off())
cat("Rank histograms:", png_path, "\n")
used <- proc.time() - clock
cat(sprintf("Time: %.1f minutes elapsed, %.1f minutes of processor time (this process and its workers)\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")),
            sum(used[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE) / 60))

failed <- results[results$result == "FAIL", ]
if (nzchar(control)) {
  caught <- paste(samplers$model, samplers$update) %in% paste(failed$model, failed$update)
  if (all(caught)) {
    cat("Negative control detected in all", nrow(samplers), "samplers:",
        paste0(failed$model, " (", failed$update, ") ", failed$parameter,
               collapse = "; "), "\n")
    quit(status = 1)
  }
  cat("NEGATIVE CONTROL MISSED: the wrong prior variance passed in",
      paste0(samplers$model[!caught], " (", samplers$update[!caught], ")",
             collapse = "; "), "\n")
  quit(status = 0)
}
if (nrow(failed)) {
  cat("FAILED:", paste0(failed$model, " (", failed$update, ") ", failed$parameter,
                        collapse = "; "), "\n")
  quit(status = 1)
}
cat("All", nrow(results), "tests pass.\n")
