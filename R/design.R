# From a formula and data to the response vector and design matrix that
# the samplers take, and back from the samplers' scale to the data's.

# The model frame of a vesk() call, with its rows with missing values
# handled by na.action and reported. The case weights, evaluated in the
# data as lm's are, are its variable "(weights)", and the offset argument
# "(offset)". The frame is first built
# with every row, which shares the data's columns; only when it has missing
# values is it built again under na.action, since na.omit copies every
# column even when it drops no row.
model_frame <- function(call, env) {
  mf <- call[c(1L, match(c("formula", "data", "subset", "weights",
                           "na.action", "offset"), names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  every_row <- mf
  every_row$na.action <- quote(stats::na.pass)
  frame <- tryCatch(without_varlist_warning({
    frame <- eval(every_row, env)
    check_surv_order(frame)
    if (anyNA(frame, recursive = TRUE)) eval(mf, env) else frame
  }), error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("missing values", msg))
      stop_arg("the model data have missing values; drop them or set ",
               "na.action = na.omit")
    bad_type <- "^invalid type \\([^)]*\\) for variable '(.*)'$"
    if (grepl("'(weights)'", msg, fixed = TRUE)) {
      if (grepl("lengths differ", msg))
        stop_arg("'weights' must have one value per row of the data")
      stop_arg("'weights' must be numeric")
    }
    if (grepl("'(offset)'", msg, fixed = TRUE)) {
      if (grepl("lengths differ", msg))
        stop_arg("'offset' must have one value per row of the data")
      stop_arg("'offset' must be numeric")
    }
    if (grepl(bad_type, msg))
      stop_arg(sprintf("variable '%s' must be numeric, logical, character or a factor",
                       sub(bad_type, "\\1", msg)))
    stop(e)
  })
  if (!nrow(frame)) stop_arg("the model data have no rows to fit")
  dropped <- attr(frame, "na.action")
  if (length(dropped))
    message(sprintf("vesk: %d row%s with missing values dropped (na.action = %s)",
                    length(dropped), if (length(dropped) > 1) "s" else "",
                    class(dropped)[1]))
  frame
}

# R's terms() warns that "'varlist' has changed ... should no longer
# happen" when a formula's dot leaves out a variable of the response that
# the right side then removes, as Surv(y, obs) ~ . - obs does; the terms
# are right (obs is not a predictor), so the warning says nothing to the
# user and is muffled. Every other warning passes.
without_varlist_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("'varlist' has changed", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning")
  })
}

# A response among its own predictors (y ~ y + x) would be fitted on
# itself: a coefficient of 1 and nothing learnt. The variables of the left
# side must not appear in the terms fitted on the right (or an offset);
# a variable only removed there, as obs in Surv(y, obs) ~ . - obs, is not
# fitted.
check_response_apart <- function(terms) {
  if (attr(terms, "response") != 1L) return(invisible())
  variables <- as.list(attr(terms, "variables"))[-1L]
  lhs <- all.vars(variables[[1L]])
  factors <- attr(terms, "factors")
  fitted <- c(if (length(factors)) which(rowSums(factors != 0) > 0),
              attr(terms, "offset"))
  rhs <- unique(unlist(lapply(variables[fitted], all.vars)))
  shared <- intersect(lhs, rhs)
  if (length(shared))
    stop_arg(sprintf(paste(
      "the response's variable%s %s must not be among the predictors: the",
      "model would fit the response on itself; remove %s from the right",
      "side of the formula"), plural(shared), quote_names(shared),
      if (length(shared) > 1) "them" else "it"))
  invisible()
}

# The response as the samplers take it: a double vector for a continuous
# response, an integer 0/1 vector for a binary one. A survival::Surv
# response is censored: its intervals, with the latent response's start
# in y (see surv_intervals()). An ordered factor whose levels as declared
# (`declared`, see declared_levels()) are three or more is ordinal: its
# categories 1..J.
response_of <- function(frame, response, declared = NULL) {
  # The frame's column as it is: model.response() would copy it to give it
  # the row names, n strings.
  y <- if (attr(attr(frame, "terms"), "response") == 1L) frame[[1L]]
  if (is.null(y)) stop_arg("the formula must have a response on its left side")
  if (inherits(y, "Surv")) {
    if (response != "auto")
      stop_arg(sprintf(paste("a Surv response is fitted as censored; leave",
                             "'response' at \"auto\", not \"%s\""), response))
    return(c(surv_intervals(y), type = "censored"))
  }
  if (!is.null(dim(y)) && NCOL(y) > 1)
    stop_arg("the response must be a single variable")
  y <- drop(y)
  levels <- NULL
  binary_values <- is.numeric(y) && all(y %in% c(0, 1))
  if (is.factor(y)) {
    if (length(declared) >= 3L)
      return(ordinal_response(y, declared, response))
    if (nlevels(y) == 1L)
      stop_arg(sprintf("a binary response must have both outcomes; all %d values are %s",
                       length(y), levels(y)))
    if (nlevels(y) != 2L)
      stop_arg(sprintf(paste(
        "the response is a factor with %d levels that are not ordered; to",
        "fit it as ordinal make it an ordered factor, with its levels in",
        "order (ordered(%s, levels = ...)); a binary response needs two",
        "levels"), nlevels(y), names(frame)[1L]))
    levels <- levels(y)
    y <- as.integer(y == levels[2L])
    if (response == "continuous")
      stop_arg("a factor response can't be continuous; use response = \"binary\"")
    type <- "binary"
  } else if (is.logical(y)) {
    y <- as.integer(y)
    type <- if (response == "continuous") "continuous" else "binary"
  } else if (is.numeric(y)) {
    if (any(!is.finite(y)))
      stop_arg(sprintf("the response must be finite; it has %d infinite or NaN value%s",
                       sum(!is.finite(y)), if (sum(!is.finite(y)) > 1) "s" else ""))
    type <- switch(response, auto = if (binary_values) "binary" else "continuous",
                   response)
    if (type == "binary" && !binary_values)
      stop_arg("a binary response must have the values 0 and 1 only")
  } else {
    stop_arg("the response must be numeric, logical or a factor with two levels")
  }
  if (type == "binary") {
    y <- as.integer(y)
    if (length(unique(y)) < 2L)
      stop_arg(sprintf("a binary response must have both outcomes; all %d values are %s",
                       length(y), if (is.null(levels)) y[1] else levels[y[1] + 1L]))
  } else {
    y <- as.double(y)
  }
  list(y = y, type = type, levels = levels)
}

# The design matrix without its intercept column; the samplers draw the
# intercept apart from the coefficients. It is bound from the frame's
# columns when every term is a numeric column, and written block of rows
# by block of rows from the model matrix otherwise, so that the design is
# held once: the model matrix of the whole frame would be held twice, with
# the intercept column and without it. Calls on the frame go through
# functions of their own (predictors_of(), model_block()): `[.data.frame`
# and model.matrix() leave their caller's frame referenced, which would
# keep the design referenced twice and make a write into it copy it. A
# large design of double columns is not bound at all but kept as the
# frame's columns (kept_columns()), unless `as_columns` is FALSE: for a
# design that other columns will join. With `copy` those columns are
# copied (see own_vector()).
design_of <- function(frame, block = 65536L, empty = FALSE, as_columns = TRUE,
                      copy = FALSE) {
  frame <- predictors_of(frame)
  terms <- attr(frame, "terms")
  intercept <- attr(terms, "intercept") == 1L
  n <- nrow(frame)
  columns <- numeric_terms(terms, frame)
  if (!is.null(columns)) {
    x <- if (as_columns && kept_columns(frame, columns))
           column_design(frame, columns, copy)
         else bind_columns(frame, columns)
    contrasts <- NULL
  } else {
    for (start in seq(1L, n, by = block)) {
      rows <- start:min(n, start + block - 1L)
      piece <- model_block(terms, frame, rows)
      if (start == 1L) {
        keep <- colnames(piece) != "(Intercept)"
        if (!any(keep) && !empty)
          stop_arg("the formula must name at least one predictor")
        contrasts <- attr(piece, "contrasts")
        x <- matrix(0, n, sum(keep),
                    dimnames = list(row.names(frame), colnames(piece)[keep]))
      }
      x[rows, ] <- piece[, keep, drop = FALSE]
    }
  }
  bad <- .Call("vesk_not_finite", x, PACKAGE = "vesk")
  if (any(bad > 0)) {
    k <- which(bad > 0)[1]
    stop_arg(sprintf("predictor '%s' must be finite; it has %d infinite or NaN value%s",
                     colnames(x)[k], bad[k], if (bad[k] > 1) "s" else ""))
  }
  list(x = x, intercept = intercept, terms = terms,
       xlevels = stats::.getXlevels(terms, frame), contrasts = contrasts)
}

# The names of the frame's columns that are the design's columns as they
# are, in order, when every term is a numeric vector of the frame; NULL
# otherwise.
numeric_terms <- function(terms, frame) {
  labels <- attr(terms, "term.labels")
  if (!length(labels) || !all(labels %in% names(frame))) return(NULL)
  plain <- vapply(labels, function(l) {
    v <- frame[[l]]
    is.numeric(v) && is.null(dim(v)) && !is.factor(v)
  }, TRUE)
  if (all(plain)) labels
}

# The frame's columns bound into a matrix, by cbind(), which writes each
# column once, with no column held twice.
bind_columns <- function(frame, columns) {
  x <- do.call(cbind, unname(unclass(frame)[columns]))
  if (!is.double(x)) storage.mode(x) <- "double"
  dimnames(x) <- list(row.names(frame), columns)
  x
}

# A large design of plain double columns of the frame (without a class,
# under which their values might stand for something else) is kept as
# those columns, not bound into a matrix: the samplers and the methods
# read the columns where they lie, the data's own, so that a fit holds no
# copy of the design (see column_design()). From 2^22 values (32 MB) on;
# the option vesk.column_design sets that size (for tests).
kept_columns <- function(frame, columns) {
  size <- as.double(nrow(frame)) * length(columns)
  size >= getOption("vesk.column_design", 2^22) &&
    all(vapply(columns, function(l) {
      v <- frame[[l]]
      is.double(v) && !is.object(v)
    }, TRUE))
}

# The design as its columns: a list of the frame's double columns (the
# same vectors, not copies, unless R would not protect them: see
# own_vector()), with a center and scale that the samplers apply as they
# read each value, (x - center) / scale, the arithmetic of the
# standardisation in place; both NULL for the columns as they are. It
# answers dim(), dimnames() and `[` as the design matrix would, and
# as.matrix() binds it.
column_design <- function(frame, columns, copy = FALSE) {
  kept <- lapply(unclass(frame)[columns], own_vector, copy = copy)
  structure(list(columns = stats::setNames(kept, columns),
                 center = NULL, scale = NULL),
            rows = row.names(frame), class = "vesk_columns")
}

# A fit keeps vectors of the data as they are (the columns of a large
# design, the response, the weights), which R's copy on modify protects:
# a change to the data copies the vector first and leaves the fit's
# alone. That protection fails in two cases, where the vector is copied
# instead: when the data are changed in place by reference (`copy`: a
# data.table, see writes_in_place()), and when the vector's values lie
# outside R's memory (an ALTREP vector, such as a file mapped into memory
# or another system's buffer), where something else may change them.
own_vector <- function(v, copy = FALSE) {
  if (!is.double(v) && !is.integer(v)) return(v)
  .Call("vesk_own_vector", v, copy, PACKAGE = "vesk")
}

# Whether the data may be changed in place, without R's copy on modify:
# data.table's `:=` and set() write into a data.table's own columns, and
# with them into every object that holds those vectors.
writes_in_place <- function(data) inherits(data, "data.table")

#' @export
dim.vesk_columns <- function(x) {
  columns <- unclass(x)$columns
  c(if (length(columns)) length(columns[[1L]]) else 0L, length(columns))
}

#' @export
dimnames.vesk_columns <- function(x) {
  list(attr(x, "rows"), names(unclass(x)$columns))
}

#' @export
as.matrix.vesk_columns <- function(x, ...) x[, , drop = FALSE]

#' @export
`[.vesk_columns` <- function(x, i, j, drop = TRUE) {
  parts <- unclass(x)
  j <- if (missing(j)) seq_along(parts$columns)
       else stats::setNames(seq_along(parts$columns), names(parts$columns))[j]
  every <- missing(i)
  if (every) i <- TRUE
  out <- vapply(j, function(k) {
    v <- parts$columns[[k]]
    if (!every) v <- v[i]
    if (!is.null(parts$center)) v <- (v - parts$center[k]) / parts$scale[k]
    v
  }, numeric(length(seq_len(nrow(x))[i])))
  if (!is.matrix(out)) out <- matrix(out, ncol = length(j))
  rows <- attr(x, "rows")
  dimnames(out) <- list(if (every) rows else rows[i],
                        names(parts$columns)[j])
  if (drop) drop(out) else out
}

# A column design standardised as the samplers read it: the same columns
# with the standardisation's center and scale.
standardised_design <- function(x, scaling) {
  if (scaling$identity) return(x)
  attrs <- attributes(x)
  parts <- unclass(x)
  parts$center <- as.double(scaling$center)
  parts$scale <- as.double(scaling$scale)
  attributes(parts) <- attrs
  parts
}

# The number of values of the design, matrix or columns.
design_size <- function(x) as.double(nrow(x)) * ncol(x)

# The model frame with its predictors checked, and a character predictor
# made a factor over all the rows, so that every block codes it alike.
predictors_of <- function(frame) {
  for (name in names(frame)[-1L]) {
    v <- frame[[name]]
    if (!(is.numeric(v) || is.logical(v) || is.factor(v) || is.character(v)))
      stop_arg(sprintf("predictor '%s' must be numeric, logical, character or a factor",
                       name))
    if (is.character(v)) frame[[name]] <- factor(v)
  }
  frame
}

# The model matrix of some rows of the frame.
model_block <- function(terms, frame, rows) {
  stats::model.matrix(terms, frame[rows, , drop = FALSE])
}

# The standardisation behind `scale = TRUE`: x_scaled = (x - center) / scale
# column by column and, for a continuous response, y_scaled = (y -
# y_center) / y_scale, so that the priors act on a model whose every
# quantity is of order one whatever the units of the data. With an
# intercept the columns and the response are centred at their means and
# scaled by their standard deviations; without one nothing may be shifted,
# since there is no intercept to absorb the shift, and each is scaled by
# its root mean square. A binary response is left as it is: the scale of
# its latent utility is fixed by the model. With `standardise = FALSE` the
# map is the identity and the priors act on the data's own scale.
scaling_of <- function(x, y, intercept, binary, standardise = TRUE) {
  p <- ncol(x)
  if (!standardise)
    return(list(center = rep(0, p), scale = rep(1, p), y_center = 0,
                y_scale = 1, identity = TRUE))
  stats <- column_stats(x, intercept)
  y_stats <- if (binary) c(0, 1) else location_spread(y, intercept)
  if (!(y_stats[2] > 0)) y_stats[2] <- 1
  list(center = stats[1, ], scale = stats[2, ], y_center = y_stats[1],
       y_scale = y_stats[2], identity = FALSE)
}

# For each column of x (or for the vector x), the mean and standard
# deviation (with an intercept), or 0 and the root mean square (without),
# as a 2 x p matrix: R's
#   top <- max(abs(v)); u <- v / top
#   c(top * mean(u), top * sqrt(sum((u - mean(u))^2) / max(n - 1, 1)))
#   c(0, top * sqrt(mean(u^2)))
# for each column v, to the last bit. Dividing by the largest absolute
# value keeps values as large as 1e300 from overflowing the squares. The
# columns are read where they lie, without the temporary columns of that
# R code, which for a large design would take several times its size
# before R collected them.
column_stats <- function(x, intercept) {
  .Call("vesk_column_stats", x, intercept, PACKAGE = "vesk")
}

# The location and spread of the vector v, as column_stats() gives them.
location_spread <- function(v, intercept) drop(column_stats(v, intercept))

# The standardised design, column by column: a copy, since x is referenced
# here; vesk() standardises its own design in place with the same call, by
# handing it over through take().
apply_scaling <- function(x, scaling) {
  if (scaling$identity) return(x)
  .Call("vesk_standardise", x, scaling$center, scaling$scale, PACKAGE = "vesk")
}

# The value of variable `name` in `env`, which is removed from there: once
# this returns, nothing in R refers to the value, so that a native routine
# may write into it instead of copying it.
take <- function(name, env) {
  value <- get(name, envir = env, inherits = FALSE)
  rm(list = name, envir = env)
  value
}

scale_response <- function(y, scaling) {
  if (scaling$identity || is.integer(y)) return(y)
  (y - scaling$y_center) / scaling$y_scale
}

# Draws on the standardised scale, back on the data's: with
# beta_k = y_scale * b_k / scale_k, the intercept is y_center + y_scale * a
# less the centring's share sum_k beta_k center_k, and sigma, the
# reciprocal of the scale of the asymmetric Laplace likelihood, is divided
# by y_scale.
unscale_draws <- function(alpha, beta, sigma, scaling) {
  if (scaling$identity) return(list(alpha = alpha, beta = beta, sigma = sigma))
  beta <- beta * rep(scaling$y_scale / scaling$scale, each = nrow(beta))
  list(alpha = scaling$y_center + scaling$y_scale * alpha -
         drop(beta %*% scaling$center),
       beta = beta, sigma = sigma / scaling$y_scale)
}

# Starting values given on the data's scale, on the standardised scale.
scale_init <- function(beta, alpha, scaling) {
  if (scaling$identity) return(list(beta = beta, alpha = alpha))
  list(beta = beta * scaling$scale / scaling$y_scale,
       alpha = (alpha + sum(beta * scaling$center) - scaling$y_center) /
         scaling$y_scale)
}

# Designs that no prior can make sense of stop here with the columns named:
# a predictor that is constant (all zero without an intercept) cannot be
# told from the intercept, and exactly collinear predictors leave a
# direction that only the prior identifies. Under the normal prior the
# design must have full column rank, as in quantreg::rq; the penalised
# priors identify the coefficients through the penalty, so they may take
# more coefficients than rows, and collinearity is refused there only when
# there are more rows than coefficients. The penalised columns of smooth
# terms (`smooths`, from smooth_terms(); the design's last columns) have a
# proper prior of their own, which identifies them as mgcv's mixed-model
# form does: only the other columns, the unpenalised ones, are checked.
# A smooth's unpenalised part collinear with the rest is named with the
# factor whose levels its variable is a function of, when `nested`
# (smooth_nesting()) has one.
# `stats` is the standardisation of scaling_of(); the rank is read from
# the cross-product of the standardised design, formed a block of rows at
# a time without a standardised copy of the design.
check_design <- function(x, intercept, stats, penalised, smooths = NULL,
                         nested = NULL) {
  names <- colnames(x)
  n <- nrow(x)
  free <- seq_len(ncol(x) - length(penalised_names(smooths)))
  coefficients <- length(free) + intercept
  if (!penalised && n < coefficients)
    stop_arg(sprintf(paste(
      "the normal prior needs at least as many rows as coefficients: %d row%s",
      "for %d coefficients; use more data or a penalised prior (prior_lasso())"),
      n, if (n > 1) "s" else "", coefficients))
  flat <- which(!(stats$scale[free] > 0))
  if (length(flat))
    stop_arg(sprintf(
      "predictor%s %s %s %s, so %s coefficient%s can't be estimated; drop %s from the formula",
      plural(flat), quote_names(names[flat]), if (length(flat) > 1) "are" else "is",
      if (intercept) "constant" else "all zero",
      if (length(flat) > 1) "their" else "its", plural(flat),
      if (length(flat) > 1) "them" else "it"))
  if (penalised && n <= coefficients) return(invisible())
  cross <- standardised_crossprod(x, stats)
  if (length(free) < ncol(x)) cross <- cross[free, free, drop = FALSE]
  q <- qr(cross / n, tol = 1e-12)
  if (q$rank < length(free)) {
    bad <- sort(q$pivot[(q$rank + 1L):length(free)])
    smooth_of <- smooth_owner(names[bad], smooths)
    if (any(!is.na(smooth_of))) {
      # a smooth's unpenalised columns (its linear part) repeat terms of
      # the formula, such as x beside s(x): those terms are what to drop
      label <- smooth_of[!is.na(smooth_of)][1L]
      sm <- smooths[[match(label, vapply(smooths, `[[`, "", "label"))]]
      within <- nested[nested$label == label, , drop = FALSE]
      if (nrow(within))
        stop_arg(sprintf(paste(
          "the design is singular: %s is a function of %s, since '%s' is the",
          "same within each of its levels, so the levels fit any curve in",
          "it; drop %s or the smooth from the formula"), label,
          within$factor[1L], within$variable[1L], within$factor[1L]))
      stop_arg(sprintf(paste(
        "the design is singular: the unpenalised part of %s (column %s) is a",
        "linear combination of the other predictors%s; drop the terms that",
        "repeat it (such as %s beside %s) from the formula"),
        label, quote_names(names[bad][!is.na(smooth_of)][1L]),
        if (intercept) " and the intercept" else "",
        paste(sm$variables, collapse = " or "), label))
    }
    stop_arg(sprintf(paste(
      "the design is singular: predictor%s %s %s a linear combination of the",
      "other predictors%s; drop %s from the formula"),
      plural(bad), quote_names(names[bad]),
      if (length(bad) > 1) "are each" else "is",
      if (intercept) " and the intercept" else "",
      if (length(bad) > 1) "them" else "it"))
  }
  invisible()
}

# The label of the smooth whose unpenalised column each of `columns` is,
# NA for a column of no smooth.
smooth_owner <- function(columns, smooths) {
  owner <- unlist(lapply(smooths, function(s)
    stats::setNames(rep(s$label, length(s$fixed_names)), s$fixed_names)))
  unname(owner[match(columns, names(owner))])
}

standardised_crossprod <- function(x, stats) {
  .Call("vesk_standardised_crossprod", x, stats$center, stats$scale,
        PACKAGE = "vesk")
}

plural <- function(v) if (length(v) > 1) "s" else ""
quote_names <- function(names) {
  quoted <- paste0("'", names, "'")
  if (length(quoted) == 1L) return(quoted)
  paste(paste(quoted[-length(quoted)], collapse = ", "), "and",
        quoted[length(quoted)])
}

# The rows of a design with every value present: all of a column design's,
# whose values were checked finite when the fit was made.
complete_rows <- function(x) {
  if (inherits(x, "vesk_columns")) rep(TRUE, nrow(x)) else stats::complete.cases(x)
}
