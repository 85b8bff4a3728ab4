# Bayesian quantile regression of Boston house values at three quantile
# levels: the summary, and the quantile-process plot written to a PNG file.
library(vesk)

set.seed(2026)
fit <- vesk(medv ~ lstat + rm, tau = c(0.1, 0.5, 0.9), data = MASS::Boston)
print(summary(fit))

file <- Sys.getenv("VESK_DEMO_PNG", "vesk-quantiles.png")
grDevices::png(file, width = 900, height = 420, res = 100)
plot(fit)
invisible(grDevices::dev.off())
cat("\nQuantile-process plot written to", file, "\n")
