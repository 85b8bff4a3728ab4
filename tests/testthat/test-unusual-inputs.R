# Unusual inputs: each gets a clear error, a warning that says why, or the
# result that R users know from lm() and quantreg::rq().

d <- data.frame(y = c(1.5, 2, 3.2, 4, 5.1, 6, 7.3, 8), x = c(1, 3, 2, 5, 4, 6, 8, 7))
wide <- data.frame(y = d$y, matrix(rnorm(80), 8))

# Each case is a call with what it must give: an error, a warning or an
# output containing the text, or a value for which the predicate holds.
check_cases <- function(cases, env) {
  for (case in cases) {
    info <- paste(deparse(case[[1]]), collapse = " ")
    run <- function() eval(case[[1]], env)
    if (!is.null(case$error)) {
      # an error leaves the random-number generator as it was
      seed <- get0(".Random.seed", globalenv())
      expect_error(run(), case$error, fixed = TRUE, info = info)
      expect_identical(get0(".Random.seed", globalenv()), seed, info = info)
    } else if (!is.null(case$warning)) {
      expect_warning(run(), case$warning, fixed = TRUE, info = info)
    } else if (!is.null(case$output)) {
      expect_output(run(), case$output, fixed = TRUE, info = info)
    } else {
      expect_true(case$value(run()), info = info)
    }
  }
}

fixtures <- local({
  set.seed(71)
  n <- 100
  data <- data.frame(x1 = rnorm(n), x2 = runif(n))
  data$y <- 1 + data$x1 - data$x2 + rnorm(n)
  data$yes <- as.integer(data$x1 + rnorm(n) > 0)
  holes <- transform(data, x1 = replace(x1, c(3, 10), NA))
  short <- function(...) without_fit_warnings(vesk(..., iter = 200L, burnin = 100L, chains = 2L))
  list(
    data = data,
    fit = short(y ~ x1 + x2, tau = c(0.25, 0.5), data = data),
    one_draw = vesk(y ~ x1, data = data, iter = 4L, burnin = 3L, chains = 2L),
    excluded = suppressMessages(short(y ~ x1 + x2, data = holes,
                                      na.action = na.exclude)),
    binary = short(yes ~ x1, tau = c(0.3, 0.5, 0.7), data = data),
    normalized = short(yes ~ x1 + x2, tau = c(0.3, 0.7), data = data,
                       control = vesk_control(normalize = TRUE)),
    smooth = short(y ~ x2 + s(x1), data = data)
  )
})

test_that("unusual inputs get a clear error, a warning or the usual result", {
  fit <- fixtures$fit
  cases <- list(
    list(quote(vesk(y ~ x, data = transform(d, x = 1), scale = FALSE)),
         error = "predictor 'x' is constant, so its coefficient can't be estimated; drop it from the formula"),
    list(quote(vesk(y ~ x + w + v - 1, data = transform(d, w = 0, v = 0))),
         error = "predictors 'w' and 'v' are all zero, so their coefficients can't be estimated; drop them from the formula"),
    list(quote(vesk(y ~ x + w, data = transform(d, w = 3 * x - 2))),
         error = "the design is singular: predictor 'w' is a linear combination of the other predictors and the intercept; drop it from the formula"),
    list(quote(vesk(y ~ x + w + v, data = transform(d, w = x^2, v = 2 * x + x^2),
                    prior = prior_lasso())),
         error = "the design is singular: predictor 'v' is a linear combination of the other predictors and the intercept"),
    list(quote(vesk(y ~ x, data = d[1, ])),
         error = "the normal prior needs at least as many rows as coefficients: 1 row for 2 coefficients"),
    list(quote(vesk(y ~ ., data = wide)),
         error = "the normal prior needs at least as many rows as coefficients: 8 rows for 11 coefficients; use more data or a penalised prior (prior_lasso())"),
    list(quote(vesk(y ~ x, tau = 1e-10, data = d)),
         error = "tau = 1e-10 is too extreme for 8 observations: 8e-10 are expected below that quantile, fewer than one"),
    list(quote(vesk(y ~ x, tau = c(0.5, 0.9), data = d)),
         error = "tau = 0.9 is too extreme for 8 observations: 0.8 are expected above that quantile"),
    list(quote(vesk(f ~ x, data = transform(d, f = factor(rep("no", 8), levels = c("no", "yes"))))),
         error = "a binary response must have both outcomes; all 8 values are no"),
    list(quote(vesk(y ~ x1 + x2, tau = 0.02, data = fixtures$data, iter = 50L)),
         warning = "tau = 0.02 is extreme for 100 observations: only 2 are expected below that quantile, fewer than the 3 coefficients"),
    # a value of 1e300 in a predictor neither overflows nor pins a coefficient
    list(quote(coef(vesk(y ~ x1 + x2, prior = prior_lasso(), iter = 300L, chains = 1L,
                         data = transform(fixtures$data, x2 = replace(x2, 1, 1e300))))),
         value = function(b) all(is.finite(b)) && abs(b[["x1"]] - 1) < 0.5),
    # NA in gives NA out; no rows in, no rows out
    list(quote(predict(fit, data.frame(x1 = c(0, NA), x2 = c(1, 1)), interval = "credible")),
         value = function(p) all(is.na(p[2, , ])) && all(is.finite(p[1, , ]))),
    list(quote(predict(fit, data.frame(x1 = c(0, NA), x2 = c(1, 1)))),
         value = function(p) identical(dim(p), c(2L, 2L)) && is.na(p[2, 1])),
    list(quote(predict(fit, fixtures$data[0, ])),
         value = function(p) identical(dim(p), c(0L, 2L))),
    list(quote(predict(fixtures$binary, data.frame(x1 = c(0, NA)), type = "prob")),
         value = function(p) is.na(p[2]) && p[1] > 0.3 && p[1] < 0.7),
    # and so does a missing (or infinite) variable of a smooth
    list(quote(predict(fixtures$smooth, data.frame(x1 = c(0, NA, Inf), x2 = 1),
                       interval = "credible")),
         value = function(p) all(is.na(p[2:3, ])) && all(is.finite(p[1, ]))),
    list(quote(posterior_linpred(fixtures$smooth, ndraws = 5,
                                 newdata = data.frame(x1 = c(NA, 0), x2 = 1))),
         value = function(d) identical(dim(d), c(5L, 2L)) && all(is.na(d[, 1])) &&
           all(is.finite(d[, 2]))),
    list(quote(posterior_predict(fixtures$smooth, ndraws = 5,
                                 newdata = data.frame(x1 = c(NA, 0), x2 = 1))),
         value = function(d) all(is.na(d[, 1])) && all(is.finite(d[, 2]))),
    # na.exclude pads fitted values and residuals, as lm's are
    list(quote(fitted(fixtures$excluded)),
         value = function(f) length(f) == 100L && all(is.na(f[c(3, 10)])) &&
           sum(is.na(f)) == 2L),
    list(quote(residuals(fixtures$excluded)),
         value = function(r) length(r) == 100L && all(is.na(r[c(3, 10)]))),
    list(quote(model.matrix(fit)),
         value = function(m) identical(colnames(m), c("(Intercept)", "x1", "x2")) &&
           all(m[, 1] == 1) && nrow(m) == 100L),
    list(quote(coef(summary(fixtures$one_draw))),
         value = function(tab) is.matrix(tab) && all(c("median", "rhat") %in% colnames(tab))),
    list(quote(print(summary(fixtures$one_draw))),
         output = "only 1 kept draw per chain: too few to judge convergence"),
    list(quote(plot(fit, pars = "scale")), value = function(p) identical(p, fit)),
    list(quote(plot(fit, type = "trace", tau = c(0.25, 0.5))),
         error = "'tau' must be one of the fitted levels (0.25, 0.5)"),
    # probabilities: refused where the latent scale moves, warned at the edge
    list(quote(predict(fixtures$normalized, type = "prob")),
         error = "normalize = TRUE rescales it in every sweep"),
    list(quote(predict(fixtures$binary, data.frame(x1 = c(-3, 0, 3)), type = "prob")),
         warning = "1 of 3 probabilities lies above the grid of quantile levels: the latent quantile is positive at every level, so the probability is above 1 - min(tau) = 0.7"),
    list(quote(predict(fit, type = "prob")),
         error = "type = \"prob\" is for a binary or ordinal response")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  check_cases(cases, environment())
})

test_that("predictors at the ends of the doubles' range give a right fit or an error", {
  set.seed(72)
  n <- 60
  ext <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  ext$y <- 1 + ext$x1 - 0.5 * ext$x2 + rnorm(n)
  ext <- transform(ext, huge = x1 * 1e300, tiny = x1 * 1e-300)
  short <- function(...) without_fit_warnings(vesk(..., data = ext, iter = 1000L))
  draws <- function(fit, name) unlist(lapply(fit$fits[[1]]$chains, function(ch) ch[, name]))
  cases <- list(
    # x^2 overflows: refused in both updates rather than drawn as exactly 0
    list(quote(short(y ~ huge + x2, scale = FALSE,
                     control = vesk_control(update = "one-at-a-time"))),
         error = "predictor 'huge' is too large for the sampler's arithmetic with scale = FALSE: its sum of squares is beyond about 1.8e+288"),
    list(quote(short(y ~ huge + x2, scale = FALSE)),
         error = "fit with scale = TRUE (the default), which standardises it"),
    list(quote(coef(short(y ~ huge + x2))),
         value = function(b) abs(b[["huge"]] * 1e300 - 1) < 0.5),
    # so does y^2: refused in the user's words, before the samplers see it
    list(quote(short(I(y * 1e150) ~ x1, scale = FALSE)),
         error = "the response is too large for the sampler's arithmetic with scale = FALSE: its sum of squares is beyond about 1.8e+288"),
    list(quote(coef(short(I(y * 1e150) ~ x1))),
         value = function(b) abs(b[["x1"]] / 1e150 - 1) < 0.5),
    # the data hardly inform so small a predictor's coefficient: its draws
    # follow the prior N(0, 1e4), whatever the update, from starts within
    # two prior standard deviations
    list(quote(draws(short(y ~ tiny + x2, scale = FALSE), "tiny")),
         value = function(b) abs(mean(b)) < 20 && sd(b) > 80 && sd(b) < 120),
    list(quote(draws(short(y ~ tiny + x2, scale = FALSE,
                           control = vesk_control(update = "one-at-a-time")), "tiny")),
         value = function(b) abs(mean(b)) < 20 && sd(b) > 80 && sd(b) < 120)
  )
  check_cases(cases, environment())
})

test_that("the checks behind them hold at their edges", {
  cases <- list(
    # spreads of values near the largest double do not overflow
    list(quote(location_spread(c(1e300, -1e300, 0), TRUE)),
         value = function(v) isTRUE(all.equal(v, c(0, 1e300)))),
    list(quote(location_spread(c(3, 4), FALSE)),
         value = function(v) isTRUE(all.equal(v, c(0, sqrt(12.5))))),
    list(quote(check_draws_finite(cbind(a = 1:2, b = c(1, NaN)), 0.5,
                                  list(identity = TRUE))),
         error = "the sampler's draws of b became infinite or NaN at tau = 0.5"),
    list(quote(check_draws_finite(cbind(a = c(1, Inf)), 0.5, list(identity = FALSE),
                                  weighted = TRUE)),
         error = "use prior_normal() and bring extreme case weights closer to 1"),
    list(quote(check_draws_finite(cbind(a = 1:2), 0.5, list(identity = TRUE))),
         value = function(v) is.null(v)),
    list(quote(check_extreme_tau(c(0.5, 0.99), 100, 3)),
         warning = "tau = 0.99 is extreme for 100 observations: only 1 are expected above"),
    list(quote(check_extreme_tau(c(0.05, 0.5), 100, 3)), value = function(v) is.null(v)),
    # a smooth's penalised coefficients, which their prior identifies, are
    # not counted against the level; a basis as large as the data is told
    # to shrink
    list(quote(without_fit_warnings(vesk(y ~ s(x1, k = 99), data = fixtures$data,
                                         iter = 20L, chains = 1L))),
         warning = "the smooth terms' bases are large for 100 observations: s(x1) has 97 penalised coefficients, and at tau = 0.5 only 50 observations are expected above that quantile, fewer than the 99 coefficients in all, so the curves lean on their prior and the chains may wander; check R-hat, or give s(x1) a smaller basis (a lower k)"),
    list(quote(without_fit_warnings(vesk(y ~ x2 + s(x1), tau = 0.02, data = fixtures$data,
                                         iter = 20L, chains = 1L))),
         warning = "only 2 are expected below that quantile, fewer than the 3 unpenalised coefficients"),
    list(quote(match_tau(c(0.3, 0.1), seq(0.1, 0.5, 0.1))),
         value = function(k) identical(k, c(3L, 1L))),
    list(quote(quote_names(c("a", "b", "c"))),
         value = function(s) identical(s, "'a', 'b' and 'c'")),
    # weighted squares of values near the largest double, without overflow;
    # the bound of check_magnitudes() on either side
    list(quote(log_weighted_squares(c(1e300, -1e300), c(1e300, 3e300))),
         value = function(v) isTRUE(all.equal(v, log(4) + 900 * log(10)))),
    list(quote(check_magnitudes(cbind(a = rep(1e143, 2)), NULL, list(identity = TRUE))),
         value = function(v) is.null(v)),
    list(quote(check_magnitudes(cbind(a = rep(1e145, 2)), NULL, list(identity = TRUE))),
         error = "predictor 'a' is too large"),
    list(quote(check_magnitudes(cbind(a = c(-1, 1)), c(1e287, 1e287),
                                list(identity = FALSE, center = 0, scale = 1))),
         value = function(v) is.null(v)),
    list(quote(check_magnitudes(cbind(a = c(-1, 1)), c(1e288, 1e288),
                                list(identity = FALSE, center = 0, scale = 1))),
         error = "'weights' are too large for the sampler's arithmetic: they sum to 2e+288"),
    # with sigma held, a row enters with its weight squared: 2e286 passes
    list(quote(check_magnitudes(cbind(a = c(-1, 1)), c(1e143, 1e143),
                                list(identity = FALSE, center = 0, scale = 1),
                                held = 1)),
         value = function(v) is.null(v))
  )
  check_cases(cases, environment())
})
