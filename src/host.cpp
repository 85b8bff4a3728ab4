// The library's face towards R: registration of the samplers, the bridge to
// R's random-number generator, the progress line and the report of a storage
// failure. This is the only unit that uses R's API.
#include <cstddef>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "bridge.h"
#include "coefficients.h"
#include "samplers.h"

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

const vesk::Routine* const routines[] = {
    &vesk::qrc_bqr_routine, &vesk::qrc_l_routine, &vesk::qrc_al_routine,
    &vesk::qrb_bqr_routine, &vesk::qrb_l_routine, &vesk::qrb_al_routine};

constexpr int kMaxArgs = 64;

const vesk::Routine* routine_named(SEXP name) {
  if (TYPEOF(name) != STRSXP || XLENGTH(name) != 1) return nullptr;
  const char* text = CHAR(STRING_ELT(name, 0));
  for (const vesk::Routine* r : routines)
    if (std::strcmp(r->name, text) == 0) return r;
  return nullptr;
}

}  // namespace

// A sampler run for the R interface. `args` is the routine's whole argument
// list in order, each input of the storage mode its kind says; inputs are
// read where they lie, without a copy. The result is that list with every
// output replaced by a fresh vector holding the run's draws, and the number
// of sweeps in which a joint draw fell back as attribute "fallbacks", and
// how often each bound of `clamp` acted as attribute "bounds" (one count per
// bounded quantity, in the order of BoundSlot). `weights` is NULL or one
// case weight per observation (positive and finite, checked by the caller).
extern "C" SEXP vesk_sample(SEXP name, SEXP args, SEXP blocked, SEXP relax,
                            SEXP weights) {
  const vesk::Routine* routine = routine_named(name);
  if (routine == nullptr) Rf_error("unknown sampler");
  const int count = static_cast<int>(std::strlen(routine->kinds));
  if (TYPEOF(args) != VECSXP || XLENGTH(args) != count)
    Rf_error("%s takes a list of %d arguments", routine->name, count);
  SEXP out = PROTECT(Rf_shallow_duplicate(args));
  const void* argv[kMaxArgs];
  for (int k = 0; k < count; ++k) {
    SEXP a = VECTOR_ELT(args, k);
    const char kind = routine->kinds[k];
    if (kind == 'u') {
      argv[k] = nullptr;
      continue;
    }
    const SEXPTYPE want = kind == 'i' ? INTSXP : REALSXP;
    if (TYPEOF(a) != want || XLENGTH(a) < 1)
      Rf_error("argument %d of %s must be a non-empty %s vector", k + 1,
               routine->name, kind == 'i' ? "integer" : "double");
    if (kind == 'o') {
      a = Rf_duplicate(a);
      SET_VECTOR_ELT(out, k, a);
    }
    argv[k] = kind == 'i' ? static_cast<const void*>(INTEGER(a))
                          : static_cast<const void*>(REAL(a));
  }
  const double* case_weights = nullptr;
  if (weights != R_NilValue) {
    if (TYPEOF(weights) != REALSXP ||
        XLENGTH(weights) != *static_cast<const int*>(argv[0]))
      Rf_error("the weights of %s must be a double vector, one per observation",
               routine->name);
    case_weights = REAL(weights);
  }
  SEXP fallbacks = PROTECT(Rf_ScalarReal(0.0));
  SEXP bounds = PROTECT(Rf_allocVector(REALSXP, vesk::kBoundSlots));
  for (int s = 0; s < vesk::kBoundSlots; ++s) REAL(bounds)[s] = 0.0;
  const vesk::Update update{Rf_asLogical(blocked) == TRUE, Rf_asReal(relax),
                            REAL(fallbacks), REAL(bounds), case_weights};
  routine->run(argv, update);
  Rf_setAttrib(out, Rf_install("fallbacks"), fallbacks);
  Rf_setAttrib(out, Rf_install("bounds"), bounds);
  UNPROTECT(3);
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
  const int n = Rf_nrows(x), nvar = Rf_ncols(x);
  if (TYPEOF(x) != REALSXP || TYPEOF(resp) != REALSXP ||
      TYPEOF(v) != REALSXP || TYPEOF(prior) != REALSXP ||
      TYPEOF(beta) != REALSXP || XLENGTH(resp) != n || XLENGTH(v) != n ||
      XLENGTH(prior) != nvar || XLENGTH(beta) != nvar ||
      (weights != R_NilValue &&
       (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n)))
    Rf_error("vesk_joint_draw: arguments of the wrong type or length");
  SEXP new_beta = PROTECT(Rf_duplicate(beta));
  double new_alpha = Rf_asReal(alpha);
  const vesk::Conditional c{n,          nvar,
                            Rf_asInteger(first) == 1 ? 1 : 0,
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

namespace {

const R_CallMethodDef call_routines[] = {
    {"vesk_sample", (DL_FUNC)&vesk_sample, 5},
    {"vesk_joint_draw", (DL_FUNC)&vesk_joint_draw, 13},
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
