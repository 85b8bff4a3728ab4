# Sharded fits: the rows split into shards, each shard's posterior sampled
# under the prior raised to 1 / S by the chains of an ordinary fit on a
# future worker of its own, and the shards' draws combined by consensus
# Monte Carlo (Scott et al. 2016): draw j of chain c of the combined fit is
# the average of draw j of chain c of every shard, weighted by the inverse
# of that shard's posterior covariance.

# Whether `data` is a list of shards: a list, not a data frame, holding a
# data frame or a single string (a file's path). A list of variables, which
# model.frame() also takes as data, holds neither.
is_shard_list <- function(data) {
  (is.character(data) && length(data) > 0L) || is.list(data) && !is.data.frame(data) && length(data) > 0L &&
    any(vapply(data, function(d) is.data.frame(d) ||
                 (is.character(d) && length(d) == 1L), TRUE))
}

# The label of shard s in messages: its number, and its file's name.
shard_label <- function(s, piece) {
  if (is.character(piece)) sprintf("shard %d (%s)", s, piece)
  else sprintf("shard %d", s)
}

# The shards of a list given as data: data frames, or paths of .rds and
# .csv files, which only the workers read.
check_shard_list <- function(data, shards) {
  if (is.character(data)) data <- as.list(data)
  if (!is.null(shards) && !identical(as.double(shards), as.double(length(data))))
    stop_arg(sprintf(paste(
      "'shards' must be left out when 'data' is a list of shards, or be",
      "their number (%d)"), length(data)))
  for (s in seq_along(data)) {
    d <- data[[s]]
    ok <- is.data.frame(d) ||
      (is.character(d) && length(d) == 1L && !is.na(d) &&
         tolower(tools::file_ext(d)) %in% c("rds", "csv"))
    if (!ok)
      stop_arg(sprintf(paste(
        "shard %d must be a data frame or the path of a .rds or .csv file",
        "that holds one"), s))
  }
  if (length(data) < 2L)
    stop_arg("a list of shards must hold at least 2 of them; give a single ",
             "data frame as 'data'")
  unname(data)
}

# The rows of a shard: the data frame itself, or the data frame that its
# file holds, read where this runs (on the shard's worker). A .csv file is
# read by data.table::fread() when data.table is installed, by
# utils::read.csv() otherwise.
read_shard <- function(piece) {
  if (is.data.frame(piece)) return(piece)
  if (!file.exists(piece))
    stop_arg("the file does not exist where the shard's worker looks for it; ",
             "give a path that the workers can read (on a cluster, on a ",
             "file system they share)")
  if (!isTRUE(file.size(piece) > 0))
    stop_arg("the file is empty; give a file of the shard's rows")
  data <- if (tolower(tools::file_ext(piece)) == "rds") readRDS(piece)
          else if (requireNamespace("data.table", quietly = TRUE))
            data.table::fread(piece, data.table = FALSE, showProgress = FALSE)
          else utils::read.csv(piece)
  if (!is.data.frame(data))
    stop_arg(sprintf("the file must hold a data frame, not an object of class '%s'",
                     class(data)[1L]))
  data
}

# A shard's rows, checked as soon as they are read: it must have rows, and
# the columns that the formula and the row arguments (`extra`: subset and
# weights) name, unless a variable is found where the formula was made,
# as model.frame() would find it there. `file`: whether the rows were read
# from a file.
check_shard_data <- function(data, formula, extra, file) {
  if (!nrow(data))
    stop_arg(if (file) "the file holds no rows; give a file of the shard's rows"
             else "it has no rows; give every shard rows")
  env <- environment(formula) %||% baseenv()
  # (a formula's '.' stands for the shard's columns)
  wanted <- setdiff(unique(c(all.vars(formula), unlist(lapply(extra, all.vars)))),
                    ".")
  absent <- setdiff(wanted, names(data))
  absent <- absent[vapply(absent, function(v) {
    value <- get0(v, envir = env)
    is.null(value) || is.function(value)
  }, TRUE)]
  if (length(absent))
    stop_arg(sprintf(paste(
      "it lacks the column%s %s that the model names%s; every shard must",
      "have the model's columns"), plural(absent), quote_names(absent),
      if (file) sprintf(" (it has %s)", if (length(names(data)))
                          quote_names(names(data)) else "no columns")
      else ""))
  invisible(data)
}

# Evaluates `code` for shard s, so that an error names the shard, and so do
# the warnings of its fit.
within_shard <- function(label, code) {
  withCallingHandlers(
    tryCatch(code, error = function(e)
      stop_arg(sprintf("%s: %s", label, conditionMessage(e)))),
    warning = function(w) {
      warning(sprintf("%s: %s", label, conditionMessage(w)), call. = FALSE)
      invokeRestart("muffleWarning")
    })
}

# The arguments of the user's call that are evaluated in each shard's rows
# (subset, weights and offset, as expressions) and its na.action
# (evaluated here).
row_arguments <- function(call, env) {
  extra <- as.list(call)[intersect(names(call), c("subset", "weights",
                                                  "offset"))]
  if (!is.null(call$na.action)) extra$na.action <- eval(call$na.action, env)
  extra
}

# vesk() at a stage (see sharded_fit()) on the rows `data`: the evaluated
# arguments `args`, the row arguments `extra` and the stage's settings.
vesk_at_stage <- function(data, args, extra, settings) {
  control <- args$control
  attr(control, "shard") <- settings
  expr <- as.call(c(list(vesk, formula = args$formula, tau = args$tau,
                         data = quote(.vesk_shard)), extra,
                    utils::modifyList(args, list(formula = NULL, tau = NULL,
                                                 control = NULL)),
                    list(control = control)))
  where <- new.env(parent = environment(args$formula) %||% baseenv())
  where$.vesk_shard <- data
  data <- NULL
  eval(expr, where)
}

# The function that fits or summarises one shard on a worker, made here,
# apart from the data, so that a worker is sent its own shard and nothing
# of the others.
shard_worker <- function(call, env, args) {
  extra <- row_arguments(call, env)
  args$formula <- travelling_formula(args$formula, extra)
  force(args)
  rm(call, env)
  function(s, piece, settings) {
    label <- shard_label(s, piece)
    within_shard(label, {
      data <- read_shard(piece)
      read <- if (is.character(piece)) shard_read(data)
      check_unchanged(settings$read[[s]], read, settings$stage)
      check_shard_data(data, args$formula, extra, is.character(piece))
      out <- vesk_at_stage(take("data", environment()), args, extra, settings)
      if (identical(settings$stage, "summary")) {
        out$label <- label
        out$read <- read
      } else {
        out <- without_rows(out)
      }
      out
    })
  }
}

# What a shard's worker read from its file: the rows, the columns and a
# fingerprint of every value and attribute, taken where the rows lie.
shard_read <- function(data) {
  list(rows = nrow(data), columns = length(data),
       values = .Call("vesk_fingerprint", data, PACKAGE = "vesk"))
}

# Every stage of a sharded fit reads a shard's file again (see
# sharded_fit()); what it reads must be what the summary stage read
# (`first`), or the fit would combine shards whose statistics, fits and
# gradients come from other rows.
check_unchanged <- function(first, now, stage) {
  if (is.null(first) || identical(first, now)) return(invisible())
  size <- function(r) sprintf("%s row%s and %d column%s",
                              format(r$rows, big.mark = ","),
                              if (r$rows == 1) "" else "s", r$columns,
                              if (r$columns == 1) "" else "s")
  again <- switch(stage, fit = "for its fit", score = "for the recentring",
                  "again")
  held <- if (first$rows == now$rows && first$columns == now$columns)
    sprintf(paste("it held other values when read %s than when its",
                  "statistics were taken (%s both times)"), again, size(now))
  else sprintf("it held %s when its statistics were taken, and %s when read %s",
               size(first), size(now), again)
  stop_arg(sprintf(paste(
    "the file changed between the stages of the fit: %s; leave the files",
    "of a sharded fit as they are until vesk() returns, and fit again"), held))
}

# The formula as it travels to the workers: its environment, where the
# model's variables and functions that are not the data's are found, is
# replaced by one that holds only the objects that the formula and the
# row arguments name and that the formula's environment defines (below
# the global environment, which every worker has of its own). A formula
# made in a function would otherwise take that function's frame along,
# the data in it.
travelling_formula <- function(formula, extra) {
  env <- environment(formula)
  if (is.null(env) || identical(env, globalenv()) ||
      identical(env, baseenv()) || isNamespace(env))
    return(formula)
  names <- unique(c(all.names(formula), unlist(lapply(extra, all.names))))
  kept <- new.env(parent = globalenv())
  for (name in names) {
    e <- env
    while (!identical(e, globalenv()) && !identical(e, emptyenv()) &&
           !isNamespace(e)) {
      if (exists(name, envir = e, inherits = FALSE)) {
        assign(name, get(name, envir = e, inherits = FALSE), envir = kept)
        break
      }
      e <- parent.env(e)
    }
  }
  environment(formula) <- kept
  formula
}

# The job of shard s with its piece: the worker at a stage.
shard_task <- function(worker, settings) {
  force(worker)
  force(settings)
  function(s, piece) worker(s, piece, settings)
}

# A shard's fit without its rows, which stay on its worker.
without_rows <- function(fit) {
  fit$nobs <- nobs.vesk(fit)
  fit[c("x", "y", "weights", "offset", "na.action", "call")] <- list(NULL)
  if (!is.null(fit$censoring))
    fit$censoring[c("lower", "upper")] <- list(NULL)
  if (!is.null(fit$groups))
    fit$groups$terms <- lapply(fit$groups$terms, function(t) {
      t[c("z", "index")] <- list(NULL)
      t
    })
  fit
}

# What a shard tells the session before the fits start (vesk() returns it
# in the summary stage): its columns, sizes and levels, for the checks that
# the shards fit one model, and the column statistics from which the
# session standardises every shard as the whole data would be.
shard_summary_of <- function(data, sampled, x, resp, design, stats, groups,
                             prior, weights, censoring) {
  n <- nrow(sampled$x)
  list(columns = names(data), n = n, coefnames = colnames(x),
       intercept = design$intercept, xlevels = design$xlevels,
       type = resp$type, levels = resp$levels, stats = stats,
       groups = lapply(groups, function(t) list(
         levels = t$levels, columns = t$columns,
         stats = column_stats(t$z[sampled$rows, , drop = FALSE], TRUE))),
       censored = if (!is.null(censoring)) c(censoring$counts, rows = censoring$rows),
       crossprod = if (resp$type == "continuous" && prior$type == "normal" &&
                       is.null(groups))
         weighted_crossprod(sampled$x, sampled$weights, design$intercept))
}

# The working likelihood's gradient from a shard's rows at each level's
# draws `centres` (a list of `tau`, `beta`, draws by intercept and
# coefficients on the data's scale, and `scale`, each draw's scale),
# averaged over the draws: the mean over draws j of
#   sum_i w_i x_i (tau - 1{y_i < x_i' beta_j}) / s_j,
# with x_i the row with its intercept's 1, by blocks of rows.
shard_score <- function(x, y, w, intercept, centres) {
  lapply(centres, function(centre) {
    beta <- centre$beta
    out <- numeric(ncol(beta))
    for (rows in row_blocks(seq_len(nrow(x)), nrow(beta) + ncol(beta))) {
      block <- as.matrix(x[rows, , drop = FALSE])
      if (intercept) block <- cbind(1, block)
      psi <- centre$tau - (y[rows] - block %*% t(beta) < 0)
      if (!is.null(w)) psi <- psi * w[rows]
      out <- out + drop(crossprod(block, psi) %*% (1 / centre$scale))
    }
    out / nrow(beta)
  })
}

# The rows of one shard must be enough for its posterior to be near
# normal, which the combination assumes.
check_shard_rows <- function(n, coefficients) {
  if (n <= coefficients)
    stop_arg(sprintf(paste(
      "it has %d rows (of positive weight and without missing values), no",
      "more than its %d coefficients, so its posterior can't be combined;",
      "use fewer shards, so that each has many more rows than coefficients"),
      n, coefficients))
}

# The shards must fit one model: the same columns, the same design
# columns, the same levels of every factor, one response type and its
# levels; and no group may lie in two shards.
check_shards <- function(summaries) {
  first <- summaries[[1L]]
  for (s in seq_along(summaries)[-1L]) {
    one <- summaries[[s]]
    lacks <- setdiff(first$columns, one$columns)
    more <- setdiff(one$columns, first$columns)
    if (length(lacks) || length(more))
      stop_arg(sprintf(paste(
        "%s has other columns than %s: %s%s%s; every shard must have the",
        "same columns"), one$label, first$label,
        if (length(lacks)) paste("it lacks", name_list(lacks)) else "",
        if (length(lacks) && length(more)) " and " else "",
        if (length(more)) paste("it has", name_list(more)) else ""))
    for (v in union(names(first$xlevels), names(one$xlevels))) {
      a <- first$xlevels[[v]]
      b <- one$xlevels[[v]]
      if (identical(a, b)) next
      gone <- setdiff(a, b)
      which_one <- if (length(gone)) one$label else first$label
      level <- if (length(gone)) gone[1L] else setdiff(b, a)[1L]
      if (!is.na(level))
        stop_arg(sprintf(paste(
          "%s has no rows at level '%s' of factor '%s', which other shards",
          "have: every shard needs rows at every level of a factor; merge",
          "rare levels, or use fewer shards"), which_one, level, v))
      stop_arg(sprintf(paste(
        "%s gives factor '%s' its levels in another order than %s does; give",
        "the factor the same levels in every shard (factor(x, levels = ...))"),
        one$label, v, first$label))
    }
    if (!identical(first$coefnames, one$coefnames))
      stop_arg(sprintf(paste(
        "%s has other design columns than %s (%s against %s); every shard",
        "must give the formula the same columns"), one$label, first$label,
        name_list(one$coefnames), name_list(first$coefnames)))
    if (!identical(first$type, one$type) || !identical(first$levels, one$levels))
      stop_arg(sprintf(paste(
        "%s has a response of another kind or with other levels than %s",
        "(%s against %s); give the response the same type and levels in",
        "every shard"), one$label, first$label,
        response_kind(one), response_kind(first)))
  }
  for (t in seq_along(first$groups)) {
    seen <- character()
    owner <- integer()
    for (s in seq_along(summaries)) {
      lv <- summaries[[s]]$groups[[t]]$levels
      both <- match(lv, seen)
      if (any(!is.na(both))) {
        k <- which(!is.na(both))[1L]
        stop_arg(sprintf(paste(
          "group '%s' of a group term has rows in %s and in %s: each",
          "group's rows must all lie in one shard; split the data by the",
          "grouping factor, as vesk(shards = ) does with a data frame"),
          lv[k], summaries[[owner[both[k]]]]$label, summaries[[s]]$label))
      }
      seen <- c(seen, lv)
      owner <- c(owner, rep(s, length(lv)))
    }
  }
  invisible()
}

response_kind <- function(summary) {
  if (is.null(summary$levels)) summary$type
  else sprintf("%s with levels %s", summary$type,
               paste(summary$levels, collapse = ", "))
}

# Column means and standard deviations (or 0 and root mean squares, as
# column_stats() gives them) of the whole data from each shard's, with the
# shards' row counts n: the mean of the means weighted by n, and the sum of
# squares about it, sum_s (n_s - 1) sd_s^2 + n_s (mean_s - mean)^2. Each
# column is divided by its largest statistic first, so that values near
# the largest double do not overflow the squares.
pooled_moments <- function(stats, n, intercept) {
  centre <- do.call(rbind, lapply(stats, function(s) s[1L, ]))
  spread <- do.call(rbind, lapply(stats, function(s) s[2L, ]))
  top <- apply(rbind(abs(centre), spread), 2L, max)
  top[!(top > 0)] <- 1
  centre <- sweep(centre, 2L, top, "/")
  spread <- sweep(spread, 2L, top, "/")
  N <- sum(n)
  if (!intercept)
    return(rbind(0, top * sqrt(colSums(n * spread^2) / N)))
  mean <- colSums(n * centre) / N
  squares <- colSums((n - 1) * spread^2) +
    colSums(n * sweep(centre, 2L, mean)^2)
  rbind(top * mean, top * sqrt(squares / max(N - 1, 1)))
}

# The standardisation of the whole data, from the shards' summaries: the
# scaling of scaling_of(), and the group columns' scales of group_scaling().
pooled_scaling <- function(summaries) {
  n <- vapply(summaries, `[[`, 0, "n")
  first <- summaries[[1L]]
  x <- pooled_moments(lapply(summaries, function(s)
    rbind(s$stats$center, s$stats$scale)), n, first$intercept)
  y <- if (first$type %in% c("binary", "ordinal")) c(0, 1)
       else drop(pooled_moments(lapply(summaries, function(s)
         rbind(s$stats$y_center, s$stats$y_scale)), n, first$intercept))
  if (!(y[2L] > 0)) y[2L] <- 1
  scaling <- list(center = x[1L, ], scale = x[2L, ], y_center = y[1L],
                  y_scale = y[2L], identity = FALSE)
  zscale <- lapply(seq_along(first$groups), function(t) {
    s <- pooled_moments(lapply(summaries, function(u) u$groups[[t]]$stats),
                        n, TRUE)[2L, ]
    s[first$groups[[t]]$columns == "Intercept" | !(s > 0)] <- 1
    s
  })
  list(scaling = scaling, zscale = if (length(zscale)) zscale)
}

# The rows of a data frame split at random into S shards of equal size (to
# a row), under the session's generator.
random_split <- function(n, S) sample(rep_len(seq_len(S), n))

# The rows of a data frame split into S shards so that no group of any
# group term is split: rows that share a group of any grouping factor are
# joined, and the sets so joined are dealt in a random order to the shard
# with the fewest rows.
group_split <- function(bars, data, S) {
  keys <- lapply(bars, function(b) {
    g <- grouping_factor(b[[3L]], function(v) data[[deparse_name(v)]])
    k <- as.integer(g)
    # a row without a group is dropped by the fit; it joins nothing
    k[is.na(k)] <- max(0L, k, na.rm = TRUE) + seq_len(sum(is.na(k)))
    k
  })
  set <- keys[[1L]]
  repeat {
    before <- set
    for (k in keys) set <- as.vector(tapply(set, k, min))[k]
    if (identical(set, before)) break
  }
  set <- match(set, unique(set))
  sizes <- tabulate(set)
  if (length(sizes) < S)
    stop_arg(sprintf(paste(
      "the group terms leave %d set%s of rows that share no group, fewer than",
      "the %d shards: a group's rows must lie in one shard; use at most %d",
      "shards"), length(sizes), if (length(sizes) == 1L) "" else "s", S,
      length(sizes)))
  load <- numeric(S)
  shard_of <- integer(length(sizes))
  for (k in sample.int(length(sizes))) {
    s <- which.min(load)
    shard_of[k] <- s
    load[s] <- load[s] + sizes[k]
  }
  shard_of[set]
}

# The prior of one shard of S: the prior raised to 1 / S (see vesk()'s
# section Sharded fits).
raise_prior <- function(prior, S) {
  if (!is.null(prior$beta_var)) prior$beta_var <- prior$beta_var * S
  prior$alpha_prec <- prior$alpha_prec / S
  prior$sigma_shape <- (prior$sigma_shape - 1) / S + 1
  prior$sigma_rate <- prior$sigma_rate / S
  if (!is.null(prior$rho_rate)) prior$rho_rate <- prior$rho_rate / S^2
  prior
}

# A sharded fit (see vesk()): `call` the user's call, `env` where its
# arguments are evaluated, `args` the evaluated arguments. vesk() itself
# serves each step, at a stage that the control's attribute "shard" names:
#   summary  a shard's columns, sizes and statistics, its checks passed
#   fit      a shard's fit, under the prior raised to 1 / S and the pooled
#            standardisation
#   rows     the whole data's design, response and groups, for the methods
#            of the combined fit, when this session holds the rows.
sharded_fit <- function(call, env, shards, args) {
  data <- env$.vesk_data
  if (!is.null(smooth_formula(args$formula)))
    stop_arg("a sharded fit takes no smooth terms: each shard would build its ",
             "own basis; fit them without 'shards'")
  grouped <- group_formula(args$formula)
  if (is_shard_list(data)) {
    pieces <- check_shard_list(data, shards)
    split <- "given"
  } else {
    if (!is.data.frame(data))
      stop_arg("'shards' splits the rows of 'data', which must then be a ",
               "data frame, or a list of shards (data frames or files)")
    S <- check_count(shards, "shards", min = 2)
    if (S > nrow(data))
      stop_arg(sprintf("'shards' must be at most the number of rows (%d)",
                       nrow(data)))
    shard_of <- if (is.null(grouped)) random_split(nrow(data), S)
                else group_split(grouped$bars, data, S)
    pieces <- lapply(seq_len(S), function(s) {
      d <- data[shard_of == s, , drop = FALSE]
      rownames(d) <- NULL
      d
    })
    split <- if (is.null(grouped)) "random" else "groups"
  }
  S <- length(pieces)
  held <- all(vapply(pieces, is.data.frame, TRUE))
  worker <- shard_worker(call, env, args)
  pieces <- lapply(pieces, function(p) if (is.character(p)) normalizePath(p, mustWork = FALSE) else p)

  # Each shard's columns, levels and statistics, read on its worker.
  summaries <- run_jobs(S, shard_task(worker, list(stage = "summary")),
                        items = pieces)
  check_shards(summaries)
  pooled <- if (args$scale) pooled_scaling(summaries)

  # The fits of the shards, each on its worker under the prior raised to
  # 1 / S and the standardisation of the whole data. This stage and the
  # recentring check that each file still holds what the summary read.
  read <- lapply(summaries, `[[`, "read")
  settings <- list(stage = "fit", shards = S, scaling = pooled$scaling,
                   zscale = pooled$zscale, read = read)
  fits <- run_jobs(S, shard_task(worker, settings), items = pieces)
  # The rows, when this session holds them, for the methods that read them.
  whole <- if (held)
    vesk_at_stage(if (split == "given") do.call(rbind, data) else data, args,
                  row_arguments(call, env), list(stage = "rows"))
  # The whole data's gradients at draws of the combination, summed over
  # the shards, each read once more on its worker.
  score <- function(centres) {
    parts <- run_jobs(S, shard_task(worker, list(stage = "score",
                                                 centres = centres,
                                                 read = read)),
                      items = pieces)
    lapply(seq_along(centres), function(k)
      Reduce(`+`, lapply(parts, `[[`, k)))
  }
  combine_shards(fits, summaries, whole, call, args, split, score)
}

# The fit itself, when it holds its rows; a fit of shards that its workers
# read holds none, and a method that needs them says so.
fit_rows <- function(fit) {
  if (is.null(fit$x) && !is.null(fit$shards))
    stop_arg("the fit holds no rows: its shards were read by their workers ",
             "only; give 'newdata', or fit data frames held in this session")
  fit
}
