# The smooth terms' block against a direct computation. Given the
# response, the other coefficients, the intercept, the mixing variables,
# the weights and sigma, each smooth j in turn:
#   - proposes g = exp(step_j e), e ~ N(0, 1), mapping its coefficients b
#     to g b, its variance lambda_j to g^2 lambda_j and its auxiliary
#     scale c_j to c_j / g^2, and accepts when log(u) is below the change
#     of the log target plus the log Jacobian K_j log g of the map, the
#     target being the normal likelihood given v times the priors
#     b ~ N(0, lambda_j), lambda_j ~ IG(nu / 2, nu / c_j),
#     c_j ~ IG(1/2, 1 / A_j^2), here evaluated in full with R's densities;
#   - draws lambda_j ~ IG((nu + K_j) / 2, nu / c_j + sum b^2 / 2),
#   - then c_j ~ IG((nu + 1) / 2, nu / lambda_j + 1 / A_j^2).

log_target <- function(b, lambda, c, resid, w, v, sigma, tau2, nu, A) {
  dinvgamma <- function(x, shape, rate)
    stats::dgamma(1 / x, shape, rate, log = TRUE) - 2 * log(x)
  -sigma / (2 * tau2) * sum(w * resid^2 / v) +
    sum(stats::dnorm(b, 0, sqrt(lambda), log = TRUE)) +
    dinvgamma(lambda, nu / 2, nu / c) + dinvgamma(c, 1 / 2, 1 / A^2)
}

smooth_case <- function(seed = 3, n = 60) {
  set.seed(seed)
  p <- 0.25
  list(n = n, x = cbind(rnorm(n), matrix(rnorm(n * 5, 0, 0.4), n)),
       y = rnorm(n, 0.5), v = rexp(n), sigma = 1.3, p = p,
       theta = (1 - 2 * p) / (p * (1 - p)), tau2 = 2 / (p * (1 - p)), nu = 2)
}

test_that("the scale move is the direct computation's Metropolis decision", {
  k <- smooth_case()
  accepted <- 0
  # a smooth of the last five columns, and of the last two; weighted; a
  # large step, whose moves are mostly refused
  for (case in list(list(ncol = 5L, step = 0.4, w = NULL),
                    list(ncol = 2L, step = 0.3, w = runif(k$n, 0.5, 2)),
                    list(ncol = 5L, step = 3, w = NULL))) for (seed in 1:8) {
    beta <- c(0.7, rnorm(5, 0, 0.5))
    alpha <- 0.2
    lambda <- rexp(1) + 0.1
    c0 <- rexp(1) + 0.5
    A <- 1.5
    w <- case$w %||% rep(1, k$n)
    set.seed(seed)
    got <- .Call("vesk_smooth_draw", k$x, k$y, beta, alpha, k$v, case$w,
                 k$sigma, k$p, case$ncol, k$nu, A, lambda, c0, case$step,
                 PACKAGE = "vesk")
    set.seed(seed)
    cols <- 6L - case$ncol + seq_len(case$ncol)
    resid <- function(b) k$y - alpha - drop(k$x %*% b) - k$theta * k$v
    l <- case$step * rnorm(1)
    g <- exp(l)
    moved <- beta
    moved[cols] <- g * beta[cols]
    ratio <- log_target(moved[cols], g^2 * lambda, c0 / g^2, resid(moved), w,
                        k$v, k$sigma, k$tau2, k$nu, A) -
      log_target(beta[cols], lambda, c0, resid(beta), w, k$v, k$sigma,
                 k$tau2, k$nu, A) + case$ncol * l
    accept <- ratio > log(runif(1))
    info <- paste(case$ncol, case$step, seed)
    expect_identical(got$accepted, as.integer(accept), info = info)
    expect_equal(got$beta, if (accept) moved else beta, tolerance = 1e-12,
                 info = info)
    accepted <- accepted + accept
  }
  # both outcomes were met
  expect_gt(accepted, 3)
  expect_lt(accepted, 21)
})

test_that("the variance and its auxiliary scale follow their inverse gamma conditionals", {
  # with a step of 1e-9 the scale move changes nothing that matters, and
  # each call draws lambda given the coefficients and c, then c given
  # lambda: their probability integral transforms are uniform
  k <- smooth_case()
  beta <- c(0.7, 0.3, -0.5, 0.2, 0.1, -0.4)
  nu <- 3
  A <- 0.8
  c0 <- 1.7
  set.seed(11)
  draws <- t(replicate(3000, unlist(.Call(
    "vesk_smooth_draw", k$x, k$y, beta, 0.2, k$v, NULL, k$sigma, k$p, 4L, nu,
    A, 0.6, c0, 1e-9, PACKAGE = "vesk")[c("lambda", "c")])))
  u_lambda <- stats::pgamma(1 / draws[, 1], (nu + 4) / 2,
                            nu / c0 + sum(beta[3:6]^2) / 2, lower.tail = FALSE)
  u_c <- stats::pgamma(1 / draws[, 2], (nu + 1) / 2,
                       nu / draws[, 1] + 1 / A^2, lower.tail = FALSE)
  expect_gt(suppressWarnings(stats::ks.test(u_lambda, "punif"))$p.value, 0.001)
  expect_gt(suppressWarnings(stats::ks.test(u_c, "punif"))$p.value, 0.001)
  # and a wrong shape is told apart
  wrong <- stats::pgamma(1 / draws[, 1], (nu + 3) / 2,
                         nu / c0 + sum(beta[3:6]^2) / 2, lower.tail = FALSE)
  expect_lt(suppressWarnings(stats::ks.test(wrong, "punif"))$p.value, 0.001)
})

test_that("the smooth draw refuses what it can't use", {
  ok <- list(x = matrix(1, 2, 2), y = c(1, 2), beta = c(0, 0), alpha = 0,
             v = c(1, 1), w = NULL, sigma = 1, p = 0.5, ncol = 1L, df = 2,
             scale = 1, lambda = 1, aux = 1, step = 0.1)
  call <- function(...) {
    a <- utils::modifyList(ok, list(...), keep.null = TRUE)
    do.call(.Call, c(list("vesk_smooth_draw"), unname(a), PACKAGE = "vesk"))
  }
  expect_named(call(), c("beta", "lambda", "c", "accepted"))
  bad <- list(list(ncol = 3L, "'ncol'"), list(ncol = c(1L, 2L), "'ncol'"),
              list(ncol = 1, "'ncol'"), list(beta = 0, "'beta'"),
              list(x = matrix(1, 3, 2), "'x'"), list(lambda = 0, "'lambda'"),
              list(step = c(1, 1), "'step'"), list(v = c(1, -1), "'v'"),
              list(p = 1, "'p'"))
  for (b in bad) expect_error(do.call(call, b[1]), b[[2]], fixed = TRUE)
})
