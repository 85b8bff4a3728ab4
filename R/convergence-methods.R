# rhat() and neff_ratio() of a fit, on bayesplot's generics: the
# diagnostics that print() and summary() show.

#' R-hat and effective sample size ratios of a fit
#'
#' `rhat()` gives the rank-normalised split R-hat of each parameter that
#' [summary.vesk()] shows (the intercept, coefficients, an ordinal
#' response's free cut-points, a scale that is not held fixed, and the
#' group terms' standard deviations and correlations), the figures that
#' `print()` and `summary()` report; `neff_ratio()` the bulk effective
#' sample size of each divided by the number of posterior draws (all
#' chains), as rstanarm gives it. Both are named vectors, ready for
#' bayesplot's `mcmc_rhat()` and `mcmc_neff()`. A fit at several quantile
#' levels gives every level's values in one vector, each name carrying
#' its level (`"x1[tau=0.25]"`), as [as.matrix()][vesk-as-matrix] names the
#' draws; `tau` selects levels, and one level gives the plain names. A
#' parameter whose draws are all equal has `NA`.
#'
#' @param object A fit from [vesk()].
#' @param pars Names of parameters (without their level); by
#'   default all that the summary shows.
#' @param tau Quantile levels to report; by default all.
#' @param ... Not used.
#' @return A named numeric vector.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.75), data = stackloss,
#'             iter = 1000, burnin = 200, chains = 2)
#' rhat(fit)
#' neff_ratio(fit, tau = 0.75)
#' @name vesk-rhat
NULL

#' @importFrom bayesplot rhat
#' @export
bayesplot::rhat

#' @importFrom bayesplot neff_ratio
#' @export
bayesplot::neff_ratio

#' @rdname vesk-rhat
#' @export
rhat.vesk <- function(object, pars = NULL, tau = NULL, ...) {
  check_unused("rhat", ...)
  diagnostic_vector(object, "rhat", pars, tau)
}

#' @rdname vesk-rhat
#' @export
neff_ratio.vesk <- function(object, pars = NULL, tau = NULL, ...) {
  check_unused("neff_ratio", ...)
  diagnostic_vector(object, "ess_bulk", pars, tau) /
    nrow(pooled_draws(object, 1L))
}

# One row of the summary's diagnostics ("rhat", "ess_bulk", "ess_tail")
# for the levels `tau`, as a named vector; with several levels the names
# carry the level.
diagnostic_vector <- function(fit, row, pars, tau) {
  ks <- levels_of(fit, tau)
  diags <- fit_diagnostics(fit)
  known <- colnames(diags[[1L]])
  if (!is.null(pars) && (!is.character(pars) || !all(pars %in% known)))
    stop_arg("'pars' must name parameters that the summary shows: ",
             paste(known, collapse = ", "))
  cols <- pars %||% known
  out <- lapply(ks, function(k) {
    v <- diags[[k]][row, cols]
    names(v) <- if (length(ks) > 1L) sprintf("%s[%s]", cols, names(fit$fits)[k])
                else cols
    v
  })
  unlist(out)
}
