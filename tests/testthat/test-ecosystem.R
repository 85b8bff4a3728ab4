# The methods of R's Bayesian ecosystem on a fit: posterior predictive
# draws and their mean, pp_check(), tidy() and glance(), rhat() and
# neff_ratio(), the draws as a matrix, array or data frame, and the helpers
# lm users expect; and arguments that no method takes.

eco_data <- local({
  set.seed(2101)
  n <- 80
  d <- data.frame(x1 = rnorm(n), x2 = runif(n),
                  g = factor(sample(letters[1:5], n, replace = TRUE)))
  d$y <- 1 + d$x1 + rnorm(n)
  d$yes <- as.integer(d$y > 1)
  d$c <- pmax(d$y, 0.5)
  d$o <- cut(d$y, c(-Inf, 0, 1.5, Inf), labels = c("lo", "mid", "hi"),
             ordered_result = TRUE)
  d
})

eco_fit <- function(formula, ...) {
  without_fit_warnings(eval(bquote(vesk(.(formula), data = eco_data,
                                        iter = 300L, chains = 2L, ...))))
}

set.seed(2102)
fit_cont <- eco_fit(y ~ x1 + x2, tau = c(0.25, 0.5))
fit_bin <- eco_fit(yes ~ x1 + x2)
fit_cens <- eco_fit(survival::Surv(c, c > 0.5, type = "left") ~ x1)
fit_ord <- eco_fit(o ~ x1 + x2)

# The check loss of the asymmetric Laplace error.
check_loss <- function(e, tau) e * (tau - (e < 0))

test_that("the draws come as rstanarm gives them: a numeric matrix, an array by chain, a data frame", {
  m <- as.matrix(fit_cont)
  expect_true(is.numeric(m))
  expect_identical(dim(m), c(2L * 225L, 8L))
  expect_identical(colnames(m)[1:2], c("(Intercept)[tau=0.25]", "x1[tau=0.25]"))
  one <- as.matrix(fit_cont, tau = 0.5)
  expect_identical(unname(one), unname(pooled_draws(fit_cont, 2L)))
  expect_identical(colnames(one), colnames(pooled_draws(fit_cont, 2L)))
  a <- as.array(fit_cont, tau = 0.5, pars = c("x1", "scale"))
  expect_identical(dimnames(a)$parameters, c("x1", "scale"))
  expect_identical(unname(a[, 2L, ]),
                   unname(fit_cont$fits[[2L]]$chains[[2L]][, c("x1", "scale")]))
  expect_identical(colnames(as.matrix(fit_cont, pars = "x2")),
                   c("x2[tau=0.25]", "x2[tau=0.5]"))
  df <- as.data.frame(fit_ord)
  expect_s3_class(df, "data.frame")
  expect_identical(names(df), colnames(pooled_draws(fit_ord, 1L)))
  expect_identical(unname(as.matrix(df)), unname(as.matrix(fit_ord)))
  expect_error(as.matrix(fit_cont, pars = "x9"),
               "'pars' must name parameters of the fit: (Intercept), x1, x2, scale",
               fixed = TRUE)
})

test_that("posterior_predict() draws the asymmetric Laplace response of each kind of fit", {
  set.seed(2103)
  # continuous, at tau = 0.25: a quarter of the draws below the conditional
  # quantile of their draw, and the check loss over the scale is Exp(1)
  yrep <- posterior_predict(fit_cont, tau = 0.25)
  mu <- posterior_linpred(fit_cont, tau = 0.25)
  scale <- pooled_draws(fit_cont, 1L)[, "scale"]
  expect_identical(dim(yrep), dim(mu))
  expect_equal(mean(yrep < mu), 0.25, tolerance = 0.015 / 0.25)
  expect_equal(mean(check_loss(yrep - mu, 0.25) / scale), 1, tolerance = 0.03)
  expect_equal(mean(yrep), mean(posterior_epred(fit_cont, tau = 0.25)),
               tolerance = 0.02)
  # binary: 0/1 outcomes whose share is P(y = 1) of posterior_epred()
  ybin <- posterior_predict(fit_bin)
  expect_true(is.integer(ybin) && all(ybin %in% 0:1))
  expect_equal(mean(ybin), mean(posterior_epred(fit_bin)), tolerance = 0.02)
  # censored from the left at 0.5: held there, with the mean of the held
  # response
  ycens <- posterior_predict(fit_cens)
  expect_identical(min(ycens), 0.5)
  expect_gt(mean(ycens == 0.5), 0.1)
  expect_equal(colMeans(posterior_epred(fit_cens)), colMeans(ycens),
               tolerance = 0.05)
  # ordinal: the categories' numbers, at the rates of their probabilities
  yord <- posterior_predict(fit_ord)
  expect_true(all(yord %in% 1:3))
  probs <- posterior_epred(fit_ord)
  expect_identical(dim(probs), c(450L, 80L, 3L))
  expect_equal(as.vector(table(yord)) / length(yord),
               unname(apply(probs, 3L, mean)), tolerance = 0.03)
})

test_that("methods per draw and row give the same in blocks of any size, and ndraws picks draws before computing", {
  set.seed(2110)
  fit_grp <- eco_fit(y ~ x1 + (1 | g))
  new <- eco_data[c(1:5, 70:80), ]
  new$x1[3] <- NA
  calls <- list(
    quote(posterior_predict(fit_cont, tau = 0.5, ndraws = 30)),
    quote(posterior_predict(fit_ord)), quote(posterior_predict(fit_bin)),
    quote(posterior_predict(fit_cens, newdata = new)),
    quote(posterior_epred(fit_ord, newdata = new)),
    quote(posterior_epred(fit_cens, ndraws = 40)),
    quote(posterior_linpred(fit_grp, newdata = new)),
    quote(log_lik(fit_ord)), quote(log_lik(fit_cens, ndraws = 25)),
    quote(log_lik(fit_grp)), quote(loo(fit_bin)),
    quote(predict(fit_cont, new, interval = "credible")),
    quote(predict(fit_cens, new, type = "observed", draws = TRUE)),
    quote(predict(fit_ord, new, type = "prob", interval = "credible")),
    quote(predict(fit_grp, new, draws = TRUE)))
  for (call in calls) {
    set.seed(5)
    whole <- eval(call)
    set.seed(5)
    old <- options(vesk.block_cells = 1)
    blocks <- eval(call)
    options(old)
    expect_identical(blocks, whole, info = deparse(call))
  }
  # ndraws takes draws, then computes only theirs: the same as all the
  # draws' values at the chosen ones; the columns are named by the rows
  for (call in list(quote(posterior_epred(fit_ord, ndraws = 10)),
                    quote(log_lik(fit_ord, ndraws = 10)),
                    quote(posterior_linpred(fit_grp, ndraws = 10)))) {
    set.seed(6)
    some <- eval(call)
    set.seed(6)
    picked <- sort(sample.int(450L, 10L))
    call$ndraws <- NULL
    all <- eval(call)
    expect_identical(some, if (length(dim(all)) == 3L) all[picked, , , drop = FALSE]
                           else all[picked, , drop = FALSE], info = deparse(call))
    expect_identical(dimnames(some)[[2]], rownames(eco_data), info = deparse(call))
  }
  # loo() takes the rows one at a time: what loo gives on the whole matrix
  ll <- log_lik(fit_ord)
  whole <- loo::loo(ll, r_eff = loo::relative_eff(exp(ll), chain_id = rep(1:2, each = 225)))
  expect_equal(loo(fit_ord)$pointwise, whole$pointwise, ignore_attr = TRUE)
  # with several rows of high Pareto k, one warning, the gravest
  set.seed(2111)
  d <- data.frame(x = rnorm(30))
  d$y <- d$x + rnorm(30)
  d$y[1:3] <- c(40, -35, 30)
  outlying <- without_fit_warnings(vesk(y ~ x, data = d, iter = 600, chains = 2,
                                        control = vesk_control(marginal_move = FALSE)))
  said <- character()
  l <- withCallingHandlers(loo(outlying), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_gt(sum(l$diagnostics$pareto_k > 0.5), 1)
  expect_length(said, 1L)
  expect_match(said, "^Some Pareto k diagnostic values are (slightly|too) high")
  expect_error(posterior_predict(fit_bin, ndraws = 5, draws = 5),
               "give the number of draws in 'ndraws' only ('draws' is its older name)",
               fixed = TRUE)
  expect_error(log_lik(fit_bin, ndraws = 451),
               "'ndraws' must be at most 450, the number of posterior draws",
               fixed = TRUE)
})

test_that("posterior_predict() takes newdata, a number of draws and one level", {
  set.seed(2104)
  new <- data.frame(x1 = c(0, 1, NA), x2 = 0.5)
  yrep <- posterior_predict(fit_cont, newdata = new, draws = 7, tau = 0.5)
  expect_identical(dim(yrep), c(7L, 3L))
  expect_true(all(is.na(yrep[, 3L])) && !anyNA(yrep[, 1:2]))
  expect_identical(dim(predictive_interval(fit_bin, prob = 0.8, draws = 20)),
                   c(80L, 2L))
  cases <- list(
    list(quote(posterior_predict(fit_cont)),
         "the fit has 2 quantile levels (0.25, 0.5): give the one wanted in 'tau', as in tau = 0.25"),
    list(quote(posterior_predict(fit_bin, draws = 451)),
         "'draws' must be at most 450, the number of posterior draws"),
    list(quote(posterior_epred(fit_bin, nsamples = 10)),
         "unknown argument 'nsamples' to posterior_epred()"),
    list(quote(posterior_epred(fit_bin, limits = 0)),
         "'limits' is for a censored response"),
    list(quote(posterior_predict(fit_bin, limits = 0)),
         "'limits' is for a censored response"),
    list(quote(predictive_interval(fit_bin, prob = 2)),
         "'prob' must be a number strictly between 0 and 1"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
})

test_that("the mean of an asymmetric Laplace error held within limits is exact", {
  # E[min(max(e, a), b)] against numerical integration of the density
  cases <- expand.grid(tau = c(0.1, 0.5, 0.9),
                       ends = list(c(-Inf, Inf), c(-1, Inf), c(-Inf, 2),
                                   c(0.5, 3), c(-4, -2), c(-30, 40)))
  for (i in seq_len(nrow(cases))) {
    tau <- cases$tau[i]
    a <- cases$ends[[i]][1]
    b <- cases$ends[[i]][2]
    dens <- function(e) tau * (1 - tau) * exp(-check_loss(e, tau))
    area <- function(f, lo, hi)
      stats::integrate(f, lo, hi, rel.tol = 1e-10, subdivisions = 1000L)$value
    inside <- area(function(e) e * dens(e), max(a, -200), min(b, 200))
    below <- if (a > -Inf) a * area(dens, -Inf, a) else 0
    above <- if (b < Inf) b * area(dens, b, Inf) else 0
    expect_equal(ald_clamped_mean(a, b, tau), inside + below + above,
                 tolerance = 1e-6, info = sprintf("tau %g, [%g, %g]", tau, a, b))
  }
})

test_that("pp_check() draws bayesplot's checks and the share below the quantile", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_s3_class(pp_check(fit_cont, tau = 0.5), "ggplot")
  expect_s3_class(pp_check(fit_bin), "ggplot")
  expect_s3_class(pp_check(fit_cens, type = "ecdf_overlay", ndraws = 5), "ggplot")
  below <- pp_check(fit_cont, tau = 0.25, type = "below")
  expect_s3_class(below, "ggplot")
  share <- below$data$value
  expect_length(share, 450L)
  expect_equal(mean(share), 0.25, tolerance = 0.1 / 0.25)
  expect_error(pp_check(fit_bin, type = "below"),
               "type = \"below\" needs an observed continuous response",
               fixed = TRUE)
  expect_error(pp_check(fit_bin, type = "violin"),
               "bayesplot has no ppc_violin()", fixed = TRUE)
})

test_that("every kind of response follows the conventions of the others", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # log_lik() is named by the rows, of the fit's data or of newdata
  new <- eco_data[c(5, 9), ]
  fits <- list(continuous = fit_cont, binary = fit_bin, censored = fit_cens,
               ordinal = fit_ord)
  for (kind in names(fits)) {
    expect_identical(colnames(log_lik(fits[[kind]], tau = 0.5)),
                     rownames(eco_data), info = kind)
    expect_identical(colnames(log_lik(fits[[kind]], tau = 0.5, newdata = new)),
                     c("5", "9"), info = kind)
  }
  # prior_summary() prints the priors of what is drawn: no prior for a
  # sigma that is held, and the free cut-points' prior
  unheld <- eco_fit(yes ~ x1, prior = prior_lasso(),
                    control = vesk_control(fix_sigma = FALSE, progress = FALSE))
  sigma_prior <- "sigma +Gamma\\(shape 0.01, rate 0.01\\)"
  cut_prior <- "cut-points +log\\(gamma_j - gamma_\\(j-1\\)\\) ~ N\\(0, 4\\), j = 2; gamma_1 = 0 \\(held\\)"
  held <- "sigma +held at 1, not drawn"
  smooth_prior <- "smooth sds +half-t\\(3, 2\\)  \\(each penalty's coefficients N\\(0, sds\\^2\\)"
  smooth <- eco_fit(y ~ x2 + s(x1), smooth_prior = prior_group(df = 3, scale = 2))
  cases <- list(
    list(fit_cont, has = sigma_prior, not = c(held, "cut-points", "smooth sds")),
    list(smooth, has = c(sigma_prior, smooth_prior), not = "group sds"),
    list(fit_bin, has = held, not = c(sigma_prior, "cut-points")),
    list(unheld, has = sigma_prior, not = c(held, "cut-points")),
    list(fit_ord, has = c(held, cut_prior), not = sigma_prior))
  for (k in seq_along(cases)) {
    out <- paste(utils::capture.output(print(prior_summary(cases[[k]][[1]]))),
                 collapse = "\n")
    for (pattern in cases[[k]]$has) expect_match(out, pattern, info = k)
    for (pattern in cases[[k]]$not) expect_no_match(out, pattern, info = k)
  }
  # the ordinal pp_check's bars are labelled by the levels, without
  # ggplot2's message about the scale it replaces
  expect_no_message(bars <- pp_check(fit_ord, ndraws = 5))
  x <- bars$scales$get_scales("x")
  expect_identical(list(x$breaks, x$labels), list(1:3, c("lo", "mid", "hi")))
})

test_that("tidy(), glance(), rhat() and neff_ratio() give what summary() shows", {
  s <- summary(fit_cont)$tables
  td <- tidy(fit_cont, conf.level = 0.95)
  expect_identical(names(td), c("term", "tau", "estimate", "std.error",
                                "conf.low", "conf.high"))
  expect_identical(td$tau, rep(c(0.25, 0.5), each = 3L))
  expect_equal(td$estimate, unname(c(s[[1]][1:3, "median"], s[[2]][1:3, "median"])))
  expect_equal(td$std.error, unname(c(s[[1]][1:3, "sd"], s[[2]][1:3, "sd"])))
  expect_equal(td$conf.high, unname(c(s[[1]][1:3, "97.5%"], s[[2]][1:3, "97.5%"])))
  ran <- tidy(fit_cont, effects = "ran_pars", tau = 0.5)
  expect_identical(ran$term, "scale")
  expect_identical(ran$group, "Residual")
  expect_error(tidy(fit_bin, effects = "ran_pars"),
               "effects = \"ran_pars\" has nothing to show", fixed = TRUE)
  expect_identical(tidy(fit_ord)$term,
                   c("(Intercept)", "x1", "x2", "cut[mid|hi]"))

  r <- rhat(fit_cont)
  expect_identical(names(r)[5], "(Intercept)[tau=0.5]")
  expect_equal(unname(r), unname(c(s[[1]][, "rhat"], s[[2]][, "rhat"])))
  expect_equal(neff_ratio(fit_cont, tau = 0.25),
               s[[1]][, "ess_bulk"] / 450)
  expect_identical(names(rhat(fit_bin)), c("(Intercept)", "x1", "x2"))
  g <- glance(fit_cont)
  expect_identical(nrow(g), 1L)
  expect_equal(c(g$nobs, g$chains, g$pss, g$levels), c(80, 2, 450, 2))
  expect_equal(g$max_rhat, max(r))
  expect_equal(g$min_ess_tail, min(s[[1]][, "ess_tail"], s[[2]][, "ess_tail"]))
})

test_that("a fit with group terms has its sds in tidy(), its formula and its frame", {
  set.seed(2105)
  fit <- eco_fit(y ~ x1 + (1 | g))
  td <- tidy(fit, effects = c("fixed", "ran_pars"))
  expect_identical(td$term, c("(Intercept)", "x1", "sd_g__Intercept", "scale"))
  expect_identical(td$group, c(NA, NA, "g", "Residual"))
  expect_identical(td$effect, c("fixed", "fixed", "ran_pars", "ran_pars"))
  expect_identical(formula(fit), y ~ x1 + (1 | g))
  expect_identical(names(model.frame(fit)), c("y", "x1", "g"))
  # with a smooth beside the group term, the smooth's variable too
  both <- eco_fit(y ~ s(x2) + x1 + (1 | g))
  expect_identical(names(model.frame(both)), c("y", "x1", "g", "x2"))
  expect_identical(nrow(model.frame(both)), nobs(both))
  expect_identical(attr(terms(fit), "term.labels"), "x1")
  expect_true("sd_g__Intercept" %in% names(rhat(fit)))
  expect_identical(dim(posterior_predict(fit, newdata = data.frame(x1 = 0, g = "z"),
                                         allow_new_levels = TRUE, draws = 5)),
                   c(5L, 1L))
})

test_that("sigma() is the scale's posterior median, the held 1 of a binary fit", {
  expect_equal(sigma(fit_cont),
               c(`tau=0.25` = median(pooled_draws(fit_cont, 1L)[, "scale"]),
                 `tau=0.5` = median(pooled_draws(fit_cont, 2L)[, "scale"])))
  expect_identical(sigma(fit_bin), c(`tau=0.5` = 1))
  expect_identical(nrow(model.frame(fit_cens)), nobs(fit_cens))
})

test_that("arguments that a method does not take are errors that name them", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(quote(predict(fit_bin, tau = 0.9)), "unknown argument 'tau' to predict()"),
    list(quote(predict(fit_bin, se.fit = TRUE)),
         "unknown argument 'se.fit' to predict()"),
    list(quote(summary(fit_bin, se = "boot")), "unknown argument 'se' to summary()"),
    list(quote(confint(fit_bin, method = "boot", R = 10)),
         "unknown arguments 'method' and 'R' to confint()"),
    list(quote(plot(fit_bin, colour = "red")), "unknown argument 'colour' to plot()"),
    list(quote(tidy(fit_bin, conf.int = TRUE)), "unknown argument 'conf.int' to tidy()"),
    list(quote(log_lik(fit_bin, draws = 10)), "unknown argument 'draws' to log_lik()"),
    list(quote(posterior_linpred(fit_bin, draws = 10)),
         "unknown argument 'draws' to posterior_linpred()"),
    list(quote(posterior_linpred(fit_bin, transform = TRUE)),
         "'transform' must be FALSE"),
    list(quote(posterior_interval(fit_bin, regex_pars = "x")),
         "unknown argument 'regex_pars' to posterior_interval()"),
    list(quote(fitted(fit_cont, tau = 0.5)), "unknown argument 'tau' to fitted()"),
    list(quote(residuals(fit_cont, type = "pearson")),
         "unknown argument 'type' to residuals()"),
    list(quote(prior_summary(fit_bin, digits = 2)),
         "unknown argument 'digits' to prior_summary()"),
    list(quote(posterior_predict(fit_bin, re.form = NA)),
         "unknown argument 're.form' to posterior_predict(); vesk spells 're.form' as 're_form'"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  # graphical parameters still reach the panels
  expect_silent(plot(fit_bin, type = "trace", col = "red", cex.main = 0.8))
})

test_that("inputs that used to give wrong answers get errors that say what is wrong", {
  new <- eco_data[1:3, ]
  new$x1 <- as.character(new$x1)
  cases <- list(
    list(quote(vesk(y ~ y + x1, data = eco_data)),
         "the response's variable 'y' must not be among the predictors"),
    list(quote(vesk(log(y + 5) ~ x1 + y, data = eco_data)),
         "the response's variable 'y' must not be among the predictors"),
    list(quote(vesk(y ~ x1, data = eco_data, init = list(alpha = 100))),
         "the samplers of a continuous response take no starting intercept"),
    list(quote(log_lik(fit_cont, tau = 0.5, newdata = eco_data[c("x1", "x2")])),
         "'newdata' must hold the response 'y' for log_lik()"),
    list(quote(log_lik(fit_cens, newdata = eco_data["x1"])),
         "'newdata' must hold the response survival::Surv(c, c > 0.5, type = \"left\") for log_lik(): it has no variable 'c'"),
    list(quote(predict(fit_bin, new)),
         "column 'x1' of 'newdata' must be numeric, as in the fit; it is character"),
    list(quote(predict(fit_bin, new[1, ])),
         "column 'x1' of 'newdata' must be numeric, as in the fit; it is character"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  # a binary fit's chains do start from 'init$alpha'
  expect_no_error(eco_fit(yes ~ x1, init = list(alpha = 0.5)))
})
