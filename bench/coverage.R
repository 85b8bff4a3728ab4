# Frequentist coverage of nominal 90% intervals for the slopes: the naive
# posterior intervals of the asymmetric Laplace working likelihood against
# the adjusted ones (confint(adjust = TRUE), Yang, Wang and He 2016).
#
#   R_LIBS=.lib Rscript bench/coverage.R [replicates] [cores]
#
# Designs, x1 ~ U(0, 3), errors that are not asymmetric Laplace:
#   normal          y = 1 + 2 x1 + x2 + e,             e ~ N(0, 1)
#   heteroscedastic y = 1 + 2 x1 + x2 + (1 + x1) e,    e ~ N(0, 1)
# with x2 ~ N(0, 1) and n = 500, at tau = 0.5 and 0.9;
#   t3 heteroscedastic, as heteroscedastic with e ~ t3, n = 200, tau = 0.9;
#   weighted, as normal with x2 ~ Bernoulli(0.5) and case weights of 1 or 3
#   (equally likely) on n = 200 distinct rows, at tau = 0.25.
# The true tau-quantile slopes are 2 and 1 under homoscedastic errors, and
# 2 + q and 1 under heteroscedastic ones (q the error's tau-quantile), since
# the spread grows with x1. Each fit: the defaults of vesk() but 2 chains of
# 3000 iterations. Coverage is reported with its Monte Carlo standard error.
#
# Measured (400 data sets a cell, Monte Carlo standard error 1.5 points;
# 52 minutes on 2 cores of a machine shared with other jobs, load about 7):
#                       tau    n  naive x1  naive x2  adjusted x1  adjusted x2
#   normal             0.50  500     80.5%     85.2%        91.2%        93.2%
#   heteroscedastic    0.50  500     78.0%     86.8%        89.2%        91.8%
#   normal             0.90  500     67.5%     67.5%        91.8%        89.2%
#   heteroscedastic    0.90  500     66.8%     71.0%        91.5%        91.8%
#   t3 heteroscedastic 0.90  200     64.2%     71.0%        89.2%        87.2%
#   weighted           0.25  200     75.5%     73.8%        92.2%        87.5%
# Adjusted coverage lies within 86% to 94% in every cell. Before the
# intercept's products in X' W^2 X were sum w^2 x (they were sum w x), the
# adjusted sds of the weighted design averaged 2.4, 2.2 and 1.5 times rq's
# nid sandwich sds (intercept, x1, x2) and covered 98.7% to 100%; now 1.01
# to 1.04 times (a separate check of 300 data sets of that design).
suppressMessages(library(vesk))

args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[[1]]) else 200L
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 2L
level <- 0.9

# The first four cells keep their seeds (1000 c + r for cell c, data set r).
cells <- rbind(
  expand.grid(errors = c("normal", "heteroscedastic"), tau = c(0.5, 0.9),
              n = 500L, stringsAsFactors = FALSE),
  data.frame(errors = c("t3 heteroscedastic", "weighted"), tau = c(0.9, 0.25),
             n = 200L))

one_replicate <- function(errors, tau, n, seed) {
  set.seed(seed)
  x1 <- stats::runif(n, 0, 3)
  weighted <- errors == "weighted"
  x2 <- if (weighted) stats::rbinom(n, 1, 0.5) else stats::rnorm(n)
  t3 <- errors == "t3 heteroscedastic"
  e <- if (t3) stats::rt(n, 3) else stats::rnorm(n)
  hetero <- errors %in% c("heteroscedastic", "t3 heteroscedastic")
  y <- 1 + 2 * x1 + x2 + (if (hetero) (1 + x1) * e else e)
  q <- if (t3) stats::qt(tau, 3) else stats::qnorm(tau)
  truth <- c(x1 = 2 + if (hetero) q else 0, x2 = 1)
  data <- data.frame(y, x1, x2, w = if (weighted) sample(c(1, 3), n, TRUE) else 1)
  fit <- if (weighted)
    vesk(y ~ x1 + x2, tau = tau, data = data, weights = w, iter = 3000L,
         chains = 2L)
  else vesk(y ~ x1 + x2, tau = tau, data = data, iter = 3000L, chains = 2L)
  covers <- function(ci) ci[, 1] < truth & truth < ci[, 2]
  c(naive = covers(confint(fit, parm = c("x1", "x2"), level = level)),
    adjusted = covers(confint(fit, parm = c("x1", "x2"), level = level,
                              adjust = TRUE)))
}

started <- Sys.time()
rows <- lapply(seq_len(nrow(cells)), function(c) {
  hits <- parallel::mclapply(seq_len(replicates), function(r) {
    one_replicate(cells$errors[c], cells$tau[c], cells$n[c],
                  seed = 1000L * c + r)
  }, mc.cores = cores)
  hits <- do.call(rbind, hits)
  rate <- colMeans(hits)
  data.frame(errors = cells$errors[c], tau = cells$tau[c], n = cells$n[c],
             naive_x1 = rate[["naive.x1"]], naive_x2 = rate[["naive.x2"]],
             adjusted_x1 = rate[["adjusted.x1"]],
             adjusted_x2 = rate[["adjusted.x2"]])
})
table <- do.call(rbind, rows)
cat(sprintf("Coverage of nominal %.0f%% intervals for the slopes, %d data sets a cell\n",
            100 * level, replicates))
cat(sprintf("(Monte Carlo standard error about %.1f points at 90%%)\n\n",
            100 * sqrt(0.9 * 0.1 / replicates)))
shown <- table
shown[4:7] <- lapply(shown[4:7], function(v) sprintf("%.1f%%", 100 * v))
print(shown, row.names = FALSE)
cat(sprintf("\n%.1f minutes on %d cores\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")), cores))
inside <- all(table[, c("adjusted_x1", "adjusted_x2")] >= 0.86 &
                table[, c("adjusted_x1", "adjusted_x2")] <= 0.94)
cat(if (inside) "Adjusted coverage lies within 86% to 94% in every cell.\n"
    else "Adjusted coverage leaves 86% to 94% in some cell.\n")
