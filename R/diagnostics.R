# Convergence diagnostics of Vehtari, Gelman, Simpson, Carpenter and
# Buerkner (2021), "Rank-normalization, folding, and localization: an
# improved R-hat for assessing convergence of MCMC", Bayesian Analysis
# 16(2). Each takes a matrix of draws, iterations by chains.

# Every chain cut into its first and second half (a middle draw of an odd
# length is dropped).
split_chains <- function(x) {
  n <- nrow(x)
  half <- n %/% 2L
  cbind(x[seq_len(half), , drop = FALSE],
        x[n - half + seq_len(half), , drop = FALSE])
}

# Normal scores of the pooled ranks, with the fractional offset 3/8.
z_scale <- function(x) {
  r <- rank(x, ties.method = "average")
  array(stats::qnorm((r - 3 / 8) / (length(x) + 1 / 4)), dim = dim(x))
}

rhat_basic <- function(x) {
  n <- nrow(x)
  within <- mean(apply(x, 2L, stats::var))
  between <- n * stats::var(colMeans(x))
  sqrt(((n - 1) / n * within + between / n) / within)
}

# Effective sample size of chains already split, from the autocorrelations
# combined over chains and Geyer's initial monotone sequence.
ess_basic <- function(x) {
  n <- nrow(x)
  m <- ncol(x)
  if (n < 4L) return(NA_real_)
  acov <- apply(x, 2L, autocovariance)
  chain_var <- acov[1L, ] * n / (n - 1)
  within <- mean(chain_var)
  var_plus <- within * (n - 1) / n + if (m > 1L) stats::var(colMeans(x)) else 0
  if (!is.finite(var_plus) || var_plus <= 0) return(NA_real_)
  rho <- 1 - (within - rowMeans(acov)) / var_plus
  rho[1L] <- 1
  # sum pairs of autocorrelations while their sums stay positive, each
  # pair no larger than the one before
  total <- 0
  previous <- Inf
  t <- 1L
  while (t + 1L <= n) {
    pair <- rho[t] + rho[t + 1L]
    if (pair <= 0) break
    pair <- min(pair, previous)
    total <- total + pair
    previous <- pair
    t <- t + 2L
  }
  tau <- -1 + 2 * total
  ess <- m * n / max(tau, 1 / log10(m * n))
  ess
}

# Autocovariances at lags 0, ..., n - 1, by the fast Fourier transform.
autocovariance <- function(x) {
  n <- length(x)
  x <- x - mean(x)
  size <- 2L * n
  f <- stats::fft(c(x, rep(0, size - n)))
  ac <- Re(stats::fft(Mod(f)^2, inverse = TRUE))[seq_len(n)] / size
  ac / n
}

rhat <- function(x) {
  s <- split_chains(x)
  folded <- abs(s - stats::median(s))
  max(rhat_basic(z_scale(s)), rhat_basic(z_scale(folded)))
}

ess_bulk <- function(x) ess_basic(z_scale(split_chains(x)))

ess_tail <- function(x) {
  s <- split_chains(x)
  q <- stats::quantile(s, c(0.05, 0.95), names = FALSE)
  min(ess_basic(split_indicator(s <= q[1])), ess_basic(split_indicator(s <= q[2])))
}

split_indicator <- function(s) array(as.double(s), dim = dim(s))
