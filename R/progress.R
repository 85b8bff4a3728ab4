# Progress of a fit through progressr: one progressor counts the iterations
# of every chain at every quantile level, and the samplers report to it
# between sweeps. progressr's handlers decide what is shown: nothing unless
# the user has asked for progress (progressr::handlers(global = TRUE) or
# progressr::with_progress()), and nothing in a non-interactive session
# unless the handlers are told otherwise.

# The reporter of a fit of `jobs` chains of `iter` iterations each, or NULL
# when progress is off or progressr is not installed. progress(job) gives
# the function that chain `job`'s sampler calls with its iterations done;
# an error in reporting is dropped rather than ending the fit. Chains run
# one after another in this session show a bar only once the fit has run
# `after` seconds, so a short fit shows none; in parallel each worker
# reports on its own and the bar is there from the start. The message names
# the chain and its iteration; the handler adds the time left (with
# progressr::handlers("cli"), for one). `envir` is the frame whose end
# closes the bar.
progress_of <- function(show, jobs, iter, parallel, after = 2,
                        envir = parent.frame()) {
  if (!isTRUE(show) || !requireNamespace("progressr", quietly = TRUE))
    return(NULL)
  # In doubles: four chains of 10^9 iterations pass the largest integer.
  total <- as.double(jobs) * as.double(iter)
  p <- progressr::progressor(steps = total, initiate = parallel,
                             envir = envir)
  # the reporter travels to the workers without the caller's frame
  envir <- NULL
  start <- as.double(Sys.time())   # in seconds
  shown <- parallel
  reported <- 0   # iterations passed on to the progressor
  at <- numeric(jobs)   # iterations done by each chain, as last heard
  function(job) {
    update <- function(it) {
      at[job] <<- it
      if (!shown && as.double(Sys.time()) - start >= after) {
        p(type = "initiate", steps = total, auto_finish = TRUE)
        shown <<- TRUE
      }
      if (!shown) return(invisible())
      done <- sum(at)
      p(message = sprintf("chain %d of %d: iteration %.0f of %.0f", job,
                          jobs, as.double(it), as.double(iter)),
        amount = done - reported)
      reported <<- done
    }
    function(it) tryCatch(update(it), error = function(e) NULL)
  }
}
