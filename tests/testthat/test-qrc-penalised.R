# The continuous lasso and adaptive-lasso samplers, through their registered
# routines.

fx <- continuous_fixture()

# Data on a scale of 1e9 push sigma and lambda2 far down and rho far up;
# data on a scale of 1e-9 push them the other way.
extreme_data <- function(scale) {
  n <- 40
  x <- with_seed(1, matrix(rnorm(n * 2), n))
  y <- with_seed(2, drop(x %*% c(scale, -scale) + rnorm(n, sd = scale)))
  list(y = y, x = x)
}
extremes <- list(extreme_data(1e9), extreme_data(1e-9))
extreme_args <- list(r = 200L, keep = 1L, sigma_rate = 1e-12, rho_rate = 1e-9,
                     rho_shape = 1e-3, delta_shape = 1e-3)

within <- function(v, lo, hi) all(v >= lo & v <= hi)

bounds <- list(sigma = c(1e-6, 1e6), lambda2 = c(1e-4, 1e4),
               kappa = c(1e-4, 1e4), rho = c(1e-3, 1e3), delta = c(1e-3, 1e3))

test_that("a call that fails a check writes nothing and leaves the seed alone", {
  cases <- list(
    "sigma_power negative" = list(sigma_power = -0.5),
    "r not a multiple of keep" = list(r = 10L, keep = 3L),
    "nvar zero" = list(nvar = 0L)
  )
  routines <- list(list(ql_args), list(qal_args, guard_count = rep(7, 16)))
  for (routine in routines) {
    for (name in names(cases)) {
      args <- do.call(routine[[1]], c(list(y = fx$y, x = fx$x), routine[-1],
                                      cases[[name]]))
      set.seed(9)
      seed <- .Random.seed
      expect_identical(run(args), args, info = name)
      expect_identical(.Random.seed, seed, info = name)
    }
  }
})

test_that("arguments that must not matter do not", {
  same <- list(
    list(ql_args, list(unused32 = 1:5)),
    list(ql_args, list(sigma_init = 0), list(sigma_init = 1)),
    list(qal_args, list(unused34 = c(2.5, 3))),
    list(qal_args, list(sigma_init = -2), list(sigma_init = 1)),
    list(qal_args, list(use_invgauss = 2L), list(use_invgauss = 0L)),
    list(qal_args, list(guard_count = rep(1e6, 16)))
  )
  for (case in same) {
    make <- case[[1]]
    base <- if (length(case) > 2) case[[3]] else list()
    one <- with_seed(8, run(do.call(make, c(list(fx$y, fx$x), case[[2]]))))
    two <- with_seed(8, run(do.call(make, c(list(fx$y, fx$x), base))))
    expect_identical(stored_draws(one), stored_draws(two),
                     info = names(case[[2]]))
  }
})

test_that("the stored acceptance rate counts accepted proposals over iterations", {
  for (make in list(ql_args, qal_args)) {
    out <- stored_draws(with_seed(5, run(make(fx$y, fx$x, r = 60L, keep = 3L))))
    accepted <- out$accept_rate * seq(3, 60, by = 3)
    expect_equal(accepted, round(accepted), tolerance = 1e-12)
    expect_true(all(diff(round(accepted)) %in% 0:3))
    expect_true(all(out$accept_rate > 0 & out$accept_rate < 1))
  }
})

test_that("clamp keeps every stored lasso draw within its bounds", {
  free <- held <- list()
  for (data in extremes) {
    args <- do.call(ql_args, c(list(data$y, data$x), extreme_args))
    free[[length(free) + 1]] <- stored_draws(with_seed(3, run(args)))
    args$clamp <- 1L
    held[[length(held) + 1]] <- stored_draws(with_seed(3, run(args)))
  }
  for (q in c("sigma", "lambda2", "rho", "delta")) {
    lo <- bounds[[q]][1]
    hi <- bounds[[q]][2]
    expect_false(all(within(free[[1]][[q]], lo, hi), within(free[[2]][[q]], lo, hi)),
                 info = q)
    expect_true(within(held[[1]][[q]], lo, hi) && within(held[[2]][[q]], lo, hi),
                info = q)
  }
})

test_that("guards count with their switches off and bound only when on", {
  for (data in extremes) {
    args <- do.call(qal_args, c(list(data$y, data$x, guard_count = rep(5, 16)),
                                extreme_args))
    off <- with_seed(3, run(modifyList(args, list(guard = rep(0L, 16)))))
    on <- with_seed(3, run(args))
    # counters restart from 0 in every run
    fresh <- with_seed(3, run(modifyList(args, list(guard = rep(0L, 16),
                                                    guard_count = rep(0, 16)))))
    expect_identical(off$guard_count, fresh$guard_count)
    expect_gt(off$guard_count[3], 0)  # sigma out of bounds, counted
    expect_gt(on$guard_count[3], 0)
    draws_off <- stored_draws(off)
    draws_on <- stored_draws(on)
    expect_false(within(draws_off$sigma, 1e-6, 1e6))
    for (q in c("sigma", "kappa", "rho", "delta")) {
      expect_true(within(draws_on[[q]], bounds[[q]][1], bounds[[q]][2]), info = q)
    }
  }
})

test_that("the inverse-Gaussian route draws from the same distribution", {
  # The route draws the mixing variables and the latent prior variances s_k;
  # kappa_k is drawn given s_k and sigma given the mixing variables, so the
  # draws of log kappa_k show the s_k's distribution and log sigma the
  # mixing variables'. The two routes' means and sds of every quantity
  # agree within their Monte Carlo errors: 16 z-scores, bounded at 4.2
  # (over 1000 seeds a correct sampler's largest reached 4.15; s_k drawn
  # 25% too large reaches 6 or more in every seed).
  set.seed(13)
  n <- 150
  x <- matrix(rnorm(n * 3), n)
  y <- drop(1 + x %*% c(1, 0, -1) + rnorm(n))
  drawn <- lapply(0:1, function(route) {
    f <- fit_native("qrc_al_mcmc", y, x, r = 6000, use_invgauss = route)
    cbind(alpha = f$alpha, beta = f$beta, log_sigma = log(f$sigma),
          log_kappa = log(f$kappa))[-(1:1000), ]
  })
  expect_same_posterior(drawn[[1]], drawn[[2]], k = 4.2)
})

test_that("golden draws are reproduced bit for bit", {
  common <- list(y = fx$y[1:8], x = fx$x[1:8, ], r = 6L, keep = 2L, p = 0.3,
                 sigma_power = 0.5, alpha_prec = 0.1, alpha_mean = 1,
                 beta_init = c(0.2, -0.1), clamp = 1L)
  lasso <- stored_draws(with_seed(2026, run(do.call(ql_args, common))))
  common$clamp <- NULL
  adaptive <- stored_draws(with_seed(2026, run(do.call(qal_args, common))))
  # lasso: beta, alpha, sigma, lambda2, rho, delta, accept_rate;
  # adaptive lasso: beta, alpha, sigma, kappa, rho, delta, accept_rate,
  # guard_count
  golden <- c(
    -2.6550186622899403, 0.26521924928335605, 0.59199891865932286,
    1.5279932841817825, 1.5864493583625376, 1.648088386489359,
    -0.79289864241523489, 0.52674020512319253, 0.45267409902130329,
    1.879821017165447, 5.9389388214138714, 5.388005418242102,
    0.77636087900323014, 0.031044883461603275, 0.030355452270190052,
    1.862876162924586, 2.1401646030200121, 0.916175245472301,
    0.24537916046220781, 0.19566855614850295, 0.69669605634216136, 1, 0.75,
    0.66666666666666663, -0.22751645455379399, 0.010791929376846591,
    0.12029112044975843, 2.3446276867137468, 1.7199800873882449,
    1.7671161519739487, -0.50909180445150071, 0.21039937308249257,
    0.55101428312325007, 1.199502978728733, 2.0053767665616404,
    3.5805184979038431, 0.081106596333726758, 0.19260122966210311,
    0.20131534348304195, 5.8493138163925487, 16.700178023160827,
    4.0682898858472711, 0.31084956239271616, 0.21477919395230433,
    0.42411167889082074, 0.90080390526140919, 0.74995057265063259,
    0.97421522984857967, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0
  )
  expect_identical(unlist(list(lasso, adaptive), use.names = FALSE), golden)
})

test_that("the penalised priors shrink null coefficients and keep the others", {
  # Sparse truth: 3 of 10 coefficients non-zero, n = 200.
  null <- signal <- list()
  for (seed in 1:2) {
    set.seed(seed)
    n <- 200
    x <- matrix(rnorm(n * 10), n)
    y <- drop(0.5 + x %*% c(2, -1.5, 1, rep(0, 7)) + 2 * rnorm(n))
    for (routine in c("qrc_bqr_mcmc", "qrc_l_mcmc", "qrc_al_mcmc")) {
      fit <- fit_native(routine, y, x, r = 4000, sigma_shape = 0.01,
                        sigma_rate = 0.01)
      med <- apply(fit$beta[-(1:1000), ], 2, median)
      null[[routine]] <- c(null[[routine]], abs(med[4:10]))
      signal[[routine]] <- c(signal[[routine]], med[1:3])
    }
  }
  normal <- mean(null$qrc_bqr_mcmc)
  expect_lt(mean(null$qrc_l_mcmc), 0.85 * normal)
  expect_lt(mean(null$qrc_al_mcmc), 0.85 * normal)
  expect_true(all(abs(signal$qrc_l_mcmc - signal$qrc_bqr_mcmc) < 0.25))
  expect_true(all(abs(signal$qrc_al_mcmc - signal$qrc_bqr_mcmc) < 0.25))
})
