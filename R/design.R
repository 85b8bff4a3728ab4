# From a formula and data to the response vector and design matrix that
# the samplers take, and back from the samplers' scale to the data's.

# The model frame of a vesk() call, with its rows with missing values
# handled by na.action and reported. The frame is first built with every
# row, which shares the data's columns; only when it has missing values is
# it built again under na.action, since na.omit copies every column even
# when it drops no row.
model_frame <- function(call, env) {
  mf <- call[c(1L, match(c("formula", "data", "subset", "na.action"),
                         names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  every_row <- mf
  every_row$na.action <- quote(stats::na.pass)
  frame <- tryCatch({
    frame <- eval(every_row, env)
    if (anyNA(frame, recursive = TRUE)) eval(mf, env) else frame
  }, error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("missing values", msg))
      stop_arg("the model data have missing values; drop them or set ",
               "na.action = na.omit")
    bad_type <- "^invalid type \\([^)]*\\) for variable '(.*)'$"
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

# The response as the samplers take it: a double vector for a continuous
# response, an integer 0/1 vector for a binary one.
response_of <- function(frame, response) {
  y <- stats::model.response(frame)
  if (is.null(y)) stop_arg("the formula must have a response on its left side")
  if (!is.null(dim(y)) && NCOL(y) > 1)
    stop_arg("the response must be a single variable")
  y <- drop(y)
  levels <- NULL
  binary_values <- is.numeric(y) && all(y %in% c(0, 1))
  if (is.factor(y)) {
    if (nlevels(y) != 2L)
      stop_arg("the response must be numeric, logical or a factor with two levels")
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
# intercept apart from the coefficients.
design_of <- function(frame) {
  terms <- attr(frame, "terms")
  vars <- frame[-1L]
  for (name in names(vars)) {
    v <- vars[[name]]
    if (!(is.numeric(v) || is.logical(v) || is.factor(v) || is.character(v)))
      stop_arg(sprintf("predictor '%s' must be numeric, logical, character or a factor",
                       name))
  }
  x <- stats::model.matrix(terms, frame)
  intercept <- attr(terms, "intercept") == 1L
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (!ncol(x)) stop_arg("the formula must name at least one predictor")
  bad <- colSums(!is.finite(x))
  if (any(bad > 0)) {
    k <- which(bad > 0)[1]
    stop_arg(sprintf("predictor '%s' must be finite; it has %d infinite or NaN value%s",
                     colnames(x)[k], bad[k], if (bad[k] > 1) "s" else ""))
  }
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  list(x = x, intercept = intercept, terms = terms,
       xlevels = stats::.getXlevels(terms, frame),
       contrasts = attr(stats::model.matrix(terms, frame), "contrasts"))
}

# Centring and scaling of the predictors: x_scaled = (x - center) / scale.
# Without an intercept nothing is centred, since the intercept would have
# to absorb the shift; with `spread = FALSE` the columns are only centred.
scaling_of <- function(x, intercept, spread = TRUE) {
  center <- if (intercept) colMeans(x) else rep(0, ncol(x))
  if (!spread) {
    if (!intercept) return(NULL)
    return(list(center = center, scale = rep(1, ncol(x))))
  }
  sds <- sqrt(colSums(sweep(x, 2L, center)^2) / max(nrow(x) - 1L, 1L))
  if (any(sds == 0))
    stop_arg(sprintf("predictor '%s' is constant and can't be scaled; set scale = FALSE",
                     colnames(x)[which(sds == 0)[1]]))
  list(center = center, scale = sds)
}

apply_scaling <- function(x, scaling) {
  if (is.null(scaling)) return(x)
  sweep(sweep(x, 2L, scaling$center), 2L, scaling$scale, "/")
}

# Draws of alpha and beta on the scaled predictors, back on the data's
# scale: beta_k / scale_k, and alpha less the centring's share.
unscale_draws <- function(alpha, beta, scaling) {
  if (is.null(scaling)) return(list(alpha = alpha, beta = beta))
  beta <- sweep(beta, 2L, scaling$scale, "/")
  list(alpha = alpha - drop(beta %*% scaling$center), beta = beta)
}

# Starting values given on the data's scale, on the samplers' scale.
scale_init <- function(beta, alpha, scaling) {
  if (is.null(scaling)) return(list(beta = beta, alpha = alpha))
  list(beta = beta * scaling$scale, alpha = alpha + sum(beta * scaling$center))
}
