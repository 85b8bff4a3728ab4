// Random variates for the Gibbs sweeps. Each draws its uniforms and normals
// through the bridge, in the order its definition states; that order and the
// sense of every comparison decide which numbers of R's stream go where.
#ifndef VESK_GENERATORS_H
#define VESK_GENERATORS_H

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

}  // namespace vesk

#endif
