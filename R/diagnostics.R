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
# ess_bulk and ess_tail. Every step works on all the columns at once, so
# that a level costs a few calls whatever its number of columns: one sort
# of the split chains gives the bulk scores, the medians and the tail
# quantiles, a second the folded scores; one transform (mvfft) of every
# split chain of the bulk scores and both tails' indicators gives their
# autocovariances, and Geyer's truncation runs on all of them together.
# The arithmetic is posterior's, column by column: its figures to rounding.
convergence_table <- function(chains, cols) {
  n <- nrow(chains[[1L]])
  nchain <- length(chains)
  p <- length(cols)
  out <- matrix(NA_real_, 3L, p,
                dimnames = list(c("rhat", "ess_bulk", "ess_tail"), cols))
  if (!p) return(out)
  # draws by column: the chains stacked, n rows each
  x <- if (nchain == 1L) chains[[1L]][, cols, drop = FALSE]
       else do.call(rbind, lapply(chains, function(ch) ch[, cols, drop = FALSE]))
  dimnames(x) <- NULL
  finite <- which(colSums(!is.finite(x)) == 0)
  if (!length(finite)) return(out)
  x <- x[, finite, drop = FALSE]
  bulk <- split_draws(x, n, nchain)
  ranked <- rank_scores(bulk$x)
  # the split chains leave out the middle draw of an odd length, which
  # the range, median and quantiles take in
  sorted <- if (nrow(bulk$x) == nrow(x)) ranked$sorted
            else rank_scores(x)$sorted
  rows <- nrow(sorted)
  usable <- sorted[rows, ] - sorted[1L, ] >= .Machine$double.eps
  if (!any(usable)) return(out)
  if (!all(usable)) {
    x <- x[, usable, drop = FALSE]
    bulk$x <- bulk$x[, usable, drop = FALSE]
    ranked <- lapply(ranked, function(m) m[, usable, drop = FALSE])
    sorted <- sorted[, usable, drop = FALSE]
  }
  k <- ncol(x)
  half <- (rows + 1L) %/% 2L
  centre <- if (rows %% 2L == 1L) sorted[half, ]
            else colMeans(sorted[half + 0:1, , drop = FALSE])
  folded <- abs(bulk$x - rep(centre, each = nrow(bulk$x)))
  z_bulk <- ranked$z
  z_folded <- rank_scores(folded)$z
  rhats <- split_rhat(cbind(z_bulk, z_folded), bulk$n)
  rhat <- pmax(rhats[seq_len(k)], rhats[k + seq_len(k)])
  ends <- list(quantile_7(sorted, 0.05), quantile_7(sorted, 0.95))
  # what varies among the split chains' draws: each column, and its
  # indicator of a tail unless every draw is on one side of the quantile
  low <- ranked$sorted[1L, ]
  high <- ranked$sorted[nrow(bulk$x), ]
  varied <- c(high != low, low <= ends[[1L]] & high > ends[[1L]],
              low <= ends[[2L]] & high > ends[[2L]])
  S <- nrow(bulk$x)
  ess <- split_ess(cbind(z_bulk, bulk$x <= rep(ends[[1L]], each = S),
                         bulk$x <= rep(ends[[2L]], each = S)),
                   bulk$n, varied)
  ess_tail <- pmin(ess[k + seq_len(k)], ess[2L * k + seq_len(k)])
  out[, finite[usable]] <- rbind(rhat, ess[seq_len(k)], ess_tail)
  out
}

# The rank-normal scores of each column's values among that column's:
# qnorm((r - 3/8) / (S + 1/4)) of their ranks r among the S values, equal
# values given the mean of their ranks (rank()'s "average"); and the
# columns sorted. One ordering of all the values by column and value gives
# both. x must be finite.
rank_scores <- function(x) {
  S <- nrow(x)
  N <- length(x)
  o <- order(rep(seq_len(ncol(x)), each = S), x, method = "radix")
  v <- x[o]
  # the sorted values' scores, as if no two were equal
  score <- function(r) stats::qnorm((r - 3 / 8) / (S - 2 * 3 / 8 + 1))
  z <- rep(score(seq_len(S)), ncol(x))
  # runs of equal values within a column share the mean of their ranks
  tied <- which(v[-1L] == v[-N])
  tied <- tied[tied %% S != 0L]
  if (length(tied)) {
    apart <- diff(tied) != 1L
    first <- tied[c(TRUE, apart)]
    last <- tied[c(apart, TRUE)] + 1L
    size <- last - first + 1L
    # the ranks within the column of a run's first and last values
    mean_rank <- ((first - 1L) %% S + (last - 1L) %% S + 2L) / 2
    z[rep(first, size) + sequence(size) - 1L] <- rep(score(mean_rank), size)
  }
  scores <- numeric(N)
  scores[o] <- z
  dim(scores) <- dim(v) <- dim(x)
  list(z = scores, sorted = v)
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
  if (n %% 2L == 0L) return(list(x = x, n = as.integer(half)))
  first <- seq_len(floor(half))
  second <- ceiling(half + 1):n
  rows <- unlist(lapply(seq_len(nchain) - 1L, function(c)
    c(c * n + first, c * n + second)))
  list(x = x[rows, , drop = FALSE], n = length(first))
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
# them, then Geyer's initial positive and monotone sequence, as posterior's
# .ess() forms it, for every column together; NA for a column whose draws
# are all equal, which `varied` marks FALSE.
split_ess <- function(x, n, varied) {
  m <- nrow(x) %/% n
  p <- ncol(x)
  out <- rep(NA_real_, p)
  if (n < 3L) return(out)
  series <- matrix(x, n)   # a column per chain of every column
  means <- colMeans(series)
  centred <- series - rep(means, each = n)
  vars <- colSums(centred^2) / (n - 1)
  chain_var <- if (m > 1L) column_var(matrix(means, m))
  # the autocorrelations in pairs of lags (2j, 2j + 1), j = 0, 1, ...: the
  # sequence stops at the first pair whose sum is not positive, or at lag
  # n - 5, the last of the `pairs`. The first 16 pairs are read first, from
  # a transform just long enough for them, and all of them only when some
  # column's sequence runs on past those.
  pairs <- max(ceiling((n - 5) / 2), 0) + 1
  reach <- min(pairs, 16)
  repeat {
    acov <- autocovariances(centred, vars, m, 2 * reach, reach == pairs)
    mean_var <- acov[1L, ] * n / (n - 1)
    var_plus <- mean_var * (n - 1) / n
    if (m > 1L) var_plus <- var_plus + chain_var
    rho <- autocorrelations(acov, mean_var, var_plus, 2 * reach)
    sums <- rho[c(TRUE, FALSE), , drop = FALSE] + rho[c(FALSE, TRUE), , drop = FALSE]
    j <- rep(seq_len(reach) - 1, p)   # each pair's j, column by column
    on <- !is.na(sums) & sums > 0 & 2 * j < n - 5
    # each column's stopping pair: the number of pairs before its first stop
    stops <- cumsum(!on)
    before <- c(0L, stops[reach * seq_len(p - 1L)])
    stop_at <- colSums(matrix(stops == rep(before, each = reach), reach))
    if (reach == pairs || all(stop_at < reach)) break
    reach <- pairs
  }
  # no pair after the last stopping pair counts
  pairs <- max(stop_at) + 1
  if (pairs < nrow(sums)) {
    rho <- rho[seq_len(2 * pairs), , drop = FALSE]
    sums <- sums[seq_len(pairs), , drop = FALSE]
    j <- rep(seq_len(pairs) - 1, p)
  }
  even <- rho[c(TRUE, FALSE), , drop = FALSE]
  odd <- rho[c(FALSE, TRUE), , drop = FALSE]
  stop_j <- rep(stop_at, each = pairs)
  # the stopping pair's even lag closes the sum when the pair's sum is not
  # negative or the lag itself is positive
  last <- j == stop_j
  closing <- last & ((j >= 1 & !is.na(sums) & sums >= 0) |
                     (!is.na(even) & even > 0))
  closing <- colSums(matrix(ifelse(closing, even, 0), pairs))
  # the monotone sequence: each pair before the stopping one is no larger
  # than any pair before it; a larger pair gets half the smallest sum
  # before it in each lag
  below <- matrix(c(NA, prefix_min(sums)[-length(sums)]), pairs)
  lower <- j >= 1 & j < stop_j & sums > below
  lower[is.na(lower)] <- FALSE
  even[lower] <- below[lower] / 2
  odd[lower] <- below[lower] / 2
  # tau = -1 + 2 (sum of the lags before the stopping pair) + closing
  after <- j >= stop_j
  even[after] <- 0
  odd[after] <- 0
  rho[c(TRUE, FALSE), ] <- even
  rho[c(FALSE, TRUE), ] <- odd
  draws <- m * n
  tau_hat <- -1 + 2 * colSums(rho) + closing
  ess <- draws / pmax(tau_hat, 1 / log10(draws))
  out[varied] <- ess[varied]
  out
}

# The autocovariances at lags 0, ..., lags - 1 of each column of the
# chains `centred` (n draws each, centred; a column per chain of every
# column, m chains a column; `vars` their variances), averaged over its
# chains, as posterior's .ess() forms them: from one transform of all of
# them, zero-padded to twice n (`whole`) as posterior's, or just enough
# for those lags.
autocovariances <- function(centred, vars, m, lags, whole) {
  n <- nrow(centred)
  p <- ncol(centred) %/% m
  len <- if (whole) 2L * stats::nextn(n) else stats::nextn(n + lags)
  padded <- rbind(centred, matrix(0, len - n, ncol(centred)))
  transformed <- stats::mvfft(padded)
  power <- Re(transformed)^2 + Im(transformed)^2
  ac <- Re(stats::mvfft(power, inverse = TRUE)[seq_len(lags), , drop = FALSE])
  scale <- ifelse(vars == 0, 0, vars * (n - 1) / n / ac[1L, ])
  ac <- ac * rep(scale, each = lags)
  acov <- ac[, seq(1L, by = m, length.out = p), drop = FALSE]
  if (m > 1L) {
    for (c in 2:m) acov <- acov + ac[, seq(c, by = m, length.out = p), drop = FALSE]
    acov <- acov / m
  }
  acov
}

# The autocorrelations at lags 0, ..., lags - 1 of each column as
# posterior's .ess() forms them from the chains' mean autocovariances
# `acov`, lag 0 taken as 1.
autocorrelations <- function(acov, mean_var, var_plus, lags) {
  rho <- 1 - (rep(mean_var, each = lags) - acov[seq_len(lags), , drop = FALSE]) /
    rep(var_plus, each = lags)
  rho[1L, ] <- 1
  rho
}

# The smallest value so far down each column of v, by doubling the reach
# of pmin(): the same values as cummin() column by column.
prefix_min <- function(v) {
  rows <- nrow(v)
  at <- row(v)
  reach <- 1L
  while (reach < rows) {
    far <- which(at > reach)
    v[far] <- pmin(v[far], v[far - reach])
    reach <- 2L * reach
  }
  v
}

# The variance of each column, as var() gives it (the diagonal of var()
# of a few columns at a time).
column_var <- function(v) {
  if (ncol(v) <= 64L) return(diag(stats::var(v)))
  blocks <- split(seq_len(ncol(v)), (seq_len(ncol(v)) - 1L) %/% 64L)
  unlist(lapply(blocks, function(b) diag(stats::var(v[, b, drop = FALSE]))),
         use.names = FALSE)
}
