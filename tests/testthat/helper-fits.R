# Short fits that test other things than convergence: vesk()'s warnings
# about convergence and the like (class "vesk_fit_warning") are muffled,
# and every other warning passes.
without_fit_warnings <- function(expr) {
  withCallingHandlers(expr, vesk_fit_warning = function(w)
    invokeRestart("muffleWarning"))
}
