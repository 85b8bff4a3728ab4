#' Plot a fit
#'
#' `type = "quantile"` draws the quantile process: each coefficient's
#' posterior median against the quantile level, with its credible band and,
#' when quantreg is installed and `rq = TRUE`, the estimates of
#' [quantreg::rq()] at the same levels. `type = "trace"` and
#' `type = "density"` show the chains of one quantile level.
#'
#' `type = "curves"` draws predictions at the rows of `newdata`, rearranged
#' so that they never cross (`predict(rearrange = TRUE)`, see
#' [predict.vesk()]; a fit at one level has nothing to rearrange). When
#' one numeric predictor varies along the rows of `newdata` and the others
#' are held, it draws the posterior median of each level's conditional
#' quantile against that predictor: the fitted quantile curves. When
#' `newdata` has a single row, it draws the predicted conditional
#' distribution of that row: the quantile level against the posterior
#' median of the predicted quantile, the row's conditional distribution
#' function read at the fitted levels, with the credible band of each
#' level (a fit at two or more levels). For a binary, censored or ordinal
#' response the quantiles are those of the latent response. For a fit
#' with group terms they are those of the rows' groups when `newdata`
#' holds the grouping variables, otherwise of a typical group.
#'
#' `type = "smooths"` draws, for each smooth term of the formula (`s(x)`,
#' one panel per level of a factor `by`), each level's conditional
#' quantile along the smooth's variable with its credible band, the
#' other variables held at typical values (numbers at their medians,
#' factors at their most frequent level, a typical group for a fit with
#' group terms); a smooth of two variables (`t2(x, z)`) is drawn as the
#' contours of each level's posterior median.
#'
#' With `adjust = TRUE` the bands of the quantile process are adjusted
#' (Yang, Wang and He 2016, see [vesk-intervals]): at each level, the
#' posterior median plus or minus the normal quantile times the adjusted
#' standard deviation, the intervals of `confint(adjust = TRUE)`, which
#' read as pointwise confidence bands. They need a continuous response and
#' the normal prior, and cover the intercept and coefficients only.
#'
#' @param x A fit from [vesk()].
#' @param type `"quantile"`, `"trace"`, `"density"`, `"curves"` or
#'   `"smooths"`.
#' @param pars Names of the parameters to show; by default the intercept,
#'   the coefficients and (for traces and densities) `scale`; for an
#'   ordinal response the free cut-points in place of `scale`; for a fit
#'   with group terms also their standard deviations (`sd_g__x`; name the
#'   correlations, `cor_g__x__z`, to show them).
#' @param tau For traces and densities, the quantile level to show; by
#'   default the first.
#' @param level Probability of the band.
#' @param newdata For `type = "curves"`, a data frame: rows along one
#'   numeric predictor with the others held, or a single row.
#' @param adjust Draw adjusted bands rather than credible ones
#'   (`type = "quantile"` only).
#' @param rq Overlay the estimates of [quantreg::rq()] (continuous response,
#'   quantreg installed).
#' @param rearrange For `type = "smooths"`, sort each posterior draw's
#'   quantiles across the levels (see [predict.vesk()]) so that the curves
#'   and their bands come from quantile curves that do not cross.
#' @param ... Further graphical parameters for [graphics::plot()]; any other
#'   argument is an error.
#' @return `x`, invisibly; for `type = "smooths"` a list by panel of the
#'   grid and the bands drawn (rows by fit, lwr, upr by level); for
#'   `type = "curves"` what it drew, invisibly:
#'   along a predictor, the matrix of posterior medians of the (rearranged)
#'   quantiles, rows of `newdata` by level; for a single row, a matrix
#'   with a row per level and columns `tau`, `fit`, `lwr` and `upr`.
#' @examples
#' fit <- vesk(stack.loss ~ ., tau = c(0.2, 0.5, 0.8), data = stackloss,
#'             iter = 1000, burnin = 200)
#' plot(fit)
#' plot(fit, adjust = TRUE)
#' plot(fit, type = "trace", tau = 0.5)
#' held <- data.frame(Air.Flow = 50:80, Water.Temp = 20, Acid.Conc. = 87)
#' plot(fit, type = "curves", newdata = held)
#' plot(fit, type = "curves", newdata = held[1, ])
#' @export
plot.vesk <- function(x, type = c("quantile", "trace", "density", "curves",
                                  "smooths"),
                      pars = NULL, tau = NULL, level = 0.9, rq = TRUE,
                      adjust = FALSE, newdata = NULL, rearrange = FALSE, ...) {
  check_graphical(...)
  type <- match.arg(type)
  level <- check_probability(level, "level")
  if (!isFALSE(rearrange) && type != "smooths")
    stop_arg("'rearrange' is for type = \"smooths\"; type = \"curves\" ",
             "rearranges always")
  if (type == "smooths") {
    if (!is.null(pars) || !is.null(tau) || !is.null(newdata))
      stop_arg("type = \"smooths\" draws every smooth at every level and ",
               "takes no 'pars', 'tau' or 'newdata'")
    return(smooth_plots(x, level, rearrange, ...))
  }
  if (!is.null(newdata) && type != "curves")
    stop_arg("'newdata' is for type = \"curves\"")
  if (type == "curves" && (!is.null(pars) || !is.null(tau)))
    stop_arg("type = \"curves\" draws every level and takes no 'pars' or ",
             "'tau'")
  if (check_flag(adjust, "adjust")) {
    if (type != "quantile")
      stop_arg("adjust = TRUE is for the bands of type = \"quantile\"")
    check_adjustable(x)
    if (!is.null(pars) && !all(pars %in% coef_columns(x)))
      stop_arg("with adjust = TRUE 'pars' must name the intercept or ",
               "coefficients: ", paste(coef_columns(x), collapse = ", "))
  }
  if (type == "curves") return(quantile_curves(x, newdata, level, ...))
  if (type == "quantile") {
    pars <- pars %||% c(coef_columns(x), free_cut_names(x), group_sds(x))
    check_pars(x, pars)
    quantile_process(x, pars, level, rq, adjust, ...)
  } else {
    k <- if (is.null(tau)) 1L else match_tau(tau, x$tau, one = TRUE)
    # an ordinal response's scale is held at 1: its cut-points instead
    pars <- pars %||% c(coef_columns(x), free_cut_names(x),
                        if (x$response != "ordinal") "scale", group_sds(x))
    check_pars(x, pars)
    chain_plots(x, k, pars, type, ...)
  }
  invisible(x)
}

# plot()'s `...` goes on to graphics::plot(): graphical parameters and
# the arguments of plot.default() that the panels do not set themselves.
# Any other name is an error that names it.
check_graphical <- function(...) {
  check_unused("plot", ..., .allowed = c(
    graphical_parameters, "xlim", "log", "sub", "ann", "axes", "frame.plot",
    "panel.first", "panel.last", "asp"))
}

# The names of par(), which graphics::plot() takes in its `...`.
graphical_parameters <- c(
  "adj", "ann", "ask", "bg", "bty", "cex", "cex.axis", "cex.lab",
  "cex.main", "cex.sub", "col", "col.axis", "col.lab", "col.main",
  "col.sub", "crt", "err", "family", "fg", "fig", "fin", "font",
  "font.axis", "font.lab", "font.main", "font.sub", "lab", "las", "lend",
  "lheight", "ljoin", "lmitre", "lty", "lwd", "mai", "mar", "mex", "mfcol",
  "mfg", "mfrow", "mgp", "mkh", "new", "oma", "omd", "omi", "page", "pch",
  "pin", "plt", "ps", "pty", "smo", "srt", "tck", "tcl", "usr", "xaxp",
  "xaxs", "xaxt", "xlog", "xpd", "yaxp", "yaxs", "yaxt", "ylbias", "ylog")

# The standard deviations of the group terms, which the plots show by
# default (their correlations on request).
group_sds <- function(x) {
  grep("^sd_", group_columns(x), value = TRUE)
}

check_pars <- function(x, pars) {
  known <- colnames(x$fits[[1]]$chains[[1]])
  if (!is.character(pars) || !all(pars %in% known))
    stop_arg("'pars' must name parameters of the fit: ",
             paste(known, collapse = ", "))
}

# Panels for `count` parameters, with a line on top for the model.
panel_layout <- function(count) {
  cols <- if (count <= 3L) count else ceiling(sqrt(count))
  graphics::par(mfrow = c(ceiling(count / cols), cols),
                mar = c(4, 3, 2.5, 1), mgp = c(2, 0.7, 0), oma = c(0, 0, 1.5, 0))
}

# The model that was fitted, above the panels.
model_title <- function(x) {
  graphics::mtext(model_line(x$response, prior_label(x$prior), x$censoring,
                             x$levels),
                  side = 3, outer = TRUE, line = 0.2, cex = 0.8)
}

# The median and band ends of each parameter in `pars` at every level, for
# the quantile process: rows median, lower, upper, a column per parameter;
# credible bands from the draws, or adjusted ones.
process_bands <- function(fit, pars, probs, adjust = FALSE) {
  lapply(seq_along(fit$fits), function(k) {
    draws <- pooled_draws(fit, k)[, pars, drop = FALSE]
    median <- apply(draws, 2L, stats::median)
    if (!adjust)
      return(rbind(median = median, apply(draws, 2L, stats::quantile,
                                          probs = probs, names = FALSE)))
    sd <- adjusted_sd(fit, k, pars)
    rbind(median = median, t(normal_ends(median, sd, probs)))
  })
}

quantile_process <- function(x, pars, level, rq, adjust, ...) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  stats_of <- process_bands(x, pars, probs, adjust)
  reference <- NULL
  # rq() fits the quantiles of the rows without their groups, and a
  # smooth's columns without its penalty: no reference for a model with
  # group or smooth terms
  if (rq && x$response == "continuous" && is.null(x$groups) &&
      is.null(x$smooths) &&
      requireNamespace("quantreg", quietly = TRUE)) {
    reference <- tryCatch(rq_reference(x), error = function(e) NULL)
  }
  old <- panel_layout(length(pars))
  on.exit(graphics::par(old))
  for (p in pars) {
    est <- vapply(stats_of, function(s) s[, p], numeric(3))
    ref <- if (!is.null(reference) && p %in% rownames(reference)) reference[p, ]
    ylim <- range(est, ref, na.rm = TRUE)
    graphics::plot(x$tau, est[1, ], type = "n", ylim = ylim,
                   xlab = "quantile level (tau)", ylab = value_label(x, p),
                   main = p, ...)
    graphics::polygon(c(x$tau, rev(x$tau)), c(est[2, ], rev(est[3, ])),
                      col = grDevices::adjustcolor("steelblue", 0.3),
                      border = NA)
    graphics::lines(x$tau, est[1, ], type = "b", pch = 19, col = "steelblue4")
    if (!is.null(ref))
      graphics::lines(x$tau, ref, type = "b", lty = 2, pch = 1,
                      col = "firebrick")
    graphics::abline(h = 0, col = "grey60", lty = 3)
  }
  quantile_legend(level, !is.null(reference), adjust)
  model_title(x)
}

# What a panel's values are, for its y-axis.
value_label <- function(x, p) {
  if (p == "(Intercept)") return("intercept")
  if (p == "scale") return("scale of the likelihood")
  if (p %in% x$coefnames) return("coefficient")
  if (p %in% free_cut_names(x)) return("cut-point (latent scale)")
  if (startsWith(p, "sd_")) return("standard deviation of the group effects")
  if (startsWith(p, "cor_")) return("correlation of the group effects")
  "value"
}

# The legend of the quantile process, in the last panel's corner.
quantile_legend <- function(level, with_rq, adjust = FALSE) {
  labels <- c("posterior median",
              sprintf("%g%% %s band", 100 * level,
                      if (adjust) "adjusted" else "credible"),
              if (with_rq) "quantreg::rq estimate")
  graphics::legend("topleft", legend = labels, bty = "n", cex = 0.8,
                   col = c("steelblue4", grDevices::adjustcolor("steelblue", 0.3),
                           if (with_rq) "firebrick"),
                   lty = c(1, NA, if (with_rq) 2), pch = c(19, 15, if (with_rq) 1),
                   pt.cex = c(1, 2, if (with_rq) 1))
}

# quantreg::rq estimates at the fitted levels, in the fit's columns; with
# an offset, those of the response less it, the model whose coefficients
# the fit's are (rq() itself reads no offset).
rq_reference <- function(x) {
  design <- cbind(if (x$intercept) 1, as.matrix(x$x))
  y <- if (is.null(x$offset)) x$y else x$y - x$offset
  est <- vapply(x$tau, function(t) {
    stats::coef(if (is.null(x$weights)) quantreg::rq.fit(design, y, tau = t)
                else quantreg::rq.wfit(design, y, tau = t,
                                       weights = x$weights))
  }, numeric(ncol(design)))
  matrix(est, ncol(design), dimnames = list(coef_columns(x), NULL))
}

chain_plots <- function(x, k, pars, type, ...) {
  chains <- x$fits[[k]]$chains
  colours <- grDevices::hcl.colors(max(length(chains), 2L), "Dark 3")
  old <- panel_layout(length(pars))
  on.exit(graphics::par(old))
  for (p in pars) {
    values <- lapply(chains, function(ch) ch[, p])
    title <- sprintf("%s, tau = %s", p, format(x$tau[k]))
    if (type == "trace") {
      iters <- x$iter - rev(seq_along(values[[1]]) - 1L) * x$thin
      graphics::plot(range(iters), range(unlist(values)), type = "n",
                     xlab = "iteration", ylab = value_label(x, p), main = title, ...)
      for (c in seq_along(values))
        graphics::lines(iters, values[[c]], col = colours[c])
      if (p == pars[1] && length(values) > 1)
        graphics::legend("topright", legend = paste("chain", seq_along(values)),
                         col = colours[seq_along(values)], lty = 1, bty = "n",
                         cex = 0.7)
    } else {
      dens <- lapply(values, stats::density)
      graphics::plot(range(vapply(dens, function(d) range(d$x), numeric(2))),
                     c(0, max(vapply(dens, function(d) max(d$y), 0))),
                     type = "n", xlab = value_label(x, p), ylab = "density",
                     main = title, ...)
      for (c in seq_along(dens))
        graphics::lines(dens[[c]], col = colours[c])
    }
  }
  model_title(x)
}
