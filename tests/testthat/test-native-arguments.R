# The .Call routines get no check of types or lengths from R: each checks
# every argument before it reads it, and a bad one is an error that names
# it, raised before the generator is touched. The cases are generated from
# each sampler's argument list, so every argument of every sampler is tried
# with a wrong type, a wrong length and, where its kind has one, a value
# out of range. `make test` runs this file again against a build under
# AddressSanitizer and UBSan, where a read or write out of bounds would
# abort the run.

# Values out of range: by name where the argument has its own range (the
# upper ends of a censored response's intervals also below their lower
# ends; dimensions whose design would pass the integers' range; finite
# values whose squares, summed over the rows, overflow; finite values past
# the bounds of the model's scalars), and
# NaN and Inf for every other single double, NA for every other single
# integer.
out_of_range <- list(
  n = list(0L, NA_integer_, .Machine$integer.max),
  nvar = list(-1L, .Machine$integer.max), r = list(0L), keep = list(NA_integer_),
  adapt_iter = list(-1L), p = list(0, 1, NaN, 1e-100), accept_target = list(1.5),
  beta_var = list(0), sigma_shape = list(-1, 1e121), sigma_rate = list(1e121),
  sigma_init = list(1e-150, 1e150), sigma_fixed = list(1e-150, 1e150),
  delta_init = list(0, 1e300), rho_init = list(1e300), rho_shape = list(1e300),
  mh_step_init = list(-2), alpha_prec = list(-1),
  kappa_offset = list(-0.5, 1e300), alpha_init = list(1e61, -1e300),
  x = function(v) list(replace(v, 5, Inf), replace(v, 5, 1e308)),
  lower = function(v) list(replace(v, 2, Inf)),
  upper = function(v) list(replace(v, 2, -Inf), v - 1),
  ncat = list(2L),
  cut_init = function(v) list(rev(v), replace(v, 2, NaN), replace(v, 2, 1e300)),
  nterm = list(0L), re_df = list(0, 1e7), re_adapt = list(-1L),
  re_ncol = function(v) list(replace(v, 1, 0L), c(46340L, 46340L)),
  re_ngroup = function(v) list(replace(v, 1, 0L), replace(v, 1, 1000L)),
  re_group = function(v) list(replace(v, 1, 0L), replace(v, 1, 99L)),
  re_z = function(v) list(replace(v, 3, NaN), replace(v, 3, 1e308)),
  re_scale = function(v) list(replace(v, 2, 0), replace(v, 2, Inf),
                              replace(v, 2, 1e-80)),
  nsmooth = list(0L, 3L), smooth_ncol = list(0L, 3L), smooth_df = list(0, 1e7),
  smooth_scale = list(0, Inf, 1e-80), smooth_adapt = list(-1L),
  beta_init = function(v) list(replace(v, 1, NA), replace(v, 1, 1e300)),
  guard = function(v) list(replace(v, 1, NA_integer_), replace(v, 2, 2L)),
  guard_count = function(v) list(replace(v, 1, NA), replace(v, 1, NaN),
                                 replace(v, 1, Inf))
)

# The switches that an ordinal response's samplers hold, as do a binary
# one's with group effects or smooth terms: sigma held, the model not
# normalised, the first coefficient free.
ordinal_held <- c("fix_sigma", "normalize", "fix_first")

# Each bad value of argument `name`, whose good value is v: a wrong type, a
# wrong length either way, a string, and values out of range.
bad_values <- function(name, v, routine) {
  # (a double beyond the integers' range becomes NA, which is as wrong)
  wrong_type <- if (is.integer(v)) as.double(v) else suppressWarnings(as.integer(v))
  range <- out_of_range[[name]]
  if (is.function(range)) range <- range(v)
  if (name == "y")
    range <- if (grepl("_ord", routine)) list(replace(v, 3, 0L))
             else if (startsWith(routine, "qrb")) list(replace(v, 3, 2L))
             # too large, or beyond its interval (a censored response's)
             else c(list(replace(v, 3, NaN), replace(v, 3, 1e308)),
                    if (grepl("_cens", routine)) list(replace(v, 3, v[3] + 1)))
  if (grepl("_ord|^qrb_.*_(re|s)$", routine) && name %in% ordinal_held)
    range <- c(range %||% list(NA_integer_), list(1L - v))
  if (is.null(range) && length(v) == 1L)
    range <- if (is.integer(v)) list(NA_integer_) else list(NaN, Inf)
  c(list(wrong_type, c(v, v[1]), if (length(v) > 1) v[-1] else v[0],
         as.character(v)), range)
}

test_that("every argument of every sampler is checked and named", {
  for (routine in names(native_signatures)) {
    fx <- fixture_for(routine, 20)
    good <- do.call(args_of, c(list(routine, fx$y, fx$x, 20L, 2L), fx$intervals))
    set.seed(5)
    seed <- .Random.seed
    signature <- native_signatures[[routine]]
    # each bad value's outcome, "" when it was refused by name with the
    # stream untouched (collected, then compared once: thousands of
    # expectations would cost more than the calls)
    missed <- character()
    for (name in names(signature)) {
      if (signature[[name]] == "unused") next
      for (bad in bad_values(name, good[[name]], routine)) {
        a <- good
        a[name] <- list(bad)
        msg <- tryCatch({
          native_call(routine, a)
          "no error"
        }, error = conditionMessage)
        if (!grepl(paste0("'", name, "'"), msg, fixed = TRUE) ||
            !identical(.Random.seed, seed))
          missed <- c(missed, paste(routine, name,
                                    deparse(utils::head(bad, 3)), "->", msg))
      }
    }
    expect_identical(missed, character(), info = routine)
    # r no longer a multiple of keep, and r raised after the outputs were
    # sized: both refused, neither a silent return nor a write past them
    a <- good
    a$r <- 21L
    expect_error(native_call(routine, a), "'r' must be a multiple of keep",
                 fixed = TRUE, info = routine)
    a$r <- 40L
    expect_error(native_call(routine, a), "'beta_draws'", fixed = TRUE,
                 info = routine)
    # an interval upside down names both of its ends
    if (!is.null(good$lower)) {
      a <- good
      i <- which(is.finite(a$lower))[1L]
      a$upper[i] <- a$lower[i] - 0.5
      expect_error(native_call(routine, a), sprintf(
        "%s: 'lower' must not be above 'upper' (row %d: %g > %g)", routine, i,
        a$lower[i], a$upper[i]), fixed = TRUE, info = routine)
    }
    # the list itself
    expect_error(native_call(routine, good[-1]), "'args' must be a list of",
                 fixed = TRUE, info = routine)
    expect_error(native_call(routine, unlist(good)), "'args'", fixed = TRUE)
    expect_identical(.Random.seed, seed, info = routine)
  }
})

test_that("finite inputs near the bound of the sums of squares, or of a latent chain's start, fit; past it are refused", {
  # The sweeps sum squares of the response, the design's columns, the
  # fitted values of the starting coefficients, the group columns and the
  # latent response between the cut-points over the n rows: each such sum
  # must stay within 1e-20 of the largest double. Just inside, the draws
  # are finite; just outside, the argument is named.
  n <- 40
  top <- sqrt(.Machine$double.xmax * 1e-20 / n)  # every row at this size
  edge <- function(v) top * sign(v) * (abs(v) > 0)
  cases <- list(
    list("qrc_l_mcmc", "y", function(a) edge(a$y)),
    list("qrc_al_cens", "y", function(a) {
      a$lower <- a$upper <- a$y <- edge(a$y)
      a$y
    }),
    list("qrc_bqr_mcmc", "x", function(a) cbind(a$x[, 1], edge(a$x[, 2]))),
    list("qrb_al_mcmc", "x", function(a) cbind(edge(a$x[, 1]), a$x[, 2])),
    list("qrc_al_mcmc", "beta_init",
         function(a) c(sqrt(n / sum(a$x[, 1]^2)) * top, 0)),
    list("qrc_l_re", "re_z", function(a) c(rep(top, n), a$re_z[-seq_len(n)])),
    list("qrb_bqr_ord", "cut_init", function(a) c(0, top)),
    # a latent chain's start: its linear predictor at most 1e60 in the
    # response's units (the latent utility's; the censored response's)
    list("qrb_l_mcmc", "beta_init", function(a) c(1e60 / max(abs(a$x[, 1])), 0)),
    list("qrb_al_ord", "alpha_init", function(a) 1e60),
    list("qrc_bqr_cens", "beta_init",
         function(a) c(1e60 * max(1, abs(a$y)) / max(abs(a$x[, 1])), 0))
  )
  for (cs in cases) {
    routine <- cs[[1]]
    name <- cs[[2]]
    fx <- fixture_for(routine, n)
    good <- do.call(args_of, c(list(routine, fx$y, fx$x, 40L, 1L), fx$intervals))
    for (scale in c(0.999, 1.01)) {
      a <- good
      value <- cs[[3]](good) * scale
      if (routine == "qrc_al_cens") a$lower <- a$upper <- value
      a[[name]] <- value
      info <- paste(routine, name, scale)
      if (scale < 1) {
        out <- with_seed(1, native_call(routine, a, blocked = TRUE))
        draws <- unlist(native_draws(routine, out))
        expect_true(all(is.finite(draws)), info = info)
      } else {
        seed <- .Random.seed
        expect_error(native_call(routine, a),
                     paste0("'", name, "' must be"), fixed = TRUE, info = info)
        expect_identical(.Random.seed, seed, info = info)
      }
    }
  }
})

test_that("every scalar at the ends of the doubles gives finite draws or an error that names it", {
  # One sampler of each family, with every double input of one value (and
  # the scales of the group and smooth terms, the first starting
  # coefficient, all the case weights and one of them) set in turn to a
  # few extreme finite values: each run either is refused by name, with
  # the stream untouched, or gives finite draws. The adaptive lasso's
  # guards are off, as vesk() leaves them.
  routines <- c("qrc_bqr_cens_re_s", "qrc_l_re_s", "qrc_al_cens_s",
                "qrb_bqr_ord_re_s", "qrb_l_mcmc", "qrb_al_re_s")
  extremes <- c(1e-300, 1e-150, 1e-100, 1e100, 1e150, 1e300, 1.7e308)
  set.seed(8)
  seed <- .Random.seed
  missed <- character()
  for (routine in routines) {
    fx <- fixture_for(routine, 12)
    good <- do.call(args_of, c(list(routine, fx$y, fx$x, 20L, 1L), fx$intervals))
    if (!is.null(good$guard)) good$guard[] <- 0L
    set.seed(8)  # the binary fixtures draw from the stream
    signature <- native_signatures[[routine]]
    scalars <- names(signature)[signature == "double" &
                                  lengths(good[names(signature)]) == 1L]
    for (name in c(scalars, "re_scale", "smooth_scale", "beta_init", "weights",
                   "weight")) {
      if (!name %in% c(names(good), "weights", "weight")) next
      for (v in c(extremes, if (name %in% c("alpha_mean", "alpha_init", "beta_init"))
                              -extremes)) {
        a <- good
        w <- switch(name, weights = rep(v, 12), weight = replace(rep(1, 12), 3, v))
        if (name == "beta_init") a$beta_init[1] <- v
        else if (is.null(w)) a[[name]][] <- v
        label <- if (name == "weight") "weights" else name
        msg <- tryCatch({
          out <- native_call(routine, a, blocked = v > 1, weights = w)
          if (all(is.finite(unlist(native_draws(routine, out))))) "" else "not finite"
        }, error = function(e) {
          if (!grepl(paste0("'", label, "'"), conditionMessage(e), fixed = TRUE) ||
              !identical(.Random.seed, seed)) conditionMessage(e) else ""
        })
        set.seed(8)
        if (nzchar(msg)) missed <- c(missed, paste(routine, name, v, "->", msg))
      }
    }
  }
  expect_identical(missed, character())
})

test_that("outputs beyond the integers' range are refused before they are made", {
  # 1.5 million kept draws of 1893 group effects: the size is formed in
  # doubles, not as an integer product that overflows to NA
  fx <- continuous_fixture(20, 2)
  expect_error(native_args("qrc_bqr_re", fx$y, fx$x, 1500000L, 1L,
                           re_group = rep(1L, 20), re_ngroup = 1893L),
               "would hold 2,839,500,000 values of group effects (1,500,000 kept draws by 1,893)",
               fixed = TRUE)
  expect_error(output_length(3e6, 46340 * 46341 / 2, "group covariance entries"),
               "larger 'thin' or a smaller 'iter'", fixed = TRUE)
  expect_identical(output_length(1500000L, 1431, "group effects"), 2146500000)
})

test_that("the run's own arguments are checked and named", {
  fx <- continuous_fixture(20, 2)
  args <- native_args("qrc_l_mcmc", fx$y, fx$x, 20L, 2L)
  call <- function(name = "qrc_l_mcmc", blocked = TRUE, relax = 0,
                   weights = NULL, offset = NULL, report = NULL, every = 0.25,
                   burnin = 0L, proposals = 0L)
    .Call("vesk_sample", name, args, blocked, relax, weights, offset, report,
          every, burnin, proposals, PACKAGE = "vesk")
  cases <- list(
    list("'name'", list(name = "qrc_xx_mcmc")),
    list("'name'", list(name = 1)),
    list("'blocked'", list(blocked = NA)),
    list("'blocked'", list(blocked = 1)),
    list("'relax'", list(relax = 1)),
    list("'relax'", list(relax = -1)),
    list("'relax'", list(relax = NaN)),
    list("'relax'", list(relax = NULL)),
    list("'relax'", list(relax = "0")),
    list("'weights'", list(weights = rep(1, 19))),
    list("'weights'", list(weights = rep(1L, 20))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, NaN))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, Inf))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, 0))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, -1))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, 1e-310))),
    # a continuous response's sampler is given its response less the offset
    list("'offset'", list(offset = rep(1, 20))),
    # far from the others, or all so small that sigma's prior outweighs them
    list("'weights'", list(weights = replace(rep(1, 20), 4, 1e80))),
    list("'weights'", list(weights = replace(rep(1, 20), 4, 1e-80))),
    list("'weights'", list(weights = rep(1e-140, 20))),
    list("'weights'", list(weights = rep(1e290, 20))),
    list("'report'", list(report = "f")),
    list("'every'", list(every = 0)),
    list("'every'", list(every = NA_real_)),
    list("'burnin'", list(burnin = -1L)),
    list("'burnin'", list(burnin = 21L)),
    list("'burnin'", list(burnin = 2)),
    list("'proposals'", list(proposals = -1L)),
    list("'proposals'", list(proposals = 1001L)),
    list("'proposals'", list(proposals = NA_integer_)),
    list("'proposals'", list(proposals = 5))
  )
  set.seed(6)
  seed <- .Random.seed
  for (cs in cases) {
    info <- paste(cs[[1]], deparse(cs[[2]]))
    expect_error(do.call(call, cs[[2]]), cs[[1]], fixed = TRUE, info = info)
    expect_identical(.Random.seed, seed, info = info)
  }
  expect_length(call()$beta_draws, 20L)
  # a latent utility's sampler takes one finite offset per row, within the
  # sums of squares
  bin <- binary_fixture(20)
  args <- native_args("qrb_l_mcmc", bin$y, bin$x, 20L, 2L)
  set.seed(6)
  seed <- .Random.seed
  for (offset in list(rep(1, 19), rep(1L, 20), replace(rep(1, 20), 3, NaN),
                      replace(rep(1, 20), 3, -Inf), rep(1e144, 20))) {
    info <- deparse(offset)
    expect_error(call("qrb_l_mcmc", offset = offset), "'offset' must be NULL or",
                 fixed = TRUE, info = info)
    expect_identical(.Random.seed, seed, info = info)
  }
  expect_length(call("qrb_l_mcmc", offset = rep(1e143, 20))$beta_draws, 20L)
})

test_that("the sampler writes only its own copies of the outputs", {
  # The guard counters too: the caller's vectors keep their values.
  fx <- continuous_fixture(20, 2)
  args <- native_args("qrc_al_mcmc", fx$y, fx$x, 20L, 2L, fill = -1)
  args$guard_count <- rep(-1, 16)
  before <- unserialize(serialize(args, NULL))
  out <- with_seed(3, native_call("qrc_al_mcmc", args))
  expect_identical(args, before)
  expect_true(all(out$guard_count >= 0))
  expect_true(all(out$beta_draws != -1))
})

test_that("the design routines check their arguments and change no input", {
  x <- matrix(c(1, 2, 3, 4, 5, 7), 3)
  cases <- list(
    list("vesk_column_stats", list(1:3, TRUE), "'x'"),
    list("vesk_column_stats", list(x, NA), "'intercept'"),
    list("vesk_standardise", list(x, c(0, 0, 0), c(1, 1)), "'center'"),
    list("vesk_standardise", list(x, c(0, 0), 1L:2L), "'scale'"),
    list("vesk_not_finite", list("x"), "'x'"),
    list("vesk_standardised_crossprod", list(x, c(0, 0), 1), "'scale'"),
    list("vesk_own_vector", list(c("a", "b"), TRUE), "'x'"),
    list("vesk_own_vector", list(x, NA), "'always'"),
    list("vesk_probability", list(x, list(1), list(matrix(0, 1, 2)), 1.5, FALSE), "'tau'"),
    list("vesk_probability", list(x, list(1, 1), list(matrix(0, 1, 2), matrix(0, 1, 2)),
                                  c(0.6, 0.4), FALSE), "'tau'"),
    list("vesk_probability", list(replace(x, 2, NaN), list(1), list(matrix(0, 1, 2)),
                                  0.5, FALSE), "'x'"),
    list("vesk_probability", list(x, list(1), list(matrix(0, 1, 2)), 0.5, NA),
         "'interval'"),
    # draws that are not finite would give NaN probabilities
    list("vesk_probability", list(x, list(c(1, NaN)), list(matrix(0, 2, 2)),
                                  0.5, FALSE), "'alpha'"),
    list("vesk_probability", list(x, list(1, c(1, 2)),
                                  list(matrix(0, 1, 2), matrix(c(0, Inf, 0, 0), 2)),
                                  c(0.3, 0.6), TRUE), "'beta'")
  )
  for (cs in cases)
    expect_error(do.call(.Call, c(cs[[1]], cs[[2]], PACKAGE = "vesk")), cs[[3]],
                 fixed = TRUE, info = paste(cs[[1]], cs[[3]]))
  # a design with no column: an empty cross-product, not a BLAS error
  expect_identical(.Call("vesk_standardised_crossprod", matrix(0, 3, 0),
                         numeric(0), numeric(0), PACKAGE = "vesk"),
                   matrix(0, 0, 0))
  # a design reachable only through a list or an environment is copied,
  # not standardised where it lies
  held <- list(m = x)
  env <- new.env()
  env$m <- x + 0
  for (m in list(held$m, env$m)) {
    out <- .Call("vesk_standardise", m, c(1, 1), c(2, 2), PACKAGE = "vesk")
    expect_identical(out, (x - 1) / 2)
  }
  expect_identical(held$m, x)
  expect_identical(env$m, x)
})

test_that("a vector R can't protect is copied, and a fingerprint reads values alone", {
  address <- data.table::address
  plain <- c(0.5, -0, NA, NaN)
  # a compact sequence of doubles, an ALTREP vector outside R's memory
  compact <- 2147483648:2147483651
  expect_identical(address(own_vector(plain)), address(plain))
  for (copy in list(own_vector(plain, copy = TRUE), own_vector(compact))) {
    expect_false(address(copy) %in% c(address(plain), address(compact)))
  }
  expect_identical(own_vector(compact), c(2147483648, 2147483649, 2147483650, 2147483651))
  expect_identical(own_vector(structure(1:3, label = "a"), TRUE), structure(1:3, label = "a"))
  fingerprint <- function(x) .Call("vesk_fingerprint", x, PACKAGE = "vesk")
  d <- data.frame(x = plain, f = factor(c("a", "b", "a", NA)), s = c("u", NA, "", "v"),
                  stringsAsFactors = FALSE)
  d$l <- list(1, "a", NULL, 2:3)
  # the same values, read apart or as a sequence that is not expanded
  expect_identical(fingerprint(d), fingerprint(unserialize(serialize(d, NULL))))
  expect_identical(fingerprint(1:4), fingerprint(c(1L, 2L, 3L, 4L)))
  changed <- list(
    within(d, x[1] <- 0.5 + .Machine$double.eps), within(d, x[2] <- 0),
    within(d, x[3] <- NaN), within(d, levels(f) <- c("a", "c")),
    within(d, s[2] <- "NA"), within(d, s[3] <- " "), within(d, l[[4]] <- 2:4),
    stats::setNames(d, c("x", "f", "s", "m")), d[c(2, 1, 3, 4), ],
    structure(d, extra = 1), d[, 1:3])
  prints <- vapply(changed, fingerprint, "")
  expect_false(any(prints == fingerprint(d)))
  expect_false(anyDuplicated(prints) > 0)
})

test_that("the joint draw checks its arguments", {
  set.seed(2)
  x <- matrix(rnorm(20), 10, 2)
  good <- list(x = x, resp = rnorm(10), v = rep(1, 10), p = 0.5, sigma = 1,
               prior = c(1, 1), alpha_mean = 0, alpha_prec = 0, first = 0L,
               alpha = 0, beta = c(0, 0), relax = 0, weights = NULL)
  cases <- list(
    list("x", as.vector(x)), list("x", replace(x, 3, NaN)),
    list("resp", rnorm(9)), list("v", replace(rep(1, 10), 2, 0)),
    list("p", 1), list("sigma", -1), list("prior", c(1, -1)),
    list("prior", 1), list("alpha_mean", NaN), list("alpha_prec", -1),
    list("first", 2L), list("first", 1), list("alpha", NA_real_),
    list("beta", c(0, 0, 0)), list("relax", 1), list("weights", rep(1, 9)),
    list("weights", rep(-1, 10))
  )
  for (cs in cases) {
    a <- good
    a[cs[[1]]] <- list(cs[[2]])
    expect_error(do.call(.Call, c("vesk_joint_draw", unname(a), PACKAGE = "vesk")),
                 paste0("'", cs[[1]], "'"), fixed = TRUE, info = cs[[1]])
  }
  out <- do.call(.Call, c("vesk_joint_draw", unname(good), PACKAGE = "vesk"))
  expect_true(all(is.finite(c(out$alpha, out$beta))))
})

test_that("the latent utility's draw checks its arguments", {
  good <- list(y = c(0L, 1L, 1L), cut = NULL, offset = c(0.5, -1, 0),
               mean = c(0, 1, 2), v = c(1, 2, 0.5), sigma = 1, p = 0.5)
  ordinal <- list(y = c(1L, 3L, 2L), cut = c(0, 1), offset = NULL,
                  mean = c(0, 1, 2), v = NULL, sigma = 1, p = 0.5)
  cases <- list(
    list(good, "y", c(0, 1, 1)), list(good, "y", c(0L, 2L, 1L)),
    list(good, "cut", c(0, 1, 1)), list(good, "cut", 0),
    list(good, "offset", c(0, 1)), list(good, "offset", c(0, NaN, 1)),
    list(good, "mean", c(0, Inf, 2)), list(good, "v", c(1, 0, 1)),
    list(good, "v", NULL), list(good, "sigma", 0), list(good, "p", 1),
    list(ordinal, "y", c(1L, 4L, 2L)), list(ordinal, "cut", c(1, 2)),
    list(ordinal, "cut", c(0, -1)), list(ordinal, "v", c(1, 1, 1)))
  set.seed(4)
  seed <- .Random.seed
  for (cs in cases) {
    a <- cs[[1]]
    a[cs[[2]]] <- list(cs[[3]])
    info <- paste(cs[[2]], deparse(cs[[3]]))
    expect_error(do.call(.Call, c("vesk_utility_draw", unname(a), PACKAGE = "vesk")),
                 paste0("'", cs[[2]], "'"), fixed = TRUE, info = info)
    expect_identical(.Random.seed, seed, info = info)
  }
  for (a in list(good, ordinal))
    expect_length(do.call(.Call, c("vesk_utility_draw", unname(a), PACKAGE = "vesk")), 3L)
})

test_that("the latent draw checks its arguments", {
  good <- list(lower = c(-Inf, 0, 1), upper = c(0, Inf, 2), mean = c(0, 1, 2),
               scale = c(1, 2, 0.5))
  cases <- list(
    list("lower", 1:3), list("lower", c(-Inf, NaN, 1)), list("lower", c(-Inf, Inf, 1)),
    list("upper", c(0, Inf)), list("upper", c(0, -Inf, 2)), list("upper", c(0, NA, 2)),
    list("upper", c(0, Inf, 0.5)), list("mean", c(0, NaN, 2)), list("mean", c(0, Inf, 2)),
    list("mean", c(0, 1)), list("scale", c(1, 0, 0.5)), list("scale", c(1, -2, 0.5)),
    list("scale", c(1, Inf, 0.5)), list("scale", c(1, 1e-160, 0.5)),
    list("scale", c(1, 1e160, 0.5)), list("scale", c(1L, 2L, 1L))
  )
  set.seed(4)
  seed <- .Random.seed
  for (cs in cases) {
    a <- good
    a[cs[[1]]] <- list(cs[[2]])
    info <- paste(cs[[1]], deparse(cs[[2]]))
    expect_error(do.call(.Call, c("vesk_latent_draw", unname(a), PACKAGE = "vesk")),
                 paste0("'", cs[[1]], "'"), fixed = TRUE, info = info)
    expect_identical(.Random.seed, seed, info = info)
  }
  expect_identical(.Call("vesk_latent_draw", numeric(0), numeric(0), numeric(0),
                         numeric(0), PACKAGE = "vesk"), numeric(0))
})

test_that("the interface's runs print no progress line", {
  # The .Fortran routines print one every 100000 iterations; through the
  # interface progress goes to progressr, or nowhere when it is off.
  fx <- continuous_fixture(10, 1)
  args <- native_args("qrc_bqr_mcmc", fx$y, fx$x, 100000L, 1000L)
  expect_output(with_seed(1, native_call("qrc_bqr_mcmc", args)), NA)
})

test_that("a report slower than its interval leaves the sampler time to run", {
  # The next report is due `every` seconds after the last one ended: a
  # report taking 20 ms every 5 ms is made a handful of times in a run of
  # a few thousand fast sweeps, not after nearly every sweep.
  fx <- continuous_fixture(20, 2)
  r <- 3000L
  args <- native_args("qrc_bqr_mcmc", fx$y, fx$x, r, 1L)
  reports <- 0
  slow <- function(it) {
    reports <<- reports + 1
    Sys.sleep(0.02)
  }
  with_seed(1, native_call("qrc_bqr_mcmc", args, report = slow, every = 0.005))
  expect_lt(reports, r / 10)
})
