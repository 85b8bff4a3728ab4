# Choosing predictors, and the print of a fit with many coefficients.

# Three true predictors among ten; x4 is on a scale a thousand times that
# of the others, so its (null) coefficient's draws are a thousandth of
# theirs.
sparse <- local({
  set.seed(1701)
  n <- 150
  x <- matrix(rnorm(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  x[, 4] <- x[, 4] * 1000
  data.frame(y = 1 + 2 * x[, 1] - 1.5 * x[, 2] + x[, 3] + rnorm(n), x)
})
true_terms <- c("x1", "x2", "x3")

sparse_fit <- local({
  set.seed(1702)
  suppressWarnings(vesk(y ~ ., tau = c(0.3, 0.5), data = sparse,
                        prior = prior_adaptive_lasso(), iter = 2000L, thin = 1L,
                        chains = 2L))
})

test_that("the interval rule keeps the true predictors of a sparse design and drops the nulls", {
  chosen <- vesk_select(sparse_fit)
  expect_s3_class(chosen, "data.frame")
  expect_named(chosen, c("term", "tau", "selected", "median", "lower",
                         "upper", "statistic", "threshold"))
  # a row per coefficient and level, the intercept not a candidate
  expect_identical(chosen$term, rep(paste0("x", 1:10), 2))
  expect_identical(chosen$tau, rep(c(0.3, 0.5), each = 10))
  for (t in c(0.3, 0.5))
    expect_identical(chosen$term[chosen$selected & chosen$tau == t],
                     true_terms, info = t)
  # the quantities behind the decision are those of the draws
  draws <- pooled_draws(sparse_fit, 2L)[, "x5"]
  row <- chosen[chosen$tau == 0.5 & chosen$term == "x5", ]
  expect_equal(row$median, median(draws))
  expect_equal(c(row$lower, row$upper),
               unname(confint(sparse_fit, "x5", tau = 0.5, level = 0.99)[1, ]))
  expect_equal(row$statistic, min(mean(draws <= 0), mean(draws >= 0)))
  expect_identical(chosen$selected, chosen$lower > 0 | chosen$upper < 0)
  expect_equal(chosen$threshold, rep(0.005, 20))
  # one level of several, and a wider interval at a lower level
  half <- vesk_select(sparse_fit, tau = 0.5, level = 0.5)
  expect_identical(half$term, paste0("x", 1:10))
  expect_true(all(half$tau == 0.5))
  expect_true(all(half$upper - half$lower <
                  chosen$upper[11:20] - chosen$lower[11:20]))
})

test_that("the neighbourhood rule compares P(|beta| <= sd) with its threshold", {
  chosen <- vesk_select(sparse_fit, tau = 0.3, rule = "neighbourhood")
  draws <- pooled_draws(sparse_fit, 1L)[, "x7"]
  expect_equal(chosen$statistic[chosen$term == "x7"],
               mean(abs(draws) <= sd(draws)))
  expect_identical(chosen$selected, chosen$statistic < 0.5)
  expect_true(all(true_terms %in% chosen$term[chosen$selected]))
  strict <- vesk_select(sparse_fit, tau = 0.3, rule = "neighbourhood",
                        threshold = 0.05)
  expect_identical(strict$selected, strict$statistic < 0.05)
})

test_that("under the normal prior the interval rule keeps the true predictors", {
  set.seed(1703)
  fit <- suppressWarnings(vesk(y ~ ., data = sparse, iter = 2000L,
                               chains = 2L))
  chosen <- vesk_select(fit)
  expect_true(all(true_terms %in% chosen$term[chosen$selected]))
  expect_lte(sum(chosen$selected), 4)
  expect_identical(chosen$selected, chosen$lower > 0 | chosen$upper < 0)
})

test_that("vesk_select() refuses arguments it can't use", {
  cases <- list(
    list(quote(vesk_select(lm(y ~ x1, sparse))), "'fit' must be a fit from vesk()"),
    list(quote(vesk_select(sparse_fit, tau = 0.7)),
         "'tau' must be among the fitted levels (0.3, 0.5)"),
    list(quote(vesk_select(sparse_fit, rule = "dss")),
         "'rule' must be \"interval\" or \"neighbourhood\""),
    list(quote(vesk_select(sparse_fit, level = 1)),
         "'level' must be a number strictly between 0 and 1"),
    list(quote(vesk_select(sparse_fit, threshold = c(0.2, 0.3))),
         "'threshold' must be a number strictly between 0 and 1"),
    list(quote(vesk_select(sparse_fit, levl = 0.9)),
         "an unknown argument was given")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
})

test_that("a fit with near-zero and large coefficients prints them in fixed notation", {
  medians <- coef(sparse_fit)
  # print() alone would put these columns in scientific notation
  expect_true(all(grepl("e", format(medians[, 1], digits = 4))))
  printed <- capture.output(print(sparse_fit))
  lines <- printed[seq(which(printed == "Posterior medians:") + 1, length.out = 12)]
  expect_false(any(grepl("[0-9]e[-+]", lines)))
  # right-aligned columns, each with one number of decimals
  expect_length(unique(nchar(lines)), 1L)
  fields <- do.call(rbind, strsplit(trimws(lines[-1]), " +"))
  for (col in 2:3)
    expect_length(unique(nchar(sub(".*\\.", "", fields[, col]))), 1L)
  expect_equal(as.numeric(fields[fields[, 1] == "x1", 2:3]),
               unname(medians["x1", ]), tolerance = 1e-3)
  summary_lines <- capture.output(print(summary(sparse_fit)))
  expect_false(any(grepl("^x[0-9]+ .*[0-9]e[-+]", summary_lines)))
  # values that need it keep scientific notation
  expect_identical(format_estimates(c(2e-12, -3e-12), 4), format(c(2e-12, -3e-12), digits = 4))
  expect_identical(format_estimates(c(2.5, -0.0000123, 1e-6), 4),
                   c("2.500", "-0.000", "0.000"))
})

test_that("the print of a selection lists the selected predictors of each level", {
  printed <- capture.output(print(vesk_select(sparse_fit)))
  expect_match(printed[1], "99% credible interval excludes zero", fixed = TRUE)
  expect_true(all(c("tau = 0.3: 3 of 10 selected", "tau = 0.5: 3 of 10 selected")
                  %in% printed))
  expect_false(any(grepl("^x5 ", printed)))
  expect_s3_class(as.data.frame(vesk_select(sparse_fit)), "data.frame",
                  exact = TRUE)
})
