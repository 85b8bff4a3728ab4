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
# replicates; about 40 s in all):
#   MEASURED
#
# Powell's estimator minimises the check loss of the censored quantile
# max(0, x'b); vesk's posterior is that of the asymmetric Laplace
# likelihood of the censored response, in which a censored row counts
# through the probability of lying below 0. The two agree to first order,
# not exactly.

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
  cat(sprintf("Powell's objective: crq %.0f, crq restarted %.0f, vesk median %.0f\n\n",
              powell_loss(peer$est, tau), powell_loss(again$est, tau),
              powell_loss(q[1, ], tau)))
  invisible(tab)
}

tabs <- Map(side_by_side, taus, c(20261217L, 20261218L))
count <- function(col) {
  hits <- unlist(lapply(tabs, function(t) t[[col]] == "yes"))
  sprintf("%d of %d", sum(hits), length(hits))
}
cat(sprintf("vesk medians within two crq standard errors: %s (crq from its default start), %s (restarted)\n",
            count("within"), count("within_again")))
