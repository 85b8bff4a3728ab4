# Over-relaxation of the blocked coefficient update: the smallest and the
# median bulk ESS and the smallest tail ESS of the slopes, and the largest
# R-hat, for relax = 0, -0.5, -0.8, -0.9 and -0.95, with vesk's other
# defaults (4 chains, 6000 iterations, 1500 burn-in) on six designs. The
# numbers do not depend on the machine's speed; they ground the default
# of vesk_control(relax =).
#
# Run from the repository root:
#   R_LIBS=.lib Rscript bench/relax.R
suppressPackageStartupMessages(library(vesk))
set.seed(20240601)
n <- 1000; p <- 10
corr <- 0.9^abs(outer(1:p, 1:p, "-"))
x <- matrix(rnorm(n * p), n, p) %*% chol(corr); colnames(x) <- paste0("x", 1:p)
ar1 <- data.frame(y = drop(1 + x %*% seq(-1, 1, length = p) + rnorm(n)), x)
designs <- list(
  ar1 = list(y ~ ., ar1, prior_normal(), 0.5),
  boston = list(medv ~ ., MASS::Boston, prior_normal(), 0.5),
  boston90 = list(medv ~ ., MASS::Boston, prior_normal(), 0.9),
  mtcars = list(mpg ~ factor(cyl) + wt * hp, mtcars, prior_normal(), 0.5),
  bostonL = list(medv ~ ., MASS::Boston, prior_lasso(), 0.5),
  pima = list(type ~ ., MASS::Pima.tr, prior_normal(), 0.5))
res <- NULL
for (d in names(designs)) for (k in c(0, -0.5, -0.8, -0.9, -0.95)) {
  des <- designs[[d]]
  set.seed(1)
  fit <- vesk(des[[1]], data = des[[2]], prior = des[[3]], tau = des[[4]], control = vesk_control(update = "blocked", relax = k))
  cols <- fit$coefnames
  dg <- vesk:::convergence_of(fit, 1, cols)
  res <- rbind(res, data.frame(design = d, relax = k, bulk = min(dg["ess_bulk", ]), med_bulk = median(dg["ess_bulk", ]), tail = min(dg["ess_tail", ]), rhat = max(dg["rhat", ])))
}
print(res, digits = 4)
