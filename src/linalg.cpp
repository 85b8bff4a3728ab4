/*
 * Forwards each routine to one BLAS or LAPACK call that works in the caller's storage. The inverse
 * and both solves expect the factor that cholesky leaves.
 */
#include "linalg.h"

#include <cstddef>

// The Fortran entry points of the reference BLAS and LAPACK interfaces.
// Each character argument carries a hidden length, as gfortran passes it.
extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda,
            const double* beta, double* c, const int* ldc, std::size_t,
            std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda,
             int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda,
             int* info, std::size_t);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
            const double* a, const int* lda, double* x, const int* incx,
            std::size_t, std::size_t, std::size_t);
}

namespace vesk {
namespace {
// Fortran takes arguments by address, so these constants need storage.
const double kOne = 1.0;
const int kStep = 1;
}  // namespace

void add_crossprod(int m, int q, const double* z, double* a) {
  // "T" selects z' z, and the second kOne keeps a's previous contents in the sum.
  dsyrk_("L", "T", &q, &m, &kOne, z, &m, &kOne, a, &q, 1, 1);
}

bool cholesky(int q, int ld, double* a) {
  int info = 0;
  // On failure part of a is already overwritten, so a retry needs it rebuilt.
  dpotrf_("L", &q, a, &ld, &info, 1);
  return info == 0;
}

bool inverse_from_cholesky(int q, int ld, double* a) {
  int info = 0;
  dpotri_("L", &q, a, &ld, &info, 1);
  return info == 0;
}

void solve_lower(int q, int ld, const double* l, double* b) {
  // dtrsv_ does not test for singularity: l needs a nonzero diagonal.
  dtrsv_("L", "N", "N", &q, l, &ld, b, &kStep, 1, 1, 1);
}

void solve_lower_transposed(int q, int ld, const double* l, double* b) {
  // Applied after solve_lower to the same b, this completes (L L')^-1 b.
  dtrsv_("L", "T", "N", &q, l, &ld, b, &kStep, 1, 1, 1);
}

}  // namespace vesk
