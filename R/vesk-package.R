#' vesk: Bayesian quantile regression by Gibbs sampling
#'
#' Fit linear quantile regressions with [vesk()], choosing a normal, lasso
#' or adaptive-lasso prior with [prior_normal()], [prior_lasso()] or
#' [prior_adaptive_lasso()]. The response may be continuous, censored (a
#' [survival::Surv()] object) or binary.
#'
#' @keywords internal
#' @name vesk-package
#' @aliases vesk-package
#' @useDynLib vesk, .registration = TRUE
#' @importFrom stats coef confint fitted model.matrix nobs predict residuals
#'   vcov weights sigma formula terms model.frame
#' @docType package
NULL
