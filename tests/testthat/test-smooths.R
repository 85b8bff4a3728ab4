# Smooth terms: the formula read with mgcv's syntax, the columns built by
# mgcv in mixed-model form, the fit and its methods.

smooth_data <- function(n = 300, seed = 7) {
  set.seed(seed)
  x <- runif(n)
  f <- factor(sample(c("a", "b"), n, TRUE))
  z <- runif(n)
  # heteroscedastic: the spread grows with x
  e <- stats::rnorm(n)
  data.frame(x = x, z = z, f = f, g = factor(sample(1:10, n, TRUE)),
             y = sin(2 * pi * x) + (0.3 + 0.5 * x) * e, e = e)
}

test_that("each smooth's columns are mgcv's mixed-model form, and new data get them from PredictMat()", {
  d <- smooth_data(80)
  cases <- list(list(quote(s(x)), 1L),
                list(quote(s(x, k = 8, bs = "cr")), 1L),
                list(quote(s(x, bs = "ps")), 1L),
                list(quote(t2(x, z)), 3L),
                list(quote(s(x, by = f)), 2L))
  for (cs in cases) {
    spec <- eval(cs[[1]], asNamespace("mgcv"))
    made <- mgcv::smoothCon(spec, data = d, absorb.cons = TRUE, modCon = 3)
    ours <- vesk:::smooth_terms(list(spec), d)
    x <- vesk:::smooth_design(ours, d)
    info <- deparse(cs[[1]])
    # the unpenalised columns, then each penalty's, as smooth2random() has
    # them on the fitted rows
    re <- lapply(made, mgcv::smooth2random, vnames = "", type = 2L)
    want <- do.call(cbind, c(lapply(re, `[[`, "Xf"),
                             unlist(lapply(re, `[[`, "rand"), recursive = FALSE)))
    expect_equal(unname(x), unname(want), tolerance = 1e-8, info = info)
    expect_identical(length(vesk:::sd_names(ours)), cs[[2]], info = info)
    # new rows give the rows of the same values
    new <- d[c(5, 2, 9), ]
    expect_equal(vesk:::smooth_design(ours, new), x[c(5, 2, 9), ],
                 tolerance = 1e-10, ignore_attr = TRUE, info = info)
  }
  expect_identical(vesk:::sd_names(vesk:::smooth_terms(
    list(mgcv::t2(x, z)), d)), paste0("sds_t2(x,z)_", 1:3))
})

test_that("a fit bends to a curve, its standard deviation in the draws, the summary and the diagnostics", {
  d <- smooth_data()
  set.seed(1)
  fit <- without_fit_warnings(vesk(y ~ s(x), data = d, tau = c(0.1, 0.5, 0.9),
                                   chains = 2, iter = 3000))
  expect_identical(fit$routine, "qrc_bqr_s")
  draws <- pooled_draws(fit, 2)
  expect_true(all(c("s(x)_1", "s_s(x)[1]", "sds_s(x)") %in% colnames(draws)))
  tab <- coef(summary(fit))[[2]]
  expect_true("sds_s(x)" %in% rownames(tab))
  expect_false(any(startsWith(rownames(tab), "s_s(x)")))
  expect_true("sds_s(x)" %in% colnames(fit$diagnostics[[1]]))
  # selection is among the coefficients under the prior
  expect_identical(unique(vesk_select(fit)$term), "s(x)_1")
  # the posterior median curves against the true quantile curves
  grid <- data.frame(x = seq(0.05, 0.95, length.out = 40))
  truth <- sapply(c(0.1, 0.5, 0.9), function(t)
    sin(2 * pi * grid$x) + (0.3 + 0.5 * grid$x) * qnorm(t))
  est <- predict(fit, grid)
  expect_lt(max(colMeans(abs(est - truth))), 0.15)
  # a linear fit can't follow the sine: its error is several times larger
  lin <- without_fit_warnings(vesk(y ~ x, data = d, tau = 0.5, chains = 1,
                                   iter = 1000))
  expect_gt(mean(abs(predict(lin, grid) - truth[, 2])),
            3 * mean(abs(est[, 2] - truth[, 2])))
  # fitted values are the predictions at the fit's rows
  expect_equal(fitted(fit), predict(fit, d), ignore_attr = TRUE)
  # plots: the curves along the smooth, rearranged across the levels
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  drawn <- plot(fit, type = "smooths", rearrange = TRUE)
  grDevices::dev.off()
  unlink(path)
  expect_identical(names(drawn), "s(x)")
  band <- drawn[[1]]$band
  expect_true(all(band[, "fit", 1] <= band[, "fit", 2] &
                    band[, "fit", 2] <= band[, "fit", 3]))
})

test_that("smooths fit every kind of response and prior, and beside group terms", {
  d <- smooth_data(200)
  d$b <- as.integer(d$y > 0)
  d$o <- factor(cut(d$y, c(-Inf, -0.5, 0.5, Inf), labels = FALSE),
                ordered = TRUE)
  d$c <- pmax(d$y, -0.5)
  cases <- list(
    list(b ~ s(x), prior_normal(), "qrb_bqr_s"),
    list(o ~ z + s(x), prior_lasso(), "qrb_l_ord_s"),
    list(survival::Surv(c, c > -0.5, type = "left") ~ s(x), prior_normal(),
         "qrc_bqr_cens_s"),
    list(y ~ z + s(x) + (1 | g), prior_adaptive_lasso(), "qrc_al_re_s"),
    list(b ~ s(x, by = f) + f + (1 | g), prior_normal(), "qrb_bqr_re_s"))
  for (cs in cases) {
    set.seed(3)
    fit <- without_fit_warnings(vesk(cs[[1]], data = d, prior = cs[[2]],
                                     chains = 1, iter = 600))
    info <- cs[[3]]
    expect_identical(fit$routine, cs[[3]], info = info)
    draws <- pooled_draws(fit, 1)
    expect_true(all(fit$smooths$sds %in% colnames(draws)), info = info)
    expect_true(all(is.finite(draws)), info = info)
    # an adaptive lasso's penalty scales are the ordinary coefficients' only
    expect_false(any(grepl("kappa[s_", colnames(draws), fixed = TRUE)),
                 info = info)
    expect_identical(dim(posterior_predict(fit, ndraws = 4)), c(4L, nrow(d)),
                     info = info)
    expect_identical(dim(log_lik(fit, ndraws = 4)), c(4L, nrow(d)),
                     info = info)
  }
})

test_that("smooth terms refuse what they can't fit, in the user's words", {
  d <- smooth_data(60)
  d$b <- as.integer(d$y > 0)
  fit <- without_fit_warnings(vesk(y ~ s(x), data = d, chains = 1,
                                   iter = 200))
  plain <- without_fit_warnings(vesk(y ~ x, data = d, chains = 1, iter = 200))
  cases <- list(
    list(quote(vesk(y ~ te(x, z), data = d)),
         "te() tensor products are not fitted: their penalties can't be written as independent variances; use t2() instead"),
    list(quote(vesk(y ~ s(.), data = d)), "must name its predictors"),
    list(quote(vesk(b ~ s(x), data = d, control = vesk_control(normalize = TRUE))),
         "a binary response with smooth terms holds the latent scale at 1"),
    list(quote(vesk(y ~ s(x), data = d, smooth_prior = prior_normal())),
         "'smooth_prior' must be made by prior_group()"),
    list(quote(predict(fit, data.frame(z = 1))),
         "'newdata' must have the variable 'x'"),
    list(quote(plot(fit, type = "smooths", rearrange = TRUE)),
         "the fit has one level (tau = 0.5): there is nothing to sort"),
    list(quote(plot(plain, type = "smooths")),
         "type = \"smooths\" is for a fit with smooth terms such as s(x)"),
    list(quote(plot(fit, rearrange = TRUE)), "'rearrange' is for type = \"smooths\""),
    list(quote(predict(fit, d, interval = "confidence")),
         "adjusted intervals are for a model without smooth terms"),
    list(quote(confint(fit, adjust = TRUE)),
         "adjusted intervals are for a model without smooth terms"),
    # a variable whose scale overflows the basis's arithmetic, either way
    list(quote(vesk(y ~ s(xs), data = transform(d, xs = x * 1e100))),
         "the smooth s(xs) can't be built: the scale of variable 'xs' is too extreme for the arithmetic of its basis (its values range from 8.7e+97 to 9.97e+99); rescale it in the data to values of order 1 (divide it by 1e+100, say)"),
    list(quote(vesk(y ~ s(xs), data = transform(d, xs = x * 1e-100))),
         "the scale of variable 'xs' is too extreme for the arithmetic of its basis (its values range from 8.7e-103 to 9.97e-101)"),
    # fewer values than basis functions
    list(quote(vesk(y ~ s(x3), data = transform(d, x3 = rep(1:3, 20)))),
         "the smooth s(x3) can't be built: variable 'x3' has 3 distinct values, fewer than its basis needs (its default k); give it a smaller basis, as in s(x3, k = 3), or treat x3 as a factor"),
    # a smooth's linear part repeated by the fixed terms: those are named,
    # not the smooth's columns
    list(quote(vesk(y ~ x + s(x), data = d)),
         "the design is singular: the unpenalised part of s(x) (column 's(x)_1') is a linear combination of the other predictors and the intercept; drop the terms that repeat it (such as x beside s(x)) from the formula"),
    list(quote(vesk(y ~ s(gx, k = 5) + g, data = transform(d, gx = as.numeric(g)))),
         "the design is singular: s(gx) is a function of g, since 'gx' is the same within each of its levels, so the levels fit any curve in it; drop g or the smooth from the formula"),
    list(quote(vesk(y ~ s(x), data = d, iter = 1e9, thin = 1)),
         "the stored draws would be too many: 1,000,000,000 stored iterations (iter / thin, burn-in included) of 9 columns make more than 2,147,483,647 values; raise 'thin' (to at least 5) or lower 'iter'"))
  set.seed(8)
  seed <- .Random.seed
  for (cs in cases) {
    expect_error(without_fit_warnings(eval(cs[[1]])), cs[[2]], fixed = TRUE,
                 info = deparse(cs[[1]]))
    expect_identical(.Random.seed, seed, info = deparse(cs[[1]]))
  }
})

test_that("a smooth nearly within a factor's levels is fitted as mgcv fits it, and named", {
  # in the Oxford boys' heights, age is nearly a function of the occasion
  # of measurement (R-squared 0.99997): the penalised columns of s(age)
  # lie nearly within Occasion's levels, which their prior resolves
  said <- character()
  set.seed(6)
  fit <- withCallingHandlers(
    vesk(height ~ s(age) + Occasion, data = nlme::Oxboys, chains = 1, iter = 200),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(all(is.finite(as.matrix(fit))))
  expect_match(said, paste(
    "s(age) is nearly a function of Occasion: 'age' varies little within the",
    "levels of Occasion (R-squared 0.99997), so the data can hardly tell the",
    "curve from those levels and its standard deviation mixes slowly; drop",
    "Occasion or the smooth from the formula"), fixed = TRUE, all = FALSE)
})
