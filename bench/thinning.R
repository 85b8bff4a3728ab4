# What the default thinning costs in effective draws and saves in memory.
#
# The sampler draws the same stream whatever `thin` is, so with the same
# seed a fit that keeps every iteration (thin = 1) and the default one
# (about 1000 draws a chain: thin 5 for 6000 iterations and 1500 of
# burn-in) run the same chains, and the default's draws are every fifth of
# the other's. For each design and level: the smallest bulk and tail
# effective sample sizes over the parameters under each, their ratio, the
# number of kept draws and the size of the fit object.
#
# Run from the repository root (a few minutes):
#   R_LIBS=.lib Rscript bench/thinning.R

options(width = 120)
library(vesk)

designs <- list(
  "Boston medv ~ lstat + rm" = list(formula = medv ~ lstat + rm,
                                    data = MASS::Boston,
                                    tau = c(0.1, 0.5, 0.9)),
  "Boston, all 13 predictors" = list(formula = medv ~ ., data = MASS::Boston,
                                     tau = c(0.05, 0.95)),
  "Pima.tr, binary" = list(formula = type ~ glu + bmi + age,
                           data = MASS::Pima.tr, tau = c(0.25, 0.5)))

ess <- function(fit) {
  t(vapply(fit$diagnostics, function(d)
    c(bulk = min(d[, "ess_bulk"]), tail = min(d[, "ess_tail"])), numeric(2)))
}

rows <- list()
for (name in names(designs)) {
  d <- designs[[name]]
  fits <- lapply(list(every = 1L, default = NULL), function(thin) {
    set.seed(1)
    t <- system.time(fit <- suppressWarnings(
      vesk(d$formula, tau = d$tau, data = d$data, thin = thin)))
    list(fit = fit, time = t[["user.self"]] + t[["sys.self"]])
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
    row.names = NULL)
}
print(do.call(rbind, rows), row.names = FALSE)
