# The routines R can call, and R's check of their argument counts.

test_that("the registered routines and their argument counts", {
  routines <- getDLLRegisteredRoutines("vesk")$.Fortran
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(counts, c(qrb_bqr_mcmc = 19L, qrc_al_mcmc = 34L,
                             qrc_l_mcmc = 32L, qrc_bqr_mcmc = 20L))
  for (kind in c(".C", ".Call", ".External")) {
    expect_length(getDLLRegisteredRoutines("vesk")[[kind]], 0)
  }
})

test_that("a call with the wrong number of arguments is refused by R", {
  expect_error(.Fortran("qrc_bqr_mcmc", 1L, 1L, PACKAGE = "vesk"),
               "Incorrect number of arguments")
  expect_error(.Fortran("qrb_bqr_mcmc", 1L, PACKAGE = "vesk"),
               "Incorrect number of arguments")
})
