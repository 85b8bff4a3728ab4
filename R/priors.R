# Prior objects and the sampler options that go with them.

new_prior <- function(type, values) {
  structure(c(list(type = type), values), class = "vesk_prior")
}

#' Priors for the coefficients of a quantile regression
#'
#' These functions describe the prior of a [vesk()] fit. The prior decides
#' which sampler runs: an independent normal prior on each coefficient, a
#' lasso prior (one penalty shared by all coefficients, itself given a
#' gamma prior), or an adaptive-lasso prior (one penalty per coefficient).
#'
#' In every model `sigma`, the reciprocal of the scale of the asymmetric
#' Laplace likelihood, has a Gamma(`sigma_shape`, `sigma_rate`) prior, and
#' the intercept a normal prior with mean `alpha_mean` and precision
#' `alpha_prec` (flat when `alpha_prec` is 0). The defaults are vague and
#' work on data of any scale, since the penalised priors are placed on
#' internally standardised predictors (see `scale` in [vesk()]).
#'
#' Under the lasso prior coefficient \eqn{k} is normal with variance
#' \eqn{s_k}, \eqn{s_k} is exponential with rate
#' \eqn{\lambda^2 \sigma^c / 2} (\eqn{c} = `sigma_power`; binary responses
#' use \eqn{c = 0}), \eqn{\lambda^2} is Gamma(\eqn{\delta}, \eqn{\rho}),
#' \eqn{\rho} is Gamma(`rho_shape`, `rho_rate`) and \eqn{\delta} is
#' Gamma(`delta_shape`, `delta_rate`), updated by an adaptive Metropolis
#' step. The adaptive lasso gives coefficient \eqn{k} its own penalty scale
#' \eqn{\kappa_k}, inverse gamma with shape \eqn{\delta} and scale
#' \eqn{\rho}.
#'
#' @param beta_var Prior variance of each coefficient.
#' @param sigma_shape,sigma_rate Shape and rate of the gamma prior on
#'   `sigma`.
#' @param alpha_mean,alpha_prec Mean and precision of the normal prior on
#'   the intercept; a precision of 0 makes the prior flat.
#' @param clamp Bound the draws of the mixing variables, `sigma` and (for
#'   the lasso) the penalty parameters to fixed intervals, as a guard
#'   against numerical overflow. [summary.vesk()] reports how often a bound
#'   held a stored draw.
#' @param sigma_power Power \eqn{c \ge 0} of `sigma` in the prior of the
#'   coefficient variances (continuous responses). With 0 or 1 `sigma` is
#'   drawn from a gamma distribution, otherwise by slice sampling.
#' @param delta_shape,delta_rate Shape and rate of the gamma prior on the
#'   shape \eqn{\delta} of the penalty prior.
#' @param rho_shape,rho_rate Shape and rate of the gamma prior on the rate
#'   \eqn{\rho} of the penalty prior.
#' @param delta_init,rho_init Starting values of \eqn{\delta} and \eqn{\rho}.
#' @return An object of class `"vesk_prior"`.
#' @seealso [vesk()], [vesk_control()]
#' @examples
#' prior_normal(beta_var = 100)
#' prior_lasso(rho_rate = 10)
#' prior_adaptive_lasso(guard = TRUE)
#' @export
prior_normal <- function(beta_var = 1e4, sigma_shape = 0.01,
                         sigma_rate = 0.01, alpha_mean = 0, alpha_prec = 0,
                         clamp = TRUE) {
  new_prior("normal", c(
    list(beta_var = check_positive(beta_var, "beta_var")),
    common_prior(sigma_shape, sigma_rate, alpha_mean, alpha_prec),
    list(clamp = check_flag(clamp, "clamp"))
  ))
}

#' @rdname prior_normal
#' @export
prior_lasso <- function(sigma_power = 1, delta_shape = 1, delta_rate = 1,
                        rho_shape = 1, rho_rate = 1, delta_init = 1,
                        rho_init = 1, sigma_shape = 0.01, sigma_rate = 0.01,
                        alpha_mean = 0, alpha_prec = 0, clamp = TRUE) {
  new_prior("lasso", c(
    penalty_prior(sigma_power, delta_shape, delta_rate, rho_shape, rho_rate,
                  delta_init, rho_init),
    common_prior(sigma_shape, sigma_rate, alpha_mean, alpha_prec),
    list(clamp = check_flag(clamp, "clamp"))
  ))
}

#' @rdname prior_normal
#' @param kappa_offset A constant added to the rate of every draw of a
#'   penalty scale \eqn{\kappa_k} (binary responses).
#' @param guard Switches of the numerical guards of the adaptive-lasso
#'   samplers: `TRUE` or `FALSE` for all of them, or a logical vector with
#'   one switch per guard (16 for a continuous response, 18 for a binary
#'   one). A guard counts how often its bound would act even when switched
#'   off; [summary.vesk()] reports the counts.
#' @param use_invgauss Draw the mixing variables and coefficient variances
#'   as reciprocals of inverse-Gaussian variates rather than directly; the
#'   distribution is the same.
#' @export
prior_adaptive_lasso <- function(sigma_power = 1, delta_shape = 1,
                                 delta_rate = 1, rho_shape = 1, rho_rate = 1,
                                 delta_init = 1, rho_init = 1,
                                 kappa_offset = 0, sigma_shape = 0.01,
                                 sigma_rate = 0.01, alpha_mean = 0,
                                 alpha_prec = 0, guard = TRUE,
                                 use_invgauss = FALSE) {
  if (!is.logical(guard) || !length(guard) %in% c(1L, 16L, 18L) || anyNA(guard))
    stop_arg("'guard' must be TRUE, FALSE or a logical vector of 16 or 18 switches")
  new_prior("adaptive_lasso", c(
    penalty_prior(sigma_power, delta_shape, delta_rate, rho_shape, rho_rate,
                  delta_init, rho_init),
    list(kappa_offset = check_nonnegative(kappa_offset, "kappa_offset")),
    common_prior(sigma_shape, sigma_rate, alpha_mean, alpha_prec),
    list(guard = guard, use_invgauss = check_flag(use_invgauss, "use_invgauss"))
  ))
}

common_prior <- function(sigma_shape, sigma_rate, alpha_mean, alpha_prec) {
  list(sigma_shape = check_positive(sigma_shape, "sigma_shape"),
       sigma_rate = check_positive(sigma_rate, "sigma_rate"),
       alpha_mean = check_finite(alpha_mean, "alpha_mean"),
       alpha_prec = check_nonnegative(alpha_prec, "alpha_prec"))
}

penalty_prior <- function(sigma_power, delta_shape, delta_rate, rho_shape,
                          rho_rate, delta_init, rho_init) {
  list(sigma_power = check_nonnegative(sigma_power, "sigma_power"),
       delta_shape = check_positive(delta_shape, "delta_shape"),
       delta_rate = check_positive(delta_rate, "delta_rate"),
       rho_shape = check_positive(rho_shape, "rho_shape"),
       rho_rate = check_positive(rho_rate, "rho_rate"),
       delta_init = check_positive(delta_init, "delta_init"),
       rho_init = check_positive(rho_init, "rho_init"))
}

prior_label <- function(prior) {
  switch(prior$type, normal = "normal", lasso = "lasso",
         adaptive_lasso = "adaptive lasso")
}

#' @export
print.vesk_prior <- function(x, ...) {
  cat(sprintf("vesk prior: %s\n", prior_label(x)))
  values <- x[setdiff(names(x), "type")]
  shown <- vapply(values, function(v) paste(format(v), collapse = " "), "")
  print(noquote(shown))
  invisible(x)
}

#' Sampler options
#'
#' Options of the Gibbs samplers that are not part of the prior: how a
#' binary model is identified, and the tuning of the Metropolis step for
#' the shape of the penalty prior.
#'
#' The scale of the latent utilities of a binary response is not
#' identified by the data. By default `sigma` is held at `sigma_fixed` = 1,
#' which fixes it (the normal-prior binary sampler always holds `sigma` at
#' 1). Alternatively `normalize = TRUE` rescales the coefficients (and, with
#' `norm_excl_alpha = FALSE`, the intercept) to unit length after every
#' sweep, and `fix_first = TRUE` holds the first coefficient at 1.
#'
#' @param normalize Rescale a binary model to unit length in every sweep.
#' @param norm_excl_alpha Leave the intercept out of that length.
#' @param fix_first Hold the first coefficient of a binary model at 1.
#' @param fix_sigma Hold `sigma` of a binary lasso or adaptive-lasso model
#'   at `sigma_fixed` instead of drawing it.
#' @param sigma_fixed The value at which `sigma` is held.
#' @param sigma_init Starting value of `sigma` for a continuous response;
#'   `NULL` starts from the reciprocal of the mean absolute deviation of the
#'   response from its median.
#' @param mh_step_init Initial step size (on the log scale) of the
#'   Metropolis step for the penalty shape.
#' @param accept_target Acceptance rate that the step size adapts to.
#' @param adapt_iter Number of iterations in which the step size adapts;
#'   `NULL` adapts during the burn-in.
#' @return An object of class `"vesk_control"`.
#' @examples
#' vesk_control(normalize = TRUE, fix_sigma = FALSE)
#' @export
vesk_control <- function(normalize = FALSE, norm_excl_alpha = TRUE,
                         fix_first = FALSE, fix_sigma = TRUE,
                         sigma_fixed = 1, sigma_init = NULL,
                         mh_step_init = 0.5, accept_target = 0.44,
                         adapt_iter = NULL) {
  structure(list(
    normalize = check_flag(normalize, "normalize"),
    norm_excl_alpha = check_flag(norm_excl_alpha, "norm_excl_alpha"),
    fix_first = check_flag(fix_first, "fix_first"),
    fix_sigma = check_flag(fix_sigma, "fix_sigma"),
    sigma_fixed = check_positive(sigma_fixed, "sigma_fixed"),
    sigma_init = if (!is.null(sigma_init)) check_positive(sigma_init, "sigma_init"),
    mh_step_init = check_positive(mh_step_init, "mh_step_init"),
    accept_target = check_probability(accept_target, "accept_target"),
    adapt_iter = if (!is.null(adapt_iter)) check_count(adapt_iter, "adapt_iter", 0)
  ), class = "vesk_control")
}
