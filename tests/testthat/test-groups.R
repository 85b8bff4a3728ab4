# Group terms in lme4's syntax: how they are read, their draws on the
# data's scale, a fit that recovers a simulated model, predictions with and
# without the group effects, and the errors.

test_that("group terms are read as lme4 reads them", {
  set.seed(1)
  d <- data.frame(x = rnorm(24), g = rep(c("a", "b", "c"), 8),
                  g1 = rep(c("p", "q"), each = 12),
                  g2 = rep(1:3, each = 4, length.out = 24))
  d$y <- d$x + rnorm(24)
  cases <- list(
    list(y ~ x + (1 | g), list(c("g", "Intercept"))),
    list(y ~ x + (1 + x | g), list(c("g", "Intercept", "x"))),
    list(y ~ x + (1 + x || g), list(c("g", "Intercept"), c("g", "x"))),
    list(y ~ x + (1 | g1) + (1 | g2),
         list(c("g1", "Intercept"), c("g2", "Intercept"))),
    list(y ~ x + (1 | g1/g2), list(c("g2:g1", "Intercept"), c("g1", "Intercept"))),
    list(y ~ x + (0 + x | g1:g2), list(c("g1:g2", "x"))))
  expect_null(group_formula(y ~ x))
  for (cs in cases) {
    info <- deparse(cs[[1]])
    parts <- group_formula(cs[[1]])
    expect_equal(parts$fixed, y ~ x, ignore_attr = TRUE, info = info)
    terms <- group_terms(parts$bars, model.frame(parts$all, d))
    expect_identical(lapply(terms, function(t) c(t$group, t$columns)),
                     cs[[2]], info = info)
    for (t in terms) {
      # each row's group is its level of the grouping factor (g2:g1 the
      # pairs of g2 and g1), each column the row's value of its variable
      vars <- strsplit(t$group, ":", fixed = TRUE)[[1]]
      key <- do.call(paste, c(lapply(d[vars], as.character), sep = ":"))
      expect_identical(t$levels[t$index], key, info = info)
      expect_identical(length(t$levels), length(unique(key)), info = info)
      expect_equal(t$z, unname(cbind(Intercept = 1, x = d$x)[, t$columns, drop = FALSE]),
                   info = info)
    }
  }
  # the names of the draws' columns, as brms gives them
  terms <- group_terms(group_formula(y ~ x + (1 + x | g))$bars,
                       model.frame(y ~ x + g, d))
  expect_identical(c(group_sd_names(terms[[1]]), group_cor_names(terms[[1]])),
                   c("sd_g__Intercept", "sd_g__x", "cor_g__Intercept__x"))
  expect_identical(group_effect_names(terms[[1]])[1:3],
                   c("r_g[a,Intercept]", "r_g[a,x]", "r_g[b,Intercept]"))
})

test_that("the samplers get each group column over its standard deviation, and their draws go back to the data's scale", {
  set.seed(2)
  d <- data.frame(x = rnorm(40, 3, 2.5), g = rep(letters[1:4], 10),
                  h = rep(c("u", "v"), each = 20))
  d$y <- rnorm(40)
  parts <- group_formula(y ~ x + (1 + x | g) + (1 | h))
  terms <- group_terms(parts$bars, model.frame(parts$all, d))
  rows <- rep(TRUE, 40)
  zscale <- group_scaling(terms, rows, TRUE)
  expect_equal(zscale, list(c(1, sd(d$x)), 1))
  values <- group_values(terms, rows, zscale, prior_group(3, 0.5), 100L)
  expect_equal(values$re_z, cbind(1, d$x / sd(d$x), 1))
  expect_identical(values$re_group, cbind(match(d$g, letters[1:4]),
                                          match(d$h, c("u", "v"))))
  expect_identical(values[c("nterm", "re_ncol", "re_ngroup", "re_df",
                            "re_scale", "re_adapt")],
                   list(nterm = 2L, re_ncol = c(2L, 1L), re_ngroup = c(4L, 2L),
                        re_df = 3, re_scale = rep(0.5, 3), re_adapt = 100L))
  expect_equal(group_scaling(terms, rows, FALSE), list(c(1, 1), 1))

  # Draws on the standardised scale against the direct computation: an
  # effect of column k is y_scale u_k / zscale_k, and Psi on the data's
  # scale y_scale^2 D^-1 Psi D^-1 with D = diag(zscale).
  y_scale <- 3
  psi <- stats::rWishart(5, 4, diag(2))
  psi2 <- stats::rgamma(5, 2)
  lower <- cbind(t(apply(psi, 3, function(p) p[lower.tri(p, diag = TRUE)])),
                 psi2)
  re <- matrix(rnorm(5 * (8 + 2)), 5)
  out <- group_draws(re, lower, terms, zscale, y_scale)
  for (k in 1:5) {
    direct <- y_scale^2 * diag(1 / zscale[[1]]) %*% psi[, , k] %*%
      diag(1 / zscale[[1]])
    expect_equal(unname(out$summary[k, ]),
                 c(sqrt(diag(direct)), stats::cov2cor(direct)[2, 1],
                   y_scale * sqrt(psi2[k])))
  }
  expect_identical(colnames(out$summary),
                   c("sd_g__Intercept", "sd_g__x", "cor_g__Intercept__x",
                     "sd_h__Intercept"))
  expect_equal(unname(out$effects),
               sweep(re, 2, y_scale / c(rep(zscale[[1]], 4), 1, 1), "*"))
  expect_identical(colnames(out$effects)[c(1, 2, 9)],
                   c("r_g[a,Intercept]", "r_g[a,x]", "r_h[u,Intercept]"))
})

# A simulated grouped data set: 30 groups of 8 rows, a random intercept of
# sd 1.5 and a random slope of sd 0.5, normal errors of sd 0.5.
grouped_data <- function(seed = 3) {
  set.seed(seed)
  m <- 30
  d <- data.frame(g = factor(rep(sprintf("g%02d", 1:m), each = 8)),
                  x = rnorm(8 * m))
  u <- cbind(rnorm(m, 0, 1.5), rnorm(m, 0, 0.5))
  d$y <- 1 + u[d$g, 1] + (2 + u[d$g, 2]) * d$x + rnorm(8 * m, 0, 0.5)
  d
}

test_that("a fit recovers the coefficients and standard deviations of a simulated grouped model", {
  d <- grouped_data()
  set.seed(4)
  fit <- without_fit_warnings(vesk(y ~ x + (1 + x | g), data = d,
                                   iter = 3000, chains = 2))
  # the coefficients, and the group sds on the log scale (where their
  # posteriors are near normal), each within 4 posterior sds of the truth:
  # over 1000 seeds of the data and chains a correct sampler's largest of
  # the four reached 3.5
  sd_names <- c("sd_g__Intercept", "sd_g__x")
  draws <- pooled_draws(fit, 1)
  expect_within_sds(cbind(draws[, c("(Intercept)", "x")], log(draws[, sd_names])),
                    c(1, 2, log(1.5), log(0.5)), k = 4)
  sds <- apply(draws[, sd_names], 2, median)
  # the diagnostics cover the standard deviations and the correlation
  expect_true(all(c("sd_g__Intercept", "sd_g__x", "cor_g__Intercept__x") %in%
                    colnames(fit$diagnostics[[1]])))
  # the group effects are kept apart, one column per group and column, for
  # every kept draw (2250 iterations after the burn-in, thinned by 3)
  expect_identical(dim(fit$fits[[1]]$groups[[1]]), c(750L, 60L))
  expect_identical(names(ranef(fit)), "g")
  expect_identical(dim(ranef(fit)$g), c(30L, 2L))
  # group-level coefficients are the fixed ones plus the group's effect
  co <- coef(fit)$g
  expect_identical(colnames(co), c("(Intercept)", "x"))
  r <- do.call(rbind, fit$fits[[1]]$groups)
  expect_equal(co["g07", "x"], median(draws[, "x"] + r[, "r_g[g07,x]"]))
  vc <- VarCorr(fit)[[1]]$g
  expect_equal(unname(vc$sd), unname(sds))

  # With the group effects (re_form = NULL) a row's draws are those without
  # them (re_form = NA) plus its group's effect, draw by draw.
  new <- data.frame(x = c(0.5, -1), g = c("g07", "g12"))
  with_re <- predict(fit, new, draws = TRUE)
  without <- predict(fit, new, draws = TRUE, re_form = NA)
  expect_equal(with_re - without,
               cbind(r[, "r_g[g07,Intercept]"] + 0.5 * r[, "r_g[g07,x]"],
                     r[, "r_g[g12,Intercept]"] - r[, "r_g[g12,x]"]),
               ignore_attr = TRUE)
  expect_equal(unname(without[, 1]),
               unname(draws[, "(Intercept)"] + 0.5 * draws[, "x"]))
  expect_equal(fitted(fit), predict(fit, d))
  # a new level's effects come from N(0, Psi) draw by draw
  set.seed(5)
  fresh <- predict(fit, data.frame(x = 0, g = "new"), draws = TRUE,
                   allow_new_levels = TRUE)
  z <- (fresh[, 1] - draws[, "(Intercept)"]) / draws[, "sd_g__Intercept"]
  expect_equal(mean(z^2), 1, tolerance = 0.15)
  # log_lik() has the likelihood given the group effects
  mu <- posterior_linpred(fit)
  s <- draws[, "scale"]
  e <- sweep(-mu, 2, d$y, "+")
  expect_equal(log_lik(fit), log(0.25 / s) - e * (0.5 - (e < 0)) / s)
})

test_that("scaling the response and a group column scales the draws", {
  d <- grouped_data(6)
  d2 <- transform(d, y = 1000 * y, x = x / 10)
  fits <- lapply(list(d, d2), function(data) {
    set.seed(7)
    suppressWarnings(vesk(y ~ x + (1 + x | g), data = data, iter = 200,
                          chains = 1))
  })
  a <- fits[[1]]$fits[[1]]
  b <- fits[[2]]$fits[[1]]
  cols <- c("sd_g__Intercept", "sd_g__x", "cor_g__Intercept__x")
  expect_equal(b$chains[[1]][, cols],
               sweep(a$chains[[1]][, cols], 2, c(1000, 10000, 1), "*"),
               tolerance = 1e-8)
  expect_equal(b$groups[[1]],
               sweep(a$groups[[1]], 2, rep(c(1000, 10000), 30), "*"),
               tolerance = 1e-8)
})

test_that("the group effects' draws are reached by name, summarised per group, and a fit may keep their summaries only", {
  d <- grouped_data(8)
  fits <- lapply(c(TRUE, FALSE), function(keep) {
    set.seed(9)
    without_fit_warnings(vesk(y ~ x + (1 + x | g), data = d, iter = 300,
                              chains = 2,
                              control = vesk_control(group_draws = keep)))
  })
  fit <- fits[[1]]
  few <- fits[[2]]
  # keeping the summaries changes no draw of the chains, nor what the
  # diagnostics cover (never the group effects)
  expect_identical(few$fits[[1]]$chains, fit$fits[[1]]$chains)
  expect_identical(few$diagnostics, fit$diagnostics)
  expect_false(any(startsWith(colnames(fit$diagnostics[[1]]), "r_")))
  expect_null(few$fits[[1]]$groups)

  # the draws of the effects follow the other parameters, as brms names
  # them; "r_g" picks all of them
  r <- do.call(rbind, fit$fits[[1]]$groups)
  m <- as.matrix(fit)
  expect_identical(colnames(m), c(colnames(pooled_draws(fit, 1)), colnames(r)))
  expect_identical(unname(m[, colnames(r)]), unname(r))
  expect_identical(as.matrix(fit, pars = "r_g"), as.matrix(fit, pars = colnames(r)))
  one <- as.data.frame(fit, variable = c("x", "r_g[g07,x]"))
  expect_identical(names(one), c("x", "r_g[g07,x]"))
  expect_identical(one[["r_g[g07,x]"]], r[, "r_g[g07,x]"])
  expect_identical(as.array(fit, pars = "r_g[g03,Intercept]")[, 2, 1],
                   fit$fits[[1]]$groups[[2]][, "r_g[g03,Intercept]"])
  expect_identical(dimnames(posterior::as_draws(fit, variable = "r_g"))$variable,
                   colnames(r))
  expect_identical(colnames(as.matrix(few)), colnames(pooled_draws(fit, 1)))

  # ranef(summary = TRUE): levels by statistics by columns, as brms's
  s <- ranef(fit, summary = TRUE, probs = c(0.1, 0.9))$g
  expect_identical(dimnames(s), list(levels(d$g),
                                     c("Estimate", "Est.Error", "Q10", "Q90"),
                                     c("Intercept", "x")))
  x07 <- r[, "r_g[g07,x]"]
  expect_equal(s["g07", , "x"], c(Estimate = median(x07), Est.Error = sd(x07),
                                  Q10 = quantile(x07, 0.1, names = FALSE),
                                  Q90 = quantile(x07, 0.9, names = FALSE)))
  expect_equal(ranef(fit, type = "mean", summary = TRUE)$g["g07", "Estimate", "x"],
               mean(x07))
  expect_equal(ranef(fit)$g["g07", "x"], median(x07))
  # the kept summaries give the same, and so do tidy() and coef()'s means
  expect_equal(ranef(few, summary = TRUE, probs = c(0.1, 0.9)),
               ranef(fit, summary = TRUE, probs = c(0.1, 0.9)))
  expect_equal(ranef(few), ranef(fit))
  expect_equal(coef(few, type = "mean"), coef(fit, type = "mean"))
  expect_equal(predict(few, re_form = NA), predict(fit, re_form = NA))

  vals <- tidy(fit, effects = "ran_vals", conf.level = 0.8)
  expect_identical(names(vals), c("effect", "group", "level", "term", "tau",
                                  "estimate", "std.error", "conf.low",
                                  "conf.high"))
  expect_identical(nrow(vals), 60L)
  row <- vals[vals$level == "g07" & vals$term == "x", ]
  expect_equal(unlist(row[c("estimate", "std.error", "conf.low", "conf.high")]),
               s["g07", , "x"], ignore_attr = TRUE)
  expect_identical(unique(vals$term), c("(Intercept)", "x"))
  expect_equal(tidy(few, effects = "ran_vals", conf.level = 0.8), vals)
  all <- tidy(fit, effects = c("fixed", "ran_pars", "ran_vals"))
  expect_identical(table(all$effect)[c("fixed", "ran_pars", "ran_vals")],
                   table(c(rep("fixed", 2), rep("ran_pars", 4),
                           rep("ran_vals", 60))))
  expect_identical(all$group[all$term == "scale"], "Residual")
  expect_true(all(is.na(all$level[all$effect != "ran_vals"])))

  # VarCorr() has the residual's scale, and prints it as lme4 prints its
  # residual
  vc <- VarCorr(fit)
  expect_equal(attr(vc[[1]], "sc"), median(pooled_draws(fit, 1)[, "scale"]))
  expect_output(print(vc), "Residual +scale")
})

test_that("group terms refuse what they can't fit, in the user's words", {
  d <- grouped_data()
  d$b <- as.integer(d$y > 1)
  d$o <- ordered(cut(d$y, 3))
  d$h <- rep(1:4, 60)
  fit <- suppressWarnings(vesk(y ~ x + (1 | g), data = d, iter = 100,
                               chains = 1))
  plain <- suppressWarnings(vesk(y ~ x, data = d, iter = 100, chains = 1))
  few <- suppressWarnings(vesk(y ~ x + (1 | g), data = d, iter = 100,
                               chains = 1,
                               control = vesk_control(group_draws = FALSE)))
  d$id <- seq_len(nrow(d))
  d$one <- "a"
  d$pair <- rep(1:130, length.out = nrow(d))
  cases <- list(
    # group effects that can't be told apart from the residual, or a
    # single group
    list(quote(vesk(y ~ x + (1 | id), data = d)),
         "each of the 240 groups of grouping factor 'id' has a single row, so each group's effect in (1 | id) can't be told apart from the residual error; drop the term, or group by a coarser factor"),
    list(quote(vesk(y ~ x + (0 + x | id), data = d)),
         "groups of grouping factor 'id' has a single row"),
    list(quote(vesk(y ~ x + (1 | one), data = d)),
         "the group term (1 | one) needs at least two groups: grouping factor 'one' has a single level ('a')"),
    list(quote(vesk(y ~ x + (1 + x | pair), data = d)),
         "the group term (1 + x | pair) has 260 effects (130 groups by 2 columns), at least as many as the 240 rows"),
    list(quote(vesk(y ~ x + (1 | g), data = d, weights = rep(c(0, 1), c(232, 8)))),
         "the group term (1 | g) needs at least two groups"),
    list(quote(vesk_control(group_draws = NA)), "'group_draws' must be"),
    # what needs the group effects' draws, on a fit that keeps summaries
    list(quote(predict(few, d)),
         "with the group effects need their draws, and this fit keeps only their summaries (vesk_control(group_draws = FALSE)): predict(), posterior_linpred() and posterior_predict() leave the group effects out with re_form = NA"),
    list(quote(posterior_predict(few)), "re_form = NA"),
    list(quote(log_lik(few)), "keeps only their summaries"),
    list(quote(coef(few)),
         "coef() with type = \"median\" needs the draws of the group effects, and this fit keeps only their summaries (vesk_control(group_draws = FALSE)): type = \"mean\""),
    list(quote(as.matrix(few, pars = "r_g")),
         "this fit keeps only summaries of its group effects (vesk_control(group_draws = FALSE)), not their draws"),
    list(quote(ranef(few, summary = TRUE, probs = 0.3)),
         "with quantiles at 0.005, 0.025"),
    list(quote(tidy(few, effects = "ran_vals", conf.level = 0.7)),
         "choose probabilities among them"),
    list(quote(ranef(fit, summary = TRUE, probs = 2)),
         "'probs' must be probabilities between 0 and 1"),
    list(quote(tidy(plain, effects = "ran_vals")),
         "tidy(effects = \"ran_vals\") is for a fit with group terms"),
    list(quote(tidy(fit, effects = "random")),
         "'effects' must be among \"fixed\", \"ran_pars\" and \"ran_vals\""),
    list(quote(as.matrix(fit, pars = "x", variable = "x")),
         "give 'pars' or 'variable', not both"),
    list(quote(as.matrix(fit, variable = "r_h")),
         "'variable' must name parameters of the fit: (Intercept), x, scale, sd_g__Intercept, r_g"),
    list(quote(vesk(b ~ x + (1 | g), data = d, control = vesk_control(normalize = TRUE))),
         "a binary response with group terms holds the latent scale at 1; leave 'normalize', 'fix_first', 'fix_sigma' and 'sigma_fixed' of vesk_control() at their defaults"),
    list(quote(vesk(b ~ x + (1 | g), data = d, prior = prior_lasso(), control = vesk_control(fix_sigma = FALSE))),
         "leave 'normalize', 'fix_first'"),
    list(quote(vesk(y ~ x + (1 | g) + (1 | g), data = d)),
         "grouping factor 'g' the column 'Intercept' twice"),
    list(quote(vesk(y ~ . + (1 | g), data = d)), "must name its predictors"),
    list(quote(vesk(y ~ 1 + (1 | g), data = d)),
         "the formula must name at least one predictor beside its group terms"),
    list(quote(vesk(y ~ x + (1 | g), data = d, group_prior = prior_normal())),
         "'group_prior' must be made by prior_group()"),
    list(quote(prior_group(df = 0)), "'df' must be a positive number"),
    list(quote(prior_group(scale = -1)), "'scale' must be a positive number"),
    list(quote(predict(fit, data.frame(x = 0, g = "zz"))),
         "level 'zz' of grouping factor 'g' is not in the fit; set allow_new_levels = TRUE"),
    list(quote(predict(fit, data.frame(x = 0))),
         "'newdata' must have the variable 'g' of the group terms"),
    list(quote(predict(fit, d, re_form = ~ (1 | g))), "'re_form' must be NULL"),
    list(quote(confint(fit, adjust = TRUE)), "model without group terms"),
    list(quote(ranef(plain)), "ranef() is for a fit with group terms"),
    list(quote(VarCorr(plain)), "VarCorr() is for a fit with group terms"),
    # arguments that a method does not take are named, lme4's spellings
    # with vesk's
    list(quote(ranef(fit, condVar = TRUE)), "unknown argument 'condVar' to ranef()"),
    list(quote(fixef(fit, bar = 2)), "unknown argument 'bar' to fixef()"),
    list(quote(coef(fit, blah = 1)), "unknown argument 'blah' to coef()"),
    list(quote(VarCorr(fit, foo = 1)), "unknown argument 'foo' to VarCorr()"),
    list(quote(predict(fit, d, re.form = NA, allow.new.levels = TRUE)),
         "unknown arguments 're.form' and 'allow.new.levels' to predict(); vesk spells 're.form' as 're_form', 'allow.new.levels' as 'allow_new_levels'"),
    list(quote(posterior_predict(fit, re.form = NA)),
         "unknown argument 're.form' to posterior_predict(); vesk spells 're.form' as 're_form'"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # without the group terms' variables, re_form = NA predicts
  expect_length(predict(fit, data.frame(x = 0), re_form = NA), 1L)
  expect_length(predict(few, data.frame(x = 0), re_form = NA), 1L)
})
