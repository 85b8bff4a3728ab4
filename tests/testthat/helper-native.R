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
  nkeep <- if (keep > 0) max(r %/% keep, 1L) else 1L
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

run_native <- function(routine, args) {
  do.call(.Fortran, c(list(routine), args, list(NAOK = TRUE, PACKAGE = "vesk")))
}
run_qrc <- function(args) run_native("qrc_bqr_mcmc", args)

# A small binary problem drawn from the latent model, the same at every call.
binary_fixture <- function(n = 40, beta = c(1, -1)) {
  fx <- continuous_fixture(n, length(beta))
  z <- 0.3 + fx$x %*% beta + with_seed(102, rnorm(n))
  list(x = fx$x, y = as.integer(z > 0))
}

# The 19 arguments of qrb_bqr_mcmc in call order, outputs at a sentinel.
qrb_args <- function(y, x, r = 20L, keep = 2L, p = 0.5, beta_var = 10,
                     clamp = 0L, normalize = 0L, fix_first = 0L,
                     norm_excl_alpha = 0L, alpha_mean = 0, alpha_prec = 0,
                     beta_init = rep(0, ncol(x)), alpha_init = 0,
                     n = nrow(x), nvar = ncol(x)) {
  nkeep <- if (keep > 0) max(r %/% keep, 1L) else 1L
  list(
    n = as.integer(n), nvar = as.integer(nvar), r = as.integer(r),
    keep = as.integer(keep), y = as.integer(y), p = as.double(p),
    x = as.double(x), beta_var = as.double(beta_var),
    clamp = as.integer(clamp), normalize = as.integer(normalize),
    fix_first = as.integer(fix_first),
    norm_excl_alpha = as.integer(norm_excl_alpha),
    alpha_mean = as.double(alpha_mean), alpha_prec = as.double(alpha_prec),
    beta_draws = rep(-99, nkeep * max(ncol(x), 1L)),
    alpha_draws = rep(-99, nkeep), sigma_draws = rep(-99, nkeep),
    beta_init = as.double(beta_init), alpha_init = as.double(alpha_init)
  )
}
run_qrb <- function(args) run_native("qrb_bqr_mcmc", args)

# The stored draws of a run as a list of beta (nkeep x nvar), alpha, sigma.
stored_draws <- function(out) {
  nkeep <- length(out$alpha_draws)
  list(beta = matrix(out$beta_draws, nkeep), alpha = out$alpha_draws,
       sigma = out$sigma_draws)
}

with_seed <- function(seed, code) {
  set.seed(seed)
  code
}
