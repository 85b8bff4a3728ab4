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
#
# Run from the repository root (about 2 minutes):
#   R_LIBS=/work/main/.lib Rscript bench/memory.R

options(width = 120)

n <- 1e6
p <- 20
iter <- 200
updates <- c("blocked", "one-at-a-time")

child <- function(update) c(
  "suppressPackageStartupMessages(library(vesk))",
  "status <- function(key) {",
  "  line <- grep(paste0('^', key, ':'), readLines('/proc/self/status'), value = TRUE)",
  "  as.numeric(gsub('[^0-9]', '', line)) * 1024",
  "}",
  sprintf("n <- %d; p <- %d; iter <- %d", n, p, iter),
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
  "rm(y)",
  "invisible(gc())",
  "before <- status('VmRSS')",
  sprintf("control <- vesk_control(update = '%s', progress = FALSE)", update),
  "seconds <- system.time(fit <- vesk(y ~ ., data = d, iter = iter, burnin = 0,",
  "                                  chains = 1, control = control))[['elapsed']]",
  "peak <- status('VmHWM')",
  "# The sampler alone, on the design the fit used.",
  "args <- vesk:::native_args('qrc_bqr_mcmc', fit$y, fit$x, iter, 1L)",
  "sampler <- system.time(vesk:::native_call('qrc_bqr_mcmc', args,",
  sprintf("  %s, -0.9))[['elapsed']]", update == "blocked"),
  "cat(peak, before, seconds, iter / sampler, '\\n')"
)

rows <- lapply(updates, function(update) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child(update), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE)
  v <- as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]])
  design <- n * p * 8
  data.frame(update = update, peak = v[1] / design, before_fit = v[2] / design,
             fit = (v[1] - v[2]) / design, fit_seconds = v[3],
             sweeps_per_second = v[4])
})
cat(sprintf("n = %g, p = %d, %d iterations, one chain; design %.0f MB\n",
            n, p, iter, n * p * 8 / 2^20))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
