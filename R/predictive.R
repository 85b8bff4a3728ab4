# The posterior predictive distribution of a fit: new responses drawn from
# the fitted asymmetric Laplace model (posterior_predict()), its mean
# (posterior_epred()), intervals (predictive_interval()) and graphical
# checks through bayesplot (pp_check()).

#' Posterior predictive draws and checks
#'
#' `posterior_predict()` draws new responses from the fitted model, one
#' per posterior draw of the parameters and row of `newdata`: at quantile
#' level \eqn{\tau}{tau} a latent response
#' \eqn{z = \mu + s e}{z = mu + s e}, with \eqn{\mu}{mu} the draw's
#' conditional quantile (with the group effects as [predict.vesk()] adds
#' them), \eqn{s} its scale and \eqn{e} a standard asymmetric Laplace
#' error at \eqn{\tau}{tau} (density
#' \eqn{\tau(1 - \tau) \exp(-\rho_\tau(e))}{tau (1 - tau) exp(-rho_tau(e))}).
#' For a continuous response the draw is \eqn{z} itself; for a binary
#' response the outcome, 1 when \eqn{z > 0} and 0 otherwise; for a
#' censored response the observed response, \eqn{z} held within the row's
#' censoring limits (found as for `predict(type = "observed")`, or given
#' in `limits`); for an ordinal response the number \eqn{j}{j} of the
#' category whose cut-points enclose \eqn{z} (\eqn{1, \dots, J}{1..J} in
#' the order of the fit's levels, as brms numbers them). Each row is drawn
#' as an observation of weight 1, also for a fit with case weights.
#'
#' `posterior_epred()` gives, for each draw, the mean of that predictive
#' distribution: \eqn{\mu + s (1 - 2\tau) / (\tau (1 - \tau))}{mu + s (1 - 2 tau) / (tau (1 - tau))}
#' for a continuous response; the mean of the censored response, held
#' within its limits, for a censored one; \eqn{P(y = 1)}{P(y = 1)} for a
#' binary one; and for an ordinal one, as brms gives it, the probability
#' of every category, an array of draws by rows by categories. The
#' conditional quantile itself, which the model is about, is
#' [posterior_linpred()].
#'
#' `predictive_interval()` gives central intervals of the
#' `posterior_predict()` draws of each row.
#'
#' `pp_check()` compares the data with draws from the posterior predictive
#' distribution through \pkg{bayesplot}: `type` names one of its `ppc_`
#' functions taking the observed response and the draws (`"dens_overlay"`,
#' the default for a continuous or censored response, or `"bars"`, the
#' default for a binary or ordinal one, whose bars an ordinal fit labels
#' by its levels, `"ecdf_overlay"`, `"hist"`,
#' `"stat"`, ...). `type = "below"` checks the quantile itself: for each
#' posterior draw, the share of the observations below the fitted
#' conditional quantile (weighted by the case weights), which should be
#' near \eqn{\tau}{tau}; it is drawn as a histogram over the draws with
#' \eqn{\tau}{tau} marked. It needs an observed (continuous) response. For
#' a censored response the observed value of a row censored on one side
#' is its limit; a fit with rows censored in an interval has no single
#' observed value for them, and is refused. With random censoring the
#' draws are those of the latent response unless `limits` are given.
#'
#' @param object A fit from [vesk()].
#' @param newdata A data frame; by default the data of the fit. A fit
#'   with an offset takes new data's, evaluated in `newdata` (see
#'   [vesk()]'s section Offsets).
#' @param ndraws Number of posterior draws to use, chosen at random
#'   without replacement with R's random-number generator before anything
#'   is computed; by default all of them. For `pp_check()`, the number of
#'   posterior predictive draws shown (by default 50; all draws for
#'   `type = "below"` unless it is given).
#' @param draws The older name of `ndraws`, still accepted.
#' @param tau The quantile level, one of those fitted; may be left out when
#'   the fit has one.
#' @param re_form,allow_new_levels For a fit with group terms, as in
#'   [predict.vesk()].
#' @param limits For a censored response, the censoring limits of the rows,
#'   as in [predict.vesk()] (see its Censored responses): by default the
#'   one limit that the censored rows of a side share (fixed censoring);
#'   with random censoring, whose observed rows' limits are not known, the
#'   draws are those of the latent, uncensored, response, with a message.
#'   One limit per row gives the censored response, and `Inf` (or `-Inf`)
#'   the latent response without the message.
#' @param prob Probability of the intervals.
#' @param type For `pp_check()`: the name of a \pkg{bayesplot} `ppc_`
#'   function without its prefix, or `"below"` (see Details).
#' @param ... For `pp_check()`, passed to the \pkg{bayesplot} function;
#'   otherwise not used.
#' @return `posterior_predict()` and `posterior_epred()`: a matrix of draws
#'   by rows of `newdata` (for an ordinal response, `posterior_epred()`
#'   gives an array of draws by rows by categories).
#'   `predictive_interval()`: a matrix with a row per row of `newdata` and
#'   the interval's ends as columns. `pp_check()`: a ggplot object.
#' @examples
#' fit <- vesk(stack.loss ~ Air.Flow + Water.Temp, data = stackloss,
#'             iter = 1000, burnin = 200, chains = 2)
#' yrep <- posterior_predict(fit, ndraws = 100)
#' dim(yrep)
#' predictive_interval(fit, newdata = data.frame(Air.Flow = 60,
#'                                               Water.Temp = 20))
#' pp_check(fit)
#' pp_check(fit, type = "below")
#' @name vesk-predictive
NULL

#' @importFrom rstantools posterior_predict
#' @export
rstantools::posterior_predict

#' @importFrom rstantools posterior_epred
#' @export
rstantools::posterior_epred

#' @importFrom rstantools predictive_interval
#' @export
rstantools::predictive_interval

#' @importFrom bayesplot pp_check
#' @export
bayesplot::pp_check

# What the predictive draws of one level need: the level k and its tau,
# the design x, the draws used (`index`, NULL for all, and `draws`, theirs
# of the level), their scales, the ids of the rows and, for a censored
# response, the rows' limits (`held`).
predictive_setup <- function(object, newdata, ndraws, tau, re_form,
                             allow_new_levels, limits, arg = "ndraws") {
  k <- one_level(object, tau)
  x <- new_design(object, newdata, re_form, allow_new_levels)
  index <- draw_index(object, k, ndraws, arg)
  draws <- kept_draws(object, k, index)
  list(k = k, tau = object$tau[k], x = x, index = index, draws = draws,
       scale = draws[, "scale"],
       ids = rownames(x) %||% as.character(seq_len(nrow(x))),
       held = predictive_limits(object, limits, newdata, nrow(x)))
}

# The draws of the conditional quantile of the rows `rows` of the setup's
# design, draws by rows.
predictive_mu <- function(object, s, rows) {
  t(linear_draws(object, s$k, s$x, rows, s$index, s$draws))
}

# A matrix of draws by rows filled a block of rows at a time by
# `block(rows)`, which gives the block's draws by rows; `mode` is the
# storage mode of the values.
by_row_blocks <- function(s, block, mode = "double") {
  out <- matrix(vector(mode, 0L)[NA_integer_], nrow(s$draws), nrow(s$x),
                dimnames = list(NULL, s$ids))
  for (rows in row_blocks(seq_len(nrow(s$x)), nrow(s$draws)))
    out[, rows] <- block(rows)
  out
}

# The number of draws asked for as `ndraws` or, as earlier versions named
# it, `draws`, with the name given (for messages) as attribute "arg".
ndraws_arg <- function(ndraws, draws) {
  if (!is.null(draws) && !is.null(ndraws))
    stop_arg("give the number of draws in 'ndraws' only ('draws' is its ",
             "older name)")
  if (is.null(draws)) ndraws else structure(draws, arg = "draws")
}

# The censoring limits of the rows of a censored fit's predictions.
predictive_limits <- function(object, limits, newdata, n) {
  if (object$response != "censored") {
    if (!is.null(limits)) stop_arg("'limits' is for a censored response")
    return(NULL)
  }
  observed_limits(object, limits, newdata, n)
}

#' @rdname vesk-predictive
#' @export
posterior_predict.vesk <- function(object, newdata = NULL, ndraws = NULL,
                                   tau = NULL, re_form = NULL,
                                   allow_new_levels = FALSE, limits = NULL,
                                   draws = NULL, ...) {
  check_unused("posterior_predict", ...)
  ndraws <- ndraws_arg(ndraws, draws)
  s <- predictive_setup(object, newdata, ndraws, tau, re_form,
                        allow_new_levels, limits, attr(ndraws, "arg") %||% "ndraws")
  cuts <- if (object$response == "ordinal") cut_points(object, s$k, s$draws)
  # Block by block, the errors are drawn in the order of the draws within
  # the rows, so that the blocks change nothing in the stream.
  by_row_blocks(s, mode = if (object$response %in% c("binary", "ordinal"))
                  "integer" else "double", function(rows) {
    mu <- predictive_mu(object, s, rows)
    e <- ald_quantile(stats::runif(length(mu)), s$tau)
    # the scale, one per draw, runs down the columns of the draws' rows
    z <- mu + s$scale * e
    switch(object$response,
      continuous = z,
      censored = {
        at <- rep(rows, each = nrow(z))
        out <- pmin(pmax(z, s$held$lower[at]), s$held$upper[at])
        attributes(out) <- attributes(z)
        out
      },
      binary = {
        out <- z > 0
        storage.mode(out) <- "integer"
        out
      },
      ordinal = {
        out <- matrix(1L, nrow(z), ncol(z))
        # gamma_1 .. gamma_(J-1): columns 2 .. J of the cut-points
        for (j in 2L:(ncol(cuts) - 1L)) out <- out + (z > cuts[, j])
        out[is.na(z)] <- NA_integer_
        out
      })
  })
}

#' @rdname vesk-predictive
#' @export
posterior_epred.vesk <- function(object, newdata = NULL, ndraws = NULL,
                                 tau = NULL, re_form = NULL,
                                 allow_new_levels = FALSE, limits = NULL,
                                 draws = NULL, ...) {
  check_unused("posterior_epred", ...)
  ndraws <- ndraws_arg(ndraws, draws)
  s <- predictive_setup(object, newdata, ndraws, tau, re_form,
                        allow_new_levels, limits, attr(ndraws, "arg") %||% "ndraws")
  if (object$response == "ordinal") {
    J <- length(object$levels)
    out <- array(NA_real_, c(nrow(s$draws), nrow(s$x), J),
                 dimnames = list(NULL, s$ids, object$levels))
    for (rows in row_blocks(seq_len(nrow(s$x)), nrow(s$draws) * J))
      out[, rows, ] <- category_draws(object, s$k, s$x, rows, s$index, s$draws)
    return(out)
  }
  by_row_blocks(s, function(rows) {
    mu <- predictive_mu(object, s, rows)
    # P(mu + s e > 0), the probability that e lies in (-mu / s, Inf)
    if (object$response == "binary")
      return(exp(ald_log_interval(-mu / s$scale, Inf, s$tau)))
    if (is.null(s$held)) return(mu + s$scale * ald_clamped_mean(-Inf, Inf, s$tau))
    at <- rep(rows, each = nrow(mu))
    a <- (s$held$lower[at] - mu) / s$scale
    b <- (s$held$upper[at] - mu) / s$scale
    out <- mu + s$scale * ald_clamped_mean(a, b, s$tau)
    attributes(out) <- attributes(mu)
    out
  })
}

# The mean of a standard asymmetric Laplace error e at level tau held
# within [a, b], E[min(max(e, a), b)] = B(b) + A(a), elementwise. With F
# its distribution function, A(t) is the integral of F from -Inf to t and
# B(t) = t - A(t):
#   A(t) = tau / (1 - tau) exp((1 - tau) t)                     t <= 0,
#   A(t) = t + (1 - tau) / tau exp(-tau t) + tau / (1 - tau) - (1 - tau) / tau,
# so that A(-Inf) = 0 and B(Inf) = (1 - 2 tau) / (tau (1 - tau)), the
# mean of e. Each is written on its side of 0 without the difference of
# two large numbers.
ald_clamped_mean <- function(a, b, tau) {
  r <- tau / (1 - tau)
  upper <- ifelse(b <= 0, b - r * exp((1 - tau) * pmin(b, 0)),
                  1 / r - r - exp(-tau * pmax(b, 0)) / r)
  lower <- ifelse(a <= 0, r * exp((1 - tau) * pmin(a, 0)),
                  a + exp(-tau * pmax(a, 0)) / r + r - 1 / r)
  upper + lower
}

#' @rdname vesk-predictive
#' @export
predictive_interval.vesk <- function(object, prob = 0.9, newdata = NULL,
                                     ndraws = NULL, tau = NULL,
                                     re_form = NULL, allow_new_levels = FALSE,
                                     limits = NULL, draws = NULL, ...) {
  check_unused("predictive_interval", ...)
  prob <- check_probability(prob, "prob")
  rstantools::predictive_interval(
    posterior_predict.vesk(object, newdata, ndraws_arg(ndraws, draws), tau,
                           re_form, allow_new_levels, limits), prob = prob)
}

#' @rdname vesk-predictive
#' @export
pp_check.vesk <- function(object, type = NULL, ndraws = NULL, tau = NULL,
                          limits = NULL, ...) {
  observed <- object$response %in% c("continuous", "censored")
  type <- type %||% if (observed) "dens_overlay" else "bars"
  if (!is.character(type) || length(type) != 1L || is.na(type))
    stop_arg("'type' must name a bayesplot ppc_ function or be \"below\"")
  k <- one_level(object, tau)
  if (type == "below") return(share_below(object, k, ndraws))
  fun <- paste0("ppc_", type)
  if (!fun %in% getNamespaceExports("bayesplot"))
    stop_arg(sprintf(paste("'type' must name a bayesplot ppc_ function",
                           "(bayesplot has no %s()) or be \"below\""), fun))
  y <- observed_response(object)
  ndraws <- if (is.null(ndraws)) min(50L, draw_count(object, k))
            else check_count(ndraws, "ndraws")
  yrep <- posterior_predict.vesk(object, ndraws = ndraws, tau = object$tau[k],
                                 limits = limits)
  keep <- !is.na(y)
  plot <- getExportedValue("bayesplot", fun)(y[keep], yrep[, keep, drop = FALSE],
                                             ...)
  label_categories(plot, object, type)
}

# The observed response of the fit's rows: a censored row censored on one
# side is observed at its limit.
observed_response <- function(object) {
  if (object$response != "censored") return(as.vector(object$y))
  ends <- object$censoring
  inside <- is.finite(ends$lower) & is.finite(ends$upper) &
    ends$lower < ends$upper
  if (any(inside))
    stop_arg("pp_check() needs the observed response, and rows censored in ",
             "an interval have no single observed value")
  ifelse(ends$lower == -Inf, ends$upper, ends$lower)
}

# pp_check(type = "below"): for each draw the share (weighted by the case
# weights) of the observations below the fitted conditional quantile, as
# a histogram over the draws with tau marked.
share_below <- function(object, k, ndraws) {
  if (object$response != "continuous")
    stop_arg("type = \"below\" needs an observed continuous response: the ",
             "quantile of a binary, censored or ordinal fit is that of a ",
             "latent response")
  total <- draw_count(object, k)
  index <- if (!is.null(ndraws))
    draw_index(object, k, min(check_count(ndraws, "ndraws"), total))
  mu <- t(linear_draws(object, k, new_design(object, NULL), index = index))
  w <- object$weights %||% rep(1, ncol(mu))
  below <- (sweep(mu, 2L, object$y, "-") > 0) %*% w / sum(w)
  share <- matrix(below, ncol = 1L,
                  dimnames = list(NULL, "share of observations below the quantile"))
  bayesplot::mcmc_hist(share) + bayesplot::vline_at(object$tau[k])
}
