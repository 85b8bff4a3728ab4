# The marginal move: its target's rows against the asymmetric Laplace
# distribution computed directly, its redraw of the latent rows, and the
# move in the chains.

# The asymmetric Laplace at level p, location 0, rate s (scale 1 / s).
ald_density <- function(e, p, s) p * (1 - p) * s * exp(-s * e * (p - (e < 0)))
ald_cdf <- function(e, p, s) ifelse(e <= 0, p * exp((1 - p) * s * e),
                                    1 - (1 - p) * exp(-p * s * e))

marginal_rows <- function(lower, upper, xb, alpha, offset, w, sigma, p)
  .Call("vesk_marginal_rows", lower, upper, xb, alpha, offset, w, sigma, p,
        PACKAGE = "vesk")

# The log likelihood summed directly, with every constant.
direct_loglik <- function(lower, upper, location, w, sigma, p) {
  s <- sigma * w
  point <- lower == upper
  sum(log(ald_density(lower[point] - location[point], p, s[point]))) +
    sum(log(ald_cdf(upper[!point] - location[!point], p, s[!point]) -
            ald_cdf(lower[!point] - location[!point], p, s[!point])))
}

test_that("the rows' target is the asymmetric Laplace likelihood, integrated where a row is an interval", {
  set.seed(11)
  n <- 12
  y <- round(rnorm(n), 2)
  # observed, left- and right-censored, interval, a binary response's signs
  lower <- c(y[1:4], -Inf, -Inf, 0.3, 0.2, -1, 0, -Inf, 0)
  upper <- c(y[1:4], -0.5, 0.1, Inf, Inf, 1.5, Inf, 0, Inf)
  xb <- rnorm(n)
  offset <- rnorm(n, sd = 0.3)
  w <- runif(n, 0.5, 2)
  cases <- list(
    list(p = 0.5, offset = NULL, w = NULL),
    list(p = 0.1, offset = offset, w = NULL),
    list(p = 0.95, offset = NULL, w = w),
    list(p = 0.25, offset = offset, w = w))
  for (cs in cases) {
    ww <- if (is.null(cs$w)) rep(1, n) else cs$w
    off <- if (is.null(cs$offset)) 0 else cs$offset
    # up to a constant: differences between two states agree
    states <- list(c(alpha = 0.4, sigma = 1.3), c(alpha = -0.2, sigma = 0.6))
    got <- vapply(states, function(st)
      marginal_rows(lower, upper, xb, st[["alpha"]], cs$offset, cs$w,
                    st[["sigma"]], cs$p)$loglik, 0)
    want <- vapply(states, function(st)
      direct_loglik(lower, upper, xb + st[["alpha"]] + off, ww, st[["sigma"]],
                    cs$p), 0)
    expect_equal(diff(got), diff(want), tolerance = 1e-12, info = cs$p)
  }
  # an interval far in a tail keeps its precision
  far <- marginal_rows(50, 51, 0, 0, NULL, NULL, 1, 0.5)$loglik
  expect_equal(far, log(0.5) - 25 + log1p(-exp(-0.5)), tolerance = 1e-12)
})

test_that("the latent rows are redrawn from the asymmetric Laplace truncated to their intervals", {
  n <- 4000
  set.seed(3)
  cases <- list(
    list(lower = -Inf, upper = -0.5, p = 0.1),
    list(lower = 0.2, upper = Inf, p = 0.9),
    list(lower = -1, upper = 1.5, p = 0.3))
  for (cs in cases) {
    out <- marginal_rows(rep(cs$lower, n), rep(cs$upper, n), rep(0.3, n), -0.1,
                         NULL, NULL, 1.7, cs$p)
    e <- out$z - 0.2
    lo <- ald_cdf(cs$lower - 0.2, cs$p, 1.7)
    hi <- ald_cdf(cs$upper - 0.2, cs$p, 1.7)
    u <- (ald_cdf(e, cs$p, 1.7) - lo) / (hi - lo)
    expect_true(all(out$z > cs$lower & out$z <= cs$upper))
    expect_gt(ks.test(u, "punif")$p.value, 1e-3)
  }
  # observed rows keep their values and draw nothing
  set.seed(1)
  before <- .Random.seed
  out <- marginal_rows(c(1, 2), c(1, 2), c(0, 0), 0, NULL, NULL, 1, 0.5)
  expect_identical(out$z, c(1, 2))
  expect_identical(.Random.seed, before)
})

test_that("the rows' arguments are checked and named", {
  ok <- list(lower = c(0, -Inf), upper = c(0, 1), xb = c(0, 0), alpha = 0,
             offset = NULL, w = NULL, sigma = 1, p = 0.5)
  cases <- list(
    list("'lower'", list(lower = 1L)),
    list("'upper'", list(upper = c(-1, 1))),
    list("'upper'", list(lower = c(-Inf, -Inf), upper = c(-Inf, 1))),
    list("'xb'", list(xb = c(0, NA))),
    list("'offset'", list(offset = 1)),
    list("'weights'", list(w = c(1, -1))),
    list("'sigma'", list(sigma = 0)),
    list("'p'", list(p = 1)))
  for (cs in cases) {
    args <- utils::modifyList(ok, cs[[2]], keep.null = TRUE)
    expect_error(do.call(marginal_rows, args), cs[[1]], fixed = TRUE,
                 info = cs[[1]])
  }
})

test_that("the move leaves the posterior as it is and speeds mixing at a tail level", {
  skip_on_cran()
  data(Boston, package = "MASS")
  fit_of <- function(move, iter)
    with_seed(5, suppressWarnings(vesk(medv ~ crim + rm + lstat + dis, data = Boston,
                                       tau = 0.05, chains = 1, iter = iter, thin = 1,
                                       control = vesk_control(marginal_move = move,
                                                              progress = FALSE))))
  on <- as.matrix(fit_of(TRUE, 6000))
  off <- as.matrix(fit_of(FALSE, 48000))
  cols <- c("crim", "rm", "lstat", "dis")
  ess_on <- apply(on[, cols], 2, posterior::ess_bulk)
  ess_off <- apply(off[, cols], 2, posterior::ess_bulk)
  # the posterior means agree within 4 Monte Carlo standard errors
  se <- sqrt(apply(on[, cols], 2, var) / ess_on + apply(off[, cols], 2, var) / ess_off)
  expect_true(all(abs(colMeans(on[, cols]) - colMeans(off[, cols])) < 4 * se))
  expect_gt(min(ess_on) / nrow(on), 0.3)
  expect_gt(min(ess_on) / nrow(on), 3 * min(ess_off) / nrow(off))
})

test_that("a move without proposals or burn-in changes no draw, and its counts are reported", {
  fx <- continuous_fixture(30, 2)
  args <- native_args("qrc_bqr_mcmc", fx$y, fx$x, 60L, 1L)
  plain <- with_seed(2, native_call("qrc_bqr_mcmc", args, burnin = 40L))
  short <- with_seed(2, native_call("qrc_bqr_mcmc", args, burnin = 39L, proposals = 5L))
  expect_identical(short$beta_draws, plain$beta_draws)
  expect_identical(attr(short, "move"), c(0, 0))
  moved <- with_seed(2, native_call("qrc_bqr_mcmc", args, burnin = 40L, proposals = 3L))
  counts <- attr(moved, "move")
  # one to three rounds of one block in each of the 20 kept sweeps
  expect_true(counts[1] %in% c(20, 40, 60))
  expect_gt(counts[2], 0)
  expect_false(identical(moved$beta_draws, plain$beta_draws))
})

test_that("a design of more than a thousand columns moves in blocks of their own", {
  skip_on_cran()
  set.seed(8)
  n <- 1100
  p <- 1030
  x <- matrix(rnorm(n * p), n)
  y <- drop(x[, 1:3] %*% c(1, -1, 0.5)) + rnorm(n)
  fit <- with_seed(2, suppressWarnings(
    vesk(y ~ x, tau = 0.2, chains = 1, iter = 120, burnin = 60, thin = 1,
         control = vesk_control(progress = FALSE))))
  expect_identical(fit$update, "one-at-a-time")
  accept <- fit$fits[[1]]$move_accept
  expect_true(accept > 0 && accept < 1)
  expect_true(all(is.finite(as.matrix(fit))))
})
