# Bayesian quantile regression of stack loss on the three plant variables of
# the stackloss data, at three quantile levels: posterior medians and 95%
# credible intervals.
library(vesk)

set.seed(2026)
x <- as.matrix(stackloss[, c("Air.Flow", "Water.Temp", "Acid.Conc.")])
y <- stackloss$stack.loss
iter <- 20000
burnin <- 2000

for (tau in c(0.25, 0.5, 0.75)) {
  args <- vesk:::native_args("qrc_bqr_mcmc", y, x, r = burnin + iter,
                             keep = 1, p = tau, beta_var = 1e4,
                             sigma_shape = 0.01, sigma_rate = 0.01)
  fit <- vesk:::native_draws("qrc_bqr_mcmc",
                             vesk:::native_run("qrc_bqr_mcmc", args))
  draws <- cbind("(Intercept)" = fit$alpha, fit$beta)[-seq_len(burnin), ]
  tab <- t(apply(draws, 2, quantile, probs = c(0.5, 0.025, 0.975)))
  colnames(tab) <- c("median", "2.5%", "97.5%")
  cat(sprintf("\ntau = %.2f  (%d draws after %d burn-in)\n", tau, iter, burnin))
  print(round(tab, 3))
}
