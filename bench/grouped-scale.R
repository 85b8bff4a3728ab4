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
# Processor time per sweep (user + system) is shown beside it, as other
# work on a shared machine inflates elapsed time.
#
# Measured in one run (R 4.2.2, the shared two-core machine with a
# calibration run on both cores, so elapsed times are inflated), 099ada8:
#          update groups   rows ms_per_sweep cpu_ms_per_sweep peak_mb data_mb draws_mb extra_mb_per_1000_rows
#         blocked   1000  10000         3.67             3.55      75     0.4      3.1                    NaN
#         blocked   2500  25000         9.22             8.95      87     1.0      7.6                   0.80
#         blocked   5000  50000        25.57            18.00     107     2.1     15.3                   0.80
#         blocked  10000 100000        50.71            33.91     142     4.2     30.5                   0.74
#   one-at-a-time   1000  10000         4.47             2.98      75     0.4      3.1                    NaN
#   one-at-a-time   2500  25000        11.66             7.80      87     1.0      7.6                   0.80
#   one-at-a-time   5000  50000        24.96            16.70     107     2.1     15.3                   0.80
#   one-at-a-time  10000 100000        56.09            36.83     142     4.2     30.5                   0.74
# At 10,000 groups of 10 rows a sweep takes 34 to 37 ms of processor time
# (51 to 56 ms elapsed here), about 0.35 microseconds per row, as at 1,000
# groups: time is linear in the data. Peak memory grows by 0.74 to 0.80 MB
# per 1,000 rows added, the same at every size, so it is linear too; most
# of it is the kept draws of the group effects (200 draws of 20,000
# effects, 30.5 MB at 10,000 groups), which the caller sizes by thinning.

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
  start <- proc.time()
  out <- vesk:::native_call("qrc_bqr_re", args, blocked = blocked)
  spent <- proc.time() - start
  seconds <- spent[["elapsed"]]
  cpu <- spent[["user.self"]] + spent[["sys.self"]]
  status <- readLines("/proc/self/status")
  peak <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  data_mb <- (object.size(x) + object.size(y) + object.size(args$re_z) +
                object.size(args$re_group)) / 2^20
  c(rows = n, ms_per_sweep = 1000 * seconds / 1000, peak_mb = peak,
    cpu_ms_per_sweep = 1000 * cpu / 1000,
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
                                 cpu_ms_per_sweep = round(v[4], 2),
                                 peak_mb = round(v[3]), data_mb = round(v[5], 1),
                                 draws_mb = round(v[6], 1)))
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
