# Sharded fits: the split, the standardisation pooled from the shards, the
# consensus combination, the same draws under every plan, file shards read
# by their workers alone, and the errors that name a shard.

shard_data <- local({
  set.seed(41)
  n <- 1800
  d <- data.frame(x1 = rnorm(n), x2 = runif(n, 0, 10),
                  f = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- 2 + d$x1 - 0.3 * d$x2 + 0.5 * (d$f == "b") + rt(n, 5)
  d
})

sharded <- function(..., iter = 400L) {
  without_fit_warnings(vesk(..., iter = iter, burnin = 100L, chains = 2L))
}

test_that("a combined draw is the precision-weighted average of the shards' draws", {
  set.seed(1)
  # two shards, two columns, two chains of 50 draws
  shard_chains <- lapply(1:2, function(s) lapply(1:2, function(c) {
    m <- cbind(a = rnorm(50, s), scale = exp(rnorm(50, 0, 0.1 * s)))
    m
  }))
  combined <- consensus_chains(shard_chains)
  logged <- lapply(shard_chains, function(ch) {
    lapply(ch, function(m) cbind(m[, 1], log(m[, 2])))
  })
  w <- lapply(logged, function(ch) solve(cov(do.call(rbind, ch))))
  for (c in 1:2) {
    direct <- t(solve(w[[1]] + w[[2]],
                      w[[1]] %*% t(logged[[1]][[c]]) + w[[2]] %*% t(logged[[2]][[c]])))
    expect_equal(unname(combined[[c]][, "a"]), direct[, 1], tolerance = 1e-12)
    expect_equal(unname(combined[[c]][, "scale"]), exp(direct[, 2]),
                 tolerance = 1e-12)
  }
  # a column that a shard holds constant is passed on as it is
  held <- lapply(shard_chains, function(ch) lapply(ch, function(m) {
    m[, "scale"] <- 1
    m
  }))
  expect_true(all(consensus_chains(held)[[1]][, "scale"] == 1))
})

test_that("a shard's gradient is the working likelihood's, averaged over draws", {
  set.seed(2)
  x <- matrix(rnorm(40), 20, dimnames = list(NULL, c("a", "b")))
  y <- rnorm(20)
  w <- runif(20)
  beta <- matrix(rnorm(9), 3)
  scale <- c(0.5, 1, 2)
  direct <- rowMeans(vapply(1:3, function(j) {
    z <- cbind(1, x)
    colSums(w * z * (0.3 - (y < drop(z %*% beta[j, ])))) / scale[j]
  }, numeric(3)))
  got <- shard_score(x, y, w, TRUE, list(list(tau = 0.3, beta = beta,
                                               scale = scale)))
  expect_equal(got[[1]], direct, tolerance = 1e-12)
  # by blocks of rows as at once
  withr::local_options(vesk.block_cells = 7)
  expect_equal(shard_score(x, y, w, TRUE, list(list(tau = 0.3, beta = beta,
                                                     scale = scale)))[[1]],
               direct, tolerance = 1e-12)
})

test_that("each shard's prior is the prior raised to 1 / S", {
  S <- 8
  cases <- list(normal = prior_normal(beta_var = 10, alpha_prec = 2,
                                      sigma_shape = 3, sigma_rate = 4),
                lasso = prior_lasso(rho_rate = 2, sigma_shape = 0.01))
  raised <- lapply(cases, raise_prior, S = S)
  expect_equal(raised$normal$beta_var, 80)
  expect_equal(raised$normal$alpha_prec, 2 / 8)
  # Gamma(a, b)^(1/S) is Gamma((a - 1) / S + 1, b / S)
  expect_equal(raised$normal$sigma_shape, 2 / 8 + 1)
  expect_equal(raised$normal$sigma_rate, 4 / 8)
  expect_equal(raised$lasso$sigma_shape, -0.99 / 8 + 1)
  # lambda / S: lambda^2 ~ Gamma(delta, rho S^2), rho S^2's rate rho_rate / S^2
  expect_equal(raised$lasso$rho_rate, 2 / 64)
  expect_equal(raised$lasso$delta_rate, cases$lasso$delta_rate)
})

test_that("the standardisation pooled from the shards is the whole data's", {
  x <- as.matrix(shard_data[c("x1", "x2")])
  shard_of <- rep(1:3, c(500, 700, 600))
  summary_of <- function(rows, intercept) list(
    n = length(rows), intercept = intercept, coefnames = colnames(x),
    type = "continuous",
    stats = scaling_of(x[rows, ], shard_data$y[rows], intercept, FALSE))
  for (intercept in c(TRUE, FALSE)) {
    pooled <- pooled_scaling(lapply(split(seq_len(nrow(x)), shard_of),
                                    summary_of, intercept = intercept))$scaling
    whole <- scaling_of(x, shard_data$y, intercept, FALSE)
    expect_equal(pooled[c("center", "scale", "y_center", "y_scale")],
                 whole[c("center", "scale", "y_center", "y_scale")],
                 tolerance = 1e-13, info = paste("intercept", intercept))
  }
})

test_that("rows are split at random into equal shards, or by group", {
  set.seed(3)
  split <- random_split(10, 3)
  expect_equal(sort(tabulate(split)), c(3, 3, 4))
  d <- data.frame(a = rep(1:6, each = 5), b = rep(1:30))
  d$c <- rep(1:3, 10)
  nested <- group_split(lme4::findbars(y ~ x + (1 | a/b)), d, 3)
  expect_true(all(tapply(nested, d$a, function(s) length(unique(s))) == 1))
  expect_equal(sort(tabulate(nested)), c(10, 10, 10))
  # crossed factors that join every row leave one set
  expect_error(group_split(lme4::findbars(y ~ x + (1 | a) + (1 | c)), d, 2),
               "leave 1 set of rows that share no group, fewer than the 2 shards")
})

test_that("a sharded fit's posterior is close to the whole fit's", {
  set.seed(5)
  whole <- sharded(y ~ x1 + x2 + f, tau = c(0.25, 0.5), data = shard_data,
                   iter = 1600L)
  set.seed(5)
  fit <- sharded(y ~ x1 + x2 + f, tau = c(0.25, 0.5), data = shard_data,
                 shards = 3, iter = 1600L)
  expect_s3_class(fit, "vesk")
  for (k in 1:2) {
    a <- summary(whole)$tables[[k]]
    b <- summary(fit)$tables[[k]]
    expect_lt(max(abs(b[, "median"] - a[, "median"]) / a[, "sd"]), 0.3)
    expect_lt(max(abs(b[, "sd"] / a[, "sd"] - 1)), 0.2)
  }
  # the combination was moved to the whole data's likelihood
  expect_named(fit$shards$shift[[1]], c("(Intercept)", "x1", "x2", "fb", "fc"))
  # the fit holds the rows, in their order, for every method
  expect_identical(nobs(fit), nrow(shard_data))
  expect_equal(fit$y, shard_data$y)
  expect_equal(dim(fitted(fit)), c(nrow(shard_data), 2L))
  expect_equal(dim(confint(fit, adjust = TRUE)[[1]]), c(5L, 2L))
  expect_equal(fit$shards$rows, rep(600, 3))
  out <- capture.output(print(fit), s <- print(summary(fit)))
  expect_true(any(grepl("Consensus Monte Carlo: 3 shards (split at random)",
                        out, fixed = TRUE)))
  expect_true(any(grepl("^shard 3 +600", out)))
})

test_that("a sharded fit gives the same draws under every plan", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  plans <- worker_plans()
  set.seed(17)
  serial <- sharded(y ~ x1 + f, data = shard_data, shards = 3)
  after <- runif(1)
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (name in names(plans)) {
    plans[[name]]()
    set.seed(17)
    parallel <- sharded(y ~ x1 + f, data = shard_data, shards = 3)
    expect_identical(runif(1), after, info = name)
    expect_identical(parallel$fits, serial$fits, info = name)
    expect_identical(parallel$shards, serial$shards, info = name)
    future::plan(old)
  }
})

test_that("shards given as files are read by their workers alone", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  dir <- tempfile("shards")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pieces <- split(shard_data, rep(1:3, each = 600))
  files <- file.path(dir, sprintf("part%d.rds", 1:3))
  for (s in 1:3) saveRDS(pieces[[s]], files[s])
  csv <- file.path(dir, "part3.csv")
  utils::write.csv(pieces[[3]], csv, row.names = FALSE)
  set.seed(8)
  held <- sharded(y ~ x1 + x2 + f, data = unname(pieces))
  # this session notes the files it reads (loading a package reads some);
  # the workers read the shards' files, the session none of them. The
  # tracer runs in readRDS()'s frame: it reaches the record through the
  # environment that the expression holds by value.
  reads <- new.env()
  reads$files <- character()
  trace("readRDS", bquote(assign("files", c(.(reads)$files,
                                            if (is.character(file)) file),
                                 envir = .(reads))),
        where = baseenv(), print = FALSE)
  on.exit(untrace("readRDS", where = baseenv()), add = TRUE)
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  set.seed(8)
  fit <- sharded(y ~ x1 + x2 + f, data = files)
  expect_identical(intersect(normalizePath(reads$files, mustWork = FALSE),
                             normalizePath(files)),
                   character())
  expect_null(fit$x)
  expect_null(fit$y)
  expect_lt(as.numeric(object.size(fit)), 2e6)
  expect_identical(fit$fits, held$fits)
  expect_identical(nobs(fit), 1800L)
  # the adjusted intervals from the shards' cross-products
  expect_equal(vcov(fit, adjust = TRUE), vcov(held, adjust = TRUE),
               tolerance = 1e-12)
  expect_equal(predict(fit, newdata = shard_data[1:4, ]),
               predict(held, newdata = shard_data[1:4, ]))
  expect_error(fitted(fit), "holds no rows: its shards were read by their workers")
  expect_error(model.frame(fit), "holds no rows: its shards were read by their workers")
  # a fit of shards held here has their rows, one shard after another
  listed <- without_fit_warnings(vesk(y ~ x1 + f, data = unname(pieces),
                                      iter = 40L, chains = 1L))
  expect_equal(model.frame(listed), stats::model.frame(y ~ x1 + f, shard_data),
               ignore_attr = TRUE)
  out <- capture.output(print(fit))
  expect_true(any(grepl("3 shards (read by workers), 1,800 rows", out, fixed = TRUE)))
  # a .csv file among them
  set.seed(8)
  mixed <- sharded(y ~ x1 + x2 + f, data = list(files[1], files[2], csv))
  expect_lt(max(abs(coef(mixed) - coef(fit)) / apply(as.matrix(fit), 2, sd)[names(coef(fit))]), 0.5)
})

test_that("a shard file changed between the stages of a fit is an error that names it", {
  dir <- tempfile("shards")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pieces <- split(shard_data, rep(1:2, each = 900))
  files <- file.path(dir, sprintf("part%d.rds", 1:2))
  shifted <- pieces[[2]]
  shifted$y <- shifted$y + 1
  # the file is replaced when the session reaches `at`: after the summary
  # stage, or after the fits, before the recentring reads the files again
  cases <- list(
    list(at = "check_shards", with = pieces[[2]][1:50, ],
         says = "it held 900 rows and 4 columns when its statistics were taken, and 50 rows and 4 columns when read for its fit"),
    list(at = "check_shards", with = shifted,
         says = "it held other values when read for its fit than when its statistics were taken \\(900 rows and 4 columns both times\\)"),
    list(at = "combine_shards", with = pieces[[2]][1:50, ],
         says = "it held 900 rows and 4 columns when its statistics were taken, and 50 rows and 4 columns when read for the recentring"))
  for (cs in cases) {
    for (s in 1:2) saveRDS(pieces[[s]], files[s])
    suppressMessages(trace(cs$at, bquote(saveRDS(.(cs$with), .(files[2]))),
                           where = asNamespace("vesk"), print = FALSE))
    expect_error(sharded(y ~ x1 + x2 + f, data = files), paste0(
      "shard 2 \\(.*part2.rds\\): the file changed between the stages of the fit: ",
      cs$says, "; leave the files of a sharded fit as they are until vesk\\(\\) returns"),
      info = paste(cs$at, cs$says))
    suppressMessages(untrace(cs$at, where = asNamespace("vesk")))
  }
})

test_that("bad shards are errors that name the shard and say what to do", {
  dir <- tempfile("shards")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  a <- shard_data[1:900, ]
  b <- shard_data[901:1800, ]
  extra <- b
  extra$z <- 1
  gone <- b[b$f != "c", ]
  reordered <- b
  reordered$f <- factor(reordered$f, levels = c("c", "b", "a"))
  ok <- file.path(dir, "a.rds")
  saveRDS(a, ok)
  empty <- file.path(dir, "empty.csv")
  file.create(empty)
  header <- file.path(dir, "header.csv")
  utils::write.csv(b[0, ], header, row.names = FALSE)
  lacking <- file.path(dir, "lacking.csv")
  utils::write.csv(b[c("y", "x2")], lacking, row.names = FALSE)
  cases <- list(
    list(list(ok, file.path(dir, "nope.rds")),
         "shard 2 \\(.*nope.rds\\): the file does not exist .* give a path that the workers can read"),
    # rows and columns are checked as soon as a shard is read
    list(list(ok, empty), "shard 2 \\(.*empty.csv\\): the file is empty; give a file of the shard's rows"),
    list(list(ok, header), "shard 2 \\(.*header.csv\\): the file holds no rows"),
    list(list(ok, lacking),
         "shard 2 \\(.*lacking.csv\\): it lacks the columns 'x1' and 'f' that the model names \\(it has 'y' and 'x2'\\); every shard must have the model's columns"),
    list(list(a, b[0, ]), "shard 2: it has no rows; give every shard rows"),
    list(list(b["x1"], a), "shard 1: it lacks the columns 'y', 'x2' and 'f' that the model names;"),
    list(list(a, extra), "shard 2 has other columns than shard 1: it has z; every shard must have the same columns"),
    list(list(a, b[1:4, ]), "shard 2: it has 4 rows .* no more than its [0-9]+ coefficients.*use fewer shards"),
    list(list(a, gone), "shard 2 has no rows at level 'c' of factor 'f'.*merge rare levels, or use fewer shards"),
    list(list(a, reordered), "shard 2 gives factor 'f' its levels in another order"),
    list(list(a, 42), "shard 2 must be a data frame or the path of a .rds or .csv file"),
    list(list(a), "at least 2 of them"))
  set.seed(4)
  seed <- .Random.seed
  for (case in cases) {
    expect_error(sharded(y ~ x1 + x2 + f, data = case[[1]]), case[[2]],
                 info = case[[2]])
    expect_identical(.Random.seed, seed, info = case[[2]])
  }
  # '.' is a shard's columns, not a column it lacks
  expect_error(sharded(y ~ ., data = list(a, b["x1"])),
               "shard 2: it lacks the column 'y' that the model names;", fixed = TRUE)
  expect_error(sharded(y ~ x1, data = list(a, b), shards = 3),
               "'shards' must be left out when 'data' is a list of shards")
  expect_error(sharded(y ~ x1, data = a, shards = 1.5),
               "'shards' must be a whole number")
  expect_error(sharded(y ~ s(x1), data = a, shards = 2),
               "a sharded fit takes no smooth terms")
  g <- transform(shard_data, g = rep(1:30, 60))
  expect_error(sharded(y ~ x1 + (1 | g), data = list(g[1:900, ], g[901:1800, ])),
               "group '1' of a group term has rows in shard 1 and in shard 2.*split the data by the grouping factor")
})

test_that("group terms are split by group and combined with every group's effects", {
  g <- transform(shard_data, g = factor(rep(1:30, 60)))
  g$y <- g$y + rnorm(30)[g$g]
  set.seed(9)
  fit <- sharded(y ~ x1 + (1 | g), data = g, shards = 3)
  expect_equal(fit$shards$split, "groups")
  expect_identical(rownames(ranef(fit)$g), as.character(1:30))
  expect_length(fitted(fit), nrow(g))
  expect_true(all(c("sd_g__Intercept") %in% colnames(as.matrix(fit))))
})

test_that("shards that disagree are told", {
  a <- shard_data[1:900, ]
  b <- shard_data[901:1800, ]
  b$y <- b$y + 3 * b$x1
  said <- character()
  set.seed(2)
  withCallingHandlers(
    vesk(y ~ x1 + x2, data = list(a, b), iter = 400L, burnin = 100L,
         chains = 2L),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_match(said, "the shards' posteriors disagree more than their spread allows",
               all = FALSE)
})
