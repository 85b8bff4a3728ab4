// A bound on one quantity of a chain, the one piece behind the `clamp` flag
// of the normal and lasso samplers and the numbered guards of the
// adaptive-lasso samplers.
#ifndef VESK_GUARD_H
#define VESK_GUARD_H

#include <cmath>
#include <limits>

namespace vesk {

constexpr double kNoUpperBound = std::numeric_limits<double>::infinity();
constexpr double kStaysNaN = std::numeric_limits<double>::quiet_NaN();

// x limited to [lo, hi]; a value that is not a number becomes nan_to.
inline double bounded(double x, double lo, double hi, double nan_to) {
  if (std::isnan(x)) return nan_to;
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// The value limited to [lo, hi] (a floor when hi is kNoUpperBound), a value
// that is not a number becoming nan_to, takes the value's place only when
// the switch is on. Where there is a counter, it is raised by 1 every time
// the bound would change the value, whether the switch is on or off.
struct Guard {
  double lo, hi, nan_to;
  bool on;
  double* count;

  bool changes(double x) const { return std::isnan(x) || x < lo || x > hi; }
  double bound(double x) const { return bounded(x, lo, hi, nan_to); }
  void tally() const {
    if (count != nullptr) *count += 1.0;
  }
  double operator()(double x) const {
    if (changes(x)) tally();
    return on ? bound(x) : x;
  }
};

// The quantities that `clamp` bounds, each with a slot in the counters
// that a caller may pass to count how often a bound acted.
enum BoundSlot {
  kBoundMixing,    // mixing variables v_i
  kBoundVariance,  // coefficient variances s_k
  kBoundSigma,
  kBoundLambda2,
  kBoundRho,
  kBoundDelta,
  kBoundStep,      // step size of the Metropolis update of delta
  kBoundLatent,    // latent utilities of a binary response
  kBoundSlots
};

// The counter of `slot` in `counts`, or none when there are no counters.
inline double* bound_counter(double* counts, BoundSlot slot) {
  return counts != nullptr ? counts + slot : nullptr;
}

// Guard `slot` (counted from 1) of a sampler's switch and counter arrays.
inline Guard guard_slot(const int* switches, double* counts, int slot,
                        double lo, double hi, double nan_to) {
  return {lo, hi, nan_to, switches[slot - 1] != 0, &counts[slot - 1]};
}

}  // namespace vesk

#endif
