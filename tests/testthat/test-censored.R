# A censored response given as a survival::Surv object: its rows read as
# intervals, the all-observed fit against the continuous one, Tobit
# recovery where rq on the censored values is biased, the default length
# of a censored fit's chains, the log-likelihood of censored rows against
# a direct integration, the observed response's quantile and the errors.

Surv <- survival::Surv

quiet_fit <- function(...) {
  without_fit_warnings(vesk(..., control = vesk_control(progress = FALSE)))
}

# y = 1 + 2 x + e, e standard normal, censored from the left at 0
tobit_data <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x = stats::runif(n, -2, 2))
  d$y <- pmax(1 + 2 * d$x + stats::rnorm(n), 0)
  d
}

test_that("each Surv type gives the intervals of its rows", {
  cases <- list(
    right = list(Surv(c(1, 2, 3), c(1, 0, 1)),
                 lower = c(1, 2, 3), upper = c(1, Inf, 3), y = c(1, 2, 3)),
    left = list(Surv(c(1, 2, 3), c(1, 0, 1), type = "left"),
                lower = c(1, -Inf, 3), upper = c(1, 2, 3), y = c(1, 2, 3)),
    interval = list(Surv(c(1, 2, 3, 4), c(1, 2, 3, 6), c(1, 0, 2, 3),
                         type = "interval"),
                    lower = c(1, 2, -Inf, 4), upper = c(1, Inf, 3, 6),
                    y = c(1, 2, 3, 4)),
    interval2 = list(Surv(c(1, 2, NA, 4, -Inf), c(1, NA, 3, 6, 5),
                          type = "interval2"),
                     lower = c(1, 2, -Inf, 4, -Inf),
                     upper = c(1, Inf, 3, 6, 5), y = c(1, 2, 3, 4, 5)))
  for (name in names(cases)) {
    cs <- cases[[name]]
    got <- surv_intervals(cs[[1]])
    expect_identical(got[c("lower", "upper", "y")],
                     list(lower = cs$lower, upper = cs$upper, y = cs$y),
                     info = name)
  }
  # and a fit keeps them on the data's scale, whatever the standardisation
  d <- data.frame(x = rnorm(8), lo = c(1, 2, NA, 4, -Inf, 6, 7, 8) * 100,
                  up = c(1, NA, 3, 6, 5, 6, 7, 8) * 100)
  fit <- quiet_fit(Surv(lo, up, type = "interval2") ~ x, data = d,
                   iter = 40L, chains = 1L)
  expect_identical(fit$censoring$lower, c(1, 2, -Inf, 4, -Inf, 6, 7, 8) * 100)
  expect_identical(fit$censoring$upper, c(1, Inf, 3, 6, 5, 6, 7, 8) * 100)
  expect_identical(fit$censoring$counts, c(left = 2L, right = 1L, interval = 1L))
  expect_output(print(fit), paste0(
    "Censored response \\(interval\\): 4 of 8 rows censored ",
    "\\(2 left, 1 right, 1 interval\\); normal prior"))
})

test_that("a Surv response with every row observed gives the continuous fit's draws", {
  set.seed(3)
  d <- data.frame(x1 = rnorm(40), x2 = rnorm(40))
  d$y <- 10 + d$x1 - 2 * d$x2 + rnorm(40)
  d$w <- c(0, rep(c(1, 2), length.out = 39))
  cases <- list(list(prior_normal(), "blocked", NULL),
                list(prior_lasso(), "one-at-a-time", NULL),
                list(prior_adaptive_lasso(), "blocked", "w"),
                list(prior_normal(), "one-at-a-time", "w"))
  for (cs in cases) {
    control <- vesk_control(update = cs[[2]], progress = FALSE)
    fit <- function(formula) {
      set.seed(17)
      without_fit_warnings(vesk(formula, tau = c(0.3, 0.5), data = d,
                                weights = if (!is.null(cs[[3]])) w,
                                prior = cs[[1]], iter = 120L, chains = 2L,
                                control = control))
    }
    a <- fit(y ~ x1 + x2)
    b <- fit(Surv(y, rep(1, 40)) ~ x1 + x2)
    info <- paste(cs[[1]]$type, cs[[2]], !is.null(cs[[3]]))
    expect_identical(b$routine, sub("_mcmc$", "_cens", a$routine), info = info)
    expect_identical(b$fits, a$fits, info = info)
    expect_identical(log_lik(b, tau = 0.3), log_lik(a, tau = 0.3), info = info)
  }
})

test_that("with group terms, every row observed gives the grouped fit's draws, and a censored one recovers its model", {
  set.seed(5)
  d <- data.frame(x = rnorm(60), g = factor(rep(letters[1:6], 10)))
  d$y <- 1 + d$x + rep(rnorm(6, 0, 2), 10) + rnorm(60)
  for (cs in list(list(prior_normal(), "blocked"),
                  list(prior_lasso(), "one-at-a-time"),
                  list(prior_adaptive_lasso(), "blocked"))) {
    fit <- function(formula) {
      set.seed(18)
      without_fit_warnings(vesk(formula, data = d, prior = cs[[1]],
                                iter = 120L, chains = 2L,
                                control = vesk_control(update = cs[[2]],
                                                       progress = FALSE)))
    }
    a <- fit(y ~ x + (1 | g))
    b <- fit(Surv(y, rep(1, 60)) ~ x + (1 | g))
    info <- paste(cs[[1]]$type, cs[[2]])
    expect_identical(b$routine, sub("_re$", "_cens_re", a$routine), info = info)
    expect_identical(b$fits, a$fits, info = info)
  }
  # a Tobit model with a random intercept: 40 groups of 10 rows, about a
  # third of them censored at 0
  set.seed(6)
  m <- 40
  d <- data.frame(x = rnorm(10 * m), g = factor(rep(seq_len(m), each = 10)))
  z <- 0.5 + 1.5 * d$x + rep(rnorm(m, 0, 1.5), each = 10) + rnorm(10 * m, 0, 0.5)
  d$y <- pmax(z, 0)
  fit <- without_fit_warnings(vesk(Surv(y, y > 0, type = "left") ~ x + (1 | g),
                                   data = d, iter = 3000L, chains = 2L))
  expect_identical(fit$routine, "qrc_bqr_cens_re")
  # the coefficients, and the group sd on the log scale, each within 4
  # posterior sds of the truth: over 1000 seeds of the data and chains a
  # correct sampler's largest of the three reached 3.6
  draws <- pooled_draws(fit, 1)
  expect_within_sds(cbind(draws[, c("(Intercept)", "x")],
                          log_sd_g = log(draws[, "sd_g__Intercept"])),
                    c(0.5, 1.5, log(1.5)), k = 4)
  # the methods take the group effects, the latent quantile held at 0
  observed <- predict(fit, d[1:5, ], type = "observed")
  expect_true(all(observed >= 0))
  expect_identical(dim(log_lik(fit, ndraws = 10)), c(10L, nrow(d)))
  expect_identical(dim(ranef(fit)$g), c(40L, 1L))
})

test_that("a left-censored (Tobit) fit recovers the coefficients where rq on the censored values is biased", {
  d <- tobit_data(500, 2)
  tau <- c(0.25, 0.5)
  truth <- rbind(1 + stats::qnorm(tau), 2)
  fit <- quiet_fit(Surv(y, y > 0, type = "left") ~ x, tau = tau, data = d,
                   iter = 2000L, chains = 2L)
  naive <- coef(quantreg::rq(y ~ x, tau = tau, data = d))
  # each coefficient within 5 posterior sds of the truth at each level: the
  # working likelihood's sds are 0.78 to 0.88 of the medians' spread over
  # data sets, and over 1000 seeds of the data and chains a correct
  # sampler's largest of the four reached 4.3
  for (i in seq_along(tau))
    expect_within_sds(pooled_draws(fit, i)[, c("(Intercept)", "x")], truth[, i],
                      k = 5, info = paste("tau", tau[i]))
  expect_gt(min(abs(naive - truth)), 0.5)
})

test_that("a censored fit runs 24000 iterations unless told otherwise, the burn-in a quarter of them", {
  d <- tobit_data(20, 4)
  cases <- list(
    # formula, arguments, iter, burnin, thin and draws kept by default
    list(Surv(y, y > 0, type = "left") ~ x, list(), 24000L, 6000L, 20L, 900L),
    list(Surv(y, y > 0, type = "left") ~ x, list(burnin = 7000L), 24000L,
         7000L, 20L, 850L),
    list(Surv(y, y > 0, type = "left") ~ x, list(iter = 200L), 200L, 50L,
         1L, 150L),
    list(y ~ x, list(), 6000L, 1500L, 5L, 900L))
  for (cs in cases) {
    fit <- do.call(quiet_fit, c(list(cs[[1]], data = d, chains = 1L), cs[[2]]))
    info <- paste(deparse(cs[[1]]), deparse(cs[[2]]))
    expect_identical(c(fit$iter, fit$burnin, fit$thin), c(cs[[3]], cs[[4]], cs[[5]]),
                     info = info)
    expect_identical(nrow(fit$fits[[1]]$chains[[1]]), cs[[6]], info = info)
  }
})

test_that("log_lik of censored rows is the log probability of their intervals", {
  set.seed(5)
  n <- 12
  d <- data.frame(x = rnorm(n))
  z <- 1 + d$x + rnorm(n)
  # observed, right, left and interval rows
  status <- rep(c(1, 0, 2, 3), length.out = n)
  d$t1 <- ifelse(status == 3, z - 0.7, z)
  d$t2 <- z + 0.4
  d$w <- rep(c(1, 2, 0.5), length.out = n)
  d$w[c(2, 3, 4)] <- 0
  fit <- without_fit_warnings(vesk(Surv(t1, t2, status, type = "interval") ~ x,
                                   tau = 0.3, data = d, weights = w,
                                   iter = 80L, chains = 1L,
                                   control = vesk_control(progress = FALSE)))
  tau <- 0.3
  draws <- pooled_draws(fit, 1L)[c(1, 30, 60), ]
  mu <- outer(draws[, "(Intercept)"], rep(1, n)) + outer(draws[, "x"], d$x)
  sigma <- 1 / draws[, "scale"]
  density <- function(z, mu, s) {
    e <- z - mu
    tau * (1 - tau) * s * exp(-s * e * (tau - (e < 0)))
  }
  lower <- ifelse(status == 2, -Inf, d$t1)
  upper <- ifelse(status == 0, Inf, ifelse(status == 3, d$t2, d$t1))
  direct <- function(w) {
    out <- matrix(NA_real_, 3, n)
    for (i in seq_len(3)) for (j in seq_len(n)) {
      s <- sigma[i] * w[j]
      out[i, j] <- if (status[j] == 1) {
        log(tau * (1 - tau) * sigma[i]) -
          s * (d$t1[j] - mu[i, j]) * (tau - (d$t1[j] < mu[i, j]))
      } else if (w[j] == 0) {
        # the limit as the weight goes to 0
        c(log1p(-tau), NA, log(tau),
          log(tau * (1 - tau) * sigma[i] * (upper[j] - lower[j])))[status[j] + 1]
      } else {
        # split at the location, where the density has its kink
        ends <- sort(c(lower[j], upper[j], min(max(mu[i, j], lower[j]), upper[j])))
        log(sum(vapply(1:2, function(k) {
          if (ends[k] == ends[k + 1]) return(0)
          stats::integrate(density, ends[k], ends[k + 1], mu = mu[i, j], s = s,
                           rel.tol = 1e-10)$value
        }, 0)))
      }
    }
    out
  }
  # the fit's rows with their weights, and newdata's rows of weight 1
  rows <- c(1, 30, 60)
  expect_equal(unname(log_lik(fit)[rows, ]), direct(d$w), tolerance = 1e-8)
  expect_equal(unname(log_lik(fit, newdata = d)[rows, ]), direct(rep(1, n)),
               tolerance = 1e-8)
  expect_true(all(is.finite(log_lik(fit))))
})

test_that("the observed response's quantile is the latent one held within the censoring limits", {
  d <- tobit_data(60, 9)
  d$s <- Surv(d$y, d$y > 0, type = "left")
  left <- quiet_fit(s ~ x, tau = c(0.25, 0.5), data = d, iter = 200L,
                    chains = 2L)
  d$r <- pmin(d$y, 2.5)
  right <- quiet_fit(Surv(r, r < 2.5) ~ x, data = d, iter = 200L, chains = 2L)
  nd <- data.frame(x = c(-2, -0.6, 0, 1.5))
  limits <- c(-1, 0.5, 0, 2)
  link <- function(fit, ...) predict(fit, nd, type = "link", ...)
  cases <- list(
    list(predict(left, type = "observed"), pmax(predict(left), 0)),
    list(predict(left, nd, type = "observed"), pmax(link(left), 0)),
    list(predict(left, nd, type = "observed", limits = limits),
         pmax(link(left), limits)),
    list(predict(left, nd, type = "observed", interval = "credible"),
         pmax(link(left, interval = "credible"), 0)),
    list(predict(left, nd, type = "observed", draws = TRUE),
         lapply(link(left, draws = TRUE), pmax, 0)),
    list(predict(right, nd, type = "observed"), pmin(link(right), 2.5)),
    list(predict(right, nd, type = "observed", limits = cbind(0, limits + 1)),
         pmax(pmin(link(right), limits + 1), 0)))
  for (k in seq_along(cases))
    expect_identical(cases[[k]][[1]], cases[[k]][[2]], info = k)
  # the censored rows of newdata's response give the limit
  nd$s <- Surv(c(1, 0.3, 0.3, 2), c(1, 0, 0, 1), type = "left")
  expect_identical(predict(left, nd, type = "observed"), pmax(link(left), 0.3))
})

test_that("a randomly censored response predicts its latent response, with a message saying how to ask for the censored one", {
  # survival times: latent log-times censored at random follow-up times,
  # so each censored row has a limit of its own
  set.seed(12)
  d <- data.frame(x = stats::runif(60, -1, 1))
  latent <- 1 + d$x + stats::rnorm(60)
  follow <- stats::runif(60, 0.5, 3)
  d$time <- pmin(latent, follow)
  d$status <- as.integer(latent <= follow)
  right <- quiet_fit(Surv(time, status) ~ x, data = d, iter = 200L,
                     chains = 2L)
  d$left <- Surv(-d$time, d$status, type = "left")
  left <- quiet_fit(left ~ x, data = d, iter = 200L, chains = 2L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # each method says it once, and works
  messages <- function(expr) {
    said <- character()
    value <- withCallingHandlers(expr, message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    list(value = value, said = said)
  }
  calls <- list(
    quote(posterior_predict(right, draws = 5)),
    quote(posterior_epred(right, draws = 5)),
    quote(predictive_interval(right, draws = 20)),
    quote(predict(right, type = "observed")),
    quote(predict(right, type = "observed", interval = "credible")),
    quote(pp_check(right, ndraws = 5)),
    quote(predict(left, type = "observed")))
  for (call in calls) {
    got <- messages(eval(call))
    expect_length(got$said, 1L)
    expect_match(got$said, paste(
      "censored from the (right|left) have different limits \\(random",
      "censoring\\).*latent, uncensored, response.*give each row's limit",
      "in 'limits'.*limits = -?Inf asks for the latent response"),
      info = deparse(call))
  }
  # the quantiles are the latent ones, as with limits = Inf (or -Inf), which
  # asks for them without a word, on either side
  link <- predict(right)
  expect_identical(suppressMessages(predict(right, type = "observed")), link)
  for (fit in list(right, left)) for (inf in c(Inf, -Inf)) {
    expect_silent(got <- predict(fit, type = "observed", limits = inf))
    expect_identical(got, predict(fit), info = paste(inf))
    expect_silent(posterior_predict(fit, draws = 5, limits = inf))
  }
  expect_silent(pp_check(right, ndraws = 5, limits = Inf))
  # each row's limit gives the censored response
  set.seed(3)
  yrep <- posterior_predict(right, draws = 50, limits = follow)
  expect_true(all(yrep <= rep(follow, each = 50)))
  expect_true(any(yrep == rep(follow, each = 50)))
  expect_identical(predict(right, type = "observed", limits = follow),
                   pmin(link, follow))
  # fixed censoring, one shared limit, is held at it without a word
  fixed <- quiet_fit(Surv(pmin(latent, 2), latent <= 2) ~ x, data = d,
                     iter = 200L, chains = 2L)
  expect_silent(held <- predict(fixed, type = "observed"))
  expect_identical(held, pmin(predict(fixed), 2))
})

test_that("a variable of the response that the right side removes is not a predictor", {
  set.seed(13)
  d <- data.frame(x = stats::rnorm(30), z = stats::rnorm(30))
  d$y <- pmax(d$x + stats::rnorm(30), 0)
  d$obs <- as.integer(d$y > 0)
  # R's dot leaves out the response's variables; removing one again is
  # the usual spelling, and fits the same terms without a warning
  for (f in list(Surv(y, obs, type = "left") ~ . - obs,
                 Surv(y, obs, type = "left") ~ .)) {
    fit <- quiet_fit(f, data = d, iter = 40L, chains = 1L)
    expect_identical(fit$coefnames, c("x", "z"), info = deparse(f))
  }
})

test_that("an interval with one far finite end fits as the one-sided censoring it is in practice", {
  # rows below 0.5 (left) or above 2 (right) censored, their far end at
  # -far or far; at -Inf or Inf the censoring is one-sided
  set.seed(11)
  d <- data.frame(x = rnorm(60))
  d$y <- 1 + 2 * d$x + rnorm(60)
  fit_with <- function(side, far, scale) {
    cz <- if (side == "left") d$y < 0.5 else d$y > 2
    d$lo <- ifelse(cz, if (side == "left") -far else 2, d$y)
    d$hi <- ifelse(cz, if (side == "left") 0.5 else far, d$y)
    set.seed(1)
    quiet_fit(Surv(lo, hi, type = "interval2") ~ x, data = d, iter = 2000L,
              chains = 2L, scale = scale)
  }
  medians <- function(fit) {
    m <- posterior::as_draws_matrix(fit)[, c("(Intercept)", "x")]
    rbind(median = apply(m, 2, stats::median),
          mcse = apply(m, 2, posterior::mcse_median))
  }
  for (side in c("left", "right")) for (scale in c(TRUE, FALSE)) {
    one_sided <- medians(fit_with(side, Inf, scale))
    for (far in c(1e3, 1e6, 1e300)) {
      got <- medians(fit_with(side, far, scale))
      expect_true(all(abs(got["median", ] - one_sided["median", ]) <
                        4 * sqrt(got["mcse", ]^2 + one_sided["mcse", ]^2)),
                  info = paste(side, far, scale))
    }
  }
})

test_that("censored responses that can't be fitted or predicted are refused in the user's words", {
  d <- tobit_data(20, 4)
  d$lo <- d$y - 1
  d$up <- d$y
  d$up[3] <- d$lo[3] - 1
  d$start <- 0
  d$id <- 1
  fit <- quiet_fit(Surv(y, y > 0, type = "left") ~ x, data = d, iter = 40L,
                   chains = 1L)
  d$obs <- as.integer(d$y > 0)
  cases <- list(
    list(quote(vesk(Surv(y, rep(0, 20)) ~ x, data = d)),
         "a censored response must have observed rows: all 20 rows are censored"),
    list(quote(vesk(Surv(y, y > 0, type = "left") ~ x, data = d,
                    weights = as.numeric(y == 0))),
         "rows of positive weight are censored"),
    list(quote(vesk(Surv(lo, up, type = "interval2") ~ x, data = d)),
         "limits must be ordered: row 3 has its upper limit"),
    list(quote(vesk(structure(cbind(time1 = lo, time2 = up, status = 3),
                              type = "interval", class = "Surv") ~ x,
                    data = d)),
         "limits must be ordered: row 3 has its upper limit"),
    list(quote(vesk(Surv(start, y + 1, y > 0) ~ x, data = d)),
         "type \"counting\" can't be fitted as censored"),
    list(quote(vesk(Surv(y, y > 0) ~ x, data = d, response = "continuous")),
         "a Surv response is fitted as censored"),
    list(quote(vesk(Surv(ifelse(id == 1, NA_real_, y), y > 0) ~ x, data = d,
                    na.action = na.fail)),
         "missing values"),
    list(quote(predict(fit, type = "prob")), "for a binary or ordinal response"),
    list(quote(vesk(Surv(y, obs, type = "left") ~ x + obs, data = d)),
         "the response's variable 'obs' must not be among the predictors"),
    list(quote(vesk(Surv(y, obs, type = "left") ~ x + I(obs * x), data = d)),
         "the response's variable 'obs' must not be among the predictors"),
    list(quote(predict(fit, type = "observed", limits = cbind(1, 0))),
         "'limits' must be ordered"),
    list(quote(predict(fit, type = "observed", limits = cbind(Inf, Inf))),
         "'limits' must have lower limits below Inf and upper limits above -Inf"),
    list(quote(predict(fit, type = "observed", limits = c(1, 2))),
         "'limits' must be one number, one per row of the data (20)"),
    list(quote(predict(vesk(y ~ x, data = d, iter = 40L, chains = 1L),
                       type = "observed")),
         "type = \"observed\" is for a censored response"),
    list(quote(residuals(fit)), "not defined for a censored response"))
  for (cs in cases)
    expect_error(suppressWarnings(eval(cs[[1]])), cs[[2]], fixed = TRUE,
                 info = deparse(cs[[1]])[1])
  # a row with a missing limit goes to na.action, as for any response
  d$y[5] <- NA
  expect_message(part <- quiet_fit(Surv(y, !is.na(y) & y > 0, type = "left") ~ x,
                                   data = d, iter = 40L, chains = 1L),
                 "1 row with missing values dropped")
  expect_identical(nobs(part), 19L)
})
