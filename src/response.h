// How a chain sees its response. A chain of a continuous response sees it
// as observed, or as latent values known to lie in intervals, redrawn every
// sweep by the latent-interval step; a chain of a latent utility sees the
// intervals of a binary response (its sign) or of an ordinal one (between
// cut-points, see ordinal.h). A chain takes one of these as a template
// argument, so that a chain of an observed or a binary response has no step
// and no storage more than before.
//
// Censoring: row i's response z_i is known to lie in (lower_i, upper_i]:
// observed where lower_i == upper_i (z_i is then that value), censored
// from the left where lower_i is -inf, from the right where upper_i is
// +inf, and interval-censored where both are finite. Given the mixing
// variables the latent z_i is normal, so its full conditional is that
// normal truncated to the interval; every other step of the chain then
// treats z as the response. The scale is identified by the observed rows.
#ifndef VESK_RESPONSE_H
#define VESK_RESPONSE_H

#include "frame.h"
#include "generators.h"
#include "move.h"
#include "ordinal.h"
#include "steps.h"

namespace vesk {

// The response as observed: y itself, never redrawn.
class Observed {
 public:
  static constexpr bool kLatent = false;

  Observed(const Frame&, const double* y, const double*, const double*)
      : y_(y) {}

  const double* values() const { return y_; }

  // Every row as an interval of one point.
  PointIntervals intervals() const { return {y_}; }

  void draw(const Frame&, const double*, double, const double*, const double*,
            double, const Level&, const LatentGuard&) {}

  void draw_integrated(const Frame&, const double*, const double*, double,
                       const double*, double, double) {}

 private:
  const double* y_;
};

// A response known to lie in (lower_i, upper_i]: latent, starting at y
// (inside every interval, or at its finite end) and redrawn by the
// latent-interval step at the start of every sweep.
class Censored {
 public:
  static constexpr bool kLatent = true;

  Censored(const Frame& f, const double* y, const double* lower,
           const double* upper)
      : in_{lower, upper}, z_(f.n, "censored response: latent values") {
    for (int i = 0; i < f.n; ++i) z_[i] = y[i];
  }

  const double* values() const { return z_.data(); }

  void draw(const Frame& f, const double* xb, double alpha, const double* v,
            const double* w, double sigma, const Level& lv,
            const LatentGuard& guard) {
    draw_latent(f.n, in_, xb, alpha, v, w, sigma, lv, guard, z_.data());
  }

  const GivenIntervals& intervals() const { return in_; }

  // The latent values with the mixing variables integrated out, located
  // at xb_i + alpha plus each row's offset (when not null).
  void draw_integrated(const Frame& f, const double* offset, const double* xb,
                       double alpha, const double* w, double sigma, double p) {
    draw_integrated_latent(f.n, in_, offset, xb, alpha, w, sigma, p, z_.data());
  }

 private:
  const GivenIntervals in_;
  Reals z_;
};

// A binary response: the latent utility is above 0 where y_i = 1 and at
// most 0 otherwise; with `known` offsets (or null), the utility less its
// offset is what the chain draws (see SignIntervals).
class Signs {
 public:
  static constexpr bool kOrdinal = false;

  Signs(const Frame&, const int* y, const OrdinalArgs&,
        const double* known = nullptr)
      : y_(y), known_(known) {}

  SignIntervals intervals() const { return {y_, known_}; }

 private:
  const int* y_;
  const double* known_;
};

// An ordinal response (see ordinal.h).
class Categories : public Ordinal {
 public:
  static constexpr bool kOrdinal = true;
  using Ordinal::Ordinal;
};

}  // namespace vesk

#endif
