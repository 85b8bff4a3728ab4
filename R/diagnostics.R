# Convergence diagnostics of Vehtari, Gelman, Simpson, Carpenter and
# Buerkner (2021), "Rank-normalization, folding, and localization: an
# improved R-hat for assessing convergence of MCMC", Bayesian Analysis
# 16(2), as the posterior package computes them.

# R-hat (the larger of the rank-normalised bulk one and the folded one),
# bulk ESS and tail ESS (the smaller of those of the 5% and 95% quantiles)
# of every column of a level's draws; NA where a column's draws are all
# equal or not all finite. posterior caps an ESS at S log10(S) for S
# draws, which antithetic chains reach (and warns); the cap is part of the
# estimator, and is applied here without a warning.
# `chains` is a list of iterations-by-columns matrices, one per chain, of
# equal length; the result has a column per name in `cols` and rows rhat,
# ess_bulk and ess_tail. One rank transform per column and one transform
# (mvfft) of every split chain of every column together stand where
# posterior computes column by column, with the same arithmetic: posterior's
# figures to rounding.
convergence_table <- function(chains, cols) {
  n <- nrow(chains[[1L]])
  nchain <- length(chains)
  p <- length(cols)
  out <- matrix(NA_real_, 3L, p,
                dimnames = list(c("rhat", "ess_bulk", "ess_tail"), cols))
  if (!p) return(out)
  # draws by column: the chains stacked, n rows each
  x <- do.call(rbind, lapply(chains, function(ch) ch[, cols, drop = FALSE]))
  usable <- apply(x, 2L, function(v)
    all(is.finite(v)) && abs(max(v) - min(v)) >= .Machine$double.eps)
  if (!any(usable)) return(out)
  x <- x[, usable, drop = FALSE]
  rows <- nrow(x)
  bulk <- split_draws(x, n, nchain)
  centre <- apply(x, 2L, stats::median)
  folded <- split_draws(abs(x - rep(centre, each = rows)), n, nchain)
  z_bulk <- z_scores(bulk$x)
  rhat <- pmax(split_rhat(z_bulk, bulk$n), split_rhat(z_scores(folded$x), bulk$n))
  ess_bulk <- split_ess(z_bulk, bulk$n)
  sorted <- apply(x, 2L, sort.int)
  tails <- lapply(c(0.05, 0.95), function(prob) {
    ends <- quantile_7(sorted, prob)
    below <- split_draws((x <= rep(ends, each = rows)) + 0, n, nchain)
    split_ess(below$x, below$n)
  })
  out[, usable] <- rbind(rhat, ess_bulk, pmin(tails[[1L]], tails[[2L]]))
  out
}

# The quantile of type 7 (quantile()'s default) at `prob` of each column
# of `sorted`, whose columns are sorted, with quantile()'s arithmetic.
quantile_7 <- function(sorted, prob) {
  index <- 1 + max(nrow(sorted) - 1, 0) * prob
  lo <- floor(index)
  hi <- ceiling(index)
  qs <- sorted[lo, ]
  at_hi <- sorted[hi, ]
  h <- index - lo
  move <- index > lo & at_hi != qs
  qs[move] <- (1 - h) * qs[move] + h * at_hi[move]
  qs
}

# Each chain of n draws split into halves (a middle draw of an odd length
# left out): x, draws by column with the chains stacked, becomes the
# halves stacked, `n` draws each.
split_draws <- function(x, n, nchain) {
  if (n == 1L) return(list(x = x, n = 1L))
  half <- n / 2
  first <- seq_len(floor(half))
  second <- ceiling(half + 1):n
  rows <- unlist(lapply(seq_len(nchain) - 1L, function(c)
    c(c * n + first, c * n + second)))
  list(x = x[rows, , drop = FALSE], n = length(first))
}

# Rank-normal scores of each column: qnorm((r - 3/8) / (S + 1/4)) of the
# average ranks r among its S draws.
z_scores <- function(x) {
  S <- nrow(x)
  r <- apply(x, 2L, rank, ties.method = "average")
  array(stats::qnorm((r - 3 / 8) / (S - 2 * 3 / 8 + 1)), dim(x))
}

# The potential scale reduction of each column, whose rows are chains of
# n draws stacked.
split_rhat <- function(x, n) {
  m <- nrow(x) %/% n
  series <- matrix(x, n)   # a column per chain of every column
  means <- colMeans(series)
  vars <- colSums((series - rep(means, each = n))^2) / (n - 1)
  means <- matrix(means, m)
  between <- n * colSums((means - rep(colMeans(means), each = m))^2) / (m - 1)
  within <- colMeans(matrix(vars, m))
  sqrt((between / within + n - 1) / n)
}

# The effective sample size of each column, whose rows are chains of n
# draws stacked: the chains' autocovariances from one transform of all of
# them, then Geyer's initial positive and monotone sequence; NA for a
# column whose draws are all equal.
split_ess <- function(x, n) {
  m <- nrow(x) %/% n
  p <- ncol(x)
  out <- rep(NA_real_, p)
  if (n < 3L) return(out)
  series <- matrix(x, n)   # a column per chain of every column
  means <- colMeans(series)
  centred <- series - rep(means, each = n)
  len <- 2L * stats::nextn(n)
  padded <- rbind(centred, matrix(0, len - n, ncol(series)))
  power <- abs(stats::mvfft(padded))^2
  ac <- Re(stats::mvfft(power, inverse = TRUE))[seq_len(n), , drop = FALSE]
  vars <- colSums(centred^2) / (n - 1)
  scale <- ifelse(vars == 0, 0, vars * (n - 1) / n / ac[1L, ])
  ac <- ac * rep(scale, each = n)
  chain_means <- matrix(means, m)
  for (j in seq_len(p)) {
    v <- x[, j]
    if (anyNA(v) || abs(max(v) - min(v)) < .Machine$double.eps) next
    acov_means <- rowMeans(ac[, (j - 1L) * m + seq_len(m), drop = FALSE])
    out[j] <- geyer_ess(acov_means, chain_means[, j], n, m)
  }
  out
}

# The effective sample size from the chains' mean autocovariances and
# means, as posterior's .ess() forms it.
geyer_ess <- function(acov_means, chain_means, n, m) {
  mean_var <- acov_means[1L] * n / (n - 1)
  var_plus <- mean_var * (n - 1) / n
  if (m > 1L) var_plus <- var_plus + stats::var(chain_means)
  rho <- rep.int(0, n)
  t <- 0
  even <- 1
  rho[t + 1] <- even
  odd <- 1 - (mean_var - acov_means[t + 2]) / var_plus
  rho[t + 2] <- odd
  while (t < n - 5 && !is.nan(even + odd) && even + odd > 0) {
    t <- t + 2
    even <- 1 - (mean_var - acov_means[t + 1]) / var_plus
    odd <- 1 - (mean_var - acov_means[t + 2]) / var_plus
    if (even + odd >= 0) {
      rho[t + 1] <- even
      rho[t + 2] <- odd
    }
  }
  max_t <- t
  if (even > 0) rho[max_t + 1] <- even
  t <- 0
  while (t <= max_t - 4) {
    t <- t + 2
    if (rho[t + 1] + rho[t + 2] > rho[t - 1] + rho[t]) {
      rho[t + 1] <- (rho[t - 1] + rho[t]) / 2
      rho[t + 2] <- rho[t + 1]
    }
  }
  draws <- m * n
  tau_hat <- -1 + 2 * sum(rho[seq_len(max_t)]) + rho[max_t + 1]
  draws / max(tau_hat, 1 / log10(draws))
}
