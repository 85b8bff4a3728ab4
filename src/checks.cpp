// Checks of the arguments of the .Call routines, made before any of them
// is read as data: a routine called through .Call gets no check of types
// or lengths from R. A failed check is an R error that names the argument;
// no object with a destructor is live where one is raised, and R's
// generator state has not been touched. Like host.cpp, this unit uses R's
// API; the samplers' units do not.
#include "checks.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vesk {

[[noreturn]] void refuse(const char* where, const char* what,
                         const char* want) {
  Rf_error("%s: %s must be %s", where, what, want);
}

bool is_scalar(SEXP a, SEXPTYPE type) {
  return TYPEOF(a) == type && XLENGTH(a) == 1;
}

// A single TRUE or FALSE.
bool flag_of(SEXP a, const char* where, const char* what) {
  if (!is_scalar(a, LGLSXP) || LOGICAL(a)[0] == NA_LOGICAL)
    refuse(where, what, "TRUE or FALSE");
  return LOGICAL(a)[0] == TRUE;
}

// A single finite double strictly between lo and hi.
double number_within(SEXP a, double lo, double hi, const char* where,
                     const char* what) {
  if (!is_scalar(a, REALSXP) || !std::isfinite(REAL(a)[0]) ||
      !(REAL(a)[0] > lo && REAL(a)[0] < hi)) {
    char want[96];
    std::snprintf(want, sizeof want,
                  "a single finite double strictly between %g and %g", lo,
                  hi);
    refuse(where, what, want);
  }
  return REAL(a)[0];
}

// Case weights: none, or one positive finite double per observation, each
// at least the smallest normal double (below it, 1 / w overflows).
const double* weights_of(SEXP weights, R_xlen_t n, const char* where) {
  if (weights == R_NilValue) return nullptr;
  char want[128];
  std::snprintf(want, sizeof want,
                "NULL or a double vector of %lld positive finite weights, "
                "one per observation, none below %g",
                static_cast<long long>(n), DBL_MIN);
  if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n)
    refuse(where, "'weights'", want);
  const double* w = REAL(weights);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!(w[i] >= DBL_MIN && w[i] <= DBL_MAX))
      refuse(where, "'weights'", want);
  return w;
}

bool finite(double v) { return std::isfinite(v); }
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool nonnegative(double v) { return std::isfinite(v) && v >= 0.0; }
bool lower_end(double v) { return !std::isnan(v) && !(std::isinf(v) && v > 0.0); }
bool upper_end(double v) { return !std::isnan(v) && !(std::isinf(v) && v < 0.0); }
// Positive, with v * v neither overflowing nor below the normal doubles.
bool square_normal(double v) {
  return v > 0.0 && v * v >= DBL_MIN && v * v <= DBL_MAX;
}

// A double vector of length `length` whose every value passes `ok`, which
// `range` names.
const double* doubles_of(SEXP a, R_xlen_t length, bool (*ok)(double),
                         const char* range, const char* where,
                         const char* what) {
  bool good = TYPEOF(a) == REALSXP && XLENGTH(a) == length;
  for (R_xlen_t i = 0; good && i < length; ++i) good = ok(REAL(a)[i]);
  if (!good) {
    char want[160];
    if (length == 1)
      std::snprintf(want, sizeof want, "a single double (%s)", range);
    else
      std::snprintf(want, sizeof want, "a double vector of length %lld (%s)",
                    static_cast<long long>(length), range);
    refuse(where, what, want);
  }
  return REAL(a);
}


// The design's rows and columns, after checking that it is a double matrix
// or vector.
void design_shape(SEXP x, const char* where, std::size_t& n, int& p) {
  if (TYPEOF(x) != REALSXP)
    refuse(where, "'x'", "a double matrix or vector");
  if (Rf_isMatrix(x)) {
    n = static_cast<std::size_t>(Rf_nrows(x));
    p = Rf_ncols(x);
  } else {
    n = static_cast<std::size_t>(XLENGTH(x));
    p = 1;
  }
}

Design design_arg(SEXP x, const char* where) {
  Design d;
  if (TYPEOF(x) == REALSXP) {
    std::size_t n;
    int p;
    design_shape(x, where, n, p);
    return Design(n, p, REAL(x));
  }
  if (TYPEOF(x) == VECSXP && XLENGTH(x) == 3 &&
      TYPEOF(VECTOR_ELT(x, 0)) == VECSXP && XLENGTH(VECTOR_ELT(x, 0)) >= 1 &&
      XLENGTH(VECTOR_ELT(x, 0)) <= INT_MAX) {
    SEXP columns = VECTOR_ELT(x, 0);
    if (design_element(x, XLENGTH(VECTOR_ELT(columns, 0)), XLENGTH(columns), d))
      return d;
  }
  refuse(where, "'x'", "a double matrix or vector, or a list of its double "
         "columns of equal length, their centers and scales");
}

// Centers and scales, one per column, as double vectors.
void check_columns(SEXP center, SEXP scale, int p, const char* where) {
  char want[96];
  std::snprintf(want, sizeof want, "a double vector of length %d, one per "
                "column", p);
  if (TYPEOF(center) != REALSXP || XLENGTH(center) != p)
    refuse(where, "'center'", want);
  if (TYPEOF(scale) != REALSXP || XLENGTH(scale) != p)
    refuse(where, "'scale'", want);
}

bool all_finite(const double* v, R_xlen_t len) {
  for (R_xlen_t i = 0; i < len; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

namespace {

// The label of element k (from 0) of a routine's argument list: its name
// there, or its position.
void element_label(SEXP list, int k, char* label, std::size_t size) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP && XLENGTH(names) > k &&
      STRING_ELT(names, k) != NA_STRING &&
      CHAR(STRING_ELT(names, k))[0] != '\0')
    std::snprintf(label, size, "'%s'", CHAR(STRING_ELT(names, k)));
  else
    std::snprintf(label, size, "argument %d", k + 1);
}

// The dimensions of a run from the first four arguments of a routine's
// list: n, nvar, r and keep, each a single positive integer, r a multiple
// of keep.
Frame frame_of(SEXP args, const char* where) {
  int dims[4];
  for (int k = 0; k < 4; ++k) {
    SEXP a = VECTOR_ELT(args, k);
    if (!is_scalar(a, INTSXP) || INTEGER(a)[0] == NA_INTEGER ||
        INTEGER(a)[0] < 1) {
      char label[64];
      element_label(args, k, label, sizeof label);
      refuse(where, label, "a single positive integer");
    }
    dims[k] = INTEGER(a)[0];
  }
  // The design holds n * nvar values, at most INT_MAX as vesk() and
  // .Fortran take it; the larger of the two is named, with its limit given
  // the other.
  if (static_cast<long long>(dims[0]) * dims[1] > INT_MAX) {
    const int big = dims[0] >= dims[1] ? 0 : 1;
    char label[64], want[160];
    element_label(args, big, label, sizeof label);
    std::snprintf(want, sizeof want,
                  "at most %d with %s = %d: the design's n * nvar values "
                  "must number at most %d", INT_MAX / dims[1 - big],
                  big == 0 ? "nvar" : "n", dims[1 - big], INT_MAX);
    refuse(where, label, want);
  }
  if (dims[2] % dims[3] != 0) {
    char label[64];
    element_label(args, 2, label, sizeof label);
    refuse(where, label, "a multiple of keep (argument 4)");
  }
  return {dims[0], dims[1], dims[2], dims[3], dims[2] / dims[3]};
}

// The kinds of vector arguments, whose type and length are checked
// together.
constexpr const char* kVectorKinds = "yzxbgcoOlhqCKQMGZARSFBV";

// The largest sum of squares of an input that the sweeps may form. Every
// sweep sums over the rows squares of the response and of the design's
// columns, divided by the mixing variables v_i: each coefficient's
// precision sum_i w_i x_ik^2 / v_i, the squared residuals
// (y_i - alpha - x_i beta)^2 / v_i in the conditionals of sigma and of
// the mixing variables, and the same of the group effects' columns and of
// a latent response (which lies between an ordinal response's
// cut-points). Such a sum past the largest double is infinite, and the
// draws become 0, infinite or NaN. The limit is 1e-20 of the largest
// double, the one vesk() puts on the design's sums of squares (see
// R/extremes.R): its headroom covers the small v_i of long runs, and
// inputs within it gave finite draws.
constexpr double kSquaresLimit = DBL_MAX * 1e-20;

// The bounds of the model's scalars, each derived from the arithmetic
// that it enters and checked against runs just inside it (see the kinds
// in samplers.h, beside which each is explained).
//
// A scale whose square, or the square of whose reciprocal, enters those
// sums: at most sqrt(kSquaresLimit) = 1.34e144 either way.
const double kRootLimit = std::sqrt(kSquaresLimit);
// The level p: theta = (1 - 2p) / (p (1 - p)) and tau2 = 2 / (p (1 - p))
// are of size 1/p, and the sweeps form products of up to three of them
// (theta^2 v / tau2 in the mixing variables' psi, times the sums of the
// coefficients' precisions): at most kSquaresLimit, so p at least
// kSquaresLimit^(-1/3) = 8.2e-97, rounded up.
constexpr double kLevelFloor = 1e-96;
// A shape or rate of sigma's gamma prior: beyond the data's it sets
// sigma's draws, and from 1e140 (a rate, sigma drawn for a binary
// response) and 1e156 (a shape) they overflowed the sums; the same 20
// orders of headroom as kSquaresLimit's.
constexpr double kSigmaPriorLimit = 1e120;
// sigma's start times the response's size (the largest of 1 and |y_i|),
// which the chain's scale 1 / sigma must reach from its start: a start
// 1e145 times wider than the response ran off to infinite draws (a
// censored response's adaptive lasso, one chain in four of 1000 sweeps);
// 20 orders of headroom.
constexpr double kSigmaStartFloor = 1e-120;
// A shape, rate, start or offset of the penalty prior that enters the
// sweeps as a term of a sum of a few, or through lgamma (about d log d):
// from 1e304 they overflowed; kSquaresLimit leaves them 20 orders.
constexpr double kPenaltyLimit = kSquaresLimit;
// The degrees of freedom nu of a half-t prior: nu enters as the shape
// (nu + q) / 2 and in the rates nu (Psi^-1)_kk, 2 nu / a_k, nu / c_j,
// which overflow as the precision (Psi^-1)_kk of a term that the data
// shrink to nothing grows (from 1e304 with the defaults). At 1e6 the
// half-t is a half-normal to within 1e-6, so a larger nu is that prior:
// at most 1e6.
constexpr double kDfLimit = 1e6;
// The scale A of a half-t prior: its auxiliary a_k starts at A^2 and
// stays of that order, and the scale moves divide by A^2 a_k, about A^4:
// from 1e-92 that fell below the doubles and the draws became infinite.
// A^4 at least 1 / kSquaresLimit: A at least kSquaresLimit^(-1/4) =
// 8.6e-73, rounded up.
constexpr double kScaleFloor = 1e-72;
// A latent chain's starting linear predictor alpha + x_i b, in units of
// the response (the latent utility's, 1, for a binary or ordinal
// response; the largest of 1 and the response's starts for a censored
// one): from 1e80 its chains ran off to infinite draws (the latent
// response follows the predictor, the predictor the latent response);
// 20 orders of headroom below that.
constexpr double kStartLimit = 1e60;
// A case weight relative to the median weight: a far heavier row pulls
// the fit through it and enters the sums with about its weight squared
// over the median, a far lighter one with its mixing variable about 1 /
// (sigma w_i): one row of 1e96 (and, with weights of 1 elsewhere, one of
// 1e-156) made the draws infinite; 20 orders of headroom below that.
constexpr double kWeightSpan = 1e76;
// The median weight: below 1e-152 the prior of sigma outweighed the
// rows, sigma stayed near its prior and sigma w_i underflowed the sums;
// 20 orders of headroom.
constexpr double kWeightFloor = 1e-132;

// Whether value(0), ..., value(len - 1) are finite with their sum of
// squares at most kSquaresLimit; formed on value(i) / max |value(i)| so
// that it does not overflow, reading the values twice rather than storing
// them.
template <class Value>
bool squares_within(R_xlen_t len, Value value) {
  double top = 0.0;
  for (R_xlen_t i = 0; i < len; ++i) {
    const double u = value(i);
    if (!std::isfinite(u)) return false;
    top = std::fmax(top, std::fabs(u));
  }
  if (top == 0.0) return true;
  double sum = 0.0;
  for (R_xlen_t i = 0; i < len; ++i) {
    const double u = value(i) / top;
    sum += u * u;
  }
  return sum <= kSquaresLimit / top / top;
}

bool squares_within(const double* v, R_xlen_t len) {
  return squares_within(len, [v](R_xlen_t i) { return v[i]; });
}

}  // namespace

// Offsets: none, or one finite double per observation, their sum of
// squares within kSquaresLimit: a latent value lies beside its row's
// offset, so that the offsets enter the sums of squares as a response does.
const double* offset_of(SEXP offset, R_xlen_t n, const char* where) {
  if (offset == R_NilValue) return nullptr;
  if (TYPEOF(offset) != REALSXP || XLENGTH(offset) != n ||
      !squares_within(REAL(offset), n)) {
    char want[160];
    std::snprintf(want, sizeof want,
                  "NULL or a double vector of %lld finite offsets, one per "
                  "observation, their sum of squares at most 1.8e+288",
                  static_cast<long long>(n));
    refuse(where, "'offset'", want);
  }
  return REAL(offset);
}

namespace {

// Whether the fitted values x beta of the design x (its columns within
// squares_within) pass squares_within: they enter the residuals of the
// first sweep.
bool fitted_within(const Design& x, const double* beta) {
  return squares_within(static_cast<R_xlen_t>(x.rows()), [&](R_xlen_t i) {
    double xb = 0.0;
    for (int k = 0; k < x.cols(); ++k)
      xb += x.at(static_cast<std::size_t>(i), k) * beta[k];
    return xb;
  });
}

// Whether every column of the design, as the chain reads it, passes
// squares_within (which also asks each value to be finite).
bool design_within(const Design& x) {
  for (int k = 0; k < x.cols(); ++k)
    if (!squares_within(static_cast<R_xlen_t>(x.rows()), [&](R_xlen_t i) {
          return x.at(static_cast<std::size_t>(i), k);
        }))
      return false;
  return true;
}


}  // namespace

bool design_element(SEXP x, R_xlen_t n, R_xlen_t nvar, Design& d) {
  if (TYPEOF(x) == REALSXP) {
    if (XLENGTH(x) != n * nvar) return false;
    d = Design(static_cast<std::size_t>(n), static_cast<int>(nvar), REAL(x));
    return true;
  }
  if (TYPEOF(x) != VECSXP || XLENGTH(x) != 3) return false;
  SEXP columns = VECTOR_ELT(x, 0), center = VECTOR_ELT(x, 1),
       scale = VECTOR_ELT(x, 2);
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) != nvar) return false;
  const bool standardised = center != R_NilValue;
  if (standardised != (scale != R_NilValue)) return false;
  if (standardised) {
    if (TYPEOF(center) != REALSXP || XLENGTH(center) != nvar ||
        TYPEOF(scale) != REALSXP || XLENGTH(scale) != nvar)
      return false;
    for (R_xlen_t k = 0; k < nvar; ++k)
      if (!std::isfinite(REAL(center)[k]) || !std::isfinite(REAL(scale)[k]) ||
          !(REAL(scale)[k] > 0.0))
        return false;
  }
  const double** at = reinterpret_cast<const double**>(
      R_alloc(static_cast<std::size_t>(nvar), sizeof(const double*)));
  for (R_xlen_t k = 0; k < nvar; ++k) {
    SEXP c = VECTOR_ELT(columns, k);
    if (TYPEOF(c) != REALSXP || XLENGTH(c) != n) return false;
    at[k] = REAL(c);
  }
  d = Design(static_cast<std::size_t>(n), static_cast<int>(nvar), at,
             standardised ? REAL(center) : nullptr,
             standardised ? REAL(scale) : nullptr);
  return true;
}

namespace {

// The sizes that other arguments' lengths follow beyond the frame's: an
// ordinal response's categories, and the terms of group effects with their
// columns and groups and the totals over the terms (of columns, effects
// and covariance entries).
struct Sizes {
  int ncat = 0;
  int nterm = 0;
  const int* ncol = nullptr;
  const int* ngroup = nullptr;
  R_xlen_t cols = 0, effects = 0, entries = 0;
  int nsmooth = 0;
};

// Checks element k of a routine's argument list against its kind (see
// Routine) and the run's dimensions.
void check_element(const Routine* routine, SEXP args, int k,
                   const Frame& f, const Sizes& z) {
  const int ncat = z.ncat;
  SEXP a = VECTOR_ELT(args, k);
  const char kind = routine->kinds[k];
  const R_xlen_t n = f.n, nvar = f.nvar, nkeep = f.nkeep;
  SEXPTYPE type = REALSXP;
  R_xlen_t length = 1;
  const char* range = "";
  char cut_range[96];
  double cut_limit = 0.0;
  bool ok = true;
  bool design_ok = true;
  switch (kind) {
    case 'u':
      return;
    case 'i':
      type = INTSXP;
      range = "a single integer";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] != NA_INTEGER;
      break;
    case 'a':
      type = INTSXP;
      range = "a single integer of at least 0";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] != NA_INTEGER &&
           INTEGER(a)[0] >= 0;
      break;
    case 'd':
      range = "a single finite double";
      ok = is_scalar(a, REALSXP) && std::isfinite(REAL(a)[0]);
      break;
    case 'P':
      range = "a single positive finite double";
      ok = is_scalar(a, REALSXP) && std::isfinite(REAL(a)[0]) &&
           REAL(a)[0] > 0.0;
      break;
    case 'N':
      range = "a single finite double of at least 0";
      ok = is_scalar(a, REALSXP) && std::isfinite(REAL(a)[0]) &&
           REAL(a)[0] >= 0.0;
      break;
    case 'p':
      range = "a single double strictly between 0 and 1";
      ok = is_scalar(a, REALSXP) && REAL(a)[0] > 0.0 && REAL(a)[0] < 1.0;
      break;
    case 'L':
      range = "a single double of at least 1e-96 and below 1: the quantile "
              "level, whose theta and tau2 of size 1/p the sweeps multiply";
      ok = is_scalar(a, REALSXP) && REAL(a)[0] >= kLevelFloor &&
           REAL(a)[0] < 1.0;
      break;
    case 'k':
      range = "a single positive finite double of at most 1e120: a shape "
              "or rate of sigma's gamma prior";
      ok = is_scalar(a, REALSXP) && REAL(a)[0] > 0.0 &&
           REAL(a)[0] <= kSigmaPriorLimit;
      break;
    case 'm':
    case 'n':
      range = kind == 'm'
                  ? "a single positive finite double of at most 1.8e+288"
                  : "a single finite double of at least 0 and at most "
                    "1.8e+288";
      ok = is_scalar(a, REALSXP) && REAL(a)[0] <= kPenaltyLimit &&
           (kind == 'm' ? REAL(a)[0] > 0.0 : REAL(a)[0] >= 0.0);
      break;
    case 'w':
    case 'W': {
      // sigma, the reciprocal of a scale of the response (or of the
      // latent utility): sigma^2 and 1 / sigma^2 both enter the sums
      range = kind == 'W'
                  ? "a single double from 7.46e-145 to 1.34e+144: sigma, "
                    "whose square and whose reciprocal's square enter the "
                    "sums of squares"
                  : "a single finite double, at most 0 (sigma starts at 1) "
                    "or from 7.46e-145 to 1.34e+144: sigma's start, whose "
                    "square and whose reciprocal's square enter the sums of "
                    "squares";
      const double v = is_scalar(a, REALSXP) ? REAL(a)[0] : R_NaN;
      ok = (v >= 1.0 / kRootLimit && v <= kRootLimit) ||
           (kind == 'w' && v <= 0.0 && std::isfinite(v));
      if (ok && kind == 'w' && v > 0.0) {
        // the response (element 4, checked before) sets the scale that
        // the chain must reach from 1 / sigma
        const double* y = REAL(VECTOR_ELT(args, 4));
        double unit = 1.0;
        for (R_xlen_t i = 0; i < n; ++i) unit = std::fmax(unit, std::fabs(y[i]));
        ok = v * unit >= kSigmaStartFloor;
        range = "a single finite double, at most 0 (sigma starts at 1) or "
                "from 7.46e-145 to 1.34e+144 and at least 1e-120 / max(1, "
                "|y|): sigma's start, whose square and whose reciprocal's "
                "square enter the sums of squares, and 1 / sigma within 1e120 "
                "of the response's size";
      }
      break;
    }
    case 'f':
      range = "a single positive finite double of at most 1e6: degrees of "
              "freedom of a half-t prior (beyond 1e6 it is a half-normal)";
      ok = is_scalar(a, REALSXP) && REAL(a)[0] > 0.0 &&
           REAL(a)[0] <= kDfLimit;
      break;
    case 't':
      range = "a single finite double of at most 1e60 in size: the latent "
              "utility's starting intercept";
      ok = is_scalar(a, REALSXP) && std::fabs(REAL(a)[0]) <= kStartLimit;
      break;
    case 'y':
      length = n;
      range = "finite, one per observation, their sum of squares at most "
              "1.8e+288";
      break;
    case 'z':
      type = INTSXP;
      length = n;
      range = "each 0 or 1, one per observation";
      break;
    case 'x': {
      // the design as a matrix or as its columns (see design_element)
      Design d;
      design_ok = design_element(a, n, nvar, d) &&
                  (TYPEOF(a) != REALSXP || all_finite(REAL(a), n * nvar)) &&
                  design_within(d);
      length = n * nvar;
      range = "finite, n * nvar of them: the design, each column's sum of "
              "squares at most 1.8e+288";
      if (TYPEOF(a) == VECSXP) {
        if (design_ok) return;
        char label[64];
        element_label(args, k, label, sizeof label);
        refuse(routine->name, label,
               "a double vector of length n * nvar, or a list of nvar double "
               "columns of n values, their centers and scales (finite, the "
               "scales positive, or both NULL): the design, each column's "
               "values finite as read and their sum of squares at most "
               "1.8e+288");
      }
      break;
    }
    case 'b':
      length = nvar;
      range = "finite, one per coefficient, the fitted values x beta with "
              "their sum of squares at most 1.8e+288";
      break;
    case 'l':
      length = n;
      range = "one per observation, none NaN or +Inf: lower ends";
      break;
    case 'h':
      length = n;
      range = "one per observation, none NaN or -Inf: upper ends";
      break;
    case 'J':
      type = INTSXP;
      range = "a single integer of at least 3";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] != NA_INTEGER &&
           INTEGER(a)[0] >= 3;
      break;
    case 'q':
      type = INTSXP;
      length = n;
      range = "categories from 1 to J, one per observation";
      break;
    case 'C':
      // The latent response lies between the cut-points, so that n of its
      // values, each up to the largest cut-point in size, enter the sums
      // of squares: each cut-point at most sqrt(kSquaresLimit / n).
      length = ncat - 1;
      cut_limit = std::sqrt(kSquaresLimit / n);
      std::snprintf(cut_range, sizeof cut_range,
                    "finite cut-points, the first 0, increasing, none above "
                    "%.3g = sqrt(1.8e+288 / n)", cut_limit);
      range = cut_range;
      break;
    case 'K':
      length = nkeep * (ncat - 1);
      range = "stored draws by cut-points";
      break;
    case 'T':
      type = INTSXP;
      range = "a single integer of at least 1";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] != NA_INTEGER &&
           INTEGER(a)[0] >= 1;
      break;
    case 'Q':
      type = INTSXP;
      length = z.nterm;
      range = "at least 1, at most 46340, one per term";
      break;
    case 'M':
      type = INTSXP;
      length = z.nterm;
      range = "from 1 to n, one per term";
      break;
    case 'G':
      type = INTSXP;
      length = n * z.nterm;
      range = "each row's group by term, from 1 to the term's groups";
      break;
    case 'Z':
      length = n * z.cols;
      range = "finite, n per column of every term, each column's sum of "
              "squares at most 1.8e+288";
      break;
    case 'A':
      length = z.cols;
      range = "finite, at least 1e-72, one per column of every term: "
              "half-t scales, whose fourth powers the scale moves divide by";
      break;
    case 'R':
      length = nkeep * z.effects;
      range = "stored draws by group effects";
      break;
    case 'S':
      length = nkeep * z.entries;
      range = "stored draws by covariance entries";
      break;
    case 'E':
      type = INTSXP;
      range = "a single integer from 1 to nvar";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] != NA_INTEGER &&
           INTEGER(a)[0] >= 1 && INTEGER(a)[0] <= f.nvar;
      break;
    case 'F':
      type = INTSXP;
      length = z.nsmooth;
      range = "at least 1, one per smooth, their total at most nvar";
      break;
    case 'B':
      length = z.nsmooth;
      range = "finite, at least 1e-72, one per smooth: half-t scales, "
              "whose fourth powers the scale moves divide by";
      break;
    case 'V':
      length = nkeep * z.nsmooth;
      range = "stored draws by smooths";
      break;
    case 'g':
      type = INTSXP;
      length = routine->guards;
      range = "each 0 or 1, one switch per guard";
      break;
    case 'c':
      length = routine->guards;
      range = "finite, one per guard";
      break;
    case '0':
      type = INTSXP;
      range = "the integer 0: the routine's model has it off";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] == 0;
      break;
    case '1':
      type = INTSXP;
      range = "the integer 1: the routine's model has it on";
      ok = is_scalar(a, INTSXP) && INTEGER(a)[0] == 1;
      break;
    case 'o':
      length = nkeep;
      range = "one per stored draw";
      break;
    case 'O':
      length = nkeep * nvar;
      range = "stored draws by coefficients";
      break;
    default:
      Rf_error("%s: unknown kind of argument %d", routine->name, k + 1);
  }
  if (std::strchr(kVectorKinds, kind) != nullptr) {
    ok = TYPEOF(a) == type && XLENGTH(a) == length;
    if (ok && kind == 'Q') {
      const int* v = INTEGER(a);
      for (R_xlen_t t = 0; t < length && ok; ++t) ok = v[t] >= 1 && v[t] <= 46340;
    } else if (ok && kind == 'M') {
      const int* v = INTEGER(a);
      for (R_xlen_t t = 0; t < length && ok; ++t) ok = v[t] >= 1 && v[t] <= f.n;
    } else if (ok && kind == 'G') {
      const int* v = INTEGER(a);
      for (R_xlen_t t = 0; t < z.nterm && ok; ++t)
        for (R_xlen_t i = 0; i < n && ok; ++i) {
          const int g = v[t * n + i];
          ok = g >= 1 && g <= z.ngroup[t];
        }
    } else if (ok && kind == 'F') {
      const int* v = INTEGER(a);
      R_xlen_t total = 0;
      for (R_xlen_t j = 0; j < length && ok; ++j) {
        ok = v[j] >= 1 && v[j] <= f.nvar;
        total += ok ? v[j] : 0;
      }
      ok = ok && total <= f.nvar;
    } else if (ok && (kind == 'A' || kind == 'B')) {
      const double* v = REAL(a);
      for (R_xlen_t k = 0; k < length && ok; ++k)
        ok = std::isfinite(v[k]) && v[k] >= kScaleFloor;
    } else if (ok && kind == 'Z') {
      ok = all_finite(REAL(a), length) &&
           design_within(Design(static_cast<std::size_t>(n),
                                static_cast<int>(z.cols), REAL(a)));
    }
    if (ok && kind == 'q') {
      const int* v = INTEGER(a);
      for (R_xlen_t i = 0; i < length && ok; ++i) ok = v[i] >= 1 && v[i] <= ncat;
    } else if (ok && kind == 'C') {
      const double* v = REAL(a);
      ok = v[0] == 0.0;
      for (R_xlen_t i = 1; i < length && ok; ++i)
        ok = std::isfinite(v[i]) && v[i] > v[i - 1];
      ok = ok && v[length - 1] <= cut_limit;
    }
    if (ok && (kind == 'l' || kind == 'h')) {
      const double* v = REAL(a);
      const double out = kind == 'l' ? R_PosInf : R_NegInf;
      for (R_xlen_t i = 0; i < length && ok; ++i)
        ok = !std::isnan(v[i]) && v[i] != out;
    } else if (ok && (kind == 'z' || kind == 'g')) {
      const int* v = INTEGER(a);
      for (R_xlen_t i = 0; i < length && ok; ++i) ok = v[i] == 0 || v[i] == 1;
    } else if (ok && kind == 'c') {
      ok = all_finite(REAL(a), length);
    } else if (ok && kind == 'x') {
      ok = design_ok;
    } else if (ok && (kind == 'y' || kind == 'b')) {
      ok = all_finite(REAL(a), length);
      if (ok && kind == 'y') ok = squares_within(REAL(a), length);
      // The design comes before the coefficients in every list.
      if (ok && kind == 'b') {
        const char* at = std::strchr(routine->kinds, 'x');
        Design d;
        design_element(VECTOR_ELT(args, at - routine->kinds), n, nvar, d);
        ok = fitted_within(d, REAL(a));
      }
    }
  }
  if (ok) return;
  char label[64], want[1024];
  element_label(args, k, label, sizeof label);
  if (length == 1 && std::strchr(kVectorKinds, kind) == nullptr)
    std::snprintf(want, sizeof want, "%s", range);
  else
    std::snprintf(want, sizeof want, "%s vector of length %lld (%s)",
                  type == INTSXP ? "an integer" : "a double",
                  static_cast<long long>(length), range);
  refuse(routine->name, label, want);
}

// The sizes of the terms of group effects, whose number is element kt of
// the list and whose columns and groups follow it: each term's q x q and
// m x q and the totals over the terms index arrays by int, so each must
// stay within INT_MAX.
void group_sizes(const Routine* routine, SEXP args, int kt,
                 const Frame& f, Sizes& z) {
  check_element(routine, args, kt, f, z);
  z.nterm = INTEGER(VECTOR_ELT(args, kt))[0];
  check_element(routine, args, kt + 1, f, z);
  check_element(routine, args, kt + 2, f, z);
  z.ncol = INTEGER(VECTOR_ELT(args, kt + 1));
  z.ngroup = INTEGER(VECTOR_ELT(args, kt + 2));
  R_xlen_t squares = 0, starts = 0;
  bool columns = true, groups = static_cast<R_xlen_t>(f.n) * z.nterm <= INT_MAX;
  for (int t = 0; t < z.nterm && columns && groups; ++t) {
    const R_xlen_t q = z.ncol[t], m = z.ngroup[t];
    z.cols += q;
    z.effects += m * q;
    z.entries += q * (q + 1) / 2;
    squares += q * q;
    starts += m + 1;
    columns = z.cols <= INT_MAX && squares <= INT_MAX;
    groups = groups && z.effects <= INT_MAX && starts <= INT_MAX;
  }
  if (columns && groups) return;
  char label[64];
  element_label(args, columns ? kt + 2 : kt + 1, label, sizeof label);
  refuse(routine->name, label,
         "such that the terms' columns, effects, covariance entries and "
         "groups, and n times the terms, each total at most 2147483647");
}

// A censored response's intervals, once each end is known to be of the
// right kind: every lower end at most its upper end, and the response's
// start within them.
void check_intervals(const Routine* routine, SEXP args,
                     const Frame& f) {
  const char* lo = std::strchr(routine->kinds, 'l');
  const char* hi = std::strchr(routine->kinds, 'h');
  const char* at = std::strchr(routine->kinds, 'y');
  if (lo == nullptr || hi == nullptr || at == nullptr) return;
  const int kl = static_cast<int>(lo - routine->kinds),
            kh = static_cast<int>(hi - routine->kinds),
            ky = static_cast<int>(at - routine->kinds);
  const double* lower = REAL(VECTOR_ELT(args, kl));
  const double* upper = REAL(VECTOR_ELT(args, kh));
  const double* y = REAL(VECTOR_ELT(args, ky));
  // The intervals first, then the response's start within them: a start
  // outside an interval is the start's fault only once the interval is one.
  // An interval upside down is the fault of both ends, and both are named.
  for (int i = 0; i < f.n; ++i) {
    if (lower[i] <= upper[i]) continue;
    char low[64], high[64];
    element_label(args, kl, low, sizeof low);
    element_label(args, kh, high, sizeof high);
    Rf_error("%s: %s must not be above %s (row %d: %g > %g)", routine->name,
             low, high, i + 1, lower[i], upper[i]);
  }
  for (int i = 0; i < f.n; ++i) {
    if (lower[i] <= y[i] && y[i] <= upper[i]) continue;
    char label[64], want[160];
    element_label(args, ky, label, sizeof label);
    std::snprintf(want, sizeof want,
                  "within its interval [lower, upper] in every row, where the "
                  "latent response starts (not in row %d)", i + 1);
    refuse(routine->name, label, want);
  }
}


// The start of a chain whose response is latent (binary, ordinal or
// censored): each row's linear predictor alpha + x_i b at most kStartLimit
// in units of the response (see there), or 'beta_init' is named.
void check_start(const Routine* routine, SEXP args, const Frame& f) {
  const char* kinds = routine->kinds;
  const bool latent = std::strchr(kinds, 'z') != nullptr ||
                      std::strchr(kinds, 'q') != nullptr;
  const char* lo = std::strchr(kinds, 'l');
  if (!latent && lo == nullptr) return;
  const char* b = std::strchr(kinds, 'b');
  const char* t = std::strchr(kinds, 't');
  const double alpha = t != nullptr ? REAL(VECTOR_ELT(args, t - kinds))[0] : 0.0;
  double unit = 1.0;
  if (!latent) {
    const double* y = REAL(VECTOR_ELT(args, std::strchr(kinds, 'y') - kinds));
    for (int i = 0; i < f.n; ++i) unit = std::fmax(unit, std::fabs(y[i]));
  }
  Design d;
  design_element(VECTOR_ELT(args, std::strchr(kinds, 'x') - kinds), f.n,
                 f.nvar, d);
  const double* beta = REAL(VECTOR_ELT(args, b - kinds));
  const double limit = kStartLimit * unit;
  for (int i = 0; i < f.n; ++i) {
    double xb = 0.0;
    for (int k = 0; k < f.nvar; ++k)
      xb += d.at(static_cast<std::size_t>(i), k) * beta[k];
    if (std::fabs(alpha + xb) <= limit) continue;
    char label[64], want[256];
    element_label(args, static_cast<int>(b - kinds), label, sizeof label);
    std::snprintf(want, sizeof want,
                  "such that every row's starting linear predictor "
                  "alpha + x b is at most 1e60 in size%s (not in row %d)",
                  latent ? " (the latent utility's units)"
                         : " times the largest of 1 and |y|",
                  i + 1);
    refuse(routine->name, label, want);
  }
}

}  // namespace

// Case weights of a routine's run, once its arguments are checked: their
// sum within kSquaresLimit (it enters the intercept's precision); with
// sigma held (a binary or ordinal response's chain with fix_sigma 1, or
// the normal prior's, which holds it at 1), each row w_i sigma at least
// 1 / kRootLimit and the sum of their squares within kSquaresLimit, for
// every row enters the sums with about (w_i sigma)^2; and each weight
// within kWeightSpan of the median weight either way, the median at least
// kWeightFloor.
void check_case_weights(const Routine* routine, SEXP args, const Frame& f,
                        const double* w) {
  if (w == nullptr) return;
  const char* where = "vesk_sample";
  const char* kinds = routine->kinds;
  const bool binary = std::strchr(kinds, 'z') != nullptr ||
                      std::strchr(kinds, 'q') != nullptr;
  // sigma held: the normal prior's binary chains have no switch ('W' is
  // sigma_fixed, which a '1' or an integer switch before it turns on)
  double held = 0.0;
  if (binary) {
    const char* at = std::strchr(kinds, 'W');
    if (at == nullptr) {
      held = 1.0;
    } else if (INTEGER(VECTOR_ELT(args, at - kinds - 1))[0] == 1) {
      held = REAL(VECTOR_ELT(args, at - kinds))[0];
    }
  }
  double top = 0.0;
  for (int i = 0; i < f.n; ++i) top = std::fmax(top, w[i]);
  double sum = 0.0;
  for (int i = 0; i < f.n; ++i) sum += w[i] / top;
  char want[256];
  if (sum > kSquaresLimit / top) {
    std::snprintf(want, sizeof want, "case weights whose sum is at most "
                  "%.2g (it enters every precision): divide them by their "
                  "mean", kSquaresLimit);
    refuse(where, "'weights'", want);
  }
  if (held > 0.0) {
    double squares = 0.0;
    for (int i = 0; i < f.n; ++i) {
      const double u = w[i] * held;
      if (u < 1.0 / kRootLimit) {
        std::snprintf(want, sizeof want, "case weights each at least "
                      "%.3g / sigma = %.3g with sigma held (not in row %d)",
                      1.0 / kRootLimit, 1.0 / kRootLimit / held, i + 1);
        refuse(where, "'weights'", want);
      }
      const double r = w[i] / top;
      squares += r * r;
    }
    const double scale = top * held;
    if (!(scale <= kRootLimit && squares <= kSquaresLimit / scale / scale)) {
      std::snprintf(want, sizeof want, "case weights whose squares times "
                    "sigma^2 (sigma held at %g) sum to at most %.2g: divide "
                    "them by their mean", held, kSquaresLimit);
      refuse(where, "'weights'", want);
    }
  }
  // the median, by selection on a copy
  double* copy = reinterpret_cast<double*>(
      R_alloc(static_cast<std::size_t>(f.n), sizeof(double)));
  for (int i = 0; i < f.n; ++i) copy[i] = w[i];
  std::nth_element(copy, copy + f.n / 2, copy + f.n);
  const double median = copy[f.n / 2];
  if (median < kWeightFloor) {
    std::snprintf(want, sizeof want, "case weights whose median is at least "
                  "%g (not %.3g): divide them by their mean", kWeightFloor,
                  median);
    refuse(where, "'weights'", want);
  }
  for (int i = 0; i < f.n; ++i) {
    if (w[i] <= median * kWeightSpan && w[i] >= median / kWeightSpan) continue;
    std::snprintf(want, sizeof want, "case weights each within a factor %g "
                  "of their median (not in row %d, %.3g times it): bring the "
                  "extreme weights closer to the others", kWeightSpan, i + 1,
                  w[i] / median);
    refuse(where, "'weights'", want);
  }
}

Frame checked_frame(const Routine* routine, SEXP args) {
  const int count = static_cast<int>(std::strlen(routine->kinds));
  if (TYPEOF(args) != VECSXP || XLENGTH(args) != count) {
    char want[64];
    std::snprintf(want, sizeof want, "a list of %d arguments", count);
    refuse(routine->name, "'args'", want);
  }
  const Frame f = frame_of(args, routine->name);
  // An ordinal response's number of categories, which other lengths and
  // ranges follow, is checked first.
  Sizes sizes;
  if (const char* j = std::strchr(routine->kinds, 'J')) {
    const int kj = static_cast<int>(j - routine->kinds);
    check_element(routine, args, kj, f, sizes);
    sizes.ncat = INTEGER(VECTOR_ELT(args, kj))[0];
  }
  // Terms of group effects: their number, then their columns and groups,
  // and the totals over them, each of which must index within an int.
  if (const char* t = std::strchr(routine->kinds, 'T')) {
    group_sizes(routine, args, static_cast<int>(t - routine->kinds), f, sizes);
  }
  // Smooth terms: their number, which the lengths of their arguments follow.
  if (const char* e = std::strchr(routine->kinds, 'E')) {
    const int ke = static_cast<int>(e - routine->kinds);
    check_element(routine, args, ke, f, sizes);
    sizes.nsmooth = INTEGER(VECTOR_ELT(args, ke))[0];
  }
  for (int k = 4; k < count; ++k) check_element(routine, args, k, f, sizes);
  check_intervals(routine, args, f);
  check_start(routine, args, f);
  return f;
}

}  // namespace vesk
