# The numerical bounds of the samplers: where the samplers fail with every
# bound off, and what the old bounds did to the posterior.
#
#   R_LIBS=.lib Rscript bench/bounds.R [survey|figures|all] [cores]
#
# Survey. Every fit uses vesk()'s defaults (scale = TRUE, 4 chains of 6000
# iterations, every bound off) under the blocked and the one-at-a-time
# coefficient update, at tau = 0.5 and, where marked, at the most extreme
# levels check_extreme_tau() allows (tau = 1.001 / n and 1 - 1.001 / n). A
# fit fails when its draws are not finite (check_draws_finite() stops), a
# joint draw falls back, or a chain is stuck (R-hat above 1.1 or a chain
# whose coefficient draws never change). Beside it, how often the old
# bounds would have acted on that run (their counters count while off).
#
# Figures. A sparse design: n = 300, 60 independent standard normal
# predictors, 5 non-zero coefficients (3, -2.5, 2, -1.5, 1), normal errors,
# tau = 0.5, two data sets. For the adaptive lasso with its old guards on
# against the default, the median over the 55 null predictors of
# |posterior median|; for the lasso with clamp on against the default, the
# largest move of a posterior median, also in posterior standard
# deviations; for each, the largest share of a quantity's draws that the
# bounds held after the burn-in, and what bound_messages() says. Then the
# same comparison (bounds on against off, the largest move of a median in
# posterior sds beside the move between two default fits with other seeds)
# on the sparse design, the README example, Boston and Pima.tr: the
# measurement behind bound_messages()'s threshold of 1 in 100.
#
# Measured (this script on a shared two-core machine, 4 chains of 6000
# iterations per fit; the survey about 90 minutes on one core):
#
# Survey, 176 fits with every bound off (the 18 weighted ones in a second
# run). No draw became infinite or NaN and no joint draw fell back in any
# fit. The old bounds would have acted in 158 of them, in every fit of the
# adaptive lasso (10^3 to 10^6 times). Chains that did not converge (R-hat
# above 1.1), all through slow mixing:
#   - quantile levels at 1.001 / n, which vesk() warns about, on Boston,
#     mtcars, birthwt, the sparse design, Pima.tr and birthwt's low: mostly
#     under the one-at-a-time update (R-hat up to 3.9), some blocked (up to
#     1.5);
#   - binary responses with complete or near separation, every prior and
#     update (R-hat 1.2 to 1.8);
#   - 100 coefficients on 60 rows of a binary response: the lasso under
#     the one-at-a-time update (1.58; blocked 1.09), the adaptive lasso
#     under both (1.61 and 1.64);
#   - the one-at-a-time update, which vesk() uses by default only above
#     1000 columns, with 36 coefficients on 40 rows (normal prior, 1.17),
#     100 on 50 rows (lasso, 1.36) and case weights spread over eight
#     orders of magnitude (3.7 to 4.5, every prior; blocked 1.00).
#   With the old bounds switched on (clamp = TRUE, guard = TRUE) the same
#   62 fits did not converge either (R-hat 1.07 to 4.5, against 1.10 to 4.5
#   with every bound off), and none failed otherwise. No failure needs a
#   bound, so the defaults keep none.
#
# Figures, the sparse design, data sets 1 and 2:
#   adaptive lasso, median |null coefficient|: guards on 0.0317 and 0.0258,
#     default 0.0048 and 0.0033 (six to eight times smaller); the guards
#     held 23% and 25% of the coefficient variances' draws after the
#     burn-in, 5% to 7% of the penalty scales' and 6% of the floored inputs';
#     reported in 3 warnings.
#   lasso, largest move of a posterior median with clamp on: 0.0031 and
#     0.0033 (0.057 and 0.053 posterior sd); the clamp held 4.8% and 5.4% of
#     the coefficient variances' draws (and up to 0.36% of the penalty's
#     in one chain); reported in 1 warning, on the variances.
#   Bounds on against off, largest move of a median / noise, in posterior
#   sds (share held after the burn-in, largest kind; warnings):
#     sparse   lasso            0.065 / 0.030  (variances 4.8%; 1)
#     sparse   adaptive lasso   1.53  / 0.11   (variances 23%; 3)
#     README   normal           0.021 / 0.013  (mixing 0.0007%; 0)
#     Boston   normal           0.014 / 0.034  (mixing 0.0008%; 0)
#     Boston   lasso            0.028 / 0.038  (variances 0.11%; 0)
#     Boston   adaptive lasso   0.042 / 0.025  (floors 0.35%; 0)
#     Pima.tr  normal           0.035 / 0.083  (mixing 0.0003%; 0)
#     Pima.tr  lasso            0.061 / 0.075  (variances 0.025%; 0)
#     Pima.tr  adaptive lasso   0.064 / 0.056  (floors 0.18%; 0)
suppressMessages(library(vesk))

args <- commandArgs(trailingOnly = TRUE)
part <- if (length(args) >= 1) args[[1]] else "all"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
started <- Sys.time()

# ---- data -----------------------------------------------------------------

sparse_design <- function(seed, n = 300, p = 60) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%02d", 1:p)))
  beta <- c(3, -2.5, 2, -1.5, 1, rep(0, p - 5))
  data.frame(y = drop(1 + x %*% beta + rnorm(n)), x)
}

# Predictors that are mostly exact zeros (counts of rare events) and a
# response with exact zeros (censored at 0).
zeros_design <- function(seed, n = 200, p = 30) {
  set.seed(seed)
  x <- matrix(rpois(n * p, 0.2), n, p, dimnames = list(NULL, sprintf("c%02d", 1:p)))
  y <- pmax(0, drop(0.5 + x[, 1] - x[, 2] + 0.5 * x[, 3] + rnorm(n)))
  data.frame(y = y, x)
}

wide_design <- function(seed, n, p, binary = FALSE) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%03d", 1:p)))
  eta <- drop(x[, 1:3] %*% c(2, -1.5, 1))
  y <- if (binary) as.integer(eta + rnorm(n) > 0) else 1 + eta + rnorm(n)
  data.frame(y = y, x)
}

separated <- function(seed, flips) {
  set.seed(seed)
  n <- 100
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  d$y <- as.integer(d$x1 > 0)
  if (flips > 0) {
    near <- order(abs(d$x1))[seq_len(flips)]
    d$y[near] <- 1L - d$y[near]
  }
  d
}

boston <- MASS::Boston
birthwt <- MASS::birthwt
# Case weights in column w: 1 or 3, or spread over orders of magnitude.
set.seed(17)
boston_w13 <- cbind(boston, w = sample(c(1, 3), nrow(boston), TRUE))
boston_wide <- cbind(boston, w = exp(rnorm(nrow(boston), 0, 3)))
pima <- MASS::Pima.tr
pima_w13 <- cbind(pima, w = sample(c(1, 3), nrow(pima), TRUE))
bw_formula <- ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv

# name, formula, data, priors, extreme levels too, case weights (column w)
cases <- list(
  list("Boston", medv ~ ., boston, "nla", TRUE),
  list("mtcars", mpg ~ ., mtcars, "nla", TRUE),
  list("birthwt bwt", update(bw_formula, bwt ~ .), birthwt, "nla", TRUE),
  list("stackloss", stack.loss ~ ., stackloss, "nla", TRUE),
  list("sparse 300x60", y ~ ., sparse_design(1), "nla", TRUE),
  list("zeros 200x30", y ~ ., zeros_design(2), "nla", FALSE),
  list("p~n 40x36", y ~ ., wide_design(3, 40, 36), "nla", FALSE),
  list("p>n 50x100", y ~ ., wide_design(4, 50, 100), "la", FALSE),
  list("Boston w 1|3", medv ~ lstat + rm + age + dis, boston_w13, "nla", FALSE, TRUE),
  list("Boston w e^N(0,9)", medv ~ lstat + rm + age + dis, boston_wide, "nla", FALSE, TRUE),
  list("Pima.tr", type ~ ., pima, "nla", TRUE),
  list("birthwt low", update(bw_formula, low ~ .), birthwt, "nla", TRUE),
  list("near separation", y ~ x1 + x2, separated(5, 3), "nla", FALSE),
  list("separation", y ~ x1 + x2, separated(6, 0), "nla", FALSE),
  list("Pima.tr w 1|3", type ~ npreg + glu + bp + skin + bmi + ped + age,
       pima_w13, "nla", FALSE, TRUE),
  list("binary p>n 60x100", y ~ ., wide_design(7, 60, 100, TRUE), "la", FALSE)
)

priors <- list(n = prior_normal(), l = prior_lasso(), a = prior_adaptive_lasso())

# ---- the old bounds' counters ---------------------------------------------

# The counters count whether a bound is on or off; the fit keeps them only
# for bounds that are on. The runs' counters are gathered here instead.
counted <- new.env()
local({
  env <- new.env(parent = asNamespace("vesk"))
  env$call_native <- vesk:::native_call
  counting <- function(routine, args, ...) {
    out <- call_native(routine, args, ...)
    counts <- if (!is.null(out$guard_count)) out$guard_count else attr(out, "bounds")
    counted$runs <- c(counted$runs, sum(counts))
    out
  }
  environment(counting) <- env
  utils::assignInNamespace("native_call", counting, "vesk")
})

stuck_chain <- function(fit) {
  any(vapply(fit$fits, function(f) any(vapply(f$chains, function(ch) {
    any(apply(ch[, fit$coefnames, drop = FALSE], 2, function(v) length(unique(v)) < 2))
  }, NA)), NA))
}

survey_fit <- function(case, prior, update, tau) {
  data <- case[[3]]
  weighted <- length(case) >= 6
  counted$runs <- NULL
  set.seed(2026)
  t0 <- Sys.time()
  control <- vesk_control(update = update, progress = FALSE)
  fit <- tryCatch(suppressWarnings(
    if (weighted)
      vesk(case[[2]], tau = tau, data = data, prior = priors[[prior]],
           weights = w, control = control)
    else
      vesk(case[[2]], tau = tau, data = data, prior = priors[[prior]],
           control = control)),
    error = function(e) e)
  secs <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  row <- data.frame(case = case[[1]], prior = prior, update = update,
                    tau = signif(tau, 3), error = "", fallbacks = NA,
                    rhat = NA, ess_bulk = NA, stuck = NA,
                    old_bounds = sum(counted$runs), seconds = round(secs, 1))
  if (inherits(fit, "error")) {
    row$error <- conditionMessage(fit)
    return(row)
  }
  d <- vesk:::convergence_of(fit, 1, fit$coefnames)
  row$fallbacks <- fit$fits[[1]]$fallbacks
  row$rhat <- round(max(d["rhat", ], na.rm = TRUE), 3)
  row$ess_bulk <- round(min(d["ess_bulk", ], na.rm = TRUE))
  row$stuck <- stuck_chain(fit) || row$rhat > 1.1
  row
}

# The fits of `rows` (rows of the survey's table) again, with the old
# bounds switched on: whether a bound would have saved a failed fit.
bounded_rerun <- function(rows) {
  on <- list(n = prior_normal(clamp = TRUE), l = prior_lasso(clamp = TRUE),
             a = prior_adaptive_lasso(guard = TRUE))
  saved <- priors
  priors <<- on
  on.exit(priors <<- saved)
  by_name <- setNames(cases, vapply(cases, `[[`, "", 1))
  n_of <- function(case) nrow(model.frame(case[[2]], case[[3]]))
  again <- parallel::mclapply(seq_len(nrow(rows)), function(i) {
    case <- by_name[[rows$case[i]]]
    # the level as the survey ran it, from its rounded record
    taus <- c(0.5, 1.001 / n_of(case), 1 - 1.001 / n_of(case))
    tau <- taus[which.min(abs(taus - rows$tau[i]))]
    r <- survey_fit(case, rows$prior[i], rows$update[i], tau)
    cat(do.call(paste, c(lapply(r, format), sep = " | ")), "\n")
    r
  }, mc.cores = cores)
  again <- do.call(rbind, again)
  data.frame(rows[c("case", "prior", "update", "tau")],
             rhat_off = rows$rhat, rhat_on = again$rhat,
             ess_off = rows$ess_bulk, ess_on = again$ess_bulk,
             error_on = again$error)
}

survey <- function() {
  jobs <- list()
  for (case in cases) {
    n <- nrow(model.frame(case[[2]], case[[3]]))
    taus <- c(0.5, if (case[[5]]) c(1.001 / n, 1 - 1.001 / n))
    for (prior in strsplit(case[[4]], "")[[1]]) for (tau in taus)
      for (update in c("blocked", "one-at-a-time"))
        jobs[[length(jobs) + 1]] <- list(case, prior, update, tau)
  }
  # Each row is shown as it is measured, then the whole table.
  rows <- parallel::mclapply(jobs, function(j) {
    row <- do.call(survey_fit, j)
    cat(do.call(paste, c(lapply(row, format), sep = " | ")), "\n")
    row
  }, mc.cores = cores)
  table <- do.call(rbind, rows)
  cat(sprintf("Survey: %d fits with every bound off, vesk()'s defaults\n\n", nrow(table)))
  print(table, row.names = FALSE)
  failed <- table$error != "" | (!is.na(table$fallbacks) & table$fallbacks > 0) |
    (!is.na(table$stuck) & table$stuck)
  cat(sprintf("\nFits that failed: %d of %d\n", sum(failed), nrow(table)))
  if (any(failed)) {
    again <- bounded_rerun(table[failed, ])
    cat("\nThe same fits with the old bounds on (clamp = TRUE, guard = TRUE):\n")
    print(again, row.names = FALSE)
  }
  cat(sprintf("Runs in which an old bound would have acted: %d of %d fits\n",
              sum(table$old_bounds > 0), nrow(table)))
  invisible(table)
}

# ---- figures --------------------------------------------------------------

fit_with <- function(formula, data, prior, seed, tau = 0.5) {
  set.seed(seed)
  vesk(formula, tau = tau, data = data, prior = prior,
       control = vesk_control(progress = FALSE))
}

# Posterior medians and standard deviations of the coefficients, by level.
medians <- function(f) sapply(seq_along(f$fits), function(k)
  apply(vesk:::pooled_draws(f, k)[, f$coefnames, drop = FALSE], 2, median))
sds <- function(f) sapply(seq_along(f$fits), function(k)
  apply(vesk:::pooled_draws(f, k)[, f$coefnames, drop = FALSE], 2, sd))

reported <- function(f) {
  m <- vesk:::bound_messages(f)
  sprintf("%d warning(s), %d note(s)", length(m$warnings), length(m$notes))
}

# The largest share of a quantity's draws held after the burn-in, by kind,
# over the levels.
shares <- function(f) {
  b <- do.call(rbind, lapply(f$fits, `[[`, "bounds"))
  if (is.null(b)) return("none")
  s <- apply(b[rownames(b) == "share", , drop = FALSE], 2, max)
  s <- s[s > 0]
  if (!length(s)) return("none")
  paste(sprintf("%s %.2g", names(s), s), collapse = ", ")
}

issue_figures <- function(seeds = 1:2) {
  rows <- lapply(seeds, function(s) {
    d <- sparse_design(s)
    nulls <- sprintf("x%02d", 6:60)
    al_on <- fit_with(y ~ ., d, prior_adaptive_lasso(guard = TRUE), 100 + s)
    al_off <- fit_with(y ~ ., d, prior_adaptive_lasso(), 100 + s)
    l_on <- fit_with(y ~ ., d, prior_lasso(clamp = TRUE), 100 + s)
    l_off <- fit_with(y ~ ., d, prior_lasso(), 100 + s)
    move <- abs(medians(l_on) - medians(l_off))
    data.frame(
      seed = s,
      al_null_guards_on = median(abs(medians(al_on)[nulls, 1])),
      al_null_default = median(abs(medians(al_off)[nulls, 1])),
      al_held = shares(al_on), al_reported = reported(al_on),
      lasso_max_move = max(move), lasso_max_move_sd = max(move / sds(l_off)),
      lasso_held = shares(l_on), lasso_reported = reported(l_on),
      stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, rows)
  cat("\nSparse design, n = 300, p = 60, 5 non-zero coefficients, tau = 0.5\n\n")
  print(table, digits = 3, row.names = FALSE)
  invisible(table)
}

# Bounds switched on against the default on several designs: the largest
# move of a coefficient's posterior median in posterior sds, beside the
# move between two default fits with other seeds (Monte Carlo noise), the
# shares the bounds held after the burn-in and what bound_messages() says.
criterion <- function() {
  pima <- MASS::Pima.tr
  configs <- list(
    list("sparse", y ~ ., sparse_design(1), "l", 0.5),
    list("sparse", y ~ ., sparse_design(1), "a", 0.5),
    list("README", medv ~ lstat + rm, boston, "n", c(0.1, 0.5, 0.9)),
    list("Boston", medv ~ ., boston, "n", 0.5),
    list("Boston", medv ~ ., boston, "l", 0.5),
    list("Boston", medv ~ ., boston, "a", 0.5),
    list("Pima.tr", type ~ ., pima, "n", 0.5),
    list("Pima.tr", type ~ ., pima, "l", 0.5),
    list("Pima.tr", type ~ ., pima, "a", 0.5))
  on <- list(n = prior_normal(clamp = TRUE), l = prior_lasso(clamp = TRUE),
             a = prior_adaptive_lasso(guard = TRUE))
  rows <- lapply(configs, function(cf) {
    bounded <- fit_with(cf[[2]], cf[[3]], on[[cf[[4]]]], 1, cf[[5]])
    exact <- fit_with(cf[[2]], cf[[3]], priors[[cf[[4]]]], 1, cf[[5]])
    other <- fit_with(cf[[2]], cf[[3]], priors[[cf[[4]]]], 2, cf[[5]])
    sd <- sds(exact)
    data.frame(design = cf[[1]], prior = cf[[4]],
               move_sd = max(abs(medians(bounded) - medians(exact)) / sd),
               noise_sd = max(abs(medians(other) - medians(exact)) / sd),
               held = shares(bounded), reported = reported(bounded),
               stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, rows)
  cat("\nBounds on against off: largest move of a posterior median (posterior sds)\n\n")
  print(table, digits = 3, row.names = FALSE)
  invisible(table)
}

figures <- function() {
  issue_figures()
  criterion()
}

if (part %in% c("figures", "all")) figures()
if (part %in% c("survey", "all")) survey()
cat(sprintf("\n%.1f minutes on %d core(s)\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")), cores))
