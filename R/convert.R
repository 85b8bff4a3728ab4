# The draws of a fit in coda's and posterior's formats.

# Draws as an array: kept iterations by chains by parameters. With several
# quantile levels each parameter name carries its level, as in
# "x1[tau=0.25]". With `effects = TRUE` the draws of the group effects
# (r_g[level,x]) follow, when the fit keeps them; `pars` picks parameters
# (picked()) before the array is built, so that a few of many group
# effects are read without the rest.
draws_array <- function(x, tau = NULL, effects = FALSE, pars = NULL) {
  ks <- if (is.null(tau)) seq_along(x$fits) else match_tau(tau, x$tau)
  parts <- lapply(ks, function(k) {
    chains <- x$fits[[k]]$chains
    extra <- if (effects) x$fits[[k]]$groups
    names <- c(colnames(chains[[1L]]), colnames(extra[[1L]]))
    if (length(ks) > 1L) names <- sprintf("%s[%s]", names, names(x$fits)[k])
    keep <- if (is.null(pars)) seq_along(names) else which(picked(names, pars))
    own <- ncol(chains[[1L]])
    a <- vapply(seq_along(chains), function(c) {
      cbind(chains[[c]][, keep[keep <= own], drop = FALSE],
            if (length(extra) && any(keep > own))
              extra[[c]][, keep[keep > own] - own, drop = FALSE])
    }, matrix(0, nrow(chains[[1L]]), length(keep)))
    a <- array(a, c(nrow(chains[[1L]]), length(keep), length(chains)))
    a <- aperm(a, c(1L, 3L, 2L))
    dimnames(a) <- list(NULL, NULL, names[keep])
    a
  })
  out <- array(unlist(parts), dim = c(dim(parts[[1]])[1:2],
                                      sum(vapply(parts, function(a) dim(a)[3], 0L))))
  dimnames(out) <- list(NULL, NULL, unlist(lapply(parts, function(a) dimnames(a)[[3]])))
  out
}

# The names of the parameters that draws_array() gives, with and without
# their level, for checking `pars`.
draws_names <- function(x, tau = NULL, effects = FALSE) {
  ks <- if (is.null(tau)) seq_along(x$fits) else match_tau(tau, x$tau)
  names <- colnames(x$fits[[1L]]$chains[[1L]])
  if (effects && !is.null(x$fits[[1L]]$groups))
    names <- c(names, colnames(x$fits[[1L]]$groups[[1L]]))
  if (length(ks) == 1L) return(names)
  c(names, as.vector(outer(names, names(x$fits)[ks], function(a, b)
    sprintf("%s[%s]", a, b))))
}

# The parameter names of draws_array() without their level: "x1" for
# "x1[tau=0.25]".
untagged <- function(names) sub("\\[tau=.*\\]$", "", names)

# The name of a parameter of several elements that `name` is one of:
# "r_g" for "r_g[a,Intercept]", "kappa" for "kappa[x1]"; the name itself
# otherwise.
stem <- function(names) sub("\\[.*$", "", untagged(names))

# Which of the draws' names `names` the parameters `pars` pick, each named
# with or without its level; a parameter of several elements (r_g, kappa)
# picks all of them.
picked <- function(names, pars) {
  names %in% pars | untagged(names) %in% pars | stem(names) %in% pars
}

# The draws of the fit's parameters `pars`, or `variable` as posterior
# names them; an error naming the fit's parameters for a name that is not
# one of them, or that names a group effect of a fit that keeps only their
# summaries.
check_draws_pars <- function(x, pars, variable, tau, effects = TRUE) {
  arg <- "pars"
  if (!is.null(variable)) {
    if (!is.null(pars)) stop_arg("give 'pars' or 'variable', not both")
    pars <- variable
    arg <- "variable"
  }
  if (is.null(pars)) return(NULL)
  names <- draws_names(x, tau, effects)
  known <- c(names, stem(names))
  if (!is.character(pars) || anyNA(pars) || !all(pars %in% known)) {
    if (is.character(pars) && !is.null(x$groups) && !has_effect_draws(x) &&
        any(startsWith(pars, "r_")))
      stop_arg("this fit keeps only summaries of its group effects ",
               "(vesk_control(group_draws = FALSE)), not their draws: ",
               "ranef() and tidy(effects = \"ran_vals\") give them; fit again ",
               "with vesk_control(group_draws = TRUE) for the draws")
    stop_arg("'", arg, "' must name parameters of the fit: ",
             paste(unique(stem(names)), collapse = ", "))
  }
  pars
}

#' Convert a fit to coda or posterior draws
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one element per chain;
#' `as_draws()` gives a [posterior::draws_array()]. With several quantile
#' levels each parameter name carries its level, for instance
#' `"x1[tau=0.25]"`; `tau` selects levels. `as_draws()` has the group
#' effects too (`r_Subject[308,Intercept]`), as [as.matrix()][vesk-as-matrix]
#' has them, and `variable` picks parameters as its `pars` does;
#' `as.mcmc.list()` has the parameters that the diagnostics cover, without
#' the group effects.
#'
#' @param x A fit from [vesk()].
#' @param tau Quantile levels to include; by default all.
#' @param variable Names of parameters to keep, as `pars` of
#'   [as.matrix()][vesk-as-matrix] names them; by default all.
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
as_draws.vesk <- function(x, tau = NULL, variable = NULL, ...) {
  variable <- check_draws_pars(x, NULL, variable, tau)
  posterior::as_draws_array(draws_array(x, tau, effects = TRUE, variable))
}

#' Draws of a fit as a matrix, array or data frame
#'
#' As in rstanarm: `as.matrix()` gives the posterior draws with the chains
#' pooled, a matrix of draws by parameters; `as.array()` keeps the chains,
#' an array of iterations by chains by parameters; `as.data.frame()` is the
#' matrix as a data frame. The parameters are the columns of the draws:
#' the intercept and coefficients, `scale`, the penalty parameters of a
#' penalised prior, an ordinal response's free cut-points, the group
#' terms' standard deviations and correlations and, as brms gives them,
#' the group effects, one per group and column of each term, named
#' `r_g[level,x]` (`r_Subject[308,Intercept]`), when the fit keeps their
#' draws (see `group_draws` of [vesk_control()]). With many groups the
#' group effects are most of these columns: `pars = "r_Subject"` picks all
#' of grouping factor `Subject`'s, and naming the other parameters leaves
#' them out.
#'
#' A fit at several quantile levels gives the draws of every level side by
#' side, each parameter's name carrying its level (`"x1[tau=0.25]"`), as
#' [as_draws()][vesk-draws] and [posterior_interval()] name them; the chains
#' of every level have the same length, so the draws line up. `tau`
#' selects levels, and one level gives the plain names.
#'
#' @param x A fit from [vesk()].
#' @param pars Names of parameters to keep, with or without their level
#'   (`"x1"` keeps `"x1[tau=0.25]"` and `"x1[tau=0.75]"`); a parameter of
#'   several elements is named by its stem (`"r_Subject"` keeps every
#'   `"r_Subject[level,column]"`, `"kappa"` every `"kappa[x1]"`); by default
#'   all.
#' @param tau Quantile levels to include; by default all.
#' @param variable The same as `pars`, as \pkg{posterior} names it.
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
as.array.vesk <- function(x, pars = NULL, tau = NULL, variable = NULL, ...) {
  check_unused("as.array", ...)
  pars <- check_draws_pars(x, pars, variable, tau)
  a <- draws_array(x, tau, effects = TRUE, pars)
  dimnames(a) <- list(iterations = NULL,
                      chains = paste0("chain:", seq_len(dim(a)[2L])),
                      parameters = dimnames(a)[[3L]])
  a
}

#' @rdname vesk-as-matrix
#' @export
as.matrix.vesk <- function(x, pars = NULL, tau = NULL, variable = NULL, ...) {
  check_unused("as.matrix", ...)
  a <- as.array.vesk(x, pars, tau, variable)
  d <- dim(a)
  matrix(a, d[1L] * d[2L], d[3L],
         dimnames = list(NULL, parameters = dimnames(a)[[3L]]))
}

#' @rdname vesk-as-matrix
#' @export
as.data.frame.vesk <- function(x, row.names = NULL, optional = FALSE,
                               pars = NULL, tau = NULL, variable = NULL,
                               ...) {
  check_unused("as.data.frame", ...)
  as.data.frame(as.matrix.vesk(x, pars, tau, variable), optional = optional)
}
