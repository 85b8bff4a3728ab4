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

# Runs fun(1), ..., fun(n), each on its own stream; with `items`, a list of
# n, fun(i, items[[i]]), each item sent only to the worker that runs its
# job. The streams are the same whichever way the jobs run, so the results
# are too; and the session's generator is left as job_seeds() left it
# under every plan: future.apply moves it on after a parallel run, and a
# backend may draw from it to start its workers, so it is put back. A job
# that fails leaves it as it was before the streams were drawn.
#
# Under a future plan each job tells the session which process runs it
# (worker_job()). A run that ends before every result is in, by an
# interrupt or by an error from one of its jobs, stops the jobs still at
# work (stop_workers()), so that no worker goes on computing for a fit
# that has ended and the next fit finds its workers free.
run_jobs <- function(n, fun, items = NULL) {
  keeping_seed_on_error(jobs_on_streams(n, fun, items))
}

jobs_on_streams <- function(n, fun, items) {
  streams <- job_seeds(n)
  tasks <- if (is.null(items)) seq_len(n)
           else lapply(seq_len(n), function(i) list(i = i, item = items[[i]]))
  items <- NULL
  job <- stream_job(fun, streams)
  if (!use_future()) return(lapply(tasks, job))
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  workers <- new.env(parent = emptyenv())
  ended <- FALSE
  interrupted <- FALSE
  # before the generator is put back: starting workers again may draw
  on.exit(if (!ended) stop_workers(workers, interrupted), add = TRUE,
          after = FALSE)
  # forked workers share this session's loaded namespace; others get
  # the job packed so that they can find the package first
  job <- worker_job(job, packed = !inherits(future::plan(), "multicore"))
  out <- withCallingHandlers(
    future.apply::future_lapply(tasks, job, future.seed = streams),
    vesk_worker = function(c) {
      workers[[paste(c$host, c$pid)]] <- c[c("host", "pid", "busy")]
    },
    interrupt = function(e) interrupted <<- TRUE)
  ended <- TRUE
  out
}

# Stops the jobs of a run that has ended early: `workers` holds what the
# jobs told of their processes. A process on this machine that runs a job
# is interrupted, which ends its job within a second (a sampler notices
# an interrupt between two sweeps). The workers of a multisession or
# cluster plan that future started are then started again when the run
# was interrupted or a job was still at work: a worker that the interrupt
# reached outside the job, or one on another machine that can't be
# reached, would otherwise hold up the next fit until its job ended. A
# cluster of the user's own (plan(cluster, workers = cl)) is left as it
# is, and so are forked (multicore) workers, whose processes end with
# their jobs.
stop_workers <- function(workers, interrupted) {
  here <- Sys.info()[["nodename"]]
  busy <- Filter(function(w) isTRUE(w$busy), as.list(workers))
  for (w in busy)
    if (identical(w$host, here) && w$pid != Sys.getpid())
      tools::pskill(w$pid, tools::SIGINT)
  strategy <- future::plan("next")
  if ((interrupted || length(busy)) && inherits(strategy, "cluster") &&
      !inherits(formals(strategy)$workers, "cluster"))
    tryCatch(future::plan(future::plan("list"), substitute = FALSE,
                          .skip = FALSE),
             error = function(e) warning(
               "the workers of the future plan could not be started again ",
               "after the fit ended early: ", conditionMessage(e),
               "; set the plan again with future::plan()", call. = FALSE))
  invisible()
}

# Evaluates `code`; when it fails, the session's generator is put back as
# it was before, so that an error leaves .Random.seed unchanged (an
# interrupt leaves it as a whole fit would).
keeping_seed_on_error <- function(code) {
  before <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  tryCatch(code, error = function(e) {
    if (is.null(before)) {
      if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
        rm(".Random.seed", envir = globalenv())
    } else assign(".Random.seed", before, envir = globalenv())
    stop(e)
  })
}

# The job of a task (a job's number, or its number and item) on its stream,
# made apart from run_jobs() so that it carries none of the items.
stream_job <- function(fun, streams) {
  force(fun)
  force(streams)
  function(task) {
    if (is.list(task)) with_stream(streams[[task$i]], fun(task$i, task$item))
    else with_stream(streams[[task]], fun(task))
  }
}

# A job as a future's worker runs it, in a function that refers to
# nothing but base R. It tells the session, through an immediate
# condition that future relays while the run goes on, the machine and
# process it runs in and, when it ends, that it has ended; it does so
# first of all, so that an interrupt of the session finds the process
# however early in the job. An interrupt of that process ends the job with
# an error, which ends the future's chunk of jobs and returns it, so that
# the worker is free again.
#
# A worker in a process of its own (a cluster node, a multisession worker,
# a scheduler's job: `packed`) must load vesk before it can unserialise
# anything that refers to vesk's namespace, as every job does; and it
# looks for vesk in its own libraries, which need not hold the one this
# session loaded vesk from. So the job travels serialised: on the worker,
# the function puts the library vesk was loaded from first on the library
# path, unserialises the job (which loads vesk from that library) and runs
# it, then gives the worker its library path back. The job and the
# library are constants in the function's body, so that future does not
# send them a second time as globals. A forked worker shares this
# session's loaded namespace and runs the job as it is.
worker_job <- function(job, packed = TRUE) {
  home <- dirname(getNamespaceInfo("vesk", "path"))
  run <- if (packed) bquote({
    .libPaths(unique(c(.(home), libraries)))
    unserialize(.(serialize(job, NULL)))(i)
  }) else bquote(.(job)(i))
  eval(bquote(function(i) {
    libraries <- .libPaths()
    announce <- function(busy) signalCondition(structure(
      class = c("vesk_worker", "immediateCondition", "condition"),
      list(message = "", call = NULL, host = Sys.info()[["nodename"]],
           pid = Sys.getpid(), busy = busy)))
    announce(TRUE)
    on.exit({
      .libPaths(libraries)
      announce(FALSE)
    })
    tryCatch(.(run), interrupt = function(e) stop(structure(
      class = c("vesk_interrupted", "error", "condition"),
      list(message = "the fit was interrupted", call = NULL))))
  }), baseenv())
}

# How far apart the chains start when no starting values are given, on the
# samplers' scale: coefficient k uniformly within +-spread / sd(x_k) of 0,
# the spread being the response's standard deviation (2 for the latent
# utility of a binary response, and the latent response of an ordinal
# one); the intercept of a binary or ordinal model within +-spread (of the
# ordinal model's start, see run_chain_job()); sigma of a continuous model
# within a factor e of its start.
# Chains that start apart let R-hat show a chain that has not converged.
# Under the normal prior no coefficient starts beyond two prior standard
# deviations: a predictor far smaller than the response (possible with
# scale = FALSE) would start its coefficient at spread / sd(x_k), up to
# 1e300, while its posterior, which such a column hardly informs, is about
# its prior; the over-relaxed joint draw forgets a start only by the factor
# 'relax' a sweep, so such a start outlived the burn-in. With the default
# prior and standardised data the bound (200) is far above every start.
init_dispersal <- function(resp, x, intercept, prior = NULL) {
  spread <- if (resp$type %in% c("binary", "ordinal")) 2 else stats::sd(resp$y)
  # The standard deviations read the columns where they lie.
  sds <- column_stats(x, TRUE)[2, ]
  sds[!(sds > 0)] <- 1
  beta <- spread / sds
  if (!is.null(prior$beta_var)) beta <- pmin(beta, 2 * sqrt(prior$beta_var))
  list(beta = beta, alpha = if (intercept) spread else 0)
}

# Starting values of one chain, drawn from its own stream; the intercept
# around `alpha_centre` when the dispersal has one (a binary or ordinal
# model's offset), else around 0.
disperse <- function(values, dispersal) {
  values$beta_init <- stats::runif(length(dispersal$beta), -1, 1) *
    dispersal$beta
  if (!is.null(values$alpha_init)) {
    values$alpha_init <- stats::runif(1L, -1, 1) * dispersal$alpha
    if (!is.null(dispersal$alpha_centre))
      values$alpha_init <- values$alpha_init + dispersal$alpha_centre
  }
  if (!is.null(values$sigma_init))
    values$sigma_init <- values$sigma_init * exp(stats::runif(1L, -1, 1))
  values
}

# What each bound of a sampler holds, in the user's terms, and how many
# draws of what it holds a sweep makes: by the slots of the clamp counters
# of the R interface's path (normal and lasso priors) and of the
# adaptive-lasso guards. Kinds:
#   mixing    the mixing variables of the likelihood
#   variance  the coefficient variances of a lasso prior
#   sigma     sigma
#   penalty   lambda2, kappa, rho or delta
#   latent    the latent utilities of a binary response, or the latent
#             values of a censored response's censored rows
#   step      the step size of delta's Metropolis update
#   floor     a floor on an input of a draw: a squared residual or
#             coefficient near zero, a penalty scale near zero
# Sizes: "n" a draw per observation, "p" per coefficient, "1" one a sweep.
bound_slots <- list(
  clamp = data.frame(
    kind = c("mixing", "variance", "sigma", "penalty", "penalty", "penalty",
             "step", "latent"),
    size = c("n", "p", "1", "1", "1", "1", "1", "n"),
    stringsAsFactors = FALSE),
  qrc_al_mcmc = data.frame(
    kind = c("mixing", "variance", "sigma", "penalty", "penalty", "penalty",
             "step", "floor", "floor", "mixing", "floor", "floor", "floor",
             "variance", "floor", "floor"),
    size = c("n", "p", "1", "p", "1", "1", "1", "n", "n", "n", "p", "p",
             "p", "p", "p", "p"), stringsAsFactors = FALSE),
  qrb_al_mcmc = data.frame(
    kind = c("latent", "mixing", "variance", "sigma", "penalty", "penalty",
             "penalty", "step", "latent", "floor", "floor", "mixing",
             "floor", "floor", "floor", "variance", "floor", "floor"),
    size = c("n", "n", "p", "1", "p", "1", "1", "1", "n", "n", "n", "n",
             "p", "p", "p", "p", "p", "p"), stringsAsFactors = FALSE)
)

bound_kind_names <- c("mixing", "variance", "sigma", "penalty", "latent",
                      "step", "floor")

# What the bounds that were switched on did to the kept draws of a run:
# `counts` holds the run's counters over the sweeps after the burn-in
# (attribute "bounds_kept" of native_call()), n and p the observations and
# coefficients, `sweeps` the sweeps after the burn-in. A matrix with a
# column per kind of quantity and two rows: "held", how often its bounds
# held a draw, and "share", the largest share of the draws of one of its
# quantities that a bound held. NULL when no bound was switched on.
bounds_acted <- function(routine, values, counts, n, p, sweeps) {
  if (!is.null(values$guard)) {
    # a censored (ordinal) response's sampler has its observed-response
    # (binary) sampler's guards
    slots <- bound_slots[[sub("_(cens|ord)$", "_mcmc", routine)]]
    on <- values$guard == 1L
  } else {
    slots <- bound_slots$clamp
    on <- rep(isTRUE(values$clamp == 1L), nrow(slots))
  }
  if (!any(on) || is.null(counts)) return(NULL)
  draws <- c(n = n, p = p, `1` = 1)[slots$size] * max(sweeps, 1)
  share <- ifelse(on, counts / draws, 0)
  held <- ifelse(on, counts, 0)
  rbind(held = vapply(bound_kind_names, function(k) sum(held[slots$kind == k]), 0),
        share = vapply(bound_kind_names, function(k)
          max(0, share[slots$kind == k]), 0))
}
