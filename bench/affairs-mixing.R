# How well the censored samplers mix at the defaults on AER's Affairs data,
# and what the sampler's existing options change. Two readings of the
# response `affairs` (0, 1, 2, 3, 7 for 4-10, 12 for monthly or more):
#   interval2  Surv(lo, hi, type = "interval2"): 0 censored from the left
#              at 0 (451 of 601 rows), 7 in [4, 10], 12 at 11 or more,
#              1 to 3 observed;
#   left       Surv(affairs, affairs > 0, type = "left"), the Tobit reading;
# with the predictors of AER's tobit example, age + yearsmarried +
# religiousness + occupation + rating, at tau = 0.5, 0.75 and 0.9.
# Each configuration fits both readings under seeds 1 to 3 and reports,
# per fit, whether vesk warned, the largest R-hat and the least bulk or
# tail ESS with the parameter that has it, and the seconds taken; then,
# for the default fits, the lag-1 autocorrelation of each parameter and
# the correlation of the intercept with the log scale, per level.
#
# Run from the repository root (about ten minutes on two cores):
#   R_LIBS=.lib Rscript bench/affairs-mixing.R
#
# Measured in one run (R 4.2.2, two shared cores; ESS the least bulk or
# tail ESS over parameters and levels, of (iter - iter/4) x 4 kept draws):
#   iter = 6000 (the default before): 5 of 6 fits warn. The scale is the
#     parameter that fails, at every level: R-hat up to 1.020, ESS down to
#     304; at tau = 0.5 the coefficients of rating and religiousness
#     follow (R-hat 1.011, ESS about 750). Lag-1 autocorrelation: scale
#     0.84 to 0.88 at every level, decaying slowly (ESS 300 of 18000 is an
#     autocorrelation time of about 60 sweeps); coefficients about 0.8 at
#     tau = 0.5 (where the over-relaxed joint draw alone would make them
#     negative) and 0.4 to 0.6 at 0.75 and 0.9. The intercept and
#     log(scale) are hardly correlated (0.0 to 0.23): no ridge between
#     them, but each held by the latent values of the censored rows.
#   one-at-a-time: 6 of 6 warn; age and yearsmarried, correlated, fall to
#     ESS 164 at tau = 0.5.
#   relax = 0: 4 of 6 warn, the scale still the worst (ESS 301).
#   iter = 12000: 1 of 6 warns (scale, R-hat 1.017 at tau = 0.9, ESS
#     601; the others' least ESS 743 to 1072), at twice the time.
#   default, 24000 for a censored response: 0 of 6 warn (R-hat at most
#     1.005, ESS at least 1356), about 33 s a fit against 8 s at 6000;
#     seeds 4 to 6 of both readings, run apart, warned in none either.
# No option of vesk_control() touches the coupling of the latent values
# with the intercept, coefficients and scale; running longer is the one
# remedy among the existing options, at a cost in proportion.
# bench/affairs-moves.R prototypes, in R, the sampler changes that would
# mix at 6000.

library(vesk)
library(survival)

data(Affairs, package = "AER")
d <- Affairs
d$lo <- ifelse(d$affairs == 0, -Inf,
               ifelse(d$affairs == 7, 4, ifelse(d$affairs == 12, 11, d$affairs)))
d$hi <- ifelse(d$affairs == 0, 0,
               ifelse(d$affairs == 7, 10, ifelse(d$affairs == 12, Inf, d$affairs)))
rhs <- ~ age + yearsmarried + religiousness + occupation + rating
formulas <- list(
  interval2 = update(rhs, Surv(lo, hi, type = "interval2") ~ .),
  left = update(rhs, Surv(affairs, affairs > 0, type = "left") ~ .))
taus <- c(0.5, 0.75, 0.9)
seeds <- 1:3

configs <- list(
  `iter = 6000` = list(iter = 6000),
  `iter = 6000, one-at-a-time` = list(
    iter = 6000, control = vesk_control(update = "one-at-a-time",
                                        progress = FALSE)),
  `iter = 6000, relax = 0` = list(
    iter = 6000, control = vesk_control(relax = 0, progress = FALSE)),
  `iter = 12000` = list(iter = 12000),
  `default (24000 for a censored response)` = list())

fit_one <- function(model, seed, extra) {
  # every iteration kept, as the figures above were measured
  args <- utils::modifyList(list(formula = formulas[[model]], data = d,
                                 tau = taus, thin = 1L,
                                 control = vesk_control(progress = FALSE)),
                            extra)
  warned <- FALSE
  set.seed(seed)
  seconds <- system.time(fit <- withCallingHandlers(
    do.call(vesk, args),
    vesk_fit_warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }))[["elapsed"]]
  list(fit = fit, warned = warned, seconds = seconds)
}

# Diagnostics of every parameter at every level: draws x chains per column.
diagnostics <- function(fit) {
  do.call(rbind, lapply(names(fit$fits), function(t) {
    chains <- fit$fits[[t]]$chains
    do.call(rbind, lapply(colnames(chains[[1]]), function(p) {
      m <- sapply(chains, function(ch) ch[, p])
      data.frame(tau = t, par = p, rhat = posterior::rhat(m),
                 ess = min(posterior::ess_bulk(m), posterior::ess_tail(m)),
                 lag1 = mean(apply(m, 2, function(x)
                   stats::acf(x, lag.max = 1, plot = FALSE)$acf[2])))
    }))
  }))
}

worst <- function(diag) {
  i <- which.max(diag$rhat)
  j <- which.min(diag$ess)
  sprintf("R-hat %.3f (%s %s), ESS %4.0f (%s %s)", diag$rhat[i], diag$tau[i],
          diag$par[i], diag$ess[j], diag$tau[j], diag$par[j])
}

for (name in names(configs)) {
  cat("\n==", name, "==\n")
  for (model in names(formulas)) for (seed in seeds) {
    run <- fit_one(model, seed, configs[[name]])
    diag <- diagnostics(run$fit)
    cat(sprintf("%-9s seed %d: %-7s %s  %5.1f s\n", model, seed,
                if (run$warned) "warns" else "passes", worst(diag),
                run$seconds))
    if (name == "iter = 6000" && seed == seeds[1]) {
      lag1 <- stats::xtabs(lag1 ~ par + tau, diag)
      cat("  lag-1 autocorrelation:\n")
      print(round(lag1, 3))
      cat("  correlation of the intercept with log(scale):",
          vapply(run$fit$fits, function(f) {
            all <- do.call(rbind, f$chains)
            round(stats::cor(all[, "(Intercept)"], log(all[, "scale"])), 2)
          }, 0), "\n")
    }
  }
}
