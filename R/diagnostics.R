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
  r <- pooled_ranks(x)
  array(stats::qnorm((r - 3 / 8) / (length(x) + 1 / 4)), dim = dim(x))
}

# Ranks of all values, ties given their average rank. Draws of a
# continuous parameter rarely tie, so one radix sort ranks them; with ties
# rank() averages them.
pooled_ranks <- function(x) {
  o <- order(x, method = "radix")
  sorted <- x[o]
  if (any(sorted[-1L] == sorted[-length(sorted)]))
    return(rank(x, ties.method = "average"))
  r <- numeric(length(x))
  r[o] <- seq_along(r)
  r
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
  acov <- autocovariances(x)
  chain_var <- acov[1L, ] * n / (n - 1)
  within <- mean(chain_var)
  var_plus <- within * (n - 1) / n + if (m > 1L) stats::var(colMeans(x)) else 0
  if (!is.finite(var_plus) || var_plus <= 0) return(NA_real_)
  rho <- 1 - (within - rowMeans(acov)) / var_plus
  rho[1L] <- 1
  # sum pairs of autocorrelations while their sums stay positive, each
  # pair no larger than the one before
  pairs <- rho[seq(1L, n - 1L, by = 2L)] + rho[seq(2L, n, by = 2L)]
  positive <- match(TRUE, !(pairs > 0), nomatch = length(pairs) + 1L) - 1L
  total <- sum(cummin(pairs[seq_len(positive)]))
  tau <- -1 + 2 * total
  m * n / max(tau, 1 / log10(m * n))
}

# Autocovariances at lags 0, ..., n - 1 of every column, by the fast
# Fourier transform of all columns at once.
autocovariances <- function(x) {
  n <- nrow(x)
  centred <- sweep(x, 2L, colMeans(x))
  f <- stats::mvfft(rbind(centred, matrix(0, n, ncol(x))))
  ac <- Re(stats::mvfft(Mod(f)^2, inverse = TRUE))[seq_len(n), , drop = FALSE]
  ac / (2 * n) / n
}

ess_bulk <- function(x) ess_basic(z_scale(split_chains(x)))

# R-hat (the larger of the bulk and the folded one), bulk ESS and tail ESS
# (the smaller of those of the 5% and 95% quantile indicators), sharing the
# split chains and their normal scores.
convergence_stats <- function(x) {
  s <- split_chains(x)
  z <- z_scale(s)
  folded <- z_scale(abs(s - stats::median(s)))
  q <- stats::quantile(s, c(0.05, 0.95), names = FALSE)
  c(rhat = max(rhat_basic(z), rhat_basic(folded)),
    ess_bulk = ess_basic(z),
    ess_tail = min(ess_basic(split_indicator(s <= q[1])),
                   ess_basic(split_indicator(s <= q[2]))))
}

split_indicator <- function(s) array(as.double(s), dim = dim(s))
