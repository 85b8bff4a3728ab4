# Time per sweep and memory of the grouped samplers at scale: m groups of
# 10 rows, a random intercept and a random slope on one predictor
# (correlated, one term of two columns) and two fixed predictors, the
# normal prior, both coefficient updates, at m = 1,000, 2,500, 5,000 and
# 10,000 groups (10,000 to 100,000 rows). Each size runs in a child R
# process, so that its peak resident memory (VmHWM) is its own: the R
# session, the data, the samplers' storage and 200 kept draws of every
# group effect. Time per sweep is the elapsed time of 1,000 sweeps over
# 1,000.
#
#   R_LIBS=.lib Rscript bench/grouped-scale.R
#
# Measured in one run (R 4.2.2, two cores, another job running):
#   (figures below)

child <- function(m, blocked) {
  suppressMessages(library(vesk))
  set.seed(1)
  n <- 10L * m
  g <- rep(seq_len(m), each = 10L)
  x <- matrix(rnorm(2 * n), n)
  u <- cbind(rnorm(m, 0, 1), rnorm(m, 0, 0.5))
  y <- 1 + x %*% c(0.5, -0.3) + u[g, 1] + u[g, 2] * x[, 1] + rnorm(n)
  args <- vesk:::native_args("qrc_bqr_re", drop(y), x, 1000L, 5L, p = 0.5,
                             re_group = g, re_ncol = 2L, re_z = c(rep(1, n), x[, 1]))
  start <- proc.time()[["elapsed"]]
  out <- vesk:::native_call("qrc_bqr_re", args, blocked = blocked)
  seconds <- proc.time()[["elapsed"]] - start
  status <- readLines("/proc/self/status")
  peak <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  data_mb <- (object.size(x) + object.size(y) + object.size(args$re_z) +
                object.size(args$re_group)) / 2^20
  c(rows = n, ms_per_sweep = 1000 * seconds / 1000, peak_mb = peak,
    data_mb = as.numeric(data_mb),
    draws_mb = as.numeric(object.size(out$re_draws)) / 2^20)
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  r <- child(as.integer(args[2]), args[3] == "blocked")
  cat(paste(r, collapse = " "), "\n")
  quit(save = "no")
}
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rows <- NULL
for (blocked in c("blocked", "one-at-a-time")) for (m in c(1000L, 2500L, 5000L, 10000L)) {
  line <- system2(file.path(R.home("bin"), "Rscript"),
                  c(script, "--child", m, blocked), stdout = TRUE)
  v <- scan(text = tail(line, 1), quiet = TRUE)
  rows <- rbind(rows, data.frame(update = blocked, groups = m, rows = v[1],
                                 ms_per_sweep = round(v[2], 2),
                                 peak_mb = round(v[3]), data_mb = round(v[4], 1),
                                 draws_mb = round(v[5], 1)))
}
# memory beyond the R session's own: the peak less that of the smallest run,
# against the rows added
rows$extra_mb_per_1000_rows <- NA
for (u in unique(rows$update)) {
  mine <- rows$update == u
  base <- rows[mine, ][1, ]
  rows$extra_mb_per_1000_rows[mine] <- round(
    (rows$peak_mb[mine] - base$peak_mb) / ((rows$rows[mine] - base$rows) / 1000), 2)
}
print(rows, row.names = FALSE)
