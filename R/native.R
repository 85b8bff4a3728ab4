# Thin wrappers around the registered samplers. Each takes its arguments by
# name, calls the routine through .Fortran and returns the stored draws.

nkeep_of <- function(r, keep) as.integer(r %/% keep)

qrc_bqr_native <- function(y, x, p, r, keep = 1L, beta_var = 100,
                           sigma_shape = 0.01, sigma_rate = 0.01,
                           sigma_init = 1, clamp = FALSE, alpha_mean = 0,
                           alpha_prec = 0, beta_init = rep(0, ncol(x))) {
  x <- as.matrix(x)
  nvar <- ncol(x)
  nkeep <- nkeep_of(r, keep)
  out <- .Fortran("qrc_bqr_mcmc",
    n = nrow(x), nvar = nvar, r = as.integer(r), keep = as.integer(keep),
    y = as.double(y), p = as.double(p), x = as.double(x),
    beta_var = as.double(beta_var), sigma_shape = as.double(sigma_shape),
    sigma_rate = as.double(sigma_rate), 0, sigma_init = as.double(sigma_init),
    clamp = as.integer(clamp), alpha_mean = as.double(alpha_mean),
    alpha_prec = as.double(alpha_prec),
    beta_draws = double(nkeep * nvar), alpha_draws = double(nkeep),
    sigma_draws = double(nkeep), beta_init = as.double(beta_init), 0,
    PACKAGE = "vesk"
  )
  list(
    beta = matrix(out$beta_draws, nkeep, nvar, dimnames = list(NULL, colnames(x))),
    alpha = out$alpha_draws,
    sigma = out$sigma_draws
  )
}
