# The registered samplers, their argument lists and calls to them.
#
# Each routine takes its arguments by position, through .Fortran (the six
# of fortran_routines) or .Call (all of them, native_call()). The lists
# below name every argument in call order with its kind:
#   "integer", "double"  an input of that storage mode
#   "draws"              an output vector with one element per stored draw
#   "draws_nvar"         an output matrix, stored draws by coefficients
#   "draws_cut"          an output matrix, stored draws by cut-points
#   "draws_re", "draws_psi"  output matrices, stored draws by group effects
#                        and by covariance entries of the group effects
#   "draws_smooth"       an output matrix, stored draws by smooth terms
#   "unused"             accepted for the argument count and never read

native_signatures <- local({
  head <- c(n = "integer", nvar = "integer", r = "integer", keep = "integer")
  d <- "double"
  i <- "integer"
  list(
    qrc_bqr_mcmc = c(head, y = d, p = d, x = d, beta_var = d,
      sigma_shape = d, sigma_rate = d, unused11 = "unused", sigma_init = d,
      clamp = i, alpha_mean = d, alpha_prec = d, beta_draws = "draws_nvar",
      alpha_draws = "draws", sigma_draws = "draws", beta_init = d,
      unused20 = "unused"),
    qrc_l_mcmc = c(head, y = d, p = d, x = d, sigma_shape = d,
      sigma_rate = d, sigma_power = d, sigma_init = d, delta_init = d,
      rho_init = d, mh_step_init = d, accept_target = d, adapt_iter = i,
      clamp = i, delta_shape = d, delta_rate = d, rho_shape = d,
      rho_rate = d, alpha_mean = d, alpha_prec = d,
      beta_draws = "draws_nvar", alpha_draws = "draws",
      sigma_draws = "draws", lambda2_draws = "draws", rho_draws = "draws",
      delta_draws = "draws", accept_rate = "draws", beta_init = d,
      unused32 = "unused"),
    qrc_al_mcmc = c(head, y = d, p = d, x = d, sigma_shape = d,
      sigma_rate = d, sigma_power = d, sigma_init = d, delta_init = d,
      rho_init = d, mh_step_init = d, accept_target = d, adapt_iter = i,
      guard = i, use_invgauss = i, delta_shape = d, delta_rate = d,
      rho_shape = d, rho_rate = d, alpha_mean = d, alpha_prec = d,
      beta_draws = "draws_nvar", alpha_draws = "draws",
      sigma_draws = "draws", kappa_draws = "draws_nvar",
      rho_draws = "draws", delta_draws = "draws", accept_rate = "draws",
      guard_count = d, beta_init = d, unused34 = "unused"),
    qrb_l_mcmc = c(head, y = i, p = d, x = d, sigma_shape = d,
      sigma_rate = d, delta_init = d, rho_init = d, mh_step_init = d,
      accept_target = d, adapt_iter = i, clamp = i, fix_sigma = i,
      sigma_fixed = d, normalize = i, fix_first = i, norm_excl_alpha = i,
      delta_shape = d, delta_rate = d, rho_shape = d, rho_rate = d,
      alpha_mean = d, alpha_prec = d, beta_draws = "draws_nvar",
      alpha_draws = "draws", sigma_draws = "draws", lambda2_draws = "draws",
      rho_draws = "draws", delta_draws = "draws", accept_rate = "draws",
      beta_init = d, alpha_init = d),
    qrb_al_mcmc = c(head, y = i, p = d, x = d, sigma_shape = d,
      sigma_rate = d, delta_init = d, rho_init = d, mh_step_init = d,
      accept_target = d, adapt_iter = i, guard = i, use_invgauss = i,
      fix_sigma = i, sigma_fixed = d, normalize = i, fix_first = i,
      norm_excl_alpha = i, delta_shape = d, delta_rate = d,
      kappa_offset = d, rho_shape = d, rho_rate = d, alpha_mean = d,
      alpha_prec = d, beta_draws = "draws_nvar", alpha_draws = "draws",
      sigma_draws = "draws", kappa_draws = "draws_nvar",
      rho_draws = "draws", delta_draws = "draws", accept_rate = "draws",
      guard_count = d, beta_init = d, alpha_init = d),
    qrb_bqr_mcmc = c(head, y = i, p = d, x = d, beta_var = d, clamp = i,
      normalize = i, fix_first = i, norm_excl_alpha = i, alpha_mean = d,
      alpha_prec = d, beta_draws = "draws_nvar", alpha_draws = "draws",
      sigma_draws = "draws", beta_init = d, alpha_init = d)
  )
})

# The six routines that .Fortran reaches; the others are reached through
# .Call only.
fortran_routines <- names(native_signatures)

# The samplers for a censored continuous response: their observed-response
# samplers' arguments, then the lower and upper ends of the interval in
# which each row's response lies (equal where it was observed; -Inf or Inf
# on a censored side). y is where each latent response starts.
native_signatures[c("qrc_bqr_cens", "qrc_l_cens", "qrc_al_cens")] <-
  lapply(native_signatures[c("qrc_bqr_mcmc", "qrc_l_mcmc", "qrc_al_mcmc")],
         function(signature) c(signature, lower = "double", upper = "double"))

# The samplers for an ordinal response: their binary samplers' arguments,
# y holding the categories 1..J, then J, the initial cut-points (the first
# 0, increasing), the prior variance of the log gaps between cut-points,
# the Metropolis step on those and its target acceptance rate, the sweeps
# in which the step adapts, and the draws of the cut-points and the step's
# running acceptance rate.
native_signatures[c("qrb_bqr_ord", "qrb_l_ord", "qrb_al_ord")] <-
  lapply(native_signatures[c("qrb_bqr_mcmc", "qrb_l_mcmc", "qrb_al_mcmc")],
         function(signature) c(signature, ncat = "integer", cut_init = "double",
                               cut_var = "double", cut_step = "double",
                               cut_target = "double", cut_adapt = "integer",
                               cut_draws = "draws_cut", cut_accept = "draws"))

# The continuous samplers with group effects: their observed-response
# samplers' arguments, then the number of terms, each term's columns and
# groups, every row's group by term (n x terms, from 1), the terms' columns
# (n x their total), the prior's degrees of freedom and a scale per column,
# the sweeps in which the scale move adapts, and the draws of the group
# effects (term by term, group by group) and of each term's covariance
# (its lower triangle, column by column).
native_signatures[c("qrc_bqr_re", "qrc_l_re", "qrc_al_re")] <-
  lapply(native_signatures[c("qrc_bqr_mcmc", "qrc_l_mcmc", "qrc_al_mcmc")],
         function(signature) c(signature, nterm = "integer", re_ncol = "integer",
                               re_ngroup = "integer", re_group = "integer",
                               re_z = "double", re_df = "double",
                               re_scale = "double", re_adapt = "integer",
                               re_draws = "draws_re", psi_draws = "draws_psi"))

# The samplers for a censored response with group effects: the censored
# samplers' arguments, then the group effects' as above.
native_signatures[c("qrc_bqr_cens_re", "qrc_l_cens_re", "qrc_al_cens_re")] <-
  Map(function(censored, grouped) c(censored, grouped[setdiff(names(grouped),
                                                              names(censored))]),
      native_signatures[c("qrc_bqr_cens", "qrc_l_cens", "qrc_al_cens")],
      native_signatures[c("qrc_bqr_re", "qrc_l_re", "qrc_al_re")])

# The samplers for a binary and an ordinal response with group effects:
# the binary or ordinal samplers' arguments, then the group effects' as
# above. They hold the latent scale (sigma at 1), leave the model
# unnormalised and the first coefficient free.
native_signatures[c("qrb_bqr_re", "qrb_l_re", "qrb_al_re",
                    "qrb_bqr_ord_re", "qrb_l_ord_re", "qrb_al_ord_re")] <-
  lapply(native_signatures[c("qrb_bqr_mcmc", "qrb_l_mcmc", "qrb_al_mcmc",
                             "qrb_bqr_ord", "qrb_l_ord", "qrb_al_ord")],
         function(signature) c(signature, with(native_signatures,
           qrc_bqr_re[setdiff(names(qrc_bqr_re), names(qrc_bqr_mcmc))])))

# Every sampler above with smooth terms, named as it with "_s" for
# "_mcmc" or after its name: its arguments, then the number of smooths,
# each one's columns (the design's last, smooth after smooth), the
# prior's degrees of freedom and a scale per smooth, the sweeps in which
# the scale move adapts and the draws of each smooth's standard deviation.
# The binary ones hold the latent scale as the grouped ones do.
native_signatures[paste0(sub("_mcmc$", "", names(native_signatures)), "_s")] <-
  lapply(native_signatures, function(signature)
    c(signature, nsmooth = "integer", smooth_ncol = "integer",
      smooth_df = "double", smooth_scale = "double", smooth_adapt = "integer",
      sds_draws = "draws_smooth"))

# Values of the inputs that a call does not name.

native_defaults <- function(nvar, routine) {
  n_guards <- if (startsWith(routine, "qrb_al")) 18L else 16L
  list(
    beta_var = 100, sigma_shape = 1, sigma_rate = 1, sigma_power = 1,
    sigma_init = 1, delta_init = 1, rho_init = 1, mh_step_init = 0.5,
    accept_target = 0.44, adapt_iter = 1000L, clamp = 0L,
    delta_shape = 1, delta_rate = 1, rho_shape = 1, rho_rate = 1,
    alpha_mean = 0, alpha_prec = 0, use_invgauss = 0L,
    guard = rep(1L, n_guards), guard_count = rep(0, n_guards),
    # an ordinal response's samplers must hold sigma, as must those of a
    # binary response with group effects or smooth terms
    fix_sigma = if (grepl("_ord|^qrb_.*_(re|s)$", routine)) 1L else 0L,
    sigma_fixed = 1, kappa_offset = 0,
    normalize = 0L, fix_first = 0L, norm_excl_alpha = 0L,
    beta_init = rep(0, nvar), alpha_init = 0
  )
}

# The whole argument list of `routine` for response y and design x, in call
# order. Named values in `...` replace the defaults; `n` and `nvar` may be
# given apart from x. Outputs are filled with `fill`.
native_args <- function(routine, y, x, r, keep, ..., n = nrow(x),
                        nvar = ncol(x), fill = 0) {
  signature <- native_signatures[[routine]]
  given <- list(...)
  unknown <- setdiff(names(given), names(signature))
  if (length(unknown)) stop("unknown argument(s) of ", routine, ": ",
                            paste(unknown, collapse = ", "), call. = FALSE)
  nkeep <- if (keep > 0 && r >= keep) r %/% keep else 1L
  values <- utils::modifyList(native_defaults(ncol(x), routine), given)
  values[c("n", "nvar", "r", "keep", "y", "p", "x")] <-
    list(n, nvar, r, keep, y, values$p %||% 0.5, x)
  # an interval of one point: observed
  values$lower <- values$lower %||% y
  values$upper <- values$upper %||% y
  # an ordinal response: J categories, cut-points one apart to start
  if ("ncat" %in% names(signature)) {
    values$ncat <- values$ncat %||% max(y)
    values$cut_init <- values$cut_init %||% (seq_len(values$ncat - 1L) - 1)
    values$cut_var <- values$cut_var %||% 4
    values$cut_step <- values$cut_step %||% 0.1
    values$cut_target <- values$cut_target %||% 0.3
    values$cut_adapt <- values$cut_adapt %||% (r %/% 2L)
  }
  # group effects: re_group (n x terms) with re_ncol and re_z when given;
  # otherwise one random intercept over four groups taken in turn
  if ("nterm" %in% names(signature)) {
    if (is.null(values$re_group)) {
      terms <- values$nterm %||% 1L
      values$re_group <- vapply(rep(min(n, 4L), terms), function(m)
        rep_len(seq_len(m), n), integer(n))
    }
    values$re_group <- as.matrix(values$re_group)
    values$nterm <- values$nterm %||% ncol(values$re_group)
    values$re_ncol <- values$re_ncol %||% rep(1L, values$nterm)
    values$re_ngroup <- values$re_ngroup %||% apply(values$re_group, 2L, max)
    values$re_z <- values$re_z %||% rep(1, n * sum(as.double(values$re_ncol)))
    values$re_df <- values$re_df %||% 2
    values$re_scale <- values$re_scale %||% rep(1, sum(values$re_ncol))
    values$re_adapt <- values$re_adapt %||% (r %/% 2L)
  }
  # smooth terms: one smooth of the design's last column unless given
  if ("nsmooth" %in% names(signature)) {
    values$smooth_ncol <- values$smooth_ncol %||% 1L
    values$nsmooth <- values$nsmooth %||% length(values$smooth_ncol)
    values$smooth_df <- values$smooth_df %||% 2
    values$smooth_scale <- values$smooth_scale %||% rep(1, values$nsmooth)
    values$smooth_adapt <- values$smooth_adapt %||% (r %/% 2L)
  }
  # sizes in doubles: their products may pass the integers' range
  q <- as.double(values$re_ncol)
  args <- lapply(names(signature), function(name) {
    switch(signature[[name]],
      integer = as.integer(values[[name]]),
      double = as_double(values[[name]]),
      draws = rep(fill, nkeep),
      draws_nvar = rep(fill, output_length(nkeep, max(ncol(x), 1L),
                                           "coefficients")),
      draws_cut = rep(fill, output_length(nkeep, values$ncat - 1, "cut-points")),
      draws_re = rep(fill, output_length(
        nkeep, sum(as.double(values$re_ngroup) * q), "group effects")),
      draws_psi = rep(fill, output_length(
        nkeep, sum(q * (q + 1) / 2), "group covariance entries")),
      draws_smooth = rep(fill, output_length(nkeep, values$nsmooth,
                                             "smooth terms")),
      unused = if (is.null(given[[name]])) 0 else given[[name]]
    )
  })
  names(args) <- names(signature)
  args
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The length of an output of `count` stored draws by `per_row` values of
# `what`, formed in doubles. An output holds at most .Machine$integer.max
# values, as the design and the stored draws of vesk() do (check_size());
# beyond that, an error that says how many it would hold and what to
# change.
output_length <- function(count, per_row, what) {
  size <- as.double(count) * as.double(per_row)
  if (size > .Machine$integer.max)
    stop_arg(sprintf(paste(
      "the draws would hold %s values of %s (%s kept draws by %s), more",
      "than the %s that one chain's output can hold; keep fewer draws",
      "with a larger 'thin' or a smaller 'iter'"),
      format(size, big.mark = ",", scientific = FALSE), what,
      format(count, big.mark = ",", scientific = FALSE),
      format(per_row, big.mark = ",", scientific = FALSE),
      format(.Machine$integer.max, big.mark = ",")))
  size
}

# A double vector as it is (a design matrix keeps its dimensions rather
# than being copied), a design kept as its columns as the list that the
# .Call routines read (see column_design()); anything else coerced.
as_double <- function(v) {
  if (is.double(v)) v
  else if (inherits(v, "vesk_columns")) unclass(v)[c("columns", "center", "scale")]
  else as.double(v)
}

# Calls `routine` with a full argument list and returns .Fortran's list of
# the arguments after the call.
native_run <- function(routine, args) {
  do.call(.Fortran, c(list(routine), args,
                      list(NAOK = TRUE, PACKAGE = "vesk")))
}

# Calls `routine` through the R interface's own path: inputs are read where
# they lie, without the copies .Fortran makes, and the coefficients are
# updated one at a time (the same run as .Fortran's) or, with `blocked`,
# jointly with over-relaxation `relax`. `weights`, when given, holds one
# positive case weight per observation. Returns the argument list with the
# outputs filled, as native_run() does, with attribute "fallbacks".
# A user interrupt ends the run between two sweeps and then goes on as
# usual. `offset`, when given, holds one offset per observation of a
# binary or ordinal response, a known part of each row's latent utility.
# `report`, when given, is called as report(it) with the iterations
# done about every `every` seconds; a jump out of it (an error it does not
# catch, an interrupt) ends the run the same way. Attribute "bounds_kept"
# counts what the bounds did in the sweeps after the first `burnin`.
# `proposals` > 0 adds the marginal move, with that many proposals a sweep,
# adapting in the first `burnin` sweeps; attribute "move" counts the
# proposals made and accepted after them.
native_call <- function(routine, args, blocked = FALSE, relax = 0,
                        weights = NULL, report = NULL, every = 0.25,
                        burnin = 0L, proposals = 0L, offset = NULL) {
  .Call("vesk_sample", routine, args, blocked, as.double(relax),
        if (!is.null(weights)) as.double(weights),
        if (!is.null(offset)) as.double(offset), report, as.double(every),
        as.integer(burnin), as.integer(proposals), PACKAGE = "vesk")
}

# The stored draws of a call: matrices for the per-coefficient outputs,
# vectors for the rest, and the guard counters where there are any.
native_draws <- function(routine, out) {
  signature <- native_signatures[[routine]]
  nkeep <- length(out$alpha_draws)
  matrices <- c("draws_nvar", "draws_cut", "draws_re", "draws_psi",
                "draws_smooth")
  outputs <- names(signature)[signature %in% c("draws", matrices)]
  draws <- lapply(outputs, function(name) {
    if (signature[[name]] %in% matrices) matrix(out[[name]], nkeep)
    else out[[name]]
  })
  names(draws) <- sub("_draws$", "", outputs)
  if (!is.null(out$guard_count)) draws$guard_count <- out$guard_count
  draws
}
