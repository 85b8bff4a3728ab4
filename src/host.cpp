// The library's face towards R: registration of the samplers, the bridge to
// R's random-number generator, the progress line, the report of a storage
// failure, the poll between sweeps that notices a user interrupt and
// reports progress, the column-wise work on the design before sampling,
// and the probabilities of a binary fit.
// This is the only unit that uses R's API.
#include <csetjmp>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "bridge.h"
#include "coefficients.h"
#include "columns.h"
#include "generators.h"
#include "probability.h"
#include "samplers.h"
#include "groups.h"
#include "steps.h"

// R's Fortran-callable integer printer. The trailing argument is the hidden
// length of the label, as a Fortran caller passes it.
extern "C" void intpr_(const char* label, const int* nchar, const int* data,
                       const int* ndata, std::size_t label_len);

extern "C" {

VESK_EXPORT void rndstart_(void) { GetRNGstate(); }
VESK_EXPORT void rndend_(void) { PutRNGstate(); }
VESK_EXPORT double unifrnd_(void) { return unif_rand(); }
VESK_EXPORT double normrnd_(void) { return norm_rand(); }

}  // extern "C"

namespace vesk {

void host_progress(int it) {
  static const char label[] = "Current iteration :";
  const int whole_label = -1;
  const int one = 1;
  intpr_(label, &whole_label, &it, &one, sizeof label - 1);
}

void host_storage_failure(const char* text) {
  Rf_errorcall(R_NilValue, "%s", text);
}

}  // namespace vesk

namespace {

// R code run between two sweeps: a check for a user interrupt, and the
// report of the iterations done to the R interface's progress function
// (which catches its own errors). It runs under R_UnwindProtect, so that R's
// condition handlers see an interrupt signalled there as anywhere else, and
// a jump out of the R code (the interrupt going to its handler or to the top
// level) first comes back here: the run then ends between the sweeps like a
// whole run, its storage is released, and only then does the jump go on
// (R_ContinueUnwind). R's generator state is stored before the R code and
// read back after it, so that R code sees the run's state and the run goes
// on from where the R code left it.
SEXP check_interrupt(void*) {
  PutRNGstate();
  R_CheckUserInterrupt();
  GetRNGstate();
  return R_NilValue;
}

struct Report {
  SEXP fun;
  int it;

  static SEXP run(void* data) {
    const Report* r = static_cast<const Report*>(data);
    PutRNGstate();
    SEXP it = PROTECT(Rf_ScalarInteger(r->it));
    SEXP call = PROTECT(Rf_lang2(r->fun, it));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
    GetRNGstate();
    return R_NilValue;
  }
};

// The R interface's poll: after every sweep it lets `kept` see it, so that
// what the bounds do after the burn-in is counted; about every 0.1 s of
// sweeps it checks for a user
// interrupt, and every `every` seconds it reports the iterations done to
// `report` (an R function, or R_NilValue for none). A jump out of that R
// code stops the run and is held in `token` for the caller to go on with.
class HostPoll final : public vesk::Poll {
 public:
  HostPoll(SEXP report, double every, SEXP token, const vesk::KeptCounts& kept)
      : report_(report), every_(every), token_(token), kept_(kept) {}

  bool proceed(int it) override {
    kept_.after_sweep(it);
    if (!pacer_.tick()) return true;
    const double now = pacer_.seconds();
    if (now >= next_check_) {
      next_check_ = now + 0.1;
      if (!in_r(check_interrupt, nullptr)) return false;
    }
    if (report_ != R_NilValue && now >= next_report_) {
      Report r{report_, it};
      if (!in_r(Report::run, &r)) return false;
      // The next report is due `every` seconds after this one ended, so
      // that a report slower than `every` still leaves the sampler to run
      // between reports.
      next_report_ = pacer_.seconds_now() + every_;
    }
    return true;
  }

  // Whether R code jumped out and the jump waits in the token.
  bool jumped() const { return jumped_; }

 private:
  // Runs fun(data) under R_UnwindProtect; false when R jumped out of it. No
  // object with a destructor lives between here and the jump back.
  bool in_r(SEXP (*fun)(void*), void* data) {
    std::jmp_buf back;
    if (setjmp(back)) {
      jumped_ = true;
      return false;
    }
    R_UnwindProtect(fun, data, come_back, &back, token_);
    return true;
  }

  static void come_back(void* back, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(back), 1);
  }

  vesk::Pacer pacer_;
  const SEXP report_;
  const double every_;
  const SEXP token_;
  const vesk::KeptCounts& kept_;
  double next_check_ = 0.1, next_report_ = 0.0;
  bool jumped_ = false;
};

// Runs a sampler under the R interface's poll; true when R code in the poll
// jumped out and the run ended early. Every C++ object of the run has been
// destroyed on return.
bool run_polled(const vesk::Routine* routine, const void* const* argv,
                vesk::Update update, SEXP report, double every, SEXP token,
                const vesk::KeptCounts& kept) {
  HostPoll poll(report, every, token, kept);
  update.poll = &poll;
  routine->run(argv, update);
  return poll.jumped();
}

const vesk::Routine* const routines[] = {
    &vesk::qrc_bqr_routine, &vesk::qrc_l_routine, &vesk::qrc_al_routine,
    &vesk::qrb_bqr_routine, &vesk::qrb_l_routine, &vesk::qrb_al_routine,
    &vesk::qrc_bqr_cens_routine, &vesk::qrc_l_cens_routine,
    &vesk::qrc_al_cens_routine, &vesk::qrb_bqr_ord_routine,
    &vesk::qrb_l_ord_routine, &vesk::qrb_al_ord_routine,
    &vesk::qrc_bqr_re_routine, &vesk::qrc_l_re_routine,
    &vesk::qrc_al_re_routine};

constexpr int kMaxArgs = 64;

const vesk::Routine* routine_named(SEXP name) {
  if (TYPEOF(name) != STRSXP || XLENGTH(name) != 1) return nullptr;
  const char* text = CHAR(STRING_ELT(name, 0));
  for (const vesk::Routine* r : routines)
    if (std::strcmp(r->name, text) == 0) return r;
  return nullptr;
}

}  // namespace

namespace {

// Checks of the arguments of the .Call routines, made before any of them
// is read as data: a routine called through .Call gets no check of types
// or lengths from R. A failed check is an R error that names the argument;
// no object with a destructor is live where one is raised, and R's
// generator state has not been touched.

[[noreturn]] void refuse(const char* where, const char* what,
                         const char* want) {
  Rf_error("%s: %s must be %s", where, what, want);
}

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

bool all_finite(const double* v, R_xlen_t len) {
  for (R_xlen_t i = 0; i < len; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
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

// The dimensions of a run from the first four arguments of a routine's
// list: n, nvar, r and keep, each a single positive integer, r a multiple
// of keep.
vesk::Frame frame_of(SEXP args, const char* where) {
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
  if (dims[2] % dims[3] != 0) {
    char label[64];
    element_label(args, 2, label, sizeof label);
    refuse(where, label, "a multiple of keep (argument 4)");
  }
  return {dims[0], dims[1], dims[2], dims[3], dims[2] / dims[3]};
}

// The kinds of vector arguments, whose type and length are checked
// together.
constexpr const char* kVectorKinds = "yzxbgcoOlhqCKQMGZARS";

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
};

// Checks element k of a routine's argument list against its kind (see
// Routine) and the run's dimensions.
void check_element(const vesk::Routine* routine, SEXP args, int k,
                   const vesk::Frame& f, const Sizes& z) {
  const int ncat = z.ncat;
  SEXP a = VECTOR_ELT(args, k);
  const char kind = routine->kinds[k];
  const R_xlen_t n = f.n, nvar = f.nvar, nkeep = f.nkeep;
  SEXPTYPE type = REALSXP;
  R_xlen_t length = 1;
  const char* range = "";
  bool ok = true;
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
    case 'y':
      length = n;
      range = "finite, one per observation";
      break;
    case 'z':
      type = INTSXP;
      length = n;
      range = "each 0 or 1, one per observation";
      break;
    case 'x':
      length = n * nvar;
      range = "finite, n * nvar of them: the design";
      break;
    case 'b':
      length = nvar;
      range = "finite, one per coefficient";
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
      length = ncat - 1;
      range = "finite cut-points, the first 0, increasing";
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
      range = "finite, n per column of every term";
      break;
    case 'A':
      length = z.cols;
      range = "positive and finite, one per column of every term";
      break;
    case 'R':
      length = nkeep * z.effects;
      range = "stored draws by group effects";
      break;
    case 'S':
      length = nkeep * z.entries;
      range = "stored draws by covariance entries";
      break;
    case 'g':
      type = INTSXP;
      length = routine->guards;
      range = "one per guard";
      break;
    case 'c':
      length = routine->guards;
      range = "one per guard";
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
    } else if (ok && kind == 'A') {
      const double* v = REAL(a);
      for (R_xlen_t k = 0; k < length && ok; ++k)
        ok = std::isfinite(v[k]) && v[k] > 0.0;
    } else if (ok && kind == 'Z') {
      ok = all_finite(REAL(a), length);
    }
    if (ok && kind == 'q') {
      const int* v = INTEGER(a);
      for (R_xlen_t i = 0; i < length && ok; ++i) ok = v[i] >= 1 && v[i] <= ncat;
    } else if (ok && kind == 'C') {
      const double* v = REAL(a);
      ok = v[0] == 0.0;
      for (R_xlen_t i = 1; i < length && ok; ++i)
        ok = std::isfinite(v[i]) && v[i] > v[i - 1];
    }
    if (ok && (kind == 'l' || kind == 'h')) {
      const double* v = REAL(a);
      const double out = kind == 'l' ? R_PosInf : R_NegInf;
      for (R_xlen_t i = 0; i < length && ok; ++i)
        ok = !std::isnan(v[i]) && v[i] != out;
    } else if (ok && kind == 'z') {
      const int* v = INTEGER(a);
      for (R_xlen_t i = 0; i < length && ok; ++i) ok = v[i] == 0 || v[i] == 1;
    } else if (ok && (kind == 'y' || kind == 'x' || kind == 'b')) {
      ok = all_finite(REAL(a), length);
    }
  }
  if (ok) return;
  char label[64], want[160];
  element_label(args, k, label, sizeof label);
  if (length == 1 && std::strchr(kVectorKinds, kind) == nullptr)
    std::snprintf(want, sizeof want, "%s", range);
  else
    std::snprintf(want, sizeof want, "%s vector of length %lld (%s)",
                  type == INTSXP ? "an integer" : "a double",
                  static_cast<long long>(length), range);
  refuse(routine->name, label, want);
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

// The sizes of the terms of group effects, whose number is element kt of
// the list and whose columns and groups follow it: each term's q x q and
// m x q and the totals over the terms index arrays by int, so each must
// stay within INT_MAX.
void group_sizes(const vesk::Routine* routine, SEXP args, int kt,
                 const vesk::Frame& f, Sizes& z) {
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
void check_intervals(const vesk::Routine* routine, SEXP args,
                     const vesk::Frame& f) {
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
  for (int i = 0; i < f.n; ++i) {
    if (lower[i] <= upper[i] && lower[i] <= y[i] && y[i] <= upper[i])
      continue;
    char label[64], want[160];
    element_label(args, kh, label, sizeof label);
    std::snprintf(want, sizeof want,
                  "at least its lower end in every row, with the response's "
                  "start between them (not in row %d)", i + 1);
    refuse(routine->name, label, want);
  }
}

}  // namespace

// A sampler run for the R interface. `args` is the routine's whole argument
// list in order, each of the storage mode, length and range its kind says
// (see Routine; every one is checked before the run, and a bad one is an
// error that names it); inputs are read where they lie, without a copy.
// The result is that list with every output replaced by a fresh vector
// holding the run's draws, and the number of sweeps in which a joint draw
// fell back as attribute "fallbacks", and how often each bound of `clamp`
// acted as attribute "bounds" (one count per bounded quantity, in the order
// of BoundSlot). Attribute "bounds_kept" holds the run's counters (the
// adaptive lasso's guard counters, or those of "bounds") counted over the
// sweeps after sweep `burnin` only: what the bounds did to the kept draws.
// `blocked` is TRUE or FALSE, `relax` a double in (-1, 1), `weights` NULL
// or one case weight per observation (see weights_of). `report` is called
// with the iterations done every `every` seconds of the run (or never, when
// it is NULL). A user interrupt ends the run between two sweeps; once the
// run's storage is released and R's generator state stored back, the
// interrupt goes on to its handler or to the top level.
extern "C" SEXP vesk_sample(SEXP name, SEXP args, SEXP blocked, SEXP relax,
                            SEXP weights, SEXP report, SEXP every,
                            SEXP burnin) {
  const char* where = "vesk_sample";
  const vesk::Routine* routine = routine_named(name);
  if (routine == nullptr) refuse(where, "'name'", "the name of a sampler");
  const int count = static_cast<int>(std::strlen(routine->kinds));
  if (TYPEOF(args) != VECSXP || XLENGTH(args) != count) {
    char want[64];
    std::snprintf(want, sizeof want, "a list of %d arguments", count);
    refuse(routine->name, "'args'", want);
  }
  const vesk::Frame f = frame_of(args, routine->name);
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
  for (int k = 4; k < count; ++k) check_element(routine, args, k, f, sizes);
  check_intervals(routine, args, f);
  const double* case_weights = weights_of(weights, f.n, where);
  const bool joint = flag_of(blocked, where, "'blocked'");
  const double over = number_within(relax, -1.0, 1.0, where, "'relax'");
  if (report != R_NilValue && !Rf_isFunction(report))
    refuse(where, "'report'", "a function or NULL");
  const double seconds =
      number_within(every, 0.0, R_PosInf, where, "'every'");
  if (!is_scalar(burnin, INTSXP) || INTEGER(burnin)[0] == NA_INTEGER ||
      INTEGER(burnin)[0] < 0 || INTEGER(burnin)[0] > f.r)
    refuse(where, "'burnin'", "a single integer from 0 to r");
  const int burn = INTEGER(burnin)[0];

  SEXP out = PROTECT(Rf_shallow_duplicate(args));
  const void* argv[kMaxArgs];
  for (int k = 0; k < count; ++k) {
    SEXP a = VECTOR_ELT(args, k);
    const char kind = routine->kinds[k];
    if (kind == 'u') {
      argv[k] = nullptr;
      continue;
    }
    // Outputs are the run's own: fresh copies, never the caller's vectors.
    if (std::strchr("oOcKRS", kind) != nullptr) {
      a = Rf_duplicate(a);
      SET_VECTOR_ELT(out, k, a);
    }
    argv[k] = TYPEOF(a) == INTSXP ? static_cast<const void*>(INTEGER(a))
                                  : static_cast<const void*>(REAL(a));
  }
  SEXP fallbacks = PROTECT(Rf_ScalarReal(0.0));
  SEXP bounds = PROTECT(Rf_allocVector(REALSXP, vesk::kBoundSlots));
  for (int s = 0; s < vesk::kBoundSlots; ++s) REAL(bounds)[s] = 0.0;
  // The run's counters: the adaptive lasso's guard counters, or those of
  // the clamp.
  const double* counters = REAL(bounds);
  int ncounters = vesk::kBoundSlots;
  if (routine->guard_counts > 0) {
    counters = REAL(VECTOR_ELT(out, routine->guard_counts - 1));
    ncounters = routine->guards;
  }
  SEXP kept_counts = PROTECT(Rf_allocVector(REALSXP, ncounters));
  const vesk::KeptCounts kept(counters, ncounters, burn, REAL(kept_counts));
  SEXP token = PROTECT(R_MakeUnwindCont());
  const vesk::Update update{joint, over, REAL(fallbacks), REAL(bounds),
                            case_weights};
  if (run_polled(routine, argv, update, report, seconds, token, kept))
    R_ContinueUnwind(token);
  kept.finish(f.r);
  Rf_setAttrib(out, Rf_install("fallbacks"), fallbacks);
  Rf_setAttrib(out, Rf_install("bounds"), bounds);
  Rf_setAttrib(out, Rf_install("bounds_kept"), kept_counts);
  UNPROTECT(5);
  return out;
}

// One joint draw of the intercept and coefficients given everything else,
// for checking the draw against a direct computation: x (n x nvar), the
// response, the mixing variables, p, sigma, the coefficients' prior terms,
// the intercept's prior mean and precision, whether the first coefficient
// is held, the current intercept and coefficients, the over-relaxation and
// the case weights (NULL for none). Returns the new intercept and
// coefficients and whether the draw fell back.
extern "C" SEXP vesk_joint_draw(SEXP x, SEXP resp, SEXP v, SEXP p, SEXP sigma,
                                SEXP prior, SEXP alpha_mean, SEXP alpha_prec,
                                SEXP first, SEXP alpha, SEXP beta, SEXP relax,
                                SEXP weights) {
  const char* where = "vesk_joint_draw";
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) < 1 ||
      Rf_ncols(x) < 1)
    refuse(where, "'x'", "a double matrix with at least one row and column");
  const int n = Rf_nrows(x), nvar = Rf_ncols(x);
  doubles_of(x, static_cast<R_xlen_t>(n) * nvar, finite, "finite", where,
             "'x'");
  doubles_of(resp, n, finite, "finite", where, "'resp'");
  doubles_of(v, n, positive, "positive finite", where, "'v'");
  number_within(p, 0.0, 1.0, where, "'p'");
  doubles_of(sigma, 1, positive, "positive finite", where, "'sigma'");
  doubles_of(prior, nvar, nonnegative, "finite, at least 0", where,
             "'prior'");
  doubles_of(alpha_mean, 1, finite, "finite", where, "'alpha_mean'");
  doubles_of(alpha_prec, 1, nonnegative, "finite, at least 0", where,
             "'alpha_prec'");
  if (!is_scalar(first, INTSXP) ||
      (INTEGER(first)[0] != 0 && INTEGER(first)[0] != 1))
    refuse(where, "'first'", "a single integer, 0 or 1");
  doubles_of(alpha, 1, finite, "finite", where, "'alpha'");
  doubles_of(beta, nvar, finite, "finite", where, "'beta'");
  number_within(relax, -1.0, 1.0, where, "'relax'");
  weights_of(weights, n, where);
  SEXP new_beta = PROTECT(Rf_duplicate(beta));
  double new_alpha = Rf_asReal(alpha);
  const vesk::Conditional c{n,          nvar,
                            INTEGER(first)[0],
                            REAL(x),    REAL(resp),
                            REAL(v),    vesk::level_of(Rf_asReal(p)),
                            Rf_asReal(sigma), Rf_asReal(alpha_mean),
                            Rf_asReal(alpha_prec),
                            weights == R_NilValue ? nullptr : REAL(weights)};
  bool fell_back = false;
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  GetRNGstate();
  try {
    fell_back = vesk::joint_draw_once(c, REAL(prior), Rf_asReal(relax),
                                      new_alpha, REAL(new_beta));
  } catch (const vesk::StorageFailure& e) {
    failure = e;
  }
  PutRNGstate();
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(new_alpha));
  SET_VECTOR_ELT(out, 1, new_beta);
  SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(fell_back));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("alpha"));
  SET_STRING_ELT(names, 1, Rf_mkChar("beta"));
  SET_STRING_ELT(names, 2, Rf_mkChar("fell_back"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}

// The latent-interval step, for checking its draw against a direct
// computation: one draw of each latent response from a normal with mean
// mean_i and standard deviation scale_i truncated to (lower_i, upper_i], or
// lower_i itself where the interval is one point. Each row goes through
// draw_latent as the samplers run it, with the row's variance scale_i^2
// standing for the mixing variable's share of it and every other factor 1;
// the guard is off, as vesk() runs the samplers by default. The four
// arguments are double vectors of one length: lower ends, none NaN or
// +Inf; upper ends, none NaN or -Inf nor below their lower ends; finite
// means; positive scales whose squares are finite normal doubles.
extern "C" SEXP vesk_latent_draw(SEXP lower, SEXP upper, SEXP mean,
                                 SEXP scale) {
  const char* where = "vesk_latent_draw";
  if (TYPEOF(lower) != REALSXP || XLENGTH(lower) > INT_MAX)
    refuse(where, "'lower'", "a double vector of at most INT_MAX lower ends");
  const R_xlen_t n = XLENGTH(lower);
  doubles_of(lower, n, lower_end, "none NaN or +Inf", where, "'lower'");
  doubles_of(upper, n, upper_end, "none NaN or -Inf", where, "'upper'");
  doubles_of(mean, n, finite, "finite", where, "'mean'");
  doubles_of(scale, n, square_normal,
             "positive, each square a finite normal double", where,
             "'scale'");
  for (R_xlen_t i = 0; i < n; ++i) {
    if (REAL(lower)[i] <= REAL(upper)[i]) continue;
    char want[96];
    std::snprintf(want, sizeof want,
                  "at least its lower end in every row (not in row %lld)",
                  static_cast<long long>(i + 1));
    refuse(where, "'upper'", want);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP variance = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i)
    REAL(variance)[i] = REAL(scale)[i] * REAL(scale)[i];
  const vesk::GivenIntervals in{REAL(lower), REAL(upper)};
  GetRNGstate();
  vesk::draw_latent(static_cast<int>(n), in, REAL(mean), 0.0,
                    REAL(variance), nullptr, 1.0, vesk::Level{0.0, 1.0},
                    vesk::LatentGuard{0, nullptr}, REAL(out));
  PutRNGstate();
  UNPROTECT(2);
  return out;
}

// The draw of the group effects of one term, for checking it against a
// direct computation: every group's effects from their joint normal
// conditional given the response y, the fitted values xb and intercept
// alpha, the mixing variables v, the case weights w (NULL for none), sigma,
// the level p, each row's group (integers from 1 to their largest, m), the
// term's columns z (an n x q double matrix) and the covariance psi (a
// symmetric positive definite q x q double matrix). Returns the m x q
// effects, one row per group.
extern "C" SEXP vesk_group_draw(SEXP y, SEXP xb, SEXP alpha, SEXP v, SEXP w,
                                SEXP sigma, SEXP p, SEXP group, SEXP z,
                                SEXP psi) {
  const char* where = "vesk_group_draw";
  if (TYPEOF(y) != REALSXP || XLENGTH(y) < 1 || XLENGTH(y) > INT_MAX)
    refuse(where, "'y'", "a double vector of 1 to INT_MAX responses");
  const int n = static_cast<int>(XLENGTH(y));
  doubles_of(y, n, finite, "finite", where, "'y'");
  doubles_of(xb, n, finite, "finite", where, "'xb'");
  doubles_of(alpha, 1, finite, "finite", where, "'alpha'");
  doubles_of(v, n, positive, "positive and finite", where, "'v'");
  const double* weights = weights_of(w, n, where);
  doubles_of(sigma, 1, positive, "positive and finite", where, "'sigma'");
  const double level = number_within(p, 0.0, 1.0, where, "'p'");
  if (!(level > 0.0 && level < 1.0))
    refuse(where, "'p'", "a single double strictly between 0 and 1");
  if (TYPEOF(group) != INTSXP || XLENGTH(group) != n)
    refuse(where, "'group'", "an integer vector with one group per response");
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const int g = INTEGER(group)[i];
    if (g < 1) refuse(where, "'group'", "groups numbered from 1");
    if (g > m) m = g;
  }
  SEXP zdim = Rf_getAttrib(z, R_DimSymbol);
  if (TYPEOF(z) != REALSXP || TYPEOF(zdim) != INTSXP || XLENGTH(zdim) != 2 ||
      INTEGER(zdim)[0] != n || INTEGER(zdim)[1] < 1 ||
      INTEGER(zdim)[1] > 46340)
    refuse(where, "'z'", "a double matrix with one row per response");
  const int q = INTEGER(zdim)[1];
  if (static_cast<R_xlen_t>(m) * q > INT_MAX)
    refuse(where, "'group'", "at most INT_MAX effects in all");
  doubles_of(z, static_cast<R_xlen_t>(n) * q, finite, "finite", where, "'z'");
  doubles_of(psi, static_cast<R_xlen_t>(q) * q, finite, "finite", where,
             "'psi'");
  const int nterm = 1;
  const double df = 2.0;
  const int adapt = 0;
  SEXP scale = PROTECT(Rf_allocVector(REALSXP, q));
  for (int k = 0; k < q; ++k) REAL(scale)[k] = 1.0;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, q));
  SEXP effects = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(m) * q));
  const vesk::GroupArgs args{&nterm, &q, &m,
                             INTEGER(group), REAL(z), &df, REAL(scale), &adapt,
                             nullptr, nullptr};
  const vesk::Frame f{n, 1, 1, 1, 1};
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  bool definite = true;
  GetRNGstate();
  try {
    definite = vesk::GroupEffects::draw_once(f, args, REAL(y), REAL(xb), REAL(alpha)[0],
                                  REAL(v), weights, REAL(sigma)[0],
                                  vesk::level_of(level), REAL(psi),
                                  REAL(effects));
  } catch (const vesk::StorageFailure& e) {
    failure = e;
  }
  PutRNGstate();
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  if (!definite)
    refuse(where, "'psi'", "a symmetric positive definite matrix");
  for (int j = 0; j < m; ++j)
    for (int k = 0; k < q; ++k)
      REAL(out)[static_cast<R_xlen_t>(k) * m + j] =
          REAL(effects)[static_cast<R_xlen_t>(j) * q + k];
  UNPROTECT(3);
  return out;
}

// Column-wise work on a design before sampling (see columns.h). The design
// is a double matrix, or a double vector taken as one column; it is read
// where it lies and, by vesk_standardise, written where it lies only when
// nothing in R refers to it (a value that R holds nowhere else, such as one
// just returned by a function), otherwise a copy is written and returned.

namespace {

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

}  // namespace

// The location and spread of each column (a 2 x p matrix), as
// location_spread() gives them.
extern "C" SEXP vesk_column_stats(SEXP x, SEXP intercept) {
  std::size_t n;
  int p;
  design_shape(x, "vesk_column_stats", n, p);
  const bool with = flag_of(intercept, "vesk_column_stats", "'intercept'");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, p));
  for (int k = 0; k < p; ++k)
    vesk::location_spread(REAL(x) + static_cast<std::size_t>(k) * n, n, with,
                          REAL(out)[2 * k], REAL(out)[2 * k + 1]);
  UNPROTECT(1);
  return out;
}

// The design standardised column by column: (x - center) / scale.
extern "C" SEXP vesk_standardise(SEXP x, SEXP center, SEXP scale) {
  std::size_t n;
  int p;
  design_shape(x, "vesk_standardise", n, p);
  check_columns(center, scale, p, "vesk_standardise");
  // A value that anything in R refers to (a variable, a list, an
  // environment) is not this routine's to change.
  if (MAYBE_REFERENCED(x)) x = Rf_duplicate(x);
  PROTECT(x);
  vesk::standardise(REAL(x), n, p, REAL(center), REAL(scale));
  UNPROTECT(1);
  return x;
}

// The number of values in each column that are not finite.
extern "C" SEXP vesk_not_finite(SEXP x) {
  std::size_t n;
  int p;
  design_shape(x, "vesk_not_finite", n, p);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
  vesk::count_not_finite(REAL(x), n, p, REAL(out));
  UNPROTECT(1);
  return out;
}

// The cross-product of the standardised design, without standardising it.
extern "C" SEXP vesk_standardised_crossprod(SEXP x, SEXP center,
                                            SEXP scale) {
  std::size_t n;
  int p;
  design_shape(x, "vesk_standardised_crossprod", n, p);
  check_columns(center, scale, p, "vesk_standardised_crossprod");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, p, p));
  // With no column there is nothing to multiply, and the BLAS would refuse
  // the empty product's leading dimension.
  if (p == 0) {
    UNPROTECT(1);
    return out;
  }
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  try {
    vesk::standardised_crossprod(REAL(x), n, p, REAL(center), REAL(scale),
                                 REAL(out));
  } catch (const vesk::StorageFailure& e) {
    failure = e;
  }
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  UNPROTECT(1);
  return out;
}

// The probabilities of a binary fit for the rows of x (a double matrix,
// rows x p, every value finite): `alpha` and `beta` are lists with one
// element per level, tau increasing, the level's intercept draws (a double
// vector) and coefficient draws (a double matrix, draws x p); `interval`
// asks for the draws of the probability too. Returns list(fit = the
// estimate of every row, draws = the first `kept` draws of the probability
// of every row as a kept x rows matrix, or NULL), kept being the fewest
// draws of any level. See probability.h.
extern "C" SEXP vesk_probability(SEXP x, SEXP alpha, SEXP beta, SEXP tau,
                                 SEXP interval) {
  const char* what = "vesk_probability";
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x))
    Rf_error("%s: 'x' must be a double matrix", what);
  const R_xlen_t rows = Rf_nrows(x), p = Rf_ncols(x);
  doubles_of(x, rows * p, finite, "finite", what, "'x'");
  bool increasing = TYPEOF(tau) == REALSXP && XLENGTH(tau) >= 1;
  for (R_xlen_t l = 0; increasing && l < XLENGTH(tau); ++l)
    increasing = REAL(tau)[l] > (l == 0 ? 0.0 : REAL(tau)[l - 1]) &&
                 REAL(tau)[l] < 1.0;
  if (!increasing)
    refuse(what, "'tau'", "a non-empty double vector of levels strictly "
           "between 0 and 1, increasing");
  const R_xlen_t nlevels = XLENGTH(tau);
  if (TYPEOF(alpha) != VECSXP || XLENGTH(alpha) != nlevels ||
      TYPEOF(beta) != VECSXP || XLENGTH(beta) != nlevels)
    Rf_error("%s: 'alpha' and 'beta' must be lists with one element per "
             "level", what);
  const int want = flag_of(interval, what, "'interval'") ? TRUE : FALSE;
  // Every level's draws, checked before any is read.
  R_xlen_t kept = 0;
  for (R_xlen_t l = 0; l < nlevels; ++l) {
    SEXP a = VECTOR_ELT(alpha, l), b = VECTOR_ELT(beta, l);
    if (TYPEOF(a) != REALSXP || XLENGTH(a) < 1)
      Rf_error("%s: the intercept draws of level %d must be a non-empty "
               "double vector", what, static_cast<int>(l + 1));
    const R_xlen_t draws = XLENGTH(a);
    if (TYPEOF(b) != REALSXP || !Rf_isMatrix(b) || Rf_nrows(b) != draws ||
        Rf_ncols(b) != p)
      Rf_error("%s: the coefficient draws of level %d must be a double "
               "matrix with %lld rows and %lld columns", what,
               static_cast<int>(l + 1), static_cast<long long>(draws),
               static_cast<long long>(p));
    if (l == 0 || draws < kept) kept = draws;
  }
  if (want == TRUE && rows > 0 &&
      (kept > INT_MAX || kept > R_XLEN_T_MAX / rows ||
       static_cast<std::uintmax_t>(kept) >
           SIZE_MAX / sizeof(double) / static_cast<std::uintmax_t>(rows)))
    Rf_error("%s: %lld draws of %lld rows are too many to hold", what,
             static_cast<long long>(kept), static_cast<long long>(rows));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP estimate = Rf_allocVector(REALSXP, rows);
  SET_VECTOR_ELT(out, 0, estimate);
  SEXP draws = R_NilValue;
  if (want == TRUE) {
    draws = Rf_allocMatrix(REALSXP, static_cast<int>(kept),
                           static_cast<int>(rows));
    SET_VECTOR_ELT(out, 1, draws);
  }
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("fit"));
  SET_STRING_ELT(names, 1, Rf_mkChar("draws"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  try {
    std::vector<vesk::LevelDraws> levels(static_cast<std::size_t>(nlevels));
    for (R_xlen_t l = 0; l < nlevels; ++l)
      levels[l] = {REAL(VECTOR_ELT(alpha, l)), REAL(VECTOR_ELT(beta, l)),
                   static_cast<std::size_t>(XLENGTH(VECTOR_ELT(alpha, l)))};
    if (rows > 0)
      vesk::probability_scan(
          REAL(x), static_cast<std::size_t>(rows), static_cast<std::size_t>(p),
          levels.data(), REAL(tau), static_cast<std::size_t>(nlevels),
          static_cast<std::size_t>(kept), REAL(estimate),
          want == TRUE ? REAL(draws) : nullptr);
  } catch (const std::bad_alloc&) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating the work storage for %lld rows",
                  what, static_cast<long long>(rows));
  }
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  UNPROTECT(2);
  return out;
}

namespace {

const R_CallMethodDef call_routines[] = {
    {"vesk_sample", (DL_FUNC)&vesk_sample, 8},
    {"vesk_joint_draw", (DL_FUNC)&vesk_joint_draw, 13},
    {"vesk_column_stats", (DL_FUNC)&vesk_column_stats, 2},
    {"vesk_standardise", (DL_FUNC)&vesk_standardise, 3},
    {"vesk_not_finite", (DL_FUNC)&vesk_not_finite, 1},
    {"vesk_standardised_crossprod", (DL_FUNC)&vesk_standardised_crossprod, 3},
    {"vesk_probability", (DL_FUNC)&vesk_probability, 5},
    {"vesk_latent_draw", (DL_FUNC)&vesk_latent_draw, 4},
    {"vesk_group_draw", (DL_FUNC)&vesk_group_draw, 10},
    {nullptr, nullptr, 0}};

// Null type lists: R checks only the number of arguments.
const R_FortranMethodDef fortran_routines[] = {
    {"qrb_al_mcmc", (DL_FUNC)&qrb_al_mcmc_, 38, nullptr},
    {"qrb_l_mcmc", (DL_FUNC)&qrb_l_mcmc_, 35, nullptr},
    {"qrb_bqr_mcmc", (DL_FUNC)&qrb_bqr_mcmc_, 19, nullptr},
    {"qrc_al_mcmc", (DL_FUNC)&qrc_al_mcmc_, 34, nullptr},
    {"qrc_l_mcmc", (DL_FUNC)&qrc_l_mcmc_, 32, nullptr},
    {"qrc_bqr_mcmc", (DL_FUNC)&qrc_bqr_mcmc_, 20, nullptr},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" VESK_EXPORT void R_init_vesk(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, fortran_routines, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
