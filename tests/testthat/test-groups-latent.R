# Group terms with a binary or an ordinal response: the latent utility's
# location carries its row's group effects.

# Draws of the asymmetric Laplace error at level p with rate 1: its
# p-quantile is 0.
rald <- function(n, p) {
  e <- stats::rexp(n)
  ifelse(stats::runif(n) < p, -e / (1 - p), e / p)
}

# The distribution function of that error.
pald <- function(u, p) ifelse(u <= 0, p * exp((1 - p) * u),
                              1 - (1 - p) * exp(-p * u))

latent_grouped_data <- function(seed = 11, m = 50, k = 12, tau = 0.5) {
  set.seed(seed)
  g <- factor(sprintf("g%02d", rep(seq_len(m), each = k)))
  x <- stats::rnorm(m * k)
  u <- stats::rnorm(m, 0, 1.5)
  z <- 0.5 + 1.5 * x + u[g] + rald(m * k, tau)
  data.frame(x = x, g = g, b = as.integer(z > 0),
             o = factor(cut(z, c(-Inf, 0, 2, Inf), labels = FALSE),
                        ordered = TRUE))
}

test_that("binary and ordinal fits with a random intercept recover their model, and the methods carry the group effects", {
  d <- latent_grouped_data()
  cases <- list(
    list(b ~ x + (1 | g), prior_normal(), "qrb_bqr_re"),
    list(o ~ x + (1 | g), prior_normal(), "qrb_bqr_ord_re"),
    list(b ~ x + (1 | g), prior_lasso(), "qrb_l_re"),
    list(o ~ x + (1 | g), prior_adaptive_lasso(), "qrb_al_ord_re"))
  for (cs in cases) {
    set.seed(2)
    fit <- without_fit_warnings(vesk(cs[[1]], data = d, prior = cs[[2]],
                                     iter = 4000, chains = 2))
    info <- cs[[3]]
    expect_identical(fit$routine, cs[[3]], info = info)
    draws <- pooled_draws(fit, 1)
    # the slope (shrunk a little towards 0 by the lassos' priors) and the
    # group sd on the log scale within 4 posterior sds of the truth: over
    # 400 seeds of the data and chains a correct sampler's largest of the
    # eight, two in each case, reached 3.4
    expect_within_sds(cbind(x = draws[, "x"],
                            log_sd_g = log(draws[, "sd_g__Intercept"])),
                      c(1.5, log(1.5)), k = 4, info = info)
    if (cs[[3]] != "qrb_bqr_re") next
    # log_lik() is the log probability of each row's outcome given its
    # latent location, the group effects in it
    mu <- posterior_linpred(fit)
    below <- pald(-mu, 0.5)
    expected <- log(ifelse(rep(d$b, each = nrow(mu)) == 1, 1 - below, below))
    expect_equal(log_lik(fit), matrix(expected, nrow(mu)), ignore_attr = TRUE,
                 tolerance = 1e-10)
    # without the group effects the location drops each row's group effect
    r <- do.call(rbind, fit$fits[[1]]$groups)
    with_re <- posterior_linpred(fit, newdata = d[1:2, ])
    without <- posterior_linpred(fit, newdata = d[1:2, ], re_form = NA)
    expect_equal(with_re - without,
                 cbind(r[, "r_g[g01,Intercept]"], r[, "r_g[g01,Intercept]"]),
                 ignore_attr = TRUE)
    expect_true(all(posterior_predict(fit, ndraws = 5) %in% 0:1))
    expect_identical(dim(ranef(fit)$g), c(50L, 1L))
  }
})
