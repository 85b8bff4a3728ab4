# Group terms with a binary and with an ordinal response: do the fits
# recover the coefficients and group standard deviations of a simulated
# model?
#
#   R_LIBS=.lib Rscript bench/grouped-latent.R [replicates]
#
# The data follow vesk's model itself, so that its parameters are the
# truth: for group j of m = 100 (10 rows each) and row i,
#   z_i = 0.5 + 1.0 x_i - 0.7 w_j + u_j0 + u_j1 x_i + e_i,
# x_i ~ N(0, 1), w_j ~ N(0, 1) a group-level predictor, the group effects
# independent normal with sds 1.0 (intercept) and 0.5 (slope on x), and
# e_i asymmetric Laplace at level tau with scale 1 (whose tau-quantile is
# 0, the latent scale that the binary and ordinal models hold at 1).
#   binary:  y_i = 1 where z_i > 0,           y ~ x + w + (1 | g),
#            the slope's effects left out of the data (sd 0);
#   ordinal: y_i = 1, 2, 3, 4 cut at 0, 1.5, 3, y ~ x + w + (1 + x || g).
# Each design is fitted at tau = 0.25 and 0.5 with vesk's defaults (4
# chains), for `replicates` data sets (seeds 1, 2, ...). Printed per
# parameter: the truth, the posterior median and 95% interval of each
# replicate, whether the interval covers the truth, and the fit's
# smallest bulk ESS and its processor and elapsed seconds.
#
# Measured (`... grouped-latent.R 3`, on the shared two-core machine with
# other work running; 4 chains of 6000 iterations on 1000 rows):
#
#   95% intervals covering the truth, of 3 replicates x parameters:
#     binary  tau = 0.25: 10 of 12 (the intercept once, x once)
#     binary  tau = 0.50: 12 of 12
#     ordinal tau = 0.25: 20 of 21 (cut[3|4] once)
#     ordinal tau = 0.50: 19 of 21 (cut[3|4] once, the intercept once)
#   posterior medians of the group standard deviations (truth 1 and 0.5):
#     binary  sd_g__Intercept 0.70, 1.17, 1.02 (0.25); 0.92, 1.06, 0.90 (0.5)
#     ordinal sd_g__Intercept 0.73, 1.04, 0.92 (0.25); 0.75, 0.96, 0.95 (0.5)
#     ordinal sd_g__x         0.81, 0.50, 0.65 (0.25); 0.59, 0.67, 0.57 (0.5)
#   smallest bulk ESS of a fit: binary 156 to 714, ordinal 87 to 536
#   (the group standard deviations' and the slope's: slow as the
#   calibration's ESS/L says, and warned of); 5.0 to 7.5 s of processor
#   time a fit (7 to 22 s elapsed under the load).

library(vesk)
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args)) as.integer(args[[1]]) else 3L

rald <- function(n, p) {
  e <- rexp(n)
  ifelse(runif(n) < p, -e / (1 - p), e / p)
}

simulate <- function(kind, tau, seed, m = 100L, k = 10L) {
  set.seed(seed)
  g <- rep(seq_len(m), each = k)
  x <- rnorm(m * k)
  w <- rnorm(m)[g]
  u0 <- rnorm(m, 0, 1.0)[g]
  u1 <- if (kind == "ordinal") rnorm(m, 0, 0.5)[g] else 0
  z <- 0.5 + 1.0 * x - 0.7 * w + u0 + u1 * x + rald(m * k, tau)
  d <- data.frame(x = x, w = w, g = factor(g))
  if (kind == "binary") d$y <- as.integer(z > 0)
  else d$y <- factor(1L + (z > 0) + (z > 1.5) + (z > 3), ordered = TRUE)
  d
}

designs <- list(
  binary = list(formula = y ~ x + w + (1 | g),
                truth = c(`(Intercept)` = 0.5, x = 1.0, w = -0.7,
                          sd_g__Intercept = 1.0)),
  ordinal = list(formula = y ~ x + w + (1 + x || g),
                 truth = c(`(Intercept)` = 0.5, x = 1.0, w = -0.7,
                           `cut[2|3]` = 1.5, `cut[3|4]` = 3,
                           sd_g__Intercept = 1.0, sd_g__x = 0.5)))

rows <- list()
for (kind in names(designs)) for (tau in c(0.25, 0.5)) for (r in seq_len(replicates)) {
  design <- designs[[kind]]
  d <- simulate(kind, tau, r)
  set.seed(100 + r)
  clock <- proc.time()
  fit <- suppressWarnings(vesk(design$formula, data = d, tau = tau))
  used <- proc.time() - clock
  draws <- as.matrix(fit)
  truth <- design$truth
  diags <- fit$diagnostics[[1]]
  for (p in names(truth)) {
    q <- quantile(draws[, p], c(0.5, 0.025, 0.975))
    rows[[length(rows) + 1L]] <- data.frame(
      kind = kind, tau = tau, replicate = r, parameter = p,
      truth = truth[[p]], median = q[[1]], lower = q[[2]], upper = q[[3]],
      covered = q[[2]] <= truth[[p]] && truth[[p]] <= q[[3]],
      min_ess_bulk = round(min(diags["ess_bulk", ], na.rm = TRUE)),
      cpu_s = round(sum(used[c("user.self", "sys.self")]), 1),
      elapsed_s = round(used[["elapsed"]], 1))
  }
  cat(sprintf("%s tau = %.2f replicate %d: %.1f s\n", kind, tau, r,
              used[["elapsed"]]))
}
out <- do.call(rbind, rows)
print(format(out, digits = 3), row.names = FALSE)
cat("\nCoverage of the 95% intervals by design and level:\n")
print(aggregate(covered ~ kind + tau, out, mean))
