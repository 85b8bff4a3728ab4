# Offsets: known parts of each row's location, added to the intercept,
# coefficients, group effects and smooths as in lm() and glm(). They come
# from offset() terms of the formula and from vesk()'s `offset` argument,
# evaluated in the data as the weights are, and are summed as
# stats::model.offset() sums them. A continuous response is sampled as the
# response less its offset (a censored one's interval ends less it); a
# binary or ordinal response's chains take the offsets and shift each
# row's interval of the latent utility by its own (see vesk_sample in
# src/host.cpp). The fit keeps the data as they were and its offsets
# beside them; every method adds them to the linear predictor.

# The offset() calls among the variables of `terms`.
offset_terms <- function(terms) {
  as.list(attr(terms, "variables"))[-1L][attr(terms, "offset")]
}

# The offsets of a model frame's rows, checked: the sum of its offset()
# terms and of its variable "(offset)", or NULL when it has neither.
frame_offset <- function(frame) {
  parts <- lapply(offset_terms(attr(frame, "terms")), deparse_name)
  names(parts) <- unlist(parts)
  if ("(offset)" %in% names(frame)) parts$`(offset)` <- "(offset)"
  if (!length(parts)) return(NULL)
  total <- 0
  for (label in names(parts)) {
    v <- frame[[parts[[label]]]]
    what <- if (label == "(offset)") "'offset'" else sprintf("offset '%s'", label)
    if (!is.numeric(v) || !is.null(dim(v)) && NCOL(v) > 1L)
      stop_arg(sprintf("%s must be a numeric vector, one value per row", what))
    bad <- sum(!is.finite(v))
    if (bad)
      stop_arg(sprintf(paste(
        "%s must be finite; %d of %s values %s infinite or NaN (missing ones",
        "go to na.action)"), what, bad, if (label == "(offset)") "its"
        else "the", if (bad > 1) "are" else "is"))
    total <- total + as.double(v)
  }
  total
}

# The response as the samplers of a continuous or censored one take it:
# less the offset, and a censored one's interval ends less it, their
# starting values read from the shifted intervals as from given ones. A
# binary or ordinal response is left as it is: its chains take the offset.
offset_response <- function(resp, offset) {
  if (is.null(offset) || resp$type %in% c("binary", "ordinal")) return(resp)
  if (resp$type == "censored") {
    resp$lower <- resp$lower - offset
    resp$upper <- resp$upper - offset
    resp$y <- interval_values(resp$lower, resp$upper)
  } else {
    resp$y <- resp$y - offset
  }
  resp
}

# Refusals of an offset beside what it contradicts: a binary model that
# normalize or fix_first rescales or pins, while an offset enters the
# latent utility with a coefficient of 1 on its scale; and latent offsets
# too large for the samplers' sums of squares (a latent value lies beside
# its row's offset).
check_offset_model <- function(offset, type, control) {
  if (is.null(offset) || !type %in% c("binary", "ordinal")) return(invisible())
  # an ordinal model refuses both in any case (check_ordinal_control())
  if (type == "binary" && (isTRUE(control$normalize) || isTRUE(control$fix_first)))
    stop_arg("an offset is on the latent utility's scale, with a ",
             "coefficient of 1, which vesk_control()'s 'normalize' and ",
             "'fix_first' rescale or pin: leave them FALSE (the defaults) ",
             "in a fit with an offset")
  if (log_weighted_squares(offset) > log(magnitude_limit))
    stop_arg(sprintf(paste(
      "the offset is too large for the sampler's arithmetic: its sum of",
      "squares is beyond about %s on the latent utility's scale, which is",
      "not standardised; a binary or ordinal model can't place such",
      "offsets"), format(magnitude_limit, digits = 2)))
  invisible()
}

# The offsets of new data for the fit's predictions, or NULL for a fit
# without one: its offset() terms read from the model frame of the
# predictors (`frame`, na.pass) and the fit's offset argument evaluated
# again in newdata, where the formula was made, as predict.lm() and
# predict.glm() do.
newdata_offset <- function(fit, frame, newdata) {
  total <- NULL
  for (v in offset_terms(attr(frame, "terms")))
    total <- (total %||% 0) + as.double(frame[[deparse_name(v)]])
  arg <- fit$call$offset
  if (!is.null(arg)) {
    v <- tryCatch(eval(arg, newdata, environment(fit$terms)),
                  error = function(e) stop_arg(sprintf(paste(
                    "the fit's offset argument, %s, is evaluated in",
                    "'newdata', where it fails: %s; give newdata the",
                    "variables it names"), deparse_name(arg),
                    conditionMessage(e))))
    if (!is.numeric(v) || length(v) != nrow(newdata))
      stop_arg(sprintf(paste(
        "the fit's offset argument, %s, must give one number per row of",
        "'newdata' (it gives %d value%s%s): give newdata the variables it",
        "names"), deparse_name(arg), length(v), if (length(v) == 1L) "" else "s",
        if (is.numeric(v)) "" else ", not numbers"))
    total <- (total %||% 0) + as.double(v)
  }
  total
}

# Whether the fit has an offset, and the line of print() and summary()
# that names it.
offset_line <- function(fit) {
  parts <- vapply(offset_terms(fit$terms), function(v)
    deparse_name(v[[2L]]), "")
  if (!is.null(fit$call$offset))
    parts <- c(parts, deparse_name(fit$call$offset))
  if (!length(parts)) return(NULL)
  sprintf("Offset: %s, added to each row's linear predictor\n",
          paste(parts, collapse = " + "))
}

# The formula with the offset argument `arg` (an expression, or NULL) as
# an offset() term, so that get_all_vars() finds its variables too.
with_offset_variables <- function(formula, arg) {
  if (is.null(arg)) return(formula)
  formula[[length(formula)]] <- call("+", formula[[length(formula)]],
                                     call("offset", arg))
  formula
}
