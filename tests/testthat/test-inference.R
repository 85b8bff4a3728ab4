# Covariances, intervals, pointwise log-likelihood and model comparison.

engel_like <- local({
  set.seed(301)
  n <- 400
  d <- data.frame(x = runif(n, 0, 3))
  d$y <- 1 + 2 * d$x + rnorm(n)
  d
})

test_that("naive intervals are posterior quantiles; adjusted ones match quantreg's sandwich", {
  set.seed(302)
  fit <- vesk(y ~ x, tau = c(0.5, 0.9), data = engel_like, iter = 3000L, chains = 2L)
  draws <- pooled_draws(fit, 2L)
  expect_equal(confint(fit, "x", level = 0.8, tau = 0.9),
               matrix(quantile(draws[, "x"], c(0.1, 0.9), names = FALSE), 1,
                      dimnames = list("x", c("10 %", "90 %"))))
  expect_equal(vcov(fit, tau = 0.9), cov(draws[, c("(Intercept)", "x")]))
  expect_named(vcov(fit), c("tau=0.5", "tau=0.9"))
  # with errors far from asymmetric Laplace the naive spread is off, while
  # the adjusted one estimates the sampling spread as rq's sandwich does
  for (t in c(0.5, 0.9)) {
    adjusted <- sqrt(diag(vcov(fit, tau = t, adjust = TRUE)))
    sandwich <- summary(quantreg::rq(y ~ x, tau = t, data = engel_like),
                        se = "ker")$coefficients[, 2]
    # as ratios: sds near 0.1 would make an absolute tolerance vacuous
    expect_equal(unname(adjusted / sandwich), c(1, 1), tolerance = 0.25, info = t)
  }
  ci <- confint(fit, tau = 0.9, adjust = TRUE, level = 0.9)
  mid <- apply(draws[, c("(Intercept)", "x")], 2, median)
  expect_equal(rowMeans(ci), mid)
  cases <- list(
    list(quote(confint(fit, "z")), "'parm' must name coefficients of the fit: (Intercept), x"),
    list(quote(vcov(vesk(yes ~ x, data = transform(engel_like, yes = y > 3), iter = 100L),
                    adjust = TRUE)),
         "adjusted intervals are for a continuous response with the normal prior"),
    list(quote(confint(fit, tau = 0.7)), "'tau' must be among the fitted levels (0.5, 0.9)"),
    list(quote(log_lik(fit)), "the fit has 2 quantile levels (0.5, 0.9): give the one wanted in 'tau'")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("the pointwise log-likelihood is the asymmetric Laplace density and its outcome probability", {
  set.seed(303)
  fit <- vesk(y ~ x, tau = 0.3, data = engel_like[1:60, ], iter = 200L, chains = 2L)
  ll <- log_lik(fit)
  expect_identical(dim(ll), c(300L, 60L))
  draws <- pooled_draws(fit, 1L)
  s <- draws[7, "scale"]
  mu <- draws[7, "(Intercept)"] + draws[7, "x"] * engel_like$x[5]
  density <- function(e) 0.3 * 0.7 / s * exp(-e * (0.3 - (e < 0)) / s)
  expect_equal(unname(ll[7, 5]), unname(log(density(engel_like$y[5] - mu))))
  expect_equal(integrate(density, -Inf, Inf)$value, 1, tolerance = 1e-6)
  # a binary response: the probability of the outcome under the latent
  # asymmetric Laplace utility, and the two outcomes' probabilities add to 1
  bin <- transform(engel_like[1:80, ], yes = as.integer(y > 4))
  fb <- vesk(yes ~ x, tau = 0.6, data = bin, iter = 200L, chains = 2L)
  d <- pooled_draws(fb, 1L)
  one <- log_lik(fb, newdata = transform(bin, yes = 1L))
  zero <- log_lik(fb, newdata = transform(bin, yes = 0L))
  expect_equal(unname(exp(one) + exp(zero)), matrix(1, nrow(one), ncol(one)))
  for (i in c(1, 40, 80)) {
    m <- d[3, "(Intercept)"] + d[3, "x"] * bin$x[i]
    s <- d[3, "scale"]
    f <- function(e) 0.6 * 0.4 / s * exp(-e * (0.6 - (e < 0)) / s)
    # integrated on each side of the density's kink at 0
    upper <- integrate(f, min(-m, 0), 0)$value * (m > 0) +
      integrate(f, max(-m, 0), Inf)$value
    expect_equal(unname(exp(one[3, i])), unname(upper), tolerance = 1e-6, info = i)
  }
})

test_that("loo ranks a richer model of Boston above a poorer one", {
  set.seed(304)
  small <- vesk(medv ~ lstat + rm, data = MASS::Boston, iter = 1500L, chains = 2L)
  large <- vesk(medv ~ ., data = MASS::Boston, iter = 1500L, chains = 2L)
  cmp <- loo::loo_compare(loo(small), loo(large))
  # loo 2.10 names the models in a column, older releases in the row names
  best <- if (is.data.frame(cmp) && "model" %in% names(cmp)) cmp$model[1]
          else rownames(cmp)[1]
  expect_identical(best, "model2")
  expect_gt(-cmp[2, "elpd_diff"], 4 * cmp[2, "se_diff"])
})

test_that("draws and intervals of every parameter come in the usual shapes", {
  set.seed(305)
  fit <- vesk(y ~ x, tau = c(0.25, 0.75), data = engel_like, iter = 200L, chains = 2L)
  pi <- posterior_interval(fit, prob = 0.5, pars = "x")
  expect_identical(dimnames(pi), list(c("x[tau=0.25]", "x[tau=0.75]"), c("25%", "75%")))
  new <- data.frame(x = c(0, 1, 2))
  lp <- predict(fit, new, draws = TRUE)
  expect_named(lp, c("tau=0.25", "tau=0.75"))
  expect_identical(dim(lp[[2]]), c(300L, 3L))
  expect_equal(unname(apply(lp[[2]], 2, median)), unname(predict(fit, new)[, 2]))
  expect_identical(posterior_linpred(fit, newdata = new, tau = 0.75), lp[[2]])
  expect_output(print(prior_summary(fit)),
                "On the standardised model: the fit standardised the data")
  expect_output(print(vesk_control()), "coefficients +auto")
})

test_that("summary, plot and predict show the adjusted intervals of confint and vcov", {
  set.seed(306)
  fit <- vesk(y ~ x, tau = c(0.5, 0.9), data = engel_like, iter = 600L, chains = 2L)
  plain <- summary(fit, level = 0.9)
  adjusted <- summary(fit, level = 0.9, adjust = TRUE)
  new <- data.frame(x = c(0, 2, NA))
  pr <- predict(fit, new, interval = "confidence", level = 0.9)
  expect_identical(dimnames(pr), list(c("1", "2", "3"), c("fit", "lwr", "upr"),
                                      c("tau=0.5", "tau=0.9")))
  expect_equal(pr[, "fit", ], predict(fit, new))
  expect_true(all(is.na(pr[3, , ])))
  for (k in 1:2) {
    t <- fit$tau[k]
    v <- vcov(fit, tau = t, adjust = TRUE)
    ci <- confint(fit, level = 0.9, tau = t, adjust = TRUE)
    tab <- adjusted$tables[[k]]
    expect_equal(tab[rownames(ci), c("5%", "95%")], ci, ignore_attr = TRUE)
    expect_equal(tab[rownames(ci), "sd"], sqrt(diag(v)))
    # the scale's row and the means stay those of the posterior
    expect_identical(tab["scale", ], plain$tables[[k]]["scale", ])
    expect_identical(tab[, "mean"], plain$tables[[k]][, "mean"])
    band <- process_bands(fit, rownames(ci), c(0.05, 0.95), adjust = TRUE)[[k]]
    expect_equal(t(band[2:3, ]), ci, ignore_attr = TRUE)
    # at x = 0 the linear predictor is the intercept; at x = 2 the half
    # width is z sqrt(x' V x), x with its intercept column
    expect_equal(pr[1, c("lwr", "upr"), k], ci["(Intercept)", ], ignore_attr = TRUE)
    half <- qnorm(0.95) * sqrt(drop(c(1, 2) %*% v %*% c(1, 2)))
    expect_equal(unname(pr[2, c("lwr", "upr"), k] - pr[2, "fit", k]), c(-half, half))
  }
  expect_output(print(adjusted), "intervals of the intercept and coefficients are adjusted")
  expect_false(any(grepl("adjusted", capture.output(print(plain)))))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, adjust = TRUE, rq = FALSE))
  # one level: a matrix, as with interval = "credible"
  one <- suppressWarnings(vesk(y ~ x, data = engel_like, iter = 100L, chains = 2L))
  expect_identical(dimnames(predict(one, new[1:2, , drop = FALSE], interval = "confidence")),
                   list(c("1", "2"), c("fit", "lwr", "upr")))
  # where the adjustment does not apply, or the interval is not of x' beta
  bin <- transform(engel_like, yes = as.integer(y > 3))
  fb <- suppressWarnings(vesk(yes ~ x, tau = c(0.4, 0.6), data = bin, iter = 100L))
  fl <- suppressWarnings(vesk(y ~ x, data = engel_like, prior = prior_lasso(), iter = 100L))
  not_adjustable <- "adjusted intervals are for a continuous response with the normal prior"
  cases <- list(
    list(quote(summary(fb, adjust = TRUE)), not_adjustable),
    list(quote(plot(fl, adjust = TRUE)), not_adjustable),
    list(quote(predict(fl, new, interval = "confidence")), not_adjustable),
    list(quote(predict(fb, type = "prob", interval = "confidence")),
         "interval = \"confidence\" is for type = \"link\""),
    list(quote(plot(fit, type = "trace", adjust = TRUE)),
         "adjust = TRUE is for the bands of type = \"quantile\""),
    list(quote(plot(fit, pars = "scale", adjust = TRUE)),
         "with adjust = TRUE 'pars' must name the intercept or coefficients: (Intercept), x"),
    list(quote(summary(fit, adjust = NA)), "'adjust' must be TRUE or FALSE")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("adjusted sds under case weights agree with rq's sandwich", {
  # distinct rows of weight 1 or 3: the weighted score has variance
  # tau (1 - tau) X' W^2 X, intercept column included. Both sds vary with
  # the data set: over seeds 301 to 320 their ratios lie within 0.75 to
  # 1.38, while sum w x for the intercept's products gives 1.1 to 2.9 (at
  # least 1.76 for some coefficient at every seed)
  set.seed(307)
  n <- 500
  d <- data.frame(x1 = runif(n, 0, 3), x2 = rbinom(n, 1, 0.5),
                  w = sample(c(1, 3), n, replace = TRUE))
  d$y <- 1 + 2 * d$x1 + d$x2 + rnorm(n)
  fit <- vesk(y ~ x1 + x2, tau = 0.25, data = d, weights = w, iter = 2000L,
              chains = 2L)
  adjusted <- sqrt(diag(vcov(fit, adjust = TRUE)))
  nid <- summary(quantreg::rq(y ~ x1 + x2, tau = 0.25, data = d, weights = w),
                 se = "nid")$coefficients[, 2]
  ratio <- adjusted / nid
  expect_lt(max(abs(log(ratio))), log(1.5),
            label = paste("log of the sd ratios", paste(round(ratio, 2), collapse = ", ")))
})
