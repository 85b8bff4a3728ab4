// The library's face towards R: registration of the samplers, the bridge to
// R's random-number generator, the progress line, the report of a storage
// failure, the poll between sweeps that notices a user interrupt and
// reports progress, and the .Call routines: the samplers' runs, the
// column-wise work on the design before sampling, the probabilities of a
// binary fit and the single draws that tests check. Their arguments are
// checked by checks.cpp; these two are the units that use R's API.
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
#include "checks.h"
#include "coefficients.h"
#include "columns.h"
#include "generators.h"
#include "move.h"
#include "probability.h"
#include "samplers.h"
#include "groups.h"
#include "smooths.h"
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
    &vesk::qrc_al_re_routine, &vesk::qrc_bqr_cens_re_routine,
    &vesk::qrc_l_cens_re_routine, &vesk::qrc_al_cens_re_routine,
    &vesk::qrb_bqr_re_routine, &vesk::qrb_l_re_routine,
    &vesk::qrb_al_re_routine, &vesk::qrb_bqr_ord_re_routine,
    &vesk::qrb_l_ord_re_routine, &vesk::qrb_al_ord_re_routine,
    &vesk::qrc_bqr_s_routine, &vesk::qrc_bqr_cens_s_routine,
    &vesk::qrc_bqr_re_s_routine, &vesk::qrc_bqr_cens_re_s_routine,
    &vesk::qrc_l_s_routine, &vesk::qrc_l_cens_s_routine,
    &vesk::qrc_l_re_s_routine, &vesk::qrc_l_cens_re_s_routine,
    &vesk::qrc_al_s_routine, &vesk::qrc_al_cens_s_routine,
    &vesk::qrc_al_re_s_routine, &vesk::qrc_al_cens_re_s_routine,
    &vesk::qrb_bqr_s_routine, &vesk::qrb_bqr_ord_s_routine,
    &vesk::qrb_bqr_re_s_routine, &vesk::qrb_bqr_ord_re_s_routine,
    &vesk::qrb_l_s_routine, &vesk::qrb_l_ord_s_routine,
    &vesk::qrb_l_re_s_routine, &vesk::qrb_l_ord_re_s_routine,
    &vesk::qrb_al_s_routine, &vesk::qrb_al_ord_s_routine,
    &vesk::qrb_al_re_s_routine, &vesk::qrb_al_ord_re_s_routine};

constexpr int kMaxArgs = 64;

const vesk::Routine* routine_named(SEXP name) {
  if (TYPEOF(name) != STRSXP || XLENGTH(name) != 1) return nullptr;
  const char* text = CHAR(STRING_ELT(name, 0));
  for (const vesk::Routine* r : routines)
    if (std::strcmp(r->name, text) == 0) return r;
  return nullptr;
}

}  // namespace

using vesk::all_finite;
using vesk::check_columns;
using vesk::design_shape;
using vesk::doubles_of;
using vesk::flag_of;
using vesk::is_scalar;
using vesk::lower_end;
using vesk::nonnegative;
using vesk::number_within;
using vesk::offset_of;
using vesk::positive;
using vesk::refuse;
using vesk::square_normal;
using vesk::upper_end;
using vesk::weights_of;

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
// or one case weight per observation (see weights_of), `offset` NULL or
// one finite offset per observation (see offset_of) for a binary or
// ordinal response's sampler, whose latent utility it shifts row by row
// (see Update); a continuous response's offset is taken off the response
// (and a censored one's interval ends) before the call, so that its
// samplers take none. `proposals`, an
// integer of at least 0, is the number of the marginal move's proposals in
// each sweep (see move.h; 0 leaves the move out), adapting in the first
// `burnin` sweeps; attribute "move" holds the proposals made and accepted
// after them. `report` is called
// with the iterations done every `every` seconds of the run (or never, when
// it is NULL). A user interrupt ends the run between two sweeps; once the
// run's storage is released and R's generator state stored back, the
// interrupt goes on to its handler or to the top level.
extern "C" SEXP vesk_sample(SEXP name, SEXP args, SEXP blocked, SEXP relax,
                            SEXP weights, SEXP offset, SEXP report,
                            SEXP every, SEXP burnin, SEXP proposals) {
  const char* where = "vesk_sample";
  const vesk::Routine* routine = routine_named(name);
  if (routine == nullptr) refuse(where, "'name'", "the name of a sampler");
  const int count = static_cast<int>(std::strlen(routine->kinds));
  const vesk::Frame f = vesk::checked_frame(routine, args);
  const double* case_weights = weights_of(weights, f.n, where);
  vesk::check_case_weights(routine, args, f, case_weights);
  // The response is the fifth argument: 'z' or 'q' a latent utility's.
  if (offset != R_NilValue && std::strchr("zq", routine->kinds[4]) == nullptr)
    refuse(where, "'offset'",
           "NULL for a continuous response's sampler (give it the response "
           "less its offset)");
  const double* offsets = offset_of(offset, f.n, where);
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
  if (!is_scalar(proposals, INTSXP) || INTEGER(proposals)[0] == NA_INTEGER ||
      INTEGER(proposals)[0] < 0 || INTEGER(proposals)[0] > 1000)
    refuse(where, "'proposals'", "a single integer from 0 to 1000");

  SEXP out = PROTECT(Rf_shallow_duplicate(args));
  const void* argv[kMaxArgs];
  // A design given as its columns reaches the chain through the Update.
  vesk::Design columns;
  for (int k = 0; k < count; ++k) {
    SEXP a = VECTOR_ELT(args, k);
    const char kind = routine->kinds[k];
    if (kind == 'u') {
      argv[k] = nullptr;
      continue;
    }
    if (kind == 'x' && TYPEOF(a) == VECSXP) {
      vesk::design_element(a, f.n, f.nvar, columns);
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
  SEXP moves = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(moves)[0] = REAL(moves)[1] = 0.0;
  SEXP token = PROTECT(R_MakeUnwindCont());
  vesk::Update update{joint, over, REAL(fallbacks), REAL(bounds),
                      case_weights};
  update.proposals = INTEGER(proposals)[0];
  update.burnin = burn;
  update.move_counts = REAL(moves);
  update.offset = offsets;
  if (!columns.empty()) update.design = &columns;
  if (run_polled(routine, argv, update, report, seconds, token, kept))
    R_ContinueUnwind(token);
  kept.finish(f.r);
  Rf_setAttrib(out, Rf_install("fallbacks"), fallbacks);
  Rf_setAttrib(out, Rf_install("bounds"), bounds);
  Rf_setAttrib(out, Rf_install("bounds_kept"), kept_counts);
  Rf_setAttrib(out, Rf_install("move"), moves);
  UNPROTECT(6);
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
  doubles_of(x, static_cast<R_xlen_t>(n) * nvar, vesk::finite, "finite", where,
             "'x'");
  doubles_of(resp, n, vesk::finite, "finite", where, "'resp'");
  doubles_of(v, n, positive, "positive finite", where, "'v'");
  number_within(p, 0.0, 1.0, where, "'p'");
  doubles_of(sigma, 1, positive, "positive finite", where, "'sigma'");
  doubles_of(prior, nvar, nonnegative, "finite, at least 0", where,
             "'prior'");
  doubles_of(alpha_mean, 1, vesk::finite, "finite", where, "'alpha_mean'");
  doubles_of(alpha_prec, 1, nonnegative, "finite, at least 0", where,
             "'alpha_prec'");
  if (!is_scalar(first, INTSXP) ||
      (INTEGER(first)[0] != 0 && INTEGER(first)[0] != 1))
    refuse(where, "'first'", "a single integer, 0 or 1");
  doubles_of(alpha, 1, vesk::finite, "finite", where, "'alpha'");
  doubles_of(beta, nvar, vesk::finite, "finite", where, "'beta'");
  number_within(relax, -1.0, 1.0, where, "'relax'");
  weights_of(weights, n, where);
  SEXP new_beta = PROTECT(Rf_duplicate(beta));
  double new_alpha = Rf_asReal(alpha);
  const vesk::Design design(static_cast<std::size_t>(n), nvar, REAL(x));
  const vesk::Conditional c{n,          nvar,
                            INTEGER(first)[0],
                            &design,    REAL(resp),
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
  doubles_of(mean, n, vesk::finite, "finite", where, "'mean'");
  doubles_of(scale, n, square_normal,
             "positive, each square a finite normal double", where,
             "'scale'");
  for (R_xlen_t i = 0; i < n; ++i) {
    if (REAL(lower)[i] <= REAL(upper)[i]) continue;
    Rf_error("%s: 'lower' must not be above 'upper' (row %lld: %g > %g)",
             where, static_cast<long long>(i + 1), REAL(lower)[i],
             REAL(upper)[i]);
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

// The latent draw of a binary or an ordinal response, for checking it
// against a direct computation: `y` the response, integers (0 or 1 when
// `cut` is NULL, a binary response; categories 1..J for an ordinal one,
// whose J - 1 cut-points `cut` are finite doubles, the first 0,
// increasing), `offset` NULL or one offset per row (see offset_of), `mean`
// the rest of each row's location (finite), `v` the mixing variables of a
// binary response (positive and finite; NULL for an ordinal one, whose
// draw integrates them out), sigma and the level p. Returns each row's
// latent value less its offset, drawn as the chains draw it: for a binary
// response from the normal around mean_i + theta v_i with variance
// tau2 v_i / sigma truncated to its sign's interval less offset_i
// (draw_latent, the guard off); for an ordinal one from the asymmetric
// Laplace at mean_i with rate sigma truncated to its category's interval
// less offset_i, by one uniform a row (Ordinal::draw_latent).
extern "C" SEXP vesk_utility_draw(SEXP y, SEXP cut, SEXP offset, SEXP mean,
                                  SEXP v, SEXP sigma, SEXP p) {
  const char* where = "vesk_utility_draw";
  if (TYPEOF(y) != INTSXP || XLENGTH(y) > INT_MAX)
    refuse(where, "'y'", "an integer vector of at most INT_MAX responses");
  const int n = static_cast<int>(XLENGTH(y));
  const bool ordinal = cut != R_NilValue;
  int ncat = 2;
  if (ordinal) {
    bool ok = TYPEOF(cut) == REALSXP && XLENGTH(cut) >= 2 &&
              XLENGTH(cut) < INT_MAX && REAL(cut)[0] == 0.0 &&
              all_finite(REAL(cut), XLENGTH(cut));
    for (R_xlen_t k = 1; ok && k < XLENGTH(cut); ++k)
      ok = REAL(cut)[k] > REAL(cut)[k - 1];
    if (!ok)
      refuse(where, "'cut'",
             "NULL or a double vector of at least 2 finite cut-points, the "
             "first 0, increasing");
    ncat = static_cast<int>(XLENGTH(cut)) + 1;
  }
  for (int i = 0; i < n; ++i) {
    const int yi = INTEGER(y)[i];
    if (ordinal ? yi >= 1 && yi <= ncat : yi == 0 || yi == 1) continue;
    refuse(where, "'y'", ordinal ? "categories from 1 to J, the cut-points' "
                                   "number plus 1"
                                 : "0 or 1 in every row");
  }
  const double* off = offset_of(offset, n, where);
  doubles_of(mean, n, vesk::finite, "finite", where, "'mean'");
  if (ordinal && v != R_NilValue)
    refuse(where, "'v'", "NULL for an ordinal response");
  if (!ordinal) doubles_of(v, n, positive, "positive and finite", where, "'v'");
  const double s = number_within(sigma, 0.0, R_PosInf, where, "'sigma'");
  const double level = number_within(p, 0.0, 1.0, where, "'p'");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  const vesk::Frame f{n, 1, 1, 1, 1};
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  GetRNGstate();
  if (ordinal) {
    const double unused = 1.0;
    const int adapt = 0;
    const vesk::OrdinalArgs a{&ncat,  REAL(cut), &unused, &unused,
                              &unused, &adapt,   nullptr, nullptr};
    try {
      const vesk::Ordinal response(f, INTEGER(y), a, off);
      response.draw_latent(f, REAL(mean), 0.0, nullptr, s, level, REAL(out));
    } catch (const vesk::StorageFailure& e) {
      failure = e;
    }
  } else {
    vesk::draw_latent(n, vesk::SignIntervals{INTEGER(y), off}, REAL(mean),
                      0.0, REAL(v), nullptr, s, vesk::level_of(level),
                      vesk::LatentGuard{0, nullptr}, REAL(out));
  }
  PutRNGstate();
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  UNPROTECT(1);
  return out;
}

// The rows' part of the marginal move's target (see move.h), for checking
// it against a direct computation: rows known to lie in (lower_i,
// upper_i] (observed where the two are equal), located at (xb_i + alpha)
// plus offset_i (offset NULL for none), with rate sigma w_i (w NULL for
// none) at level p. Returns list(loglik, z): their log likelihood with
// the mixing variables integrated out, and a draw of each row's latent
// value from its conditional given the location (a row observed keeps its
// value).
extern "C" SEXP vesk_marginal_rows(SEXP lower, SEXP upper, SEXP xb,
                                   SEXP alpha, SEXP offset, SEXP w,
                                   SEXP sigma, SEXP p) {
  const char* where = "vesk_marginal_rows";
  if (TYPEOF(lower) != REALSXP || XLENGTH(lower) > INT_MAX)
    refuse(where, "'lower'", "a double vector of at most INT_MAX lower ends");
  const R_xlen_t n = XLENGTH(lower);
  doubles_of(lower, n, lower_end, "none NaN or +Inf", where, "'lower'");
  doubles_of(upper, n, upper_end, "none NaN or -Inf", where, "'upper'");
  for (R_xlen_t i = 0; i < n; ++i) {
    const double lo = REAL(lower)[i], hi = REAL(upper)[i];
    if (lo < hi || (lo == hi && std::isfinite(lo))) continue;
    Rf_error("%s: 'lower' must be below 'upper', or equal to it and finite "
             "(row %lld: %g and %g)", where, static_cast<long long>(i + 1),
             lo, hi);
  }
  doubles_of(xb, n, vesk::finite, "finite", where, "'xb'");
  const double a = number_within(alpha, R_NegInf, R_PosInf, where, "'alpha'");
  if (offset != R_NilValue)
    doubles_of(offset, n, vesk::finite, "finite", where, "'offset'");
  const double* weights = weights_of(w, n, where);
  const double s = number_within(sigma, 0.0, R_PosInf, where, "'sigma'");
  const double level = number_within(p, 0.0, 1.0, where, "'p'");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("loglik"));
  SET_STRING_ELT(names, 1, Rf_mkChar("z"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SEXP z = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, 1, z);
  const vesk::GivenIntervals in{REAL(lower), REAL(upper)};
  const double* off = offset == R_NilValue ? nullptr : REAL(offset);
  const int rows = static_cast<int>(n);
  SET_VECTOR_ELT(out, 0,
                 Rf_ScalarReal(vesk::integrated_log_likelihood(
                     rows, in, off, REAL(xb), a, weights, s, level)));
  GetRNGstate();
  vesk::draw_integrated_latent(rows, in, off, REAL(xb), a, weights, s, level,
                               REAL(z));
  PutRNGstate();
  UNPROTECT(2);
  return out;
}

namespace {

// What a one-step check of a block is given beside its response and
// design: the intercept, the mixing variables, the case weights (NULL for
// none), sigma and the level p, each checked; the weights (or null) and
// the level.
struct Given {
  const double* weights;
  double level;
};

Given given_of(const char* where, int n, SEXP alpha, SEXP v, SEXP w,
               SEXP sigma, SEXP p) {
  doubles_of(alpha, 1, vesk::finite, "finite", where, "'alpha'");
  doubles_of(v, n, positive, "positive and finite", where, "'v'");
  const double* weights = weights_of(w, n, where);
  doubles_of(sigma, 1, positive, "positive and finite", where, "'sigma'");
  const double level = number_within(p, 0.0, 1.0, where, "'p'");
  if (!(level > 0.0 && level < 1.0))
    refuse(where, "'p'", "a single double strictly between 0 and 1");
  return {weights, level};
}

}  // namespace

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
  doubles_of(y, n, vesk::finite, "finite", where, "'y'");
  doubles_of(xb, n, vesk::finite, "finite", where, "'xb'");
  const Given given = given_of(where, n, alpha, v, w, sigma, p);
  const double* weights = given.weights;
  const double level = given.level;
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
  doubles_of(z, static_cast<R_xlen_t>(n) * q, vesk::finite, "finite", where, "'z'");
  doubles_of(psi, static_cast<R_xlen_t>(q) * q, vesk::finite, "finite", where,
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

// One sweep of the smooth terms' block (see smooths.h) given the rest, for
// checking its draws against a direct computation: the design x (an n x
// nvar double matrix whose last columns are the smooths'), the response
// y, the coefficients beta, the intercept alpha, the mixing variables v,
// the case weights w (NULL for none), sigma, the level p, each smooth's
// columns (integers of at least 1, their total at most nvar), the prior's
// degrees of freedom and scales, and each smooth's variance lambda,
// auxiliary scale c and scale step. Returns the list of beta, lambda and
// c after the sweep and the number of scale moves accepted.
extern "C" SEXP vesk_smooth_draw(SEXP x, SEXP y, SEXP beta, SEXP alpha,
                                 SEXP v, SEXP w, SEXP sigma, SEXP p,
                                 SEXP ncol, SEXP df, SEXP scale, SEXP lambda,
                                 SEXP aux, SEXP step) {
  const char* where = "vesk_smooth_draw";
  if (TYPEOF(y) != REALSXP || XLENGTH(y) < 1 || XLENGTH(y) > INT_MAX)
    refuse(where, "'y'", "a double vector of 1 to INT_MAX responses");
  const int n = static_cast<int>(XLENGTH(y));
  doubles_of(y, n, vesk::finite, "finite", where, "'y'");
  SEXP xdim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(xdim) != INTSXP || XLENGTH(xdim) != 2 ||
      INTEGER(xdim)[0] != n || INTEGER(xdim)[1] < 1)
    refuse(where, "'x'", "a double matrix with one row per response");
  const int nvar = INTEGER(xdim)[1];
  doubles_of(x, static_cast<R_xlen_t>(n) * nvar, vesk::finite, "finite", where,
             "'x'");
  if (TYPEOF(beta) != REALSXP || XLENGTH(beta) != nvar)
    refuse(where, "'beta'", "a double vector with one value per column of x");
  doubles_of(beta, nvar, vesk::finite, "finite", where, "'beta'");
  const Given given = given_of(where, n, alpha, v, w, sigma, p);
  const double* weights = given.weights;
  const double level = given.level;
  if (TYPEOF(ncol) != INTSXP || XLENGTH(ncol) < 1 || XLENGTH(ncol) > nvar)
    refuse(where, "'ncol'", "an integer vector of 1 to nvar smooths' columns");
  const int nsmooth = static_cast<int>(XLENGTH(ncol));
  R_xlen_t total = 0;
  for (int j = 0; j < nsmooth; ++j) {
    const int q = INTEGER(ncol)[j];
    if (q < 1 || q > nvar) total = nvar + 1;
    else total += q;
  }
  if (total > nvar)
    refuse(where, "'ncol'", "columns of at least 1 each, at most nvar in all");
  doubles_of(df, 1, positive, "positive and finite", where, "'df'");
  doubles_of(scale, nsmooth, positive, "positive and finite", where, "'scale'");
  doubles_of(lambda, nsmooth, positive, "positive and finite", where, "'lambda'");
  doubles_of(aux, nsmooth, positive, "positive and finite", where, "'aux'");
  doubles_of(step, nsmooth, positive, "positive and finite", where, "'step'");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP beta_out = Rf_allocVector(REALSXP, nvar);
  SET_VECTOR_ELT(out, 0, beta_out);
  SEXP lambda_out = Rf_allocVector(REALSXP, nsmooth);
  SET_VECTOR_ELT(out, 1, lambda_out);
  SEXP aux_out = Rf_allocVector(REALSXP, nsmooth);
  SET_VECTOR_ELT(out, 2, aux_out);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(names, 0, Rf_mkChar("beta"));
  SET_STRING_ELT(names, 1, Rf_mkChar("lambda"));
  SET_STRING_ELT(names, 2, Rf_mkChar("c"));
  SET_STRING_ELT(names, 3, Rf_mkChar("accepted"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int k = 0; k < nvar; ++k) REAL(beta_out)[k] = REAL(beta)[k];
  for (int j = 0; j < nsmooth; ++j) {
    REAL(lambda_out)[j] = REAL(lambda)[j];
    REAL(aux_out)[j] = REAL(aux)[j];
  }
  const int adapt = 0;
  const vesk::SmoothArgs args{&nsmooth, INTEGER(ncol), REAL(df), REAL(scale),
                              &adapt, nullptr};
  const vesk::Frame f{n, nvar, 1, 1, 1};
  vesk::StorageFailure failure;
  failure.text[0] = '\0';
  int accepted = 0;
  GetRNGstate();
  try {
    const vesk::Design design(static_cast<std::size_t>(n), nvar, REAL(x));
    std::vector<double> xb(static_cast<std::size_t>(n));
    vesk::fitted_values(n, nvar, design, REAL(beta_out), xb.data());
    accepted = vesk::SmoothTerms::draw_once(
        f, args,
        {&design, REAL(y), REAL(beta_out), xb.data(), REAL(alpha)[0], REAL(v),
         weights, REAL(sigma)[0]},
        vesk::level_of(level), REAL(lambda_out), REAL(aux_out), REAL(step));
  } catch (const vesk::StorageFailure& e) {
    failure = e;
  } catch (const std::bad_alloc&) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating the fitted values of %d rows", where, n);
  }
  PutRNGstate();
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(accepted));
  UNPROTECT(2);
  return out;
}

// Column-wise work on a design before sampling (see columns.h). The design
// is a double matrix, a double vector taken as one column, or a list of
// its columns (see design_arg); it is read
// where it lies and, by vesk_standardise, written where it lies only when
// nothing in R refers to it (a value that R holds nowhere else, such as one
// just returned by a function), otherwise a copy is written and returned.

// The location and spread of each column (a 2 x p matrix), as
// location_spread() gives them.
extern "C" SEXP vesk_column_stats(SEXP x, SEXP intercept) {
  const vesk::Design d = vesk::design_arg(x, "vesk_column_stats");
  const bool with = flag_of(intercept, "vesk_column_stats", "'intercept'");
  const int p = d.cols();
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, p));
  for (int k = 0; k < p; ++k)
    vesk::location_spread(d, k, with, REAL(out)[2 * k], REAL(out)[2 * k + 1]);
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
  const vesk::Design d = vesk::design_arg(x, "vesk_not_finite");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, d.cols()));
  vesk::count_not_finite(d, REAL(out));
  UNPROTECT(1);
  return out;
}

// The cross-product of the standardised design, without standardising it.
extern "C" SEXP vesk_standardised_crossprod(SEXP x, SEXP center,
                                            SEXP scale) {
  const vesk::Design d = vesk::design_arg(x, "vesk_standardised_crossprod");
  const int p = d.cols();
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
    vesk::standardised_crossprod(d, REAL(center), REAL(scale), REAL(out));
  } catch (const vesk::StorageFailure& e) {
    failure = e;
  }
  if (failure.text[0] != '\0') Rf_error("%s", failure.text);
  UNPROTECT(1);
  return out;
}

// A vector of the data that a fit keeps (a design column, the response,
// the weights): x itself, a double or integer vector, when R's copy on
// modify protects it, that is when it is an ordinary vector in R's memory
// and `always` is FALSE; otherwise a copy in R's memory with its
// attributes, which nothing but the fit refers to. The values of an
// ALTREP vector (a file mapped into memory, another system's buffer, a
// compact sequence) lie where R does not manage them; they are read by
// regions, so that such a vector is not first expanded where it lies.
extern "C" SEXP vesk_own_vector(SEXP x, SEXP always) {
  const char* what = "vesk_own_vector";
  if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP)
    refuse(what, "'x'", "a double or integer vector");
  const bool copy = flag_of(always, what, "'always'");
  if (!copy && !ALTREP(x)) return x;
  const R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(TYPEOF(x), n));
  R_xlen_t done = 0;
  while (done < n) {
    const R_xlen_t got =
        TYPEOF(x) == REALSXP
            ? REAL_GET_REGION(x, done, n - done, REAL(out) + done)
            : INTEGER_GET_REGION(x, done, n - done, INTEGER(out) + done);
    if (got <= 0) Rf_error("%s: the vector's values could not be read", what);
    done += got;
  }
  DUPLICATE_ATTRIB(out, x);
  UNPROTECT(1);
  return out;
}

namespace {

// A 64-bit fingerprint of the values of R objects, fed word by word: a
// multiply-rotate mix per word and a final avalanche (MurmurHash3's
// finaliser). Not a cryptographic hash: it tells a changed value from the
// one first read, which is what the fingerprint of a shard is for.
class Fingerprint {
 public:
  void add(std::uint64_t w) {
    h_ ^= w * 0x9E3779B97F4A7C15ULL;
    h_ = ((h_ << 27) | (h_ >> 37)) * 0xC2B2AE3D27D4EB4FULL +
         0x165667B19E3779F9ULL;
  }
  void add_bytes(const void* data, std::size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    add(size);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      add(w);
    }
    if (i < size) {
      std::uint64_t w = 0;
      std::memcpy(&w, b + i, size - i);
      add(w);
    }
  }
  std::uint64_t value() const {
    std::uint64_t h = h_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

// Lists nested deeper than this are taken by their type alone; a data
// frame read from a file is a list of vectors with their attributes.
const int fingerprint_depth = 64;

void fingerprint_of(SEXP x, Fingerprint& f, int depth);

// An atomic vector's values, read by regions so that an ALTREP vector is
// not expanded where it lies.
template <class T, class Read>
void fingerprint_region(SEXP x, Fingerprint& f, Read read) {
  const R_xlen_t n = XLENGTH(x);
  T buffer[1024];
  for (R_xlen_t i = 0; i < n;) {
    const R_xlen_t want = n - i < 1024 ? n - i : 1024;
    const R_xlen_t got = read(x, i, want, buffer);
    if (got <= 0) Rf_error("vesk_fingerprint: a vector's values could not be read");
    f.add_bytes(buffer, static_cast<std::size_t>(got) * sizeof(T));
    i += got;
  }
}

void fingerprint_of(SEXP x, Fingerprint& f, int depth) {
  f.add(static_cast<std::uint64_t>(TYPEOF(x)));
  switch (TYPEOF(x)) {
    case REALSXP:
      f.add(static_cast<std::uint64_t>(XLENGTH(x)));
      fingerprint_region<double>(x, f, REAL_GET_REGION);
      break;
    case INTSXP:
      f.add(static_cast<std::uint64_t>(XLENGTH(x)));
      fingerprint_region<int>(x, f, INTEGER_GET_REGION);
      break;
    case LGLSXP:
      f.add(static_cast<std::uint64_t>(XLENGTH(x)));
      fingerprint_region<int>(x, f, LOGICAL_GET_REGION);
      break;
    case RAWSXP:
      f.add_bytes(RAW(x), static_cast<std::size_t>(XLENGTH(x)));
      break;
    case CPLXSXP:
      f.add_bytes(COMPLEX(x),
                  static_cast<std::size_t>(XLENGTH(x)) * sizeof(Rcomplex));
      break;
    case STRSXP: {
      const R_xlen_t n = XLENGTH(x);
      f.add(static_cast<std::uint64_t>(n));
      for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) {
          f.add(~0ULL);
        } else {
          f.add_bytes(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
        }
      }
      break;
    }
    case SYMSXP: {
      SEXP name = PRINTNAME(x);
      f.add_bytes(CHAR(name), static_cast<std::size_t>(LENGTH(name)));
      break;
    }
    case VECSXP:
    case EXPRSXP:
      f.add(static_cast<std::uint64_t>(XLENGTH(x)));
      if (depth < fingerprint_depth)
        for (R_xlen_t i = 0; i < XLENGTH(x); ++i)
          fingerprint_of(VECTOR_ELT(x, i), f, depth + 1);
      break;
    case LISTSXP:
    case LANGSXP:
      if (depth < fingerprint_depth)
        for (SEXP e = x; e != R_NilValue; e = CDR(e)) {
          fingerprint_of(TAG(e), f, depth + 1);
          fingerprint_of(CAR(e), f, depth + 1);
        }
      break;
    default:
      // an environment, a function, a pointer: its type alone
      return;
  }
  if (depth < fingerprint_depth && ATTRIB(x) != R_NilValue)
    fingerprint_of(ATTRIB(x), f, depth + 1);
}

}  // namespace

// The fingerprint of an R object's values and attributes, as 16 hex
// digits: the same for objects that hold the same values, of the same
// types, with the same attributes, and in all likelihood another one when
// any value differs.
extern "C" SEXP vesk_fingerprint(SEXP x) {
  Fingerprint f;
  fingerprint_of(x, f, 0);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(f.value()));
  return Rf_mkString(text);
}

// The probabilities of a binary fit for the rows of x (a double matrix,
// rows x p, every value finite): `alpha` and `beta` are lists with one
// element per level, tau increasing, the level's intercept draws (a double
// vector) and coefficient draws (a double matrix, draws x p), all finite;
// `interval` asks for the draws of the probability too. Returns list(fit =
// the estimate of every row, draws = the first `kept` draws of the
// probability of every row as a kept x rows matrix, or NULL), kept being
// the fewest draws of any level. See probability.h.
extern "C" SEXP vesk_probability(SEXP x, SEXP alpha, SEXP beta, SEXP tau,
                                 SEXP interval) {
  const char* what = "vesk_probability";
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x))
    Rf_error("%s: 'x' must be a double matrix", what);
  const R_xlen_t rows = Rf_nrows(x), p = Rf_ncols(x);
  doubles_of(x, rows * p, vesk::finite, "finite", what, "'x'");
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
    // A draw that is not finite would make its probabilities NaN.
    char want[96];
    std::snprintf(want, sizeof want, "finite draws at every level (not at "
                  "level %d)", static_cast<int>(l + 1));
    if (!all_finite(REAL(a), draws)) refuse(what, "'alpha'", want);
    if (!all_finite(REAL(b), draws * p)) refuse(what, "'beta'", want);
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
    {"vesk_sample", (DL_FUNC)&vesk_sample, 10},
    {"vesk_joint_draw", (DL_FUNC)&vesk_joint_draw, 13},
    {"vesk_column_stats", (DL_FUNC)&vesk_column_stats, 2},
    {"vesk_standardise", (DL_FUNC)&vesk_standardise, 3},
    {"vesk_not_finite", (DL_FUNC)&vesk_not_finite, 1},
    {"vesk_standardised_crossprod", (DL_FUNC)&vesk_standardised_crossprod, 3},
    {"vesk_own_vector", (DL_FUNC)&vesk_own_vector, 2},
    {"vesk_fingerprint", (DL_FUNC)&vesk_fingerprint, 1},
    {"vesk_probability", (DL_FUNC)&vesk_probability, 5},
    {"vesk_latent_draw", (DL_FUNC)&vesk_latent_draw, 4},
    {"vesk_utility_draw", (DL_FUNC)&vesk_utility_draw, 7},
    {"vesk_group_draw", (DL_FUNC)&vesk_group_draw, 10},
    {"vesk_smooth_draw", (DL_FUNC)&vesk_smooth_draw, 14},
    {"vesk_marginal_rows", (DL_FUNC)&vesk_marginal_rows, 8},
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
