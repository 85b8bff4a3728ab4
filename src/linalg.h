// Glue to the BLAS and LAPACK that R links, for the joint draw of the
// intercept and coefficients. Matrices are column-major with leading
// dimension ld, and only their lower triangle is read or written.
#ifndef VESK_LINALG_H
#define VESK_LINALG_H

namespace vesk {

// a += z' z for an m x q block z (one row per observation, leading
// dimension m) and a q x q matrix a with leading dimension q.
void add_crossprod(int m, int q, const double* z, double* a);

// The lower Cholesky factor L of the leading q x q part of a (a = L L') in
// place; false when it is not numerically positive definite.
bool cholesky(int q, int ld, double* a);

// The inverse of a = L L' from its lower factor L, in place of L (lower
// triangle); false when it fails.
bool inverse_from_cholesky(int q, int ld, double* a);

// b <- L^-1 b, and b <- L'^-1 b, for the lower factor L.
void solve_lower(int q, int ld, const double* l, double* b);
void solve_lower_transposed(int q, int ld, const double* l, double* b);

}  // namespace vesk

#endif
