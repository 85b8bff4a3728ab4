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

# A call whose n or nvar asks for far more than the limit allows; the arrays
# are never read, since storage is obtained before the chain starts.
huge_call <- function(n, nvar, routine) {
  sprintf('vesk:::native_run("%s", vesk:::native_args("%s", 1, matrix(1), 1L, 1L,
    n = %dL, nvar = %dL))', routine, routine, n, nvar)
}

failure_text <- function(unit, line) {
  sprintf("In file '%s', around line %d: Error allocating 17179869176 bytes: Cannot allocate memory",
          unit, line)
}

test_that("a failed request is an R error that names it, and the session goes on", {
  skip_on_cran()
  skip_if_not(Sys.info()[["sysname"]] == "Linux")
  big <- .Machine$integer.max
  # routine, its unit, the line for n-long and for nvar-long storage
  units <- list(
    list("qrc_bqr_mcmc", "QRc_BQR_mcmc", 102, 101),
    list("qrc_l_mcmc", "QRc_L_mcmc", 118, 117),
    list("qrc_al_mcmc", "QRc_AL_mcmc", 155, 154),
    list("qrb_bqr_mcmc", "QRb_BQR_mcmc", 107, 106),
    list("qrb_l_mcmc", "QRb_L_mcmc", 153, 152),
    list("qrb_al_mcmc", "QRb_AL_mcmc", 178, 177)
  )
  cases <- do.call(c, lapply(units, function(u) list(
    list(n = big, nvar = 1L, routine = u[[1]], text = failure_text(u[[2]], u[[3]])),
    list(n = 1L, nvar = big, routine = u[[1]], text = failure_text(u[[2]], u[[4]]))
  )))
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
  res <- run_limited(c("library(vesk)",
                       huge_call(.Machine$integer.max, 1L, "qrc_bqr_mcmc")))
  expect_identical(res$status, 1L)
  expect_true(any(grepl(failure_text("QRc_BQR_mcmc", 102), res$output,
                        fixed = TRUE)))
})
