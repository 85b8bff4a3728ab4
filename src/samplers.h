// Entry points of the samplers, called from R through .Fortran. Every
// argument arrives by reference; see each sampler's unit for its list.
#ifndef VESK_SAMPLERS_H
#define VESK_SAMPLERS_H

#include "bridge.h"

extern "C" {

VESK_EXPORT void qrb_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep, const int* y,
    const double* p, const double* x, const double* beta_var, const int* clamp,
    const int* normalize, const int* fix_first, const int* norm_excl_alpha,
    const double* alpha_mean, const double* alpha_prec, double* beta_draws,
    double* alpha_draws, double* sigma_draws, const double* beta_init,
    const double* alpha_init);

VESK_EXPORT void qrc_bqr_mcmc_(
    const int* n, const int* nvar, const int* r, const int* keep,
    const double* y, const double* p, const double* x, const double* beta_var,
    const double* sigma_shape, const double* sigma_rate, const void* unused11,
    const double* sigma_init, const int* clamp, const double* alpha_mean,
    const double* alpha_prec, double* beta_draws, double* alpha_draws,
    double* sigma_draws, const double* beta_init, const void* unused20);

}  // extern "C"

#endif
