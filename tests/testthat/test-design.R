# The design written block of rows by block of rows is the model matrix of
# the whole frame without its intercept column, whatever the formula: the
# blocks code factors, character and logical predictors, interactions and
# terms with stored coefficients alike.

test_that("the design in blocks is the model matrix of the whole frame", {
  set.seed(8)
  n <- 23
  d <- data.frame(y = rnorm(n), a = rnorm(n), b = runif(n),
                  f = factor(sample(c("lo", "mid", "hi"), n, TRUE)),
                  s = sample(c("p", "q", "r", "t"), n, TRUE),
                  l = sample(c(TRUE, FALSE), n, TRUE),
                  stringsAsFactors = FALSE)
  # In the first block, s has only two of its four values and l one.
  d$s[1:5] <- c("p", "q", "p", "q", "p")
  d$l[1:5] <- TRUE
  formulas <- list(y ~ a + b, y ~ a + f, y ~ f + s + l, y ~ a * f + s,
                   y ~ f - 1, y ~ s + a - 1, y ~ poly(a, 2) + log(b),
                   y ~ f:a + I(b^2))
  for (formula in formulas) {
    frame <- model.frame(formula, d)
    whole <- model.matrix(attr(frame, "terms"), frame)
    expected <- whole[, colnames(whole) != "(Intercept)", drop = FALSE]
    attr(expected, "assign") <- NULL
    contrasts <- attr(whole, "contrasts")
    for (block in c(5L, 23L, 65536L)) {
      got <- design_of(frame, block = block)
      info <- paste(deparse(formula), "in blocks of", block)
      expect_identical(got$x, expected, info = info)
      expect_identical(got$contrasts, contrasts, info = info)
      expect_identical(got$xlevels, .getXlevels(attr(frame, "terms"), frame),
                       info = info)
    }
  }
})

test_that("a value that is not finite is found in any block", {
  d <- data.frame(y = rnorm(12), a = rnorm(12), b = rnorm(12))
  d$b[11] <- Inf
  d$b[3] <- NaN
  frame <- model.frame(y ~ a + b, d, na.action = na.pass)
  expect_error(design_of(frame, block = 4L),
               "predictor 'b' must be finite; it has 2 infinite or NaN values")
})

# The column statistics of the standardisation as R computes them.
location_spread_r <- function(v, intercept) {
  top <- max(abs(v))
  if (top == 0) return(c(0, 0))
  u <- v / top
  if (intercept) {
    m <- mean(u)
    c(top * m, top * sqrt(sum((u - m)^2) / max(length(u) - 1L, 1L)))
  } else {
    c(0, top * sqrt(mean(u^2)))
  }
}

test_that("the column work on the design is R's arithmetic, to the last bit", {
  set.seed(9)
  cols <- list(rnorm(1000, 3, 2), runif(7) * 1e300, c(-1e300, 1e300, 0.5),
               rep(0, 5), 5, c(1e-300, 3e-300), rnorm(10001) + 1e8,
               rexp(333, 1e-3))
  for (v in cols) {
    for (intercept in c(TRUE, FALSE)) {
      expect_identical(drop(column_stats(v, intercept)),
                       location_spread_r(v, intercept),
                       info = paste(length(v), intercept))
    }
  }
  x <- cbind(a = rnorm(300, 10, 3), b = runif(300) * 1e6, c = rep(c(-1, 2), 150))
  x[7, "b"] <- Inf
  x[9, "c"] <- NaN
  expect_identical(.Call("vesk_not_finite", x, PACKAGE = "vesk"), c(0, 1, 1))
  x <- x[-c(7, 9), ]
  st <- list(center = c(10, 5e5, 0.5), scale = c(3, 3e5, 1.5), identity = FALSE)
  kept <- x + 0
  z <- apply_scaling(x, st)
  # x is held here, so it is copied rather than written over
  expect_identical(x, kept)
  ref <- x
  for (k in 1:3) ref[, k] <- (x[, k] - st$center[k]) / st$scale[k]
  expect_identical(z, ref)
  expect_equal(standardised_crossprod(x, st), unname(crossprod(ref)), tolerance = 1e-12)
})

# A large design of double columns is kept as the data's columns and
# standardised as the samplers read it; the draws, the checks before them
# and the methods after them are those of the design bound into a matrix.
both_designs <- function(args, control = list()) {
  on.exit(options(vesk.column_design = NULL))
  lapply(c(Inf, 0), function(size) {
    options(vesk.column_design = size)
    set.seed(31)
    suppressWarnings(do.call(vesk, c(args, list(
      control = do.call(vesk_control, c(list(progress = FALSE), control))))))
  })
}

test_that("a design kept as its columns gives the matrix's draws and methods", {
  d <- MASS::Boston[1:150, c("medv", "crim", "rm", "lstat", "age")]
  d$w <- rep(c(1, 2, 0.5), 50)
  d$cens <- pmin(d$medv, 30)
  d$g <- factor(rep(1:10, 15))
  cases <- list(
    list(medv ~ ., data = d[1:5], tau = c(0.2, 0.7)),
    list(medv ~ crim + rm + lstat, data = d, update = "one-at-a-time",
         marginal_move = FALSE),
    list(medv ~ crim + rm + lstat, data = d, prior = prior_adaptive_lasso()),
    list(medv ~ crim + rm + lstat, data = d, weights = d$w, scale = FALSE),
    list(medv ~ crim + rm, data = d, weights = replace(d$w, 3, 0)),
    list(I(medv > 22) ~ crim + rm + lstat, data = d),
    list(survival::Surv(cens, cens < 30, type = "right") ~ rm + lstat, data = d),
    list(medv ~ rm + lstat + (1 + rm | g), data = d)
  )
  for (cs in cases) {
    args <- c(cs, list(chains = 1, iter = 400))
    control <- args[intersect(names(args), c("update", "marginal_move"))]
    args[names(control)] <- NULL
    fits <- both_designs(args, control)
    info <- deparse(cs[[1]])
    expect_false(inherits(fits[[1]]$x, "vesk_columns"), info = info)
    expect_identical(lapply(fits[[1]]$fits, `[[`, "chains"),
                     lapply(fits[[2]]$fits, `[[`, "chains"), info = info)
  }
  fits <- both_designs(list(medv ~ crim + rm + lstat, data = d, chains = 2,
                            iter = 400))
  expect_s3_class(fits[[2]]$x, "vesk_columns")
  expect_identical(as.matrix(fits[[2]]$x), fits[[1]]$x)
  for (method in list(model.matrix, fitted, log_lik, summary,
                      function(f) predict(f, interval = "credible"),
                      function(f) posterior_linpred(f, ndraws = 5),
                      function(f) vcov(f, adjust = TRUE)))
    expect_identical({set.seed(4); method(fits[[2]])},
                     {set.seed(4); method(fits[[1]])})
})

test_that("the columns answer as the design matrix does", {
  d <- data.frame(a = c(1, 2.5, -3, 4), b = c(10, 0, 2, 8), c = c(0.1, 0.2, 0.3, 0.5))
  frame <- model.frame(~ a + b + c, d)
  x <- as.matrix(d)
  rownames(x) <- row.names(d)
  cols <- column_design(frame, c("a", "b", "c"))
  expect_identical(dim(cols), dim(x))
  expect_identical(dimnames(cols), dimnames(x))
  expect_identical(as.matrix(cols), x)
  for (sel in list(list(2:3, 1), list(c(TRUE, FALSE, TRUE, TRUE), "b"),
                   list(-1, c("c", "a"))))
    expect_identical(cols[sel[[1]], sel[[2]], drop = FALSE],
                     x[sel[[1]], sel[[2]], drop = FALSE])
  expect_identical(cols[, 2], x[, 2])
  scaling <- list(center = c(1, 2, 3), scale = c(2, 3, 0.25), identity = FALSE)
  std <- standardised_design(cols, scaling)
  expect_identical(as.matrix(std), (x - rep(scaling$center, each = 4)) /
                     rep(scaling$scale, each = 4))
  # the column work reads the columns as the samplers do
  expect_identical(column_stats(std, TRUE), column_stats(as.matrix(std), TRUE))
  expect_identical(.Call("vesk_not_finite", cols, PACKAGE = "vesk"), c(0, 0, 0))
  expect_identical(standardised_crossprod(cols, scaling),
                   standardised_crossprod(x, scaling))
})

test_that("a sampler's design given as its columns is checked", {
  x <- matrix(c(1, 2, 3, 4, 5, 7, 2, 2), 4)
  base <- native_args("qrc_bqr_mcmc", c(1, 2, 0, 1), x, 10L, 1L)
  good <- list(list(x[, 1], x[, 2]), c(1, 2), c(1, 1))
  bad <- list(
    list(list(x[, 1]), c(1, 2), c(1, 1)),
    list(list(x[, 1], x[2:4, 2]), c(1, 2), c(1, 1)),
    list(list(x[, 1], as.integer(x[, 2])), c(1, 2), c(1, 1)),
    list(list(x[, 1], x[, 2]), c(1, 2), NULL),
    list(list(x[, 1], x[, 2]), c(1, 2), c(1, 0)),
    list(list(x[, 1], replace(x[, 2], 2, Inf)), NULL, NULL),
    list(list(x[, 1], x[, 2]), c(1, NaN), c(1, 1))
  )
  for (k in seq_along(bad)) {
    args <- replace(base, "x", list(bad[[k]]))
    expect_error(native_call("qrc_bqr_mcmc", args), "qrc_bqr_mcmc: 'x'",
                 fixed = TRUE, info = k)
  }
  # given right, the columns give the standardised matrix's draws
  set.seed(2)
  by_columns <- native_call("qrc_bqr_mcmc", replace(base, "x", list(good)), TRUE)
  set.seed(2)
  by_matrix <- native_call("qrc_bqr_mcmc",
                           replace(base, "x", list(sweep(x, 2, c(1, 2)))), TRUE)
  expect_identical(by_columns$beta_draws, by_matrix$beta_draws)
})

test_that("a design that smooth columns join is bound, however large", {
  set.seed(5)
  d <- data.frame(x = runif(8000), z = rnorm(8000))
  d$y <- sin(6 * d$x) + d$z + rnorm(8000)
  fits <- both_designs(list(y ~ z + s(x), data = d, chains = 1, iter = 200))
  expect_true(is.matrix(fits[[2]]$x))
  expect_identical(fits[[2]]$x, fits[[1]]$x)
  expect_identical(fits[[2]]$fits, fits[[1]]$fits)
})

test_that("a fit keeps its values when its data.table is changed in place", {
  set.seed(6)
  n <- 120
  make <- function() {
    x <- rnorm(n)
    z <- rnorm(n)
    data.table::data.table(x = x, z = z, w = runif(n, 0.5, 2),
                           y = 1 + x - z + rnorm(n))
  }
  # `:=` as a user's code calls it, from where data.table is known
  assign_in <- function(DT, call) eval(call, list2env(list(DT = DT), parent = globalenv()))
  changes <- list(
    `set() on a predictor` = function(DT) data.table::set(DT, 1:3, "x", c(100, 200, 300)),
    `:= on the response` = function(DT) assign_in(DT, quote(DT[2:5, y := -50])),
    `:= on the weights` = function(DT) assign_in(DT, quote(DT[1:4, w := 3])))
  on.exit(options(vesk.column_design = NULL), add = TRUE)
  for (size in c(0, Inf)) {
    options(vesk.column_design = size)
    for (change in names(changes)) {
      DT <- make()
      fit <- suppressWarnings(vesk(y ~ x + z, data = DT, weights = w,
                                   iter = 200, chains = 1))
      # a copy: weights() gives the fit's own vector
      before <- unserialize(serialize(
        list(residuals(fit), fitted(fit), predict(fit), weights(fit)), NULL))
      changes[[change]](DT)
      info <- paste(change, "with the design", if (size == 0) "as columns" else "bound")
      expect_identical(list(residuals(fit), fitted(fit), predict(fit), weights(fit)),
                       before, info = info)
    }
  }
  # a data frame's columns are kept as they are, not copied
  options(vesk.column_design = 0)
  d <- as.data.frame(make())
  fit <- suppressWarnings(vesk(y ~ x + z, data = d, iter = 200, chains = 1))
  expect_identical(data.table::address(unclass(fit$x)$columns$x),
                   data.table::address(d$x))
  expect_identical(data.table::address(fit$y), data.table::address(d$y))
})
