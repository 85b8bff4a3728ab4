// Checks of the arguments of the .Call routines (checks.cpp): each takes an
// argument as R passes it, refuses it with an R error that names it when it
// is not what the routine reads, and otherwise gives it back as data. They
// are made before the generator is touched. A host unit: it uses R's API.
#ifndef VESK_CHECKS_H
#define VESK_CHECKS_H

#include <cstddef>

#include <R.h>
#include <Rinternals.h>

#include "design.h"
#include "frame.h"
#include "samplers.h"

namespace vesk {

// The error "where: what must be want".
[[noreturn]] void refuse(const char* where, const char* what,
                         const char* want);

bool is_scalar(SEXP a, SEXPTYPE type);

// A single TRUE or FALSE.
bool flag_of(SEXP a, const char* where, const char* what);

// A single finite double strictly between lo and hi.
double number_within(SEXP a, double lo, double hi, const char* where,
                     const char* what);

// Case weights: none (null), or one positive finite double per
// observation, each at least the smallest normal double.
const double* weights_of(SEXP weights, R_xlen_t n, const char* where);

// Offsets: none (null), or one finite double per observation, their sum
// of squares at most 1e-20 of the largest double.
const double* offset_of(SEXP offset, R_xlen_t n, const char* where);

// Whether every one of v[0..len) is finite.
bool all_finite(const double* v, R_xlen_t len);

// Ranges of single doubles, for doubles_of.
bool finite(double v);
bool positive(double v);
bool nonnegative(double v);
bool lower_end(double v);
bool upper_end(double v);
// Positive, with v * v neither overflowing nor below the normal doubles.
bool square_normal(double v);

// A double vector of length `length` whose every value passes `ok`, which
// `range` names.
const double* doubles_of(SEXP a, R_xlen_t length, bool (*ok)(double),
                         const char* range, const char* where,
                         const char* what);

// The design that element x of a sampler's argument list holds, as the
// chain reads it (see design.h): an n * nvar double vector is the
// column-major matrix; a list (columns, center, scale) holds nvar double
// columns of n values each, read standardised by center and scale (nvar
// finite doubles each, the scales positive), or as they are when both are
// NULL. False when x is neither; its values are not read.
bool design_element(SEXP x, R_xlen_t n, R_xlen_t nvar, Design& d);

// The design's rows and columns, after checking that it is a double matrix
// or vector.
void design_shape(SEXP x, const char* where, std::size_t& n, int& p);

// The design argument x of a routine of the R interface's checks: a
// double matrix, a double vector (one column), or the list of its columns
// that design_element() takes.
Design design_arg(SEXP x, const char* where);

// Centers and scales, one per column, as double vectors.
void check_columns(SEXP center, SEXP scale, int p, const char* where);

// The frame of a sampler's run, once every element of its argument list
// `args` is checked against its kind (see Routine) and the routine's
// contract: the list's length, the dimensions, then the sizes that other
// lengths follow, then every other element.
Frame checked_frame(const Routine* routine, SEXP args);

// The case weights w (from weights_of, or null) of a run of `routine`
// with the checked argument list `args`: an R error that names
// 'weights' when their sizes, for the routine's model, would overflow its
// sums (see checks.cpp).
void check_case_weights(const Routine* routine, SEXP args, const Frame& f,
                        const double* w);

}  // namespace vesk

#endif
