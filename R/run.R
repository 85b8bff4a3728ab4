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
  # The standard deviations read the columns where they lie.
  sds <- column_stats(x, TRUE)[2, ]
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

# What each bound of a sampler holds, in the user's terms: the kind of
# quantity, by the slots of the clamp counters of the R interface's path
# (normal and lasso priors) and of the adaptive-lasso guards. Kinds:
#   mixing    the mixing variables of the likelihood
#   variance  the coefficient variances of a lasso prior
#   sigma     sigma
#   penalty   lambda2, kappa, rho or delta
#   latent    the latent utilities of a binary response
#   step      the step size of delta's Metropolis update
#   floor     a floor on an input of a draw (a residual or coefficient
#             near zero, a penalty scale near zero)
bound_kinds <- list(
  clamp = c("mixing", "variance", "sigma", "penalty", "penalty", "penalty",
            "step", "latent"),
  qrc_al_mcmc = c("mixing", "variance", "sigma", "penalty", "penalty",
                  "penalty", "step", "floor", "floor", "mixing", "floor",
                  "floor", "floor", "variance", "floor", "floor"),
  qrb_al_mcmc = c("latent", "mixing", "variance", "sigma", "penalty",
                  "penalty", "penalty", "step", "latent", "floor", "floor",
                  "mixing", "floor", "floor", "floor", "variance", "floor",
                  "floor")
)

# How often the bounds that were switched on acted in a run, summed by kind
# of quantity: the adaptive-lasso guard counters, or, under clamp, the
# counts of the R interface's path (attribute "bounds" of the run).
bounds_acted <- function(routine, draws, values, counts) {
  if (!is.null(draws$guard_count)) {
    kinds <- bound_kinds[[routine]]
    on <- values$guard == 1L
    counts <- draws$guard_count
  } else {
    if (!isTRUE(values$clamp == 1L) || is.null(counts)) return(NULL)
    kinds <- bound_kinds$clamp
    on <- rep(TRUE, length(kinds))
  }
  all_kinds <- c("mixing", "variance", "sigma", "penalty", "latent", "step",
                 "floor")
  vapply(all_kinds, function(k) sum(counts[on & kinds == k]), 0)
}
