# Adjusted intervals where summary(), plot() and predict() show intervals:
# the posterior median (of a coefficient, or of the linear predictor) plus
# or minus the normal quantile times the standard deviation from the
# adjusted covariance of coef_vcov().

# The ends of central intervals of probability content probs[2] - probs[1]
# around `centre`, normal with standard deviations `sd`: a column per end.
normal_ends <- function(centre, sd, probs) {
  cbind(centre + stats::qnorm(probs[1L]) * sd,
        centre + stats::qnorm(probs[2L]) * sd)
}

# The adjusted standard deviations of the named coefficients at level k.
adjusted_sd <- function(fit, k, cols = coef_columns(fit)) {
  sqrt(diag(coef_vcov(fit, k, adjust = TRUE)))[cols]
}

# A summary table of level k (columns mean, median, sd and the interval's
# ends) with the sd and interval of the intercept and coefficients
# adjusted; other rows, such as the scale, keep their posterior summaries.
adjusted_table <- function(tab, fit, k, probs) {
  cols <- coef_columns(fit)
  sd <- adjusted_sd(fit, k, cols)
  tab[cols, "sd"] <- sd
  tab[cols, 4:5] <- normal_ends(tab[cols, "median"], sd, probs)
  tab
}

# The line that print.summary.vesk() shows for adjusted tables.
adjusted_note <- paste0(
  "The sd and intervals of the intercept and coefficients are adjusted for ",
  "the working likelihood (Yang, Wang and He 2016); those of the scale are ",
  "posterior.")

# Confidence intervals of the linear predictor at the rows of x for level
# k: the posterior median of alpha + x beta (predict()'s estimate) plus or
# minus the normal quantile times sqrt(z' Sigma_adj z), z = (1, x) the row
# with its intercept column. Columns fit, lwr, upr, as linear_predictor().
confidence_band <- function(fit, k, x, probs) {
  centre <- linear_predictor(fit, k, x)[, "fit"]
  z <- if (fit$intercept) cbind(`(Intercept)` = rep(1, nrow(x)), x) else x
  v <- coef_vcov(fit, k, adjust = TRUE)[coef_columns(fit), coef_columns(fit)]
  sd <- sqrt(rowSums((z %*% v) * z))
  ends <- normal_ends(centre, sd, probs)
  cbind(fit = centre, lwr = ends[, 1L], upr = ends[, 2L])
}
