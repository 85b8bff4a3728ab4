# Case weights: each multiplies its row's check loss, so row i is asymmetric
# Laplace with scale 1 / (sigma w_i). Unit weights change nothing; integer
# weights give the coefficients' posterior of duplicated rows; the weighted
# joint draw against a dense computation; agreement with rq; bad weights.

test_that("weights of 1 reproduce the unweighted run exactly", {
  # every sampler under both updates, with the guards and clamps counting
  # (and the first coefficient held where the model allows it: an ordinal
  # one, identified by its held sigma, leaves it free, as do a binary one's
  # with group or smooth terms)
  for (routine in names(native_signatures)) {
    fx <- fixture_for(routine, if (startsWith(routine, "qrb")) 60 else 40,
                      c(1, -1, 0.5))
    first <- if (grepl("_ord|^qrb_.*_(re|s)$", routine)) 0L else 1L
    args <- do.call(args_of, c(list(routine, fx$y, fx$x, 30L, 3L, p = 0.3,
                                    fix_first = first, clamp = 1L),
                               fx$intervals))
    for (blocked in c(FALSE, TRUE)) {
      a <- with_seed(7, native_call(routine, args, blocked, -0.5))
      b <- with_seed(7, native_call(routine, args, blocked, -0.5,
                                    weights = rep(1, length(args$y))))
      expect_identical(b, a, info = paste(routine, blocked))
    }
  }
  # and through vesk(), with the methods that read the weights
  d <- data.frame(x1 = rnorm(60), x2 = rnorm(60))
  d$y <- d$x1 - d$x2 + rnorm(60)
  d$b <- as.integer(d$y > 0)
  cases <- list(list(y ~ x1 + x2, "blocked", prior_normal()),
                list(y ~ x1 + x2, "one-at-a-time", prior_lasso()),
                list(b ~ x1 + x2, "blocked", prior_adaptive_lasso()))
  d$one <- 1
  for (cs in cases) {
    control <- vesk_control(update = cs[[2]])
    set.seed(11)
    a <- vesk(cs[[1]], data = d, iter = 200L, chains = 2L, prior = cs[[3]],
              control = control)
    set.seed(11)
    b <- vesk(cs[[1]], data = d, weights = one, iter = 200L, chains = 2L,
              prior = cs[[3]], control = control)
    expect_identical(b$fits, a$fits)
    expect_identical(log_lik(b), log_lik(a))
    if (a$response == "continuous" && a$prior$type == "normal")
      expect_identical(vcov(b, adjust = TRUE), vcov(a, adjust = TRUE))
  }
})

# Long runs of two chains agree on the means and spreads of every column
# of their kept draws to within Monte Carlo error (expect_same_posterior()):
# 48 z-scores in the continuous samplers' test and 12 in the binary one's,
# each bounded at 4.5: over 400 seeds of the chains a correct run's largest
# reached 3.9 and 4.4, and the normal tail over the z-scores' own spreads
# is 3e-4 in either test.
updates <- c(`one-at-a-time` = FALSE, blocked = TRUE)

test_that("integer weights give the posterior of duplicated rows", {
  # A continuous response: weight w_i is w_i copies of row i in the check
  # loss; the copies also inform sigma sum(w) - n times more often, which a
  # prior shape larger by sum(w) - n makes up exactly. The intercept, the
  # coefficients and sigma then have the posterior of the duplicated rows.
  fx <- continuous_fixture(50, 2)
  w <- rep_len(c(1, 3, 2), 50)
  rows <- rep(seq_len(50), w)
  kept <- -(1:500)
  for (routine in c("qrc_bqr_mcmc", "qrc_l_mcmc", "qrc_al_mcmc")) {
    common <- list(p = 0.4, alpha_prec = 0.01, adapt_iter = 500L,
                   sigma_shape = 2)
    dup <- do.call(args_of, c(list(routine, fx$y[rows], fx$x[rows, ],
                                   10000L, 4L), common))
    common$sigma_shape <- 2 + sum(w) - 50
    wtd <- do.call(args_of, c(list(routine, fx$y, fx$x, 10000L, 4L), common))
    for (u in names(updates)) {
      a <- native_draws(routine, with_seed(3, native_call(routine, dup, updates[[u]])))
      b <- native_draws(routine, with_seed(4, native_call(routine, wtd, updates[[u]],
                                                           weights = w)))
      expect_same_posterior(cbind(a$alpha, a$beta, a$sigma)[kept, ],
                            cbind(b$alpha, b$beta, b$sigma)[kept, ],
                            k = 4.5, info = paste(routine, u))
    }
  }
})

test_that("binary weights scale the latent utility: the oracle of scaled rows", {
  # A binary row of weight w has latent utility mu + e / w, e asymmetric
  # Laplace; its sign is that of w mu + e. So the weighted fit is the
  # unweighted fit of rows (w, w x) with no intercept, whose first
  # coefficient has the intercept's normal prior.
  fb <- binary_fixture(90, c(1, -1))
  w <- rep_len(c(0.5, 3, 1.5), 90)
  kept <- -(1:500)
  wtd <- args_of("qrb_bqr_mcmc", fb$y, fb$x, 10000L, 4L, p = 0.4,
                 alpha_prec = 0.01, beta_var = 100)
  scaled <- args_of("qrb_bqr_mcmc", fb$y, cbind(w, fb$x * w), 10000L, 4L,
                    p = 0.4, alpha_prec = 1e10, beta_var = 100)
  for (u in names(updates)) {
    a <- native_draws("qrb_bqr_mcmc", with_seed(3, native_call("qrb_bqr_mcmc",
                                                               scaled, updates[[u]])))
    b <- native_draws("qrb_bqr_mcmc", with_seed(4, native_call("qrb_bqr_mcmc",
                                                               wtd, updates[[u]],
                                                               weights = w)))
    expect_same_posterior(a$beta[kept, ], cbind(b$alpha, b$beta)[kept, ],
                          k = 4.5, info = paste("qrb_bqr_mcmc", u))
  }
  # Weights all c act as a held sigma c times as large, draw for draw (up
  # to rounding): for the lasso, whose prior does not involve sigma.
  held <- args_of("qrb_l_mcmc", fb$y, fb$x, 60L, 1L, p = 0.4, fix_sigma = 1L,
                  sigma_fixed = 0.8)
  times <- modifyList(held, list(sigma_fixed = 0.8 * 2.5))
  for (u in names(updates)) {
    a <- native_draws("qrb_l_mcmc", with_seed(5, native_call("qrb_l_mcmc", times,
                                                             updates[[u]])))
    b <- native_draws("qrb_l_mcmc", with_seed(5, native_call("qrb_l_mcmc", held,
                                                             updates[[u]],
                                                             weights = rep(2.5, 90))))
    expect_equal(b$beta, a$beta, tolerance = 1e-8, info = u)
    expect_equal(b$alpha, a$alpha, tolerance = 1e-8, info = u)
    expect_equal(b$lambda2, a$lambda2, tolerance = 1e-8, info = u)
  }
})

test_that("a weighted joint draw has the mean and covariance of a dense computation", {
  set.seed(311)
  n <- 40
  x <- cbind(rnorm(n) * 1e3, rnorm(n), rnorm(n))
  v <- rexp(n) * 10^runif(n, -2, 2)
  w <- 10^runif(n, -3, 3)
  resp <- rnorm(n, 2)
  p <- 0.3; sigma <- 1.7
  theta <- (1 - 2 * p) / (p * (1 - p)); tau2 <- 2 / (p * (1 - p))
  prior <- c(1e-4, 2, 0.5)
  beta_now <- c(0.4, -2, 1)
  for (first in 0:1) {
    drawn <- (first + 1):3
    held <- if (first == 1) x[, 1] * beta_now[1] else 0
    design <- cbind(1, x[, drawn, drop = FALSE])
    # the precision X' W V^-1 X + D and b = X' W V^-1 (resp - theta v)
    P <- crossprod(design, design * (w / v)) + diag(c(0, prior[drawn]))
    b <- crossprod(design, (resp - theta * v - held) * (w / v))
    m <- drop(solve(P, b))
    cov <- tau2 / sigma * solve(P)
    q <- length(drawn) + 1L
    seeds <- seq_len(q + 1L)
    draws <- sapply(seeds, function(s) {
      set.seed(s)
      out <- joint_draw(x, resp, v, p, sigma, prior, 0, 0, first, 1.5,
                        beta_now, 0, weights = w)
      expect_false(out$fell_back)
      c(out$alpha, out$beta[drawn])
    })
    zeta <- sapply(seeds, function(s) { set.seed(s); rnorm(q) })
    coefs <- draws %*% solve(rbind(1, zeta))
    expect_equal(coefs[, 1], m, tolerance = 1e-8, info = paste("first", first))
    expect_equal(tcrossprod(coefs[, -1, drop = FALSE]), cov, tolerance = 1e-8,
                 info = paste("first", first))
  }
})

test_that("weighted posterior medians lie near rq's weighted fit", {
  skip_if_not_installed("quantreg")
  set.seed(312)
  n <- 1000
  d <- data.frame(x1 = rnorm(n), x2 = runif(n, 0, 3))
  d$y <- 1 + d$x1 + d$x2^2 + (1 + d$x2) * rnorm(n)
  # weights that matter: the quantile is curved in x2 and the weights grow
  # with x2, so the best weighted line is steeper than the unweighted one;
  # a few rows have weight 0
  d$w <- exp(d$x2) * rexp(n)
  d$w[sample(n, 20)] <- 0
  for (tau in c(0.25, 0.5)) {
    fit <- vesk(y ~ x1 + x2, tau = tau, data = d, weights = w, iter = 2000L,
                chains = 2L)
    ref <- coef(quantreg::rq(y ~ x1 + x2, tau = tau, data = d, weights = w))
    unweighted <- coef(quantreg::rq(y ~ x1 + x2, tau = tau, data = d))
    est <- coef(fit)
    sd <- apply(pooled_draws(fit, 1)[, names(est)], 2, sd)
    expect_true(all(abs(est - ref) < 3 * sd), info = paste("tau", tau))
    # the weights move the fit: the unweighted fit is further off
    expect_gt(sum(((est - unweighted) / sd)^2), sum(((est - ref) / sd)^2))
  }
  expect_identical(nobs(fit), as.integer(n - 20))
  expect_identical(weights(fit), d$w)
})

test_that("weights near the largest the arithmetic holds give the fit of weights of 1", {
  set.seed(73)
  n <- 60
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  d$y <- 1 + d$x1 - 0.5 * d$x2 + rnorm(n)
  d$w <- 1e280  # a sum of 6e281, below the refusal at about 1.8e288
  for (update in c("blocked", "one-at-a-time")) {
    control <- vesk_control(update = update)
    set.seed(5)
    heavy <- summary(suppressMessages(vesk(y ~ x1 + x2, data = d, weights = w,
      iter = 2000L, chains = 2L, control = control)))$tables[[1]]
    set.seed(5)
    unit <- summary(vesk(y ~ x1 + x2, data = d, iter = 2000L, chains = 2L,
                         control = control))$tables[[1]]
    # the scale takes the common factor; the coefficients stay, up to the
    # prior of sigma, whose rate so large a factor makes negligible, and up
    # to the Monte Carlo error of two chains that rounding sets apart once
    # a Metropolis decision differs (4 standard errors of the difference of
    # two medians)
    cols <- c("x1", "x2")
    se <- sqrt(2) * 1.2533 * unit[cols, "sd"] / sqrt(unit[cols, "ess_bulk"])
    expect_true(all(abs(heavy[cols, "median"] - unit[cols, "median"]) < 4 * se),
                info = update)
    expect_equal(heavy["scale", "median"] / unit["scale", "median"], 1e280,
                 tolerance = 0.05, info = update)
  }
})

test_that("rows of weight 0 are left out of the sampling", {
  d <- data.frame(x = rnorm(40))
  d$y <- d$x + rnorm(40)
  d$w <- rep(c(0, 1, 2.5, 0.3), 10)
  set.seed(13)
  a <- vesk(y ~ x, data = d, weights = w, iter = 200L, chains = 2L)
  set.seed(13)
  b <- vesk(y ~ x, data = d[d$w > 0, ], weights = w, iter = 200L, chains = 2L)
  expect_identical(a$fits, b$fits)
  expect_length(fitted(a), 40L)
  expect_identical(nobs(a), 30L)
  # log_lik: each row's check loss times its weight, one column per row
  ll <- log_lik(a)
  draws <- pooled_draws(a, 1)
  mu <- drop(cbind(1, d$x) %*% draws[5, c("(Intercept)", "x")])
  e <- d$y - mu
  sigma <- 1 / draws[5, "scale"]
  expect_equal(unname(ll[5, ]), log(0.25) + log(sigma) - sigma * d$w * e * (0.5 - (e < 0)))
})

test_that("bad weights are refused by name", {
  d <- data.frame(x = rnorm(20), y = rnorm(20), b = rep(0:1, 10))
  d$neg <- c(-1, rep(1, 19))
  d$inf <- c(Inf, rep(1, 19))
  d$nan <- c(NaN, rep(1, 19))
  d$chr <- letters[1:20]
  d$zero <- 0
  d$na <- c(NA, rep(1, 19))
  d$odd <- rep(c(0, 1), 10)  # zero for every b = 0
  d$huge <- 1e300  # sums of weighted squares overflow the sweeps
  d$big <- 1e3     # far from 1 for the fixed bounds
  d$small <- 1e-3
  d$spike <- c(1e150, rep(1, 19))  # a row that enters with its weight squared
  d$heavy <- 1e150  # so does every row of a binary response, whose scale is held
  d$denormal <- c(1e-310, rep(1, 19))  # its reciprocal overflows
  # a call of vesk() with `weights` as given, evaluated in the data
  fit <- function(weights, formula = y ~ x, ...) {
    eval(as.call(c(list(quote(vesk), formula, data = quote(d),
                        weights = substitute(weights), iter = 20L,
                        chains = 1L), list(...))))
  }
  cases <- list(
    list(quote(fit(neg)), "'weights' must not be negative; 1 of them is"),
    list(quote(fit(inf)), "'weights' must be finite; 1 of them is infinite"),
    list(quote(fit(chr)), "'weights' must be a numeric vector"),
    list(quote(fit(zero)), "'weights' must not all be 0"),
    list(quote(fit(denormal)), paste(
      "'weights' must be 0 or at least 2.22507e-308, the smallest normal",
      "double; 1 of them lies between")),
    list(quote(fit(1:3)), "'weights' must have one value per row"),
    list(quote(fit(na, na.action = na.fail)), "missing values"),
    list(quote(fit(odd, b ~ x)),
         "both outcomes among the rows of positive weight"),
    list(quote(fit(huge)), paste(
      "'weights' are too large for the sampler's arithmetic: they sum to",
      "2e+301, beyond about 1.8e+288, and such sums overflow in its sweeps")),
    list(quote(fit(huge, control = vesk_control(update = "one-at-a-time"))),
         "divide the weights by their mean"),
    list(quote(fit(spike)), paste(
      "'weights' span too much for the sampler's arithmetic: the largest is",
      "1e+150 times their median")),
    list(quote(fit(heavy, b ~ x)), paste(
      "with a binary response, whose scale is held, a row enters its sums of",
      "squares with about its weight squared, and weights up to 1e+150")),
    list(quote(fit(big, prior = prior_lasso(clamp = TRUE))), paste(
      "'weights' have mean 1000, but the bounds of prior_lasso(clamp = TRUE)",
      "are set for rows of weight about 1")),
    list(quote(fit(small, b ~ x, prior = prior_adaptive_lasso(guard = TRUE))),
         "'weights' have mean 0.001, but the guards of prior_adaptive_lasso()")
  )
  for (cs in cases) expect_error(suppressMessages(eval(cs[[1]])), cs[[2]],
                                 fixed = TRUE, info = deparse(cs[[1]]))
  # NaN is a missing value to the model frame, which na.action handles
  expect_message(f <- fit(nan), "1 row with missing values dropped")
  expect_identical(nobs(f), 19L)
})
