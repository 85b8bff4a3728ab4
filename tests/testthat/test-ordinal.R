# An ordinal response given as an ordered factor: its levels read as
# categories, recovery of the coefficients and cut-points of a simulated
# design, the category probabilities and the log-likelihood against a
# direct computation from the draws, what print, summary and plot show,
# and the errors.

quiet_fit <- function(...) {
  without_fit_warnings(vesk(..., control = vesk_control(progress = FALSE)))
}

# The asymmetric Laplace distribution function at level p, rate s.
ald_cdf <- function(u, p, s = 1) {
  ifelse(u <= 0, p * exp(s * (1 - p) * u), 1 - (1 - p) * exp(-s * p * u))
}

# y in categories by cut-points (0, cuts) of alpha + x beta + e / w, e
# asymmetric Laplace at level p, rate 1.
ordinal_data <- function(n, p, beta, alpha, cuts, w = rep(1, n), seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * length(beta)), n)
  u <- stats::runif(n)
  e <- ifelse(u <= p, log(u / p) / (1 - p), -log((1 - u) / (1 - p)) / p)
  z <- alpha + drop(x %*% beta) + e / w
  d <- as.data.frame(x)
  d$y <- ordered(findInterval(z, c(0, cuts), left.open = TRUE) + 1L,
                 levels = seq_len(length(cuts) + 2L),
                 labels = c("none", "low", "mid", "high", "top")[
                   seq_len(length(cuts) + 2L)])
  d$w <- w
  d
}

test_that("ordered factors are read as categories in their levels' order", {
  d <- data.frame(x = c(0.3, -1, 2, 0.5, -0.2, 1.1, -0.7, 0.9, 1.6, -1.4))
  s <- c("hi", "lo", "mid", "lo", "hi", "mid", "lo", "hi", "mid", "mid")
  cases <- list(
    # levels in their given order, not the alphabet's
    list(y = ordered(s, levels = c("lo", "mid", "hi")),
         cats = c(3L, 1L, 2L, 1L, 3L, 2L, 1L, 3L, 2L, 2L),
         levels = c("lo", "mid", "hi"), type = "ordinal",
         routine = "qrb_bqr_ord", prior = prior_normal()),
    # a row missing its response is dropped; the others keep their levels
    list(y = ordered(replace(s, 4, NA), levels = c("lo", "mid", "hi")),
         cats = c(3L, 1L, 2L, 3L, 2L, 1L, 3L, 2L, 2L),
         levels = c("lo", "mid", "hi"), type = "ordinal",
         routine = "qrb_l_ord", prior = prior_lasso()),
    list(y = ordered(s, levels = c("hi", "mid", "lo")),
         cats = c(1L, 3L, 2L, 3L, 1L, 2L, 3L, 1L, 2L, 2L),
         levels = c("hi", "mid", "lo"), type = "ordinal",
         routine = "qrb_al_ord", prior = prior_adaptive_lasso()),
    # two levels stay a binary response
    list(y = ordered(s == "hi"), cats = as.integer(s == "hi"),
         levels = c("FALSE", "TRUE"), type = "binary",
         routine = "qrb_bqr_mcmc", prior = prior_normal()))
  for (cs in cases) {
    d$y <- cs$y
    fit <- suppressMessages(quiet_fit(y ~ x, data = d, iter = 40L,
                                      chains = 1L, prior = cs$prior))
    info <- paste(cs$levels, collapse = " ")
    expect_identical(fit$y, cs$cats, info = info)
    expect_identical(fit$levels, cs$levels, info = info)
    expect_identical(fit$response, cs$type, info = info)
    expect_identical(fit$routine, cs$routine, info = info)
    if (cs$type == "ordinal") {
      # the free cut-point, named by the levels it separates; the first
      # is held at 0 and left out
      cut <- sprintf("cut[%s|%s]", cs$levels[2], cs$levels[3])
      expect_true(cut %in% colnames(fit$fits[[1]]$chains[[1]]), info = info)
      expect_false("scale" %in% rownames(coef(summary(fit))), info = info)
      expect_true(cut %in% rownames(coef(summary(fit))), info = info)
    }
  }
})

test_that("a simulated ordinal design gives back its coefficients and cut-points", {
  cases <- list(
    list(p = 0.5, prior = prior_normal(), update = "blocked", weighted = FALSE),
    list(p = 0.25, prior = prior_lasso(), update = "one-at-a-time",
         weighted = TRUE))
  beta <- c(1.5, -1, 0.5)
  cuts <- c(1.5, 3.5)
  for (cs in cases) {
    n <- 2400
    w <- if (cs$weighted) rep(c(0.5, 1, 2), length.out = n) else rep(1, n)
    d <- ordinal_data(n, cs$p, beta, alpha = 1, cuts = cuts, w = w, seed = 5)
    set.seed(9)
    fit <- suppressMessages(without_fit_warnings(vesk(
      y ~ V1 + V2 + V3, tau = cs$p, data = d,
      weights = if (cs$weighted) w, prior = cs$prior, iter = 3000L,
      chains = 2L, control = vesk_control(update = cs$update,
                                          progress = FALSE))))
    tab <- coef(summary(fit))
    truth <- c(`(Intercept)` = 1, V1 = 1.5, V2 = -1, V3 = 0.5,
               `cut[low|mid]` = 1.5, `cut[mid|high]` = 3.5)
    z <- (tab[names(truth), "median"] - truth) / tab[names(truth), "sd"]
    info <- paste(cs$p, cs$prior$type)
    # Over 400 seeds of the data and chains the largest of the 12 |z|
    # stayed below 4.5 (its normal tail for 12 scores is 8e-5), while a slope
    # of 2 for 1.5 or a last cut-point of 4.5 for 3.5 went beyond it in each
    # of 20 seeds; with 600 rows neither fault stood clear of the noise.
    expect_true(all(abs(z) < 4.5),
                info = paste(info, paste(round(z, 2), collapse = " ")))
    expect_true(all(tab[names(truth), "rhat"] < 1.05), info = info)
    # the cut-point step's acceptance rate adapted near its target of 0.35
    expect_true(abs(summary(fit)$cut_accept - 0.35) < 0.1, info = info)
  }
})

# A short fit at two levels, with a row excluded for a missing predictor
# and rows of weight 0, for the methods below.
small_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      d <- ordinal_data(80, 0.5, c(1, -0.5), alpha = 0.5, cuts = 1.5,
                        w = rep(c(1, 2, 0, 0.5), 20), seed = 3)
      d$V1[7] <- NA
      set.seed(4)
      fit <<- suppressMessages(without_fit_warnings(vesk(
        y ~ V1 + V2, tau = c(0.3, 0.6), data = d, weights = w,
        na.action = na.exclude, iter = 300L, chains = 2L,
        control = vesk_control(progress = FALSE))))
      fit$data <<- d
    }
    fit
  }
})

test_that("category probabilities are the draws' and sum to 1", {
  fit <- small_fit()
  d <- fit$data
  new <- d[c(1, 2, 7, 9), ]
  for (k in 1:2) {
    tau <- fit$tau[k]
    draws <- do.call(rbind, fit$fits[[k]]$chains)
    x <- as.matrix(new[, c("V1", "V2")])
    eta <- outer(draws[, "(Intercept)"], rep(1, 4)) +
      draws[, c("V1", "V2")] %*% t(x)
    ends <- list(-Inf, 0, draws[, "cut[low|mid]"], Inf)
    direct <- simplify2array(lapply(1:3, function(j)
      ald_cdf(ends[[j + 1]] - eta, tau) - ald_cdf(ends[[j]] - eta, tau)))
    got <- predict(fit, new, type = "prob", draws = TRUE)[[k]]
    expect_equal(unname(got), unname(direct), tolerance = 1e-10)
    expect_identical(dimnames(got)[[3]], c("none", "low", "mid"))
    band <- predict(fit, new, type = "prob", interval = "credible",
                    level = 0.8)[[k]]
    ok <- direct[, -3, ]
    expect_equal(unname(band[-3, "fit", ]), unname(colMeans(ok)))
    expect_equal(unname(band[-3, "lwr", ]),
                 unname(apply(ok, 2:3, quantile, 0.1)))
    expect_equal(unname(band[-3, "upr", ]),
                 unname(apply(ok, 2:3, quantile, 0.9)))
    # the row missing a predictor gives NA
    expect_true(all(is.na(band["7", , ])))
    expect_equal(rowSums(band[-3, "fit", ]), rep(1, 3), ignore_attr = TRUE)
    expect_equal(apply(ok, 1:2, sum),
                 matrix(1, nrow(draws), 3), ignore_attr = TRUE)
  }
  # rows taken a block at a time give the same summaries
  x <- new_design(fit, new)
  old <- options(vesk.block_cells = 1)
  blocked <- ordinal_probabilities(fit, x, c(1 - 0.8, 1 + 0.8) / 2, FALSE,
                                   rownames(x))
  options(old)
  expect_identical(
    blocked, predict(fit, new, type = "prob", interval = "credible", level = 0.8))
  # on the fit's data, the excluded row is padded with NA
  own <- predict(fit, type = "prob", interval = "credible")
  expect_identical(dim(own[[1]]), c(80L, 3L, 3L))
  expect_true(all(is.na(own[[1]][7, , ])))
  expect_equal(rowSums(predict(fit, type = "prob")[[2]][-7, ]), rep(1, 79),
               ignore_attr = TRUE)
})

test_that("log_lik is the log probability of each row's category", {
  fit <- small_fit()
  d <- fit$data
  keep <- !is.na(d$V1)
  k <- 2L
  tau <- fit$tau[k]
  draws <- do.call(rbind, fit$fits[[k]]$chains)
  x <- as.matrix(d[keep, c("V1", "V2")])
  eta <- outer(draws[, "(Intercept)"], rep(1, nrow(x))) +
    draws[, c("V1", "V2")] %*% t(x)
  y <- as.integer(d$y[keep])
  direct <- function(w) {
    ends <- cbind(-Inf, 0, draws[, "cut[low|mid]"], Inf)
    lo <- ends[, y]
    up <- ends[, y + 1L]
    s <- matrix(w, nrow(eta), length(w), byrow = TRUE)
    log(ald_cdf(up - eta, tau, s) - ald_cdf(lo - eta, tau, s))
  }
  w <- d$w[keep]
  ll <- log_lik(fit, tau = tau[[1]])
  expect_equal(ll[, w > 0], direct(w)[, w > 0], tolerance = 1e-10,
               ignore_attr = TRUE)
  # weight 0: the limit as the weight goes to 0, tau in the first category
  # and 1 - tau in the last; a middle row's log weight is left out
  zero <- which(w == 0)
  limit <- ifelse(y[zero] == 1L, log(tau), ifelse(y[zero] == 3L, log(1 - tau),
                  NA))
  ends <- y[zero] == 1L | y[zero] == 3L
  expect_equal(ll[, zero[ends]],
               matrix(limit[ends], nrow(ll), sum(ends), byrow = TRUE),
               ignore_attr = TRUE)
  mid <- zero[y[zero] == 2L]
  tiny <- 1e-7
  expect_equal(ll[, mid], direct(rep(tiny, nrow(x)))[, mid] - log(tiny),
               tolerance = 1e-5, ignore_attr = TRUE)
  # newdata rows have weight 1
  expect_equal(log_lik(fit, tau = tau[[1]], newdata = d[keep, ]),
               direct(rep(1, nrow(x))), tolerance = 1e-10, ignore_attr = TRUE)
})

test_that("print, summary and plot say the model and show the cut-points", {
  fit <- small_fit()
  line <- paste0("Ordinal response \\(3 levels, none < low < mid; ",
                 "cut\\[none\\|low\\] held at 0\\), normal prior")
  expect_output(print(fit), line)
  expect_output(print(fit), paste0("Cut-points \\(posterior medians; ",
                                   "cut\\[none\\|low\\] held at 0\\)"))
  expect_output(print(fit), "cut\\[low\\|mid\\]")
  expect_output(print(summary(fit)), line)
  expect_output(print(summary(fit)), "Acceptance rate of the cut-point step")
  # the plots' panels, the cut-point's among them, draw without error
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(fit))
  expect_no_error(plot(fit, type = "trace", tau = 0.6))
})

test_that("ordinal responses that can't be fitted get errors in users' words", {
  s <- c("a", "b", "c", "a", "b", "c")
  d <- data.frame(x = c(0.3, -1, 2, 0.5, -0.2, 1.1), w = c(1, 1, 0, 1, 1, 0),
                  y = ordered(s), u = factor(s),
                  y4 = ordered(s, levels = c("a", "b", "c", "d")))
  fit <- function(...) quiet_fit(..., data = d, iter = 20L, chains = 1L)
  cases <- list(
    list(quote(fit(u ~ x)), paste(
      "the response is a factor with 3 levels that are not ordered; to fit",
      "it as ordinal make it an ordered factor, with its levels in order",
      "(ordered(u, levels = ...)); a binary response needs two levels")),
    list(quote(fit(y4 ~ x)), paste(
      "every category of an ordinal response must have rows; 'd' has none:",
      "drop the empty level (droplevels()) or merge it with a neighbour")),
    list(quote(vesk(y ~ x, data = d, weights = w)), paste(
      "every category of an ordinal response must have rows of positive",
      "weight; 'c' has none")),
    list(quote(vesk(y ~ x, data = d, subset = y != "b")), "'b' has none"),
    list(quote(fit(y ~ x, response = "continuous")), paste(
      "an ordered factor with 3 levels is fitted as ordinal; leave",
      "'response' at \"auto\", not \"continuous\"")),
    list(quote(vesk(y ~ x, data = d,
                    control = vesk_control(fix_sigma = FALSE))),
         "an ordinal response holds the latent scale at 1"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  good <- fit(y ~ x)
  new <- transform(d, y = ordered(c("a", "e", "c", "a", "b", "c")))
  expect_error(log_lik(good, newdata = new), paste(
    "the response in 'newdata' must take the levels of the fit",
    "(a, b, c)"), fixed = TRUE)
  expect_error(predict(good, type = "prob", interval = "confidence"),
               "interval = \"confidence\" is for type = \"link\"", fixed = TRUE)
  expect_error(residuals(good), "residuals are not defined for an ordinal response",
               fixed = TRUE)
})
