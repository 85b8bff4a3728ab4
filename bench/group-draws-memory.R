# The size of a fit with many groups with and without the draws of its
# group effects (vesk_control(group_draws = FALSE)). Run from the package
# sources with vesk installed:
#   Rscript bench/group-draws-memory.R [iter [thin]]
# A simulated design: 2000 groups of 10 rows, a random intercept and
# slope, 4 chains; the default iter = 6000 keeps 4 x 900 draws at the
# default thinning, 4 x 4500 with thin = 1.
# Measured on 2 shared cores, default thinning: group_draws = TRUE
# 113.3 Mb, fitted in 160 s; group_draws = FALSE 2.9 Mb, fitted in 129 s.
# With thin = 1: 553.42 Mb, fitted in 186 s; 3.585 Mb, fitted in 194 s.
# The chains identical with and without.
library(vesk)
args <- commandArgs(trailingOnly = TRUE)
iter <- if (length(args)) as.integer(args[1L]) else 6000L
thin <- if (length(args) > 1L) as.integer(args[2L])
set.seed(1)
m <- 2000L
d <- data.frame(g = factor(rep(seq_len(m), each = 10L)), x = rnorm(10L * m))
u <- cbind(rnorm(m, 0, 1), rnorm(m, 0, 0.5))
d$y <- 1 + u[d$g, 1L] + (2 + u[d$g, 2L]) * d$x + rnorm(10L * m, 0, 0.5)
size <- function(group_draws) {
  set.seed(2)
  time <- system.time(fit <- suppressWarnings(vesk(
    y ~ x + (1 + x | g), data = d, iter = iter, thin = thin, chains = 4L,
    control = vesk_control(group_draws = group_draws, progress = FALSE))))
  cat(sprintf("group_draws = %s: %s, fitted in %.0f s\n", group_draws,
              format(object.size(fit), units = "MB", digits = 3),
              time[["elapsed"]]))
  fit
}
with <- size(TRUE)
without <- size(FALSE)
cat(sprintf("same draws of everything else: %s\n",
            identical(lapply(with$fits, `[[`, "chains"),
                      lapply(without$fits, `[[`, "chains"))))
