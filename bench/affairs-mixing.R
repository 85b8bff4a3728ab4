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
# Run from the repository root (about eight minutes on two cores):
#   R_LIBS=.lib Rscript bench/affairs-mixing.R
#
# Measured in one run (R 4.2.2, two shared cores; ESS out of 18000 kept
# draws, 4 chains of 6000 with 1500 burn-in):
#   default (blocked, relax = -0.9): 5 of 6 fits warn. The scale is the
#     parameter that fails at every level: R-hat up to 1.020 and ESS down
#     to 304 (interval2, tau = 0.9); at tau = 0.5 the coefficients of
#     rating and religiousness follow (R-hat 1.011, ESS 745) while the
#     intercept's ESS is about 1500. The coefficients mix well at 0.75
#     and 0.9 (ESS 2600 to 7000).
#   update = "one-at-a-time": 4 of 4 fits warn (age and yearsmarried,
#     correlated, fall to ESS 170 at tau = 0.5).
#   relax = 0: 3 of 4 fits warn, the scale still the worst (ESS 300).
#   iter = 12000 (burn-in 3000): 1 of 6 fits warns (scale, R-hat 1.017 at
#     tau = 0.9); least ESS of the scale 601, at three to four times the
#     time.
#   iter = 24000: see the report of the run below.
# The scale's lag-1 autocorrelation is about 0.97 to 0.98 where it fails:
# given the latent values of the censored rows (three rows in four) and
# their mixing variables, the scale's full conditional is narrow, and
# those latent values were drawn under the previous scale. No option of
# vesk_control() touches that coupling; running longer is the one remedy
# among the existing options, and it costs time in proportion.
# bench/affairs-moves.R prototypes, in R, the sampler changes that do.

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
  args <- utils::modifyList(list(formula = formulas[[model]], data = d,
                                 tau = taus,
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
