# Calling the registered routines directly, with every argument by name.

# A small continuous problem, the same at every call.
continuous_fixture <- function(n = 30, nvar = 2) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, globalenv()))
  set.seed(101)
  x <- matrix(rnorm(n * nvar), n, nvar)
  list(x = x, y = drop(1 + x %*% seq_len(nvar) + rnorm(n)))
}

# The 20 arguments of qrc_bqr_mcmc in call order. Output arrays are filled
# with a sentinel, so that positions the routine leaves alone show.
qrc_args <- function(y, x, r = 20L, keep = 2L, p = 0.5, beta_var = 100,
                     sigma_shape = 1, sigma_rate = 1, arg11 = 0,
                     sigma_init = 1, clamp = 0L, alpha_mean = 0,
                     alpha_prec = 0, beta_init = rep(0, ncol(x)), arg20 = 0,
                     n = nrow(x), nvar = ncol(x)) {
  nkeep <- max(r %/% keep, 1L)
  list(
    n = as.integer(n), nvar = as.integer(nvar), r = as.integer(r),
    keep = as.integer(keep), y = as.double(y), p = as.double(p),
    x = as.double(x), beta_var = as.double(beta_var),
    sigma_shape = as.double(sigma_shape), sigma_rate = as.double(sigma_rate),
    arg11 = arg11, sigma_init = as.double(sigma_init),
    clamp = as.integer(clamp), alpha_mean = as.double(alpha_mean),
    alpha_prec = as.double(alpha_prec),
    beta_draws = rep(-99, nkeep * max(ncol(x), 1L)),
    alpha_draws = rep(-99, nkeep), sigma_draws = rep(-99, nkeep),
    beta_init = as.double(beta_init), arg20 = arg20
  )
}

run_qrc <- function(args) {
  do.call(.Fortran, c(list("qrc_bqr_mcmc"), args,
                     list(NAOK = TRUE, PACKAGE = "vesk")))
}

# The stored draws of a run as a list of beta (nkeep x nvar), alpha, sigma.
qrc_draws <- function(out) {
  nkeep <- length(out$alpha_draws)
  list(beta = matrix(out$beta_draws, nkeep), alpha = out$alpha_draws,
       sigma = out$sigma_draws)
}

with_seed <- function(seed, code) {
  set.seed(seed)
  code
}
