# plot(type = "smooths"): each smooth term's quantile curves, the other
# predictors held at typical values.

# The typical value of each variable of the data: the median of a number,
# the most frequent level of a factor or text (its first among ties),
# FALSE or TRUE as the more frequent for a logical; one row.
typical_values <- function(data) {
  out <- lapply(data, function(v) {
    if (is.factor(v) || is.character(v)) {
      f <- factor(v)
      factor(names(which.max(table(f))), levels = levels(f))
    } else if (is.logical(v)) {
      mean(v, na.rm = TRUE) > 0.5
    } else if (is.numeric(v) && is.null(dim(v))) {
      stats::median(v, na.rm = TRUE)
    }
  })
  out <- out[!vapply(out, is.null, TRUE)]
  as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
}

# The ranges of the numeric variables of the data.
variable_ranges <- function(data) {
  numeric <- vapply(data, function(v) is.numeric(v) && is.null(dim(v)), TRUE)
  lapply(data[numeric], range, na.rm = TRUE)
}

smooth_plots <- function(fit, level, rearrange, points = 100L, ...) {
  if (is.null(fit$smooths))
    stop_arg("type = \"smooths\" is for a fit with smooth terms such as s(x)")
  several <- length(fit$fits) > 1L
  if (check_flag(rearrange, "rearrange") && !several)
    stop_arg(sprintf(paste0(
      "rearrange = TRUE sorts the quantile curves across the quantile ",
      "levels, and the fit has one level (tau = %s): there is nothing to ",
      "sort"), format(fit$tau)))
  panels <- smooth_panels(fit, points)
  old <- panel_layout(length(panels))
  on.exit(graphics::par(old))
  re_form <- if (!is.null(fit$groups)) NA
  drawn <- lapply(panels, function(panel) {
    band <- predict(fit, panel$grid, interval = "credible", level = level,
                    re_form = re_form, rearrange = rearrange)
    band <- array(band, c(nrow(panel$grid), 3L, length(fit$fits)),
                  list(NULL, c("fit", "lwr", "upr"), names(fit$fits)))
    if (length(panel$along) == 1L) smooth_curve_panel(fit, panel, band, level, ...)
    else smooth_surface_panel(fit, panel, band, ...)
    list(grid = panel$grid, band = band)
  })
  names(drawn) <- vapply(panels, `[[`, "", "title")
  invisible(drawn)
}

# One panel per smooth (and per level of a factor `by`): a grid along its
# variable (or a square grid over its two), the fit's other variables at
# their typical values.
smooth_panels <- function(fit, points) {
  typical <- fit$smooths$typical
  ranges <- fit$smooths$ranges
  out <- list()
  for (s in fit$smooths$terms) {
    along <- s$variables
    if (length(along) > 2L) next
    side <- if (length(along) == 1L) points else 30L
    axes <- lapply(along, function(v) seq(ranges[[v]][1L], ranges[[v]][2L],
                                          length.out = side))
    names(axes) <- along
    grid <- expand.grid(axes, KEEP.OUT.ATTRS = FALSE)
    rest <- setdiff(names(typical), along)
    grid[rest] <- typical[rep(1L, nrow(grid)), rest, drop = FALSE]
    title <- s$label
    by_level <- s$smooth$by.level
    if (!is.null(s$by) && !is.null(by_level)) {
      grid[[s$by]] <- factor(by_level, levels = levels(typical[[s$by]]))
    }
    out[[length(out) + 1L]] <- list(grid = grid, along = along, title = title,
                                    axes = axes)
  }
  if (!length(out))
    stop_arg("type = \"smooths\" draws smooths of one or two variables; ",
             "this fit has none")
  out
}

smooth_curve_panel <- function(fit, panel, band, level, ...) {
  x <- panel$grid[[panel$along]]
  colours <- level_colours(dim(band)[3L])
  graphics::plot(range(x), range(band, na.rm = TRUE), type = "n",
                 xlab = panel$along, ylab = curve_label(fit),
                 main = panel$title, ...)
  for (k in seq_len(dim(band)[3L])) {
    graphics::polygon(c(x, rev(x)), c(band[, "lwr", k], rev(band[, "upr", k])),
                      col = grDevices::adjustcolor(colours[k], 0.25),
                      border = NA)
    graphics::lines(x, band[, "fit", k], col = colours[k], lwd = 2)
  }
  graphics::legend("topleft", bty = "n", cex = 0.75,
                   legend = c(sprintf("tau = %s", format(fit$tau)),
                              sprintf("%g%% credible bands", 100 * level)),
                   col = c(colours, grDevices::grey(0.5, 0.4)),
                   lty = c(rep(1, length(colours)), NA),
                   pch = c(rep(NA, length(colours)), 15), pt.cex = 2)
}

smooth_surface_panel <- function(fit, panel, band, ...) {
  colours <- level_colours(dim(band)[3L])
  first <- TRUE
  for (k in seq_len(dim(band)[3L])) {
    z <- matrix(band[, "fit", k], length(panel$axes[[1L]]))
    graphics::contour(panel$axes[[1L]], panel$axes[[2L]], z, add = !first,
                      col = colours[k], xlab = panel$along[1L],
                      ylab = panel$along[2L], main = panel$title, ...)
    first <- FALSE
  }
}
