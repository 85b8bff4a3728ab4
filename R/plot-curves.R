# plot(type = "curves"): the predicted conditional quantiles of new data,
# rearranged, as curves against a predictor or as the predicted
# conditional distribution of one row.

quantile_curves <- function(fit, newdata, level, ...) {
  if (is.null(newdata))
    stop_arg("type = \"curves\" needs 'newdata': rows along one numeric ",
             "predictor with the others held, or a single row")
  if (!is.data.frame(newdata) || !nrow(newdata))
    stop_arg("'newdata' must be a data frame with at least one row")
  # The rows' groups when newdata names them, otherwise a typical group.
  group_vars <- unlist(lapply(fit$groups$terms, function(t)
    c(all.vars(t$terms), all.vars(t$expr))))
  re_form <- if (length(group_vars) && !all(group_vars %in% names(newdata))) NA
  keep_groups <- length(group_vars) && is.null(re_form)
  several <- length(fit$fits) > 1L
  if (nrow(newdata) == 1L) {
    if (!several)
      stop_arg("a predicted conditional distribution needs a fit at two or ",
               "more quantile levels; with one level give 'newdata' several ",
               "rows along a predictor")
    band <- predict(fit, newdata, interval = "credible", level = level,
                    re_form = re_form, rearrange = TRUE)
    return(distribution_plot(fit, band[1L, , ], level, ...))
  }
  vars <- c(all.vars(stats::delete.response(fit$terms)),
            if (keep_groups) group_vars)
  vars <- intersect(unique(vars), names(newdata))
  varying <- vars[vapply(vars, function(v)
    length(unique(newdata[[v]])) > 1L, TRUE)]
  if (length(varying) != 1L || !is.numeric(newdata[[varying]]))
    stop_arg(sprintf(paste0(
      "type = \"curves\" needs one numeric predictor that varies along the ",
      "rows of 'newdata', the others held, or a single row; %s"),
      if (length(varying) == 1L) sprintf("'%s' is not numeric", varying)
      else if (!length(varying)) "no predictor varies"
      else sprintf("%s vary", paste0("'", varying, "'", collapse = ", "))))
  medians <- predict(fit, newdata, re_form = re_form, rearrange = several)
  medians <- matrix(medians, nrow(newdata),
                    dimnames = list(rownames(newdata), names(fit$fits)))
  curve_plot(fit, newdata[[varying]], varying, medians, ...)
}

# A colour per quantile level, from low to high.
level_colours <- function(count) {
  grDevices::hcl.colors(max(count, 2L), "Viridis")[seq_len(count)]
}

# The posterior medians of each level's conditional quantile (columns of
# `medians`) against the predictor `along`, each curve's level written on
# the right where it ends (labels that would overlap are left out).
curve_plot <- function(fit, along, name, medians, ...) {
  by <- order(along)
  colours <- level_colours(ncol(medians))
  old <- graphics::par(mar = c(4, 4, 2.5, 4))
  on.exit(graphics::par(old))
  graphics::matplot(along[by], medians[by, , drop = FALSE], type = "l",
                    lty = 1, col = colours, xlab = name,
                    ylab = curve_label(fit),
                    main = sprintf("Conditional quantiles%s",
                                   if (ncol(medians) > 1L) ", rearranged" else ""),
                    ...)
  ends <- medians[by[sum(!is.na(along))], ]
  shown <- !is.na(ends)
  graphics::axis(4, at = ends[shown], labels = format(fit$tau)[shown],
                 las = 1, cex.axis = 0.7, tick = FALSE, line = -0.5)
  graphics::mtext("tau", side = 4, line = 2.5, cex = 0.8)
  invisible(medians)
}

# The quantile function of one row read as its distribution function: the
# level against the posterior median of the predicted quantile, with the
# credible band of each level across. `band` is fit, lwr, upr by level.
distribution_plot <- function(fit, band, level, ...) {
  out <- cbind(tau = fit$tau, t(band))
  graphics::plot(range(out[, c("lwr", "upr")], na.rm = TRUE), c(0, 1),
                 type = "n", xlab = curve_label(fit),
                 ylab = "quantile level (tau)",
                 main = "Predicted conditional distribution, rearranged", ...)
  graphics::polygon(c(out[, "lwr"], rev(out[, "upr"])),
                    c(out[, "tau"], rev(out[, "tau"])),
                    col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
  graphics::lines(out[, "fit"], out[, "tau"], type = "b", pch = 19,
                  col = "steelblue4")
  graphics::legend("topleft", bty = "n", cex = 0.8,
                   legend = c("posterior median",
                              sprintf("%g%% credible band", 100 * level)),
                   col = c("steelblue4",
                           grDevices::adjustcolor("steelblue", 0.3)),
                   lty = c(1, NA), pch = c(19, 15), pt.cex = c(1, 2))
  invisible(out)
}

# What the curves' values are: the conditional quantile of the response,
# or of the latent one.
curve_label <- function(fit) {
  if (fit$response == "continuous") "conditional quantile"
  else "conditional quantile of the latent response"
}
