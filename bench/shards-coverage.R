# Frequentist coverage of nominal 90% intervals for the slopes of a sharded
# fit (4 shards, combined by consensus Monte Carlo), naive and adjusted
# (confint(adjust = TRUE)), beside the unsharded fit of the same data sets.
#
#   R_LIBS=.lib Rscript bench/shards-coverage.R [replicates] [cores] [rows]
#
# Designs as in bench/coverage.R, x1 ~ U(0, 3), x2 ~ N(0, 1), errors that
# are not asymmetric Laplace:
#   normal          y = 1 + 2 x1 + x2 + e,             e ~ N(0, 1)
#   heteroscedastic y = 1 + 2 x1 + x2 + (1 + x1) e,    e ~ N(0, 1)
# at tau = 0.5 and 0.9, with n rows (by default 16000, 4000 a shard). The true
# tau-quantile slopes are 2 and 1 under homoscedastic errors, 2 + q and 1
# under heteroscedastic ones (q the error's tau-quantile). Each fit: the
# defaults of vesk() but 2 chains of 1500 iterations (500 burn-in).
# Coverage is reported with its Monte Carlo standard error.
#
# Measured (500 data sets a cell, Monte Carlo standard error 1.3 points;
# 36.5 minutes on 8 cores of a machine shared with other jobs):
#                          naive            adjusted
#                     tau  sharded  whole   sharded       whole
#   normal            0.5  80.2 79.4  80.2 80.2  88.2 89.8  88.0 90.2   (x1 x2)
#   heteroscedastic   0.5  79.4 82.2  80.0 82.2  88.4 87.6  90.0 87.4
#   normal            0.9  67.8 63.4  69.8 63.4  91.0 88.6  91.8 89.2
#   heteroscedastic   0.9  66.6 70.2  66.8 71.4  88.6 88.6  90.0 91.2
# The adjusted coverage of the sharded fits lies within 86% to 94% in every
# cell, as the unsharded fits' does; the naive intervals undercover alike.
suppressMessages(library(vesk))
options(width = 200)

args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[[1]]) else 200L
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 2L
rows <- if (length(args) >= 3) as.integer(args[[3]]) else 16000L
level <- 0.9
shards <- 4L

cells <- expand.grid(errors = c("normal", "heteroscedastic"),
                     tau = c(0.5, 0.9), n = rows, stringsAsFactors = FALSE)

one_replicate <- function(errors, tau, n, seed) {
  set.seed(seed)
  x1 <- stats::runif(n, 0, 3)
  x2 <- stats::rnorm(n)
  e <- stats::rnorm(n)
  hetero <- errors == "heteroscedastic"
  y <- 1 + 2 * x1 + x2 + (if (hetero) (1 + x1) * e else e)
  truth <- c(x1 = 2 + if (hetero) stats::qnorm(tau) else 0, x2 = 1)
  data <- data.frame(y, x1, x2)
  covers <- function(ci) ci[, 1] < truth & truth < ci[, 2]
  unlist(lapply(c(sharded = shards, whole = 1L), function(S) {
    fit <- suppressWarnings(vesk(y ~ x1 + x2, tau = tau, data = data,
                                 iter = 1500L, burnin = 500L, chains = 2L,
                                 shards = S))
    c(naive = covers(confint(fit, parm = c("x1", "x2"), level = level)),
      adjusted = covers(confint(fit, parm = c("x1", "x2"), level = level,
                                adjust = TRUE)))
  }))
}

started <- Sys.time()
clock <- proc.time()
rows <- lapply(seq_len(nrow(cells)), function(c) {
  hits <- parallel::mclapply(seq_len(replicates), function(r) {
    one_replicate(cells$errors[c], cells$tau[c], cells$n[c],
                  seed = 3000L * c + r)
  }, mc.cores = cores)
  rate <- colMeans(do.call(rbind, hits))
  data.frame(errors = cells$errors[c], tau = cells$tau[c], n = cells$n[c],
             t(rate), check.names = FALSE)
})
table <- do.call(rbind, rows)
cat(sprintf(paste("Coverage of nominal %.0f%% intervals for the slopes, %d data",
                  "sets a cell, %d shards against the unsharded fit\n"),
            100 * level, replicates, shards))
cat(sprintf("(Monte Carlo standard error about %.1f points at 90%%)\n\n",
            100 * sqrt(0.9 * 0.1 / replicates)))
shown <- table
shown[-(1:3)] <- lapply(shown[-(1:3)], function(v) sprintf("%.1f%%", 100 * v))
print(shown, row.names = FALSE)
cat(sprintf("\n%.1f minutes on %d cores (processor time of the workers not counted: %.0f s in this process)\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")), cores,
            sum((proc.time() - clock)[c(1, 2)])))
adjusted <- as.matrix(table[, grep("^sharded\\.adjusted", names(table))])
inside <- all(adjusted >= 0.86 & adjusted <= 0.94)
cat(if (inside) "Adjusted coverage of the sharded fits lies within 86% to 94% in every cell.\n"
    else "Adjusted coverage of the sharded fits leaves 86% to 94% in some cell.\n")
