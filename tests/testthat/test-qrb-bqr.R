# The binary normal-prior sampler, through its registered routine.

bx <- binary_fixture()

test_that("without normalisation sigma stays exactly 1", {
  out <- stored_draws(with_seed(1, run_qrb(qrb_args(bx$y, bx$x, keep = 1L))))
  expect_identical(out$sigma, rep(1, 20))
})

test_that("fix_first holds the first coefficient at 1 and draws no normal for it", {
  # Both runs start from the same state (beta_1 = 1), so they consume the
  # same numbers except the one normal of beta_1 in the free run: one
  # sweep, one coefficient.
  args <- qrb_args(bx$y, bx$x[, 1, drop = FALSE], r = 1L, keep = 1L,
                   beta_init = 1)
  set.seed(6)
  held <- run_qrb(modifyList(args, list(fix_first = 1L)))
  rnorm(1)
  after_held <- runif(3)
  set.seed(6)
  run_qrb(args)
  expect_identical(runif(3), after_held)
  expect_identical(held$beta_draws, 1)

  more <- stored_draws(with_seed(6, run_qrb(qrb_args(bx$y, bx$x, fix_first = 1L,
                                                     beta_init = c(-3, 0)))))
  expect_identical(more$beta[, 1], rep(1, 10))
})

test_that("normalisation gives unit length, with or without the intercept", {
  for (excl in c(0L, 1L)) {
    out <- stored_draws(with_seed(2, run_qrb(qrb_args(
      bx$y, bx$x, keep = 1L, normalize = 1L, norm_excl_alpha = excl))))
    len2 <- rowSums(out$beta^2) + if (excl == 0L) out$alpha^2 else 0
    expect_equal(len2, rep(1, 20), tolerance = 1e-12, info = paste("excl", excl))
    expect_false(all(out$sigma == 1))
  }
  # a held first coefficient is rescaled with the others
  out <- stored_draws(with_seed(2, run_qrb(qrb_args(
    bx$y, bx$x, normalize = 1L, fix_first = 1L))))
  expect_true(all(out$beta[, 1] < 1))
})

test_that("any response other than 1 is a negative outcome", {
  base <- with_seed(3, run_qrb(qrb_args(bx$y, bx$x)))
  for (other in c(2L, -1L)) {
    y <- ifelse(bx$y == 1L, 1L, other)
    expect_identical(stored_draws(with_seed(3, run_qrb(qrb_args(y, bx$x)))),
                     stored_draws(base), info = other)
  }
})

test_that("beta_var below 1e-6 acts as 1e-6 instead of returning", {
  tight <- with_seed(4, run_qrb(qrb_args(bx$y, bx$x, beta_var = 1e-6)))
  for (bv in c(0, -5, 1e-9)) {
    out <- with_seed(4, run_qrb(qrb_args(bx$y, bx$x, beta_var = bv)))
    expect_identical(stored_draws(out), stored_draws(tight), info = bv)
  }
  expect_true(all(abs(tight$beta_draws) < 0.01))
})

test_that("a call that fails a check writes nothing and leaves the seed alone", {
  cases <- list(
    "r not a multiple of keep" = list(r = 10L, keep = 3L),
    "n zero" = list(n = 0L),
    "nvar zero" = list(nvar = 0L),
    "keep zero" = list(keep = 0L)
  )
  for (name in names(cases)) {
    args <- do.call(qrb_args, c(list(y = bx$y, x = bx$x), cases[[name]]))
    set.seed(9)
    seed <- .Random.seed
    expect_identical(run_qrb(args), args, info = name)
    expect_identical(.Random.seed, seed, info = name)
  }
})

test_that("clamp turns on the latent guard: a far bound takes the mean and no numbers", {
  # x beta = 1e14 against a latent scale near 3: every standardised bound is
  # beyond 1e12. Guarded, the latent draws consume nothing, so one sweep
  # takes exactly a normal for alpha, a normal and a uniform per mixing
  # variable and a normal for the coefficient.
  y <- c(0L, 1L, 0L, 1L, 0L, 1L)
  args <- qrb_args(y, matrix(rep(1, 6)), r = 1L, keep = 1L, beta_init = 1e14)
  skip_sweep <- function() {
    rnorm(1)
    for (i in seq_along(y)) { rnorm(1); runif(1) }
    rnorm(1)
  }
  set.seed(7)
  skip_sweep()
  expected <- runif(3)
  for (clamp in c(1L, 0L)) {
    set.seed(7)
    run_qrb(modifyList(args, list(clamp = clamp)))
    expect_identical(identical(runif(3), expected), clamp == 1L, info = clamp)
  }
})

test_that("golden draws are reproduced bit for bit", {
  out <- stored_draws(with_seed(2026, run_qrb(qrb_args(
    bx$y[1:10], bx$x[1:10, ], r = 6L, keep = 2L, p = 0.3, beta_var = 10,
    normalize = 1L, alpha_prec = 0.1, alpha_mean = 1,
    beta_init = c(0.2, -0.1), alpha_init = 0.5))))
  golden <- list(
    beta = matrix(c(0.92657113388028911, 0.96978019859171571, 0.9858933136094753,
                    1.6900921441052865e-05, -0.074935527135520139,
                    -0.028607575700596272), 3),
    alpha = c(0.37611957350575909, 0.23218749577084039, 0.16491203956249931),
    sigma = c(6.9208829965465339, 10.038839350090532, 19.439710849406715)
  )
  expect_identical(out, golden)
})

test_that("normalised draws recover the direction of the latent model", {
  set.seed(21)
  n <- 1000
  beta <- c(1, -2, 0.5)
  x <- matrix(rnorm(n * 3), n)
  y <- as.integer(0.5 + x %*% beta + rnorm(n) > 0)
  out <- stored_draws(run_qrb(qrb_args(y, x, r = 3000L, keep = 1L,
                                       beta_var = 100, normalize = 1L,
                                       norm_excl_alpha = 1L)))
  keep <- -(1:1000)
  b <- colMeans(out$beta[keep, ])
  angle <- acos(sum(b * beta) / sqrt(sum(b^2) * sum(beta^2))) * 180 / pi
  expect_lt(angle, 8)
  # the latent median is 0.5 + x beta: on the scale where beta has unit
  # length the intercept is 0.5 / |beta| and the coefficients beta / |beta|,
  # each within 4.5 posterior sds (over 1000 seeds of the data and chains a
  # correct sampler's largest of the four reached 4.0)
  expect_within_sds(cbind(out$alpha, out$beta)[keep, ],
                    c(0.5, beta) / sqrt(sum(beta^2)), k = 4.5)
})
