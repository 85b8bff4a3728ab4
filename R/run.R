# Running the chains: one random-number stream per chain, one after another
# in this session or in parallel through future.apply.

# L'Ecuyer-CMRG streams for n chains. One draw from the session's generator
# picks them, so set.seed() before a fit fixes every stream; the session's
# generator is left as that draw left it.
job_seeds <- function(n) {
  seed <- sample.int(.Machine$integer.max, 1L)
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  streams <- vector("list", n)
  stream <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(n)) {
    streams[[i]] <- stream
    stream <- parallel::nextRNGStream(stream)
  }
  streams
}

# Evaluates `code` with R's generator set to `stream`, then puts the
# session's generator back.
with_stream <- function(stream, code) {
  session <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(session)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", session, envir = globalenv()))
  assign(".Random.seed", stream, envir = globalenv())
  code
}

# Whether the user has set a parallel future plan that future.apply can use.
use_future <- function() {
  requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("future", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# Runs fun(1), ..., fun(n), each on its own stream. The streams are the
# same whichever way the jobs run, so the results are too.
run_jobs <- function(n, fun) {
  streams <- job_seeds(n)
  job <- function(i) with_stream(streams[[i]], fun(i))
  if (use_future()) {
    future.apply::future_lapply(seq_len(n), job, future.seed = streams,
                                future.packages = "vesk")
  } else {
    lapply(seq_len(n), job)
  }
}

# How far apart the chains start when no starting values are given, on the
# samplers' scale: coefficient k uniformly within +-spread / sd(x_k) of 0,
# the spread being the response's standard deviation (2 for the latent
# utility of a binary response); the intercept of a binary model within
# +-spread; sigma of a continuous model within a factor e of its start.
# Chains that start apart let R-hat show a chain that has not converged.
init_dispersal <- function(resp, x, intercept) {
  spread <- if (resp$type == "binary") 2 else stats::sd(resp$y)
  sds <- vapply(seq_len(ncol(x)), function(k) stats::sd(x[, k]), 0)
  sds[!(sds > 0)] <- 1
  list(beta = spread / sds, alpha = if (intercept) spread else 0)
}

# Starting values of one chain, drawn from its own stream.
disperse <- function(values, dispersal) {
  values$beta_init <- stats::runif(length(dispersal$beta), -1, 1) *
    dispersal$beta
  if (!is.null(values$alpha_init))
    values$alpha_init <- stats::runif(1L, -1, 1) * dispersal$alpha
  if (!is.null(values$sigma_init))
    values$sigma_init <- values$sigma_init * exp(stats::runif(1L, -1, 1))
  values
}

# What each adaptive-lasso guard bounds, by slot.
guard_names <- list(
  qrc_al_mcmc = c(
    "v (mixing variables)", "s (coefficient variances)", "sigma", "kappa",
    "rho", "delta", "Metropolis step of delta", "psi of the mixing draws",
    "chi of the mixing draws", "raw mixing draws",
    "kappa in the variance draws", "psi of the variance draws",
    "chi of the variance draws", "raw variance draws",
    "kappa and the rate of sigma", "kappa and the rate of rho"),
  qrb_al_mcmc = c(
    "latent utility bounds", "v (mixing variables)",
    "s (coefficient variances)", "sigma", "kappa", "rho", "delta",
    "Metropolis step of delta", "initial latent variances",
    "psi of the mixing draws", "chi of the mixing draws", "raw mixing draws",
    "kappa in the variance draws", "psi of the variance draws",
    "chi of the variance draws", "raw variance draws",
    "kappa and the rate of sigma", "kappa and the rate of rho")
)

# How often a bound acted in a run: the guard counters of the adaptive
# lasso, or, under clamp, the stored draws held at a bound.
bounds_acted <- function(routine, draws, values) {
  if (!is.null(draws$guard_count))
    return(stats::setNames(draws$guard_count, guard_names[[routine]]))
  if (!isTRUE(values$clamp == 1L)) return(NULL)
  limits <- list(sigma = c(1e-6, 1e6), lambda2 = c(1e-4, 1e4),
                 rho = c(1e-3, 1e3), delta = c(1e-3, 1e3))
  limits <- limits[names(limits) %in% names(draws)]
  vapply(names(limits), function(q) sum(draws[[q]] %in% limits[[q]]), 0)
}
