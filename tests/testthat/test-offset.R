# Offsets, from offset() terms and from the offset argument: a continuous
# or censored fit against the fit of the response less its offset, binary
# and ordinal fits against fits that hold the offset in their coefficients,
# the methods' offsets of new data, a sharded fit, the errors, and the
# frame, formula and update() that lm's users expect.

Surv <- survival::Surv

# vesk() is called by name, not through a function's dots: its call is
# evaluated again for the offset argument, as lm's is.
quiet <- without_fit_warnings

# y = 1 + x + off + e; yc its values censored from the left at 7, z and zc
# the same less the offset; a latent u = 0.5 + 1.2 x + e behind a binary
# and an ordinal response; c a constant offset.
offset_rows <- local({
  set.seed(17)
  n <- 200
  d <- data.frame(x = rnorm(n), x2 = runif(n),
                  g = factor(sample(letters[1:5], n, TRUE)),
                  off = runif(n, 5, 10), c = 1.5)
  d$y <- 1 + d$x + d$off + rnorm(n)
  d$z <- d$y - d$off
  d$seen <- d$y > 7
  d$yc <- pmax(d$y, 7)
  d$zc <- d$yc - d$off
  u <- 0.5 + 1.2 * d$x + rnorm(n)
  d$yb <- as.integer(u > 0)
  d$yo <- ordered(cut(u, c(-Inf, -0.4, 0.9, Inf), labels = c("lo", "mid", "hi")))
  d
})


test_that("a continuous or censored fit with an offset draws as the fit of the response less it", {
  cases <- list(
    list(y ~ x + offset(off), z ~ x, FALSE, prior_normal(), TRUE),
    list(y ~ x, z ~ x, TRUE, prior_lasso(), FALSE),
    list(y ~ x + (1 | g) + offset(off), z ~ x + (1 | g), FALSE,
         prior_adaptive_lasso(), TRUE),
    list(y ~ x + s(x2, k = 5), z ~ x + s(x2, k = 5), TRUE, prior_normal(), TRUE),
    list(Surv(yc, seen, type = "left") ~ x + offset(off),
         Surv(zc, seen, type = "left") ~ x, FALSE, prior_normal(), TRUE),
    list(Surv(yc, seen, type = "left") ~ x + (1 | g),
         Surv(zc, seen, type = "left") ~ x + (1 | g), TRUE, prior_lasso(), FALSE))
  for (cs in cases) {
    info <- paste(deparse(cs[[1]]), if (cs[[3]]) "offset = off")
    set.seed(5)
    a <- if (cs[[3]])
      quiet(vesk(cs[[1]], data = offset_rows, offset = off, prior = cs[[4]],
                 scale = cs[[5]], iter = 300L, chains = 2L))
    else quiet(vesk(cs[[1]], data = offset_rows, prior = cs[[4]],
                    scale = cs[[5]], iter = 300L, chains = 2L))
    set.seed(5)
    b <- quiet(vesk(cs[[2]], data = offset_rows, prior = cs[[4]], scale = cs[[5]],
               iter = 300L, chains = 2L))
    expect_identical(as.matrix(a), as.matrix(b), info = info)
    expect_equal(predict(a), predict(b) + offset_rows$off, tolerance = 1e-12,
                 info = info)
    expect_equal(log_lik(a), log_lik(b), tolerance = 1e-10, info = info)
  }
})

test_that("binary and ordinal offsets are held in the latent utility's coefficients", {
  # Each fit against one without the offset whose coefficient absorbs it:
  # every parameter's posterior mean agrees once shifted, within four
  # Monte Carlo errors (sd / sqrt(bulk ESS)) of the two.
  cases <- list(
    list(yb ~ x + offset(c), yb ~ x, "(Intercept)", -1.5, prior_normal(), TRUE),
    list(yb ~ x + offset(0.8 * x), yb ~ x, "x", -0.8, prior_normal(), TRUE),
    list(yb ~ x + (1 | g) + offset(c), yb ~ x + (1 | g), "(Intercept)", -1.5,
         prior_adaptive_lasso(), TRUE),
    list(yb ~ x + s(x2, k = 5) + offset(c), yb ~ x + s(x2, k = 5),
         "(Intercept)", -1.5, prior_lasso(), FALSE),
    list(yo ~ x + offset(c), yo ~ x, "(Intercept)", -1.5, prior_normal(), TRUE),
    list(yo ~ x + (1 | g) + offset(0.8 * x), yo ~ x + (1 | g), "x", -0.8,
         prior_lasso(), FALSE))
  for (cs in cases) {
    info <- deparse(cs[[1]])
    set.seed(8)
    a <- quiet(vesk(cs[[1]], data = offset_rows, prior = cs[[5]], scale = cs[[6]],
               iter = 2000L, chains = 2L))
    set.seed(9)
    b <- quiet(vesk(cs[[2]], data = offset_rows, prior = cs[[5]], scale = cs[[6]],
               iter = 2000L, chains = 2L))
    ta <- summary(a)$tables[[1]]
    tb <- summary(b)$tables[[1]]
    expect_identical(rownames(ta), rownames(tb), info = info)
    shift <- stats::setNames(rep(0, nrow(tb)), rownames(tb))
    shift[cs[[3]]] <- cs[[4]]
    mcse <- sqrt(ta[, "sd"]^2 / ta[, "ess_bulk"] + tb[, "sd"]^2 / tb[, "ess_bulk"])
    expect_lt(max(abs(ta[, "mean"] - tb[, "mean"] - shift) / mcse), 4,
              label = info)
  }
})

test_that("a binary chain with a constant offset is the chain without it, its intercept less the offset", {
  # the utility less c lies above -c exactly where the utility lies above 0
  for (prior in list(prior_normal(), prior_lasso(), prior_adaptive_lasso())) {
    info <- prior$type
    set.seed(2)
    a <- quiet(vesk(yb ~ x + offset(c), data = offset_rows, prior = prior,
               iter = 400L, chains = 2L))
    set.seed(2)
    b <- quiet(vesk(yb ~ x, data = offset_rows, prior = prior, iter = 400L,
               chains = 2L))
    moved <- as.matrix(a)
    moved[, "(Intercept)"] <- moved[, "(Intercept)"] + 1.5
    expect_equal(moved, as.matrix(b), tolerance = 1e-8, info = info)
    expect_equal(log_lik(a), log_lik(b), tolerance = 1e-8, info = info)
    expect_equal(posterior_epred(a), posterior_epred(b), tolerance = 1e-8,
                 info = info)
  }
})

test_that("the methods take new data's offsets, from its variables and the offset argument", {
  # each fit, and how much its offset grows from nd to up
  set.seed(4)
  fits <- list(
    continuous = quiet(vesk(y ~ x + offset(off), data = offset_rows, tau = c(0.3, 0.7),
                       iter = 300L, chains = 2L)),
    argument = quiet(vesk(y ~ x + (1 | g), data = offset_rows, offset = off / 2,
                     iter = 300L, chains = 2L)),
    censored = quiet(vesk(Surv(yc, seen, type = "left") ~ x, offset = off,
                     data = offset_rows, iter = 300L, chains = 2L)),
    binary = quiet(vesk(yb ~ x + offset(log(off)), data = offset_rows,
                   tau = c(0.25, 0.5, 0.75), iter = 300L, chains = 2L)),
    ordinal = quiet(vesk(yo ~ x, offset = off - 7, data = offset_rows, iter = 300L,
                    chains = 2L)))
  types <- list(continuous = "link", argument = "link",
                censored = c("link", "observed"), binary = c("link", "prob"),
                ordinal = c("link", "prob"))
  nd <- offset_rows[1:6, ]
  up <- transform(nd, off = off * 2)
  changes <- list(continuous = nd$off, argument = nd$off / 2,
                  censored = nd$off, binary = rep(log(2), 6), ordinal = nd$off)
  for (name in names(fits)) {
    fit <- fits[[name]]
    # the fit's own rows, and the same rows given as newdata
    for (type in types[[name]]) {
      expect_equal(suppressWarnings(predict(fit, newdata = offset_rows, type = type)),
                   suppressWarnings(predict(fit, type = type)), info = paste(name, type))
    }
    expect_equal(log_lik(fit, tau = fit$tau[1], newdata = offset_rows),
                 log_lik(fit, tau = fit$tau[1]), info = name)
    expect_equal(posterior_epred(fit, newdata = offset_rows, tau = fit$tau[1]),
                 posterior_epred(fit, tau = fit$tau[1]), info = name)
    # the conditional quantile moves by the offset's change, in every draw
    change <- changes[[name]]
    moved <- predict(fit, up, draws = TRUE)
    base <- predict(fit, nd, draws = TRUE)
    if (!is.list(moved)) { moved <- list(moved); base <- list(base) }
    for (k in seq_along(moved))
      expect_equal(moved[[k]] - base[[k]], matrix(change, nrow(base[[k]]), 6,
                                                  byrow = TRUE,
                                                  dimnames = dimnames(base[[k]])),
                   tolerance = 1e-10, info = name)
    expect_equal(posterior_linpred(fit, newdata = up, tau = fit$tau[1]) -
                   posterior_linpred(fit, newdata = nd, tau = fit$tau[1]),
                 matrix(change, nrow(base[[1]]), 6, byrow = TRUE,
                        dimnames = list(NULL, rownames(nd))),
                 tolerance = 1e-10, info = name)
  }
  # a larger offset raises the chance of y = 1 and of the top category
  p_up <- suppressWarnings(predict(fits$binary, up, type = "prob"))
  p_nd <- suppressWarnings(predict(fits$binary, nd, type = "prob"))
  expect_true(all(p_up >= p_nd) && any(p_up > p_nd))
  expect_true(all(predict(fits$ordinal, up, type = "prob")[, "hi"] >
                    predict(fits$ordinal, nd, type = "prob")[, "hi"]))
  # a missing offset gives a missing prediction
  gap <- transform(nd, off = replace(off, 2, NA))
  expect_identical(unname(is.na(predict(fits$argument, gap))), 1:6 == 2)
  expect_error(predict(fits$argument, nd[, c("x", "g")]),
               "the fit's offset argument, off/2, is evaluated in 'newdata'",
               fixed = TRUE)
})

test_that("an ordinal fit's log-likelihood puts each row's offset in its location", {
  set.seed(6)
  fit <- quiet(vesk(yo ~ x + offset(c * x2), data = offset_rows, iter = 200L,
               chains = 1L))
  draws <- as.matrix(fit)
  ald_cdf <- function(u, p) ifelse(u <= 0, p * exp((1 - p) * u),
                                   1 - (1 - p) * exp(-p * u))
  mu <- outer(draws[, "(Intercept)"], rep(1, 200)) +
    outer(draws[, "x"], offset_rows$x) +
    matrix(1.5 * offset_rows$x2, nrow(draws), 200, byrow = TRUE)
  ends <- cbind(-Inf, 0, draws[, "cut[mid|hi]"], Inf)
  j <- as.integer(offset_rows$yo)
  direct <- log(ald_cdf(ends[, j + 1L] - mu, 0.5) - ald_cdf(ends[, j] - mu, 0.5))
  expect_equal(unname(log_lik(fit)), direct, tolerance = 1e-10)
})

test_that("a sharded fit evaluates the offset in each shard and recentres on the response less it", {
  set.seed(12)
  d <- data.frame(x = rnorm(600), off = runif(600, 5, 10))
  d$y <- 1 + d$x + d$off + rt(600, 5)
  d$z <- d$y - d$off
  set.seed(3)
  a <- quiet(vesk(y ~ x, offset = off, data = d, shards = 2, iter = 400L,
             chains = 2L))
  set.seed(3)
  b <- quiet(vesk(z ~ x, data = d, shards = 2, iter = 400L, chains = 2L))
  expect_false(is.null(a$shards$shift))
  expect_identical(as.matrix(a), as.matrix(b))
  expect_equal(fitted(a), fitted(b) + d$off, tolerance = 1e-12)
  expect_equal(predict(a, d[1:3, ]), predict(b, d[1:3, ]) + d$off[1:3],
               tolerance = 1e-12)
})

test_that("bad offsets and offsets beside what they contradict are refused", {
  d <- offset_rows
  d$word <- letters[rep(1:10, 20)]
  d$inf <- replace(d$off, 3, Inf)
  cases <- list(
    list(quote(vesk(y ~ x, data = d, offset = word)), "'offset' must be a numeric vector"),
    list(quote(vesk(y ~ x, data = d, offset = 1:3)),
         "'offset' must have one value per row of the data"),
    list(quote(vesk(y ~ x + offset(inf), data = d)),
         "offset 'offset(inf)' must be finite; 1 of the values is infinite"),
    list(quote(vesk(y ~ x + offset(word), data = d)),
         "offset 'offset(word)' must be a numeric vector"),
    list(quote(vesk(yb ~ x + offset(c), data = d, control = vesk_control(normalize = TRUE))),
         "'normalize' and 'fix_first' rescale or pin"),
    list(quote(vesk(yb ~ x, offset = off, data = d, prior = prior_lasso(),
                    control = vesk_control(fix_first = TRUE))),
         "'normalize' and 'fix_first' rescale or pin"),
    list(quote(vesk(yb ~ x + offset(off * 1e150), data = d)),
         "the offset is too large for the sampler's arithmetic"))
  set.seed(1)
  seed <- .Random.seed
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
    expect_identical(.Random.seed, seed, info = cs[[2]])
  }
})

test_that("formula(), model.frame(), update(), print() and plot()'s rq reference take the offset as lm's users expect", {
  d <- offset_rows
  set.seed(1)
  fit <- quiet(vesk(y ~ x + offset(off), data = d, offset = c, iter = 200L, chains = 1L))
  ref <- lm(y ~ x + offset(off), data = d, offset = c)
  expect_identical(deparse(formula(fit)), deparse(formula(ref)))
  expect_equal(model.frame(fit), model.frame(ref), ignore_attr = TRUE)
  expect_identical(names(model.frame(fit)), names(model.frame(ref)))
  expect_equal(stats::model.offset(model.frame(fit)), d$off + 1.5)
  expect_output(print(fit), "Offset: off + c, added to each row's linear predictor",
                fixed = TRUE)
  expect_output(print(summary(fit)), "Offset: off + c", fixed = TRUE)
  # plot()'s reference is rq's fit of the response less the offset
  expect_equal(unname(rq_reference(fit)[, 1]),
               unname(coef(quantreg::rq(I(y - off - c) ~ x, data = d))))
  set.seed(1)
  again <- without_fit_warnings(update(fit))
  expect_identical(as.matrix(again), as.matrix(fit))
  plain <- without_fit_warnings(update(fit, y ~ x, offset = NULL))
  expect_null(plain$offset)
  expect_identical(deparse(formula(plain)), "y ~ x")
  expect_false(any(grepl("Offset", utils::capture.output(print(plain)))))
})
