# Bad input stops with a message that names the argument and what it must
# be, before any sampler runs.

d <- data.frame(y = c(1.5, 2, 3.2, 4, 5.1, 6, 7.3, 8), x = c(1, 3, 2, 5, 4, 6, 8, 7),
                z = letters[1:8])
b <- data.frame(y = c(TRUE, TRUE, TRUE, TRUE), x = 1:4)
dg <- transform(d, b = as.integer(y > 4), g = rep(1:2, 4))
# a half-t prior as a list that prior_group() would refuse to make
prior_at <- function(df = 2, scale = 1)
  structure(list(df = df, scale = scale), class = "vesk_group_prior")

test_that("bad input gets a clear error", {
  cases <- list(
    list(quote(vesk(y ~ x, tau = 0, data = d)),
         "'tau' must be a number strictly between 0 and 1"),
    list(quote(vesk(y ~ x, tau = c(0.5, 1.2), data = d)),
         "'tau' must be a number strictly between 0 and 1"),
    list(quote(vesk(y ~ x, d)),
         "'tau' must be a number strictly between 0 and 1 (pass the data as 'data = ')"),
    list(quote(vesk(z ~ x, data = d)),
         "the response must be numeric, logical or a factor with two levels"),
    list(quote(vesk(y ~ x, data = transform(d, y = c(Inf, y[-1])))),
         "the response must be finite; it has 1 infinite or NaN value"),
    list(quote(vesk(y ~ x, data = transform(d, x = c(-Inf, x[-1])))),
         "predictor 'x' must be finite; it has 1 infinite or NaN value"),
    list(quote(vesk(y ~ x, data = transform(d, x = I(as.list(x))))),
         "variable 'x' must be numeric, logical, character or a factor"),
    list(quote(vesk(y ~ x, data = transform(d, x = Sys.Date() + seq_along(x)))),
         "predictor 'x' must be numeric, logical, character or a factor"),
    list(quote(vesk(y ~ x, data = d[0, ])), "the model data have no rows to fit"),
    list(quote(vesk(y ~ x, data = transform(d, x = c(NA, x[-1])), na.action = na.fail)),
         "the model data have missing values; drop them or set na.action = na.omit"),
    list(quote(vesk(y ~ x, data = b)),
         "a binary response must have both outcomes; all 4 values are 1"),
    list(quote(vesk(y ~ x, data = d, response = "binary")),
         "a binary response must have the values 0 and 1 only"),
    list(quote(vesk(y ~ 1, data = d)),
         "the formula must name at least one predictor"),
    list(quote(vesk(y ~ x, data = d, prior = prior_normal(beta_var = 0))),
         "'beta_var' must be a positive number"),
    list(quote(prior_lasso(delta_shape = -1)),
         "'delta_shape' must be a positive number"),
    list(quote(prior_normal(sigma_rate = NA)),
         "'sigma_rate' must be a positive number"),
    list(quote(prior_lasso(sigma_power = -0.5)),
         "'sigma_power' must be a number of at least 0"),
    list(quote(vesk(y ~ x, data = d, iter = 0)),
         "'iter' must be a whole number of at least 1"),
    list(quote(vesk(y ~ x, data = d, iter = 1e10)),
         "'iter' must be a whole number no larger than 2147483647"),
    list(quote(vesk(y ~ x, data = d, thin = 0)),
         "'thin' must be a whole number of at least 1"),
    list(quote(vesk(y ~ x, data = d, iter = 100, burnin = 100)),
         "'burnin' must be a whole number from 0 to iter - 1"),
    list(quote(vesk(y ~ x, data = d, iter = 100, thin = 3)),
         "'iter' must be a multiple of 'thin' (100 is not a multiple of 3)"),
    list(quote(vesk(y ~ x, data = d, chains = 1.5)),
         "'chains' must be a whole number of at least 1"),
    list(quote(vesk(y ~ x, data = d, iterations = 100)),
         "unknown argument 'iterations'; see ?vesk"),
    list(quote(vesk(y ~ x, data = d, prior = "lasso")),
         "'prior' must be made by prior_normal(), prior_lasso() or prior_adaptive_lasso()"),
    list(quote(vesk(y ~ x, data = d, prior = prior_adaptive_lasso(guard = rep(TRUE, 18)))),
         "'guard' must have 16 switches for a continuous response"),
    list(quote(vesk(y ~ x, data = d, init = list(beta = 1:2))),
         "'init$beta' must be a finite number, one per coefficient"),
    list(quote(vesk(y ~ x + I(x^2), data = d, init = list(beta = 1))),
         "'init$beta' must be 2 finite numbers, one per coefficient"),
    list(quote(vesk(y ~ x, tau = c(0.5, 0.5000001), data = d)),
         "'tau' must not repeat a level: 0.5 and 0.5000001 are closer than 1e-06"),
    list(quote(vesk(y ~ x, tau = c(0.5, 0.2, 0.5), data = d)),
         "'tau' must not repeat a level: 0.5 and 0.5 are closer than 1e-06"),
    list(quote(vesk_control(update = "joint")),
         "'update' must be \"auto\", \"blocked\" or \"one-at-a-time\""),
    list(quote(vesk_control(relax = -1)),
         "'relax' must be a number strictly between -1 and 1"),
    # values that the samplers' arithmetic can't hold, named as the user
    # gave them: the half-t priors' df and scale, sigma's prior and its
    # held value, the penalty prior, case weights, and the starts on the
    # samplers' scale
    list(quote(vesk(y ~ x + (1 | g), data = dg, group_prior = prior_at(df = 1e308))),
         "'group_prior': 'df' must be a positive number of at most 1e6"),
    list(quote(vesk(y ~ x, data = dg, smooth_prior = prior_at(scale = 1e-300))),
         "'smooth_prior': 'scale' must be a positive number of at least 1e-72"),
    list(quote(prior_group(df = 1e7)), "'df' must be a positive number of at most 1e6"),
    list(quote(prior_normal(sigma_rate = 1e200)),
         "'sigma_rate' must be a positive number of at most 1e+120"),
    list(quote(prior_lasso(delta_init = 1e300)),
         "'delta_init' must be a positive number of at most 1.8e+288"),
    list(quote(prior_adaptive_lasso(kappa_offset = 1e300)),
         "'kappa_offset' must be a number of at least 0 and at most 1.8e+288"),
    list(quote(vesk_control(sigma_fixed = 1e-300)),
         "'sigma_fixed' must be a number from 7.46e-145 to 1.34e+144"),
    list(quote(vesk(b ~ x, data = dg, weights = replace(rep(1, 8), 3, 1e-200))),
         "'weights' span too much for the sampler's arithmetic: one is 1e-200 times their median"),
    list(quote(vesk(y ~ x, data = dg, weights = rep(1e-200, 8))),
         "'weights' are too small for the sampler's arithmetic: their median is 1e-200"),
    list(quote(vesk(b ~ x, data = dg, weights = rep(1e-130, 8),
                    prior = prior_lasso(), control = vesk_control(sigma_fixed = 1e-20))),
         "with a binary response, whose scale is held at 1e-20, each weight must be at least 7.46e-125"),
    list(quote(vesk(b ~ x, data = dg, init = list(alpha = 1e300))),
         "'init' starts the chains too far out for the sampler's arithmetic: the linear predictor alpha + x beta reaches 1e+300"),
    list(quote(vesk(y ~ x, data = dg, control = vesk_control(sigma_init = 1e-300))),
         "'sigma_init' of vesk_control() must be from"),
    list(quote(vesk(I(y * 1e-150) ~ x, data = dg, scale = FALSE)),
         "the response's spread is too small for the sampler's arithmetic with scale = FALSE")
  )
  set.seed(9)
  seed <- .Random.seed
  for (case in cases) {
    expect_error(suppressMessages(eval(case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
    expect_identical(.Random.seed, seed, info = deparse(case[[1]]))
  }
})

test_that("rows with missing values are dropped and counted", {
  dd <- transform(d, x = c(NA, x[-1]), y = c(y[-8], NA))
  expect_message(fit <- vesk(y ~ x, data = dd, iter = 100, burnin = 10),
                 "2 rows with missing values dropped (na.action = omit)", fixed = TRUE)
  expect_identical(nobs(fit), 6L)
})

test_that("no call that fails a sampler's checks reaches it", {
  # The native checks: positive dimensions, r a multiple of keep, a positive
  # beta_var, a non-negative sigma_power. The R layer refuses each first.
  expect_error(vesk(y ~ 1, data = d), "at least one predictor")
  expect_error(vesk(y ~ x, data = d, iter = 10, burnin = 0, thin = 3),
               "multiple of 'thin'")
  expect_error(prior_normal(beta_var = -1), "'beta_var' must be a positive number")
  expect_error(prior_adaptive_lasso(sigma_power = -1), "'sigma_power'")
})

test_that("the automatic update is blocked up to 1000 columns", {
  expect_identical(update_of(vesk_control(), 50, 1000)$name, "blocked")
  expect_identical(update_of(vesk_control(), 50, 1001)$name, "one-at-a-time")
  expect_identical(update_of(vesk_control(update = "blocked"), 50, 5000)$name,
                   "blocked")
})

test_that("methods find a fitted level within a tolerance, one level where one is asked", {
  set.seed(47)
  fit <- vesk(y ~ x, tau = seq(0.1, 0.5, 0.1), data = data.frame(x = 1:40, y = rnorm(40)),
              iter = 40L, chains = 2L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(dim(draws_array(fit, tau = 0.3))[3], 3L)  # 0.3 is not seq()'s 0.3
  expect_silent(plot(fit, type = "trace", tau = 0.3))
  # coef() and fixef() pick levels as the other methods do
  expect_identical(coef(fit, tau = 0.3), coef(fit)[, 3])
  expect_identical(coef(fit, tau = c(0.5, 0.1), type = "mean"),
                   coef(fit, type = "mean")[, c(5, 1)])
  grouped <- without_fit_warnings(vesk(
    y ~ x + (1 | g), tau = c(0.25, 0.5), chains = 2L, iter = 40L,
    data = data.frame(x = 1:40, y = rnorm(40), g = factor(rep(1:8, 5)))))
  expect_identical(coef(grouped, tau = 0.5), coef(grouped)[["tau=0.5"]])
  expect_identical(fixef(grouped, tau = 0.25), fixef(grouped)[, 1])
  cases <- list(
    list(quote(plot(fit, type = "trace", tau = c(0.3, 0.4))),
         "'tau' must be one of the fitted levels (0.1, 0.2, 0.3, 0.4, 0.5)"),
    list(quote(draws_array(fit, tau = 0.35)),
         "'tau' must be among the fitted levels (0.1, 0.2, 0.3, 0.4, 0.5)"),
    list(quote(coef(fit, tau = 0.35)),
         "'tau' must be among the fitted levels (0.1, 0.2, 0.3, 0.4, 0.5)"),
    list(quote(coef(grouped, tau = 0.75)),
         "'tau' must be among the fitted levels (0.25, 0.5)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})
