# The group effects' conditional draw against a direct computation: given
# the response, fitted values, intercept, mixing variables, weights and
# sigma, each group's effects are normal with precision
# Psi^-1 + (sigma / tau2) sum_i w_i z_i z_i' / v_i and mean its inverse
# times (sigma / tau2) sum_i w_i z_i r_i / v_i, r_i = y_i - xb_i - alpha -
# theta v_i, drawn from q normals per group in group order through the
# precision's Cholesky factor. A group with no rows draws from N(0, Psi).

test_that("each group's effects are the direct computation's draw", {
  set.seed(5)
  n <- 40
  cases <- list(
    list(q = 1, psi = matrix(0.7), w = NULL),
    list(q = 2, psi = matrix(c(1, 0.3, 0.3, 0.5), 2), w = NULL),
    list(q = 2, psi = matrix(c(1, -0.4, -0.4, 2), 2), w = runif(n, 0.5, 2)))
  for (case in cases) {
    group <- sample(c(1L, 2L, 4L, 5L), n, replace = TRUE)  # group 3 has no rows
    z <- cbind(1, rnorm(n))[, seq_len(case$q), drop = FALSE]
    y <- rnorm(n); xb <- rnorm(n); v <- rexp(n); alpha <- 0.3
    sigma <- 1.7; p <- 0.3
    theta <- (1 - 2 * p) / (p * (1 - p)); tau2 <- 2 / (p * (1 - p))
    w <- if (is.null(case$w)) rep(1, n) else case$w
    set.seed(9)
    got <- .Call("vesk_group_draw", y, xb, alpha, v, case$w, sigma, p, group,
                 z, case$psi, PACKAGE = "vesk")
    set.seed(9)
    r <- y - xb - alpha - theta * v
    want <- t(vapply(1:5, function(j) {
      rows <- group == j
      zj <- z[rows, , drop = FALSE]
      prec <- solve(case$psi) + sigma / tau2 *
        crossprod(zj * (w[rows] / v[rows]), zj)
      b <- sigma / tau2 * colSums(zj * (w[rows] * r[rows] / v[rows]))
      e <- rnorm(case$q)
      upper <- chol(prec)
      backsolve(upper, forwardsolve(t(upper), b) + e)
    }, numeric(case$q)))
    expect_equal(got, matrix(want, 5), tolerance = 1e-10, info = case$q)
  }
})

test_that("the group draw refuses what it can't use", {
  ok <- list(y = c(1, 2), xb = c(0, 0), alpha = 0, v = c(1, 1), w = NULL,
             sigma = 1, p = 0.5, group = 1:2, z = matrix(1, 2), psi = matrix(1))
  call <- function(...) {
    a <- utils::modifyList(ok, list(...), keep.null = TRUE)
    do.call(.Call, c(list("vesk_group_draw"), unname(a), PACKAGE = "vesk"))
  }
  expect_equal(dim(call()), c(2L, 1L))
  bad <- list(list(group = c(0L, 1L), "'group'"),
              list(group = c(1, 2), "'group'"),
              list(v = c(1, -1), "'v'"),
              list(z = matrix(1, 3), "'z'"),
              list(psi = matrix(-1), "'psi'"),
              list(psi = matrix(1, 2, 2), "'psi'"),
              list(p = 1, "'p'"))
  for (b in bad) expect_error(do.call(call, b[1]), b[[2]], fixed = TRUE)
})
