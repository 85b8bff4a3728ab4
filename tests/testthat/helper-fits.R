# Short fits that test other things than convergence: vesk()'s warnings
# about convergence and the like (class "vesk_fit_warning") are muffled,
# and every other warning passes.
without_fit_warnings <- function(expr) {
  withCallingHandlers(expr, vesk_fit_warning = function(w)
    invokeRestart("muffleWarning"))
}

# Plans of workers in processes of their own: multisession workers, and
# cluster nodes on localhost started as a plain plan(cluster, workers = 2)
# starts them but with a library path that lacks the library this session
# loaded vesk from (R_LIBS under `make test`): in its place, a library of
# links to that library's other packages, if it holds any, so that the
# nodes run the same future as this session. The links are removed when
# the calling test ends.
worker_plans <- function(envir = parent.frame()) {
  home <- dirname(getNamespaceInfo("vesk", "path"))
  bare <- tempfile("lib")
  dir.create(bare)
  withr::defer(unlink(bare, recursive = TRUE), envir = envir)
  others <- setdiff(list.files(home), "vesk")
  if (length(others) > 0L)
    file.symlink(file.path(home, others), file.path(bare, others))
  libs <- c(bare, setdiff(normalizePath(.libPaths()), normalizePath(home)))
  list(
    multisession = function() future::plan(future::multisession, workers = 2L),
    cluster = function() future::plan(
      future::cluster, workers = 2L,
      rscript = c(Sys.which("env"),
                  paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep)),
                  file.path(R.home("bin"), "Rscript")))
  )
}

# How far the posterior of each column of `draws` (kept draws by
# quantities) lies from its true value in `truth`: its median's distance in
# posterior standard deviations. Each is expected below k, a bound sized
# over many seeds of the test's fit (data and chains), so that a correct
# sampler exceeds it in fewer than one run in 1000.
expect_within_sds <- function(draws, truth, k, info = NULL) {
  draws <- as.matrix(draws)
  z <- (apply(draws, 2, stats::median) - truth) / apply(draws, 2, stats::sd)
  label <- function(nm) !is.null(nm) && all(nzchar(nm))
  names(z) <- if (label(colnames(draws))) colnames(draws)
              else if (label(names(truth))) names(truth) else seq_along(z)
  expect(isTRUE(all(abs(z) < k)), sprintf(
    "%sposterior medians lie up to %.2f posterior sds from the truth (bound %g): %s",
    if (is.null(info)) "" else paste0(info, ": "), max(abs(z)), k,
    paste(sprintf("%s %.2f", names(z), z), collapse = ", ")))
  invisible(z)
}

# Two runs of the same posterior, column by column: the difference of their
# means and that of their standard deviations, each over its Monte Carlo
# standard error (the effective sample size in the denominator, and for a
# standard deviation the draws' own kurtosis: posterior::mcse_mean() and
# mcse_sd()). A matrix, the means' row above the sds'.
run_gaps <- function(a, b) {
  a <- as.matrix(a)
  b <- as.matrix(b)
  gap <- function(stat, mcse)
    (apply(a, 2, stat) - apply(b, 2, stat)) /
      sqrt(apply(a, 2, mcse)^2 + apply(b, 2, mcse)^2)
  rbind(mean = gap(mean, posterior::mcse_mean),
        sd = gap(stats::sd, posterior::mcse_sd))
}

# Every gap of run_gaps(a, b) below k, a bound sized for the number of gaps
# a test looks at.
expect_same_posterior <- function(a, b, k, info = NULL) {
  z <- run_gaps(a, b)
  expect(isTRUE(all(abs(z) < k)), sprintf(
    "%sthe runs differ by up to %.2f Monte Carlo errors (bound %g): means %s; sds %s",
    if (is.null(info)) "" else paste0(info, ": "), max(abs(z)), k,
    paste(sprintf("%.2f", z["mean", ]), collapse = " "),
    paste(sprintf("%.2f", z["sd", ]), collapse = " ")))
  invisible(z)
}
