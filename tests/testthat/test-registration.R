# The routines R can call, and R's check of their argument counts.

test_that("the registered routines and their argument counts", {
  routines <- getDLLRegisteredRoutines("vesk")$.Fortran
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(counts, c(qrb_al_mcmc = 38L, qrb_l_mcmc = 35L,
                             qrb_bqr_mcmc = 19L, qrc_al_mcmc = 34L,
                             qrc_l_mcmc = 32L, qrc_bqr_mcmc = 20L))
  calls <- getDLLRegisteredRoutines("vesk")$.Call
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1)),
                   c(vesk_sample = 10L, vesk_joint_draw = 13L,
                     vesk_column_stats = 2L, vesk_standardise = 3L,
                     vesk_not_finite = 1L, vesk_standardised_crossprod = 3L,
                     vesk_own_vector = 2L, vesk_fingerprint = 1L,
                     vesk_probability = 5L, vesk_latent_draw = 4L,
                     vesk_utility_draw = 7L,
                     vesk_group_draw = 10L, vesk_smooth_draw = 14L,
                     vesk_marginal_rows = 8L))
  for (kind in c(".C", ".External")) {
    expect_length(getDLLRegisteredRoutines("vesk")[[kind]], 0)
  }
})

test_that("a call with the wrong number of arguments is refused by R", {
  fx <- continuous_fixture()
  for (routine in fortran_routines) {
    args <- native_args(routine, fx$y, fx$x, 10L, 1L)
    for (wrong in list(args[-length(args)], c(args, list(0)))) {
      expect_error(do.call(.Fortran, c(list(routine), wrong, PACKAGE = "vesk")),
                   "Incorrect number of arguments", info = routine)
    }
  }
})
