# The latent-interval step: one draw of a latent response from its normal
# full conditional truncated to the interval where it is known to lie,
# against that distribution computed with pnorm; a censored sampler whose
# every row is observed, against the observed sampler; the latent draws of
# a binary and an ordinal response with offsets, against their truncated
# distributions; and offsets of 0, against the chains without.

latent_draw <- function(lower, upper, mean, scale) {
  .Call("vesk_latent_draw", as.double(lower), as.double(upper),
        as.double(mean), as.double(scale), PACKAGE = "vesk")
}

# The distribution function of a standard normal truncated to (a, b], from
# the tail on the interval's side of 0, in logs, so that an interval far in
# a tail keeps its precision.
truncated_cdf <- function(q, a, b) {
  if (a >= 0) {
    tail <- function(x) pnorm(x, lower.tail = FALSE, log.p = TRUE)
    return(expm1(tail(q) - tail(a)) / expm1(tail(b) - tail(a)))
  }
  if (b <= 0) {
    tail <- function(x) pnorm(x, log.p = TRUE)
    return((exp(tail(q) - tail(b)) - exp(tail(a) - tail(b))) /
             -expm1(tail(a) - tail(b)))
  }
  (pnorm(q) - pnorm(a)) / (pnorm(b) - pnorm(a))
}

test_that("the latent draw follows the truncated normal in every regime", {
  # Standardised ends (a, b]; each row names the way the draw is made.
  cases <- read.table(header = TRUE, text = "
    a      b      mean  scale  regime
    -Inf   Inf    1     2      no_end:_the_normal_itself
    -0.5   Inf    1     2      above_an_end_near_the_mean:_normals
    3      Inf    -1    0.5    above_an_end_in_the_tail:_exponential
    12     Inf    0     1      far_in_the_tail,_one_end
    -Inf   -0.4   2     1      below_an_end_near_the_mean
    -Inf   -8     0     3      below_an_end_far_in_the_tail
    1      1.7    0     1      one_side,_narrow:_uniform_proposal
    0.2    2.5    -3    0.1    one_side,_wide,_a_below_0.45:_normals_above_a
    1      3      0     1      one_side,_wide:_exponential_above_a
    6      9      5     4      far_in_the_tail,_wide
    20     20.04  0     1      far_in_the_tail,_narrow:_uniform_proposal
    -3     -1     0     1      below_the_mean:_mirror_image
    -0.9   -0.5   1     1      below_the_mean,_narrow
    -0.3   0.4    0     1      around_the_mean,_narrow:_uniform_proposal
    -1.2   1.25   2     0.5    around_the_mean,_just_under_2.5:_uniform
    -2     3      0     1      around_the_mean,_wide:_normals
  ")
  draws <- 50000
  level <- 0.001 / nrow(cases)
  set.seed(19)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    lower <- cs$mean + cs$a * cs$scale
    upper <- cs$mean + cs$b * cs$scale
    z <- latent_draw(rep(lower, draws), rep(upper, draws), rep(cs$mean, draws),
                     rep(cs$scale, draws))
    info <- cs$regime
    expect_true(all(z > lower & z <= upper), info = info)
    w <- (z - cs$mean) / cs$scale
    ks <- suppressWarnings(ks.test(w, truncated_cdf, a = cs$a, b = cs$b))
    expect_gte(ks$p.value, level, label = paste(info, "KS p-value"))
  }
})

test_that("an end too far out for the arithmetic gives a finite draw at that end", {
  # the draw lies beyond the near end by about scale^2 / |end - mean|,
  # which no double beside these ends can show
  cases <- read.table(header = TRUE, text = "
    lower    upper    mean     scale  near
    1e300    Inf      0        1e-10  1e300
    -Inf     -1e300   0        1e-10  -1e300
    1e300    2e300    0        1e-10  1e300
    -2e300   -1e300   0        1e-10  -1e300
    1e308    Inf      -1e308   1      1e308
    -1e300   Inf      1.7e308  1e150  1.7e308
  ")
  set.seed(5)
  z <- latent_draw(cases$lower, cases$upper, cases$mean, cases$scale)
  expect_identical(z, cases$near)
  # beyond an end of 0 the draw is a positive subnormal
  z <- latent_draw(0, Inf, -1e300, 1e-9)
  expect_true(z > 0 && z < 1e-300)
})

test_that("a point interval is its point, and the draw follows R's seed", {
  set.seed(3)
  seed <- .Random.seed
  points <- c(-2, 0, 1e300)
  expect_identical(latent_draw(points, points, c(0, 5, 0), c(1, 1, 1)), points)
  expect_identical(.Random.seed, seed)
  rows <- list(lower = c(-Inf, 0, -1, 2), upper = c(0, Inf, 1, 2),
               mean = c(0, 1, 0, 7), scale = c(1, 2, 0.5, 3))
  first <- do.call(latent_draw, rows)
  expect_identical(first[4], 2)
  expect_false(identical(.Random.seed, seed))
  set.seed(3)
  expect_identical(do.call(latent_draw, rows), first)
})

test_that("a censored sampler whose every row is observed is its observed sampler", {
  # Every interval a point: the latent step draws nothing and the chain is
  # the observed response's, draw for draw, under both updates.
  fx <- continuous_fixture(30, 2)
  for (routine in c("qrc_bqr", "qrc_l", "qrc_al")) for (blocked in c(FALSE, TRUE)) {
    info <- paste(routine, if (blocked) "blocked" else "one at a time")
    observed <- native_args(paste0(routine, "_mcmc"), fx$y, fx$x, 40L, 2L, p = 0.3)
    censored <- native_args(paste0(routine, "_cens"), fx$y, fx$x, 40L, 2L, p = 0.3)
    a <- with_seed(8, native_call(paste0(routine, "_mcmc"), observed, blocked))
    b <- with_seed(8, native_call(paste0(routine, "_cens"), censored, blocked))
    expect_identical(b[names(a)], a[names(a)], info = info)
    expect_identical(attributes(b)[c("fallbacks", "bounds")],
                     attributes(a)[c("fallbacks", "bounds")], info = info)
  }
})

utility_draw <- function(y, cut, offset, mean, v, sigma, p) {
  .Call("vesk_utility_draw", y, cut, offset, mean, v, sigma, p,
        PACKAGE = "vesk")
}

test_that("a binary utility less its offset is the normal truncated at minus the offset", {
  # y = 1: above -offset_i; y = 0: at most -offset_i; the normal around
  # mean_i + theta v_i with variance tau2 v_i / sigma
  set.seed(23)
  n <- 40000
  y <- rep(c(1L, 0L), n / 2)
  offset <- rep(c(-3, -0.5, 0, 0.4, 2.5), length.out = n)
  mean <- rep(c(0.3, -1, 2), length.out = n)
  v <- rep(c(0.2, 1, 3, 0.7), length.out = n)
  sigma <- 1.7
  p <- 0.3
  z <- utility_draw(y, NULL, offset, mean, v, sigma, p)
  expect_true(all(ifelse(y == 1L, z > -offset, z <= -offset)))
  theta <- (1 - 2 * p) / (p * (1 - p))
  centre <- mean + theta * v
  sd <- sqrt(2 / (p * (1 - p)) * v / sigma)
  end <- (-offset - centre) / sd
  a <- ifelse(y == 1L, end, -Inf)
  b <- ifelse(y == 1L, Inf, end)
  u <- vapply(seq_len(n), function(i)
    truncated_cdf((z[i] - centre[i]) / sd[i], a[i], b[i]), 0)
  expect_gte(suppressWarnings(ks.test(u, "punif"))$p.value, 0.001)
  # without an offset the ends are 0, as with offsets of 0
  set.seed(1)
  plain <- utility_draw(y[1:50], NULL, NULL, mean[1:50], v[1:50], sigma, p)
  set.seed(1)
  expect_identical(utility_draw(y[1:50], NULL, rep(0, 50), mean[1:50], v[1:50],
                                sigma, p), plain)
})

test_that("an ordinal latent value less its offset inverts the truncated distribution function", {
  # one uniform a row: F^-1(F(lo - mean) + u (F(hi - mean) - F(lo - mean)))
  # for the asymmetric Laplace F at level p with rate sigma, the row's
  # category's ends (lo, hi] less its offset
  ald_cdf <- function(t, p, s)
    ifelse(t <= 0, p * exp(s * (1 - p) * pmin(t, 0)),
           1 - (1 - p) * exp(-s * p * pmax(t, 0)))
  ald_inverse <- function(q, p, s)
    ifelse(q <= p, log(q / p) / (s * (1 - p)), -log((1 - q) / (1 - p)) / (s * p))
  set.seed(29)
  n <- 500
  cut <- c(0, 0.8, 2.1)
  y <- sample(1:4, n, replace = TRUE)
  offset <- runif(n, -2, 2)
  mean <- rnorm(n)
  for (p in c(0.2, 0.5, 0.85)) {
    sigma <- 1.3
    set.seed(p * 100)
    z <- utility_draw(y, cut, offset, mean, NULL, sigma, p)
    set.seed(p * 100)
    u <- runif(n)
    lo <- c(-Inf, cut)[y] - offset
    hi <- c(cut, Inf)[y] - offset
    low <- ald_cdf(lo - mean, p, sigma)
    direct <- mean + ald_inverse(low + u * (ald_cdf(hi - mean, p, sigma) - low),
                                 p, sigma)
    expect_equal(z, direct, tolerance = 1e-9, info = p)
    expect_true(all(z > lo & z <= hi), info = p)
  }
})

test_that("offsets of 0 leave every binary and ordinal chain as it was, draw for draw", {
  # every sampler of a latent utility, with the marginal move
  routines <- grep("^qrb_", names(native_signatures), value = TRUE)
  for (routine in routines) for (blocked in c(FALSE, TRUE)) {
    info <- paste(routine, blocked)
    fx <- fixture_for(routine)
    args <- do.call(native_args, c(list(routine, fx$y, fx$x, 30L, 3L, p = 0.4),
                                   fx$intervals))
    a <- with_seed(5, native_call(routine, args, blocked, burnin = 20L,
                                  proposals = 2L))
    b <- with_seed(5, native_call(routine, args, blocked, burnin = 20L,
                                  proposals = 2L, offset = rep(0, length(fx$y))))
    expect_identical(b, a, info = info)
  }
})
