# The continuous normal-prior sampler, through its registered routine.

fx <- continuous_fixture()

test_that("stored draw j is the state after iteration j * keep, column by column", {
  every <- stored_draws(with_seed(3, run_qrc(qrc_args(fx$y, fx$x, r = 12, keep = 1))))
  for (keep in c(3L, 12L)) {
    thinned <- stored_draws(with_seed(3, run_qrc(qrc_args(fx$y, fx$x, r = 12, keep = keep))))
    rows <- seq(keep, 12, by = keep)
    expect_identical(thinned$beta, every$beta[rows, , drop = FALSE])
    expect_identical(thinned$alpha, every$alpha[rows])
    expect_identical(thinned$sigma, every$sigma[rows])
  }
})

test_that("a call that fails a check writes nothing and leaves the seed alone", {
  cases <- list(
    "r not a multiple of keep" = list(r = 10L, keep = 3L),
    "beta_var zero" = list(beta_var = 0),
    "beta_var negative" = list(beta_var = -2),
    "n zero" = list(n = 0L),
    "nvar negative" = list(nvar = -1L),
    "r zero" = list(r = 0L),
    "keep negative" = list(keep = -2L)
  )
  for (name in names(cases)) {
    args <- do.call(qrc_args, c(list(y = fx$y, x = fx$x), cases[[name]]))
    set.seed(9)
    seed <- .Random.seed
    out <- run_qrc(args)
    expect_identical(.Random.seed, seed, info = name)
    expect_identical(out, args, info = name)
  }
})

test_that("the same seed gives the same draws and a second call continues the stream", {
  args <- qrc_args(fx$y, fx$x)
  set.seed(5)
  first <- run_qrc(args)
  second <- run_qrc(args)
  set.seed(5)
  expect_identical(run_qrc(args), first)
  expect_identical(run_qrc(args), second)
  expect_false(identical(first$beta_draws, second$beta_draws))
})

test_that("arguments that must not matter do not", {
  base <- with_seed(8, run_qrc(qrc_args(fx$y, fx$x)))
  same <- list(
    "argument 11" = list(unused11 = c(1L, 2L, 3L)),
    "argument 20" = list(unused20 = rnorm(50)),
    "sigma_init 0 starts at 1" = list(sigma_init = 0),
    "sigma_init negative starts at 1" = list(sigma_init = -4),
    "alpha_mean under a flat prior" = list(alpha_mean = 1e6),
    "alpha_prec NaN is flat" = list(alpha_prec = NaN)
  )
  for (name in names(same)) {
    args <- do.call(qrc_args, c(list(y = fx$y, x = fx$x), same[[name]]))
    out <- with_seed(8, run_qrc(args))
    expect_identical(stored_draws(out), stored_draws(base), info = name)
  }
})

test_that("beta_init is read and left as it was", {
  args <- qrc_args(fx$y, fx$x, beta_init = c(0.5, -0.25))
  expect_identical(run_qrc(args)$beta_init, c(0.5, -0.25))
})

test_that("clamp bounds sigma to [1e-6, 1e6] and acts only when set", {
  n <- 40
  x <- matrix(seq(-1, 1, length.out = n))
  cases <- list(
    # residuals of order 1e9 pull sigma far below 1e-6
    list(y = with_seed(2, rnorm(n, sd = 1e9)), outside = function(s) s < 1e-6,
         bound = 1e-6),
    # residuals of order 1e-9 push it far above 1e6
    list(y = with_seed(2, rnorm(n, sd = 1e-9)), outside = function(s) s > 1e6,
         bound = 1e6)
  )
  for (case in cases) {
    args <- qrc_args(case$y, x, r = 60, keep = 1, sigma_rate = 1e-12)
    free <- stored_draws(with_seed(4, run_qrc(args)))
    args$clamp <- 1L
    held <- stored_draws(with_seed(4, run_qrc(args)))
    expect_true(case$outside(tail(free$sigma, 1)))
    expect_true(all(held$sigma >= 1e-6 & held$sigma <= 1e6))
    expect_true(any(held$sigma == case$bound))
  }
})

test_that("the progress line is printed at every 100000th iteration", {
  args <- qrc_args(c(1, 2), matrix(c(1, 3)), r = 200000L, keep = 200000L)
  printed <- capture.output(invisible(run_qrc(args)))
  expect_identical(printed, c("Current iteration :", "[1] 100000",
                              "Current iteration :", "[1] 200000"))
  quiet <- qrc_args(c(1, 2), matrix(c(1, 3)), r = 99999L, keep = 99999L)
  expect_length(capture.output(invisible(run_qrc(quiet))), 0)
})

test_that("golden draws are reproduced bit for bit", {
  out <- stored_draws(with_seed(2026, run_qrc(qrc_args(
    fx$y[1:8], fx$x[1:8, ], r = 6L, keep = 2L, p = 0.3, beta_var = 10,
    sigma_shape = 2, sigma_rate = 0.5, alpha_prec = 0.1, alpha_mean = 1,
    beta_init = c(0.2, -0.1)))))
  golden <- list(
    beta = matrix(c(-0.072852122835161515, 1.3061658339023716, 0.82487464998098914,
                    0.71235109889024106, 1.4054818112486449, 1.3196539637531182), 3),
    alpha = c(-2.699961407666911, -0.19633547497317203, -0.32240393475775975),
    sigma = c(0.96623069056704824, 3.3808047013676941, 2.6381930020012607)
  )
  expect_identical(out, golden)
})
