# The blocked coefficient update: one joint draw against a dense
# computation, whole runs through the R interface's path, and the
# factorisation on predictors of very different scales.

test_that("a joint draw has the conditional mean and covariance of a dense computation", {
  set.seed(301)
  n <- 40
  # columns on scales 1e3 apart, correlated, and weights spanning 1e6
  x <- cbind(rnorm(n) * 1e3, rnorm(n) * 1e-3, rnorm(n))
  x[, 3] <- x[, 3] + x[, 1] / 1e3
  v <- rexp(n) * 10^runif(n, -3, 3)
  resp <- rnorm(n, 2)
  p <- 0.3; sigma <- 1.7
  theta <- (1 - 2 * p) / (p * (1 - p)); tau2 <- 2 / (p * (1 - p))
  prior <- c(1e-4, 2, 0.5)
  beta_now <- c(0.4, -2, 1)
  cases <- expand.grid(first = 0:1, alpha_prec = c(0, 2), relax = c(0, -0.8))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    drawn <- (cs$first + 1):3
    held <- if (cs$first == 1) x[, 1] * beta_now[1] else 0
    design <- cbind(1, x[, drawn, drop = FALSE])
    r <- resp - theta * v - held
    unit <- tau2 / sigma
    P <- crossprod(design, design / v) +
      diag(c(if (cs$alpha_prec > 0) unit * cs$alpha_prec else 0, prior[drawn]))
    b <- crossprod(design, r / v) + c(unit * cs$alpha_prec * 0.5, rep(0, length(drawn)))
    m <- drop(solve(P, b))
    cov <- unit * solve(P)
    now <- c(1.5, beta_now[drawn])
    # each draw is centre + A zeta for the seed's normals zeta: q + 1 seeds
    # determine the centre and A exactly
    q <- length(now)
    seeds <- seq_len(q + 1L)
    draws <- sapply(seeds, function(s) {
      set.seed(s)
      out <- joint_draw(x, resp, v, p, sigma, prior, 0.5, cs$alpha_prec,
                        cs$first, 1.5, beta_now, cs$relax)
      expect_false(out$fell_back)
      expect_identical(out$beta[-drawn], beta_now[-drawn])
      c(out$alpha, out$beta[drawn])
    })
    zeta <- sapply(seeds, function(s) { set.seed(s); rnorm(q) })
    coefs <- draws %*% solve(rbind(1, zeta))
    centre <- coefs[, 1]
    A <- coefs[, -1, drop = FALSE]
    info <- paste("case", i)
    expect_equal(centre, m + cs$relax * (now - m), tolerance = 1e-8, info = info)
    expect_equal(tcrossprod(A), (1 - cs$relax^2) * cov, tolerance = 1e-8,
                 info = info)
  }
})

test_that("a precision that does not factor falls back to one-at-a-time draws", {
  set.seed(302)
  x <- matrix(rnorm(20), 10, 2)
  x <- cbind(x, x[, 1])  # exactly collinear, and no prior to separate them
  out <- joint_draw(x, rnorm(10), rep(1, 10), 0.5, 1, c(0, 0, 0), 0, 0, 0,
                    0, c(0, 0, 0), 0)
  expect_true(out$fell_back)
  expect_true(all(is.finite(c(out$alpha, out$beta))))
})

test_that("the one-at-a-time path of the interface is the .Fortran run, draw for draw", {
  # The response in units of 1e9 makes the clamp bounds of sigma act in the
  # normal and lasso samplers: counting them changes no draw.
  fx <- continuous_fixture(40, 3)
  fb <- binary_fixture(60, c(1, -1, 0.5))
  for (routine in fortran_routines) {
    binary <- startsWith(routine, "qrb")
    args <- args_of(routine, if (binary) fb$y else fx$y * 1e9,
                    if (binary) fb$x else fx$x, 30L, 3L, p = 0.3,
                    fix_first = 1L, clamp = 1L, sigma_rate = 1e-12)
    a <- with_seed(7, native_run(routine, args))
    b <- with_seed(7, native_call(routine, args))
    expect_identical(attr(b, "fallbacks"), 0)
    bounds <- attr(b, "bounds")
    expect_length(bounds, 8L)
    if (routine %in% c("qrc_bqr_mcmc", "qrc_l_mcmc"))
      expect_gt(bounds[3], 0)  # sigma's slot
    attributes(b)[c("fallbacks", "bounds", "bounds_kept", "move")] <- NULL
    expect_identical(b, a, info = routine)
  }
})

test_that("the interface counts what the bounds did after the burn-in", {
  # The whole run's counts less those of a run of the burn-in alone on the
  # same stream: the clamp's counters, and the adaptive lasso's guards.
  fx <- continuous_fixture(40, 3)
  counters <- function(out)
    if (is.null(out$guard_count)) attr(out, "bounds") else out$guard_count
  for (routine in c("qrc_l_mcmc", "qrc_al_mcmc")) {
    args <- function(r) args_of(routine, fx$y * 1e9, fx$x, r, 1L, clamp = 1L,
                                sigma_rate = 1e-12)
    whole <- with_seed(7, native_call(routine, args(30L), burnin = 12L))
    first <- with_seed(7, native_call(routine, args(12L)))
    expect_gt(sum(attr(whole, "bounds_kept")), 0)
    expect_identical(attr(whole, "bounds_kept"), counters(whole) - counters(first),
                     info = routine)
    # with no burn-in every sweep counts
    expect_identical(attr(first, "bounds_kept"), counters(first), info = routine)
  }
})

test_that("blocked runs of every model agree with one-at-a-time runs", {
  # Both updates target the same posterior: long runs agree on the first two
  # coefficients' means and sds within their Monte Carlo errors, 192
  # z-scores bounded at 4.8 (over 300 seeds of the chains a correct
  # sampler's largest reached 4.6, and the normal tail over the z-scores'
  # own spreads, 0.9 to 1.13, is 6e-4). A fault of the blocked update that
  # every model shares moves them one way: the sums of the 96 means' and of
  # the 96 sds' z-scores over sqrt(96), whose spreads over those seeds were
  # 0.86 and 1.23 (the sds' centred at -0.38), are bounded at 5.
  gaps <- list()
  for (routine in names(native_signatures)) {
    fx <- fixture_for(routine, if (startsWith(routine, "qrb")) 150 else 80)
    args <- do.call(args_of, c(list(routine, fx$y, fx$x, 12000L, 4L, p = 0.4,
                                    alpha_prec = 0.01, adapt_iter = 500L,
                                    cut_adapt = 500L, fix_sigma = 1L),
                               fx$intervals))
    kept <- -(1:500)
    one <- native_draws(routine, with_seed(1, native_call(routine, args)))
    blk <- native_draws(routine, with_seed(2, native_call(routine, args, TRUE, -0.8)))
    gaps[[routine]] <- expect_same_posterior(one$beta[kept, 1:2], blk$beta[kept, 1:2],
                                             k = 4.8, info = routine)
  }
  pooled <- Reduce(`+`, lapply(gaps, rowSums)) / sqrt(2 * length(gaps))
  expect(all(abs(pooled) < 5), sprintf(
    "the pooled z-scores of the means and the sds are %.2f and %.2f (bound 5)",
    pooled[["mean"]], pooled[["sd"]]))
})

test_that("the blocked update factors Boston's predictors on their own scales", {
  skip_if_not_installed("MASS")
  set.seed(303)
  fit <- vesk(medv ~ ., data = MASS::Boston, scale = FALSE, iter = 1000L,
              burnin = 250L, chains = 2L, control = vesk_control(update = "blocked"))
  expect_identical(fit$update, "blocked")
  expect_identical(fit$fits[[1]]$fallbacks, 0)
  est <- coef(fit)
  expect_true(all(is.finite(est)))
  # the posterior medians lie near the least absolute deviations fit
  skip_if_not_installed("quantreg")
  rq_est <- coef(quantreg::rq(medv ~ ., data = MASS::Boston))
  se <- apply(pooled_draws(fit, 1)[, names(est)], 2, sd)
  expect_true(all(abs(est - rq_est) < 3 * se))
})

test_that("set.seed() reproduces a blocked fit exactly", {
  d <- data.frame(x1 = rnorm(50), x2 = rnorm(50))
  d$y <- d$x1 - d$x2 + rnorm(50)
  fits <- lapply(1:2, function(i) {
    set.seed(9)
    vesk(y ~ x1 + x2, data = d, iter = 200L, chains = 2L,
         control = vesk_control(update = "blocked"))$fits
  })
  expect_identical(fits[[1]], fits[[2]])
})
