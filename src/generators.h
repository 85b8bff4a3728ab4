// Random variates for the Gibbs sweeps. Each draws its uniforms and normals
// through the bridge, in the order its definition states; that order and the
// sense of every comparison decide which numbers of R's stream go where.
#ifndef VESK_GENERATORS_H
#define VESK_GENERATORS_H

#include <cmath>

#include "bridge.h"
#include "guard.h"

namespace vesk {

// Gamma with shape a > 0 and scale s > 0 (mean a*s): Marsaglia and Tsang's
// method with a squeeze, boosted by one extra uniform for a < 1.
double gamrnd(double a, double s);

// Inverse Gaussian with mean mu > 0 and shape lambda > 0: Michael, Schucany
// and Haas. One normal, then one uniform.
double invgaussrnd(double mu, double lambda);

// Generalised inverse Gaussian with index 1/2, density proportional to
// v^(-1/2) exp(-(psi v + chi / v) / 2), psi > 0, chi >= 0. The reciprocal of
// an inverse-Gaussian draw; a gamma draw when chi is exactly 0.
double gigrnd(double psi, double chi);

// The guard of a latent draw: `on` nonzero makes a draw whose standardised
// bound is not a number, or beyond 1e12 in magnitude, return its mean;
// `count`, where given, is raised by 1 at every such bound, on or off.
struct LatentGuard {
  int on;
  double* count;
};

// A latent utility: normal with the given mean and standard deviation,
// restricted to values above 0 (direction nonzero) or below 0 (direction
// zero). Exact rejection sampling: plain normal draws for a standardised
// bound below 0.45, an exponential proposal (two uniforms per attempt) from
// 0.45 on.
double tnormrnd(int direction, double mean, double scale,
                const LatentGuard& guard);

// A latent response: normal with the given mean and standard deviation,
// restricted to the interval (lower, upper], either or both ends of which
// may be infinite (with both, a plain normal draw). With one end infinite the draw is tnormrnd's with 0 replaced by
// the finite end: the same arithmetic, guard and numbers drawn, so that a
// binary response's interval (0, inf) or (-inf, 0] gives tnormrnd's draw
// exactly. With both ends finite, on the standardised interval (a, b]
// (exact rejection, after Robert 1995):
//   - on one side of the mean (0 <= a, or b <= 0, taken by symmetry as
//     0 <= a): when (b - a)(b + a) <= 2, a uniform proposal on (a, b)
//     accepted with probability exp((a^2 - w^2) / 2), a uniform for the
//     proposal and one for the test; otherwise tnormrnd's draw above a
//     until one is at most b;
//   - around the mean (a < 0 < b): plain normal draws until one lies in
//     (a, b] when b - a >= 2.5, otherwise a uniform proposal accepted with
//     probability exp(-w^2 / 2).
// Every regime accepts an attempt with probability above about 1/3. The
// guard counts an end that is not a number, and an interval more than 1e12
// standard deviations from the mean on one side; with the guard on such a
// draw returns the mean moved into the interval, with it off a NaN end
// gives NaN and a far interval is drawn as any other. A draw whose
// arithmetic overflows (an end so far out that its standardised value, or
// the draw in standard deviations times the standard deviation, is beyond
// the largest double) is made again beyond that end from the tail's
// exponential form, with one more uniform; for finite ends and mean and a
// positive scale the draw is always finite.
double tnormrnd_between(double lower, double upper, double mean, double scale,
                        const LatentGuard& guard);

// Log posterior, up to a constant, of the shape d of the penalty prior when
// the single penalty lambda2 is Gamma(d, rate rho) and d is Gamma(a, rate
// b). -1e300 (finite) when d, rho or lambda2 is not positive.
double shape_logpost_l(double d, double rho, double lambda2, double a,
                       double b);

// The same when each of the m penalty scales kappa_k is inverse gamma with
// shape d and scale rho. -1e300 when d, rho or some kappa_k is not positive.
double shape_logpost_al(double d, int m, double rho, const double* kappa,
                        double a, double b);

// The shape d of the penalty prior, its proposal step on the log scale and
// the number of proposals accepted so far.
struct ShapeState {
  double delta, mh_step;
  int accepted;
};

// One random-walk Metropolis update of delta on the log scale, with the
// step size adapted towards accept_target (gain 1/sqrt(it)) in iterations
// 1 to adapt_iter. logpost(d) is the log posterior with everything but d at
// the chain's current values. An accepted delta passes through
// delta_bound, an adapted step through step_bound. One normal, then one
// uniform.
template <class LogPost>
void delta_mh_step(ShapeState& st, LogPost logpost, double accept_target,
                   int adapt_iter, int it, const Guard& delta_bound,
                   const Guard& step_bound) {
  const double z = normrnd_();
  const double proposal = std::exp(z * st.mh_step + std::log(st.delta));
  const double current = logpost(st.delta) + std::log(st.delta);
  const double proposed = logpost(proposal) + std::log(proposal);
  const double u = unifrnd_();
  // A difference that is not a number rejects.
  const bool accept = proposed - current > std::log(u);
  if (accept) {
    st.delta = delta_bound(proposal);
    ++st.accepted;
  }
  if (it <= adapt_iter) {
    const double hit = accept ? 1.0 : 0.0;
    st.mh_step = step_bound(std::exp((hit - accept_target) *
                                         (1.0 / std::sqrt(static_cast<double>(it))) +
                                     std::log(st.mh_step)));
  }
}

// The delta step of the lasso samplers, whose penalty lambda2 is
// Gamma(delta, rate rho), and of the adaptive-lasso samplers, whose m
// penalty scales kappa are inverse gamma with shape delta and scale rho;
// delta itself is Gamma(a, rate b).
inline void lasso_delta_step(ShapeState& st, double rho, double lambda2,
                             double a, double b, double accept_target,
                             int adapt_iter, int it, const Guard& delta_bound,
                             const Guard& step_bound) {
  delta_mh_step(
      st, [=](double d) { return shape_logpost_l(d, rho, lambda2, a, b); },
      accept_target, adapt_iter, it, delta_bound, step_bound);
}

inline void adaptive_delta_step(ShapeState& st, int m, double rho,
                                const double* kappa, double a, double b,
                                double accept_target, int adapt_iter, int it,
                                const Guard& delta_bound,
                                const Guard& step_bound) {
  delta_mh_step(
      st,
      [=](double d) { return shape_logpost_al(d, m, rho, kappa, a, b); },
      accept_target, adapt_iter, it, delta_bound, step_bound);
}

// One slice-sampling update (stepping out, then shrinkage) of a scale whose
// log density is (A - 1) log x - R x - Q x^c, kept above 1e-12. At most 300
// steps out on each side and 200 shrinkage attempts; the value comes back
// unchanged when all attempts fail. A non-positive start is taken as 1.
double sigma_slice(double sigma, double A, double R, double Q, double c);

}  // namespace vesk

#endif
