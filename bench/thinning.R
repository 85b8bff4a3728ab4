# What the default thinning costs in effective draws and saves in memory.
#
# The sampler draws the same stream whatever `thin` is, so with the same
# seed a fit that keeps every iteration (thin = 1) and the default one
# (about 1000 draws a chain: thin 5 for 6000 iterations and 1500 of
# burn-in) run the same chains, and the default's draws are every fifth of
# the other's. For each design and level: the smallest bulk and tail
# effective sample sizes over the parameters under each, their ratio, the
# number of kept draws, the size of the fit object and the number of
# warnings the default fit raised.
#
# Run from the repository root (a few minutes):
#   R_LIBS=.lib Rscript bench/thinning.R
#
# Measured on two shared cores (seed 1, bulk and tail ESS, every iteration
# against the default):
#   Boston lstat + rm     tau 0.1  2553 -> 1967, 4966 -> 2654
#                         tau 0.5  4022 -> 2657, 8418 -> 3216
#                         tau 0.9  3080 -> 2259, 5414 -> 2826
#   Boston, 13 predictors tau 0.05 1592 -> 1463, 2695 -> 2074
#                         tau 0.95  870 ->  834, 2183 -> 1606
#   Pima.tr, binary       tau 0.25  455 ->  451, 1062 ->  971
#                         tau 0.5   867 ->  858, 1452 -> 1342
#   Affairs, censored     tau 0.5  2566 -> 1972, 6302 -> 2960
#   (24000 iterations)    tau 0.75 3672 -> 2633, 7652 -> 3027
#                         tau 0.9  1999 -> 1777, 4347 -> 2587
# Fit objects 4 to 17 times smaller (1.7 -> 0.4 MB, 4.3 -> 1.0, 1.4 ->
# 0.3, 11.7 -> 0.7); no default fit warned.

options(width = 120)
library(vesk)

designs <- list(
  "Boston medv ~ lstat + rm" = list(formula = medv ~ lstat + rm,
                                    data = MASS::Boston,
                                    tau = c(0.1, 0.5, 0.9)),
  "Boston, all 13 predictors" = list(formula = medv ~ ., data = MASS::Boston,
                                     tau = c(0.05, 0.95)),
  "Pima.tr, binary" = list(formula = type ~ glu + bmi + age,
                           data = MASS::Pima.tr, tau = c(0.25, 0.5)),
  "Affairs, censored at 0" = list(
    formula = survival::Surv(affairs, affairs > 0, type = "left") ~ age +
      yearsmarried + religiousness + occupation + rating,
    data = if (requireNamespace("AER", quietly = TRUE))
      get(utils::data("Affairs", package = "AER", envir = environment())),
    tau = c(0.5, 0.75, 0.9)))
designs <- Filter(function(d) !is.null(d$data), designs)

ess <- function(fit) {
  t(vapply(fit$diagnostics, function(d)
    c(bulk = min(d["ess_bulk", ]), tail = min(d["ess_tail", ])), numeric(2)))
}

rows <- list()
for (name in names(designs)) {
  d <- designs[[name]]
  fits <- lapply(list(every = 1L, default = NULL), function(thin) {
    set.seed(1)
    warned <- 0L
    t <- system.time(fit <- withCallingHandlers(
      vesk(d$formula, tau = d$tau, data = d$data, thin = thin),
      warning = function(w) {
        warned <<- warned + 1L
        invokeRestart("muffleWarning")
      }))
    list(fit = fit, time = t[["user.self"]] + t[["sys.self"]], warned = warned)
  })
  e1 <- ess(fits$every$fit)
  e5 <- ess(fits$default$fit)
  rows[[name]] <- data.frame(
    design = name, tau = d$tau, thin = fits$default$fit$thin,
    draws_every = nrow(fits$every$fit$fits[[1]]$chains[[1]]) * 4L,
    draws_default = nrow(fits$default$fit$fits[[1]]$chains[[1]]) * 4L,
    bulk_every = round(e1[, "bulk"]), bulk_default = round(e5[, "bulk"]),
    bulk_ratio = round(e5[, "bulk"] / e1[, "bulk"], 2),
    tail_every = round(e1[, "tail"]), tail_default = round(e5[, "tail"]),
    tail_ratio = round(e5[, "tail"] / e1[, "tail"], 2),
    MB_every = round(as.numeric(object.size(fits$every$fit)) / 2^20, 1),
    MB_default = round(as.numeric(object.size(fits$default$fit)) / 2^20, 1),
    warnings_default = fits$default$warned,
    row.names = NULL)
}
print(do.call(rbind, rows), row.names = FALSE)
