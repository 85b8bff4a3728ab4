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
