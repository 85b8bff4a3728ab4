# The coefficient update a fit uses: blocked or one at a time.

# Up to this many columns of the design the automatic choice draws the
# coefficients jointly. Measured (bench/sweeps.R, 10 to 400 columns): per
# second, the blocked update gave 1.3 to 3.2 times as many effective draws
# as the one-at-a-time update on independent predictors and 25 to 130 times
# on correlated ones. Beyond, a blocked sweep costs O(n p^2 + p^3), seconds
# even at n = 1000, and the cheaper sweep is the practical choice.
max_blocked_columns <- 1000L

# The update that vesk_control()'s choice names for an n x nvar design.
update_of <- function(control, n, nvar) {
  name <- control$update
  if (name == "auto")
    name <- if (nvar <= max_blocked_columns) "blocked" else "one-at-a-time"
  proposals <- if (isFALSE(control$marginal_move)) 0L
               else control$move_proposals %||% 5L
  list(name = name, blocked = name == "blocked", relax = control$relax,
       proposals = as.integer(proposals))
}

# The share of the marginal move's proposals accepted after the burn-in,
# from a run's counts (made, accepted); NA when it made none.
move_acceptance <- function(counts) {
  if (is.null(counts) || !(counts[1] > 0)) return(NA_real_)
  counts[2] / counts[1]
}

# Each level's mean acceptance of the marginal move over its chains, or
# NULL for a fit without the move (or made before it).
move_accept_of <- function(object) {
  accept <- vapply(object$fits, function(f) mean(f$move_accept %||% NA_real_), 0)
  if (all(is.na(accept))) NULL else accept
}
