# Data at the ends of the doubles' range: where the samplers' arithmetic
# fails, behind the bounds of check_magnitudes(), check_bounds_weights(),
# weights_span_note() and the start of init_dispersal() under the normal
# prior.
#
#   R_LIBS=.lib Rscript bench/extremes.R
#
# One data set: n = 60, x1 and x2 standard normal, y = 1 + x1 - 0.5 x2 +
# N(0, 1) noise (seed 7); every fit tau = 0.5, 4 chains of 3000 iterations
# (750 burn-in), seed 1, under the blocked and the one-at-a-time update.
# The refusals of check_magnitudes() and check_bounds_weights() are
# switched off here so that the fits run. Each line: the mean, sd and 95%
# interval of x1's draws (or of the scaled predictor's), the sweeps whose
# joint draw fell back, and vesk()'s warnings, or the error.
#
# Measured (this script, one core of a shared two-core machine, 4 minutes):
#
# Predictor x1 times 10^k, scale = FALSE (its sum of squares about
# 60 * 10^(2k)). Right up to k = 151 (sum 6e303) in both updates; at k = 152
# (6e305) the one-at-a-time fit was wrong without a word (sd 2.3e-153
# against 1.2e-152) and the joint draw fell back in 107 sweeps; from k = 154
# the coefficient was exactly 0 in every draw of both updates, the joint
# draw falling back in every sweep. check_magnitudes() refuses sums beyond
# 1.8e288, twenty orders of magnitude below the first failure.
#
# Equal weights 10^k (sum 6 * 10^(k+1)). Right up to k = 300 in this run
# (the fits of the R interface's issue failed at 1e300 with another seed);
# at k = 302 and 305 the draws became NaN in both updates. Refused beyond
# a sum of 1.8e288.
#
# One weight 10^k, the others 1 (blocked). Right up to k = 6 (x1 0.307, sd
# 0.054); at k = 8 the joint draw fell back in 176 sweeps and the sd grew to
# 0.55; from k = 10 it fell back in about half the sweeps and the draws
# reached 1e13. The one-at-a-time update mixed slowly from k = 4 on (R-hat
# warnings). weights_span_note() names the weights beyond a span of 1e6.
#
# Equal weights 10^k with clamp = TRUE (blocked). The normal prior's clamp
# held no draw from k = -8 to 6 and every draw of sigma at k = 8 (sd 0.0145
# against 0.117); the lasso's clamp held more than 1 in 100 draws of a
# quantity at k = -3, -4, -6, -8 and 3, 4, 6, 8, none at -2 and 2.
# check_bounds_weights() refuses mean weights outside [0.01, 100].
#
# Predictor x1 times 10^-k, scale = FALSE, blocked, normal prior (whose
# posterior for so small a predictor is about its prior, N(0, 1e4)):
# starting within +-s_y / s_x1, the fits at k = 100 and 300 had means of
# 4.5e61 and 4.5e261 with R-hat warnings; starting within two prior
# standard deviations, as init_dispersal() now does, means within 1 of 0
# and sd 100 at every k. At k = 10 both starts gave the prior.
#
# Output of the run behind these figures:
#
# (output)

library(vesk)

set.seed(7)
n <- 60
base <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
base$y <- 1 + base$x1 - 0.5 * base$x2 + rnorm(n)

# The refusals off, so that the failures they prevent show.
ns <- asNamespace("vesk")
unlockBinding("check_magnitudes", ns)
unlockBinding("check_bounds_weights", ns)
assign("check_magnitudes", function(...) invisible(), envir = ns)
assign("check_bounds_weights", function(...) invisible(), envir = ns)
capped_dispersal <- get("init_dispersal", envir = ns)
unlockBinding("init_dispersal", ns)

status <- function(fit_of, coef = "x1") {
  set.seed(1)
  said <- character()
  tryCatch({
    fit <- withCallingHandlers(fit_of(),
      warning = function(w) {
        said <<- c(said, warning_tag(conditionMessage(w)))
        invokeRestart("muffleWarning")
      },
      message = function(m) invokeRestart("muffleMessage"))
    b <- unlist(lapply(fit$fits[[1]]$chains, function(ch) ch[, coef]))
    sprintf("%.3g sd %.3g [%.3g, %.3g] fell back %d%s", mean(b), sd(b),
            stats::quantile(b, 0.025), stats::quantile(b, 0.975),
            fit$fits[[1]]$fallbacks,
            if (length(said)) paste0("; warned: ", paste(said, collapse = ", ")) else "")
  }, error = function(e) paste("error:", substr(conditionMessage(e), 1, 50)))
}

# A word for each of vesk()'s warnings.
warning_tag <- function(text) {
  tags <- c("^R-hat" = "R-hat", "^bulk or tail" = "ESS",
            "^the numerical bounds" = "bounds held", "^the joint draw" = "fell back")
  hit <- vapply(names(tags), grepl, TRUE, x = text)
  if (any(hit)) tags[[which(hit)[1]]] else substr(text, 1, 20)
}
control <- function(update) vesk_control(update = update, progress = FALSE)
updates <- c("blocked", "one-at-a-time")
line <- function(label, update, text)
  cat(sprintf("%-16s %-13s %s\n", label, update, text))
it <- 3000L

cat("Predictor x1 * 10^k, scale = FALSE\n")
for (k in c(140, 150, 151, 152, 153, 154, 160, 300)) for (u in updates) {
  d <- base
  d$x1 <- d$x1 * 10^k
  line(sprintf("k = %d", k), u, status(function()
    vesk(y ~ x1 + x2, data = d, scale = FALSE, iter = it, control = control(u))))
}

cat("\nEqual weights 10^k\n")
for (k in c(0, 280, 290, 298, 300, 302, 305)) for (u in updates) {
  d <- base
  d$w <- 10^k
  line(sprintf("k = %d", k), u, status(function()
    vesk(y ~ x1 + x2, data = d, weights = w, iter = it, control = control(u))))
}

cat("\nOne weight 10^k, the others 1\n")
for (k in c(2, 4, 6, 8, 10, 12)) for (u in updates) {
  d <- base
  d$w <- c(10^k, rep(1, n - 1))
  line(sprintf("k = %d", k), u, status(function()
    vesk(y ~ x1 + x2, data = d, weights = w, iter = it, control = control(u))))
}

cat("\nEqual weights 10^k, clamp = TRUE\n")
for (k in c(-8, -6, -4, -3, -2, 2, 3, 4, 6, 8))
  for (prior in list(prior_normal(clamp = TRUE), prior_lasso(clamp = TRUE))) {
    d <- base
    d$w <- 10^k
    line(sprintf("k = %d %s", k, prior$type), "blocked", status(function()
      vesk(y ~ x1 + x2, data = d, weights = w, prior = prior, iter = it,
           control = control("blocked"))))
  }

cat("\nPredictor x1 * 10^-k, scale = FALSE, normal prior: starts\n")
uncapped <- function(resp, x, intercept, prior = NULL)
  capped_dispersal(resp, x, intercept)
for (k in c(10, 100, 300)) for (start in c("uncapped", "capped")) {
  assign("init_dispersal", if (start == "capped") capped_dispersal else uncapped,
         envir = ns)
  d <- base
  d$x1 <- d$x1 * 10^-k
  line(sprintf("k = %d %s", k, start), "blocked", status(function()
    vesk(y ~ x1 + x2, data = d, scale = FALSE, iter = it,
         control = control("blocked"))))
}
