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
#' `alpha_prec` (flat when `alpha_prec` is 0). By default ([vesk()] with
#' `scale = TRUE`) every prior and hyperparameter acts on the standardised
#' model, in which the predictors and a continuous response are centred and
#' have unit standard deviation: `beta_var` is the prior variance of the
#' change in the standardised response per standard deviation of a
#' predictor, and `sigma` is the reciprocal of the standardised scale. So
#' the defaults are vague on data of any units, and a prior that a user
#' gives means the same whatever the units. With `scale = FALSE` they act
#' on the data's own units.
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
#'   `sigma`, each at most 1e120 (beyond the data's share they set the
#'   draws of `sigma`, whose square enters the samplers' sums).
#' @param alpha_mean,alpha_prec Mean and precision of the normal prior on
#'   the intercept; a precision of 0 makes the prior flat.
#' @param clamp Bound the draws to fixed intervals: the mixing variables of
#'   the likelihood and `sigma` to \[1e-6, 1e6\]; under the lasso also the
#'   coefficient variances \eqn{s_k} and \eqn{\lambda^2} to \[1e-4, 1e4\]
#'   and \eqn{\rho} and \eqn{\delta} to \[1e-3, 1e3\]; for a binary
#'   response a latent utility whose bound is beyond 1e12 standard
#'   deviations is set to its mean. Off by default, so that the samplers
#'   draw from the stated posterior. With every bound off no draw became
#'   infinite or NaN and no joint draw fell back on any design measured
#'   (`bench/bounds.R` in the package sources: realistic data, quantile
#'   levels as extreme as [vesk()] allows, nearly as many or more
#'   coefficients than rows, separation, sparse designs, case weights);
#'   where chains mixed slowly (at the most extreme quantile levels, on
#'   separated binary data, with more coefficients than rows of a binary
#'   response) they did so with the bounds on too. A bound that holds puts
#'   itself in place of a draw of the posterior, which then is no longer
#'   exact: on a sparse design the lasso's clamp held about 5% of the draws
#'   of the coefficient variances. Switch it on only to reproduce fits made
#'   with it;
#'   [summary.vesk()] and `print()` then report a bound that held at least
#'   1 in 100 draws of its quantity after the burn-in. The bounds are set
#'   for rows of weight about 1: [vesk()] refuses them with case weights
#'   whose mean is outside \[0.01, 100\].
#' @param sigma_power Power \eqn{c \ge 0} of `sigma` in the prior of the
#'   coefficient variances (continuous responses). With 0 or 1 `sigma` is
#'   drawn from a gamma distribution, otherwise by slice sampling.
#' @param delta_shape,delta_rate Shape and rate of the gamma prior on the
#'   shape \eqn{\delta} of the penalty prior.
#' @param rho_shape,rho_rate Shape and rate of the gamma prior on the rate
#'   \eqn{\rho} of the penalty prior.
#' @param delta_init,rho_init Starting values of \eqn{\delta} and \eqn{\rho}.
#'   They, `rho_shape` and `kappa_offset` are at most 1.8e288, 1e-20 of
#'   the largest double: each enters a sum of a few terms.
#' @return An object of class `"vesk_prior"`.
#' @seealso [vesk()], [vesk_control()]
#' @examples
#' prior_normal(beta_var = 100)
#' prior_lasso(rho_rate = 10)
#' prior_adaptive_lasso(guard = TRUE)
#' @export
prior_normal <- function(beta_var = 1e4, sigma_shape = 0.01,
                         sigma_rate = 0.01, alpha_mean = 0, alpha_prec = 0,
                         clamp = FALSE) {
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
                        alpha_mean = 0, alpha_prec = 0, clamp = FALSE) {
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
#'   one). The guards bound the mixing variables, the coefficient variances
#'   \eqn{s_k} (to \[1e-4, 1e4\]), \eqn{\kappa_k} (to \[1e-4, 1e4\]),
#'   `sigma`, \eqn{\rho} and \eqn{\delta} (to \[1e-3, 1e3\]), and floor at
#'   1e-6 the inputs of the draws of the mixing variables and coefficient
#'   variances (squared residuals and squared coefficients near zero, small
#'   penalty scales). Off by default (`FALSE`), so that the sampler draws
#'   from the stated posterior, which needs no guard on any design measured
#'   (see `clamp`). The guards cut off the region near zero that the
#'   adaptive lasso exists to reach: on a sparse design (`bench/bounds.R`)
#'   they held about a quarter of the draws of the coefficient variances
#'   and made the posterior medians of the null coefficients six to eight
#'   times larger. Switch them on only to reproduce fits made with them; a
#'   guard that held at least 1 in 100 draws of its quantity after the
#'   burn-in is reported as for `clamp`, and weights are refused with them
#'   as with `clamp`.
#' @param use_invgauss Draw the mixing variables and coefficient variances
#'   as reciprocals of inverse-Gaussian variates rather than directly; the
#'   distribution is the same.
#' @export
prior_adaptive_lasso <- function(sigma_power = 1, delta_shape = 1,
                                 delta_rate = 1, rho_shape = 1, rho_rate = 1,
                                 delta_init = 1, rho_init = 1,
                                 kappa_offset = 0, sigma_shape = 0.01,
                                 sigma_rate = 0.01, alpha_mean = 0,
                                 alpha_prec = 0, guard = FALSE,
                                 use_invgauss = FALSE) {
  if (!is.logical(guard) || !length(guard) %in% c(1L, 16L, 18L) || anyNA(guard))
    stop_arg("'guard' must be TRUE, FALSE or a logical vector of 16 or 18 switches")
  new_prior("adaptive_lasso", c(
    penalty_prior(sigma_power, delta_shape, delta_rate, rho_shape, rho_rate,
                  delta_init, rho_init),
    list(kappa_offset = check_nonnegative_upto(kappa_offset, "kappa_offset",
                                               sampler_limits$penalty)),
    common_prior(sigma_shape, sigma_rate, alpha_mean, alpha_prec),
    list(guard = guard, use_invgauss = check_flag(use_invgauss, "use_invgauss"))
  ))
}

common_prior <- function(sigma_shape, sigma_rate, alpha_mean, alpha_prec) {
  list(sigma_shape = check_positive_upto(sigma_shape, "sigma_shape",
                                         sampler_limits$sigma_prior),
       sigma_rate = check_positive_upto(sigma_rate, "sigma_rate",
                                        sampler_limits$sigma_prior),
       alpha_mean = check_finite(alpha_mean, "alpha_mean"),
       alpha_prec = check_nonnegative(alpha_prec, "alpha_prec"))
}

penalty_prior <- function(sigma_power, delta_shape, delta_rate, rho_shape,
                          rho_rate, delta_init, rho_init) {
  list(sigma_power = check_nonnegative(sigma_power, "sigma_power"),
       delta_shape = check_positive(delta_shape, "delta_shape"),
       delta_rate = check_positive(delta_rate, "delta_rate"),
       rho_shape = check_positive_upto(rho_shape, "rho_shape",
                                       sampler_limits$penalty),
       rho_rate = check_positive(rho_rate, "rho_rate"),
       delta_init = check_positive_upto(delta_init, "delta_init",
                                        sampler_limits$penalty),
       rho_init = check_positive_upto(rho_init, "rho_init",
                                      sampler_limits$penalty))
}

prior_label <- function(prior) {
  switch(prior$type, normal = "normal", lasso = "lasso",
         adaptive_lasso = "adaptive lasso")
}

#' @export
print.vesk_prior <- function(x, ...) {
  num <- function(v) format(v, digits = 4)
  gamma <- function(shape, rate) sprintf("Gamma(shape %s, rate %s)", num(shape), num(rate))
  power <- if (!is.null(x$sigma_power) && x$sigma_power != 1)
    sprintf("^%s", num(x$sigma_power)) else ""
  lines <- switch(x$type,
    normal = c(coefficients = sprintf("beta_k ~ N(0, %s)", num(x$beta_var))),
    lasso = c(
      coefficients = sprintf("beta_k ~ N(0, s_k), s_k ~ Exponential(rate lambda2 sigma%s / 2)", power),
      penalty = "lambda2 ~ Gamma(shape delta, rate rho)",
      delta = sprintf("%s, starting at %s", gamma(x$delta_shape, x$delta_rate), num(x$delta_init)),
      rho = sprintf("%s, starting at %s", gamma(x$rho_shape, x$rho_rate), num(x$rho_init))),
    adaptive_lasso = c(
      coefficients = sprintf("beta_k ~ N(0, s_k), s_k ~ Exponential(rate sigma%s / (2 kappa_k))", power),
      penalty = "kappa_k ~ InverseGamma(shape delta, scale rho)",
      delta = sprintf("%s, starting at %s", gamma(x$delta_shape, x$delta_rate), num(x$delta_init)),
      rho = sprintf("%s, starting at %s", gamma(x$rho_shape, x$rho_rate), num(x$rho_init))))
  lines <- c(lines,
    intercept = if (x$alpha_prec == 0) "flat"
                else sprintf("N(%s, 1 / %s)", num(x$alpha_mean), num(x$alpha_prec)),
    sigma = if (is.null(attr(x, "sigma_held")))
      sprintf("%s  (sigma = 1 / scale of the likelihood)",
              gamma(x$sigma_shape, x$sigma_rate))
      else sprintf("held at %s, not drawn  (sigma = 1 / scale of the latent response)",
                   num(attr(x, "sigma_held"))),
    "cut-points" = attr(x, "cuts"),
    bounds = if (x$type == "adaptive_lasso")
      sprintf("guards %s", if (all(x$guard)) "on" else if (!any(x$guard)) "off" else "partly on")
      else sprintf("clamp %s", if (isTRUE(x$clamp)) "on" else "off"))
  group <- attr(x, "group")
  if (!is.null(group))
    lines[["group sds"]] <- sprintf(
      "half-t(%s, %s)%s  (see prior_group())", format(group$df),
      format(group$scale),
      if (group$df == 2) ", correlations uniform on (-1, 1)" else "")
  smooth <- attr(x, "smooth")
  if (!is.null(smooth))
    lines[["smooth sds"]] <- sprintf(
      "half-t(%s, %s)  (each penalty's coefficients N(0, sds^2); see prior_group())",
      format(smooth$df), format(smooth$scale))
  cat(sprintf("vesk prior: %s\n", prior_label(x)))
  cat(sprintf("  %-13s %s\n", names(lines), lines), sep = "")
  scaled <- attr(x, "scaled")
  cat(if (is.null(scaled))
        "On the standardised model when vesk() standardises (scale = TRUE, the default).\n"
      else if (scaled)
        "On the standardised model: the fit standardised the data (scale = TRUE).\n"
      else "On the data's own units: the fit did not standardise (scale = FALSE).\n")
  invisible(x)
}

#' @export
print.vesk_control <- function(x, ...) {
  yes_no <- function(v) if (isTRUE(v)) "yes" else "no"
  update <- switch(x$update,
    auto = "auto (jointly up to 1000 columns, else one at a time)",
    blocked = "jointly (blocked)", "one at a time")
  lines <- c(
    "coefficients" = sprintf("%s; over-relaxation %s", update, format(x$relax)),
    "sigma start" = if (is.null(x$sigma_init)) "from the spread of the response"
                    else format(x$sigma_init),
    "binary model" = sprintf("sigma held at %s: %s; normalize: %s%s; fix_first: %s",
                             format(x$sigma_fixed), yes_no(x$fix_sigma),
                             yes_no(x$normalize),
                             if (isTRUE(x$normalize))
                               sprintf(" (intercept %s)", if (x$norm_excl_alpha) "excluded" else "included")
                             else "", yes_no(x$fix_first)),
    "delta's step" = sprintf("starts at %s, adapts to acceptance %s %s",
                             format(x$mh_step_init), format(x$accept_target),
                             if (is.null(x$adapt_iter)) "during the burn-in"
                             else sprintf("for %d iterations", x$adapt_iter)),
    "group effects" = if (isFALSE(x$group_draws)) "summaries kept, not draws"
                      else "draws kept",
    "marginal move" = if (isFALSE(x$marginal_move)) "off"
                      else sprintf("%d proposals a sweep", x$move_proposals))
  extra <- setdiff(names(x), c("update", "relax", "normalize", "norm_excl_alpha",
                               "fix_first", "fix_sigma", "sigma_fixed",
                               "sigma_init", "mh_step_init", "accept_target",
                               "adapt_iter", "group_draws", "marginal_move",
                               "move_proposals"))
  for (name in extra)
    lines[[name]] <- paste(format(x[[name]]), collapse = " ")
  cat("vesk sampler options\n")
  cat(sprintf("  %-13s %s\n", names(lines), lines), sep = "")
  invisible(x)
}

#' Sampler options
#'
#' Options of the Gibbs samplers that are not part of the prior: how the
#' intercept and coefficients are updated, how a binary model is
#' identified, and the tuning of the Metropolis step for the shape of the
#' penalty prior.
#'
#' @section Coefficient update: Each sweep of the Gibbs sampler draws the
#'   mixing variables, the scale and the prior's latent variables from
#'   their full conditionals; the intercept and coefficients are drawn in
#'   one of two ways.
#'   * `"one-at-a-time"`: the intercept, then each coefficient in turn
#'     from its own full conditional. A sweep costs O(np), but on
#'     correlated predictors the chain moves in small steps and mixes
#'     slowly.
#'   * `"blocked"`: the intercept and all coefficients together from their
#'     joint normal full conditional, through a Cholesky factorisation of
#'     their precision with R's LAPACK and BLAS (an optimised BLAS speeds
#'     it up). A sweep costs O(np^2 + p^3), and correlation between
#'     predictors does not slow mixing. The draw is over-relaxed by
#'     `relax` (Adler 1981; Neal 1998): the new value is
#'     \eqn{m + \kappa(\beta - m) + \sqrt{1 - \kappa^2}\,e} with \eqn{m} the
#'     conditional mean, \eqn{\beta} the current value and \eqn{e} a fresh
#'     draw of the conditional deviation. This leaves the posterior
#'     unchanged; a negative \eqn{\kappa} moves the chain across the
#'     conditional and lowers the autocorrelation. `relax = 0` is the plain
#'     Gibbs draw. The default, -0.9, is measured: on Boston (at the median
#'     and the 0.9 quantile, normal and lasso priors), mtcars, Pima and a
#'     design with predictor correlation 0.9, it raised the smallest bulk
#'     effective sample size of the coefficients 2.0 to 2.4-fold over
#'     `relax = 0`, more than -0.5 or -0.8 did, while -0.95 gained little
#'     more and lost on Pima.
#'   * `"auto"` (the default) chooses `"blocked"` unless the design has
#'     more than 1000 columns. The rule rests on measurements with R's
#'     reference BLAS (`bench/sweeps.R` in the package sources), for a
#'     continuous response at n = 1000: a blocked sweep cost about 1, 2.5,
#'     11 and 30 times a one-at-a-time sweep with 10, 50, 200 and 400
#'     predictors, while it gave 3.6, 5.3, 20 and 49 times as many
#'     effective draws per sweep on independent predictors and 30 to 1300
#'     times as many on predictors of correlation 0.9. Per second, over
#'     two runs, the blocked update was 1.3 to 3.2 times as efficient on
#'     independent predictors and 25 to 130 times on correlated ones. Above 1000
#'     columns a blocked sweep costs seconds, even at n = 1000, and the
#'     one-at-a-time update is used.
#'
#'   With `"one-at-a-time"` and the same starting values a chain is the
#'   run of the package's six native routines, draw for draw.
#'
#' The scale of the latent utilities of a binary response is not
#' identified by the data. By default `sigma` is held at `sigma_fixed` = 1,
#' which fixes it (the normal-prior binary sampler always holds `sigma` at
#' 1). Alternatively `normalize = TRUE` rescales the coefficients (and, with
#' `norm_excl_alpha = FALSE`, the intercept) to unit length after every
#' sweep, and `fix_first = TRUE` holds the first coefficient at 1.
#'
#' @param update How the intercept and coefficients are drawn: `"auto"`,
#'   `"blocked"` or `"one-at-a-time"` (see the section below).
#' @param relax Over-relaxation of the blocked draw, a number strictly
#'   between -1 and 1; 0 is the plain Gibbs draw.
#' @param normalize Rescale a binary model to unit length in every sweep.
#' @param norm_excl_alpha Leave the intercept out of that length.
#' @param fix_first Hold the first coefficient of a binary model at 1.
#' @param fix_sigma Hold `sigma` of a binary lasso or adaptive-lasso model
#'   at `sigma_fixed` instead of drawing it.
#' @param sigma_fixed The value at which `sigma` is held, from 7.46e-145
#'   to 1.34e144: its square and its reciprocal's enter the samplers' sums of
#'   squares.
#' @param sigma_init Starting value of `sigma` for a continuous response;
#'   `NULL` starts from the reciprocal of the mean absolute deviation of the
#'   response from its median. On the samplers' scale it must lie from 7.46e-145
#'   to 1.34e144 with `1 / sigma` within 1e120 of the response's size
#'   (narrowed by a factor e when the chains start from dispersed values);
#'   [vesk()] gives the range in the data's units when it does not.
#' @param mh_step_init Initial step size (on the log scale) of the
#'   Metropolis step for the penalty shape.
#' @param accept_target Acceptance rate that the step size adapts to.
#' @param adapt_iter Number of iterations in which the step size adapts;
#'   `NULL` adapts during the burn-in.
#' @param progress Report the iterations done to \pkg{progressr} (see the
#'   section below); `FALSE` reports nothing.
#' @param group_draws Keep the draws of every group effect of a model with
#'   group terms (the default); `FALSE` keeps only their summaries (see the
#'   section below).
#' @param marginal_move Make, in every sweep, a Metropolis-Hastings move on
#'   the intercept, the coefficients and log sigma with the mixing variables
#'   integrated out (see the section below); `FALSE` runs the Gibbs sweep
#'   alone.
#' @param move_proposals The most rounds of the move's proposals in each
#'   sweep, a whole number from 1 to 1000 (see the section below).
#' @section Progress and interrupts: With `progress = TRUE` and
#'   \pkg{progressr} installed, the samplers report the iterations they
#'   have done, about four times a second, to one progressor for the whole
#'   fit, with a message naming the chain, its iteration and the time left.
#'   What is shown is progressr's choice and the user's: nothing unless
#'   progress is asked for, with `progressr::handlers(global = TRUE)` or
#'   around one call with `progressr::with_progress()`, and nothing in a
#'   non-interactive session (such as `R CMD check`) unless progressr's
#'   handlers are told otherwise. `progressr::handlers("cli")` shows the
#'   message and the time left beside the bar. Chains that run one after
#'   another show a bar only once the fit has run two seconds, so short fits
#'   show none; chains in parallel \pkg{future} workers report from the
#'   start.
#'
#'   An interrupt (Ctrl-C or Esc) stops a fit between two sweeps, within
#'   about a tenth of a second plus the time of one sweep, whatever
#'   `progress` says: the samplers release their storage, R's random-number
#'   generator is left in a valid state and the session can fit again.
#'
#' @section Marginal move: At quantile levels far from the median the
#'   mixing variables of the Gibbs sampler pin the coefficients, so that a
#'   sweep moves them little. With `marginal_move = TRUE` (the default)
#'   every sweep also makes a Metropolis-Hastings move on the intercept,
#'   the coefficients and, where it is drawn, log sigma, whose target is
#'   their posterior given the prior's other quantities with the mixing
#'   variables integrated out: the asymmetric Laplace likelihood itself (for
#'   a censored row the probability of its interval, for a binary or
#'   ordinal response that of its sign or category), the lasso's Laplace
#'   prior given its penalty, the group effects and smooth variances held.
#'   The move is made just before the mixing variables are drawn, and a
#'   latent response (and a lasso's latent variances) that it integrates
#'   out is drawn anew from its conditional once the move has accepted, so
#'   that the chain keeps the joint posterior.
#'
#'   Its proposal is a multivariate t with 5 degrees of freedom centred and
#'   scaled by the posterior mean and covariance of these quantities as the
#'   burn-in estimates them (from its second quarter without the move, then
#'   from its second half with it), proposed in blocks of at most 16
#'   quantities, each from the t's conditional given the others, every
#'   block once in each round. A sweep makes at most `move_proposals`
#'   rounds, fewer where the Gibbs sweep alone mixes well: with r the
#'   largest lag-1 autocorrelation of these quantities in the burn-in's
#'   second quarter, ceiling(move_proposals * min(1, (r / 0.8)^2)) rounds,
#'   at least one. The proposal
#'   stops adapting at the end of the burn-in, so that the kept draws come
#'   from one Markov chain that leaves the posterior unchanged. A burn-in
#'   of fewer than 40 iterations leaves the move out, as does `normalize =
#'   TRUE`, whose rescaled chain has no posterior to keep. [summary()] shows
#'   the share of proposals accepted after the burn-in. Measured by
#'   `bench/mixing.R` (one chain of 6000 iterations, 1500 of burn-in,
#'   every draw kept; medians of 3 runs), the smallest bulk effective
#'   sample size per kept draw over the slopes rose with the move from
#'   0.080 to 0.48 on MASS's Boston data (13 predictors) at tau = 0.05,
#'   from 0.35 to 0.70 at 0.5 and from 0.053 to 0.49 at 0.95, and from 0.22
#'   to 0.52 on quantreg's barro data at tau = 0.1, for 0 to 28% more
#'   processor time a fit. At tau = 0.1 it rose from 0.015 to 0.85 for a
#'   binary response (MASS's Pima.tr), from 0.043 to 0.90 for an ordinal
#'   one (MASS's housing) and from 0.21 to 0.95 for a censored one
#'   (survival's lung). Beside group terms it gains little (0.074 to 0.078
#'   on lme4's sleepstudy with `(1 | Subject)`): the move holds the group
#'   effects, with which the slope of Days moves.
#'
#' @section Group effects: A model with group terms draws one effect per
#'   group and column of each term, and by default the fit keeps every
#'   draw of every effect, as it keeps those of the coefficients: that is
#'   what [predict()][predict.vesk()] with the group effects,
#'   [posterior_predict()][vesk-predictive], [log_lik()][vesk-loo],
#'   [loo()][vesk-loo] and the median group-level coefficients of
#'   [coef()][vesk-groups] need, and [as.matrix()][vesk-as-matrix] gives
#'   them. With many groups they are most of the fit: with 2000 groups of
#'   10 rows, `(1 + x | g)` and 4 chains of 900 kept draws (the default
#'   thinning), the fit takes about 113 MB with them and 2.9 MB without
#'   (553 MB and 3.6 MB keeping all 4500 draws a chain, `thin = 1`;
#'   `object.size()`, measured by `bench/group-draws-memory.R`). `group_draws = FALSE` keeps,
#'   for each effect, its posterior mean, standard deviation, median and
#'   the ends of its central 50, 80, 90, 95 and 99% intervals instead.
#'   [ranef()][vesk-groups], [tidy()][vesk-tidy] with
#'   `effects = "ran_vals"` and `coef(type = "mean")` work from them, with
#'   intervals of those probabilities; the methods that need the draws
#'   stop with an error that says so, and predictions without the group
#'   effects (`re_form = NA`) work as usual. The chains are the same
#'   either way: with the same seed every other draw of the fit is
#'   identical.
#'
#' @return An object of class `"vesk_control"`.
#' @references Adler, S. L. (1981). Over-relaxation method for the Monte
#'   Carlo evaluation of the partition function for multiquadratic actions.
#'   Physical Review D 23(12), 2901-2904.
#'
#'   Neal, R. M. (1998). Suppressing random walks in Markov chain Monte
#'   Carlo using ordered overrelaxation. In Learning in Graphical Models,
#'   205-228.
#' @examples
#' vesk_control(normalize = TRUE, fix_sigma = FALSE)
#' vesk_control(update = "blocked", relax = 0)
#' vesk_control(group_draws = FALSE)
#' @export
vesk_control <- function(update = c("auto", "blocked", "one-at-a-time"),
                         relax = -0.9, normalize = FALSE,
                         norm_excl_alpha = TRUE, fix_first = FALSE,
                         fix_sigma = TRUE, sigma_fixed = 1, sigma_init = NULL,
                         mh_step_init = 0.5, accept_target = 0.44,
                         adapt_iter = NULL, progress = TRUE,
                         group_draws = TRUE, marginal_move = TRUE,
                         move_proposals = 5L) {
  if (!is.character(update) || anyNA(update) ||
      !all(update %in% c("auto", "blocked", "one-at-a-time")))
    stop_arg("'update' must be \"auto\", \"blocked\" or \"one-at-a-time\"")
  if (!is_number(relax) || relax <= -1 || relax >= 1)
    stop_arg("'relax' must be a number strictly between -1 and 1")
  structure(list(
    update = update[1], relax = as.numeric(relax),
    normalize = check_flag(normalize, "normalize"),
    norm_excl_alpha = check_flag(norm_excl_alpha, "norm_excl_alpha"),
    fix_first = check_flag(fix_first, "fix_first"),
    fix_sigma = check_flag(fix_sigma, "fix_sigma"),
    sigma_fixed = check_sigma_fixed(sigma_fixed),
    sigma_init = if (!is.null(sigma_init)) check_positive(sigma_init, "sigma_init"),
    mh_step_init = check_positive(mh_step_init, "mh_step_init"),
    accept_target = check_probability(accept_target, "accept_target"),
    adapt_iter = if (!is.null(adapt_iter)) check_count(adapt_iter, "adapt_iter", 0),
    progress = check_flag(progress, "progress"),
    group_draws = check_flag(group_draws, "group_draws"),
    marginal_move = check_flag(marginal_move, "marginal_move"),
    move_proposals = check_proposals(move_proposals)
  ), class = "vesk_control")
}
