# The user-facing interface: vesk() and the methods of its fits.

quick <- function(...) without_fit_warnings(vesk(..., iter = 400L, burnin = 100L))

cont_data <- local({
  set.seed(201)
  n <- 120
  d <- data.frame(x1 = rnorm(n), x2 = runif(n, 0, 3),
                  g = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  d$y <- 1 + 2 * d$x1 - d$x2 + c(a = 0, b = 1, c = -1)[as.character(d$g)] +
    rnorm(n)
  d
})

bin_data <- local({
  set.seed(202)
  n <- 150
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  d$yes <- 0.3 + d$x1 - d$x2 + rnorm(n) > 0
  d
})

test_that("the response type and the prior choose the routine", {
  priors <- list(normal = prior_normal(), lasso = prior_lasso(),
                 adaptive = prior_adaptive_lasso())
  routines <- c(normal = "bqr", lasso = "l", adaptive = "al")
  for (p in names(priors)) {
    cont <- quick(y ~ x1 + x2, data = cont_data, prior = priors[[p]])
    bin <- quick(yes ~ x1 + x2, data = bin_data, prior = priors[[p]])
    expect_identical(cont$routine, paste0("qrc_", routines[[p]], "_mcmc"))
    expect_identical(bin$routine, paste0("qrb_", routines[[p]], "_mcmc"))
  }
  # detection: logical, two-level factor, 0/1 numbers; and the override
  kinds <- list(
    list(y = bin_data$yes, type = "binary"),
    list(y = factor(ifelse(bin_data$yes, "up", "down")), type = "binary"),
    list(y = as.numeric(bin_data$yes), type = "binary"),
    list(y = bin_data$x1, type = "continuous")
  )
  for (k in kinds) {
    d <- data.frame(resp = k$y, x1 = bin_data$x1)
    expect_identical(quick(resp ~ x1, data = d)$response, k$type)
  }
  d <- data.frame(resp = as.numeric(bin_data$yes), x1 = bin_data$x1)
  expect_identical(quick(resp ~ x1, data = d, response = "continuous")$response,
                   "continuous")
})

test_that("a factor response takes its second level as the positive outcome", {
  d <- data.frame(resp = factor(ifelse(bin_data$yes, "up", "down"),
                                levels = c("down", "up")), x1 = bin_data$x1)
  set.seed(3)
  a <- quick(resp ~ x1, data = d)
  set.seed(3)
  b <- quick(yes ~ x1, data = bin_data)
  expect_identical(a$y, b$y)
  expect_identical(a$fits, b$fits)
})

test_that("several quantile levels give one fit each, in increasing order", {
  fit <- quick(y ~ x1 + x2, tau = c(0.75, 0.25, 0.5), data = cont_data)
  expect_identical(fit$tau, c(0.25, 0.5, 0.75))
  expect_identical(dim(coef(fit)), c(3L, 3L))
  expect_identical(colnames(coef(fit)), c("tau=0.25", "tau=0.5", "tau=0.75"))
  expect_true(all(diff(coef(fit)["(Intercept)", ]) > 0))
  expect_identical(dim(fitted(fit)), c(nrow(cont_data), 3L))
  expect_identical(nobs(fit), nrow(cont_data))
})

test_that("by default about 1000 draws a chain are kept, thinned by a divisor of iter", {
  # iter, burnin -> thin, kept draws a chain
  cases <- rbind(c(6000, 1500, 5, 900), c(1000, 250, 1, 750),
                 c(3000, 750, 3, 750), c(2001, 0, 3, 667),
                 c(1001, 0, 7, 143), c(12000, 3000, 10, 900))
  for (i in seq_len(nrow(cases))) {
    thin <- default_thin(cases[i, 1], cases[i, 2])
    kept <- sum(seq_len(cases[i, 1] %/% thin) * thin > cases[i, 2])
    expect_identical(c(thin, kept), as.integer(cases[i, 3:4]),
                     info = paste(cases[i, 1:2], collapse = ", "))
  }
  set.seed(3)
  fit <- without_fit_warnings(vesk(y ~ x1, data = cont_data, iter = 2400,
                                   burnin = 300, chains = 2))
  expect_identical(fit$thin, 3L)
  expect_identical(nrow(pooled_draws(fit, 1)), 1400L)
  expect_output(print(fit), "2400 iterations (300 burn-in, thin 3)", fixed = TRUE)
})

test_that("kept draws are the routine's stored draws after the burn-in", {
  # The same stream through the routine itself: iterations 100 to 400
  # kept every 4th, on the standardised data and mapped back.
  set.seed(11)
  fit <- vesk(y ~ x1 + x2, tau = 0.3, data = cont_data, iter = 400L,
              burnin = 99L, thin = 4L, chains = 1L, init = list(beta = c(0, 0)),
              control = vesk_control(update = "one-at-a-time", marginal_move = FALSE))
  set.seed(11)
  moved <- vesk(y ~ x1 + x2, tau = 0.3, data = cont_data, iter = 400L,
                burnin = 99L, thin = 4L, chains = 1L, init = list(beta = c(0, 0)),
                control = vesk_control(update = "one-at-a-time", move_proposals = 2L))
  set.seed(11)
  stream <- job_seeds(1L)[[1]]
  x <- as.matrix(cont_data[c("x1", "x2")])
  y <- cont_data$y
  st <- scaling_of(x, y, TRUE, FALSE)
  expect_equal(st[c("center", "scale", "y_center", "y_scale")],
               list(center = unname(colMeans(x)), scale = unname(apply(x, 2, sd)),
                    y_center = mean(y), y_scale = sd(y)), tolerance = 1e-14)
  ys <- scale_response(y, st)
  spread <- mean(abs(ys - median(ys)))
  args <- native_args("qrc_bqr_mcmc", ys, apply_scaling(x, st), 400L, 4L, p = 0.3,
                      beta_var = 1e4, sigma_shape = 0.01, sigma_rate = 0.01,
                      sigma_init = 1 / spread, clamp = 0L)
  raw <- native_draws("qrc_bqr_mcmc",
                      with_stream(stream, native_run("qrc_bqr_mcmc", args)))
  kept <- 25:100  # stored draws at iterations 100, 104, ..., 400
  draws <- fit$fits[[1]]$chains[[1]]
  expect_identical(nrow(draws), length(kept))
  beta <- sweep(raw$beta[kept, ], 2, st$y_scale / st$scale, "*")
  expect_equal(unname(draws[, c("x1", "x2")]), beta, tolerance = 1e-14)
  expect_equal(unname(draws[, "(Intercept)"]),
               st$y_center + st$y_scale * raw$alpha[kept] - drop(beta %*% st$center),
               tolerance = 1e-14)
  expect_equal(unname(draws[, "scale"]), st$y_scale / raw$sigma[kept], tolerance = 1e-14)
  # with the marginal move: its proposals, adapting in the burn-in
  ran <- with_stream(stream, native_call("qrc_bqr_mcmc", args, burnin = 99L,
                                         proposals = 2L))
  beta <- sweep(native_draws("qrc_bqr_mcmc", ran)$beta[kept, ], 2,
                st$y_scale / st$scale, "*")
  expect_equal(unname(moved$fits[[1]]$chains[[1]][, c("x1", "x2")]), beta,
               tolerance = 1e-14)
  counts <- attr(ran, "move")
  expect_identical(moved$fits[[1]]$move_accept, counts[2] / counts[1])
})

test_that("set.seed() reproduces a fit, and the stream moves on after it", {
  set.seed(5)
  a <- quick(y ~ x1, tau = c(0.2, 0.8), data = cont_data, chains = 2L)
  b <- quick(y ~ x1, tau = c(0.2, 0.8), data = cont_data, chains = 2L)
  set.seed(5)
  a2 <- quick(y ~ x1, tau = c(0.2, 0.8), data = cont_data, chains = 2L)
  expect_identical(a$fits, a2$fits)
  expect_false(identical(a$fits, b$fits))
  expect_false(identical(a$fits[[1]]$chains[[1]], a$fits[[1]]$chains[[2]]))
  expect_identical(RNGkind()[1], "Mersenne-Twister")
})

test_that("the answer scales with the units of the data", {
  # Rescaling the response or a predictor rescales the posterior and
  # changes nothing else: medians within Monte Carlo error of the scaled
  # medians of the fit in the original units, under each kind of prior.
  fit_in <- function(data, prior) {
    set.seed(8)
    vesk(y ~ x1 + x2, data = data, prior = prior, iter = 3000L, chains = 2L)
  }
  cases <- list(
    list(y = 1e3, x2 = 1), list(y = 1e8, x2 = 1), list(y = 1e-8, x2 = 1),
    list(y = 1, x2 = 1e4))
  for (prior in list(prior_normal(), prior_lasso())) {
    base <- summary(fit_in(cont_data, prior))$tables[[1]]
    for (case in cases) {
      d <- transform(cont_data, y = y * case$y, x2 = x2 * case$x2)
      tab <- summary(fit_in(d, prior))$tables[[1]]
      unit <- case$y * c(1, 1, 1 / case$x2, 1)
      expect_true(all(abs(tab[, "median"] / unit - base[, "median"]) <
                        0.2 * base[, "sd"]),
                  info = paste(prior$type, case$y, case$x2))
      expect_equal(tab[, "sd"] / abs(unit), base[, "sd"], tolerance = 0.15,
                   info = paste(prior$type, case$y, case$x2))
    }
  }
  # With scale = FALSE the default priors act on the data's units: a
  # response in units of 1e-8 is no longer fitted.
  set.seed(8)
  raw <- vesk(y ~ x1 + x2, data = transform(cont_data, y = y * 1e-8),
              scale = FALSE, iter = 3000L, chains = 2L)
  expect_false(isTRUE(all.equal(unname(coef(raw)) * 1e8,
                                unname(coef(fit_in(cont_data, prior_normal()))),
                                tolerance = 0.1)))
})

test_that("predict handles new data with factor levels", {
  fit <- quick(y ~ x1 + g, tau = c(0.25, 0.75), data = cont_data)
  new <- data.frame(x1 = c(0, 1), g = factor(c("c", "a"), levels = c("a", "c")))
  pred <- predict(fit, new, interval = "credible", level = 0.9)
  expect_identical(dim(pred), c(2L, 3L, 2L))
  expect_true(all(pred[, "lwr", ] <= pred[, "fit", ] & pred[, "fit", ] <= pred[, "upr", ]))
  # by hand, from the pooled draws
  draws <- pooled_draws(fit, 2)
  lp <- draws[, "(Intercept)"] + draws[, "x1"] * 1
  expect_equal(pred[2, "fit", 2], median(lp), tolerance = 1e-12)
  lp_c <- draws[, "(Intercept)"] + draws[, "gc"]
  expect_equal(pred[1, "fit", 2], median(lp_c), tolerance = 1e-12)
  expect_error(predict(fit, data.frame(x1 = 0, g = "z")), "z")
  expect_error(predict(fit, data.frame(x1 = 0)), "'newdata' must have the variable 'g'",
               fixed = TRUE)
  expect_identical(dim(predict(fit, new)), c(2L, 2L))
})

test_that("the probability estimate of a binary fit follows the truth", {
  set.seed(31)
  n <- 600
  d <- data.frame(x = rnorm(n))
  d$y <- as.integer(0.5 + 1.5 * d$x + rnorm(n) > 0)
  fit <- vesk(y ~ x, tau = seq(0.05, 0.95, by = 0.05), data = d,
              iter = 1500L, burnin = 500L)
  grid <- data.frame(x = seq(-1.5, 1.5, by = 0.25))
  truth <- pnorm(0.5 + 1.5 * grid$x)
  # the outer rows lie beyond the grid: 1 - 0.95 and 1 - 0.05 are its edges
  expect_warning(p <- predict(fit, grid, type = "prob"),
                 "of 13 probabilities lie above the grid of quantile levels.*1 - min\\(tau\\) = 0.95")
  expect_lt(mean(abs(p - truth)), 0.06)
  expect_true(cor(p, truth) > 0.98)
  inner <- grid[abs(grid$x) <= 0.5, , drop = FALSE]
  band <- predict(fit, inner, type = "prob", interval = "credible")
  expect_identical(colnames(band), c("fit", "lwr", "upr"))
  expect_true(all(band[, "lwr"] < band[, "fit"] & band[, "fit"] < band[, "upr"]))
  expect_gte(mean(band[, "lwr"] < pnorm(0.5 + 1.5 * inner$x) &
                    pnorm(0.5 + 1.5 * inner$x) < band[, "upr"]), 0.8)
  expect_error(predict(quick(y ~ x, data = d), grid, type = "prob"),
               "two or more quantile levels")
})

test_that("summary reports intervals, diagnostics, acceptance and bounds", {
  set.seed(4)
  fit <- vesk(y ~ x1 + x2, data = cont_data, prior = prior_lasso(),
              iter = 1000L, burnin = 200L, chains = 2L)
  s <- summary(fit, level = 0.9)
  tab <- s$tables[[1]]
  expect_identical(colnames(tab), c("mean", "median", "sd", "5%", "95%",
                                    "rhat", "ess_bulk", "ess_tail"))
  expect_identical(rownames(tab), c("(Intercept)", "x1", "x2", "scale"))
  expect_true(all(tab[, "rhat"] > 0.98 & tab[, "rhat"] < 1.1))
  expect_true(all(tab[, "ess_bulk"] > 50))
  expect_true(s$accept > 0.2 && s$accept < 0.7)
  expect_output(print(s), "Acceptance rate of the penalty-shape step")
  expect_identical(rownames(summary(fit, pars = "all")$tables[[1]]),
                   c("(Intercept)", "x1", "x2", "scale", "lambda2", "rho", "delta"))
  # one chain is split in halves for R-hat
  one <- quick(y ~ x1, data = cont_data, chains = 1L)
  expect_true(all(c("rhat", "ess_bulk", "ess_tail") %in%
                    colnames(summary(one)$tables[[1]])))
  expect_output(print(one), "Posterior medians")
})

test_that("print and summary show convergence and warn with the remedy", {
  # a short one-at-a-time run on nearly collinear predictors has not
  # converged; a long blocked run on the same data has
  set.seed(41)
  d <- data.frame(x1 = rnorm(200))
  d$x2 <- d$x1 + rnorm(200, sd = 0.05)
  d$y <- 1 + d$x1 + d$x2 + rnorm(200)
  set.seed(42)
  bad <- vesk(y ~ x1 + x2, data = d, iter = 400L, chains = 2L,
              control = vesk_control(update = "one-at-a-time"))
  set.seed(43)
  good <- vesk(y ~ x1 + x2, data = d, iter = 3000L)
  expect_output(print(bad), "largest R-hat, smallest bulk and tail ESS")
  lines <- capture.output(print(summary(bad)))
  expect_true(any(grepl("R-hat above 1.01", lines)))
  expect_true(any(grepl("effective sample size below 400", lines)))
  expect_true(any(grepl("update = \"blocked\"", lines, fixed = TRUE)))
  expect_false(any(grepl("Warning", capture.output(print(good)))))
  tab <- summary(good)$tables[[1]]
  expect_true(all(tab[, "rhat"] <= 1.01 & tab[, "ess_bulk"] >= 400))
})

test_that("without starting values the chains start apart, on the data's scale", {
  x <- cbind(a = rnorm(100), b = rnorm(100, sd = 10))
  d <- init_dispersal(list(y = rnorm(100, sd = 3), type = "continuous"), x, TRUE)
  expect_equal(unname(d$beta[2] / d$beta[1]), sd(x[, 1]) / sd(x[, 2]))
  set.seed(45)
  # columns: the two coefficients, the intercept, sigma
  starts <- t(replicate(400, unname(unlist(disperse(
    list(beta_init = c(0, 0), alpha_init = 0, sigma_init = 2), d)))))
  expect_identical(anyDuplicated(starts[, 1]), 0L)
  spans <- apply(abs(starts[, 1:3]), 2, max)
  expect_equal(spans, unname(c(d$beta, d$alpha)), tolerance = 0.05)
  expect_true(all(starts[, 4] > 2 / exp(1) & starts[, 4] < 2 * exp(1)))
  # under the normal prior, within two prior standard deviations
  resp <- list(y = rnorm(100, sd = 3), type = "continuous")
  free <- init_dispersal(resp, x, TRUE)
  expect_identical(init_dispersal(resp, x, TRUE, prior_normal()), free)
  expect_identical(init_dispersal(resp, x, TRUE, prior_normal(beta_var = 0.04))$beta,
                   pmin(free$beta, 0.4))
})

test_that("a bound that acted is reported in the user's terms", {
  set.seed(6)
  d <- data.frame(x = rnorm(40))
  d$y <- 1e9 * rnorm(40)
  lines_of <- function(fit)
    gsub("\\s+", " ", paste(capture.output(print(summary(fit))), collapse = " "))
  # On the data's own scale, with the bounds switched on, the bound of sigma
  # holds in every sweep: 300 after the burn-in in each of 4 chains.
  fit <- quick(y ~ x, data = d, scale = FALSE,
               prior = prior_normal(sigma_rate = 1e-12, clamp = TRUE))
  b <- fit$fits[[1]]$bounds
  expect_identical(sum(b[rownames(b) == "held", "sigma"]), 1200)
  out <- lines_of(fit)
  expect_match(out, paste(
    "Warning: the numerical bounds of prior_normal\\(clamp = TRUE\\) held the",
    "scale of the likelihood 1,200 times after the burn-in at tau = 0.5, in up",
    "to 100% of their draws, so the draws are not exactly from the stated",
    "posterior; prior_normal\\(clamp = FALSE\\), the default, samples it"))
  expect_no_match(out, "outlier")
  fit_al <- quick(y ~ x, data = d, scale = FALSE,
                  prior = prior_adaptive_lasso(sigma_rate = 1e-12, guard = TRUE))
  expect_match(lines_of(fit_al), paste(
    "Warning: the numerical bounds of prior_adaptive_lasso\\(guard = TRUE\\)",
    "held the scale of the likelihood"))
  # By default no bound is on, none is counted and none is reported, and the
  # same data fit without one.
  for (prior in list(prior_normal(sigma_rate = 1e-12),
                     prior_adaptive_lasso(sigma_rate = 1e-12))) {
    off <- quick(y ~ x, data = d, prior = prior, scale = FALSE)
    expect_null(off$fits[[1]]$bounds)
    expect_no_match(lines_of(off), "numerical bound")
  }
  # Switched on by name only in part, the guards say so.
  some <- quick(y ~ x, data = d, scale = FALSE, prior = prior_adaptive_lasso(
    sigma_rate = 1e-12, guard = c(FALSE, FALSE, TRUE, rep(FALSE, 13))))
  expect_match(lines_of(some), paste(
    "the guards switched on in prior_adaptive_lasso\\(guard = \\) held the",
    "scale of the likelihood"))
})

test_that("a formula without an intercept fits through the origin", {
  set.seed(9)
  fit <- quick(y ~ x1 + x2 - 1, data = cont_data)
  expect_identical(names(coef(fit)), c("x1", "x2"))
  expect_false("(Intercept)" %in% colnames(fit$fits[[1]]$chains[[1]]))
  pred <- predict(fit, data.frame(x1 = 0, x2 = 0))
  expect_equal(unname(pred), 0)
})

test_that("draws convert to coda and posterior formats", {
  set.seed(10)
  fit <- quick(y ~ x1, tau = c(0.3, 0.7), data = cont_data, chains = 2L)
  skip_if_not_installed("coda")
  m <- coda::as.mcmc.list(fit)
  expect_length(m, 2L)
  expect_identical(coda::varnames(m)[1:3],
                   c("(Intercept)[tau=0.3]", "x1[tau=0.3]", "scale[tau=0.3]"))
  expect_identical(coda::niter(m), 300L)
  expect_identical(as.numeric(m[[2]][, "x1[tau=0.7]"]),
                   unname(fit$fits[[2]]$chains[[2]][, "x1"]))
  skip_if_not_installed("posterior")
  dr <- posterior::as_draws(fit, tau = 0.7)
  expect_identical(posterior::nchains(dr), 2L)
  expect_identical(posterior::variables(dr), c("(Intercept)", "x1", "scale"))
})

test_that("plots draw without error", {
  set.seed(12)
  fit <- quick(y ~ x1 + x2, tau = c(0.2, 0.5, 0.8), data = cont_data, chains = 2L)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
  expect_silent(plot(fit, type = "trace", tau = 0.5))
  expect_silent(plot(fit, type = "density", pars = "x1"))
  expect_error(plot(fit, pars = "nope"), "'pars' must name parameters")
})

# Workers in processes of their own (worker_plans()). Each plan must give
# the draws of the sequential run and leave the session's generator as the
# sequential run leaves it; the cluster's nodes must have loaded vesk from
# this session's library.
test_that("chains run through a future plan give the sequential result", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  plans <- worker_plans()
  set.seed(13)
  serial <- quick(y ~ x1, tau = c(0.3, 0.6), data = cont_data, chains = 2L)
  after <- runif(1)
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (name in names(plans)) {
    plans[[name]]()
    set.seed(13)
    parallel <- quick(y ~ x1, tau = c(0.3, 0.6), data = cont_data, chains = 2L)
    expect_identical(runif(1), after, info = name)
    expect_identical(parallel$fits, serial$fits, info = name)
    if (name == "cluster") {
      # every node ran a job, so every node has vesk loaded
      where <- eval(quote(function(i) getNamespaceInfo("vesk", "path")),
                    baseenv())
      loaded <- future.apply::future_sapply(1:2, where, future.seed = FALSE)
      expect_identical(normalizePath(loaded),
                       rep(normalizePath(getNamespaceInfo("vesk", "path")), 2L))
    }
    future::plan(old)
  }
})
