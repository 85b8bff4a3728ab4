# Methods for fits with group terms: fixef(), ranef(), VarCorr() (the
# generics of nlme, re-exported), group-level coefficients, and the group
# effects of the rows that predictions and log_lik() add.

#' @importFrom nlme fixef
#' @export
nlme::fixef

#' @importFrom nlme ranef
#' @export
nlme::ranef

#' @importFrom nlme VarCorr
#' @export
nlme::VarCorr

#' Group terms: fixed effects, group effects and their covariance
#'
#' A [vesk()] formula may hold group terms in lme4's syntax: `(1 | g)` a
#' random intercept per level of `g`, `(1 + x | g)` a correlated intercept
#' and slope, `(1 + x || g)` the two uncorrelated, `(1 | g1) + (1 | g2)`
#' two grouping factors (crossed or nested), `(1 | g1/g2)` nested ones
#' (`(1 | g1) + (1 | g1:g2)`). The model at quantile level \eqn{\tau}{tau}
#' is \deqn{y_{i} = x_i'\beta + \sum_t z_{ti}'u_{t,g_t(i)} + \epsilon_i,}{y_i = x_i' beta + sum_t z_ti' u_(t, g_t(i)) + e_i,}
#' \eqn{\epsilon_i}{e_i} asymmetric Laplace at \eqn{\tau}{tau}, and
#' \eqn{u_{t,j} \sim N(0, \Psi_t)}{u_(t,j) ~ N(0, Psi_t)} independently
#' over the groups \eqn{j}{j} of term \eqn{t}{t}, with the prior of
#' [prior_group()] on each \eqn{\Psi_t}{Psi_t}. The terms are read by
#' lme4's own `findbars()` and `nobars()` (lme4 must be installed). Group
#' terms take every kind of response: with a censored, binary or ordinal
#' one, each row's latent response is drawn within its interval (its
#' censoring interval, its sign's or its category's) given the row's
#' group effects, and the group effects given the latent responses; a
#' binary or ordinal response's group effects are on its latent scale,
#' which is held at 1.
#'
#' The fit's draws hold, beside the coefficients, each term's standard
#' deviations and correlations, named as brms names them
#' (`sd_Subject__Intercept`, `sd_Subject__Days`,
#' `cor_Subject__Intercept__Days`), on the data's scale: R-hat and the
#' effective sample sizes, with their warnings, and [summary.vesk()],
#' `print()`, [plot.vesk()] and [posterior_interval()] cover them. The
#' group effects themselves, one per group and column, are kept apart, on
#' the data's scale, and named as brms names them
#' (`r_Subject[308,Intercept]`): the diagnostics and the summary leave them
#' out, [as.matrix()][vesk-as-matrix], `as.data.frame()`, `as.array()` and
#' [as_draws()][vesk-draws] give their draws after the other parameters
#' (`pars = "r_Subject"` picks all of grouping factor `Subject`'s), and
#' `ranef()` and [tidy()][vesk-tidy] with `effects = "ran_vals"` summarise
#' them. With many groups their draws are most of the fit;
#' `vesk_control(group_draws = FALSE)` keeps their summaries only (see
#' [vesk_control()]).
#'
#' `fixef()` gives the posterior medians (or means) of the intercept and
#' coefficients, as [coef.vesk()] does for a fit without group terms.
#' `ranef()` gives those of the group effects: for each grouping factor a
#' data frame with a row per level and a column per term column, as
#' lme4's `ranef()`. With `summary = TRUE` it gives for each grouping
#' factor an array of levels by `"Estimate"` (the posterior median, or
#' mean with `type = "mean"`), `"Est.Error"` (the posterior standard
#' deviation) and the quantiles at `probs` (`"Q2.5"`, `"Q97.5"`) by term
#' columns (named as in the draws, `"Intercept"`), as brms's `ranef()`.
#' `coef()` gives the group-level coefficients, the
#' fixed coefficient plus the group's effect, draw by draw, summarised:
#' for each grouping factor a data frame with a row per level and a column
#' per coefficient, as lme4's `coef()`. `VarCorr()` gives each term's
#' standard deviations and correlations (posterior medians), and the
#' posterior median of the likelihood's scale as attribute `"sc"` of each
#' level's list, which `print()` shows as lme4 shows the residual's: a row
#' `Residual`, `scale`. It is the scale of the asymmetric Laplace error,
#' not a standard deviation (a scale held fixed has no row). With several
#' quantile levels each gives a list by level.
#'
#' A fit with `vesk_control(group_draws = FALSE)` keeps, for each group
#' effect, its posterior mean, standard deviation, median and the ends of
#' its central 50, 80, 90, 95 and 99% intervals. `ranef()`,
#' `tidy(effects = "ran_vals")` and `coef(type = "mean")` work from them
#' (`probs` and `conf.level` among those intervals); `coef()` with its
#' default `type = "median"`, predictions, fitted values, residuals,
#' [posterior_predict()][vesk-predictive], [log_lik()][vesk-loo] and
#' [loo()][vesk-loo] with the group effects need their draws and stop with
#' an error that says so; with `re_form = NA`, which leaves the group
#' effects out, `predict()`, `posterior_linpred()` and
#' `posterior_predict()` work as usual.
#'
#' A group term must have at least two groups, and fewer effects (groups
#' times columns) than the fit has rows (of positive weight), as lme4
#' asks: with one row per group, each group's effect cannot be told apart
#' from the residual error, and the chains do not converge. [vesk()]
#' refuses such a term, saying so.
#'
#' [predict.vesk()] adds the group effects of each row's groups with
#' `re_form = NULL` (the default) and leaves them out with `re_form = NA`.
#' A level of a grouping factor that the fit did not see is an error
#' unless `allow_new_levels = TRUE`: its effects are then drawn, draw by
#' draw, from \eqn{N(0, \Psi_t)}{N(0, Psi_t)} with that draw's
#' \eqn{\Psi_t}{Psi_t} (as brms's `sample_new_levels = "gaussian"`), with
#' R's random-number generator. [log_lik()] and [loo()] take the
#' likelihood given the group effects.
#'
#' @param object,x A fit from [vesk()].
#' @param type Posterior `"median"` or `"mean"`.
#' @param tau Quantile levels to report; by default all.
#' @param summary `ranef()`: `FALSE` (the default) gives the posterior
#'   medians or means as lme4 gives them, `TRUE` the summaries as brms
#'   gives them.
#' @param probs `ranef(summary = TRUE)`: the probabilities of the
#'   quantiles.
#' @param sigma Not used (in the generic of nlme).
#' @param ... Not used.
#' @return `fixef()`: a vector, or a matrix of coefficients by level.
#'   `ranef()` and `coef()`: a list of data frames by grouping factor, or
#'   a list of those by level; `ranef(summary = TRUE)` a list of arrays by
#'   grouping factor, or a list of those by level. `VarCorr()`: an object
#'   of class `"VarCorr.vesk"`, for each level a list by term of its
#'   standard deviations (`sd`) and correlations (`cor`), with attribute
#'   `"sc"`, the scale.
#' @examples
#' \donttest{
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fit <- vesk(Reaction ~ Days + (Days | Subject), data = lme4::sleepstudy,
#'               iter = 2000, chains = 2)
#'   fixef(fit)
#'   VarCorr(fit)
#'   head(ranef(fit)$Subject)
#'   ranef(fit, summary = TRUE)$Subject[1:3, , ]
#'   head(coef(fit)$Subject)
#'   dim(as.matrix(fit, pars = "r_Subject"))
#'   predict(fit, data.frame(Days = 5, Subject = "308"))
#'   predict(fit, data.frame(Days = 5, Subject = "308"), re_form = NA)
#' }
#' }
#' @name vesk-groups
NULL

#' @rdname vesk-groups
#' @export
fixef.vesk <- function(object, type = c("median", "mean"), tau = NULL, ...) {
  check_unused("fixef", ...)
  fixed_effects(object, match.arg(type), tau = tau)
}

#' @rdname vesk-groups
#' @export
ranef.vesk <- function(object, type = c("median", "mean"), tau = NULL,
                       summary = FALSE, probs = c(0.025, 0.975), ...) {
  check_unused("ranef", ...)
  need_groups(object, "ranef()")
  type <- match.arg(type)
  summary <- check_flag(summary, "summary")
  probs <- check_probs(probs)
  by_level(object, levels_of(object, tau), function(k) {
    if (summary) effect_arrays(object, k, type, probs)
    else group_tables(object, k, type, fixed = FALSE)
  })
}

check_probs <- function(probs) {
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) ||
      any(probs < 0 | probs > 1))
    stop_arg("'probs' must be probabilities between 0 and 1")
  as.numeric(probs)
}

#' @rdname vesk-groups
#' @export
VarCorr.vesk <- function(x, sigma = 1, tau = NULL, ...) {
  check_unused("VarCorr", ...)
  need_groups(x, "VarCorr()")
  ks <- levels_of(x, tau)
  drawn <- "scale" %in% summary_columns(x, "coef")
  out <- lapply(ks, function(k) {
    draws <- pooled_draws(x, k)
    terms <- lapply(x$groups$terms, function(t) {
      sd <- apply(draws[, group_sd_names(t), drop = FALSE], 2L, stats::median)
      columns <- fixed_name(t$columns)
      names(sd) <- columns
      q <- length(columns)
      cor <- diag(q)
      dimnames(cor) <- list(columns, columns)
      if (q > 1L) {
        med <- apply(draws[, group_cor_names(t), drop = FALSE], 2L,
                     stats::median)
        cor[lower.tri(cor)] <- med
        cor[upper.tri(cor)] <- t(cor)[upper.tri(cor)]
      }
      list(group = t$group, sd = sd, cor = cor)
    })
    names(terms) <- make.unique(vapply(x$groups$terms, `[[`, "", "group"))
    # the residual's scale, as lme4 keeps its residual standard deviation
    if (drawn) attr(terms, "sc") <- stats::median(draws[, "scale"])
    terms
  })
  names(out) <- names(x$fits)[ks]
  structure(out, class = "VarCorr.vesk")
}

#' @export
print.VarCorr.vesk <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...) {
  for (k in seq_along(x)) {
    if (length(x) > 1L) cat(sprintf("%s\n", sub("=", " = ", names(x)[k])))
    print(varcorr_table(x[[k]], digits), quote = FALSE, right = FALSE,
          row.names = FALSE)
    if (k < length(x)) cat("\n")
  }
  invisible(x)
}

# One level's standard deviations and correlations as lme4 prints them:
# a row per column of each term, its standard deviation and its
# correlations with the term's earlier columns.
varcorr_table <- function(terms, digits) {
  rows <- lapply(terms, function(t) {
    q <- length(t$sd)
    cors <- vapply(seq_len(q), function(r) {
      if (r == 1L) return("")
      paste(formatC(t$cor[r, seq_len(r - 1L)], digits = 2, format = "f"),
            collapse = " ")
    }, "")
    data.frame(Groups = c(t$group, rep("", q - 1L)), Name = names(t$sd),
               Std.Dev. = format(signif(t$sd, digits)), Corr = cors,
               stringsAsFactors = FALSE)
  })
  sc <- attr(terms, "sc")
  if (!is.null(sc))
    rows <- c(rows, list(data.frame(Groups = "Residual", Name = "scale",
                                    Std.Dev. = format(signif(sc, digits)),
                                    Corr = "", stringsAsFactors = FALSE)))
  out <- do.call(rbind, rows)
  if (all(out$Corr == "")) out$Corr <- NULL
  out
}

# The coefficients of a fit with group terms: for each grouping factor,
# the fixed coefficient plus the group's effect, draw by draw, summarised
# by level of the factor.
group_coefficients <- function(fit, type, tau = NULL) {
  by_level(fit, levels_of(fit, tau),
           function(k) group_tables(fit, k, type, fixed = TRUE))
}

summary_stat <- function(type) {
  if (type == "median") function(x) apply(x, 2L, stats::median) else colMeans
}

need_groups <- function(fit, what) {
  if (is.null(fit$groups))
    stop_arg(sprintf("%s is for a fit with group terms such as (1 | g); this fit has none",
                     what))
}

# Whether the fit keeps the draws of its group effects
# (vesk_control(group_draws = FALSE) keeps their summaries only).
has_effect_draws <- function(fit) is.null(fit$fits[[1L]]$group_summary)

# What needs the draws of the group effects stops on a fit that keeps only
# their summaries, saying what does work.
need_effect_draws <- function(fit, what, instead) {
  if (!is.null(fit$groups) && !has_effect_draws(fit))
    stop_arg(sprintf(paste(
      "%s, and this fit keeps only their",
      "summaries (vesk_control(group_draws = FALSE)): %s; or fit again with",
      "vesk_control(group_draws = TRUE)"), what, instead))
}

# The name of a term's column as the fixed part names it.
fixed_name <- function(column) sub("^Intercept$", "(Intercept)", column)

# The grouping factors of the terms, and the terms of each.
factor_terms <- function(fit) {
  groups <- vapply(fit$groups$terms, `[[`, "", "group")
  factors <- unique(groups)
  stats::setNames(lapply(factors, function(f) which(groups == f)), factors)
}

# For each grouping factor, a data frame with a row per level: the
# posterior median or mean (`type`) of each column's group effects
# (`fixed = FALSE`, the columns of its terms) or of the fixed coefficient
# plus the effect, draw by draw (`fixed = TRUE`, every coefficient and
# every column of its terms). The draws are read a block of levels at a
# time. Without the draws of the effects the means of the coefficients
# are the fixed coefficients' means plus the effects' kept means.
group_tables <- function(fit, k, type, fixed) {
  terms <- fit$groups$terms
  drawn <- has_effect_draws(fit)
  if (fixed && type == "median")
    need_effect_draws(fit, paste("coef() with type = \"median\" needs the",
                                 "draws of the group effects"),
                      "type = \"mean\" gives the group-level coefficients' means")
  stat <- summary_stat(type)
  base <- if (fixed) pooled_draws(fit, k)
  tables <- lapply(factor_terms(fit), function(mine) {
    levels <- terms[[mine[1L]]]$levels
    columns <- unique(unlist(lapply(terms[mine], function(t)
      fixed_name(t$columns))))
    if (fixed) columns <- union(coef_columns(fit), columns)
    out <- matrix(0, length(levels), length(columns),
                  dimnames = list(levels, columns))
    for (col in columns) {
      if (!fixed || !drawn) {
        value <- if (fixed && col %in% colnames(base)) mean(base[, col]) else 0
        for (t in mine) {
          at <- match(col, fixed_name(terms[[t]]$columns))
          if (!is.na(at))
            value <- value + effect_summary(fit, k, t, at)[, type]
        }
        out[, col] <- value
        next
      }
      for (block in row_blocks(seq_along(levels), draw_count(fit, k))) {
        value <- if (col %in% colnames(base)) base[, col] else 0
        for (t in mine) {
          at <- match(col, fixed_name(terms[[t]]$columns))
          if (!is.na(at)) value <- value + effect_draws(fit, k, t, block, at)
        }
        if (is.null(dim(value)))
          value <- matrix(value, length(value), length(block))
        out[block, col] <- stat(value)
      }
    }
    as.data.frame(out, check.names = FALSE)
  })
  tables
}

# The posterior summaries of column `col` of term t's group effects at
# quantile level k, group by group: a matrix of the term's groups by
# "mean", "median", "sd" and the quantiles at `probs`. From the draws, a
# block of groups at a time, or from the summaries the fit keeps, which
# have the quantiles at effect_probs only.
effect_summary <- function(fit, k, t, col, probs = numeric()) {
  term <- fit$groups$terms[[t]]
  m <- length(term$levels)
  stats <- c("mean", "median", "sd", if (length(probs)) paste0("q", probs))
  kept <- fit$fits[[k]]$group_summary
  if (!is.null(kept)) {
    at <- match(round(probs, 10), round(effect_probs, 10))
    if (anyNA(at))
      stop_arg(sprintf(paste(
        "this fit keeps only summaries of its group effects",
        "(vesk_control(group_draws = FALSE)), with quantiles at %s: choose",
        "probabilities among them, or fit again with",
        "vesk_control(group_draws = TRUE)"),
        paste(effect_probs, collapse = ", ")))
    rows <- effect_offset(fit, t) + (seq_len(m) - 1L) *
      length(term$columns) + col
    out <- kept[rows, c("mean", "q0.5", "sd", paste0("q", effect_probs)[at]),
                drop = FALSE]
    return(matrix(out, m, dimnames = list(term$levels, stats)))
  }
  out <- matrix(NA_real_, m, length(stats),
                dimnames = list(term$levels, stats))
  for (block in row_blocks(seq_len(m), draw_count(fit, k))) {
    d <- effect_draws(fit, k, t, block, col)
    ends <- apply(d, 2L, stats::quantile, probs = c(0.5, probs),
                  names = FALSE)
    out[block, ] <- cbind(colMeans(d), rbind(ends)[1L, ],
                          apply(d, 2L, stats::sd),
                          t(rbind(ends)[-1L, , drop = FALSE]))
  }
  out
}

# For each grouping factor, the summaries of its group effects as brms's
# ranef() gives them: an array of levels by "Estimate" (the posterior
# median or mean, `type`), "Est.Error" (the posterior standard deviation)
# and the quantiles at `probs` ("Q2.5", "Q97.5") by the columns of its
# terms, named as the draws name them ("Intercept").
effect_arrays <- function(fit, k, type, probs) {
  terms <- fit$groups$terms
  lapply(factor_terms(fit), function(mine) {
    levels <- terms[[mine[1L]]]$levels
    columns <- unlist(lapply(terms[mine], `[[`, "columns"))
    stats <- c("Estimate", "Est.Error", paste0("Q", probs * 100))
    out <- array(NA_real_, c(length(levels), length(stats), length(columns)),
                 dimnames = list(levels, stats, columns))
    at <- 0L
    for (t in mine) {
      for (col in seq_along(terms[[t]]$columns)) {
        s <- effect_summary(fit, k, t, col, probs)
        out[, , at + col] <- s[, c(type, "sd", paste0("q", probs))]
      }
      at <- at + length(terms[[t]]$columns)
    }
    out
  })
}

# The position before term t's effects among all the group effects: term
# 1's group 1's q_1 effects, its group 2's, ..., then term 2's.
effect_offset <- function(fit, t) {
  sum(vapply(fit$groups$terms[seq_len(t - 1L)], function(s)
    length(s$levels) * length(s$columns), 0))
}

# The draws of column `col` of term t's effects of groups `groups`, all
# chains stacked (only the draws `index` when given): draws by groups.
effect_draws <- function(fit, k, t, groups, col, index = NULL) {
  q <- length(fit$groups$terms[[t]]$columns)
  cols <- effect_offset(fit, t) + (groups - 1L) * q + col
  out <- do.call(rbind, lapply(fit$fits[[k]]$groups, function(ch)
    ch[, cols, drop = FALSE]))
  if (is.null(index)) out else out[index, , drop = FALSE]
}

check_re_form <- function(re_form) {
  if (is.null(re_form)) return(FALSE)
  if (length(re_form) == 1L && is.na(re_form)) return(TRUE)
  stop_arg("'re_form' must be NULL (with the group effects) or NA (without them)")
}

# The group terms of rows: for each term the rows' columns z and groups
# (index into the fit's levels, or beyond them for a level the fit did
# not see), the rows with a missing value (`missing`), and, for the
# levels the fit did not see, the draws of their effects at every
# quantile level (`new`, by level, by term: draws by effects, group by
# group). Without `newdata` the rows are those of the fit.
group_design <- function(fit, newdata, allow_new) {
  terms <- fit$groups$terms
  if (is.null(newdata))
    return(list(terms = lapply(terms, function(t)
      list(z = t$z, index = t$index)), missing = integer()))
  if (!is.data.frame(newdata)) stop_arg("'newdata' must be a data frame")
  n <- nrow(newdata)
  missing <- integer()
  fresh <- integer(length(terms))
  rows <- lapply(seq_along(terms), function(i) {
    t <- terms[[i]]
    env <- environment(t$terms)
    needed <- setdiff(c(all.vars(t$terms), all.vars(t$expr)), names(newdata))
    needed <- needed[!vapply(needed, exists, TRUE, envir = env)]
    if (length(needed))
      stop_arg(sprintf("'newdata' must have the variable%s %s of the group terms (re_form = NA leaves them out)",
                       plural(needed), quote_names(needed)))
    frame <- stats::model.frame(t$terms, newdata, na.action = stats::na.pass,
                                xlev = t$xlevels)
    z <- stats::model.matrix(t$terms, frame, contrasts.arg = t$contrasts)
    z <- matrix(z, nrow(z))
    parts <- lapply(interaction_parts(t$expr), function(p)
      as.character(eval(p, newdata, env)))
    key <- do.call(paste, c(parts, sep = ":"))
    key[Reduce(`|`, lapply(parts, is.na))] <- NA
    index <- match(key, t$levels)
    unseen <- unique(key[is.na(index) & !is.na(key)])
    if (length(unseen)) {
      if (!allow_new)
        stop_arg(sprintf(paste(
          "level%s %s of grouping factor '%s' %s not in the fit; set",
          "allow_new_levels = TRUE to draw %s effects from the fitted",
          "distribution of the groups"),
          plural(unseen), quote_names(utils::head(unseen, 5)), t$group,
          if (length(unseen) > 1) "are" else "is",
          if (length(unseen) > 1) "their" else "its"))
      at <- match(key, unseen)
      index[!is.na(at)] <- length(t$levels) + at[!is.na(at)]
      fresh[i] <<- length(unseen)
    }
    missing <<- union(missing, which(is.na(key) |
                                       !stats::complete.cases(z)))
    list(z = z, index = index)
  })
  new <- if (any(fresh > 0))
    lapply(seq_along(fit$fits), function(k)
      lapply(seq_along(terms), function(t)
        if (fresh[t] > 0) new_level_draws(fit, k, terms[[t]], fresh[t])))
  list(terms = rows, missing = sort(missing), new = new)
}

# Draws of the effects of `count` groups that the fit did not see, at
# quantile level k: draw by draw from N(0, Psi) with that draw's Psi of
# term t, on the data's scale. Draws by effects, group by group.
new_level_draws <- function(fit, k, term, count) {
  draws <- pooled_draws(fit, k)
  sd <- draws[, group_sd_names(term), drop = FALSE]
  q <- ncol(sd)
  n <- nrow(draws)
  if (q == 1L) return(matrix(stats::rnorm(n * count), n) * drop(sd))
  cor <- draws[, group_cor_names(term), drop = FALSE]
  lower <- lower.tri(diag(q))
  out <- matrix(0, n, q * count)
  for (d in seq_len(n)) {
    r <- diag(q)
    r[lower] <- cor[d, ]
    r[upper.tri(r)] <- t(r)[upper.tri(r)]
    s <- r * outer(sd[d, ], sd[d, ])
    e <- eigen(s, symmetric = TRUE)
    root <- e$vectors %*% (sqrt(pmax(e$values, 0)) * t(e$vectors))
    out[d, ] <- root %*% matrix(stats::rnorm(q * count), q)
  }
  out
}

# The group effects of rows `rows` at quantile level k, rows by draws (of
# the draws `ids` when given), from their group terms (group_design()).
group_part <- function(fit, k, groups, rows, ids = NULL) {
  terms <- fit$groups$terms
  out <- NULL
  for (t in seq_along(terms)) {
    m <- length(terms[[t]]$levels)
    q <- length(terms[[t]]$columns)
    index <- groups$terms[[t]]$index[rows]
    z <- groups$terms[[t]]$z[rows, , drop = FALSE]
    seen <- sort(unique(index[!is.na(index) & index <= m]))
    unseen <- sort(unique(index[!is.na(index) & index > m]))
    at <- match(index, c(seen, unseen))
    for (col in seq_len(q)) {
      u <- effect_draws(fit, k, t, seen, col, ids)
      if (length(unseen))
        u <- cbind(u, groups$new[[k]][[t]][ids %||% TRUE,
                                           (unseen - m - 1L) * q + col,
                                           drop = FALSE])
      part <- t(u[, at, drop = FALSE]) * z[, col]
      out <- if (is.null(out)) part else out + part
    }
  }
  out
}

# The group-level section of print(): the posterior medians of the
# standard deviations and correlations, by level.
group_medians <- function(fit) column_medians(fit, group_columns(fit))

# The group terms in one line, for print() and summary().
group_line <- function(fit) {
  terms <- fit$groups$terms
  counts <- vapply(terms, function(t) sprintf("%s (%d levels)", t$group,
                                             length(t$levels)), "")
  sprintf("Group terms: %s\n", paste(unique(counts), collapse = ", "))
}
