# Work storage that cannot be obtained: an R error carrying the failure line,
# the generator state not stored back. Run in a child R under a memory limit
# so that the huge request fails for certain.

run_limited <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  cmd <- sprintf("ulimit -v 1500000; R_LIBS=%s '%s' --vanilla '%s' 2>&1",
                 shQuote(libs), file.path(R.home("bin"), "Rscript"), script)
  out <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE))
  list(output = out, status = attr(out, "status") %||% 0L)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A call whose n or nvar asks for far more than the limit allows; the arrays
# are never read, since storage is obtained before the chain starts.
huge_call <- function(n, nvar, routine = "qrc_bqr_mcmc") {
  rest <- switch(routine,
    qrc_bqr_mcmc = "y = 1, p = 0.5, x = 1, 1, 1, 1, 0, 1, 0L, 0, 0, double(1),
      double(1), double(1), 0, 0",
    qrb_bqr_mcmc = "y = 1L, p = 0.5, x = 1, 1, 0L, 0L, 0L, 0L, 0, 0, double(1),
      double(1), double(1), 0, 0"
  )
  sprintf('.Fortran("%s", n = %dL, nvar = %dL, r = 1L, keep = 1L, %s,
    PACKAGE = "vesk")', routine, n, nvar, rest)
}

failure_text <- function(unit, line) {
  sprintf("In file '%s', around line %d: Error allocating 17179869176 bytes: Cannot allocate memory",
          unit, line)
}

test_that("a failed request is an R error that names it, and the session goes on", {
  skip_on_cran()
  skip_if_not(Sys.info()[["sysname"]] == "Linux")
  big <- .Machine$integer.max
  cases <- list(
    list(n = big, nvar = 1L, routine = "qrc_bqr_mcmc",
         text = failure_text("QRc_BQR_mcmc", 102)),
    list(n = 1L, nvar = big, routine = "qrc_bqr_mcmc",
         text = failure_text("QRc_BQR_mcmc", 101)),
    list(n = big, nvar = 1L, routine = "qrb_bqr_mcmc",
         text = failure_text("QRb_BQR_mcmc", 107)),
    list(n = 1L, nvar = big, routine = "qrb_bqr_mcmc",
         text = failure_text("QRb_BQR_mcmc", 106))
  )
  for (case in cases) {
    res <- run_limited(c(
      "library(vesk)",
      "set.seed(1); seed <- .Random.seed",
      sprintf("msg <- tryCatch(%s, error = conditionMessage)", huge_call(case$n, case$nvar, case$routine)),
      "cat(msg, '\\n', sep = '')",
      "cat('seed kept:', identical(seed, .Random.seed), '\\n')",
      sprintf("ok <- %s", huge_call(1L, 1L, case$routine)),
      "cat('still running\\n')"
    ))
    expect_identical(res$status, 0L)
    expect_true(case$text %in% res$output)
    expect_true("seed kept: TRUE " %in% res$output)
    expect_true("still running" %in% res$output)
  }
})

test_that("uncaught under Rscript, it ends the process with status 1", {
  skip_on_cran()
  skip_if_not(Sys.info()[["sysname"]] == "Linux")
  res <- run_limited(c("library(vesk)", huge_call(.Machine$integer.max, 1L)))
  expect_identical(res$status, 1L)
  expect_true(any(grepl(failure_text("QRc_BQR_mcmc", 102), res$output,
                        fixed = TRUE)))
})
