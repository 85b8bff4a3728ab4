# Posterior covariance and intervals of the coefficients, naive or adjusted
# for the working asymmetric Laplace likelihood.

# The draws of the intercept and coefficients at quantile level k.
coef_draws <- function(fit, k) {
  pooled_draws(fit, k)[, coef_columns(fit), drop = FALSE]
}

# The cross-product of the design with its intercept column, X'X, or
# X' W^2 X with case weights W = diag(w): the fit's rows by blocks, or for
# a fit of shards that its workers read, the sum of the shards'.
design_crossprod <- function(fit) {
  fit$crossprod %||% weighted_crossprod(fit_rows(fit)$x, fit$weights,
                                        fit$intercept)
}

# X' W^2 X of the rows of x with an intercept's column of 1 first (when
# `intercept`), w the case weights or NULL, by blocks of rows.
weighted_crossprod <- function(x, w, intercept) {
  p <- ncol(x) + intercept
  out <- matrix(0, p, p)
  for (rows in row_blocks(seq_len(nrow(x)), p)) {
    block <- as.matrix(x[rows, , drop = FALSE])
    if (intercept) block <- cbind(1, block)
    if (!is.null(w)) block <- block * w[rows]
    out <- out + crossprod(block)
  }
  names <- c(if (intercept) "(Intercept)", colnames(x))
  dimnames(out) <- list(names, names)
  out
}

# The posterior covariance of the intercept and coefficients at level k.
# With `adjust`, the covariance of Yang, Wang and He (2016): the
# asymmetric Laplace likelihood is a working likelihood, and its posterior
# covariance S is not the sampling covariance of the estimate. Their
# correction is the sandwich n tau (1 - tau) / s^2 * S D0 S, D0 = X'X / n
# and s the scale of the likelihood (at its posterior median), which gives
# intervals of the nominal frequentist coverage for any error distribution
# when the prior is vague. With case weights the
# posterior is near normal with covariance s H^-1, H = sum_i w_i f_i x_i x_i'
# the curvature of the weighted check loss, while the weighted score
# sum_i w_i x_i (tau - 1{e_i < 0}) of independent rows has variance
# tau (1 - tau) X' W^2 X; the sandwich H^-1 tau (1 - tau) X' W^2 X H^-1 is
# then tau (1 - tau) / s^2 * S X' W^2 X S, which is the same formula with
# X' W^2 X for n D0.
coef_vcov <- function(fit, k, adjust = FALSE) {
  s_cov <- stats::cov(coef_draws(fit, k))
  if (!adjust) return(s_cov)
  check_adjustable(fit)
  tau <- fit$tau[k]
  s <- stats::median(pooled_draws(fit, k)[, "scale"])
  out <- tau * (1 - tau) / s^2 * (s_cov %*% design_crossprod(fit) %*% s_cov)
  dimnames(out) <- dimnames(s_cov)
  (out + t(out)) / 2
}

check_adjustable <- function(fit) {
  if (!is.null(fit$groups))
    stop_arg("adjusted intervals are for a model without group terms: the ",
             "correction assumes independent rows")
  if (fit$response != "continuous" || fit$prior$type != "normal")
    stop_arg("adjusted intervals are for a continuous response with the ",
             "normal prior: the correction assumes a vague prior and an ",
             "observed response")
  if (!is.null(fit$smooths))
    stop_arg("adjusted intervals are for a model without smooth terms: the ",
             "correction assumes a vague prior, and a smooth's penalised ",
             "coefficients have one of their own")
}

# Which levels a method reports: all, or those named by `tau`.
levels_of <- function(fit, tau) {
  if (is.null(tau)) seq_along(fit$fits) else match_tau(tau, fit$tau)
}

# One element for one level, a list named by level for several.
by_level <- function(fit, ks, f) {
  out <- lapply(ks, f)
  if (length(out) == 1L) return(out[[1L]])
  stats::setNames(out, names(fit$fits)[ks])
}

#' Covariance and intervals of the coefficients
#'
#' `vcov()` gives the posterior covariance of the intercept and
#' coefficients and `confint()` their central credible intervals, at each
#' quantile level (a matrix for one level, a list by level for several).
#' Both give the adjusted ones with `adjust = TRUE`, as do
#' `summary(adjust = TRUE)`, `plot(adjust = TRUE)` and, for the
#' conditional quantile, `predict(interval = "confidence")`.
#'
#' @section Adjusted intervals: The asymmetric Laplace likelihood that the
#'   samplers use is a working likelihood: the data need not have
#'   asymmetric Laplace errors. Its posterior still centres on the right
#'   quantile, but its spread is not the sampling spread of the estimate,
#'   so naive credible intervals can cover far less (or more) often than
#'   they claim, most of all away from the median. With `adjust = TRUE` the
#'   covariance is corrected as Yang, Wang and He (2016) show:
#'   \deqn{\Sigma_{adj} = n \tau (1 - \tau) s^{-2} \, \Sigma D_0 \Sigma,}{Sigma_adj = n tau (1 - tau) / s^2 Sigma D0 Sigma,}
#'   with \eqn{\Sigma} the posterior covariance, \eqn{D_0 = X'X / n}{D0 = X'X / n}
#'   (the intercept column included) and \eqn{s} the scale of the
#'   likelihood, at its posterior median. The intervals are then the
#'   posterior median plus or minus the normal quantile times the adjusted
#'   standard deviation. Use them when the intervals are to be read as
#'   frequentist confidence intervals for the conditional quantile (the
#'   usual case in quantile regression); they need a continuous response,
#'   the normal prior (vague by default) and enough data for the posterior
#'   to be near normal. With case weights \eqn{w_i}{w_i}, each row an
#'   independent observation whose check loss its weight multiplies,
#'   \eqn{n D_0}{n D0} becomes \eqn{X'W^2X}{X'W^2 X}, \eqn{W = diag(w)}
#'   (the intercept column included): the variance of the weighted score.
#'   (Rows that stand for several identical observations are better
#'   expanded into them.) The simulation in `bench/coverage.R` of the
#'   package sources measures their coverage: of nominal 90% intervals for
#'   the slopes, with normal or t3 errors, homoscedastic or not, case
#'   weights or none, n = 200 or 500, the credible intervals covered 64% to
#'   71% at \eqn{\tau = 0.9}{tau = 0.9} (64% under t3 heteroscedastic
#'   errors at n = 200) and 74% to 87% at \eqn{\tau}{tau} = 0.25 and 0.5,
#'   the adjusted ones 87% to 93% in every case.
#'
#' @param object A fit from [vesk()].
#' @param parm Names of the coefficients; by default all.
#' @param level Probability of the intervals.
#' @param tau Quantile levels to report; by default all.
#' @param adjust Use the adjusted covariance (see Adjusted intervals).
#' @param ... Not used; an argument given here is an error.
#' @return `vcov()`: a covariance matrix, or a list of them by level.
#'   `confint()`: a matrix with a row per coefficient and the interval's
#'   ends as columns, or a list of them by level.
#' @references Yang, Y., Wang, H. J. and He, X. (2016). Posterior inference
#'   in Bayesian quantile regression with asymmetric Laplace likelihood.
#'   International Statistical Review 84(3), 327-344.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.5), data = stackloss,
#'             iter = 2000, burnin = 500)
#' vcov(fit, tau = 0.5)
#' confint(fit, level = 0.9)
#' confint(fit, tau = 0.5, adjust = TRUE)
#' @name vesk-intervals
NULL

#' @rdname vesk-intervals
#' @export
vcov.vesk <- function(object, tau = NULL, adjust = FALSE, ...) {
  check_unused("vcov", ...)
  adjust <- check_flag(adjust, "adjust")
  by_level(object, levels_of(object, tau),
           function(k) coef_vcov(object, k, adjust))
}

#' @rdname vesk-intervals
#' @export
confint.vesk <- function(object, parm, level = 0.95, tau = NULL,
                         adjust = FALSE, ...) {
  check_unused("confint", ...)
  level <- check_probability(level, "level")
  adjust <- check_flag(adjust, "adjust")
  cols <- coef_columns(object)
  if (missing(parm)) parm <- cols
  if (is.numeric(parm)) parm <- cols[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% cols))
    stop_arg("'parm' must name coefficients of the fit: ",
             paste(cols, collapse = ", "))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  labels <- paste(format(100 * probs, trim = TRUE, scientific = FALSE,
                         digits = 3), "%")
  by_level(object, levels_of(object, tau), function(k) {
    draws <- coef_draws(object, k)[, parm, drop = FALSE]
    out <- if (adjust) {
      sd <- adjusted_sd(object, k, parm)
      center <- apply(draws, 2L, stats::median)
      normal_ends(center, sd, probs)
    } else {
      t(apply(draws, 2L, stats::quantile, probs = probs, names = FALSE))
    }
    matrix(out, length(parm), 2L, dimnames = list(parm, labels))
  })
}

#' Intervals, pointwise log-likelihood and leave-one-out cross-validation
#'
#' Methods for the generics of \pkg{rstantools} and \pkg{loo}, which vesk
#' re-exports.
#'
#' `posterior_interval()` gives central intervals of every parameter's
#' posterior (names carry the level when there are several, as in
#' `as_draws()`).
#'
#' `log_lik()` gives the pointwise log-likelihood at one quantile level, a
#' matrix of draws by observations: for a continuous response the
#' asymmetric Laplace density
#' \eqn{\log(\tau(1 - \tau)/s) - \rho_\tau(y - \mu)/s}{log(tau (1 - tau) / s) - rho_tau(y - mu) / s}
#' with \eqn{\mu} the conditional quantile and \eqn{s} the scale, and for a
#' binary response the log probability of the observed outcome, the
#' latent utility having that asymmetric Laplace distribution. For a
#' censored response an observed row has the continuous density and a
#' censored row the log probability of its interval \eqn{(l, u]}{(l, u]},
#' \eqn{\log(F(u) - F(l))}{log(F(u) - F(l))} with \eqn{F} the asymmetric
#' Laplace distribution function of location \eqn{\mu} and scale \eqn{s}
#' (\eqn{F(l) = 0} for \eqn{l = -\infty}{l = -Inf}, \eqn{F(u) = 1} for
#' \eqn{u = \infty}{u = Inf}). For an ordinal response a row has the log
#' probability of its category \eqn{j}{j},
#' \eqn{\log(F(\gamma_j - \mu) - F(\gamma_{j-1} - \mu))}{log(F(gamma_j - mu) - F(gamma_(j-1) - mu))}
#' with \eqn{F} the asymmetric Laplace distribution function of scale 1
#' and \eqn{\gamma} the cut-points (see [predict.vesk()]); a row of
#' weight \eqn{w} has its latent response's scale \eqn{1 / w}, and one of
#' weight 0 the limit as \eqn{w} goes to 0: \eqn{\log\tau}{log tau} in
#' the first category, \eqn{\log(1 - \tau)}{log(1 - tau)} in the last and
#' \eqn{\log(\tau(1 - \tau)(\gamma_j - \gamma_{j-1}))}{log(tau (1 - tau) (gamma_j - gamma_(j-1)))}
#' in another, its \eqn{\log w}{log w} left out. A fit with
#' case weights multiplies each row's check loss \eqn{\rho_\tau}{rho_tau}
#' by its weight (the latent utility of a binary row, and the latent
#' response of a censored one, has scale \eqn{s / w}{s / w}); the
#' continuous density then leaves out the
#' constant \eqn{\log w}{log w}, so a row of weight 0 adds the same
#' \eqn{\log(\tau(1 - \tau)/s)}{log(tau (1 - tau) / s)} whatever its
#' fit. A censored row of weight 0 adds the limit of its log probability
#' as \eqn{w} goes to 0: \eqn{\log\tau}{log tau} when censored from the
#' left, \eqn{\log(1 - \tau)}{log(1 - tau)} from the right, and for an
#' interval \eqn{\log(\tau(1 - \tau)(u - l)/s)}{log(tau (1 - tau) (u - l) / s)},
#' its \eqn{\log w}{log w} left out as for an observed row. Rows of `newdata` have weight 1. Since the
#' likelihood is a working one, `loo()` compares models at the same
#' quantile level by their expected check loss, in the units of that
#' likelihood; it does not compare levels.
#'
#' `loo()` runs [loo::loo()] on `log_lik()`, with the relative efficiencies
#' of the chains, through loo's function method: it takes the rows one at
#' a time, so that the pointwise log-likelihood of every draw and row is
#' never held whole.
#'
#' `posterior_linpred()` and `predict(draws = TRUE)` give the draws of the
#' conditional quantile (of the latent utility, for a binary response).
#'
#' @param object,x A fit from [vesk()].
#' @param prob Probability of the intervals.
#' @param type Only `"central"`.
#' @param pars Names of parameters; by default all.
#' @param tau Quantile level(s): all by default for `posterior_interval()`;
#'   one for the others, which may be left out when the fit has one.
#' @param newdata A data frame; by default the data of the fit. For
#'   `log_lik()` it must hold the response (a `Surv` object for a
#'   censored fit, a factor with the fit's levels for an ordinal one). A
#'   fit with an offset takes new data's, evaluated in `newdata` (see
#'   [vesk()]'s section Offsets).
#' @param transform Must be `FALSE`: the conditional quantile has no
#'   inverse link (the mean of the predictive distribution is
#'   [posterior_epred()][vesk-predictive]'s).
#' @param re_form,allow_new_levels For a fit with group terms, as in
#'   [predict.vesk()].
#' @param ndraws Number of posterior draws to use, chosen at random
#'   without replacement with R's random-number generator before anything
#'   is computed; by default all of them.
#' @param ... For `loo()`, passed to [loo::loo()]; otherwise not used, and
#'   an argument given here is an error.
#' @return `posterior_interval()`: a matrix with a row per parameter.
#'   `log_lik()` and `posterior_linpred()`: a matrix of draws by
#'   observations, its columns named by the rows (the row names of the
#'   data). `loo()`: an object of class `"loo"`. Each takes the rows a
#'   block at a time, so that what it holds beside its result stays
#'   bounded whatever the numbers of rows and draws.
#' @examples
#' boston <- MASS::Boston
#' small <- vesk(medv ~ lstat + rm, data = boston, iter = 1000, chains = 2)
#' posterior_interval(small, prob = 0.9)
#' dim(log_lik(small))
#' \donttest{
#' large <- vesk(medv ~ ., data = boston, iter = 1000, chains = 2)
#' loo::loo_compare(loo(small), loo(large))
#' }
#' @name vesk-loo
NULL

#' @importFrom rstantools posterior_interval
#' @export
rstantools::posterior_interval

#' @importFrom rstantools log_lik
#' @export
rstantools::log_lik

#' @importFrom rstantools prior_summary
#' @export
rstantools::prior_summary

#' @importFrom rstantools posterior_linpred
#' @export
rstantools::posterior_linpred

#' @importFrom loo loo
#' @export
loo::loo

#' @rdname vesk-loo
#' @export
posterior_interval.vesk <- function(object, prob = 0.9, type = "central",
                                    pars = NULL, tau = NULL, ...) {
  check_unused("posterior_interval", ...)
  prob <- check_probability(prob, "prob")
  if (!identical(type, "central")) stop_arg("'type' must be \"central\"")
  draws <- draws_array(object, tau)
  names <- dimnames(draws)[[3]]
  if (!is.null(pars)) {
    keep <- picked(names, pars)
    if (!any(keep)) stop_arg("'pars' must name parameters of the fit")
    names <- names[keep]
  }
  probs <- c((1 - prob) / 2, (1 + prob) / 2)
  out <- t(vapply(names, function(p) {
    stats::quantile(draws[, , p], probs, names = FALSE)
  }, numeric(2)))
  dimnames(out) <- list(names, paste0(format(100 * probs, trim = TRUE), "%"))
  out
}

# The one level that `tau` names, or the fit's only level.
one_level <- function(fit, tau) {
  if (is.null(tau)) {
    if (length(fit$fits) > 1L)
      stop_arg(sprintf(paste(
        "the fit has %d quantile levels (%s): give the one wanted in 'tau',",
        "as in tau = %s"), length(fit$tau),
        paste(vapply(fit$tau, format, ""), collapse = ", "), format(fit$tau[1L])))
    return(1L)
  }
  match_tau(tau, fit$tau, one = TRUE)
}

#' @rdname vesk-loo
#' @export
posterior_linpred.vesk <- function(object, transform = FALSE, newdata = NULL,
                                   tau = NULL, re_form = NULL,
                                   allow_new_levels = FALSE, ndraws = NULL,
                                   ...) {
  check_unused("posterior_linpred", ...)
  # the linear predictor is the conditional quantile itself; the mean of
  # the predictive distribution is posterior_epred()'s
  if (!identical(transform, FALSE))
    stop_arg("'transform' must be FALSE: posterior_linpred() gives the ",
             "conditional quantile, and posterior_epred() the mean of the ",
             "posterior predictive distribution")
  s <- predictive_setup(object, newdata, ndraws, tau, re_form,
                        allow_new_levels, NULL)
  by_row_blocks(s, function(rows) predictive_mu(object, s, rows))
}

#' @rdname vesk-loo
#' @export
log_lik.vesk <- function(object, tau = NULL, newdata = NULL, ndraws = NULL,
                         ...) {
  check_unused("log_lik", ...)
  s <- log_lik_setup(object, one_level(object, tau), newdata, ndraws)
  out <- matrix(NA_real_, nrow(s$draws), nrow(s$x), dimnames = list(NULL, s$ids))
  for (rows in row_blocks(seq_len(nrow(s$x)), nrow(s$draws)))
    out[, rows] <- rows_log_lik(object, s, rows)
  out
}

# What the log-likelihood of the rows of the fit, or of newdata, at level
# k needs: the design x, the responses y, the case weights w (NULL for
# none), a censored fit's intervals `ends`, the draws used (`index`, NULL
# for all, and `draws`, theirs), an ordinal fit's cut-points `cuts`, one
# over each draw's scale (`sigma`) and the rows' ids.
log_lik_setup <- function(object, k, newdata, ndraws) {
  w <- NULL
  ends <- NULL
  censored <- object$response == "censored"
  if (!is.null(newdata)) check_has_response(object, newdata)
  if (is.null(newdata)) {
    x <- new_design(object, NULL)
    y <- object$y
    w <- object$weights
    if (censored) ends <- object$censoring
  } else if (censored) {
    if (!is.data.frame(newdata)) stop_arg("'newdata' must be a data frame")
    ends <- newdata_intervals(object, newdata)
    if (anyNA(ends$lower) || anyNA(ends$upper))
      stop_arg("the response in 'newdata' must not be missing")
    y <- ends$y
    x <- new_design(object, newdata)
  } else {
    if (!is.data.frame(newdata)) stop_arg("'newdata' must be a data frame")
    frame <- stats::model.frame(object$terms, newdata, xlev = object$xlevels,
                                na.action = stats::na.fail)
    y <- stats::model.response(frame)
    if (object$response == "ordinal") {
      y <- newdata_categories(object, y)
    } else if (object$response == "binary") {
      y <- if (is.factor(y)) as.integer(y == object$levels[2L]) else as.integer(y)
      if (anyNA(y) || !all(y %in% c(0L, 1L)))
        stop_arg("the response in 'newdata' must be binary, as in the fit")
    } else {
      y <- as.double(y)
    }
    x <- new_design(object, newdata)
  }
  index <- draw_index(object, k, ndraws)
  draws <- kept_draws(object, k, index)
  list(k = k, x = x, y = y, w = w,
       ends = if (censored) list(lower = ends$lower, upper = ends$upper),
       index = index, draws = draws,
       cuts = if (object$response == "ordinal") cut_points(object, k, draws),
       sigma = 1 / draws[, "scale"],
       ids = rownames(x) %||% as.character(seq_len(nrow(x))))
}

# The log-likelihood of the rows `rows` of a log_lik_setup(), draws by
# rows.
rows_log_lik <- function(object, s, rows) {
  mu <- t(linear_draws(object, s$k, s$x, rows, s$index, s$draws))
  row_log_lik(object, s$k, mu, s$sigma, s$y[rows], s$w[rows],
              if (!is.null(s$ends)) lapply(s$ends, `[`, rows), s$cuts)
}

# The log-likelihood of rows with conditional quantiles mu (draws by
# rows), at level k: their responses y, case weights w (NULL for none),
# censoring intervals `ends` (lower, upper) of a censored fit, and an
# ordinal fit's cut-points `cuts`; sigma is one over each draw's scale.
row_log_lik <- function(fit, k, mu, sigma, y, w, ends, cuts) {
  tau_k <- fit$tau[k]
  if (fit$response == "ordinal") return(ordinal_log_lik(fit, k, mu, y, w, cuts))
  if (fit$response != "binary") {
    e <- sweep(-mu, 2L, y, "+")
    check <- e * (tau_k - (e < 0))
    # a case weight multiplies its row's check loss
    if (!is.null(w)) check <- sweep(check, 2L, w, "*")
    out <- log(tau_k * (1 - tau_k)) + log(sigma) - sigma * check
    if (!is.null(ends)) out <- censored_log_lik(out, mu, sigma, ends, w, tau_k)
    return(out)
  }
  # P(y = 1) is P(mu + e > 0) for asymmetric Laplace e of scale
  # 1 / (sigma w), w the row's case weight
  sm <- sigma * mu
  if (!is.null(w)) sm <- sweep(sm, 2L, w, "*")
  up <- ifelse(mu >= 0, log1p(-tau_k * exp(-(1 - tau_k) * pmax(sm, 0))),
               log1p(-tau_k) + tau_k * sm)
  down <- ifelse(mu >= 0, log(tau_k) - (1 - tau_k) * sm,
                 log1p(-(1 - tau_k) * exp(tau_k * pmin(sm, 0))))
  out <- down
  out[, y == 1L] <- up[, y == 1L]
  out
}

# The log-likelihood of new data needs their response: each of its
# variables must be a column of newdata or, as model.frame() finds it, a
# value where the formula was made (a function of that name, such as c,
# is not one).
check_has_response <- function(fit, newdata) {
  if (!is.data.frame(newdata)) stop_arg("'newdata' must be a data frame")
  lhs <- attr(fit$terms, "variables")[[2L]]
  env <- environment(fit$terms)
  absent <- setdiff(all.vars(lhs), names(newdata))
  absent <- absent[vapply(absent, function(v) {
    value <- get0(v, envir = env)
    is.null(value) || is.function(value)
  }, TRUE)]
  if (length(absent) && is.symbol(lhs))
    stop_arg(sprintf("'newdata' must hold the response '%s' for log_lik()",
                     absent))
  if (length(absent))
    stop_arg(sprintf(paste(
      "'newdata' must hold the response %s for log_lik(): it has no",
      "variable%s %s"), deparse_name(lhs), plural(absent),
      quote_names(absent)))
  invisible()
}

# The log-likelihood of a censored fit: `out`, the asymmetric Laplace log
# density of every row as if observed, keeps its observed rows; a censored
# row has the log probability of its interval, its latent response being
# asymmetric Laplace of scale 1 / (sigma w). A censored row of weight 0
# has the limit of that probability as w goes to 0: tau for a row
# censored from the left, 1 - tau from the right, and, for an interval,
# the density's limit times the interval's width (its log w left out, as
# for an observed row).
censored_log_lik <- function(out, mu, sigma, ends, w, tau) {
  cens <- which(ends$lower != ends$upper)
  if (!length(cens)) return(out)
  lower <- ends$lower[cens]
  upper <- ends$upper[cens]
  wc <- if (is.null(w)) rep(1, length(cens)) else w[cens]
  s <- outer(sigma, wc)
  out[, cens] <- interval_log_prob(mu[, cens, drop = FALSE], s, lower, upper,
                                   tau)
  zero <- which(wc == 0)
  if (length(zero)) {
    limit <- ifelse(lower[zero] == -Inf, log(tau),
             ifelse(upper[zero] == Inf, log1p(-tau),
                    log(tau * (1 - tau) * (upper[zero] - lower[zero]))))
    out[, cens[zero]] <- matrix(limit, length(sigma), length(zero),
                                byrow = TRUE)
    finite <- is.finite(lower[zero]) & is.finite(upper[zero])
    out[, cens[zero][finite]] <- out[, cens[zero][finite]] + log(sigma)
  }
  out
}

#' @rdname vesk-loo
#' @export
loo.vesk <- function(x, tau = NULL, ...) {
  s <- log_lik_setup(x, one_level(x, tau), NULL, NULL)
  n <- nrow(s$x)
  chain_id <- rep(seq_len(x$chains), each = nrow(s$draws) / x$chains)
  # The relative efficiencies a block of rows at a time, then loo's own
  # function method, which takes the rows one at a time: the pointwise
  # log-likelihood is never held whole.
  r_eff <- numeric(n)
  for (rows in row_blocks(seq_len(n), nrow(s$draws)))
    r_eff[rows] <- loo::relative_eff(exp(rows_log_lik(x, s, rows)),
                                     chain_id = chain_id)
  row_ll <- function(data_i, draws, ...) drop(rows_log_lik(x, s, data_i$row))
  # the function method warns of high Pareto k row by row; one warning,
  # the gravest, as the matrix method gives
  pareto <- character()
  out <- withCallingHandlers(
    loo::loo(row_ll, data = data.frame(row = seq_len(n)), draws = s$draws,
             r_eff = r_eff, ...),
    warning = function(w) {
      if (grepl("Pareto k diagnostic", conditionMessage(w), fixed = TRUE)) {
        pareto <<- c(pareto, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    })
  if (length(pareto)) {
    graver <- grep("too high", pareto, fixed = TRUE, value = TRUE)
    warning(trimws(c(graver, pareto)[1L]), call. = FALSE)
  }
  out
}

#' @rdname vesk-loo
#' @export
prior_summary.vesk <- function(object, ...) {
  check_unused("prior_summary", ...)
  latent <- object$response %in% c("binary", "ordinal")
  structure(object$prior, scaled = !isTRUE(object$scaling$identity),
            group = object$groups$prior, smooth = object$smooths$prior,
            sigma_held = if (latent && !is.null(object$control))
              held_sigma(TRUE, object$prior, object$control),
            cuts = if (object$response == "ordinal")
              cut_prior_line(object$levels))
}
