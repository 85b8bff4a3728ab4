# Memory and speed of a large fit: n = 10^6 observations, 20 standard
# normal predictors, a continuous response, one chain of 200 iterations at
# tau = 0.5 under the default prior, with each coefficient update.
#
# Each configuration runs in a fresh R process, which builds the data frame
# column by column, fits y ~ . through vesk() and reads its peak resident
# memory (VmHWM in /proc/self/status, Linux only). Reported, as multiples
# of the size of the design, n x p x 8 bytes:
#   peak        the process's peak resident memory over its whole life:
#               R itself, the data frame, the fit;
#   before fit  resident memory just before vesk() is called (R and the
#               data frame);
#   fit         the peak less that, what the fit added at its height.
# The sweeps per second are those of the sampler alone: the same chain run
# again through the sampler's .Call entry on the fit's own design, so that
# building the design drops out. The fit's whole time is shown beside.
# Last, a fit of the same size that would run for minutes is interrupted
# with SIGINT, as Ctrl-C would, once it is sweeping: the seconds from the
# signal to the end of the fit are at most one sweep and the tenth of a
# second between two checks for an interrupt.
#
# Run from the repository root (about 5 minutes on two quiet cores):
#   R_LIBS=.lib Rscript bench/memory.R
#
# Measured on two cores, once shared with other work (load average about
# 5) and once nearly idle:
#   peak 2.74 times the design with either update (R and the data frame
#   1.64 of it, the fit 1.10); the sampler alone 1.8 to 2.2 sweeps per
#   second blocked and 2.4 to 3.3 one at a time; an interrupt ended the fit
#   0.36 to 0.63 s (blocked) and 0.15 to 0.18 s (one at a time) after the
#   signal. Before the design was held once, the peak was 7.98 times the
#   design.
#
# Measured again once group and smooth terms and the diagnostics by
# posterior were in (two cores, one other job running):
#   peak 3.12 times the design with either update (R and the data frame
#   1.82, the fit 1.31; the sampler alone 2.8 sweeps per second blocked
#   and 7.0 one at a time), of which R and the data frame rose by 0.18:
#   library(vesk) now loads bayesplot, with ggplot2 and its imports, and
#   nlme, whose generics vesk re-exports (112 MB resident against 60 MB),
#   and the fit by 0.21: copies of the response that its checks and
#   statistics left for R's collector still lay beside the design when the
#   chains allocated their vectors. With those collected before a large
#   design's chains run: peak 3.02 with either update (R and the data
#   frame 1.82, the fit 1.20; 3.3 and 5.3 sweeps per second; an interrupt
#   ended the fit 0.42 s and 0.12 s after the signal). What remains is
#   the design (1.00), the standardised response and the chains' vectors
#   (0.15), and R with its packages (0.70, of which R alone 0.32).
#
# Measured once a design of the data's double columns this large is read
# where it lies, standardised as the chains read each value (the matrix
# rows: the same fit with options(vesk.column_design = Inf), which binds
# and standardises a copy as before; two cores, nearly idle):
#   update         design   peak  before fit  fit   sweeps/s
#   blocked        columns  2.14  1.82        0.33  6.74
#   one-at-a-time  columns  2.14  1.82        0.33  7.24
#   blocked        matrix   3.02  1.82        1.20  7.73
#   one-at-a-time  matrix   3.02  1.82        1.20  10.31
#   an interrupt ended the fit 0.02 s (blocked) and 0.13 s (one at a time)
#   after the signal.
# The fit now adds a third of the design: the standardised response and
# the chains' vectors, and what the checks leave before them. Reading the
# columns costs a subtraction and a division per value, in every pass over
# the design: 13% of the blocked sweep's speed and 30% of the one at a
# time, whose two passes per coefficient read each value twice.
#
# Measured once a fit copies the columns it keeps from a data.table, whose
# columns data.table's `:=` and set() change in place (blocked update; two
# cores shared with other work):
#   data            design   peak  before fit  fit
#   data frame      columns  2.15  1.82        0.32
#   data.table      columns  3.02  1.83        1.19
# The copy of the design's columns and of the response costs what the
# matrix did; a data frame's columns are still read where they lie.

options(width = 120)

n <- 1e6
p <- 20
iter <- 200
updates <- c("blocked", "one-at-a-time")
# the design as the data's columns (vesk's way for a design this large) or
# bound into a standardised matrix (its way for small ones); and the data
# frame's columns given as a data.table, which the fit copies
designs <- c(columns = 0, matrix = Inf, `columns, data.table` = 0)

child <- function(update, design = 0, table = FALSE) c(
  "suppressPackageStartupMessages(library(vesk))",
  "status <- function(key) {",
  "  line <- grep(paste0('^', key, ':'), readLines('/proc/self/status'), value = TRUE)",
  "  as.numeric(gsub('[^0-9]', '', line)) * 1024",
  "}",
  sprintf("n <- %d; p <- %d; iter <- %d", n, p, iter),
  sprintf("options(vesk.column_design = %s)", format(design)),
  "set.seed(1)",
  "d <- vector('list', p)",
  "y <- rnorm(n)",
  "for (k in seq_len(p)) {",
  "  d[[k]] <- rnorm(n)",
  "  y <- y + d[[k]] * (k - 10) / 10",
  "}",
  "names(d) <- paste0('x', seq_len(p))",
  "d <- as.data.frame(d)",
  "d$y <- y",
  if (table) "d <- data.table::setDT(d)",
  "rm(y)",
  "invisible(gc())",
  "before <- status('VmRSS')",
  sprintf("control <- vesk_control(update = '%s', progress = FALSE)", update),
  "seconds <- system.time(fit <- vesk(y ~ ., data = d, iter = iter, burnin = 0,",
  "                                  chains = 1, control = control))[['elapsed']]",
  "peak <- status('VmHWM')",
  "# The sampler alone, on the design as the fit's chains read it.",
  "xs <- if (inherits(fit$x, 'vesk_columns')) vesk:::standardised_design(fit$x, fit$scaling) else",
  "  vesk:::apply_scaling(fit$x, fit$scaling)",
  "ys <- vesk:::scale_response(fit$y, fit$scaling)",
  "args <- vesk:::native_args('qrc_bqr_mcmc', ys, xs, iter, 1L)",
  "sampler <- system.time(vesk:::native_call('qrc_bqr_mcmc', args,",
  sprintf("  %s, -0.9))[['elapsed']]", update == "blocked"),
  "cat(peak, before, seconds, iter / sampler, '\\n')"
)

runs <- expand.grid(update = updates, design = names(designs),
                    stringsAsFactors = FALSE)
rows <- lapply(seq_len(nrow(runs)), function(r) {
  update <- runs$update[r]
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child(update, designs[[runs$design[r]]],
                   table = grepl("data.table", runs$design[r])), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE)
  v <- as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]])
  design <- n * p * 8
  data.frame(update = update, design = runs$design[r], peak = v[1] / design,
             before_fit = v[2] / design,
             fit = (v[1] - v[2]) / design, fit_seconds = v[3],
             sweeps_per_second = v[4])
})
cat(sprintf("n = %g, p = %d, %d iterations, one chain; design %.0f MB\n",
            n, p, iter, n * p * 8 / 2^20))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

# The interrupt: a child fits with 10^5 iterations and reports, from its
# interrupt handler, when the fit ended.
interrupted <- function(update) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ready <- file.path(dir, "ready")
  ended <- file.path(dir, "ended")
  script <- file.path(dir, "child.R")
  lines <- child(update)
  fit_at <- grep("^seconds <- system.time", lines)
  writeLines(c(lines[seq_len(fit_at - 1L)],
    sprintf("cat(Sys.getpid(), '\\n', file = '%s')", ready),
    "ended <- tryCatch({",
    "  vesk(y ~ ., data = d, iter = 1e5, chains = 1, control = control)",
    "  NA",
    "}, interrupt = function(e) as.numeric(Sys.time()))",
    sprintf("cat(format(ended, digits = 15), '\\n', file = '%s')", ended)),
    script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
          wait = FALSE)
  while (!file.exists(ready) || !length(readLines(ready, warn = FALSE)))
    Sys.sleep(0.1)
  pid <- as.integer(readLines(ready))
  Sys.sleep(10)  # the design is built and the sampler is sweeping
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(ended) || !length(readLines(ended, warn = FALSE)))
    Sys.sleep(0.05)
  as.numeric(readLines(ended)) - signalled
}
latency <- vapply(updates, interrupted, 0)
cat("\nSeconds from SIGINT to the end of the fit:\n")
print(round(latency, 3))
