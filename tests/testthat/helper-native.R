# Calling the registered routines directly. The argument lists come from
# native_args(); outputs start at a sentinel so untouched positions show.

with_seed <- function(seed, code) {
  set.seed(seed)
  code
}

# A small continuous problem, the same at every call.
continuous_fixture <- function(n = 30, nvar = 2) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, globalenv()))
  set.seed(101)
  x <- matrix(rnorm(n * nvar), n, nvar)
  list(x = x, y = drop(1 + x %*% seq_len(nvar) + rnorm(n)))
}

# A small binary problem drawn from the latent model.
binary_fixture <- function(n = 40, beta = c(1, -1)) {
  fx <- continuous_fixture(n, length(beta))
  z <- 0.3 + fx$x %*% beta + with_seed(102, rnorm(n))
  list(x = fx$x, y = as.integer(z > 0))
}

# A small problem for any sampler, the same at every call: continuous,
# binary or ordinal (three categories of the binary fixture's latent
# utility) as the routine's response; a censored response has the rows
# below the response's 30% quantile censored from the left there
# (`intervals` holds the lower and upper ends to pass on, and the group
# terms of a sampler with group effects). A sampler with smooth terms
# takes the design's last column as one smooth.
fixture_for <- function(routine, n = 40, beta = c(1, -1)) {
  fx <- continuous_fixture(n, length(beta))
  intervals <- list()
  if (grepl("_ord", routine)) {
    z <- 0.3 + fx$x %*% beta + with_seed(102, rnorm(n))
    fx$y <- as.integer(cut(z, c(-Inf, 0, 1.2, Inf)))
  } else if (startsWith(routine, "qrb")) {
    fx <- binary_fixture(n, beta)
  } else if (grepl("_cens", routine)) {
    limit <- unname(stats::quantile(fx$y, 0.3))
    low <- fx$y < limit
    fx$y[low] <- limit
    intervals <- list(lower = ifelse(low, -Inf, fx$y), upper = fx$y)
  }
  if (grepl("_re(_s)?$", routine)) {
    # two terms: an intercept and a slope by one grouping, an intercept by
    # another
    intervals <- c(intervals,
                   list(re_group = cbind(rep(1:4, length.out = n),
                                         rep(1:3, each = ceiling(n / 3))[1:n]),
                        re_ncol = c(2L, 1L),
                        re_z = c(rep(1, n), fx$x[, 1], rep(1, n))))
  }
  c(fx, list(intervals = intervals))
}

args_for <- function(routine) {
  function(y, x, r = 20L, keep = 2L, ...) {
    native_args(routine, y, x, r, keep, ..., fill = -99)
  }
}
qrc_args <- args_for("qrc_bqr_mcmc")
qrb_args <- args_for("qrb_bqr_mcmc")
ql_args <- args_for("qrc_l_mcmc")
qal_args <- args_for("qrc_al_mcmc")

# The routine whose argument list `out` is.
routine_of <- function(out) {
  names(Filter(function(s) identical(names(s), names(out)), native_signatures))
}
run <- function(args) native_run(routine_of(args), args)
run_qrc <- run_qrb <- run
stored_draws <- function(out) native_draws(routine_of(out), out)

# Stored draws of a longer run with every iteration kept.
fit_native <- function(routine, y, x, r, ...) {
  stored_draws(native_run(routine, native_args(routine, y, x, r, 1L, ...)))
}

# The argument list of `routine`, taking from `...` only the inputs it has.
args_of <- function(routine, y, x, r, keep, ...) {
  given <- list(...)
  given <- given[names(given) %in% names(native_signatures[[routine]])]
  do.call(native_args, c(list(routine, y, x, r, keep), given))
}

# One joint draw of the intercept and coefficients given everything else,
# with case weights when given.
joint_draw <- function(x, resp, v, p, sigma, prior, alpha_mean, alpha_prec,
                       first, alpha, beta, relax, weights = NULL) {
  .Call("vesk_joint_draw", x, resp, v, p, sigma, prior, alpha_mean,
        alpha_prec, as.integer(first), alpha, beta, relax, weights,
        PACKAGE = "vesk")
}
