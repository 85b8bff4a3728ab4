// Column-wise work on the design that the R interface does before sampling:
// the standardisation's statistics, the standardisation itself (in place),
// the check for values that are not finite and the cross-product of the
// standardised design. Each reads or writes the design where it lies, so
// that the design is held once.
#ifndef VESK_COLUMNS_H
#define VESK_COLUMNS_H

#include <cstddef>

#include "design.h"

namespace vesk {

// The location and spread of column k of x, as read (see design.h), on
// the column divided by its largest absolute value so that values as
// large as 1e300 do not overflow the squares: with an intercept the mean
// and the standard deviation, without one 0 and the root mean square; 0
// and 0 for a column of zeros. The arithmetic is R's for
//   top <- max(abs(v)); u <- v / top
//   c(top * mean(u), top * sqrt(sum((u - mean(u))^2) / max(n - 1, 1)))
//   c(0, top * sqrt(mean(u^2)))
// with R's mean and sum, which accumulate in long double (the mean in two
// passes), so the results are R's to the last bit.
void location_spread(const Design& x, int k, bool intercept, double& location,
                     double& spread);

// x[, k] <- (x[, k] - center[k]) / scale[k] for every column of the n x p
// matrix x.
void standardise(double* x, std::size_t n, int p, const double* center,
                 const double* scale);

// The number of values in each column that are not finite.
void count_not_finite(const Design& x, double* counts);

// The p x p cross-product of the standardised design, (x - center) / scale
// by column, formed a block of rows at a time without standardising x.
void standardised_crossprod(const Design& x, const double* center,
                            const double* scale, double* cross);

}  // namespace vesk

#endif
