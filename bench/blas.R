# Speed of a wide design under R's reference BLAS and under OpenBLAS.
#
#   R_LIBS=.lib Rscript bench/blas.R [openblas_dir]
#
# The blocked coefficient update forms X'WX (dsyrk) and its Cholesky factor
# (dpotrf) every sweep, about n p^2 flops: on a wide design the BLAS is
# most of the time. Design: n = 2000 rows, p = 200 standard normal
# predictors, a continuous response with 10 non-zero slopes, tau = 0.5,
# the default prior, the blocked update, one chain of 300 iterations (100
# burn-in).
#
# The two fits run in one run of this script, each in a child Rscript of
# its own on the same data: one on the machine's default BLAS and LAPACK,
# one with OpenBLAS's directory first on the dynamic linker's path, whose
# libblas.so.3 and liblapack.so.3 then stand in for the reference ones
# (for R and for vesk's library alike). The system's default BLAS is left
# as it is. OpenBLAS runs on one thread (OPENBLAS_NUM_THREADS=1), as each
# chain of a parallel fit would. Each child fits twice and reports its
# faster fit. The directory defaults to that of Debian's
# libopenblas0-pthread; without installing it (which makes OpenBLAS the
# system's default), its files can be unpacked anywhere:
#   apt-get download libopenblas0-pthread && dpkg-deb -x libopenblas0-pthread_*.deb ob
#   R_LIBS=.lib Rscript bench/blas.R ob/usr/lib/x86_64-linux-gnu/openblas-pthread
#
# Measured in one run on two cores shared with other work (load average
# about 6; R 4.2.2, Debian's reference BLAS 3.11 against OpenBLAS 0.3.21,
# one thread):
#   reference  33.22 s
#   OpenBLAS    4.57 s
#   time ratio reference / OpenBLAS: 7.3
#   draws bit for bit equal: FALSE (first 0 kept draws equal); largest gap
#   of a posterior median 0.22 posterior sds
#
# The draws under the two BLAS are not equal bit for bit: OpenBLAS sums in
# another order, the last bits of the joint draw differ at once and the
# chains then part, so their summaries agree only within Monte Carlo error
# (a median of 200 draws of one chain). set.seed() reproduces a fit bit for
# bit on one BLAS.

args <- commandArgs(trailingOnly = TRUE)
openblas <- if (length(args)) args[1] else
  "/usr/lib/x86_64-linux-gnu/openblas-pthread"
if (!file.exists(file.path(openblas, "libblas.so.3")))
  stop("no libblas.so.3 in ", openblas, call. = FALSE)
openblas <- normalizePath(openblas)

n <- 2000
p <- 200
iter <- 300
burnin <- 100
repeats <- 2

child <- '
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(vesk))
set.seed(1)
n <- as.integer(args[1]); p <- as.integer(args[2])
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
y <- drop(x[, 1:10] %*% rep(1, 10)) + rnorm(n)
d <- data.frame(y = y, x)
times <- numeric(as.integer(args[5]))
for (r in seq_along(times)) {
  set.seed(2)
  times[r] <- system.time(fit <- suppressWarnings(vesk(y ~ ., data = d,
    iter = as.integer(args[3]), burnin = as.integer(args[4]), chains = 1L,
    control = vesk_control(update = "blocked"))))[["elapsed"]]
}
saveRDS(list(blas = extSoftVersion()[["BLAS"]], lapack = La_library(),
             seconds = min(times), draws = fit$fits[[1]]$chains[[1]]),
        args[6])
'
script <- tempfile(fileext = ".R")
writeLines(child, script)

run <- function(label, env) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, n, p, iter, burnin, repeats, out),
                    env = c(env, "OPENBLAS_NUM_THREADS=1"))
  if (status != 0) stop("the ", label, " run failed", call. = FALSE)
  r <- readRDS(out)
  cat(sprintf("%-9s %6.2f s  (BLAS %s; LAPACK %s)\n", label, r$seconds,
              r$blas, r$lapack))
  r
}

cat(sprintf("n = %d, p = %d, one chain of %d iterations, blocked update, fastest of %d\n",
            n, p, iter, repeats))
reference <- run("reference", character())
# R's start-up script puts R_LD_LIBRARY_PATH (by default R's own and the
# system's library directories) before LD_LIBRARY_PATH, so OpenBLAS's
# directory goes first in R_LD_LIBRARY_PATH.
fast <- run("OpenBLAS", paste0("R_LD_LIBRARY_PATH=",
                               shQuote(paste(openblas, R.home("lib"), sep = ":"))))
if (!startsWith(fast$blas, openblas))
  stop("the OpenBLAS run did not load OpenBLAS", call. = FALSE)
cat(sprintf("time ratio reference / OpenBLAS: %.1f\n",
            reference$seconds / fast$seconds))
# Rounding that differs in the last bits sends the chains apart, so the
# draws are compared as posterior summaries.
same <- rowSums(reference$draws != fast$draws) == 0
gap <- abs(apply(reference$draws, 2L, median) - apply(fast$draws, 2L, median)) /
  apply(reference$draws, 2L, sd)
cat(sprintf(paste0("draws bit for bit equal: %s (first %d kept draws equal); ",
                   "largest gap of a posterior median %.2f posterior sds\n"),
            all(same), match(FALSE, same, nomatch = length(same) + 1L) - 1L,
            max(gap)))
