# An ordinal fit on a real ordered response beside a peer, run as a black
# box: MASS::housing's satisfaction (Sat: Low < Medium < High) against the
# influence on management (Infl), type of housing (Type) and contact with
# other residents (Cont), 1681 respondents in 72 rows counted by Freq.
# vesk's ordinal quantile fit at tau = 0.25, 0.5 and 0.75 (normal prior,
# the defaults: 4 chains of 6000 iterations, 1500 burn-in) beside
# MASS::polr's proportional-odds (logistic) fit, by the probability of
# each category in each of the 24 cells of the design, their in-sample log
# score, and the coefficients.
#
# The counts are frequencies, so each respondent is a row of the vesk fit
# (the data expanded by Freq) and Freq is polr's weights, which multiply
# its log-likelihood. vesk's case weights are not frequencies: a row's
# weight is the rate of its latent error (see ?vesk, Case weights), so
# vesk(weights = Freq) on the 72 rows fits another model; its
# probabilities are shown too, as a reminder that frequencies must be
# expanded.
#
# bqror, the reference implementation of this model, was not installed
# (it needs GGally and NPflow, and the house's rules keep other
# implementations of these samplers off the machine), so the comparison is
# with polr, a different model of the same data: agreement is expected in
# the category probabilities, which both fit to the same cells, not in the
# coefficients, which are on different latent scales (logistic of scale 1
# for polr, asymmetric Laplace of scale 1 for vesk).
#
# Run from the repository root (about three minutes on two busy cores):
#   R_LIBS=.lib Rscript bench/ordinal.R
#
# Measured in one run (R 4.2.2, two cores; the three levels' 12 chains
# took 65 s of processor time and 65 s elapsed):
#   R-hat at most 1.002, bulk ESS at least 1821 (tau = 0.75; 4371 and 2960
#   at 0.5 and 0.25), tail ESS at least 4345.
#   Category probabilities of the 24 cells, absolute differences:
#                      from polr's       from the observed shares
#                      largest  mean     largest  mean    log score
#     vesk tau = 0.25   0.106   0.039     0.160   0.063    -1756.9
#     vesk tau = 0.5    0.033   0.011     0.155   0.051    -1741.1
#     vesk tau = 0.75   0.120   0.036     0.164   0.056    -1750.9
#     vesk 0.5, Freq as weights
#                       0.360   0.184     0.371   0.188    -2577.5
#     polr                  -       -     0.149   0.050    -1739.6
#   polr's probabilities lie within vesk's 95% intervals in 98.6% of the
#   72 cell-categories at tau = 0.5 (61% at 0.25, 67% at 0.75: the models
#   differ in the tails of the latent error, the median's symmetric
#   Laplace being nearest polr's logistic).
#   Coefficients (polr | vesk at 0.25, 0.5, 0.75):
#     InflMedium     0.566 | 0.796 0.721 0.904
#     InflHigh       1.289 | 1.819 1.628 2.343
#     TypeApartment -0.572 | -0.855 -0.711 -0.991
#     TypeAtrium    -0.366 | -0.376 -0.495 -0.744
#     TypeTerrace   -1.091 | -1.677 -1.324 -1.866
#     ContHigh       0.360 | 0.757 0.417 0.450
#     Medium|High    1.187 | 2.112 1.482 2.345 (polr's zeta[2] - zeta[1])
#   At tau = 0.5 vesk's coefficients and cut-point are polr's times 1.16
#   to 1.35 (1.22 to 1.27 for the four largest): the same linear
#   predictor on a latent scale about 1.25 times wider, as the symmetric
#   Laplace error of scale 1 (standard deviation 2.83) is wider than the
#   standard logistic (1.81). Same signs and order everywhere. Freq given
#   as case weights (the rate of each row's latent error) fits another
#   model, far from both: frequencies must be expanded into rows.

library(vesk)
housing <- MASS::housing
people <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
rownames(people) <- NULL
cells <- housing[housing$Sat == "Low", c("Infl", "Type", "Cont")]
rownames(cells) <- NULL

polr <- MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing,
                   Hess = TRUE)
p_polr <- stats::predict(polr, newdata = cells, type = "probs")

# the observed shares of each cell, the saturated model's probabilities
observed <- t(vapply(seq_len(nrow(cells)), function(i) {
  rows <- housing[housing$Infl == cells$Infl[i] &
                    housing$Type == cells$Type[i] &
                    housing$Cont == cells$Cont[i], ]
  rows$Freq[order(rows$Sat)] / sum(rows$Freq)
}, numeric(3)))

# in-sample log score over the respondents: sum of log P(own category)
log_score <- function(p) {
  key <- paste(people$Infl, people$Type, people$Cont)
  row <- match(key, paste(cells$Infl, cells$Type, cells$Cont))
  sum(log(p[cbind(row, as.integer(people$Sat))]))
}

taus <- c(0.25, 0.5, 0.75)
set.seed(2026)
time <- system.time(
  fit <- vesk(Sat ~ Infl + Type + Cont, tau = taus, data = people,
              control = vesk_control(progress = FALSE)))
set.seed(2027)
fit_w <- suppressMessages(suppressWarnings(
  vesk(Sat ~ Infl + Type + Cont, tau = 0.5, data = housing, weights = Freq,
       control = vesk_control(progress = FALSE))))

p_vesk <- predict(fit, newdata = cells, type = "prob", interval = "credible")
p_w <- predict(fit_w, newdata = cells, type = "prob")

cat(sprintf("vesk fit: %.1f s elapsed, %.1f s of processor time\n",
            time[["elapsed"]], time[["user.self"]] + time[["sys.self"]]))
print(fit)

differences <- function(p, against)
  c(max = max(abs(p - against)), mean = mean(abs(p - against)))
rows <- list()
for (k in seq_along(taus)) {
  p <- p_vesk[[k]][, "fit", ]
  covered <- mean(p_polr >= p_vesk[[k]][, "lwr", ] &
                    p_polr <= p_vesk[[k]][, "upr", ])
  rows[[k]] <- c(vs_polr = differences(p, p_polr),
                 vs_observed = differences(p, observed),
                 polr_in_95 = covered, log_score = log_score(p))
}
rows[[length(rows) + 1L]] <- c(vs_polr = differences(p_w, p_polr),
                               vs_observed = differences(p_w, observed),
                               polr_in_95 = NA, log_score = log_score(p_w))
rows[[length(rows) + 1L]] <- c(vs_polr = c(max = 0, mean = 0),
                               vs_observed = differences(p_polr, observed),
                               polr_in_95 = NA, log_score = log_score(p_polr))
table <- do.call(rbind, rows)
rownames(table) <- c(sprintf("vesk tau=%g", taus),
                     "vesk tau=0.5, weights = Freq", "polr")
cat("\nCategory probabilities of the 24 cells: largest and mean absolute",
    "difference\nfrom polr's and from the observed shares; share of polr's",
    "within vesk's\n95% intervals; in-sample log score of the 1681",
    "respondents\n")
print(round(table, 3))

cat("\nThe probabilities of the first six cells (Low, Medium, High)\n")
side <- cbind(cells, observed = round(observed, 3),
              polr = round(p_polr, 3),
              vesk_0.5 = round(p_vesk[[2]][, "fit", ], 3))
print(utils::head(side))

cat("\nCoefficients: polr (logistic latent scale) and vesk (asymmetric",
    "Laplace latent scale);\nthe last row is the free cut-point",
    "(polr's zeta[2] - zeta[1])\n")
est <- cbind(polr = c(stats::coef(polr), diff(polr$zeta)),
             rbind(coef(fit)[-1, ], vesk:::cut_medians(fit)))
print(round(est, 3))
cat("\nRatio of vesk's to polr's coefficients (a common ratio means the",
    "same\nlinear predictor up to the latent scale)\n")
print(round(est[, -1] / est[, 1], 2))
