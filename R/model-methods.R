# The helpers that lm users reach for: sigma(), formula(), terms() and
# model.frame() of a fit.

#' Scale, formula, terms and model frame of a fit
#'
#' `sigma()` gives the scale \eqn{s} of the asymmetric Laplace likelihood
#' (`scale` in the draws and [summary.vesk()]), its posterior median at
#' each quantile level, named by level. For a binary or ordinal response
#' the latent scale is held at 1 by default (see [vesk_control()]), and
#' `sigma()` then gives that 1 at each level rather than an estimate.
#'
#' `formula()` gives the model formula, with its group terms for a fit
#' that has them; `terms()` the terms of the intercept and coefficients
#' (the fixed part); `model.frame()` the model frame of the fit, built
#' again from the data of the call as [stats::lm()]'s is (every variable,
#' those of the group terms and smooth terms among them, with the case
#' weights as `"(weights)"` and the `offset` argument as `"(offset)"`,
#' and without the rows that `na.action` dropped; for a fit of shards
#' given as data frames, their rows one after another). It evaluates
#' the call's `data`, `subset`, `weights` and `offset` again where the
#' formula was made, so they must still be found there; a fit of shards
#' read from files holds no rows, and its `model.frame()` is an error
#' that says so.
#'
#' @param object,x,formula A fit from [vesk()].
#' @param ... Not used.
#' @return `sigma()`: a named vector, one value per level. `formula()`: a
#'   formula. `terms()`: a `terms` object. `model.frame()`: a data frame.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.75), data = stackloss,
#'             iter = 1000, burnin = 200, chains = 2)
#' sigma(fit)
#' formula(fit)
#' head(model.frame(fit))
#' @name vesk-model
NULL

#' @rdname vesk-model
#' @export
sigma.vesk <- function(object, ...) {
  check_unused("sigma", ...)
  stats::setNames(vapply(seq_along(object$fits), function(k)
    stats::median(pooled_draws(object, k)[, "scale"]), 0), names(object$fits))
}

#' @rdname vesk-model
#' @export
formula.vesk <- function(x, ...) x$formula

#' @rdname vesk-model
#' @export
terms.vesk <- function(x, ...) x$terms

#' @rdname vesk-model
#' @export
model.frame.vesk <- function(formula, ...) {
  check_unused("model.frame", ...)
  fit <- fit_rows(formula)
  env <- environment(fit$terms)
  mf <- fit$call[c(1L, match(c("data", "subset", "weights", "na.action",
                               "offset"), names(fit$call), 0L))]
  mf$formula <- frame_formula(fit)
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  rebuilt <- function(e) {
    given <- fit$call$data
    stop_arg("model.frame() builds the frame again from the data of the ",
             "call, which can't be evaluated here (", conditionMessage(e),
             if (is.name(given))
               sprintf("); '%s' must still be found where the formula was made",
                       as.character(given))
             else "); call vesk() with the data by name")
  }
  # the shards of a sharded fit given as a list of data frames are its
  # rows, in their order
  if (!is.null(mf$data)) {
    data <- tryCatch(eval(mf$data, env), error = rebuilt)
    mf$data <- if (is_shard_list(data)) do.call(rbind, unname(as.list(data)))
               else data
  }
  tryCatch(eval(mf, env), error = rebuilt)
}

# The formula from which vesk() built the fit's frame: the terms of the
# fixed part, with a group term's variables in place of its bars and a
# smooth's in place of its call.
frame_formula <- function(fit) {
  if (is.null(fit$groups) && is.null(fit$smooths)) return(fit$terms)
  grouped <- group_formula(fit$formula)
  out <- if (is.null(grouped)) fit$formula else grouped$all
  if (!is.null(fit$smooths)) out <- smooth_frame_formula(out)
  out
}
