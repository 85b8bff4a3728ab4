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
