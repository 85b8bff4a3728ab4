# Progress reported from inside the samplers to progressr, without changing
# a draw; none for a short fit or on request. (progressr itself keeps a
# non-interactive session such as this one silent: its progressors report
# only with option progressr.enable, which is FALSE here by default.)

# The progression conditions signalled while `code` runs, as a list of
# (type, amount, message) in order.
progressions <- function(code) {
  seen <- list()
  withCallingHandlers(code, progression = function(p) {
    seen[[length(seen) + 1L]] <<- list(type = p$type, amount = p$amount,
                                      message = paste(p$message, collapse = ""),
                                      steps = p$steps)
  })
  seen
}

test_that("the samplers report their iterations as they run and draw the same", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  fx <- continuous_fixture(n = 2000, nvar = 3)
  routine <- "qrc_bqr_mcmc"
  r <- 600L
  args <- native_args(routine, fx$y, fx$x, r, 1L)
  for (blocked in c(FALSE, TRUE)) {
    plain <- with_seed(4, native_call(routine, args, blocked, -0.5))
    # Two chains, reporting as often as the samplers poll, shown from the
    # start; each chain's last iterations are reported once it has ended.
    fit <- function() {
      progress <- progress_of(TRUE, jobs = 2, iter = r, parallel = FALSE,
                              after = 0)
      lapply(1:2, function(job) {
        report <- progress(job)
        out <- with_seed(4, native_call(routine, args, blocked, -0.5,
                                        report = report, every = 1e-3))
        report(r)
        out
      })
    }
    seen <- progressions(runs <- fit())
    info <- if (blocked) "blocked" else "one at a time"
    for (run in runs) expect_identical(run, plain, info = info)
    types <- vapply(seen, `[[`, "", "type")
    expect_identical(types[1], "initiate", info = info)
    expect_identical(seen[[1]]$steps, 2 * r, info = info)
    updates <- seen[types == "update"]
    expect_identical(sum(vapply(updates, `[[`, 0, "amount")), 2 * r, info = info)
    messages <- vapply(updates, `[[`, "", "message")
    # Reports came from inside the runs of both chains, not only at their ends.
    for (job in 1:2) {
      mid <- grepl(sprintf("^chain %d of 2: iteration [0-9]+ of %d$", job, r),
                   messages) & !grepl(sprintf("iteration %d of", r), messages)
      expect_true(any(mid), info = paste(info, "chain", job))
    }
  }
})

test_that("no progress for a short fit or when switched off", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  d <- data.frame(x = 1:40, y = sin(1:40))
  cases <- list(
    list(control = vesk_control(), what = "a fit shorter than two seconds"),
    list(control = vesk_control(progress = FALSE), what = "progress = FALSE")
  )
  for (case in cases) {
    seen <- progressions(vesk(y ~ x, data = d, iter = 100, chains = 2,
                              control = case$control))
    types <- vapply(seen, `[[`, "", "type")
    expect_false(any(types %in% c("initiate", "update")), info = case$what)
  }
  expect_error(vesk_control(progress = NA), "progress")
})

test_that("iterations past the largest integer are counted", {
  # Four chains of 10^9 iterations: the total is 4e9, and the messages
  # carry the counts whole.
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- progressions({
    progress <- expect_silent(progress_of(TRUE, jobs = 4L, iter = 1000000000L,
                                          parallel = FALSE, after = 0))
    progress(4L)(999999999L)
  })
  expect_identical(seen[[1]]$steps, 4e9)
  expect_identical(seen[[2]]$message, "chain 4 of 4: iteration 999999999 of 1000000000")
  expect_identical(seen[[2]]$amount, 999999999)
})
