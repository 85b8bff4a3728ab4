# Group terms of a formula, (expr | g) in lme4's syntax: their parsing,
# their columns and grouping factors, the standardisation of their columns,
# the samplers' inputs and the draws on the data's scale.
#
# Term t has q_t columns z_t (the model matrix of expr) and m_t groups (the
# levels of g among the fitted rows); group j's effects u_(t,j) are
# N(0, Psi_t), independently over groups.

#' Prior of the group effects' covariance
#'
#' The prior of \eqn{\Psi_t}{Psi_t}, the covariance of the effects of a
#' group term `(expr | g)` of a [vesk()] formula. Each standard deviation
#' is half-t with `df` degrees of freedom and scale `scale`, and with
#' `df = 2` every correlation is uniform on (-1, 1) a priori (Huang and
#' Wand 2013): \eqn{\Psi_t | a \sim IW(\nu + q - 1, 2\nu\,diag(1/a_1, \dots, 1/a_q))}{Psi_t | a ~ IW(nu + q - 1, 2 nu diag(1 / a_1..a_q))},
#' \eqn{a_k \sim IG(1/2, 1/A_k^2)}{a_k ~ IG(1/2, 1 / A_k^2)}, with
#' \eqn{\nu}{nu} = `df` and \eqn{A_k}{A_k} = `scale`, for a term of
#' \eqn{q}{q} columns. A term of one column has a half-t standard
#' deviation.
#'
#' Why this prior: it is proper, so the posterior is too whatever the
#' number of groups, even with few; a half-t standard deviation has its
#' mode at 0 and a heavy tail, so it lets the data shrink a term to nothing
#' or give it a large spread, where an inverse-gamma prior on the variance
#' with small parameters pulls small variances away from 0 and makes the
#' posterior depend on its parameters (Gelman 2006); and with 2 degrees of
#' freedom the correlations are marginally uniform, where an
#' inverse-Wishart prior on the covariance ties each standard deviation to
#' the correlations.
#'
#' With [vesk()]'s default `scale = TRUE` the prior acts on the
#' standardised model: the response is standardised and each column of a
#' group term divided by its standard deviation (not centred: an intercept
#' column stays 1), so `scale = 1` puts a half-t(2, 1) prior on the
#' standard deviation of a group's effect on the standardised response, per
#' standard deviation of the column. With `scale = FALSE` it acts on the
#' data's own units.
#'
#' @param df Degrees of freedom \eqn{\nu}{nu} of the half-t prior of each
#'   standard deviation, a positive number of at most 1e6 (with more, the
#'   half-t is a half-normal to within 1e-6, and far beyond it the samplers'
#'   arithmetic overflows).
#' @param scale Scale \eqn{A}{A} of that half-t prior, a number of at least
#'   1e-72 (the same for every column of every term): the samplers divide by
#'   about its fourth power.
#' @return An object of class `"vesk_group_prior"`, for [vesk()]'s
#'   `group_prior`, and for its `smooth_prior`: the half-t prior of each
#'   smooth term's standard deviation (see vesk()'s Smooth terms).
#' @references Huang, A. and Wand, M. P. (2013). Simple marginally
#'   noninformative prior distributions for covariance matrices. Bayesian
#'   Analysis 8(2), 439-452.
#'
#'   Gelman, A. (2006). Prior distributions for variance parameters in
#'   hierarchical models. Bayesian Analysis 1(3), 515-534.
#' @seealso [vesk()], [VarCorr.vesk()]
#' @examples
#' prior_group()
#' prior_group(scale = 0.5)
#' @export
prior_group <- function(df = 2, scale = 1) {
  structure(check_half_t(df, scale), class = "vesk_group_prior")
}

#' @export
print.vesk_group_prior <- function(x, ...) {
  cat("vesk group prior: half-t standard deviations\n")
  cat(sprintf(paste0(
    "  Psi | a ~ IW(%s + q - 1, 2 * %s * diag(1 / a)), a_k ~ IG(1/2, 1 / %s^2)\n",
    "  each sd ~ half-t(%s, %s)%s\n"),
    format(x$df), format(x$df), format(x$scale), format(x$df),
    format(x$scale),
    if (x$df == 2) "; correlations uniform on (-1, 1)" else ""))
  invisible(x)
}

check_group_prior <- function(group_prior, arg = "group_prior") {
  if (!inherits(group_prior, "vesk_group_prior"))
    stop_arg(sprintf("'%s' must be made by prior_group()", arg))
  check_half_t(group_prior$df, group_prior$scale, arg)
  group_prior
}

# The formula's parts when it has group terms, NULL otherwise: the fixed
# part (lme4::nobars()), the group terms (lme4::findbars(), which expands
# (x || g) into uncorrelated terms and g1/g2 into nested ones) and the
# formula with every variable (lme4::subbars()), from which the model frame
# is built. lme4 is loaded only for a formula with a bar.
group_formula <- function(formula) {
  if (!inherits(formula, "formula") ||
      !any(c("|", "||") %in% all.names(formula)))
    return(NULL)
  if ("." %in% all.vars(formula))
    stop_arg("a formula with group terms must name its predictors: '.' ",
             "is not expanded there")
  bars <- lme4::findbars(formula)
  if (!length(bars)) return(NULL)
  fixed <- lme4::nobars(formula)
  # the samplers draw at least one coefficient beside the intercept
  if (!length(attr(stats::terms(fixed), "term.labels")))
    stop_arg("the formula must name at least one predictor beside its group ",
             "terms; a model with the intercept alone is not fitted for now")
  list(fixed = fixed, bars = bars, all = lme4::subbars(formula))
}

# The columns of `frame` (a model frame of every variable) that the
# formula's variables are, as a model frame of that formula: its terms
# carry the frame's predvars for those variables, so that a term such as
# poly(x, 2) predicts new data as it was fitted. The case weights go
# along.
frame_part <- function(frame, formula) {
  terms <- stats::terms(formula)
  full <- attr(frame, "terms")
  names_of <- function(tt) vapply(as.list(attr(tt, "variables"))[-1L],
                                  deparse_name, "")
  wanted <- names_of(terms)
  at <- match(wanted, names_of(full))
  predvars <- attr(full, "predvars")
  if (!is.null(predvars))
    attr(terms, "predvars") <- as.call(c(quote(list),
                                         as.list(predvars)[-1L][at]))
  attr(terms, "dataClasses") <- attr(full, "dataClasses")[wanted]
  part <- frame[c(wanted, intersect("(weights)", names(frame)))]
  attr(part, "terms") <- terms
  attr(part, "na.action") <- attr(frame, "na.action")
  part
}

# The name model.frame() gives a variable's column.
deparse_name <- function(v) {
  paste(deparse(v, width.cutoff = 500L,
                backtick = !is.symbol(v) && is.language(v)), collapse = " ")
}

# The group terms read from the model frame: for each term (expr | g) its
# grouping factor's name, the model matrix z of expr (lme4's rules: an
# intercept unless expr drops it), the column names ("(Intercept)" named
# "Intercept", as brms names it), the grouping factor's levels and the
# group of each row.
group_terms <- function(bars, frame) {
  terms <- lapply(bars, function(bar) {
    lhs <- stats::as.formula(call("~", bar[[2L]]),
                             env = environment(attr(frame, "terms")))
    part <- frame_part(frame, lhs)
    tt <- attr(part, "terms")
    z <- stats::model.matrix(tt, part)
    if (!ncol(z))
      stop_arg(sprintf("the group term (%s) has no columns", deparse_name(bar)))
    factor <- grouping_factor(bar[[3L]], function(v) frame[[deparse_name(v)]])
    check_group_term(factor, z, bar)
    columns <- sub("^\\(Intercept\\)$", "Intercept", colnames(z))
    list(group = deparse_name(bar[[3L]]), expr = bar[[3L]], columns = columns,
         label = deparse_name(bar),
         terms = tt, xlevels = stats::.getXlevels(tt, part),
         contrasts = attr(z, "contrasts"), levels = levels(factor),
         index = as.integer(factor), z = matrix(z, nrow(z)))
  })
  groups <- unlist(lapply(terms, function(t) rep(t$group, length(t$columns))))
  columns <- unlist(lapply(terms, `[[`, "columns"))
  dup <- anyDuplicated(paste(groups, columns, sep = "\r"))
  if (dup)
    stop_arg(sprintf(paste(
      "the group terms give grouping factor '%s' the column '%s' twice; give",
      "each column of a grouping factor in one term only"),
      groups[dup], columns[dup]))
  terms
}

# The grouping factor of a term from its expression: a variable, or an
# interaction g1:g2 of variables (as lme4 writes nested terms), each taken
# as a factor; `value(v)` gives the values of variable v. Levels not
# present are dropped.
grouping_factor <- function(expr, value) {
  parts <- interaction_parts(expr)
  values <- lapply(parts, function(p) {
    v <- value(p)
    if (is.null(v))
      stop_arg(sprintf("the grouping factor '%s' is not among the data's variables",
                       deparse_name(p)))
    if (is.factor(v)) v else factor(v)
  })
  if (length(values) == 1L) return(droplevels(values[[1L]]))
  interaction(values, sep = ":", drop = TRUE, lex.order = TRUE)
}

# The variables of g1:g2:..., in order.
interaction_parts <- function(expr) {
  if (is.call(expr) && identical(expr[[1L]], as.name(":")))
    return(c(interaction_parts(expr[[2L]]), interaction_parts(expr[[3L]])))
  list(expr)
}

# The model frame has dropped or refused rows with missing values; values
# that are not finite remain to be refused.
check_group_term <- function(factor, z, bar) {
  bad <- colSums(!is.finite(z))
  if (any(bad > 0)) {
    k <- which(bad > 0)[1L]
    stop_arg(sprintf(
      "column '%s' of the group term (%s) must be finite; it has %d infinite or NaN value%s",
      colnames(z)[k], deparse_name(bar), bad[k], if (bad[k] > 1) "s" else ""))
  }
  invisible()
}

# A term's group effects must be told apart from the residual error: as
# lme4 asks, a grouping factor has at least two levels among the sampled
# rows `rows`, and a term has fewer effects (groups by columns) than there
# are sampled rows. With one row per group an intercept or a slope of each
# group is that row's residual under another name, whatever the columns:
# the chains then wander between the two and do not converge.
check_group_sizes <- function(terms, rows) {
  n <- sum(rows)
  for (t in terms) {
    m <- length(unique(t$index[rows]))
    q <- length(t$columns)
    if (m < 2L)
      stop_arg(sprintf(paste(
        "the group term (%s) needs at least two groups: grouping factor '%s'",
        "has a single level%s, and one group has no spread between groups to",
        "estimate; drop the term, or group by a factor with several levels"),
        t$label, t$group,
        if (m == 1L) sprintf(" ('%s')", t$levels[t$index[rows][1L]]) else ""))
    if (m * q >= n)
      stop_arg(if (m == n) sprintf(paste(
        "each of the %d groups of grouping factor '%s' has a single row, so",
        "each group's effect in (%s) can't be told apart from the residual",
        "error; drop the term, or group by a coarser factor"),
        m, t$group, t$label)
        else sprintf(paste(
        "the group term (%s) has %d effects (%d groups by %d column%s), at",
        "least as many as the %d rows, so they can't be told apart from the",
        "residual error; drop the term or some of its columns, or group by a",
        "coarser factor"), t$label, m * q, m, q, if (q > 1L) "s" else "", n))
  }
  invisible()
}

# A binary response with group or smooth terms holds its latent scale and
# leaves its coefficients free, as an ordinal one does: the group effects
# and the smooths' variances live on that scale, and normalising the
# coefficients alone, or holding the first, would change the model they
# belong to.
check_group_control <- function(type, control, what = "group") {
  if (type == "binary" &&
      (isTRUE(control$normalize) || isTRUE(control$fix_first) ||
       !isTRUE(control$fix_sigma) || !identical(control$sigma_fixed, 1)))
    stop_arg(sprintf(paste(
      "a binary response with %s terms holds the latent scale at 1; leave",
      "'normalize', 'fix_first', 'fix_sigma' and 'sigma_fixed' of",
      "vesk_control() at their defaults"), what))
  invisible()
}

# The scale of each column of each term: its standard deviation over the
# sampled rows `rows` (not centred: an intercept column, or a constant
# one, keeps scale 1), or 1 throughout with `standardise = FALSE`.
group_scaling <- function(terms, rows, standardise) {
  lapply(terms, function(t) {
    if (!standardise) return(rep(1, length(t$columns)))
    z <- t$z[rows, , drop = FALSE]
    s <- column_stats(z, TRUE)[2L, ]
    s[t$columns == "Intercept" | !(s > 0)] <- 1
    s
  })
}

# The group terms' inputs of the samplers, for the sampled rows `rows`,
# their columns divided by `zscale` (group_scaling()).
group_values <- function(terms, rows, zscale, group_prior, burnin) {
  n <- sum(rows)
  z <- do.call(cbind, lapply(seq_along(terms), function(t)
    sweep(terms[[t]]$z[rows, , drop = FALSE], 2L, zscale[[t]], "/")))
  list(nterm = length(terms),
       re_ncol = vapply(terms, function(t) length(t$columns), 0L),
       re_ngroup = vapply(terms, function(t) length(t$levels), 0L),
       re_group = matrix(vapply(terms, function(t) t$index[rows], integer(n)),
                         n),
       re_z = unname(z), re_df = group_prior$df,
       re_scale = rep(group_prior$scale, ncol(z)), re_adapt = burnin)
}

# The names of the draws' columns of the terms' standard deviations and
# correlations, as brms names them: sd_g__x and cor_g__x__z.
group_sd_names <- function(term) paste0("sd_", term$group, "__", term$columns)

group_cor_names <- function(term) {
  q <- length(term$columns)
  if (q < 2L) return(character())
  pairs <- which(lower.tri(diag(q)), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, "col"], pairs[, "row"]), , drop = FALSE]
  paste0("cor_", term$group, "__", term$columns[pairs[, "col"]], "__",
         term$columns[pairs[, "row"]])
}

group_columns <- function(fit) {
  if (is.null(fit$groups)) return(character())
  unlist(lapply(fit$groups$terms, function(t)
    c(group_sd_names(t), group_cor_names(t))))
}

# The names of the group effects: r_g[level,x].
group_effect_names <- function(term) {
  paste0("r_", term$group, "[", rep(term$levels, each = length(term$columns)),
         ",", term$columns, "]")
}

# The draws of the group terms on the data's scale, from the samplers' on
# the standardised one: `re` (draws by effects: term 1's group 1's q_1
# effects, its group 2's, ..., then term 2's) and `psi` (draws by the lower
# triangles of the Psi_t, column by column). With D_t = diag(zscale_t) and
# y_scale the response's scale, an effect of column k is
# y_scale * u_k / zscale_k and Psi_t on the data's scale is
# y_scale^2 D^-1 Psi_t D^-1: its standard deviations are
# y_scale * sqrt(Psi_kk) / zscale_k, its correlations those of Psi_t. A
# list: `summary`, the standard deviations and correlations (draws by
# columns, named by group_sd_names() and group_cor_names()); `effects`, the
# group effects (named by group_effect_names()).
group_draws <- function(re, psi, terms, zscale, y_scale) {
  at_re <- 0L
  at_psi <- 0L
  summary <- list()
  effects <- list()
  for (t in seq_along(terms)) {
    q <- length(terms[[t]]$columns)
    m <- length(terms[[t]]$levels)
    u <- re[, at_re + seq_len(m * q), drop = FALSE]
    factor <- rep(y_scale / zscale[[t]], times = m)
    u <- sweep(u, 2L, factor, "*")
    colnames(u) <- group_effect_names(terms[[t]])
    effects[[t]] <- u
    lower <- psi[, at_psi + seq_len(q * (q + 1L) / 2L), drop = FALSE]
    summary[[t]] <- psi_summary(lower, q, y_scale / zscale[[t]],
                                c(group_sd_names(terms[[t]]),
                                  group_cor_names(terms[[t]])))
    at_re <- at_re + m * q
    at_psi <- at_psi + q * (q + 1L) / 2L
  }
  list(summary = do.call(cbind, summary), effects = do.call(cbind, effects))
}

# The quantiles of each group effect that a fit keeps with
# vesk_control(group_draws = FALSE): the ends of the central 50, 80, 90,
# 95 and 99% intervals and the median.
effect_probs <- c(0.005, 0.025, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.975,
                  0.995)

# The summaries of the group effects over the chains `chains` (each draws
# by effects): a matrix of effects by their posterior mean, standard
# deviation and quantiles at effect_probs (columns "mean", "sd", "q0.025",
# ...), read a block of effects at a time.
summarise_effects <- function(chains) {
  names <- colnames(chains[[1L]])
  out <- matrix(NA_real_, length(names), 2L + length(effect_probs),
                dimnames = list(names, c("mean", "sd",
                                         paste0("q", effect_probs))))
  draws <- sum(vapply(chains, nrow, 0L))
  for (block in row_blocks(seq_along(names), draws)) {
    d <- do.call(rbind, lapply(chains, function(ch) ch[, block, drop = FALSE]))
    out[block, ] <- t(rbind(colMeans(d), apply(d, 2L, stats::sd),
                            apply(d, 2L, stats::quantile, probs = effect_probs,
                                  names = FALSE)))
  }
  out
}

# Standard deviations and correlations from draws of a q x q covariance's
# lower triangle (column by column), each standard deviation multiplied by
# its factor.
psi_summary <- function(lower, q, factor, names) {
  cells <- which(lower.tri(diag(q), diag = TRUE), arr.ind = TRUE)
  cells <- cells[order(cells[, "col"], cells[, "row"]), , drop = FALSE]
  diagonal <- which(cells[, "row"] == cells[, "col"])
  sds <- sqrt(lower[, diagonal, drop = FALSE])
  off <- which(cells[, "row"] != cells[, "col"])
  cors <- lower[, off, drop = FALSE] /
    (sds[, cells[off, "row"], drop = FALSE] * sds[, cells[off, "col"], drop = FALSE])
  out <- cbind(sweep(sds, 2L, factor, "*"), cors)
  colnames(out) <- names
  out
}

# What the fit keeps of its group terms: each term without its big parts
# but with the columns and groups of the fitted rows (for fitted values and
# log_lik()), its scales, and the prior.
group_record <- function(terms, zscale, group_prior) {
  list(terms = lapply(seq_along(terms), function(t)
         c(terms[[t]], list(zscale = zscale[[t]]))),
       prior = group_prior)
}
