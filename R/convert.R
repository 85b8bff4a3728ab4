# The draws of a fit in coda's and posterior's formats.

# Draws as an array: kept iterations by chains by parameters. With several
# quantile levels each parameter name carries its level, as in
# "x1[tau=0.25]".
draws_array <- function(x, tau = NULL) {
  ks <- if (is.null(tau)) seq_along(x$fits) else match_tau(tau, x$tau)
  parts <- lapply(ks, function(k) {
    chains <- x$fits[[k]]$chains
    a <- simplify2array(chains)
    a <- aperm(a, c(1L, 3L, 2L))
    if (length(ks) > 1L)
      dimnames(a)[[3]] <- sprintf("%s[%s]", dimnames(a)[[3]], names(x$fits)[k])
    a
  })
  out <- array(unlist(parts), dim = c(dim(parts[[1]])[1:2],
                                      sum(vapply(parts, function(a) dim(a)[3], 0L))))
  dimnames(out) <- list(NULL, NULL, unlist(lapply(parts, function(a) dimnames(a)[[3]])))
  out
}

# The parameter names of draws_array() without their level: "x1" for
# "x1[tau=0.25]".
untagged <- function(names) sub("\\[tau=.*\\]$", "", names)

# Which of the draws' names `names` the parameters `pars` pick, each named
# with or without its level.
picked <- function(names, pars) names %in% pars | untagged(names) %in% pars

#' Convert a fit to coda or posterior draws
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one element per chain;
#' `as_draws()` gives a [posterior::draws_array()]. With several quantile
#' levels each parameter name carries its level, for instance
#' `"x1[tau=0.25]"`; `tau` selects levels.
#'
#' @param x A fit from [vesk()].
#' @param tau Quantile levels to include; by default all.
#' @param ... Not used.
#' @name vesk-draws
#' @examples
#' fit <- vesk(stack.loss ~ ., data = stackloss, iter = 1000, burnin = 200,
#'             chains = 2)
#' if (requireNamespace("coda", quietly = TRUE)) coda::as.mcmc.list(fit)
#' if (requireNamespace("posterior", quietly = TRUE)) posterior::as_draws(fit)
NULL

#' @rdname vesk-draws
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.vesk <- function(x, tau = NULL, ...) {
  a <- draws_array(x, tau)
  coda::mcmc.list(lapply(seq_len(dim(a)[2]), function(c) {
    draws <- matrix(a[, c, ], nrow = dim(a)[1],
                    dimnames = list(NULL, dimnames(a)[[3]]))
    coda::mcmc(draws, start = x$iter - (dim(a)[1] - 1L) * x$thin, thin = x$thin)
  }))
}

#' @rdname vesk-draws
#' @exportS3Method posterior::as_draws
as_draws.vesk <- function(x, tau = NULL, ...) {
  posterior::as_draws_array(draws_array(x, tau))
}

#' Draws of a fit as a matrix, array or data frame
#'
#' As in rstanarm: `as.matrix()` gives the posterior draws with the chains
#' pooled, a matrix of draws by parameters; `as.array()` keeps the chains,
#' an array of iterations by chains by parameters; `as.data.frame()` is the
#' matrix as a data frame. The parameters are the columns of the draws:
#' the intercept and coefficients, `scale`, the penalty parameters of a
#' penalised prior, an ordinal response's free cut-points and the group
#' terms' standard deviations and correlations (the group effects
#' themselves are summarised by [ranef()]).
#'
#' A fit at several quantile levels gives the draws of every level side by
#' side, each parameter's name carrying its level (`"x1[tau=0.25]"`), as
#' [as_draws()][vesk-draws] and [posterior_interval()] name them; the chains
#' of every level have the same length, so the draws line up. `tau`
#' selects levels, and one level gives the plain names.
#'
#' @param x A fit from [vesk()].
#' @param pars Names of parameters to keep, with or without their level
#'   (`"x1"` keeps `"x1[tau=0.25]"` and `"x1[tau=0.75]"`); by default all.
#' @param tau Quantile levels to include; by default all.
#' @param row.names,optional Not used (in the generic).
#' @param ... Not used.
#' @return `as.matrix()`: a numeric matrix of draws by parameters.
#'   `as.array()`: a numeric array of iterations by chains by parameters.
#'   `as.data.frame()`: a data frame with a column per parameter.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.25, 0.75), data = stackloss,
#'             iter = 1000, burnin = 200, chains = 2)
#' dim(as.matrix(fit))
#' head(as.matrix(fit, tau = 0.25, pars = c("Air.Flow", "scale")))
#' dim(as.array(fit, tau = 0.75))
#' @name vesk-as-matrix
NULL

#' @rdname vesk-as-matrix
#' @export
as.array.vesk <- function(x, pars = NULL, tau = NULL, ...) {
  check_unused("as.array", ...)
  a <- draws_array(x, tau)
  names <- dimnames(a)[[3L]]
  if (!is.null(pars)) {
    keep <- picked(names, pars)
    if (!is.character(pars) || !all(pars %in% c(names, untagged(names))))
      stop_arg("'pars' must name parameters of the fit: ",
               paste(unique(untagged(names)), collapse = ", "))
    a <- a[, , keep, drop = FALSE]
  }
  dimnames(a) <- list(iterations = NULL,
                      chains = paste0("chain:", seq_len(dim(a)[2L])),
                      parameters = dimnames(a)[[3L]])
  a
}

#' @rdname vesk-as-matrix
#' @export
as.matrix.vesk <- function(x, pars = NULL, tau = NULL, ...) {
  check_unused("as.matrix", ...)
  a <- as.array.vesk(x, pars, tau)
  d <- dim(a)
  matrix(a, d[1L] * d[2L], d[3L],
         dimnames = list(NULL, parameters = dimnames(a)[[3L]]))
}

#' @rdname vesk-as-matrix
#' @export
as.data.frame.vesk <- function(x, row.names = NULL, optional = FALSE,
                               pars = NULL, tau = NULL, ...) {
  check_unused("as.data.frame", ...)
  as.data.frame(as.matrix.vesk(x, pars, tau), optional = optional)
}
