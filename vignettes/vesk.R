## ----setup, include = FALSE---------------------------------------------------
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", fig.width = 7,
                      fig.height = 5)

## -----------------------------------------------------------------------------
library(vesk)
library(MASS)

## ----boston-------------------------------------------------------------------
set.seed(1)
fit <- vesk(medv ~ lstat + rm + crim, tau = c(0.1, 0.25, 0.5, 0.75, 0.9),
            data = Boston, iter = 2000, burnin = 500)
fit

## -----------------------------------------------------------------------------
summary(fit)$tables[c("tau=0.1", "tau=0.9")]

## ----process, fig.height = 6--------------------------------------------------
plot(fit)

