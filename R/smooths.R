# Smooth terms: s() and t2() in the formula, with mgcv's syntax.
#
# Each smooth is built by mgcv: smoothCon() makes its basis and penalties,
# with the identifiability constraint absorbed (the model has an
# intercept) and used for new data too, and smooth2random() rewrites it in mixed-model form: columns
# that no penalty touches, which are ordinary coefficients, and one block
# of columns per penalty whose coefficients are independent normal with a
# variance of their own. The samplers take the penalised blocks as the
# design's last columns and draw each block's variance under the half-t
# prior of its standard deviation (`smooth_prior`, made by prior_group()),
# in the same sweep as the coefficients. New data get the same columns
# from mgcv's PredictMat() and the mixed-model form's linear map.

# The formula's smooth terms, NULL when it has none: mgcv's reading of it
# (interpret.gam()), its parametric part and the specifications of its
# smooths.
smooth_formula <- function(formula) {
  if (!inherits(formula, "formula") || !has_smooth_call(formula[[length(formula)]]))
    return(NULL)
  called <- smooth_calls(formula[[length(formula)]])
  tensor <- intersect(called, c("te", "ti"))
  if (length(tensor))
    stop_arg(sprintf(paste(
      "%s() tensor products are not fitted: their penalties can't be",
      "written as independent variances; use t2() instead"), tensor[1]))
  if ("." %in% all.vars(formula))
    stop_arg("a formula with smooth terms must name its predictors: '.' is ",
             "not expanded there")
  read <- tryCatch(mgcv::interpret.gam(formula), error = function(e)
    stop_arg(sprintf("the smooth terms can't be read: %s", conditionMessage(e))))
  parametric <- read$pf
  environment(parametric) <- environment(formula)
  list(parametric = parametric, specs = read$smooth.spec)
}

# The formula with each smooth replaced by its variables, from which the
# model frame is built.
smooth_frame_formula <- function(formula) {
  out <- mgcv::interpret.gam(formula)$fake.formula
  environment(out) <- environment(formula)
  out
}

smooth_heads <- c("s", "t2", "te", "ti")

has_smooth_call <- function(e) length(smooth_calls(e)) > 0L

# The smooth functions called in expression e (outside a group term's
# bar, which smooths do not enter).
smooth_calls <- function(e) {
  if (!is.call(e)) return(character())
  head <- e[[1L]]
  name <- if (is.name(head)) as.character(head)
          else if (is.call(head) && identical(head[[1L]], as.name("::")))
            as.character(head[[3L]])
          else ""
  if (name %in% smooth_heads) return(name)
  unique(unlist(lapply(as.list(e)[-1L], smooth_calls)))
}

# The smooths of the model frame `frame`: for each of mgcv's smooths (one
# per level of a factor `by`), its object as smoothCon() made it (kept for
# PredictMat(), without its model matrix), the linear map from its basis
# to smooth2random()'s mixed-model columns (unpenalised, then each
# penalty's), which of those are unpenalised and which each penalty's,
# and their names. The
# unpenalised columns are named label_1, label_2, ...; a penalty's
# coefficients s_label[1], ... (s_label_j[1], ... for the j-th of several)
# and its standard deviation sds_label (sds_label_j), as brms names them.
smooth_terms <- function(specs, frame) {
  data <- as.data.frame(frame)
  out <- list()
  for (spec in specs) {
    # modCon = 3: the constraint of the fit is also the one of new data
    # (t2() would otherwise predict under another)
    made <- tryCatch(mgcv::smoothCon(spec, data = data, knots = NULL,
                                     absorb.cons = TRUE, modCon = 3),
                     error = function(e) smooth_refused(spec, data,
                                                        conditionMessage(e)))
    for (sm in made) {
      if (!all(is.finite(sm$X))) smooth_refused(spec, data, "")
      re <- tryCatch(mgcv::smooth2random(sm, "", type = 2L),
                     error = function(e) smooth_refused(spec, data,
                       conditionMessage(e), sprintf(paste(
                         "the smooth %s can't be written with independent",
                         "variances (bs = \"%s\")"), sm$label,
                         class(sm)[1L])))
      # the mixed-model columns are linear in the basis: the map from the
      # basis to them, solved on the fitted rows, where it is exact
      columns <- do.call(cbind, c(list(re$Xf), re$rand))
      if (!all(is.finite(columns))) smooth_refused(spec, data, "")
      map <- qr.coef(qr(sm$X), columns)
      if (anyNA(map))
        stop_arg(sprintf(paste(
          "the smooth %s has fewer distinct rows than basis functions;",
          "give it a smaller basis (k)"), sm$label))
      nfixed <- ncol(re$Xf)
      sizes <- vapply(re$rand, ncol, 0L)
      npen <- length(sizes)
      label <- sm$label
      suffix <- if (npen > 1L) paste0("_", seq_len(npen)) else ""
      blocks <- lapply(seq_len(npen), function(j)
        nfixed + sum(sizes[seq_len(j - 1L)]) + seq_len(sizes[j]))
      sm$X <- NULL
      out[[length(out) + 1L]] <- list(
        label = label, smooth = sm, map = unname(map),
        fixed = seq_len(nfixed), blocks = blocks,
        fixed_names = if (nfixed) paste0(label, "_", seq_len(nfixed))
                      else character(),
        penalised_names = unlist(lapply(seq_len(npen), function(j)
          paste0("s_", label, suffix[j], "[", seq_len(sizes[j]), "]"))),
        sd_names = paste0("sds_", label, suffix),
        variables = spec$term, by = if (spec$by != "NA") spec$by,
        by_levels = if (spec$by != "NA" && !is.numeric(data[[spec$by]]))
          levels(factor(data[[spec$by]])))
    }
  }
  out
}

# A smooth that mgcv can't build, in the user's words. Arithmetic that
# overflowed (mgcv's "NA/NaN/Inf in foreign function call", or a basis
# that is not finite) comes from a variable of too extreme a scale, which
# is named with its range; a variable with fewer distinct values than the
# basis has functions gets the smaller k that fits them, or a factor.
# Any other reason is mgcv's own. `what` is the message's opening.
smooth_refused <- function(spec, data, reason,
                           what = sprintf("the smooth %s can't be built",
                                          spec$label)) {
  vars <- intersect(spec$term, names(data))
  numeric <- vars[vapply(vars, function(v) is.numeric(data[[v]]), TRUE)]
  if (!nzchar(reason) || grepl("NA/NaN/Inf", reason, fixed = TRUE)) {
    # the variable furthest from unit scale, in its largest value or its
    # spread
    size <- vapply(numeric, function(v) {
      r <- range(data[[v]][is.finite(data[[v]])])
      top <- max(abs(r))
      spread <- diff(r)
      max(abs(log10(c(if (top > 0) top, if (spread > 0) spread))), 0)
    }, 0)
    if (length(size)) {
      v <- numeric[which.max(size)]
      r <- range(data[[v]][is.finite(data[[v]])])
      stop_arg(sprintf(paste(
        "%s: the scale of variable '%s' is too extreme for the arithmetic of",
        "its basis (its values range from %s to %s); rescale it in the data",
        "to values of order 1 (divide it by %s, say)"),
        what, v, format(r[1L], digits = 3), format(r[2L], digits = 3),
        format(10^round(log10(max(abs(r), diff(r)))), digits = 1)))
    }
  }
  if (grepl("unique", reason, fixed = TRUE) && length(vars)) {
    distinct <- nrow(unique(data[vars]))
    one <- length(vars) == 1L && !inherits(spec, "t2.smooth.spec")
    stop_arg(sprintf(paste(
      "%s: %s %d distinct value%s, fewer than its basis needs (%s);",
      "give it a smaller basis%s%s"),
      what, if (length(vars) > 1L) paste("its variables have")
            else sprintf("variable '%s' has", vars), distinct,
      if (distinct == 1L) "" else "s",
      if (isTRUE(spec$bs.dim > 0)) sprintf("k = %d", spec$bs.dim)
      else "its default k",
      if (one) sprintf(", as in s(%s, k = %d)", vars, distinct)
      else " (a lower k)",
      if (one) sprintf(", or treat %s as a factor", vars) else ""))
  }
  stop_arg(sprintf("%s: %s", what, reason))
}

# Smooths whose variable is nearly a function of a factor among the fixed
# terms (ages nearly the same at each level of an occasion): any curve in
# it then lies nearly within what the factor's levels fit, so the data can
# hardly tell the two apart. A data frame of the smooth, its variable, the
# factor that explains most of the variable's variance and that share, for
# shares of at least 0.999. `terms` are the fixed part's, `frame` holds
# every variable.
smooth_nesting <- function(smooths, frame, terms) {
  fixed <- vapply(as.list(attr(terms, "variables"))[-1L], deparse_name, "")
  if (attr(terms, "response") == 1L) fixed <- fixed[-1L]
  factors <- Filter(function(v) v %in% names(frame) &&
                      (is.factor(frame[[v]]) || is.character(frame[[v]]) ||
                         is.logical(frame[[v]])), fixed)
  out <- data.frame(label = character(), variable = character(),
                    factor = character(), share = numeric())
  if (!length(factors)) return(out)
  for (sm in smooths) {
    for (v in sm$variables) {
      value <- frame[[v]]
      if (!is.numeric(value) || !is.null(dim(value))) next
      total <- sum((value - mean(value))^2)
      if (!(total > 0)) next
      share <- vapply(factors, function(f) {
        within <- value - stats::ave(value, frame[[f]])
        1 - sum(within^2) / total
      }, 0)
      if (max(share) >= 0.999)
        out[nrow(out) + 1L, ] <- list(sm$label, v, factors[which.max(share)],
                                      max(share))
    }
  }
  out
}

# A smooth nearly within a factor's levels (smooth_nesting()) is fitted, as
# mgcv fits it, with a warning that names the factor: its standard
# deviation mixes slowly. An exact function of a factor is refused by
# check_design().
warn_smooth_nesting <- function(nested) {
  for (i in seq_len(nrow(nested))) {
    n <- nested[i, ]
    warning(sprintf(paste(
      "%s is nearly a function of %s: '%s' varies little within the levels",
      "of %s (R-squared %s), so the data can hardly tell the curve from",
      "those levels and its standard deviation mixes slowly; drop %s or",
      "the smooth from the formula"),
      n$label, n$factor, n$variable, n$factor,
      sprintf("%.5f", floor(n$share * 1e5) / 1e5), n$factor), call. = FALSE)
  }
  invisible()
}

# The smooths' columns for the rows of `data`: every smooth's unpenalised
# columns, then every penalised block, smooth after smooth (the design's
# last columns). Without `data`, the fit's own.
smooth_design <- function(smooths, data) {
  data <- as.data.frame(data)
  needed <- unique(unlist(lapply(smooths, function(s) c(s$variables, s$by))))
  missing_vars <- setdiff(needed, names(data))
  if (length(missing_vars))
    stop_arg(sprintf("'newdata' must have the variable%s %s",
                     if (length(missing_vars) > 1) "s" else "",
                     paste0("'", missing_vars, "'", collapse = ", ")))
  parts <- lapply(smooths, function(s) {
    # a factor `by` given as text is read with the fit's levels
    if (!is.null(s$by_levels) && !is.factor(data[[s$by]]))
      data[[s$by]] <- factor(data[[s$by]], levels = s$by_levels)
    # a row with a missing or infinite value of the smooth's variables
    # has no basis: its columns are NA, as a missing predictor's are
    known <- Reduce(`&`, lapply(c(s$variables, s$by), function(v) {
      value <- data[[v]]
      if (is.numeric(value)) is.finite(value) else !is.na(value)
    }), rep(TRUE, nrow(data)))
    if (all(known)) return(mgcv::PredictMat(s$smooth, data) %*% s$map)
    out <- matrix(NA_real_, nrow(data), ncol(s$map))
    if (any(known))
      out[known, ] <- mgcv::PredictMat(s$smooth, data[known, , drop = FALSE]) %*%
        s$map
    out
  })
  fixed <- lapply(seq_along(smooths), function(i) {
    m <- parts[[i]][, smooths[[i]]$fixed, drop = FALSE]
    colnames(m) <- smooths[[i]]$fixed_names
    m
  })
  penalised <- lapply(seq_along(smooths), function(i) {
    s <- smooths[[i]]
    m <- parts[[i]][, unlist(s$blocks), drop = FALSE]
    colnames(m) <- s$penalised_names
    m
  })
  x <- do.call(cbind, c(fixed, penalised))
  rownames(x) <- rownames(data)
  x
}

# The names of the penalised columns, in design order, and each block's
# size.
penalised_names <- function(smooths) unlist(lapply(smooths, `[[`, "penalised_names"))
block_sizes <- function(smooths)
  unlist(lapply(smooths, function(s) lengths(s$blocks)))
sd_names <- function(smooths) unlist(lapply(smooths, `[[`, "sd_names"))

# The scale of each penalised block over the sampled rows: the root mean
# square of its rows' lengths, so that on the standardised scale a
# standard deviation of 1 is a smooth whose spread is the response's; 1
# with `standardise = FALSE`. Every column of a block shares its scale,
# which keeps the block's coefficients exchangeable; none is centred.
smooth_scaling <- function(x, smooths, rows, standardise) {
  sizes <- block_sizes(smooths)
  if (!standardise) return(rep(1, length(sizes)))
  at <- ncol(x) - sum(sizes)
  vapply(seq_along(sizes), function(j) {
    cols <- at + sum(sizes[seq_len(j - 1L)]) + seq_len(sizes[j])
    z <- x[rows, cols, drop = FALSE]
    s <- sqrt(sum(z^2) / nrow(z))
    if (s > 0) s else 1
  }, 0)
}

# The standardisation of the design with the smooths' penalised columns:
# each block scaled by its own scale, not centred.
smooth_standardisation <- function(scaling, smooths, zscale) {
  sizes <- block_sizes(smooths)
  if (scaling$identity && all(zscale == 1)) return(scaling)
  p <- length(scaling$center)
  cols <- p - sum(sizes) + seq_len(sum(sizes))
  scaling$center[cols] <- 0
  scaling$scale[cols] <- rep(zscale, sizes)
  scaling$identity <- FALSE
  scaling
}

# The samplers' inputs for the smooths.
smooth_values <- function(smooths, smooth_prior, burnin) {
  sizes <- block_sizes(smooths)
  list(nsmooth = length(sizes), smooth_ncol = sizes,
       smooth_df = smooth_prior$df,
       smooth_scale = rep(smooth_prior$scale, length(sizes)),
       smooth_adapt = burnin)
}

# The draws of the smooths' standard deviations on the data's scale: a
# coefficient of block j on the standardised scale is zscale_j / y_scale
# times its own, and so is its standard deviation.
smooth_sd_draws <- function(sds, smooths, zscale, y_scale) {
  out <- sweep(sds, 2L, y_scale / zscale, "*")
  colnames(out) <- sd_names(smooths)
  out
}

# What a fit keeps of its smooths.
smooth_record <- function(smooths, zscale, smooth_prior) {
  list(terms = smooths, zscale = zscale, prior = smooth_prior,
       penalised = penalised_names(smooths), sds = sd_names(smooths))
}

# The draws' columns of the smooths' standard deviations.
smooth_columns <- function(fit) fit$smooths$sds %||% character()
