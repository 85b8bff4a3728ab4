# Convergence diagnostics of Vehtari, Gelman, Simpson, Carpenter and
# Buerkner (2021), "Rank-normalization, folding, and localization: an
# improved R-hat for assessing convergence of MCMC", Bayesian Analysis
# 16(2), as the posterior package computes them.

# R-hat (the larger of the rank-normalised bulk one and the folded one),
# bulk ESS and tail ESS (the smaller of those of the 5% and 95% quantiles)
# of a matrix of draws, iterations by chains; NA where the draws are all
# equal or not all finite. posterior caps an ESS at S log10(S) for S draws,
# which antithetic chains reach, and warns each time; the cap is part of
# the estimator, so that warning is muffled and the capped figure shown.
convergence_stats <- function(x) {
  withCallingHandlers(
    c(rhat = posterior::rhat(x), ess_bulk = posterior::ess_bulk(x),
      ess_tail = posterior::ess_tail(x)),
    warning = function(w) {
      if (grepl("ESS has been capped", conditionMessage(w), fixed = TRUE))
        invokeRestart("muffleWarning")
    })
}
