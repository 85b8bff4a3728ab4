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
# Measured (this script, one core of a shared two-core machine, 20 s):
#
# Predictor x1 times 10^k, scale = FALSE (its sum of squares about
# 60 * 10^(2k)). Right up to k = 151 (sum 6e303) in both updates; at k = 152
# (6e305) the one-at-a-time fit was wrong without a word (sd 2.3e-153
# against 1.2e-152) and the joint draw fell back in 107 sweeps; from k = 154
# the coefficient was exactly 0 in every draw of both updates, the joint
# draw falling back in every sweep. check_magnitudes() refuses sums beyond
# 1.8e288 (1e-20 of the largest double), 13 orders of magnitude below the
# smallest sum that failed (6e301, equal weights of 1e300, below).
#
# Equal weights 10^k (sum 6 * 10^(k+1)). Right up to k = 300 in this run
# (the issue's reproducer, with other seeds, had NaN draws at k = 300 under
# the one-at-a-time update); at k = 302 and 305 the draws became NaN in
# both updates. Refused beyond a sum of 1.8e288.
#
# Equal weights 10^k, binary response, whose scale is held at 1 (a row
# enters the sums with about its weight squared). Draws finite up to
# k = 140 (with R-hat warnings from k = 100: so much weight pins the latent
# model); NaN at k = 150 and 155 in both updates. Refused where the sum of
# squared weights passes 1.8e288 (here from k = 144).
#
# One weight 10^k, the others 1. Blocked: right up to k = 6 (x1 0.307, sd
# 0.054); at k = 8 the joint draw fell back in 176 sweeps and the sd grew
# to 0.55; from k = 10 it fell back in about half the sweeps and the draws'
# sd reached 1e14, with R-hat warnings. One at a time: slow mixing from
# k = 4 on (R-hat warnings), NaN draws from k = 154 (the heavy row enters
# the sums with about its weight squared). weights_span_note() names the
# weights in the fallback warning beyond a span of 1e6; check_magnitudes()
# refuses a heavy row whose squared weight over the median passes 1.8e288
# (here from k = 144).
#
# Equal weights 10^k with clamp = TRUE (blocked). The normal prior's clamp
# went unreported (it held fewer than 1 in 100 draws) from k = -8 to 6 and
# held sigma at k = 8, where x1's sd was 0.0145 against 0.117; the lasso's
# was reported at k = -8, -6, -4, -3 and 3, 4, 6, 8, not at -2 and 2.
# check_bounds_weights() refuses mean weights outside [0.01, 100].
#
# Predictor x1 times 10^-k, scale = FALSE, blocked, normal prior (whose
# posterior for so small a predictor is about its prior, N(0, 1e4)):
# starting within +-s_y / s_x1, the fits at k = 100 and 300 had means of
# 4.5e61 and 4.5e261 with R-hat warnings; starting within two prior
# standard deviations, as init_dispersal() now does, means within 1 of 0
# and sd 100 at every k. At k = 10 both starts gave the prior.
#
# Output of the run behind these figures (the mean, sd and 95% interval of
# the coefficient, the sweeps whose joint draw fell back, vesk()'s
# warnings):
#
# Predictor x1 * 10^k, scale = FALSE
# k = 140          blocked       1.02e-140 sd 1.16e-141 [7.71e-141, 1.23e-140] fell back 0
# k = 140          one-at-a-time 1.02e-140 sd 1.17e-141 [7.69e-141, 1.23e-140] fell back 0
# k = 150          blocked       1.02e-150 sd 1.17e-151 [7.68e-151, 1.23e-150] fell back 0
# k = 150          one-at-a-time 1.02e-150 sd 1.19e-151 [7.64e-151, 1.23e-150] fell back 0
# k = 151          blocked       1.02e-151 sd 1.16e-152 [7.7e-152, 1.23e-151] fell back 0
# k = 151          one-at-a-time 1.02e-151 sd 1.18e-152 [7.69e-152, 1.23e-151] fell back 0
# k = 152          blocked       1.01e-152 sd 1.88e-153 [6.79e-153, 1.25e-152] fell back 107; warned: fell back
# k = 152          one-at-a-time 9.91e-153 sd 2.25e-153 [5.45e-153, 1.23e-152] fell back 0
# k = 153          blocked       4.31e-155 sd 2.22e-154 [0, 1.04e-153] fell back 11538; warned: fell back
# k = 153          one-at-a-time 1.69e-155 sd 1.03e-154 [0, 3.92e-154] fell back 0
# k = 154          blocked       0 sd 0 [0, 0] fell back 12000; warned: fell back
# k = 154          one-at-a-time 0 sd 0 [0, 0] fell back 0
# k = 160          blocked       0 sd 0 [0, 0] fell back 12000; warned: fell back
# k = 160          one-at-a-time 0 sd 0 [0, 0] fell back 0
# k = 300          blocked       0 sd 0 [0, 0] fell back 12000; warned: fell back
# k = 300          one-at-a-time 0 sd 0 [0, 0] fell back 0
#
# Equal weights 10^k
# k = 0            blocked       1.02 sd 0.118 [0.769, 1.24] fell back 0
# k = 0            one-at-a-time 1.02 sd 0.117 [0.769, 1.23] fell back 0
# k = 280          blocked       1.02 sd 0.116 [0.769, 1.23] fell back 0
# k = 280          one-at-a-time 1.02 sd 0.118 [0.771, 1.23] fell back 0
# k = 290          blocked       1.02 sd 0.116 [0.774, 1.24] fell back 0
# k = 290          one-at-a-time 1.02 sd 0.117 [0.769, 1.23] fell back 0
# k = 298          blocked       1.02 sd 0.117 [0.771, 1.24] fell back 0
# k = 298          one-at-a-time 1.02 sd 0.118 [0.769, 1.23] fell back 0
# k = 300          blocked       1.02 sd 0.117 [0.767, 1.24] fell back 0
# k = 300          one-at-a-time 1.02 sd 0.118 [0.765, 1.23] fell back 0
# k = 302          blocked       error: the sampler's draws of (Intercept), x1, x2, scale
# k = 302          one-at-a-time error: the sampler's draws of (Intercept), x1, x2, scale
# k = 305          blocked       error: the sampler's draws of (Intercept), x1, x2, scale
# k = 305          one-at-a-time error: the sampler's draws of (Intercept), x1, x2, scale
#
# Equal weights 10^k, binary response (its scale held at 1)
# k = 0            blocked       2.19 sd 0.785 [0.825, 3.9] fell back 0
# k = 0            one-at-a-time 2.28 sd 0.813 [0.95, 4.12] fell back 0; warned: R-hat, ESS
# k = 100          blocked       -0.671 sd 1.07 [-1.88, 1.01] fell back 0; warned: R-hat, ESS
# k = 100          one-at-a-time -0.495 sd 0.829 [-1.28, 0.88] fell back 0; warned: R-hat, ESS
# k = 140          blocked       -0.671 sd 1.07 [-1.88, 1.01] fell back 0; warned: R-hat, ESS
# k = 140          one-at-a-time -0.495 sd 0.829 [-1.28, 0.88] fell back 0; warned: R-hat, ESS
# k = 150          blocked       error: the sampler's draws of (Intercept), x1, x2 became
# k = 150          one-at-a-time error: the sampler's draws of (Intercept), x1, x2 became
# k = 155          blocked       error: the sampler's draws of (Intercept), x1, x2 became
# k = 155          one-at-a-time error: the sampler's draws of (Intercept), x1, x2 became
#
# One weight 10^k, the others 1
# k = 2            blocked       0.307 sd 0.0547 [0.204, 0.421] fell back 0
# k = 2            one-at-a-time 0.307 sd 0.0564 [0.196, 0.415] fell back 0; warned: R-hat, ESS
# k = 4            blocked       0.307 sd 0.0542 [0.204, 0.421] fell back 0
# k = 4            one-at-a-time -0.447 sd 0.676 [-1.23, 0.615] fell back 0; warned: R-hat, ESS
# k = 6            blocked       0.307 sd 0.0543 [0.203, 0.421] fell back 0
# k = 6            one-at-a-time -0.447 sd 0.707 [-1.25, 0.665] fell back 0; warned: R-hat, ESS
# k = 8            blocked       0.339 sd 0.553 [0.164, 0.678] fell back 176; warned: fell back
# k = 8            one-at-a-time -0.446 sd 0.709 [-1.25, 0.669] fell back 0; warned: R-hat, ESS
# k = 10           blocked       1.78e+11 sd 7.04e+13 [-1.49e+09, 1.62e+09] fell back 6559; warned: R-hat, ESS, fell back
# k = 10           one-at-a-time -0.446 sd 0.709 [-1.25, 0.67] fell back 0; warned: R-hat, ESS
# k = 12           blocked       -6.31e+10 sd 1.2e+14 [-2.42e+12, 2.31e+12] fell back 5330; warned: R-hat, ESS, fell back
# k = 12           one-at-a-time -0.446 sd 0.709 [-1.25, 0.67] fell back 0; warned: R-hat, ESS
# k = 140          blocked       1.57e+11 sd 1.25e+14 [-1.7e+13, 1.63e+13] fell back 6555; warned: R-hat, ESS, fell back
# k = 140          one-at-a-time -0.446 sd 0.709 [-1.25, 0.67] fell back 0; warned: R-hat, ESS
# k = 150          blocked       -2.68e+10 sd 1.13e+14 [-1.13e+13, 1.11e+13] fell back 7206; warned: R-hat, ESS, fell back
# k = 150          one-at-a-time -0.446 sd 0.709 [-1.25, 0.67] fell back 0; warned: R-hat, ESS
# k = 154          blocked       -7.15e+10 sd 1.26e+14 [-3.35e+12, 3.18e+12] fell back 6657; warned: R-hat, ESS, fell back
# k = 154          one-at-a-time error: the sampler's draws of (Intercept), x1, x2, scale
# k = 160          blocked       -4.33e+11 sd 1.79e+14 [-8.42e+13, 8.23e+13] fell back 5741; warned: R-hat, ESS, fell back
# k = 160          one-at-a-time error: the sampler's draws of (Intercept), x1, x2, scale
#
# Equal weights 10^k, clamp = TRUE
# k = -8 normal    blocked       0.115 sd 132 [-254, 256] fell back 0
# k = -8 lasso     blocked       0.000353 sd 0.205 [-0.319, 0.314] fell back 0; warned: R-hat, bounds held
# k = -6 normal    blocked       0.769 sd 20.9 [-40.9, 43.9] fell back 0
# k = -6 lasso     blocked       0.000613 sd 0.208 [-0.298, 0.309] fell back 0; warned: R-hat, bounds held
# k = -4 normal    blocked       0.894 sd 0.402 [0.0571, 1.64] fell back 0
# k = -4 lasso     blocked       0.12 sd 0.272 [-0.105, 0.997] fell back 0; warned: bounds held
# k = -3 normal    blocked       1 sd 0.161 [0.644, 1.29] fell back 0
# k = -3 lasso     blocked       0.931 sd 0.189 [0.5, 1.24] fell back 0; warned: bounds held
# k = -2 normal    blocked       1.02 sd 0.122 [0.754, 1.24] fell back 0
# k = -2 lasso     blocked       0.987 sd 0.135 [0.68, 1.21] fell back 0
# k = 2 normal     blocked       1.02 sd 0.117 [0.768, 1.24] fell back 0
# k = 2 lasso      blocked       1.02 sd 0.12 [0.755, 1.22] fell back 0
# k = 3 normal     blocked       1.02 sd 0.117 [0.765, 1.23] fell back 0
# k = 3 lasso      blocked       1.02 sd 0.117 [0.764, 1.22] fell back 0; warned: bounds held
# k = 4 normal     blocked       1.02 sd 0.117 [0.772, 1.24] fell back 0
# k = 4 lasso      blocked       1.02 sd 0.117 [0.766, 1.23] fell back 0; warned: bounds held
# k = 6 normal     blocked       1.02 sd 0.117 [0.77, 1.24] fell back 0
# k = 6 lasso      blocked       1.02 sd 0.117 [0.767, 1.23] fell back 0; warned: bounds held
# k = 8 normal     blocked       1.09 sd 0.0145 [1.06, 1.12] fell back 0; warned: bounds held
# k = 8 lasso      blocked       1.09 sd 0.0142 [1.06, 1.12] fell back 0; warned: bounds held
#
# Predictor x1 * 10^-k, scale = FALSE, normal prior: starts
# k = 10 uncapped  blocked       0.087 sd 98.6 [-190, 192] fell back 0
# k = 10 capped    blocked       0.087 sd 98.6 [-190, 192] fell back 0
# k = 100 uncapped blocked       4.51e+61 sd 1.75e+64 [-2.27e+60, 2.42e+60] fell back 0; warned: R-hat, ESS
# k = 100 capped   blocked       0.087 sd 98.6 [-190, 192] fell back 0
# k = 300 uncapped blocked       4.51e+261 sd Inf [-2.27e+260, 2.42e+260] fell back 0; warned: R-hat, ESS
# k = 300 capped   blocked       0.087 sd 98.6 [-190, 192] fell back 0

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

cat("\nEqual weights 10^k, binary response (its scale held at 1)\n")
base$yes <- as.integer(base$y > 1)
for (k in c(0, 100, 140, 150, 155)) for (u in updates) {
  d <- base
  d$w <- 10^k
  line(sprintf("k = %d", k), u, status(function()
    vesk(yes ~ x1 + x2, data = d, weights = w, iter = it, control = control(u))))
}

cat("\nOne weight 10^k, the others 1\n")
for (k in c(2, 4, 6, 8, 10, 12, 140, 150, 154, 160)) for (u in updates) {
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
