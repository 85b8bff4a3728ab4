# The binary lasso and adaptive-lasso samplers, through their registered
# routines.

bx <- binary_fixture()
bl_args <- args_for("qrb_l_mcmc")
bal_args <- args_for("qrb_al_mcmc")
makers <- list(lasso = bl_args, adaptive = bal_args)
# Bounds on: the lasso's clamp flag; the adaptive lasso's guards are on by
# default.
bounds_on <- list(lasso = list(clamp = 1L), adaptive = list())

unit_rows <- function(draws, with_alpha) {
  len2 <- rowSums(draws$beta^2) + if (with_alpha) draws$alpha^2 else 0
  isTRUE(all.equal(len2, rep(1, length(len2)), tolerance = 1e-12))
}

test_that("a held sigma stays put unless the model is rescaled", {
  for (name in names(makers)) {
    make <- makers[[name]]
    # held and never rescaled: sigma_fixed throughout, though outside the
    # bounds that act only after a draw or a rescaling
    held <- stored_draws(with_seed(1, run(do.call(make, c(
      list(bx$y, bx$x, fix_sigma = 1L, sigma_fixed = 1e9), bounds_on[[name]])))))
    expect_identical(held$sigma, rep(1e9, 10), info = name)
    # held and rescaled: sigma moves with the norm
    moved <- stored_draws(with_seed(1, run(make(bx$y, bx$x, keep = 1L,
                                                fix_sigma = 1L, sigma_fixed = 3,
                                                normalize = 1L))))
    expect_true(all(moved$sigma != 3), info = name)
    expect_true(unit_rows(moved, TRUE), info = name)
    # drawn: sigma_fixed is never read
    a <- with_seed(1, run(make(bx$y, bx$x, sigma_fixed = NaN, normalize = 1L,
                               norm_excl_alpha = 1L, keep = 1L)))
    b <- with_seed(1, run(make(bx$y, bx$x, sigma_fixed = 5, normalize = 1L,
                               norm_excl_alpha = 1L, keep = 1L)))
    expect_identical(stored_draws(a), stored_draws(b), info = name)
    expect_true(unit_rows(stored_draws(a), FALSE), info = name)
  }
})

test_that("fix_first holds the first coefficient at 1", {
  for (name in names(makers)) {
    out <- stored_draws(with_seed(2, run(makers[[name]](
      bx$y, bx$x, fix_first = 1L, beta_init = c(-4, 0)))))
    expect_identical(out$beta[, 1], rep(1, 10), info = name)
  }
})

test_that("any response other than 1 is a negative outcome", {
  for (name in names(makers)) {
    base <- with_seed(3, run(makers[[name]](bx$y, bx$x)))
    y <- ifelse(bx$y == 1L, 1L, rep_len(c(2L, -1L, 7L), length(bx$y)))
    other <- with_seed(3, run(makers[[name]](y, bx$x)))
    expect_identical(stored_draws(other), stored_draws(base), info = name)
  }
})

test_that("clamp and the guards keep the penalty draws within their bounds", {
  # A weak penalty prior lets rho and delta run to 0.
  loose <- list(r = 200L, keep = 1L, rho_rate = 1e-9, rho_shape = 1e-3,
                delta_shape = 1e-3)
  free <- stored_draws(with_seed(3, run(do.call(bl_args, c(list(bx$y, bx$x), loose)))))
  held <- stored_draws(with_seed(3, run(do.call(bl_args, c(list(bx$y, bx$x, clamp = 1L),
                                                          loose)))))
  guarded <- stored_draws(with_seed(3, run(do.call(bal_args, c(list(bx$y, bx$x), loose)))))
  expect_lt(min(free$rho), 1e-3)
  expect_lt(min(free$delta), 1e-3)
  bounds <- list(sigma = c(1e-6, 1e6), lambda2 = c(1e-4, 1e4),
                 kappa = c(1e-4, 1e4), rho = c(1e-3, 1e3), delta = c(1e-3, 1e3))
  for (q in names(bounds)) {
    for (draws in list(held, guarded)) {
      if (is.null(draws[[q]])) next
      expect_true(all(draws[[q]] >= bounds[[q]][1] & draws[[q]] <= bounds[[q]][2]),
                  info = q)
    }
  }
})

test_that("guard counters count with the switches off and restart only in a run", {
  args <- bal_args(bx$y, bx$x, r = 200L, keep = 1L, rho_rate = 1e-9,
                   rho_shape = 1e-3, delta_shape = 1e-3,
                   guard = rep(0L, 18), guard_count = rep(5, 18))
  off <- with_seed(3, run(args))
  expect_gt(sum(off$guard_count), 0)
  expect_lt(min(off$rho_draws), 1e-3)  # unbounded
  expect_identical(off$guard_count,
                   with_seed(3, run(modifyList(args, list(guard_count = rep(0, 18)))))$guard_count)
  # a call that returns at once leaves the counters as they were
  silent <- run(modifyList(args, list(keep = 7L)))
  expect_identical(silent$guard_count, rep(5, 18))
})

test_that("guard 1 counts every latent bound beyond 1e12", {
  # Fitted values of order 1e14: the initial and the first sweep's latent
  # draws all have far bounds; the coefficient draw then brings them back.
  for (on in c(1L, 0L)) {
    guard <- rep(1L, 18)
    guard[1] <- on
    out <- with_seed(4, run(bal_args(bx$y, bx$x, r = 1L, keep = 1L,
                                     beta_init = c(1e14, 0), guard = guard)))
    expect_identical(out$guard_count[1], 2 * length(bx$y), info = on)
  }
})

test_that("the inverse-Gaussian route draws from the same distribution", {
  # The route draws the mixing variables and the latent prior variances s_k;
  # kappa_k is drawn given s_k, so the draws of log kappa_k show the s_k's
  # distribution. The two routes' means and sds of every quantity agree
  # within their Monte Carlo errors: 10 z-scores, bounded at 4.2 (over 1000
  # seeds a correct sampler's largest reached 4.09; s_k drawn 25% too large
  # reaches 5.4 or more in every seed). The chains start on the unit
  # circle: from beta = 0 the normalised chain runs away in about one run
  # in 50, the intercept to 1e5 and beyond, under either route.
  set.seed(14)
  n <- 300
  x <- matrix(rnorm(n * 2), n)
  y <- as.integer(0.2 + x %*% c(1, -1) + rnorm(n) > 0)
  drawn <- lapply(0:1, function(route) {
    f <- fit_native("qrb_al_mcmc", y, x, r = 6000, use_invgauss = route,
                    normalize = 1L, norm_excl_alpha = 1L,
                    beta_init = c(1, -1) / sqrt(2))
    cbind(alpha = f$alpha, beta = f$beta, log_kappa = log(f$kappa))[-(1:1000), ]
  })
  expect_same_posterior(drawn[[1]], drawn[[2]], k = 4.2)
})

test_that("golden draws are reproduced bit for bit", {
  common <- list(y = bx$y[1:10], x = bx$x[1:10, ], r = 6L, keep = 2L, p = 0.3,
                 normalize = 1L, alpha_prec = 0.1, alpha_mean = 1,
                 beta_init = c(0.2, -0.1), alpha_init = 0.5, kappa_offset = 0.1)
  lasso_args <- common
  lasso_args$kappa_offset <- NULL
  lasso <- stored_draws(with_seed(2026, run(do.call(bl_args, c(lasso_args, clamp = 1L)))))
  adaptive <- stored_draws(with_seed(2026, run(do.call(bal_args, common))))
  # lasso: beta, alpha, sigma, lambda2, rho, delta, accept_rate;
  # adaptive lasso: beta, alpha, sigma, kappa, rho, delta, accept_rate,
  # guard_count
  golden <- c(
    0.57209983380148433, 0.96104869187615038, 0.94027131552537535,
    -0.7915262994131137, 0.27211354038773405, 0.026446306460921613,
    -0.21491369779913014, -0.048369752746869096, 0.33939718041662459,
    0.8668569850284612, 1.0297684099865509, 1.5196020765577698,
    1.5468411441740393, 1.1704561799800151, 2.5079696114549681,
    0.51609605605241449, 0.77214736701659437, 0.602433376004468,
    1.6140683514374252, 2.0453213095367397, 1.4775678089371058, 0.5, 0.75,
    0.66666666666666663, 0.70861698624306968, -0.79123341479097864,
    0.14537191507414876, -0.35615417346964545, -0.46480642593868693,
    0.273890525294748, -0.60911096815600263, 0.39737220552563951,
    0.95071077960725858, 0.81469654005501935, 0.80950186958394088,
    0.87964061407505578, 0.63607663297011541, 0.29396131425025379,
    2.9940965080659243, 1.5270583408252971, 1.5935419601290675,
    2.0411933210964026, 0.60859382680261487, 0.5180145226950863,
    2.3976542758836157, 0.70931459930609209, 0.76472941077687195,
    0.9931334826229522, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0
  )
  expect_identical(unlist(list(lasso, adaptive), use.names = FALSE), golden)
})

test_that("the penalised priors shrink null coefficients more than the normal prior", {
  # Sparse truth: 3 of 8 coefficients non-zero, n = 150, a penalty prior
  # that favours sparsity; normalised draws are on a common scale.
  null <- signal <- list()
  for (seed in 1:3) {
    set.seed(seed)
    n <- 150
    x <- matrix(rnorm(n * 8), n)
    y <- as.integer(0.3 + x %*% c(1.5, -1, 1, rep(0, 5)) + rnorm(n) > 0)
    for (routine in c("qrb_bqr_mcmc", "qrb_l_mcmc", "qrb_al_mcmc")) {
      prior <- if (routine == "qrb_bqr_mcmc") list(beta_var = 100)
               else list(rho_rate = 100)
      fit <- do.call(fit_native, c(list(routine, y, x, r = 3000, normalize = 1L,
                                        norm_excl_alpha = 1L), prior))
      med <- apply(fit$beta[-(1:1000), ], 2, median)
      null[[routine]] <- c(null[[routine]], abs(med[4:8]))
      signal[[routine]] <- c(signal[[routine]], med[1:3])
    }
  }
  normal <- mean(null$qrb_bqr_mcmc)
  expect_lt(mean(null$qrb_l_mcmc), 0.85 * normal)
  expect_lt(mean(null$qrb_al_mcmc), 0.85 * normal)
  expect_true(all(abs(signal$qrb_l_mcmc - signal$qrb_bqr_mcmc) < 0.1))
  expect_true(all(abs(signal$qrb_al_mcmc - signal$qrb_bqr_mcmc) < 0.1))
})
