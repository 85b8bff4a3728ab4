// The library's face towards R: registration of the samplers, the bridge to
// R's random-number generator, the progress line and the report of a storage
// failure. This is the only unit that uses R's API.
#include <cstddef>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "bridge.h"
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
  R_registerRoutines(dll, nullptr, nullptr, fortran_routines, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
