# Prediction from a fit: predict() and the designs of new data, the draws
# and row summaries of the linear predictor behind it, and the posterior
# medians that fitted values, residuals and other methods read.

# The design matrix of new data, in the columns of the fit. A fit with
# group terms gives it attribute "groups", the rows' group terms (see
# group_design()), unless `re_form` is NA.
new_design <- function(fit, newdata, re_form = NULL, allow_new_levels = FALSE) {
  x <- fixed_design(fit, newdata)
  if (is.null(fit$groups) || check_re_form(re_form)) return(x)
  need_effect_draws(fit, paste(
    "predictions, fitted values, residuals and log_lik() with the group",
    "effects need their draws"), paste(
    "predict(), posterior_linpred() and posterior_predict() leave the group",
    "effects out with re_form = NA"))
  groups <- group_design(fit, if (!missing(newdata)) newdata,
                         check_flag(allow_new_levels, "allow_new_levels"))
  if (length(groups$missing)) x[groups$missing, ] <- NA
  attr(x, "groups") <- groups
  x
}

# The fixed part's design of new data, or of the fit's own rows; with the
# rows' offsets as attribute "offset" for a fit with an offset (see
# offset.R), those of new data from newdata, and the rows whose offset is
# missing missing throughout.
fixed_design <- function(fit, newdata) {
  if (missing(newdata) || is.null(newdata)) {
    x <- fit_rows(fit)$x
    if (!is.null(fit$offset)) attr(x, "offset") <- fit$offset
    return(x)
  }
  terms <- stats::delete.response(fit$terms)
  if (!is.data.frame(newdata)) stop_arg("'newdata' must be a data frame")
  missing_vars <- setdiff(all.vars(terms), names(newdata))
  if (length(missing_vars))
    stop_arg(sprintf("'newdata' must have the variable%s %s",
                     if (length(missing_vars) > 1) "s" else "",
                     paste0("'", missing_vars, "'", collapse = ", ")))
  check_column_types(terms, newdata)
  frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass,
                              xlev = fit$xlevels)
  check_column_types(terms, frame)
  x <- stats::model.matrix(terms, frame, contrasts.arg = fit$contrasts)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (!is.null(fit$smooths))
    x <- cbind(x, smooth_design(fit$smooths$terms, newdata))
  offset <- newdata_offset(fit, frame, newdata)
  if (!is.null(offset)) {
    x[is.na(offset), ] <- NA
    attr(x, "offset") <- offset
  }
  x
}

# The columns of new data (or of their model frame) must be of the kind
# they were in the fit: a number given as text would otherwise become a
# factor and fail in the contrasts, or give a design of other columns.
# Numbers and logicals are interchangeable, and so are factors and text,
# which the fit's levels then read.
check_column_types <- function(terms, data) {
  predictors <- vapply(as.list(attr(terms, "variables"))[-1L], deparse_name, "")
  fitted <- attr(terms, "dataClasses")
  fitted <- fitted[names(fitted) %in% predictors]
  kind <- function(cl) {
    if (cl %in% c("numeric", "logical") || startsWith(cl, "nmatrix")) "numeric"
    else if (cl %in% c("factor", "ordered", "character")) "factor"
    else cl
  }
  for (v in intersect(names(fitted), names(data))) {
    given <- stats::.MFclass(data[[v]])
    if (!identical(kind(fitted[[v]]), kind(given)))
      stop_arg(sprintf(paste(
        "column '%s' of 'newdata' must be %s, as in the fit; it is %s"),
        v, if (kind(fitted[[v]]) == "numeric") "numeric"
           else if (kind(fitted[[v]]) == "factor") "a factor or text"
           else fitted[[v]], given))
  }
  invisible()
}

# The draws of alpha + x beta at quantile level k, rows of x by draws; of
# the rows `rows` of x when given, and of the draws `index` (positions in
# pooled_draws()) when given. With the rows' offsets (attribute "offset"
# of new_design()) they are added, and with the rows' group terms
# (attribute "groups") their group effects. `draws` are the level's draws
# of `index`, for a caller that has them at hand.
linear_draws <- function(fit, k, x, rows = NULL, index = NULL,
                         draws = kept_draws(fit, k, index)) {
  groups <- attr(x, "groups")
  offset <- attr(x, "offset")
  x <- if (!is.null(rows)) x[rows, , drop = FALSE] else as.matrix(x)
  lp <- x %*% t(draws[, fit$coefnames, drop = FALSE])
  if (fit$intercept)
    lp <- lp + rep(draws[, "(Intercept)"], each = nrow(lp))
  if (!is.null(offset))
    lp <- lp + (if (!is.null(rows)) offset[rows] else offset)
  if (!is.null(groups))
    lp <- lp + group_part(fit, k, groups, rows %||% seq_len(nrow(x)), index)
  lp
}

# The draws of level k, all chains stacked; only those of `index` when
# given.
kept_draws <- function(fit, k, index = NULL) {
  draws <- pooled_draws(fit, k)
  if (is.null(index)) draws else draws[index, , drop = FALSE]
}

# The number of draws of level k.
draw_count <- function(fit, k) {
  sum(vapply(fit$fits[[k]]$chains, nrow, 0L))
}

# The draws of level k that a method uses: NULL for all of them, or the
# positions of `ndraws` of them chosen at random without replacement
# with R's random-number generator, in their order in the chains. `arg`
# names the argument in messages.
draw_index <- function(fit, k, ndraws, arg = "ndraws") {
  if (is.null(ndraws)) return(NULL)
  total <- draw_count(fit, k)
  ndraws <- check_count(ndraws, arg)
  if (ndraws > total)
    stop_arg(sprintf("'%s' must be at most %d, the number of posterior draws",
                     arg, total))
  sort(sample.int(total, ndraws))
}

# Blocks of `rows` such that a block's values, `per_row` of each row,
# number about `cells` at most (at least one row a block): a method that
# computes per draw and row takes the rows a block at a time, so that
# what it holds at once is bounded whatever the numbers of rows and draws.
# 2^21 values are 16 MB; option vesk.block_cells sets another size.
row_blocks <- function(rows, per_row,
                       cells = getOption("vesk.block_cells", 2^21)) {
  if (!length(rows)) return(list())
  size <- max(1L, floor(cells / max(1, per_row)))
  split(rows, ceiling(seq_along(rows) / size))
}

# Summaries by row of x of a statistic of the draws: `draws_of(rows)` gives
# the draws of the rows (rows by draws, `ndraws` of them), of which each
# row's median and, with `probs`, interval ends are kept. Rows of x with a
# missing value give NA; rows go in blocks, so that only a block's draws
# are held at once.
row_summaries <- function(x, draws_of, ndraws, probs = NULL) {
  cols <- c("fit", if (!is.null(probs)) c("lwr", "upr"))
  out <- matrix(NA_real_, nrow(x), length(cols), dimnames = list(NULL, cols))
  ok <- which(complete_rows(x))
  for (rows in row_blocks(ok, ndraws)) {
    d <- draws_of(rows)
    out[rows, "fit"] <- apply(d, 1L, stats::median)
    if (!is.null(probs))
      out[rows, c("lwr", "upr")] <- t(apply(d, 1L, stats::quantile,
                                            probs = probs, names = FALSE))
  }
  out
}

# Summaries of the draws of alpha + x beta, by row of x, for one quantile
# level: the median and, with `probs`, the interval ends.
linear_predictor <- function(fit, k, x, probs = NULL) {
  draws <- pooled_draws(fit, k)
  row_summaries(x, function(rows) linear_draws(fit, k, x, rows, draws = draws),
                nrow(draws), probs)
}

#' Predictions from a fit
#'
#' For a continuous response, the posterior of the conditional quantile of
#' the response at each fitted quantile level. For a binary response,
#' `type = "link"` gives the conditional quantile of the latent utility and
#' `type = "prob"` estimates \eqn{P(y = 1 | x)}. For a censored response,
#' `type = "link"` gives the conditional quantile of the latent response
#' and `type = "observed"` that of the observed, censored, response. For an
#' ordinal response, `type = "link"` gives the conditional quantile of the
#' latent response and `type = "prob"` the probability of each category
#' (see Ordinal responses).
#'
#' The latent quantile \eqn{Q(\tau | x)} rises with \eqn{\tau}, and
#' \eqn{y = 1} when the latent utility is above 0, so
#' \eqn{P(y = 1 | x) = 1 - \tau^*} where \eqn{Q(\tau^* | x) = 0}. The
#' estimate finds \eqn{\tau^*} by linear interpolation between the two
#' fitted levels around the first change of sign of the latent quantile:
#' for the estimate from its posterior medians, for a credible interval from
#' each posterior draw (draw \eqn{d} of every level together). Only
#' probabilities within the grid, from `1 - max(tau)` to `1 - min(tau)`,
#' can be told apart: where the latent quantile is positive at every level
#' the estimate is `1 - min(tau)`, a lower bound, and where it is negative
#' at every level `1 - max(tau)`, an upper bound. An end of a credible
#' interval at such an edge is likewise only a bound, so it is opened to 1
#' (at `1 - min(tau)`) or 0 (at `1 - max(tau)`): the interval is then
#' one-sided, as it is for a row whose draws all sit at one edge, and never
#' has zero width. A warning says how many estimates and interval ends sit
#' at an edge and what to do: refit with levels further out where the data
#' can locate them, down to `tau` near \eqn{p/n} and up to near
#' \eqn{1 - p/n} for \eqn{n} observations and \eqn{p} coefficients (the
#' levels [vesk()] fits without a warning), or else read those values as
#' bounds. A fine grid of levels gives a fine estimate, and a row with an
#' infinite value gives `NA`. The scale of the latent utility must be the same at
#' every level, as it is with the default `vesk_control()` (sigma held at
#' 1); a fit with `normalize = TRUE` rescales it in every sweep and is
#' refused.
#'
#' `interval = "confidence"` gives, as [quantreg::predict.rq()] names it, a
#' confidence interval for the conditional quantile \eqn{x'\beta}{x' beta}:
#' the prediction (the posterior median of \eqn{x'\beta}{x' beta}) plus or
#' minus the normal quantile times
#' \eqn{\sqrt{x'\Sigma_{adj}x}}{sqrt(x' Sigma_adj x)}, with \eqn{x} the
#' row with its intercept column and \eqn{\Sigma_{adj}}{Sigma_adj} the
#' adjusted covariance of the coefficients of Yang, Wang and He (2016) (see
#' [vesk-intervals]). It needs a continuous response and the normal prior,
#' and is not given for `type = "prob"`. The credible interval can cover
#' the conditional quantile far less often than its level claims, since the
#' asymmetric Laplace likelihood is a working one.
#'
#' Rows of `newdata` with a missing value give `NA`; with the data of the
#' fit, rows that `na.action = na.exclude` dropped are padded with `NA`, as
#' in [stats::lm()].
#'
#' @section Censored responses: A row censored from the left at \eqn{c}
#'   is observed as \eqn{\max(z, c)}{max(z, c)} for latent response
#'   \eqn{z}, one censored from the right as \eqn{\min(z, c)}{min(z, c)}.
#'   Quantiles are equivariant to such a monotone map, so the quantile of
#'   the observed response is the latent quantile held within the row's
#'   limits, `pmin(pmax(q, lower), upper)`: its posterior median, interval
#'   ends and draws are those of the latent quantile so held. The limits
#'   come from `limits` when it is given: one number or one per row of
#'   `newdata`, on the side that the fit was censored on (lower limits for
#'   a fit censored from the left, upper ones from the right), or a matrix
#'   with columns lower and upper (`-Inf` or `Inf` for a side without a
#'   limit), which a fit censored on both sides or in intervals needs. An
#'   infinite limit is no limit: `limits = Inf` (or `-Inf`) asks for the
#'   latent, uncensored, response of any censored fit.
#'   Without `limits`, they come from the censored rows of the response:
#'   of `newdata` when it holds the response (a `Surv` object) with
#'   censored rows, otherwise of the data of the fit. With fixed
#'   censoring, as at a detection limit or at 0, the censored rows of a
#'   side share one limit, and that limit is then every row's. With random
#'   censoring, as of survival times, they have limits of their own, and a
#'   `Surv` object does not record the limits of its observed rows: that
#'   side is then left without a limit, so the predictions are those of
#'   the latent, uncensored, response, and a message says so. To predict
#'   the censored response give each row's limit in `limits`; to ask for
#'   the latent response without the message give `limits = Inf`. The
#'   same holds for [posterior_predict()][vesk-predictive],
#'   [posterior_epred()][vesk-predictive],
#'   [predictive_interval()][vesk-predictive] and
#'   [pp_check()][vesk-predictive].
#'
#' @section Ordinal responses: At quantile level \eqn{\tau}{tau} the
#'   latent response of a row with conditional quantile
#'   \eqn{\eta = x'\beta}{eta = x'beta} is asymmetric Laplace at
#'   \eqn{\tau}{tau} with location \eqn{\eta}{eta} and scale 1, so the row
#'   is in category \eqn{j}{j} with probability
#'   \deqn{P(y = j) = F(\gamma_j - \eta) - F(\gamma_{j-1} - \eta),}{P(y = j) = F(gamma_j - eta) - F(gamma_(j-1) - eta),}
#'   with \eqn{F}{F} the distribution function of that error,
#'   \eqn{F(t) = \tau e^{(1 - \tau) t}}{F(t) = tau exp((1 - tau) t)} for
#'   \eqn{t \le 0}{t <= 0} and
#'   \eqn{1 - (1 - \tau) e^{-\tau t}}{1 - (1 - tau) exp(-tau t)} above,
#'   and \eqn{\gamma}{gamma} the cut-points (\eqn{\gamma_0 = -\infty}{gamma_0 = -Inf},
#'   \eqn{\gamma_1 = 0}{gamma_1 = 0}, \eqn{\gamma_J = \infty}{gamma_J = Inf}).
#'   `type = "prob"` computes it draw by draw, for a row of weight 1, at
#'   each fitted level: the estimate is the posterior mean of each
#'   category's probability (the posterior predictive probability, which
#'   sums to 1 over the categories, as the medians need not) and a
#'   credible interval has the quantiles of its draws as ends. Each level
#'   gives probabilities of its own, of the model fitted at that level;
#'   one level is enough (a binary fit's probability instead reads the
#'   latent quantile's sign across a grid of levels). With one level the
#'   result is a matrix of rows by categories (`interval = "none"`), an
#'   array of rows by `fit`, `lwr`, `upr` by categories (`"credible"`),
#'   or, with `draws = TRUE`, an array of draws by rows by categories;
#'   with several levels, a list of them by level.
#'
#' @section Rearranged quantiles: The quantile levels are fitted
#'   separately, so the predicted quantiles of a row need not rise with
#'   the level: the fitted curves can cross, most of all with few
#'   observations, many levels or levels near 0 or 1. With
#'   `rearrange = TRUE` the predicted quantiles of each posterior draw are
#'   sorted across the levels (Chernozhukov, Fernandez-Val and Galichon
#'   2010): draw \eqn{d} of every level is taken together (every level
#'   holds the same number of draws) and, at each row, the lowest level
#'   gets the smallest of the draw's quantiles, the next level the next
#'   smallest, and so on. The posterior medians, the ends of credible
#'   intervals and the draws of `draws = TRUE` are then those of the
#'   sorted draws.
#'
#'   What it guarantees: in every draw the predicted quantile is
#'   nondecreasing in \eqn{\tau}{tau}; hence so are the posterior median
#'   and any quantile of the draws at each row (each order statistic of
#'   the draws of a level is at most that of the next level), so neither
#'   the predictions nor either end of the credible intervals cross. A row
#'   whose draws are all in order already is left as it is, and its
#'   predictions are those of `rearrange = FALSE`. Sorting never takes a
#'   draw's curve farther from a nondecreasing one: for the true
#'   conditional quantiles \eqn{Q(\tau | x)}{Q(tau | x)} at the fitted
#'   levels, the rearranged curve is at least as close to them as the raw
#'   one in the \eqn{L^p}{Lp} distance over the levels, for every
#'   \eqn{p \ge 1}{p >= 1} (Chernozhukov, Fernandez-Val and Galichon 2010).
#'   Nothing is claimed between the fitted levels, and the
#'   rearranged draws are no longer the posterior of any one level's model
#'   taken alone.
#'
#'   For a censored response, `type = "observed"` holds the sorted latent
#'   quantiles within the row's limits; the censoring map is monotone and
#'   the same at every level, so this is the same as sorting the held
#'   quantiles. For a binary or ordinal response, `type = "link"` sorts the
#'   quantiles of the latent response. With group terms the row's group
#'   effects (drawn ones for a new level) are added before sorting, so the
#'   quantiles of the row's group are rearranged (of a typical group with
#'   `re_form = NA`). Refused, with an error: a fit at one level (there is
#'   nothing to sort), `type = "prob"` (probabilities are not quantiles),
#'   `interval = "confidence"` (its adjusted intervals are not made from
#'   the draws) and a binary fit with `normalize = TRUE` in
#'   [vesk_control()] (its latent utility has a scale of its own at each
#'   level).
#'
#' @references Chernozhukov, V., Fernandez-Val, I. and Galichon, A. (2010).
#'   Quantile and probability curves without crossing. *Econometrica*,
#'   78(3), 1093--1125.
#'
#' @param object A fit from [vesk()].
#' @param newdata A data frame; by default the data of the fit. A fit
#'   with an offset takes new data's: its formula's `offset()` terms and
#'   its `offset` argument are evaluated in `newdata` (see [vesk()]'s
#'   section Offsets).
#' @param type `"link"` (the conditional quantile; of the latent response
#'   for a binary, censored or ordinal response), for a binary or ordinal
#'   response `"prob"` (see Ordinal responses), for a censored one
#'   `"observed"` (see Censored responses).
#' @param interval `"none"`, `"credible"` or `"confidence"` (adjusted, for
#'   `type = "link"`).
#' @param level Probability of the interval.
#' @param draws Return the posterior draws of the conditional quantile
#'   rather than summaries: a matrix of draws by rows of `newdata` (one
#'   level) or a list of them by level, as [posterior_linpred()] gives.
#'   With `type = "observed"`, the draws held within the limits; with
#'   `type = "prob"` for an ordinal response, the draws of each category's
#'   probability (see Ordinal responses).
#' @param limits For `type = "observed"`, the censoring limits of the rows
#'   (see Censored responses); by default the one limit that the censored
#'   rows of a side share, and none (the latent response, with a message)
#'   on a side whose censored rows have limits of their own. `Inf` or
#'   `-Inf` asks for the latent response.
#' @param re_form For a fit with group terms: `NULL` (the default) adds
#'   the effects of each row's groups, `NA` leaves them out (the
#'   conditional quantile of a typical group, whose effects are 0), as in
#'   lme4 and brms (see [vesk-groups]).
#' @param allow_new_levels For a fit with group terms, whether `newdata`
#'   may hold levels of a grouping factor that the fit did not see: their
#'   effects are then drawn from the fitted distribution of the groups
#'   (see [vesk-groups]). Otherwise such a level is an error.
#' @param rearrange For a fit at several levels, sort each posterior
#'   draw's predicted quantiles across the levels, so that they never
#'   cross (see Rearranged quantiles). The result has the same shape as
#'   without.
#' @param ... Not used; an argument given here is an error.
#' @return With `draws = TRUE`, the draws (see `draws`). With
#'   `interval = "none"` a vector (one quantile level, or
#'   `type = "prob"`) or a matrix with a column per level. With
#'   `interval = "credible"` or `"confidence"` a matrix with columns
#'   `fit`, `lwr` and `upr` (one level, or `type = "prob"`) or an array
#'   whose third dimension is the level. For an ordinal response's
#'   `type = "prob"`, see Ordinal responses.
#' @examples
#' fit <- vesk(stack.loss ~ Air.Flow + Water.Temp, tau = c(0.25, 0.5, 0.75),
#'             data = stackloss, iter = 1000, burnin = 200)
#' predict(fit, data.frame(Air.Flow = 60, Water.Temp = 20),
#'         interval = "credible")
#' predict(fit, data.frame(Air.Flow = 60, Water.Temp = 20),
#'         interval = "confidence")
#' predict(fit, data.frame(Air.Flow = 60, Water.Temp = 20),
#'         interval = "credible", rearrange = TRUE)
#' @export
predict.vesk <- function(object, newdata, type = c("link", "prob", "observed"),
                         interval = c("none", "credible", "confidence"),
                         level = 0.95, draws = FALSE, limits = NULL,
                         re_form = NULL, allow_new_levels = FALSE,
                         rearrange = FALSE, ...) {
  check_unused("predict", ...)
  type <- match.arg(type)
  interval <- match.arg(interval)
  if (type == "observed" && object$response != "censored")
    stop_arg("type = \"observed\" is for a censored response; for this fit ",
             "use type = \"link\"")
  if (!is.null(limits) && type != "observed")
    stop_arg("'limits' is for type = \"observed\"")
  if (check_flag(rearrange, "rearrange"))
    check_rearrange(object, type, interval)
  if (interval == "confidence") {
    if (type == "prob")
      stop_arg("interval = \"confidence\" is for type = \"link\": the ",
               "adjusted intervals are those of the linear predictor")
    check_adjustable(object)
  }
  own <- missing(newdata) || is.null(newdata)
  x <- new_design(object, if (!own) newdata, re_form, allow_new_levels)
  # The observed response's quantile is the latent one held within the
  # row's censoring limits, a monotone map, so its draws, medians and
  # interval ends are those of the latent quantile so held.
  observe <- if (type == "observed") {
    held <- observed_limits(object, limits, if (!own) newdata, nrow(x))
    function(q, rows = seq_len(nrow(x)))
      hold_within(q, lapply(held, `[`, rows))
  } else function(q, rows) q
  draws <- check_flag(draws, "draws")
  ids <- rownames(x) %||% as.character(seq_len(nrow(x)))
  if (type == "prob" && object$response == "ordinal") {
    probs <- if (interval != "none") {
      level <- check_probability(level, "level")
      c((1 - level) / 2, (1 + level) / 2)
    }
    out <- ordinal_probabilities(object, x, probs, draws, ids)
    return(if (own && !draws) pad_rows(object, out) else out)
  }
  if (draws) {
    if (type == "prob")
      stop_arg("draws = TRUE gives draws of type = \"link\" or \"observed\"")
    if (rearrange) {
      # The censoring map is monotone and the same at every level, so the
      # held draws of the sorted quantiles are the sorted held draws.
      sorted <- rearranged_draws(object, x)
      return(by_level(object, seq_along(object$fits),
                      function(k) t(observe(sorted[[k]]))))
    }
    return(by_level(object, seq_along(object$fits), function(k) {
      pooled <- pooled_draws(object, k)
      out <- matrix(NA_real_, nrow(pooled), nrow(x), dimnames = list(NULL, ids))
      for (rows in row_blocks(seq_len(nrow(x)), nrow(pooled)))
        out[, rows] <- t(observe(linear_draws(object, k, x, rows,
                                              draws = pooled), rows))
      out
    }))
  }
  probs <- if (interval != "none") {
    level <- check_probability(level, "level")
    c((1 - level) / 2, (1 + level) / 2)
  }
  pad <- function(out) {
    if (own && !is.null(object$na.action)) stats::napredict(object$na.action, out)
    else out
  }
  if (type == "prob") {
    out <- probability(object, x, probs)
    out <- if (is.null(probs)) stats::setNames(out[, "fit"], ids)
           else `rownames<-`(out, ids)
    return(pad(out))
  }
  if (is.null(probs))
    return(pad(observe(if (rearrange) rearranged_medians(object, x, ids)
                       else link_medians(object, x, ids))))
  band <- if (interval == "confidence") confidence_band else linear_predictor
  parts <- if (rearrange) lapply(rearranged_summaries(object, x, probs), observe)
           else lapply(seq_along(object$fits),
                       function(k) observe(band(object, k, x, probs)))
  if (length(parts) == 1L) return(pad(`rownames<-`(parts[[1L]], ids)))
  out <- array(unlist(parts), dim = c(nrow(x), 3L, length(parts)),
               dimnames = list(ids, c("fit", "lwr", "upr"), names(object$fits)))
  if (own && !is.null(object$na.action) &&
      inherits(object$na.action, "exclude")) {
    out <- array(apply(out, 2:3, function(v) stats::napredict(object$na.action, v)),
                 dim = c(nrow(x) + length(object$na.action), 3L, length(parts)),
                 dimnames = list(NULL, dimnames(out)[[2]], dimnames(out)[[3]]))
  }
  out
}

# Row-wise results on the data of the fit padded with NA for the rows
# that na.action = na.exclude dropped: a matrix (rows first), an array
# whose first dimension is the rows, or a list of them.
pad_rows <- function(fit, out) {
  if (is.list(out)) return(lapply(out, function(o) pad_rows(fit, o)))
  action <- fit$na.action
  if (is.null(action) || !inherits(action, "exclude")) return(out)
  dims <- dim(out)
  rows <- dims[1L] + length(action)
  keep <- seq_len(rows)[-action]
  padded <- array(NA_real_, c(rows, dims[-1L]))
  flat <- matrix(out, dims[1L])
  padded_flat <- matrix(padded, rows)
  padded_flat[keep, ] <- flat
  names <- dimnames(out)
  if (!is.null(names)) names[1L] <- list(NULL)
  array(padded_flat, c(rows, dims[-1L]), dimnames = names)
}

# The posterior medians of the cut-points, a matrix of cut-points by level.
cut_medians <- function(fit) column_medians(fit, free_cut_names(fit))

# The posterior medians of the draws' columns `cols`, a matrix of columns
# by level.
column_medians <- function(fit, cols) {
  out <- vapply(seq_along(fit$fits), function(k) {
    apply(pooled_draws(fit, k)[, cols, drop = FALSE], 2L, stats::median)
  }, numeric(length(cols)))
  matrix(out, length(cols), dimnames = list(cols, names(fit$fits)))
}

# The posterior medians of the conditional quantiles at the rows of x: a
# vector for one level, a matrix with a column per level for several.
link_medians <- function(fit, x, ids = rownames(x)) {
  out <- vapply(seq_along(fit$fits),
                function(k) linear_predictor(fit, k, x)[, "fit"],
                numeric(nrow(x)))
  out <- matrix(out, nrow(x), length(fit$fits),
                dimnames = list(ids, names(fit$fits)))
  if (ncol(out) == 1L) stats::setNames(out[, 1L], ids) else out
}
