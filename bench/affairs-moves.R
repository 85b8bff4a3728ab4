# A prototype in R of changes to the censored normal-prior sampler that
# target what holds it back on AER's Affairs data (see
# bench/affairs-mixing.R), measured against the sampler as it is, written
# the same way. Not vesk's code: a model of its blocked sweep (relax =
# -0.9) on the standardised data, with flat intercept prior, coefficient
# prior N(0, 1e4) and sigma ~ Gamma(0.01, 0.01), 4 chains of 6000
# iterations with 1500 burn-in, chains started apart as vesk starts them.
#
# Schemes, each sweep:
#   current    z | v, beta, sigma (normal truncated to the row's interval);
#              v | z; beta | z, v, sigma; sigma | z, v, beta (shape 1.5 n)
#   collapsed  z | beta, sigma with v integrated out (asymmetric Laplace
#              truncated to the interval, by its inverse distribution
#              function, as the ordinal chain draws its latent values);
#              v | z; beta | z, v, sigma; sigma | z, beta with v integrated
#              out, Gamma(n + shape, rate + sum_i w_i rho_tau(z_i - eta_i)).
#              Each step draws a block from its full conditional, so the
#              posterior is unchanged.
#   moves      collapsed, then two random-walk Metropolis moves whose target
#              integrates z and v out (the censored likelihood: the
#              asymmetric Laplace density of the observed rows, the
#              probability of its interval for each censored row): the
#              intercept by step N(0, 1), then log(sigma) by step N(0, 1),
#              each step adapted towards acceptance 0.44 in the burn-in;
#              z and v are drawn afresh at the start of the next sweep.
#
# Run from the repository root (about five minutes):
#   Rscript bench/affairs-moves.R
#
# Measured in one run (least bulk or tail ESS of 18000 draws, largest R-hat;
# interval2 reading):
#                 tau = 0.5                       tau = 0.9
#   current      ESS 434 (intercept), scale 493    scale 284, R-hat 1.016
#                R-hat 1.014
#   z collapsed  scale 569, R-hat 1.021            scale 1122, R-hat 1.003
#   (a variant: the latent draw collapsed, sigma's as it is)
#   collapsed    ESS 477 (intercept), scale 727    scale 1723, R-hat 1.001
#                R-hat 1.016
#   moves        ESS 999 (intercept), scale 1343   scale 4870, R-hat 1.002
#                R-hat 1.004
# Left reading, moves: least ESS 1121 (intercept), scale 1674, R-hat 1.004
# at 0.5; scale 5699 at 0.9. In variants of the script: the moves without
# the collapsed draws gave intercept 788, scale 1058 at 0.5 and scale
# 3364 at 0.9 (interval2); at 0.5 the intercept's move alone gave most of
# the gain (intercept 915, scale 1041, R-hat 1.007), the scale's alone
# little (490, 827, 1.015). The collapsed draws alone cure the scale at 0.9
# but not the median, where three rows in four lie below the fitted
# quantile's censoring point and the intercept and scale move with the
# latent values; the moves that integrate the latent values out lift the
# least ESS two- to three-fold at the median and the scale's
# seventeen-fold at 0.9. A sweep costs two more likelihood sums
# over the rows, as the ordinal chain's moves do.

data(Affairs, package = "AER")
d <- Affairs
readings <- list(
  interval2 = list(
    lo = ifelse(d$affairs == 0, -Inf, ifelse(d$affairs == 7, 4,
                ifelse(d$affairs == 12, 11, d$affairs))),
    hi = ifelse(d$affairs == 0, 0, ifelse(d$affairs == 7, 10,
                ifelse(d$affairs == 12, Inf, d$affairs)))),
  left = list(lo = ifelse(d$affairs == 0, -Inf, d$affairs), hi = d$affairs))
X1 <- cbind(1, scale(as.matrix(d[, c("age", "yearsmarried", "religiousness",
                                     "occupation", "rating")])))
n <- nrow(X1)
P <- ncol(X1)

rinvgauss <- function(mu, lambda) {
  nu <- stats::rnorm(length(mu))^2
  x <- mu + mu^2 * nu / (2 * lambda) -
    mu / (2 * lambda) * sqrt(4 * mu * lambda * nu + mu^2 * nu^2)
  ifelse(stats::runif(length(mu)) <= mu / (mu + x), x, mu^2 / x)
}

# a normal truncated to (a, b] by its inverse distribution function, in
# the lower tail
rtnorm <- function(a, b, m, s) {
  al <- (a - m) / s
  be <- (b - m) / s
  up <- al > 0
  a2 <- ifelse(up, -be, al)
  b2 <- ifelse(up, -al, be)
  pa <- stats::pnorm(a2, log.p = TRUE)
  pb <- stats::pnorm(b2, log.p = TRUE)
  lp <- log(exp(pa) + stats::runif(length(m)) * (exp(pb) - exp(pa)))
  r <- pmin(pmax(stats::qnorm(lp, log.p = TRUE), a2), b2)
  m + s * ifelse(up, -r, r)
}

# the asymmetric Laplace at level p with rate s truncated to (a, b] (as
# src/ordinal.cpp draws it)
rtald <- function(a, b, p, s) {
  u <- stats::runif(length(a))
  L <- s * (1 - p)
  R <- s * p
  out <- numeric(length(a))
  neg <- b <= 0
  pos <- a >= 0
  mid <- !neg & !pos
  out[neg] <- b[neg] + log1p((1 - u[neg]) * expm1(-(L * (b[neg] - a[neg])))) / L
  out[pos] <- a[pos] - log1p(u[pos] * expm1(-(R * (b[pos] - a[pos])))) / R
  below <- -(p * expm1(L * a[mid]))
  above <- -((1 - p) * expm1(-(R * b[mid])))
  mass <- u[mid] * (below + above)
  out[mid] <- ifelse(mass < below, log(exp(L * a[mid]) + mass / p) / L,
                     -log1p(-((mass - below) / (1 - p))) / R)
  out
}

# the log probability of (a, b] at rate s: vesk's own at rate 1 on (s a, s b]
ald_log_interval <- function(a, b, p, s) vesk:::ald_log_interval(s * a, s * b, p)
check_loss <- function(u, p) u * (p - (u < 0))

chain <- function(r, p, scheme, seed, iter = 6000, burn = 1500,
                  relax = -0.9) {
  set.seed(seed)
  collapsed <- scheme != "current"
  moves <- scheme == "moves"
  th <- (1 - 2 * p) / (p * (1 - p))
  t2 <- 2 / (p * (1 - p))
  # the log target of the intercept's and log(sigma)'s moves: z and v
  # integrated out, sigma's prior and the Jacobian of log(sigma)
  target <- function(eta, sig) {
    e <- r$y[!r$cens] - eta[!r$cens]
    sum(log(p * (1 - p) * sig) - sig * check_loss(e, p)) +
      sum(ald_log_interval(r$lo[r$cens] - eta[r$cens],
                           r$hi[r$cens] - eta[r$cens], p, sig)) +
      0.01 * log(sig) - 0.01 * sig
  }
  beta <- c(0, stats::runif(P - 1, -1, 1))
  sig <- exp(stats::runif(1, -1, 1)) / mean(abs(r$y - stats::median(r$y)))
  z <- r$y
  v <- rep(1, n)
  step <- c(0.5, 0.5)
  out <- matrix(NA, iter - burn, P + 1)
  for (it in seq_len(iter)) {
    eta <- drop(X1 %*% beta)
    c <- r$cens
    z[c] <- if (collapsed)
      eta[c] + rtald(r$lo[c] - eta[c], r$hi[c] - eta[c], p, sig)
    else rtnorm(r$lo[c], r$hi[c], eta[c] + th * v[c], sqrt(t2 * v[c] / sig))
    e <- z - eta
    psi <- (th^2 + 2 * t2) * sig / t2
    v <- 1 / rinvgauss(sqrt(psi / pmax(e^2 * sig / t2, 1e-10)), psi)
    Q <- crossprod(X1 / v, X1) * (sig / t2) + diag(c(0, rep(1e-4, P - 1)))
    R <- chol(Q)
    m <- backsolve(R, forwardsolve(t(R), crossprod(X1, (z - th * v) / v) *
                                     (sig / t2)))
    beta <- drop(m + relax * (beta - m) +
                   sqrt(1 - relax^2) * backsolve(R, stats::rnorm(P)))
    eta <- drop(X1 %*% beta)
    e <- z - eta
    sig <- if (collapsed) stats::rgamma(1, n + 0.01, 0.01 + sum(check_loss(e, p)))
    else stats::rgamma(1, 1.5 * n + 0.01,
                       0.01 + sum((e - th * v)^2 / (2 * t2 * v) + v))
    if (moves) {
      ll <- target(eta, sig)
      delta <- step[1] * stats::rnorm(1)
      ll_new <- target(eta + delta, sig)
      hit <- ll_new - ll > log(stats::runif(1))
      if (hit) {
        beta[1] <- beta[1] + delta
        eta <- eta + delta
        ll <- ll_new
      }
      if (it <= burn) step[1] <- exp((hit - 0.44) / sqrt(it) + log(step[1]))
      moved <- sig * exp(step[2] * stats::rnorm(1))
      hit <- target(eta, moved) - ll > log(stats::runif(1))
      if (hit) sig <- moved
      if (it <= burn) step[2] <- exp((hit - 0.44) / sqrt(it) + log(step[2]))
    }
    if (it > burn) out[it - burn, ] <- c(beta, 1 / sig)
  }
  colnames(out) <- c("(Intercept)", colnames(X1)[-1], "scale")
  out
}

for (reading in names(readings)) {
  r <- readings[[reading]]
  yv <- ifelse(is.finite(r$lo) & is.finite(r$hi), pmin(pmax(0, r$lo), r$hi),
               ifelse(is.finite(r$lo), r$lo, r$hi))
  centre <- mean(yv)
  spread <- stats::sd(yv)
  r <- list(lo = (r$lo - centre) / spread, hi = (r$hi - centre) / spread,
            y = (yv - centre) / spread, cens = r$lo != r$hi)
  for (p in c(0.5, 0.9)) for (scheme in c("current", "collapsed", "moves")) {
    seconds <- system.time(
      draws <- simplify2array(lapply(1:4, function(k) chain(r, p, scheme, 100 + k)))
    )[["elapsed"]]
    ess <- apply(draws, 2, function(m)
      min(posterior::ess_bulk(m), posterior::ess_tail(m)))
    rhat <- apply(draws, 2, posterior::rhat)
    cat(sprintf("%-9s tau = %.2f %-9s least ESS %5.0f (%s), scale %5.0f, R-hat %.3f, %3.0f s\n",
                reading, p, scheme, min(ess), names(ess)[which.min(ess)],
                ess[["scale"]], max(rhat), seconds))
  }
}
