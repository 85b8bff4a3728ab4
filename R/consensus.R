# Consensus Monte Carlo: the shards' draws combined into the draws of one
# fit, and the checks of the combination.

# How each column of the draws is combined: positive quantities (the
# scale, the penalties, group standard deviations) on the log scale,
# correlations on Fisher's z, the others as they are; on those scales the
# shards' posteriors are nearest normal, which the combination assumes.
consensus_scale <- function(cols) {
  ifelse(cols %in% c("scale", "lambda2", "rho", "delta") |
           startsWith(cols, "kappa[") | startsWith(cols, "sd_"), "log",
         ifelse(startsWith(cols, "cor_"), "z", "identity"))
}

to_consensus <- function(d, how) {
  d[, how == "log"] <- log(d[, how == "log"])
  d[, how == "z"] <- atanh(d[, how == "z"])
  d
}

from_consensus <- function(d, how) {
  d[, how == "log"] <- exp(d[, how == "log"])
  d[, how == "z"] <- tanh(d[, how == "z"])
  d
}

# The combined chains of one quantile level from the shards' (a list by
# shard of lists by chain of draws-by-columns matrices, the same columns
# and sizes in every shard): draw j of chain c is
#   (sum_s W_s)^-1 sum_s W_s theta_scj,
# W_s the inverse of shard s's posterior covariance over all its chains. A
# column that some shard holds constant (a scale held by the model) is
# taken from the first shard.
consensus_chains <- function(shard_chains) {
  first <- shard_chains[[1L]]
  cols <- colnames(first[[1L]])
  how <- consensus_scale(cols)
  pooled <- lapply(shard_chains, function(ch)
    to_consensus(do.call(rbind, ch), how))
  moving <- Reduce(`&`, lapply(pooled, function(d)
    apply(d, 2L, function(v) all(is.finite(v)) && stats::var(v) > 0)))
  precision <- lapply(seq_along(pooled), function(s) {
    v <- stats::cov(pooled[[s]][, moving, drop = FALSE])
    root <- tryCatch(chol(v), error = function(e) NULL)
    if (is.null(root))
      stop_arg(sprintf(paste(
        "the draws of shard %d have a singular covariance, so they can't be",
        "weighed against the other shards'; check that shard's fit"), s))
    chol2inv(root)
  })
  total <- Reduce(`+`, precision)
  share <- lapply(precision, function(w) w %*% solve(total))
  pooled <- NULL
  lapply(seq_along(first), function(c) {
    out <- first[[c]]
    sum <- 0
    for (s in seq_along(shard_chains))
      sum <- sum + to_consensus(shard_chains[[s]][[c]], how)[, moving, drop = FALSE] %*%
        share[[s]]
    out[, moving] <- from_consensus(sum, how[moving])
    out
  })
}

# One quantile level of the combined fit from the shards' (each an element
# of a fit's `fits`). Group effects belong to the shard of their group:
# each combined draw takes them from the same draw of that shard, in the
# order `effects` of the combined fit's record.
combine_level <- function(parts, effects) {
  mean_of <- function(name) {
    v <- lapply(parts, `[[`, name)
    if (is.null(v[[1L]])) NULL else Reduce(`+`, v) / length(v)
  }
  chains <- consensus_chains(lapply(parts, `[[`, "chains"))
  list(tau = parts[[1L]]$tau, chains = chains, accept = mean_of("accept"),
       bounds = do.call(rbind, lapply(parts, `[[`, "bounds")),
       fallbacks = sum(vapply(parts, function(p) p$fallbacks %||% 0, 0)),
       cut_accept = mean_of("cut_accept"),
       move_accept = mean_of("move_accept"),
       groups = if (!is.null(parts[[1L]]$groups))
         lapply(seq_along(chains), function(c)
           do.call(cbind, lapply(parts, function(p) p$groups[[c]]))[, effects,
                                                                     drop = FALSE]),
       group_summary = if (!is.null(parts[[1L]]$group_summary))
         do.call(rbind, lapply(parts, `[[`, "group_summary"))[effects, ,
                                                              drop = FALSE])
}

# The group terms of the combined fit: those of the whole data when this
# session holds them, or else the first shard's with every shard's groups,
# in the order of the shards.
combined_group_terms <- function(fits, whole) {
  template <- fits[[1L]]$groups$terms
  lapply(seq_along(template), function(t) {
    if (!is.null(whole)) return(whole$groups[[t]])
    term <- template[[t]]
    term$zscale <- NULL
    term$levels <- unlist(lapply(fits, function(f) f$groups$terms[[t]]$levels))
    term
  })
}

# How far each shard's posterior median of each coefficient is from the
# combined one, at each level, in the shard's standard deviations: a
# matrix of shards by coefficients per level. Under the asymmetric Laplace
# working likelihood the posterior standard deviation is not the sampling
# one, by which the shards' medians scatter (at tau = 0.9 with normal
# errors, about 1.7 times smaller); where the adjusted covariance applies
# (a continuous response under the normal prior, without group terms) it
# gives the shard's standard deviations, as in vcov(adjust = TRUE), from
# the shard's cross-product X' W^2 X.
shard_agreement <- function(fits, fit, summaries) {
  cols <- coef_columns(fit)
  lapply(seq_along(fit$fits), function(k) {
    centre <- apply(pooled_draws(fit, k)[, cols, drop = FALSE], 2L,
                    stats::median)
    tau <- fit$tau[k]
    t(vapply(seq_along(fits), function(s) {
      d <- pooled_draws(fits[[s]], k)
      cross <- summaries[[s]]$crossprod
      sd <- if (is.null(cross)) apply(d[, cols, drop = FALSE], 2L, stats::sd)
      else {
        v <- stats::cov(d[, cols, drop = FALSE])
        scale <- stats::median(d[, "scale"])
        sqrt(diag(tau * (1 - tau) / scale^2 * (v %*% cross[cols, cols] %*% v)))
      }
      z <- (apply(d[, cols, drop = FALSE], 2L, stats::median) - centre) / sd
      z[!(sd > 0)] <- 0
      z
    }, numeric(length(cols))))
  })
}

# The distance beyond which a shard's median disagrees with the combined
# one: under agreement the S x P distances are about standard normal (each
# shard's posterior is S times as wide as the combined one, whose median
# is near the average of theirs), so one beyond this bound is a chance of
# 1 in 1000 for the whole fit.
agreement_bound <- function(shards, columns) {
  stats::qnorm(1 - 0.0005 / (shards * columns))
}

# The texts of the warnings of a combined fit beyond those of any fit: the
# shards' posteriors disagree, or a shard's chains have not converged.
shard_warnings <- function(fit) {
  info <- fit$shards
  out <- character()
  bound <- agreement_bound(info$count, ncol(info$agreement[[1L]]))
  far <- unlist(lapply(seq_along(info$agreement), function(k) {
    z <- info$agreement[[k]]
    worst <- which(abs(z) == max(abs(z)), arr.ind = TRUE)[1L, ]
    if (abs(z[worst[1L], worst[2L]]) > bound)
      sprintf("at tau = %s, %s's median of %s lies %.1f of its sds from the combined median",
              format(fit$tau[k]), info$labels[worst[1L]],
              colnames(z)[worst[2L]], abs(z[worst[1L], worst[2L]]))
  }))
  if (length(far))
    out <- c(out, sprintf(paste0(
      "the shards' posteriors disagree more than their spread allows (%s; ",
      "more than %.1f is a chance of 1 in 1000 when they agree): the ",
      "combined draws are then unreliable. Check that the shards are random ",
      "samples of the rows and that each has many more rows than ",
      "coefficients; fewer shards help."), paste(far, collapse = "; "), bound))
  bad <- vapply(info$diagnostics, function(d) {
    any(vapply(d, function(m) any(m["rhat", ] > 1.01, na.rm = TRUE) ||
                 any(pmin(m["ess_bulk", ], m["ess_tail", ]) < 400, na.rm = TRUE),
               TRUE))
  }, TRUE)
  if (any(bad))
    out <- c(out, sprintf(paste0(
      "the chains of %s have not converged (R-hat above 1.01 or an ",
      "effective sample size below 400; see summary(fit)$shards), and the ",
      "combined draws inherit it. Run longer (a larger 'iter')."),
      name_list(info$labels[bad])))
  out
}

# The fit of all the shards from the shards' fits: the combined draws, the
# rows when this session holds them (`whole`, vesk()'s rows stage on the
# whole data), and what each shard gave.
combine_shards <- function(fits, summaries, whole, call, args, split,
                           score = NULL) {
  S <- length(fits)
  fit <- fits[[1L]]
  fit$nobs <- NULL
  fit$call <- call
  fit$prior <- args$prior
  fit$control <- args$control
  # the terms travelled to the workers in an environment of their own; the
  # fit's are where the formula was made, where model.frame() and new data
  # find what the call names, as for any fit
  home <- environment(args$formula)
  if (!is.null(home)) {
    environment(fit$terms) <- home
    environment(fit$formula) <- home
  }
  if (!is.null(fit$groups)) {
    fit$groups <- group_record(combined_group_terms(fits, whole),
                               lapply(fit$groups$terms, `[[`, "zscale"),
                               args$group_prior)
  }
  effects <- if (!is.null(fit$groups))
    unlist(lapply(fit$groups$terms, group_effect_names))
  fit$fits <- lapply(seq_along(fit$fits), function(k)
    combine_level(lapply(fits, function(f) f$fits[[k]]), effects))
  names(fit$fits) <- format_tau(fit$tau)
  rows <- vapply(fits, function(f) as.integer(f$nobs), 0L)
  if (!is.null(whole)) {
    fit[c("x", "y", "weights", "offset", "na.action")] <-
      whole[c("x", "y", "weights", "offset", "na.action")]
    fit["censoring"] <- list(whole$censoring)
  } else {
    fit$nobs <- sum(rows)
    if (!is.null(fit$censoring)) {
      counts <- Reduce(`+`, lapply(summaries, `[[`, "censored"))
      fit$censoring$counts <- counts[names(fit$censoring$counts)]
      fit$censoring$rows <- counts[["rows"]]
    }
    cross <- lapply(summaries, `[[`, "crossprod")
    if (!any(vapply(cross, is.null, TRUE))) fit$crossprod <- Reduce(`+`, cross)
  }
  shift <- if (recentred(fit)) recentre(fit, score)
  if (!is.null(shift)) fit <- shift$fit
  fit$shards <- list(
    count = S, split = split, rows = rows,
    shift = shift$sds,
    labels = vapply(summaries, `[[`, "", "label"),
    held = !is.null(whole),
    diagnostics = lapply(fits, `[[`, "diagnostics"),
    agreement = shard_agreement(fits, fit, summaries))
  fit$diagnostics <- warn_fit(fit)
  for (text in shard_warnings(fit))
    warning(structure(class = c("vesk_fit_warning", "warning", "condition"),
                      list(message = text, call = NULL)))
  fit
}

# The line of print() and summary() that says the fit is combined.
shard_line <- function(fit) {
  info <- fit$shards
  how <- switch(info$split, random = "split at random",
                groups = "split by group",
                given = if (info$held) "as given" else "read by workers")
  sprintf("Consensus Monte Carlo: %d shards (%s), %s rows, %s to %s a shard%s\n",
          info$count, how, format(sum(info$rows), big.mark = ","),
          format(min(info$rows), big.mark = ","),
          format(max(info$rows), big.mark = ","),
          if (!is.null(info$shift)) ", recentred" else "")
}

# A row per shard: its rows, its largest R-hat and smallest effective
# sample sizes over the levels, and the largest distance of its medians
# from the combined ones in its posterior standard deviations.
shard_table <- function(fit) {
  info <- fit$shards
  worst <- t(vapply(seq_len(info$count), function(s) {
    d <- do.call(cbind, info$diagnostics[[s]])
    c(rows = info$rows[s],
      rhat = suppressWarnings(max(d["rhat", ], na.rm = TRUE)),
      ess_bulk = suppressWarnings(min(d["ess_bulk", ], na.rm = TRUE)),
      ess_tail = suppressWarnings(min(d["ess_tail", ], na.rm = TRUE)),
      distance = max(vapply(info$agreement, function(z) max(abs(z[s, ])), 0)))
  }, numeric(5)))
  worst[!is.finite(worst)] <- NA
  rownames(worst) <- sprintf("shard %d", seq_len(info$count))
  worst
}

# Whether the combined draws are recentred (recentre()): for a response
# observed in every row, without group terms, whose likelihood the shards'
# rows give in closed form.
recentred <- function(fit) fit$response == "continuous" && is.null(fit$groups)

# The combined draws moved to the whole data's posterior. The average of
# the shards' posteriors is centred where the average of their estimates
# lies, and for the check loss, which is not smooth, that differs from the
# whole data's centre by more than for a smooth likelihood: of the order
# of S^(3/4) n^(-1/4) posterior standard deviations (0.15 for 8 shards of
# a million rows). Any posterior's draws average its log density's
# gradient to zero; the working likelihood's gradient of the whole data,
# averaged over M draws of the combination (score(), summed over the
# shards on their workers), is g = mean_j sum_i w_i x_i (tau - 1{e_ij < 0}) / s_j.
# A Newton step with the curvature V^-1 of the combined posterior (V its
# covariance of the intercept and coefficients) moves the draws' mean
# b_M to b_M + V g, and every draw moves with it. The M draws are spread
# evenly over the chains; their mean, not the mean of all the draws, is
# the point moved, so that the gradient's linear part, which their
# scatter would make noisy, cancels. The prior's gradient, which a vague
# prior makes negligible at the sizes that call for shards, is left out.
# A list: the moved fit, and each level's move in posterior standard
# deviations.
recentre <- function(fit, score, M = 200L) {
  cols <- coef_columns(fit)
  at <- lapply(seq_along(fit$fits), function(k) {
    d <- pooled_draws(fit, k)
    pick <- unique(round(seq(1, nrow(d), length.out = min(M, nrow(d)))))
    list(tau = fit$tau[k], beta = d[pick, cols, drop = FALSE],
         scale = d[pick, "scale"], mean = colMeans(d[, cols, drop = FALSE]),
         cov = stats::cov(d[, cols, drop = FALSE]))
  })
  g <- score(lapply(at, function(a) a[c("tau", "beta", "scale")]))
  sds <- list()
  for (k in seq_along(fit$fits)) {
    a <- at[[k]]
    move <- colMeans(a$beta) + drop(a$cov %*% g[[k]]) - a$mean
    fit$fits[[k]]$chains <- lapply(fit$fits[[k]]$chains, function(ch) {
      ch[, cols] <- ch[, cols, drop = FALSE] + rep(move, each = nrow(ch))
      ch
    })
    sds[[k]] <- stats::setNames(move / sqrt(diag(a$cov)), cols)
  }
  list(fit = fit, sds = sds)
}
