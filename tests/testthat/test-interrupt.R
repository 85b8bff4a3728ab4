# A user interrupt stops a fit between two sweeps of its sampler: within a
# second, with the sampler's storage released and R's generator left as a
# whole fit leaves it, so that the session fits again. Driven in a child R
# session that this process interrupts with SIGINT, as Ctrl-C would.

# Writes `lines` to a script and starts Rscript on it in the background.
start_child <- function(lines, dir) {
  script <- file.path(dir, "child.R")
  writeLines(lines, script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"),
          wait = FALSE, env = paste0("R_LIBS=", shQuote(libs)))
}

# The files through which the child tells its process id, that it is
# ready and that it is done.
child_files <- function(dir) {
  files <- file.path(dir, c("pid", "ready", "done"))
  names(files) <- c("pid", "ready", "done")
  files
}

# The child's first lines: vesk loaded, `files` known, its process id told,
# the seed set and 2000 rows to come.
child_preamble <- function(files) {
  c("library(vesk)",
    sprintf("files <- c(pid = '%s', ready = '%s', done = '%s')",
            files[["pid"]], files[["ready"]], files[["done"]]),
    "cat(Sys.getpid(), '\\n', file = files[['pid']])",
    "set.seed(1)",
    "n <- 2000")
}

# Waits until file `path` has at least `n` whole lines, ended by a newline
# (the child may be writing the next); NULL after `timeout` s.
wait_lines <- function(path, n, timeout) {
  until <- Sys.time() + timeout
  while (Sys.time() < until) {
    size <- if (file.exists(path)) file.size(path) else 0
    text <- if (size > 0) readChar(path, size, useBytes = TRUE) else ""
    ends <- gregexpr("\n", text, fixed = TRUE)[[1]]
    whole <- sum(ends > 0)
    if (whole >= n) return(strsplit(substr(text, 1, ends[whole] - 1), "\n",
                                    fixed = TRUE)[[1]])
    Sys.sleep(0.02)
  }
  NULL
}

test_that("an interrupt stops every sampler within a second and the session fits again", {
  skip_on_cran()
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- child_files(dir)
  # Each fit would run for a minute or more: 10^5 sweeps at n = 2000.
  start_child(c(
    child_preamble(files),
    "d <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n))",
    "d$y <- d$a - d$b + rnorm(n)",
    "d$z <- as.integer(d$y > 0)",
    "cases <- expand.grid(response = c('y', 'z'), prior = c('normal', 'lasso', 'adaptive_lasso'),",
    "                     update = c('blocked', 'one-at-a-time'), stringsAsFactors = FALSE)",
    "priors <- list(normal = prior_normal(), lasso = prior_lasso(), adaptive_lasso = prior_adaptive_lasso())",
    "# Whether the interrupt was signalled from within a sampler's run.",
    "in_sampler <- function() any(vapply(sys.calls(), function(cl) identical(cl[[1]], quote(native_call)), TRUE))",
    "for (k in seq_len(nrow(cases))) {",
    "  cs <- cases[k, ]",
    "  set.seed(k)",
    "  seen <- NA",
    "  cat(k, '\\n', file = files[['ready']], append = TRUE)",
    "  ended <- tryCatch(withCallingHandlers(",
    "    vesk(as.formula(paste(cs$response, '~ a + b + c')), data = d, prior = priors[[cs$prior]],",
    "         iter = 1e5, chains = 1, control = vesk_control(update = cs$update)),",
    "    interrupt = function(e) seen <<- in_sampler()),",
    "    interrupt = function(e) as.numeric(Sys.time()))",
    "  # A whole fit leaves the session's generator one draw on.",
    "  after <- .Random.seed",
    "  set.seed(k); invisible(sample.int(.Machine$integer.max, 1L))",
    "  cat(k, format(ended, digits = 15), seen, identical(after, .Random.seed), '\\n',",
    "      file = files[['done']], append = TRUE)",
    "}",
    "# The session goes on: the generator works and a fit is reproducible.",
    "u <- runif(1)",
    "set.seed(3); a <- vesk(y ~ a + b, data = d[1:200, ], iter = 200, chains = 2)",
    "set.seed(3); b <- vesk(y ~ a + b, data = d[1:200, ], iter = 200, chains = 2)",
    "cat('again', is.finite(u), identical(a$fits, b$fits), '\\n', file = files[['done']], append = TRUE)"
  ), dir)
  pid <- as.integer(wait_lines(files[["pid"]], 1, 60))
  expect_length(pid, 1)
  cases <- 12
  finished <- FALSE
  # A child left running by a failure is ended.
  on.exit(if (!finished) tools::pskill(pid, tools::SIGKILL), add = TRUE,
          after = FALSE)
  for (k in seq_len(cases)) {
    expect_false(is.null(wait_lines(files[["ready"]], k, 60)), info = k)
    # Time for the fit to set up and its sampler to start sweeping.
    Sys.sleep(1)
    signalled <- as.numeric(Sys.time())
    tools::pskill(pid, tools::SIGINT)
    done <- wait_lines(files[["done"]], k, 30)
    expect_false(is.null(done), info = sprintf("fit %d stops within 30 s", k))
    if (is.null(done)) return()
    fields <- strsplit(trimws(done[k]), " ")[[1]]
    expect_identical(fields[c(1, 3, 4)], c(as.character(k), "TRUE", "TRUE"),
                     info = paste("fit", k, ": interrupted in the sampler, generator as after a fit"))
    expect_lt(as.numeric(fields[2]) - signalled, 1)
  }
  done <- wait_lines(files[["done"]], cases + 1, 60)
  finished <- !is.null(done)
  expect_identical(done[cases + 1], "again TRUE TRUE ")
})

# The CPU seconds that process `pid` has used (user and system), from
# /proc; NA once it has ended.
cpu_seconds <- function(pid, tick) {
  stat <- sprintf("/proc/%d/stat", pid)
  line <- tryCatch(readLines(stat, warn = FALSE), error = function(e) NULL,
                   warning = function(w) NULL)
  if (!length(line)) return(NA_real_)
  # the fields after the command's name, which is in parentheses
  fields <- strsplit(sub(".*\\) ", "", line), " ")[[1]]
  sum(as.numeric(fields[12:13])) / tick
}

# The processes whose parent is `pid`.
children_of <- function(pid) {
  stats <- Sys.glob("/proc/[0-9]*/stat")
  parents <- vapply(stats, function(f) {
    line <- tryCatch(readLines(f, warn = FALSE), error = function(e) "",
                     warning = function(w) "")
    as.integer(strsplit(sub(".*\\) ", "", line), " ")[[1]][2])
  }, 0L)
  as.integer(basename(dirname(stats[!is.na(parents) & parents == pid])))
}

# Which of `pids` computed for more than a tenth of the `seconds` that
# follow: a sampler's, even on a loaded machine; an idle worker waits on
# its connection without computing, and a process that has ended does not.
busy <- function(pids, tick, seconds = 1) {
  before <- vapply(pids, cpu_seconds, 0, tick = tick)
  Sys.sleep(seconds)
  after <- vapply(pids, cpu_seconds, 0, tick = tick)
  !is.na(after) & !is.na(before) & after - before > seconds / 10
}

test_that("an interrupt stops every worker of a parallel fit and the next fit finds them free", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"))
  tick <- as.numeric(system2("getconf", "CLK_TCK", stdout = TRUE))
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- child_files(dir)
  # Each fit would keep two workers at work for many minutes: 10^6 sweeps
  # at n = 2000, two chains or two shards of one chain. A multisession
  # plan's workers are asked for their process ids before the fit; a
  # multicore plan's are forked by the fit, children of the session.
  cases <- data.frame(plan = c("multisession", "multisession", "multicore"),
                      shards = c(1, 2, 1))
  start_child(c(
    child_preamble(files),
    "d <- data.frame(a = rnorm(n), b = rnorm(n))",
    "d$y <- d$a - d$b + rnorm(n)",
    "workers <- function() unlist(future.apply::future_lapply(1:2, function(i) {",
    "  Sys.sleep(0.5)",
    "  Sys.getpid()",
    "}))",
    sprintf("plans <- c(%s)", paste0("'", cases$plan, "'", collapse = ", ")),
    sprintf("shards <- c(%s)", paste(cases$shards, collapse = ", ")),
    "for (k in seq_along(plans)) {",
    "  future::plan(plans[k], workers = 2)",
    "  cat(k, if (plans[k] == 'multisession') workers(), '\\n', file = files[['ready']], append = TRUE)",
    "  ended <- tryCatch(vesk(y ~ a + b, data = d, shards = shards[k], iter = 1e6,",
    "                         chains = 2 / shards[k]), interrupt = function(e) 'interrupted')",
    "  cat(k, ended, '\\n', file = files[['done']], append = TRUE)",
    "  fit <- suppressWarnings(vesk(y ~ a + b, data = d[1:300, ], iter = 200, chains = 2))",
    "  cat(k, 'again', inherits(fit, 'vesk'), '\\n', file = files[['done']], append = TRUE)",
    "}"
  ), dir)
  pid <- as.integer(wait_lines(files[["pid"]], 1, 60))
  expect_length(pid, 1)
  finished <- FALSE
  seen <- integer()
  # A child left running by a failure is ended, and so are its workers.
  on.exit(if (!finished) for (p in c(pid, seen)) tools::pskill(p, tools::SIGKILL),
          add = TRUE, after = FALSE)
  for (k in seq_len(nrow(cases))) {
    info <- sprintf("%s plan, %d shard(s)", cases$plan[k], cases$shards[k])
    ready <- wait_lines(files[["ready"]], k, 60)
    expect_false(is.null(ready), info = info)
    if (is.null(ready)) return()
    # Time for the fit to set up and its workers to start sweeping.
    Sys.sleep(1.5)
    procs <- if (cases$plan[k] == "multicore") children_of(pid)
             else as.integer(strsplit(trimws(ready[k]), " ")[[1]][-1])
    seen <- c(seen, procs)
    expect_length(procs, 2)
    expect_true(all(busy(procs, tick, 0.5)), info = paste(info, ": the workers were at work"))
    tools::pskill(pid, tools::SIGINT)
    done <- wait_lines(files[["done"]], 2 * k - 1, 30)
    expect_false(is.null(done), info = paste(info, ": the fit stops"))
    if (is.null(done)) return()
    expect_identical(done[2 * k - 1], paste(k, "interrupted "), info = info)
    expect_false(any(busy(procs, tick)), info = paste(info, ": no worker goes on computing"))
    done <- wait_lines(files[["done"]], 2 * k, 30)
    expect_identical(done[2 * k], paste(k, "again TRUE "),
                     info = paste(info, ": the next fit runs at once"))
    if (is.null(done)) return()
  }
  finished <- TRUE
})
