# The censored median and 0.75-quantile fits on a classic Tobit data set
# beside quantreg::crq(method = "Powell"), a peer run only as a black box.
#
#   R_LIBS=.lib Rscript bench/censored-peers.R [boot]
#
# Data: AER::PSID1976 (Mroz 1987), 753 married women, annual hours worked,
# 0 for the 325 who did not work: a response censored from the left at 0.
# Model: the hours equation of Wooldridge (2002, Table 16.2), the one that
# AER's help page for PSID1976 fits with tobit(),
#   hours ~ nwincome + education + experience + I(experience^2) + age +
#           youngkids + oldkids,
# nwincome = (fincome - hours * wage) / 1000, the family's income other
# than the wife's, in thousands of dollars. The wife's own wage is not a
# predictor: it is recorded only for the women who worked (0 for the
# others, exactly the rows with hours 0), so it would restate the
# censoring rather than explain the hours.
# vesk: Surv(hours, hours > 0, type = "left"), its defaults (normal prior,
# 4 chains of 6000 iterations, 1500 burn-in, 18000 kept draws); the table
# gives the posterior median and the central 95% interval.
# crq: Curv(hours, 0, ctype = "left"), method "Powell" (Fitzenberger's
# algorithm, a local search from the naive rq fit), its standard errors
# from summary() with `boot` xy-pair bootstrap replicates (default 1000).
# Columns: median and interval_95 are vesk's; crq and se crq's fit from its
# default start; z = (median - crq) / se and `within` says whether
# |z| <= 2. Powell's objective is not convex and its local search can
# stop short, so crq runs again (crq_again, se_again, z_again,
# within_again) with its `start` at vesk's posterior median, or, when the
# basic solution nearest that is singular, at the vesk draws of smallest
# Powell objective in turn; the objective of each estimate is printed
# below its table, the smaller the better by Powell's own criterion.
#
# Measured (this script on the shared two-core machine, 1000 bootstrap
# replicates, vesk at 0.5 and 0.75 with seeds 20261217 and 20261218; 1 to
# 1.5 minutes in all, the same figures in two runs). crq's singular start
# at tau = 0.5 prints "Error in solve.default(x[h, ]) ... exactly
# singular" before the next start is tried.
#   tau = 0.50  (vesk 8.2 s, max R-hat 1.001; crq and bootstrap 1.4 s)
#                   median       interval_95     crq    se     z within crq_again se_again z_again within_again
#   (Intercept)     1422.4   [527.2, 2272.4]  1831.6 554.1 -0.74    yes    1763.4    560.5   -0.61          yes
#   nwincome          -9.3     [-18.6, -1.1]    -6.0   5.1 -0.63    yes      -6.7      6.0   -0.42          yes
#   education         79.1     [38.0, 123.2]    59.3  26.2  0.75    yes      63.6     27.8    0.56          yes
#   experience       138.4    [105.1, 175.2]   130.1  23.3  0.36    yes     134.0     24.6    0.18          yes
#   I(experience^2)   -1.7      [-2.9, -0.7]    -1.7   0.7 -0.06    yes      -1.7      0.8    0.06          yes
#   age              -63.9    [-78.0, -49.0]   -63.6   9.1 -0.03    yes     -63.3      9.8   -0.06          yes
#   youngkids       -991.2 [-1230.2, -779.9] -1170.1 215.3  0.83    yes   -1227.9    272.9    0.87          yes
#   oldkids          -50.6    [-127.9, 30.2]  -123.6  43.9  1.66    yes    -136.7     44.6    1.93          yes
#   restarted from the vesk draw of smallest Powell objective number 2
#   Powell's objective: crq 196207, crq restarted 196159, vesk median 197709, naive rq (crq's default start) 211537
#
#   tau = 0.75  (vesk 8.2 s, max R-hat 1.002; crq and bootstrap 1.7 s)
#                   median       interval_95    crq    se     z within crq_again se_again z_again within_again
#   (Intercept)     1386.5   [435.1, 2358.6]  558.5 506.3  1.64    yes    1533.9    527.9   -0.28          yes
#   nwincome          -3.0      [-11.7, 5.6]   -0.4   4.1 -0.62    yes      -2.9      5.3    0.00          yes
#   education         52.4      [11.6, 92.9]   28.6  23.9  0.99    yes      38.4     24.3    0.58          yes
#   experience       131.6    [100.2, 165.3]  133.3  17.9 -0.10    yes     128.5     17.4    0.17          yes
#   I(experience^2)   -2.0      [-3.0, -1.1]   -2.2   0.5  0.32    yes      -2.0      0.5   -0.08          yes
#   age              -40.0    [-54.9, -26.1]  -16.7   7.3 -3.19     NO     -37.9      8.6   -0.24          yes
#   youngkids       -876.4 [-1063.5, -677.7] -837.7 142.5 -0.27    yes    -847.7     94.7   -0.30          yes
#   oldkids           -1.9     [-87.4, 85.7]  135.9  48.1 -2.87     NO     -27.8     47.4    0.55          yes
#   restarted from vesk's posterior median
#   Powell's objective: crq 184317, crq restarted 179568, vesk median 179739, naive rq (crq's default start) 183037
#
#   vesk medians within two crq standard errors: 14 of 16 (crq from its default start), 16 of 16 (restarted)
#
# At tau = 0.5 every vesk median lies within two of crq's standard errors
# of crq's estimate from either start (largest |z| 1.66 and 1.93, both
# oldkids). At tau = 0.75 crq from its default start stops at a point
# whose Powell objective (184317) is above that of its own naive rq start
# (183037) and of vesk's median (179739); there age and oldkids lie 3.2
# and 2.9 of its standard errors from vesk's medians. Started at vesk's
# median, crq reaches a lower Powell objective (179568), and every vesk
# median lies within 0.6 of that fit's standard errors.
#
# Powell's estimator minimises the check loss of the response against the
# censored quantile max(0, x'b); vesk's posterior is that of the
# asymmetric Laplace likelihood, in which a censored row counts through
# the probability of lying below 0. The two criteria coincide, up to the
# scale, on the rows whose latent quantile x'b lies above 0 and differ on
# the others (Powell counts them at the limit), so the estimates agree
# closely but not exactly.

options(width = 150)
suppressPackageStartupMessages({
  library(vesk)
  library(quantreg)
})
if (!requireNamespace("AER", quietly = TRUE))
  stop("this benchmark needs the AER package for its PSID1976 data: ",
       "apt-get install r-cran-aer, or install.packages(\"AER\")")

args <- commandArgs(trailingOnly = TRUE)
boot <- if (length(args)) as.integer(args[1]) else 1000L

data("PSID1976", package = "AER", envir = environment())
psid <- PSID1976
psid$nwincome <- with(psid, (fincome - hours * wage) / 1000)
psid$limit <- 0
rhs <- ~ nwincome + education + experience + I(experience^2) + age +
  youngkids + oldkids
vesk_formula <- update(rhs, survival::Surv(hours, hours > 0, type = "left") ~ .)
crq_formula <- update(rhs, Curv(hours, limit, ctype = "left") ~ .)
taus <- c(0.5, 0.75)

cat(sprintf("PSID1976: %d rows, %d censored at 0 hours\n", nrow(psid),
            sum(psid$hours == 0)))
cat("hours ~", deparse(rhs[[2]], width.cutoff = 200), "\n")
cat(sprintf("crq Powell standard errors: %d xy-pair bootstrap replicates\n\n",
            boot))

# Powell's objective: the check loss of the response against the fitted
# quantile of the observed response, max(limit, x'b).
powell_loss <- function(b, tau) {
  x <- model.matrix(rhs, psid)
  r <- psid$hours - pmax(psid$limit, drop(x %*% b))
  sum(r * (tau - (r < 0)))
}

# crq's Powell fit from `start` (NULL: its default, the naive rq fit), its
# estimate and bootstrap standard error.
run_crq <- function(tau, seed, start = NULL) {
  args <- list(crq_formula, tau = tau, data = psid, method = "Powell")
  if (!is.null(start)) args$start <- start
  peer <- suppressWarnings(do.call(crq, args))
  set.seed(seed)
  s <- summary(peer, R = boot)
  list(est = s$coefficients[, "Value"], se = s$coefficients[, "Std Error"])
}

side_by_side <- function(tau, seed) {
  set.seed(seed)
  time_v <- system.time(
    fit <- vesk(vesk_formula, tau = tau, data = psid))[["elapsed"]]
  draws <- do.call(rbind, fit$fits[[1]]$chains)
  cols <- colnames(model.matrix(rhs, psid))
  q <- apply(draws[, cols, drop = FALSE], 2, quantile,
             c(0.5, 0.025, 0.975))
  time_c <- system.time(peer <- run_crq(tau, seed))[["elapsed"]]
  # crq again from vesk's posterior median; when the basic solution nearest
  # it is singular, from the draws of smallest Powell objective in turn
  loss <- apply(draws[, cols], 1L, powell_loss, tau = tau)
  starts <- c(list(q[1, ]), lapply(order(loss)[1:20], function(i) draws[i, cols]))
  for (from in seq_along(starts)) {
    again <- tryCatch(run_crq(tau, seed, start = unname(starts[[from]])),
                      error = function(e) NULL)
    if (!is.null(again)) break
  }
  z <- (q[1, ] - peer$est) / peer$se
  z2 <- (q[1, ] - again$est) / again$se
  within <- function(z) ifelse(abs(z) <= 2, "yes", "NO")
  tab <- data.frame(median = q[1, ],
                    interval_95 = sprintf("[%.1f, %.1f]", q[2, ], q[3, ]),
                    crq = peer$est, se = peer$se, z = z, within = within(z),
                    crq_again = again$est, se_again = again$se, z_again = z2,
                    within_again = within(z2), row.names = cols,
                    check.names = FALSE)
  cat(sprintf("tau = %.2f  (vesk %.1f s, max R-hat %.3f; crq and bootstrap %.1f s)\n",
              tau, time_v, max(summary(fit)$tables[[1]][, "rhat"]), time_c))
  est <- c("median", "crq", "se", "crq_again", "se_again")
  tab[est] <- lapply(tab[est], round, 1)
  tab[c("z", "z_again")] <- lapply(tab[c("z", "z_again")], round, 2)
  print(tab)
  cat(sprintf("restarted from %s\n", if (from == 1L) "vesk's posterior median"
              else sprintf("the vesk draw of smallest Powell objective number %d", from - 1L)))
  naive <- coef(rq(update(rhs, hours ~ .), tau = tau, data = psid))
  cat(sprintf(paste("Powell's objective: crq %.0f, crq restarted %.0f, vesk median %.0f,",
                    "naive rq (crq's default start) %.0f\n\n"),
              powell_loss(peer$est, tau), powell_loss(again$est, tau),
              powell_loss(q[1, ], tau), powell_loss(naive, tau)))
  invisible(tab)
}

tabs <- Map(side_by_side, taus, c(20261217L, 20261218L))
count <- function(col) {
  hits <- unlist(lapply(tabs, function(t) t[[col]] == "yes"))
  sprintf("%d of %d", sum(hits), length(hits))
}
cat(sprintf("vesk medians within two crq standard errors: %s (crq from its default start), %s (restarted)\n",
            count("within"), count("within_again")))
