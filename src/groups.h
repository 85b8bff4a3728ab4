// Group effects: a continuous response with T terms of group effects,
//   y_i = alpha + x_i beta + sum_t z_ti' u_(t, g_t(i)) + e_i,
// e_i asymmetric Laplace as in the chain without groups, and for term t
// (q_t columns z_t, m_t groups) u_(t,j) ~ N(0, Psi_t) independently over
// its groups j. Psi_t has the prior of Huang and Wand (2013):
//   Psi_t | a ~ inverse Wishart(nu + q_t - 1, 2 nu diag(1 / a_1..a_q)),
//   a_k ~ inverse gamma(1/2, rate 1 / A_k^2),
// under which each standard deviation sqrt(Psi_kk) is half-t with nu
// degrees of freedom and scale A_k, and with nu = 2 each correlation is
// uniform on (-1, 1). A term of one column is a half-t standard deviation.
//
// The chain sees the response less the group effects (adjusted(), "the
// response" of its other steps), and this block draws, after the
// coefficients, each term in turn given the mixing variables v:
//   u:     every group's q effects jointly from their normal conditional,
//          precision Psi^-1 + (sigma / tau2) sum_i w_i z_i z_i' / v_i and
//          mean its inverse times (sigma / tau2) sum_i w_i z_i r_i / v_i,
//          r_i = y_i less the other terms' effects less
//          (xb_i + alpha) + theta v_i: q normals per group;
//   scale: for each column k, a Metropolis move of g = exp(step N(0, 1))
//          that multiplies the k-th effect of every group by g and row and
//          column k of Psi by g, and divides a_k by g^2 (Liu and Wu 1999's
//          parameter expansion,
//          the direction in which the conditional draws of u given Psi and
//          of Psi given u move slowest when the effects are small), with
//          the Jacobian of the map: one normal, one uniform per column;
//          each step adapts towards 0.44 in the first `re_adapt` sweeps;
//   Psi:   inverse Wishart(nu + q - 1 + m, 2 nu diag(1 / a) + sum_j u_j u_j')
//          by Bartlett's decomposition: per column l, a chi-square with
//          nu + q - 1 + m - l degrees of freedom (as a gamma) and the
//          normals below its diagonal;
//   a:     a_k | Psi ~ inverse gamma((nu + q) / 2,
//          rate nu (Psi^-1)_kk + 1 / A_k^2): q gammas;
//   location: for a term with a column of ones (its first such column k),
//          alpha + delta and every group's k-th effect - delta leave every
//          row's fit as it is, so delta is drawn from its normal
//          conditional given the priors alone (alpha's and the effects'):
//          precision alpha_prec + m (Psi^-1)_kk, mean the precision's
//          inverse times (Psi^-1 sum_j u_j)_k - alpha_prec (alpha -
//          alpha_mean), a flat intercept's alpha_prec being 0: one normal.
//          Without it the intercept would move against the mean of the
//          group intercepts only through the data, by tiny steps;
//   group-level predictors: for a term with a column of ones, each
//          design column c constant within every group (x_ic = g_j for the
//          rows i of group j) moves with the groups' intercepts:
//          beta_c + delta and u_(j,k) - delta g_j leave every row's fit as
//          it is, so delta is drawn from its normal conditional given the
//          priors: precision prec_c + (Psi^-1)_kk sum_j g_j^2, mean its
//          inverse times sum_j g_j (Psi^-1 u_j)_k - prec_c beta_c (a group
//          without rows counting g_j = 0): one normal;
//   slopes: likewise for each column k that a column c of the design
//          follows, x_c = a z_k + b (found when the run starts; the
//          standardised design centres what the group columns leave
//          uncentred): beta_c + delta / a, alpha - delta b / a and every
//          group's k-th effect - delta leave the fits as they are up to
//          rounding, so delta is proposed from its normal conditional given
//          the priors of beta_c, alpha and the effects, and accepted by the
//          ratio of the likelihoods given v, which makes the move exact
//          whatever the rounding: one normal, one uniform.
// The chain starts at u = 0, Psi = I and a_k = A_k^2.
#ifndef VESK_GROUPS_H
#define VESK_GROUPS_H

#include <climits>

#include "frame.h"
#include "steps.h"

namespace vesk {

// The arguments of the group effects, after those of the chain's sampler.
struct GroupArgs {
  const int *nterm, *ncol, *ngroup;
  const int* group;  // n x T, each column's values 1..m_t
  const double* z;   // n x sum(q_t)
  const double *df, *scale;
  const int* adapt;
  double *re_draws, *psi_draws;  // nkeep x sum(m_t q_t); nkeep x sum(q_t (q_t + 1) / 2)
};

// A chain without group effects: the response is the chain's own.
class NoGroups {
 public:
  static constexpr bool kGroups = false;

  NoGroups(const Frame&, const double*, const Design*, const GroupArgs&) {}

  const double* adjusted(const double* y) const { return y; }

  const double* with_effects(const double* xb) { return xb; }

  const double* effects() { return nullptr; }

  void refresh(const Frame&) {}
};

class GroupEffects {
 public:
  static constexpr bool kGroups = true;

  // y: the response, x the design (n x nvar; null for none), which stay
  // where they are for the whole run; a latent response's values change in
  // place, and refresh() follows them.
  GroupEffects(const Frame& f, const double* y, const Design* x,
               const GroupArgs& a);

  // The response less every term's effects.
  const double* adjusted(const double*) const { return adjusted_.data(); }

  // The fitted values xb with each row's group effects added,
  // xb_i + sum_t z_ti' u_(t, g_t(i)): the location of a latent response,
  // which is drawn with its row's effects.
  const double* with_effects(const double* xb);

  // Each row's group effects, sum_t z_ti' u_(t, g_t(i)) (in the buffer
  // that with_effects() fills).
  const double* effects();

  // The response less the effects again, after a latent response's
  // values (which y points to) have been drawn anew.
  void refresh(const Frame& f) { readjust(f); }

  // The coefficients' part of the chain, which the location moves change:
  // beta (nvar), xb = x beta, alpha and its prior (normal with precision
  // alpha_prec > 0, flat otherwise) and each coefficient's prior
  // precision, 1 / var[c] or, without var, `common`. Only the first
  // `movable` columns move with the group effects: the others are a smooth
  // term's, whose prior is its own.
  struct Fixed {
    double* beta;
    double* xb;
    double* alpha;
    double alpha_mean, alpha_prec;
    const double* var;
    double common;
    int movable = INT_MAX;
  };

  // Every term's draws at sweep `it` given the coefficients, the mixing
  // variables, the case weights (or null) and sigma.
  void draw(const Frame& f, const Fixed& b, const double* v, const double* w,
            double sigma, const Level& lv, int it);

  void store(const Frame& f, int j) const;

  // One draw of the effects of a chain of one term from covariance psi,
  // given the rest, outside a run: for checking their conditional against
  // a direct computation. The stream is bracketed by the caller; u
  // receives the m x q effects, group by group. False when psi does not
  // factor.
  static bool draw_once(const Frame& f, const GroupArgs& a, const double* y,
                        const double* xb, double alpha, const double* v,
                        const double* w, double sigma, const Level& lv,
                        const double* psi, double* u);

 private:
  // Term t's part of the storage below.
  struct Term {
    int index, q, m;
    int ones;  // the first column of ones, or -1
    const int* link;  // q
    const double *link_a, *link_b;
    const int* group;   // n, 1..m
    const double* z;    // n x q
    const double* scale;  // q
    const int *order, *start;  // rows by group: order[start[j]..start[j+1])
    double *u, *own, *psi, *psi_inv, *aux;  // m x q (by group), n, q x q, q x q, q
    double* step;  // q, one per scale move
    long re_at, psi_at;  // first column of the term in the outputs
  };
  Term term(int t);

  void draw_effects(const Frame& f, Term& t, const double* v, const double* w,
                    double sigma, const Level& lv);
  void draw_scale(const Frame& f, Term& t, const double* v, const double* w,
                  double sigma, const Level& lv, int it);
  void draw_covariance(Term& t);
  // the term's fitted effects z_i' u_(g(i)) into own
  void fit_effects(const Frame& f, Term& t);
  void draw_auxiliary(Term& t);
  static double pull(const Term& t, int k);
  void draw_location(Term& t, const Fixed& b);
  void draw_level(const Frame& f, Term& t, int c, const Fixed& b);
  void draw_slope(const Frame& f, Term& t, int k, const Fixed& b,
                  const double* v, const double* w, double sigma,
                  const Level& lv);
  // r_i for term t: y_i less the other terms' effects, less
  // (xb_i + alpha) + theta v_i, into partial_.
  void residuals(const Frame& f, int t, const double* xb, double alpha,
                 const double* v, const Level& lv);
  void readjust(const Frame& f);
  // The design column that z follows, x_c = a z + b, or -1.
  int follower(const Frame& f, const double* z, double& a, double& b) const;

  const double* const y_;
  const Design* const x_;
  const GroupArgs a_;
  const int n_, nterm_;
  const double nu_;
  // Prefix sums over the terms: columns, effects, q x q entries, groups + 1,
  // lower-triangle entries.
  Ints col_at_, u_at_, sq_at_, start_at_, tri_at_;
  Ints order_, start_, ones_;
  // per term and design column (nvar x T): 1 where the column is constant
  // within every group of a term with a column of ones
  Ints level_;
  // per column of every term: the design column that follows it (or -1),
  // and a and b of x_c = a z_k + b
  Ints link_;
  Reals link_a_, link_b_;
  Reals u_, own_, psi_, psi_inv_, aux_, step_;
  Reals adjusted_, partial_, work_, located_;
};

}  // namespace vesk

#endif
