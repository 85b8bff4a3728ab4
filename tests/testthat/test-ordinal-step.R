# The cut-points' Metropolis step of the ordinal samplers against a direct
# computation: from a known state, one sweep's proposal and its acceptance
# are those of the log gaps' random walk with the category probabilities of
# the asymmetric Laplace distribution function, computed here in R from the
# same stream (the initial latent draws take one uniform per row; the step
# then takes a normal per free cut-point and one uniform).

test_that("one cut-point step is the direct computation's, accepted or not", {
  ald_cdf <- function(u, p, s)
    ifelse(u <= 0, p * exp(s * (1 - p) * u), 1 - (1 - p) * exp(-s * p * u))
  set.seed(11)
  n <- 30
  x <- matrix(rnorm(2 * n), n)
  y <- sample(1:4, n, replace = TRUE)
  beta <- c(0.4, -0.3)
  alpha <- 0.2
  cut0 <- c(0, 0.8, 2)
  p <- 0.3
  cut_var <- 2
  log_post <- function(cut, w) {
    eta <- drop(alpha + x %*% beta)
    ends <- c(-Inf, cut, Inf)
    s <- if (is.null(w)) 1 else w
    gaps <- log(diff(cut))
    sum(log(ald_cdf(ends[y + 1] - eta, p, s) - ald_cdf(ends[y] - eta, p, s))) +
      sum(gaps^2 / (-2 * cut_var))
  }
  decisions <- character()
  for (w in list(NULL, rep(c(0.5, 2), n / 2))) {
    for (step in c(0.3, 1.5)) {
      for (seed in 1:12) {
        args <- native_args("qrb_bqr_ord", y, x, 1L, 1L, p = p,
                            beta_init = beta, alpha_init = alpha, ncat = 4L,
                            cut_init = cut0, cut_var = cut_var,
                            cut_step = step, cut_adapt = 0L)
        out <- with_seed(seed, native_call("qrb_bqr_ord", args, weights = w))
        set.seed(seed)
        invisible(runif(n))
        gaps <- log(diff(cut0)) + step * rnorm(2)
        proposal <- c(0, cumsum(exp(gaps)))
        u <- runif(1)
        accept <- log_post(proposal, w) - log_post(cut0, w) > log(u)
        expect_equal(out$cut_draws, if (accept) proposal else cut0,
                     tolerance = 1e-12, info = paste(seed, step))
        expect_identical(out$cut_accept, as.double(accept))
        decisions <- c(decisions, accept)
      }
    }
  }
  # the state was chosen so that both branches are taken
  expect_true(all(c("TRUE", "FALSE") %in% decisions))
})
