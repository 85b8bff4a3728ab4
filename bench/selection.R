# Choosing predictors: true and false inclusions of the rules that
# vesk_select() offers (the credible interval at 99%, its default, and at
# 95%; the scaled neighbourhood criterion of Li and Lin 2010) and of
# decoupled shrinkage and selection (dss, Hahn and Carvalho 2015, as
# below), under the adaptive-lasso, lasso and normal priors, against the
# lasso of quantreg::rq(method = "lasso") with its default penalty (a
# coefficient counts as included when its absolute value exceeds 1e-6; its
# zeros come out near 1e-13).
#
#   R_LIBS=.lib Rscript bench/selection.R [replicates] [iter] [priors]
#
# priors: a comma-separated list of lasso, adaptive_lasso and normal.
# Design: n = 300, p = 60 standard normal predictors of equicorrelation 0.5,
# coefficients (1, -1.5, 2, -2.5, 3) on the first five and 0 on the other
# 55; errors N(0, 1) or t3, independent of the predictors, so the same five
# predictors matter at tau = 0.25, 0.5 and 0.75. Each fit: vesk()'s
# defaults (4 chains, numerical bounds off) but iter = 1000 (250 burn-in,
# 3000 kept draws): a fit with the default 6000 iterations took 55 to 70 s
# on the shared 2-core machine, too long for hundreds of fits.
#
# Measured: `... 20 1000 lasso,adaptive_lasso` (20 replicates a cell, 80
# minutes on one core of the busy machine) and `... 10 1000 normal` (10
# replicates a cell, 17 minutes). Every method found all five
# true predictors in every replicate (mean true inclusions 5.00 in every
# row and cell). Mean false inclusions, of 55:
#
#                              normal errors          t3 errors
#   tau                      0.25   0.5  0.75     0.25   0.5  0.75
#   adaptive lasso
#     interval 99% (default) 0.05  0.00  0.10     0.05  0.00  0.00
#     interval 95%           0.55  0.20  0.50     0.05  0.05  0.20
#     neighbourhood          2.95  1.80  2.10     1.40  0.65  1.90
#     dss 90%                3.10  0.75  1.70     0.45  0.20  0.85
#     dss 68%               17.30 22.30 32.15     8.75  5.55 10.30
#   lasso
#     interval 99% (default) 0.45  0.30  1.00     0.35  0.20  0.25
#     interval 95%           3.20  1.90  2.75     1.65  1.35  2.45
#     neighbourhood         17.65 16.25 18.00    16.05 12.50 15.25
#     dss 90%               19.10 17.90 19.85    17.25 15.05 17.60
#     dss 68%               30.50 28.20 30.80    26.85 25.65 27.70
#   normal (10 replicates)
#     interval 99% (default) 0.80  0.30  1.70     0.80  0.50  1.20
#     interval 95%           3.90  3.50  5.50     3.80  3.00  4.90
#     neighbourhood         22.60 21.00 25.00    24.40 18.70 21.40
#     dss 90%               20.80 20.40 25.00    21.90 17.90 20.70
#     dss 68%               30.40 29.60 33.50    30.90 28.80 31.00
#   rq lasso                15.30 14.75 15.30    14.25 14.65 15.95
#
# So the interval rule at 99% is vesk_select()'s default for every prior:
# with the adaptive lasso it lets in at most 0.1 null predictors on
# average, with the lasso at most 1 (0.3 at tau = 0.5, normal errors). The
# neighbourhood rule and dss let in far more under the lasso, whose one
# penalty shrinks the null coefficients little, as does rq's lasso. Under
# the normal prior the intervals of the asymmetric Laplace working
# likelihood are too narrow (bench/coverage.R), so even the 99% interval
# lets in more than the 0.55 nulls that exact 99% intervals would.
#
# dss P%: the summary of a support is the linear predictor on it closest
# to the posterior-mean fit; the supports come from the adaptive-lasso path
# of that fit; a summary's loss under a posterior draw is the expected
# check loss of a new response from the draw's asymmetric Laplace model,
# and the rule keeps the sparsest support whose excess loss over the full
# summary has a central P% posterior interval that reaches zero.
suppressPackageStartupMessages(library(vesk))

args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[[1]]) else 20L
iter <- if (length(args) >= 2) as.integer(args[[2]]) else 1000L
priors <- if (length(args) >= 3) strsplit(args[[3]], ",")[[1]] else
  c("lasso", "adaptive_lasso", "normal")
n <- 300L
p <- 60L
rho <- 0.5
beta <- c(1, -1.5, 2, -2.5, 3, rep(0, p - 5L))
truth <- beta != 0

# n rows of p equicorrelated standard normal predictors (correlation rho)
# and the response with normal or t3 errors; the errors do not depend on
# the predictors, so every quantile level has the same five predictors.
simulate <- function(errors) {
  x <- sqrt(rho) * stats::rnorm(n) + sqrt(1 - rho) * matrix(stats::rnorm(n * p), n)
  colnames(x) <- paste0("x", seq_len(p))
  e <- if (errors == "normal") stats::rnorm(n) else stats::rt(n, 3)
  data.frame(y = drop(x %*% beta) + e, x)
}

# Decoupled shrinkage and selection (Hahn and Carvalho 2015), for the
# conditional quantile. The summary of a support S is the linear predictor
# on S closest to the posterior-mean fit in the design's metric, gamma_S;
# the supports come from the path of the adaptive lasso
#   min_gamma (bbar - gamma)' G (bbar - gamma) / 2 + lambda sum_k |gamma_k| / |bbar_k|
# with G = X_c'X_c / n (centred design), solved by coordinate descent.
# A summary's loss under draw d is the expected check loss of a new
# response from that draw's asymmetric Laplace model (scale s_d) beyond
# that of the draw's own quantile, averaged over the rows of the design;
# the rule keeps the sparsest support whose loss exceeds that of the full
# summary (gamma = bbar) with posterior probability at most 1 - prob.
excess_loss <- function(u, s, tau) {
  pos <- u > 0
  out <- numeric(length(u))
  out[pos] <- (1 - tau) * (u[pos] - s[pos] / tau * (1 - exp(-tau * u[pos] / s[pos])))
  v <- -u[!pos]
  out[!pos] <- tau * (v - s[!pos] / (1 - tau) * (1 - exp(-(1 - tau) * v / s[!pos])))
  out
}

lasso_path <- function(Q, target, steps = 100L) {
  k <- length(target)
  top <- max(abs(Q %*% target))
  theta <- numeric(k)
  grad <- -drop(Q %*% target)
  supports <- list()
  for (lambda in top * 10^seq(0, -4, length.out = steps)) {
    for (sweep in 1:500) {
      moved <- 0
      for (j in seq_len(k)) {
        z <- theta[j] - grad[j] / Q[j, j]
        new <- sign(z) * max(abs(z) - lambda / Q[j, j], 0)
        if (new != theta[j]) {
          grad <- grad + Q[, j] * (new - theta[j])
          moved <- max(moved, abs(new - theta[j]))
          theta[j] <- new
        }
      }
      if (moved < 1e-8) break
    }
    supports[[length(supports) + 1L]] <- which(theta != 0)
  }
  supports[[length(supports) + 1L]] <- seq_len(k)
  unique(supports)
}

dss <- function(fit, probs = c(0.05, 0.16), max_draws = 1000L) {
  draws <- vesk:::pooled_draws(fit, 1L)
  keep <- unique(round(seq(1, nrow(draws), length.out = max_draws)))
  b <- draws[keep, fit$coefnames]
  a <- draws[keep, "(Intercept)"]
  s <- draws[keep, "scale"]
  bbar <- colMeans(draws[, fit$coefnames])
  abar <- mean(draws[, "(Intercept)"])
  x <- fit$x
  xm <- colMeans(x)
  G <- crossprod(sweep(x, 2L, xm)) / nrow(x)
  w <- abs(bbar)
  supports <- lasso_path(G * outer(w, w), sign(bbar))
  draw_fit <- x %*% t(b) + rep(a, each = nrow(x))
  S <- matrix(s, nrow(x), length(s), byrow = TRUE)
  loss <- function(gamma) {
    g0 <- abar + sum(xm * (bbar - gamma))
    colMeans(matrix(excess_loss(drop(x %*% gamma) + g0 - draw_fit, S, fit$tau),
                    nrow(x)))
  }
  full <- loss(bbar)
  chance <- vapply(supports, function(sup) {
    gamma <- numeric(length(bbar))
    if (length(sup))
      gamma[sup] <- solve(G[sup, sup, drop = FALSE], G[sup, , drop = FALSE] %*% bbar)
    mean(loss(gamma) <= full)
  }, 0)
  size <- lengths(supports)
  lapply(probs, function(pr) {
    ok <- which(chance >= pr)
    best <- ok[which.min(size[ok])]
    seq_len(p) %in% supports[[best]]
  })
}

one_replicate <- function(tau, errors, seed) {
  set.seed(seed)
  d <- simulate(errors)
  picks <- list()
  for (prior in priors) {
    pr <- switch(prior, lasso = prior_lasso(),
                 adaptive_lasso = prior_adaptive_lasso(), normal = prior_normal())
    fit <- suppressWarnings(vesk(y ~ ., tau = tau, data = d, prior = pr,
                                 iter = iter))
    picks[[paste(prior, "neighbourhood")]] <-
      vesk_select(fit, rule = "neighbourhood")$selected
    picks[[paste(prior, "interval 95%")]] <-
      vesk_select(fit, rule = "interval", level = 0.95)$selected
    picks[[paste(prior, "interval 99%")]] <-
      vesk_select(fit, rule = "interval", level = 0.99)$selected
    sets <- dss(fit)
    picks[[paste(prior, "dss 90%")]] <- sets[[1]]
    picks[[paste(prior, "dss 68%")]] <- sets[[2]]
  }
  rq_fit <- quantreg::rq(y ~ ., tau = tau, data = d, method = "lasso")
  picks[["rq lasso"]] <- abs(stats::coef(rq_fit)[-1]) > 1e-6
  data.frame(tau = tau, errors = errors, method = names(picks),
             true_in = vapply(picks, function(s) sum(s & truth), 0),
             false_in = vapply(picks, function(s) sum(s & !truth), 0),
             all_true = vapply(picks, function(s) all(s[truth]), TRUE),
             row.names = NULL)
}

cells <- expand.grid(tau = c(0.25, 0.5, 0.75), errors = c("normal", "t3"),
                     stringsAsFactors = FALSE)
started <- Sys.time()
raw <- NULL
for (r in seq_len(replicates)) for (c in seq_len(nrow(cells))) {
  raw <- rbind(raw, one_replicate(cells$tau[c], cells$errors[c],
                                  seed = 100000L + 1000L * c + r))
  if (c == nrow(cells)) {
    message(sprintf("replicate %d done, %.1f min", r,
                    as.numeric(difftime(Sys.time(), started, units = "mins"))))
    # the replicates so far, for a look at a long run
    out <- Sys.getenv("SELECTION_RAW")
    if (nzchar(out)) saveRDS(raw, out)
  }
}
# Means over the replicates, a column per cell (errors and tau): true
# inclusions (of 5) / false inclusions (of 55); and the share of
# replicates in which all 5 true predictors were found.
cell <- paste(raw$errors, raw$tau)
order_cells <- c(paste("normal", c(0.25, 0.5, 0.75)), paste("t3", c(0.25, 0.5, 0.75)))
mean_of <- function(what) tapply(raw[[what]], list(raw$method, cell), mean)[
  unique(raw$method), order_cells]
both <- mean_of("true_in")
both[] <- sprintf("%.2f/%.2f", mean_of("true_in"), mean_of("false_in"))
cat(sprintf(paste("%d replicates a cell, n = %d, p = %d, 5 true predictors,",
                  "equicorrelation %.1f, vesk() defaults but iter = %d\n"),
            nrow(raw) %/% (nrow(cells) * length(unique(raw$method))), n, p,
            rho, iter))
cat("\nmean true inclusions (of 5) / false inclusions (of 55)\n")
print(both, quote = FALSE, right = TRUE)
cat("\nshare of replicates with all 5 true predictors found\n")
print(round(mean_of("all_true"), 2))
cat(sprintf("\n%.1f minutes\n", as.numeric(difftime(Sys.time(), started, units = "mins"))))
