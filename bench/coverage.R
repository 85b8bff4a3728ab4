# Frequentist coverage of nominal 90% intervals for the slopes: the naive
# posterior intervals of the asymmetric Laplace working likelihood against
# the adjusted ones (confint(adjust = TRUE), Yang, Wang and He 2016).
#
#   R_LIBS=.lib Rscript bench/coverage.R [replicates] [cores]
#
# Designs, n = 500, x1 ~ U(0, 3), x2 ~ N(0, 1), errors that are not
# asymmetric Laplace:
#   normal          y = 1 + 2 x1 + x2 + e,             e ~ N(0, 1)
#   heteroscedastic y = 1 + 2 x1 + x2 + (1 + x1) e,    e ~ N(0, 1)
# at tau = 0.5 and 0.9. The true tau-quantile slopes are 2 and 1 under
# normal errors, and 2 + q and 1 under heteroscedastic ones (q the normal
# tau-quantile), since the spread grows with x1. Each fit: the defaults of
# vesk() but 2 chains of 3000 iterations. Coverage is reported with its
# Monte Carlo standard error.
#
# Measured (200 data sets a cell, 6 minutes on one core): naive 82-86% at
# tau = 0.5 and 66-68.5% at tau = 0.9; adjusted 87.5-93.5% in every cell.
suppressMessages(library(vesk))

args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[[1]]) else 200L
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 2L
n <- 500L
level <- 0.9

cells <- expand.grid(errors = c("normal", "heteroscedastic"), tau = c(0.5, 0.9),
                     stringsAsFactors = FALSE)

one_replicate <- function(errors, tau, seed) {
  set.seed(seed)
  x1 <- stats::runif(n, 0, 3)
  x2 <- stats::rnorm(n)
  e <- stats::rnorm(n)
  hetero <- errors == "heteroscedastic"
  y <- 1 + 2 * x1 + x2 + (if (hetero) (1 + x1) * e else e)
  truth <- c(x1 = 2 + if (hetero) stats::qnorm(tau) else 0, x2 = 1)
  fit <- vesk(y ~ x1 + x2, tau = tau, data = data.frame(y, x1, x2),
              iter = 3000L, chains = 2L)
  covers <- function(ci) ci[, 1] < truth & truth < ci[, 2]
  c(naive = covers(confint(fit, parm = c("x1", "x2"), level = level)),
    adjusted = covers(confint(fit, parm = c("x1", "x2"), level = level,
                              adjust = TRUE)))
}

started <- Sys.time()
rows <- lapply(seq_len(nrow(cells)), function(c) {
  hits <- parallel::mclapply(seq_len(replicates), function(r) {
    one_replicate(cells$errors[c], cells$tau[c], seed = 1000L * c + r)
  }, mc.cores = cores)
  hits <- do.call(rbind, hits)
  rate <- colMeans(hits)
  data.frame(errors = cells$errors[c], tau = cells$tau[c],
             naive_x1 = rate[["naive.x1"]], naive_x2 = rate[["naive.x2"]],
             adjusted_x1 = rate[["adjusted.x1"]],
             adjusted_x2 = rate[["adjusted.x2"]])
})
table <- do.call(rbind, rows)
cat(sprintf("Coverage of nominal %.0f%% intervals for the slopes, %d data sets a cell, n = %d\n",
            100 * level, replicates, n))
cat(sprintf("(Monte Carlo standard error about %.1f points at 90%%)\n\n",
            100 * sqrt(0.9 * 0.1 / replicates)))
shown <- table
shown[3:6] <- lapply(shown[3:6], function(v) sprintf("%.1f%%", 100 * v))
print(shown, row.names = FALSE)
cat(sprintf("\n%.1f minutes on %d cores\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")), cores))
inside <- all(table[, c("adjusted_x1", "adjusted_x2")] >= 0.86 &
                table[, c("adjusted_x1", "adjusted_x2")] <= 0.94)
cat(if (inside) "Adjusted coverage lies within 86% to 94% in every cell.\n"
    else "Adjusted coverage leaves 86% to 94% in some cell.\n")
