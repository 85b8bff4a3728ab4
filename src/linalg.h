// Glue to the BLAS and LAPACK that R links, for the joint draw of the
// intercept and coefficients. Matrices are column-major, only their lower
// triangle is read or written, and the leading dimension is the order.
#ifndef VESK_LINALG_H
#define VESK_LINALG_H

namespace vesk {

// a += z' z for an m x q block z with leading dimension m (lower triangle).
void add_crossprod(int m, int q, const double* z, double* a);

// b += z' t for an m x q block z and a vector t of length m.
void add_crossprod(int m, int q, const double* z, const double* t, double* b);

// The lower Cholesky factor L of a (a = L L') in place; false when a is not
// numerically positive definite.
bool cholesky(int q, double* a);

// b <- L^-1 b, and b <- L'^-1 b, for the lower factor L.
void solve_lower(int q, const double* l, double* b);
void solve_lower_transposed(int q, const double* l, double* b);

}  // namespace vesk

#endif
