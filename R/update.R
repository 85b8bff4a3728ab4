# The coefficient update a fit uses: blocked or one at a time.

# Above this many columns of the design the automatic choice draws the
# coefficients one at a time: the blocked update's factorisation, O(p^3)
# per sweep on top of O(n p^2), then costs more than its mixing gains.
max_blocked_columns <- 200L

# The update that vesk_control()'s choice names for an n x nvar design.
update_of <- function(control, n, nvar) {
  name <- control$update
  if (name == "auto")
    name <- if (nvar <= max_blocked_columns) "blocked" else "one-at-a-time"
  list(name = name, blocked = name == "blocked", relax = control$relax)
}
