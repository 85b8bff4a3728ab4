# The cut-points' Metropolis moves of the ordinal samplers against a direct
# computation: from a known state, one sweep's three moves (the log gaps'
# random walk, the scale move of the intercept, coefficients and
# cut-points, the location move of the intercept and free cut-points),
# their proposals and their decisions, with and without case weights and
# offsets (which the moves hold), with the category probabilities of
# the asymmetric Laplace distribution function, computed here in R from the
# same stream (the initial latent draws take one uniform per row; the gaps
# then take a normal per free cut-point and one uniform, each other move
# one normal and one uniform).

test_that("one sweep's cut-point moves are the direct computation's, accepted or not", {
  ald_cdf <- function(u, p, s)
    ifelse(u <= 0, p * exp(s * (1 - p) * u), 1 - (1 - p) * exp(-s * p * u))
  set.seed(11)
  n <- 30
  x <- matrix(rnorm(2 * n), n)
  y <- sample(1:4, n, replace = TRUE)
  offset <- runif(n, -1, 1)
  beta0 <- c(0.4, -0.3)
  alpha0 <- 0.2
  cut0 <- c(0, 0.8, 2)
  p <- 0.3
  cut_var <- 2
  beta_var <- 3
  alpha_mean <- 0.1
  alpha_prec <- 0.5
  log_lik <- function(cut, alpha, beta, w) {
    eta <- drop(alpha + x %*% beta)
    if (!is.null(off)) eta <- eta + off
    ends <- c(-Inf, cut, Inf)
    s <- if (is.null(w)) 1 else w
    sum(log(ald_cdf(ends[y + 1] - eta, p, s) - ald_cdf(ends[y] - eta, p, s)))
  }
  # the target on (alpha, beta, log gaps)
  log_post <- function(cut, alpha, beta, w)
    log_lik(cut, alpha, beta, w) + sum(log(diff(cut))^2 / (-2 * cut_var)) -
      alpha_prec / 2 * (alpha - alpha_mean)^2 - sum(beta^2) / (2 * beta_var)
  decisions <- list(gaps = NULL, scale = NULL, location = NULL)
  for (off in list(NULL, offset)) for (w in list(NULL, rep(c(0.5, 2), n / 2))) {
    for (step in c(0.3, 1.5)) {
      for (seed in 1:12) {
        args <- native_args("qrb_bqr_ord", y, x, 1L, 1L, p = p,
                            beta_init = beta0, alpha_init = alpha0,
                            beta_var = beta_var, alpha_mean = alpha_mean,
                            alpha_prec = alpha_prec, ncat = 4L,
                            cut_init = cut0, cut_var = cut_var,
                            cut_step = step, cut_adapt = 0L)
        out <- with_seed(seed, native_call("qrb_bqr_ord", args, weights = w,
                                           offset = off))
        set.seed(seed)
        invisible(runif(n))
        cut <- cut0; alpha <- alpha0; beta <- beta0
        # gaps
        proposal <- c(0, cumsum(exp(log(diff(cut)) + step * rnorm(2))))
        gaps <- log_post(proposal, alpha, beta, w) -
          log_post(cut, alpha, beta, w) > log(runif(1))
        if (gaps) cut <- proposal
        # scale: the Jacobian of the map on alpha and the two coefficients
        log_c <- step * rnorm(1)
        c <- exp(log_c)
        scale <- log_post(c * cut, c * alpha, c * beta, w) + 3 * log_c -
          log_post(cut, alpha, beta, w) > log(runif(1))
        if (scale) { cut <- c * cut; alpha <- c * alpha; beta <- c * beta }
        # location: the density of the first free cut-point's translation
        delta <- step * rnorm(1)
        moved <- c(0, cut[-1] + delta)
        u <- runif(1)
        location <- moved[2] > 0 &&
          log_post(moved, alpha + delta, beta, w) - log(moved[2]) -
          (log_post(cut, alpha, beta, w) - log(cut[2])) > log(u)
        if (location) cut <- moved
        expect_equal(out$cut_draws, cut, tolerance = 1e-12,
                     info = paste(seed, step))
        expect_identical(out$cut_accept, as.double(gaps))
        decisions$gaps <- c(decisions$gaps, gaps)
        decisions$scale <- c(decisions$scale, scale)
        decisions$location <- c(decisions$location, location)
      }
    }
  }
  # the state was chosen so that every move takes both branches
  for (d in decisions) expect_setequal(d, c(TRUE, FALSE))
})
