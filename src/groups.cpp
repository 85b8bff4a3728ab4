#include "groups.h"

#include <cmath>
#include <cstddef>

#include "bridge.h"
#include "generators.h"
#include "linalg.h"

namespace vesk {
namespace {

// Prefix sums of per-term sizes: at[0] = 0, at[t + 1] = at[t] + size(t).
template <class Size>
void prefix(int nterm, Size size, Ints& at) {
  at[0] = 0;
  for (int t = 0; t < nterm; ++t) at[t + 1] = at[t] + size(t);
}

int largest(const int* v, int len) {
  int most = 0;
  for (int k = 0; k < len; ++k)
    if (v[k] > most) most = v[k];
  return most;
}

// The inverse of the symmetric positive definite q x q matrix a (its lower
// triangle read) into inv (full), through its Cholesky factor, which
// overwrites `factor`; false when a does not factor numerically.
bool invert(int q, const double* a, double* factor, double* inv) {
  for (int k = 0; k < q * q; ++k) factor[k] = a[k];
  if (!cholesky(q, q, factor)) return false;
  for (int l = 0; l < q; ++l) {
    double* col = inv + static_cast<long>(l) * q;
    for (int k = 0; k < q; ++k) col[k] = k == l ? 1.0 : 0.0;
    solve_lower(q, q, factor, col);
    solve_lower_transposed(q, q, factor, col);
  }
  return true;
}

}  // namespace

// sum over the terms of size(q_t, m_t), in size_t.
template <class Size>
std::size_t over_terms(const GroupArgs& a, Size size) {
  std::size_t sum = 0;
  for (int t = 0; t < *a.nterm; ++t)
    sum += size(static_cast<std::size_t>(a.ncol[t]),
                static_cast<std::size_t>(a.ngroup[t]));
  return sum;
}

GroupEffects::GroupEffects(const Frame& f, const double* y, const Design* x,
                           const GroupArgs& a)
    : y_(y),
      x_(x),
      a_(a),
      n_(f.n),
      nterm_(*a.nterm),
      nu_(*a.df),
      col_at_(static_cast<std::size_t>(*a.nterm) + 1, "group effects: columns"),
      u_at_(static_cast<std::size_t>(*a.nterm) + 1, "group effects: effects"),
      sq_at_(static_cast<std::size_t>(*a.nterm) + 1, "group effects: covariances"),
      start_at_(static_cast<std::size_t>(*a.nterm) + 1, "group effects: groups"),
      tri_at_(static_cast<std::size_t>(*a.nterm) + 1, "group effects: triangles"),
      order_(static_cast<std::size_t>(f.n) * *a.nterm,
             "group effects: rows by group"),
      start_(over_terms(a, [](std::size_t, std::size_t m) { return m + 1; }),
             "group effects: group starts"),
      ones_(static_cast<std::size_t>(*a.nterm), "group effects: columns of ones"),
      level_(static_cast<std::size_t>(f.nvar) * *a.nterm,
             "group effects: group-level columns"),
      link_(over_terms(a, [](std::size_t q, std::size_t) { return q; }),
            "group effects: linked columns"),
      link_a_(over_terms(a, [](std::size_t q, std::size_t) { return q; }),
              "group effects: linked columns"),
      link_b_(over_terms(a, [](std::size_t q, std::size_t) { return q; }),
              "group effects: linked columns"),
      u_(over_terms(a, [](std::size_t q, std::size_t m) { return m * q; }),
         "group effects: effects"),
      own_(static_cast<std::size_t>(f.n) * *a.nterm,
           "group effects: fitted effects"),
      psi_(over_terms(a, [](std::size_t q, std::size_t) { return q * q; }),
           "group effects: covariances"),
      psi_inv_(over_terms(a, [](std::size_t q, std::size_t) { return q * q; }),
               "group effects: inverse covariances"),
      aux_(over_terms(a, [](std::size_t q, std::size_t) { return q; }),
           "group effects: auxiliary scales"),
      step_(over_terms(a, [](std::size_t q, std::size_t) { return q; }),
            "group effects: scale steps"),
      adjusted_(static_cast<std::size_t>(f.n), "group effects: adjusted response"),
      partial_(static_cast<std::size_t>(f.n), "group effects: partial residuals"),
      work_(4 * static_cast<std::size_t>(largest(a.ncol, *a.nterm)) *
                    static_cast<std::size_t>(largest(a.ncol, *a.nterm)) +
                3 * static_cast<std::size_t>(largest(a.ncol, *a.nterm)),
            "group effects: work"),
      located_(static_cast<std::size_t>(f.n), "group effects: located fits") {
  const int* q = a.ncol;
  const int* m = a.ngroup;
  prefix(nterm_, [&](int t) { return q[t]; }, col_at_);
  prefix(nterm_, [&](int t) { return m[t] * q[t]; }, u_at_);
  prefix(nterm_, [&](int t) { return q[t] * q[t]; }, sq_at_);
  prefix(nterm_, [&](int t) { return m[t] + 1; }, start_at_);
  prefix(nterm_, [&](int t) { return q[t] * (q[t] + 1) / 2; }, tri_at_);
  for (int t = 0; t < nterm_; ++t) {
    Term u = term(t);
    // rows by group, in ascending order within each group (a counting sort)
    int* start = start_.data() + start_at_[t];
    int* order = order_.data() + static_cast<long>(t) * f.n;
    for (int j = 0; j <= u.m; ++j) start[j] = 0;
    for (int i = 0; i < f.n; ++i) ++start[u.group[i]];
    for (int j = 0; j < u.m; ++j) start[j + 1] += start[j];
    for (int i = 0; i < f.n; ++i) order[start[u.group[i] - 1]++] = i;
    for (int j = u.m; j > 0; --j) start[j] = start[j - 1];
    start[0] = 0;
    for (int k = 0; k < u.m * u.q; ++k) u.u[k] = 0.0;
    for (int i = 0; i < f.n; ++i) u.own[i] = 0.0;
    for (int k = 0; k < u.q * u.q; ++k)
      u.psi[k] = u.psi_inv[k] = k % (u.q + 1) == 0 ? 1.0 : 0.0;
    for (int k = 0; k < u.q; ++k) u.aux[k] = u.scale[k] * u.scale[k];
    for (int k = 0; k < u.q; ++k) u.step[k] = 0.1;
    ones_[t] = -1;
    for (int k = u.q - 1; k >= 0; --k) {
      const double* zk = u.z + static_cast<long>(k) * f.n;
      int i = 0;
      while (i < f.n && zk[i] == 1.0) ++i;
      if (i == f.n) ones_[t] = k;
    }
    for (int c = 0; c < f.nvar; ++c) {
      int& level = level_[static_cast<long>(t) * f.nvar + c];
      level = ones_[t] >= 0 && x_ != nullptr ? 1 : 0;
      for (int j = 0; j < u.m && level; ++j)
        for (int at = start[j]; at < start[j + 1] && level; ++at)
          level = x_->at(order[at], c) == x_->at(order[start[j]], c) ? 1 : 0;
    }
    for (int k = 0; k < u.q; ++k) {
      const int at = col_at_[t] + k;
      link_[at] = -1;
      link_a_[at] = link_b_[at] = 0.0;
      if (k != ones_[t]) link_[at] = follower(f, u.z + static_cast<long>(k) * f.n,
                                              link_a_[at], link_b_[at]);
    }
  }
  for (int i = 0; i < f.n; ++i) adjusted_[i] = y[i];
}

int GroupEffects::follower(const Frame& f, const double* z, double& a,
                           double& b) const {
  if (x_ == nullptr) return -1;
  double zm = 0.0;
  for (int i = 0; i < f.n; ++i) zm += z[i];
  zm = zm / f.n;
  double zz = 0.0;
  for (int i = 0; i < f.n; ++i) zz += (z[i] - zm) * (z[i] - zm);
  if (!(zz > 0.0)) return -1;
  for (int c = 0; c < f.nvar; ++c) {
    double xm = 0.0, xz = 0.0;
    x_->each(c, 0, f.n, [&](std::size_t, double xi) { xm += xi; });
    xm = xm / f.n;
    x_->each(c, 0, f.n,
             [&](std::size_t i, double xi) { xz += (xi - xm) * (z[i] - zm); });
    const double slope = xz / zz, shift = xm - slope * zm;
    if (!(slope != 0.0) || !std::isfinite(slope)) continue;
    bool follows = true;
    for (int i = 0; i < f.n && follows; ++i) {
      const double xi = x_->at(i, c);
      follows = std::fabs(xi - (slope * z[i] + shift)) <=
                1e-9 * (std::fabs(xi) + 1.0);
    }
    if (!follows) continue;
    a = slope;
    b = shift;
    return c;
  }
  return -1;
}

GroupEffects::Term GroupEffects::term(int t) {
  Term u;
  u.index = t;
  u.q = a_.ncol[t];
  u.m = a_.ngroup[t];
  u.ones = ones_[t];
  u.link = link_.data() + col_at_[t];
  u.link_a = link_a_.data() + col_at_[t];
  u.link_b = link_b_.data() + col_at_[t];
  u.group = a_.group + static_cast<long>(t) * n_;
  u.z = a_.z + static_cast<long>(col_at_[t]) * n_;
  u.scale = a_.scale + col_at_[t];
  u.order = order_.data() + static_cast<long>(t) * n_;
  u.start = start_.data() + start_at_[t];
  u.u = u_.data() + u_at_[t];
  u.own = own_.data() + static_cast<long>(t) * n_;
  u.psi = psi_.data() + sq_at_[t];
  u.psi_inv = psi_inv_.data() + sq_at_[t];
  u.aux = aux_.data() + col_at_[t];
  u.step = step_.data() + col_at_[t];
  u.re_at = u_at_[t];
  u.psi_at = tri_at_[t];
  return u;
}

void GroupEffects::draw(const Frame& f, const Fixed& b, const double* v,
                        const double* w, double sigma, const Level& lv,
                        int it) {
  for (int t = 0; t < nterm_; ++t) {
    Term u = term(t);
    residuals(f, t, b.xb, *b.alpha, v, lv);
    draw_effects(f, u, v, w, sigma, lv);
    draw_scale(f, u, v, w, sigma, lv, it);
    draw_covariance(u);
    draw_auxiliary(u);
    if (u.ones >= 0) {
      draw_location(u, b);
      for (int c = 0; c < f.nvar && c < b.movable; ++c)
        if (level_[static_cast<long>(t) * f.nvar + c]) draw_level(f, u, c, b);
      fit_effects(f, u);
    }
    bool linked = false;
    for (int k = 0; k < u.q; ++k)
      linked = linked || (u.link[k] >= 0 && u.link[k] < b.movable);
    if (!linked) continue;
    // the whole residual of every row, which the slope moves keep
    residuals(f, t, b.xb, *b.alpha, v, lv);
    for (int i = 0; i < f.n; ++i) partial_[i] = partial_[i] - u.own[i];
    for (int k = 0; k < u.q; ++k)
      if (u.link[k] >= 0 && u.link[k] < b.movable)
        draw_slope(f, u, k, b, v, w, sigma, lv);
  }
  readjust(f);
}

void GroupEffects::residuals(const Frame& f, int t, const double* xb,
                             double alpha, const double* v, const Level& lv) {
  for (int i = 0; i < f.n; ++i) {
    double base = y_[i];
    for (int s = 0; s < nterm_; ++s)
      if (s != t) base = base - own_[static_cast<long>(s) * f.n + i];
    partial_[i] = (base - (xb[i] + alpha)) - lv.theta * v[i];
  }
}

const double* GroupEffects::with_effects(const double* xb) {
  for (int i = 0; i < n_; ++i) {
    double fit = xb[i];
    for (int s = 0; s < nterm_; ++s)
      fit = fit + own_[static_cast<long>(s) * n_ + i];
    located_[i] = fit;
  }
  return located_.data();
}

const double* GroupEffects::effects() {
  for (int i = 0; i < n_; ++i) {
    double fit = 0.0;
    for (int s = 0; s < nterm_; ++s)
      fit = fit + own_[static_cast<long>(s) * n_ + i];
    located_[i] = fit;
  }
  return located_.data();
}

void GroupEffects::readjust(const Frame& f) {
  for (int i = 0; i < f.n; ++i) {
    double base = y_[i];
    for (int s = 0; s < nterm_; ++s)
      base = base - own_[static_cast<long>(s) * f.n + i];
    adjusted_[i] = base;
  }
}

// Each group's effects from their joint normal conditional:
//   P = Psi^-1 + (sigma / tau2) sum_i w_i z_i z_i' / v_i,
//   b = (sigma / tau2) sum_i w_i z_i r_i / v_i,
//   u = P^-1 b + L'^-1 e,  P = L L',  e ~ N(0, I_q),
// over the group's rows in ascending order. A group whose P does not
// factor numerically keeps its effects.
void GroupEffects::draw_effects(const Frame& f, Term& t, const double* v,
                                const double* w, double sigma,
                                const Level& lv) {
  const int q = t.q;
  double* prec = work_.data();
  double* mean = prec + q * q;
  double* dev = mean + q;
  const double c = sigma / lv.tau2;
  for (int j = 0; j < t.m; ++j) {
    for (int k = 0; k < q * q; ++k) prec[k] = 0.0;
    for (int k = 0; k < q; ++k) mean[k] = 0.0;
    for (int at = t.start[j]; at < t.start[j + 1]; ++at) {
      const int i = t.order[at];
      const double wv = (w == nullptr ? 1.0 : w[i]) / v[i];
      for (int l = 0; l < q; ++l) {
        const double zl = t.z[static_cast<long>(l) * f.n + i];
        mean[l] += wv * (zl * partial_[i]);
        for (int k = l; k < q; ++k)
          prec[l * q + k] += wv * (t.z[static_cast<long>(k) * f.n + i] * zl);
      }
    }
    for (int l = 0; l < q; ++l) {
      mean[l] = c * mean[l];
      for (int k = l; k < q; ++k)
        prec[l * q + k] = t.psi_inv[l * q + k] + c * prec[l * q + k];
    }
    for (int k = 0; k < q; ++k) dev[k] = normrnd_();
    if (!cholesky(q, q, prec)) continue;
    solve_lower(q, q, prec, mean);
    for (int k = 0; k < q; ++k) mean[k] = mean[k] + dev[k];
    solve_lower_transposed(q, q, prec, mean);
    for (int k = 0; k < q; ++k) t.u[j * q + k] = mean[k];
  }
  fit_effects(f, t);
}

void GroupEffects::fit_effects(const Frame& f, Term& t) {
  const int q = t.q;
  for (int i = 0; i < f.n; ++i) {
    const double* uj = t.u + (t.group[i] - 1) * q;
    double fit = 0.0;
    for (int k = 0; k < q; ++k)
      fit += t.z[static_cast<long>(k) * f.n + i] * uj[k];
    t.own[i] = fit;
  }
}

// The scale moves, one per column k of the term: g = exp(l) multiplies
// the k-th effect of every group and row and column k of Psi (Psi_kk by
// g^2), and divides a_k by g^2, so that the inverse Wishart's scale
// 2 nu / a_k follows Psi: only the likelihood and a_k's own prior resist
// the move. With h_i = z_ik u_(g(i),k) and s_i the partial residual less
// the term's other columns' effects, the log target ratio is
//   -(A / 2)(g^2 - 1) + B (g - 1) + l - (g^2 - 1) / (A_k^2 a_k),
//   A = (sigma / tau2) sum_i w_i h_i^2 / v_i,
//   B = (sigma / tau2) sum_i w_i h_i s_i / v_i,
// the likelihood's part, then the Jacobian's and the priors' (of u, Psi
// and a_k) together.
void GroupEffects::draw_scale(const Frame& f, Term& t, const double* v,
                              const double* w, double sigma, const Level& lv,
                              int it) {
  const int q = t.q;
  const double c = sigma / lv.tau2;
  for (int k = 0; k < q; ++k) {
    const double* zk = t.z + static_cast<long>(k) * f.n;
    double sa = 0.0, sb = 0.0;
    for (int i = 0; i < f.n; ++i) {
      const double wv = (w == nullptr ? 1.0 : w[i]) / v[i];
      const double h = zk[i] * t.u[(t.group[i] - 1) * q + k];
      sa += wv * (h * h);
      sb += wv * (h * (partial_[i] - (t.own[i] - h)));
    }
    const double l = t.step[k] * normrnd_();
    const double g = std::exp(l);
    const double g2 = g * g;
    const double log_ratio =
        (((c * sa) * ((g2 - 1.0) / -2.0) + (c * sb) * (g - 1.0)) + l) -
        (g2 - 1.0) / ((t.scale[k] * t.scale[k]) * t.aux[k]);
    const bool accept = log_ratio > std::log(unifrnd_());
    if (accept) {
      for (int j = 0; j < t.m; ++j) t.u[j * q + k] = g * t.u[j * q + k];
      t.aux[k] = t.aux[k] / g2;
      for (int r = 0; r < q; ++r) {
        const double by = r == k ? g2 : g;
        t.psi[k * q + r] = by * t.psi[k * q + r];
        t.psi_inv[k * q + r] = t.psi_inv[k * q + r] / by;
        if (r == k) continue;
        t.psi[r * q + k] = by * t.psi[r * q + k];
        t.psi_inv[r * q + k] = t.psi_inv[r * q + k] / by;
      }
      fit_effects(f, t);
    }
    if (it <= *a_.adapt) adapt_step(t.step[k], accept, kOneDimensionalTarget, it);
  }
}

// Psi ~ inverse Wishart(df, M), df = nu + q - 1 + m,
// M = 2 nu diag(1 / a) + sum_j u_j u_j': with M = C C' and the Bartlett
// factor A of a Wishart(df, I) draw (A_ll^2 chi-square with df - l degrees
// of freedom, normals below the diagonal, column by column),
// Psi = G' G with G = A^-1 C'.
void GroupEffects::draw_covariance(Term& t) {
  const int q = t.q;
  double* m = work_.data();
  double* bart = m + q * q;
  double* g = bart + q * q;
  double* inv = g + q * q;
  for (int l = 0; l < q; ++l)
    for (int k = l; k < q; ++k) {
      double sum = 0.0;
      for (int j = 0; j < t.m; ++j) sum += t.u[j * q + k] * t.u[j * q + l];
      m[l * q + k] = k == l ? (nu_ + nu_) / t.aux[k] + sum : sum;
    }
  const double df = (nu_ + static_cast<double>(q - 1)) + static_cast<double>(t.m);
  for (int k = 0; k < q * q; ++k) bart[k] = 0.0;
  for (int l = 0; l < q; ++l) {
    bart[l * q + l] = std::sqrt(gamrnd((df - static_cast<double>(l)) / 2.0, 2.0));
    for (int k = l + 1; k < q; ++k) bart[l * q + k] = normrnd_();
  }
  // C, the lower factor of M; a failure keeps Psi as it is
  if (!cholesky(q, q, m)) return;
  // G = A^-1 C': column l of C' is row l of C
  for (int l = 0; l < q; ++l) {
    double* col = g + l * q;
    // row l of C has entries C[l][k] = m[k * q + l] for k <= l
    for (int k = 0; k < q; ++k) col[k] = k <= l ? m[k * q + l] : 0.0;
    solve_lower(q, q, bart, col);
  }
  // the new Psi into bart, its inverse into inv (m is scratch now); Psi
  // stays as it is should the draw not invert numerically
  double* psi = bart;
  for (int l = 0; l < q; ++l)
    for (int k = 0; k < q; ++k) {
      double sum = 0.0;
      for (int r = 0; r < q; ++r) sum += g[k * q + r] * g[l * q + r];
      psi[l * q + k] = sum;
    }
  if (!invert(q, psi, m, inv)) return;
  for (int k = 0; k < q * q; ++k) {
    t.psi[k] = psi[k];
    t.psi_inv[k] = inv[k];
  }
}

// a_k | Psi ~ inverse gamma((nu + q) / 2, rate nu (Psi^-1)_kk + 1 / A_k^2).
void GroupEffects::draw_auxiliary(Term& t) {
  const int q = t.q;
  const double shape = (nu_ + static_cast<double>(q)) / 2.0;
  for (int k = 0; k < q; ++k) {
    const double rate =
        nu_ * t.psi_inv[k * q + k] + 1.0 / (t.scale[k] * t.scale[k]);
    t.aux[k] = 1.0 / gamrnd(shape, 1.0 / rate);
  }
}

// (Psi^-1 sum_j u_j)_k: what the effects' prior adds to P times the mean
// of a shift of their k-th column.
double GroupEffects::pull(const Term& t, int k) {
  const int q = t.q;
  double lin = 0.0;
  for (int l = 0; l < q; ++l) {
    double sum = 0.0;
    for (int j = 0; j < t.m; ++j) sum += t.u[j * q + l];
    lin += t.psi_inv[l * q + k] * sum;
  }
  return lin;
}

void GroupEffects::draw_location(Term& t, const Fixed& b) {
  const int q = t.q, k = t.ones;
  double& alpha = *b.alpha;
  const double alpha_mean = b.alpha_mean, alpha_prec = b.alpha_prec;
  double lin = pull(t, k);
  double prec = static_cast<double>(t.m) * t.psi_inv[k * q + k];
  if (alpha_prec > 0.0) {
    prec = alpha_prec + prec;
    lin = lin - alpha_prec * (alpha - alpha_mean);
  }
  const double delta = lin / prec + std::sqrt(1.0 / prec) * normrnd_();
  alpha = alpha + delta;
  for (int j = 0; j < t.m; ++j) t.u[j * q + k] = t.u[j * q + k] - delta;
}

void GroupEffects::draw_level(const Frame& f, Term& t, int c, const Fixed& b) {
  const int q = t.q, k = t.ones;
  const double prec_c = b.var == nullptr ? b.common : 1.0 / b.var[c];
  double squares = 0.0, lin = 0.0;
  for (int j = 0; j < t.m; ++j) {
    if (t.start[j] == t.start[j + 1]) continue;
    const double g = x_->at(t.order[t.start[j]], c);
    double row = 0.0;
    for (int l = 0; l < q; ++l) row += t.psi_inv[l * q + k] * t.u[j * q + l];
    squares += g * g;
    lin += g * row;
  }
  const double prec = prec_c + t.psi_inv[k * q + k] * squares;
  lin = lin - prec_c * b.beta[c];
  const double delta = lin / prec + std::sqrt(1.0 / prec) * normrnd_();
  b.beta[c] = b.beta[c] + delta;
  double* xb = b.xb;
  x_->each(c, 0, f.n,
           [=](std::size_t i, double xi) { xb[i] = xb[i] + xi * delta; });
  for (int j = 0; j < t.m; ++j) {
    if (t.start[j] == t.start[j + 1]) continue;
    const double g = x_->at(t.order[t.start[j]], c);
    t.u[j * q + k] = t.u[j * q + k] - delta * g;
  }
}

// The slope move of column k, which design column c = link[k] follows:
// delta's conditional given the priors alone has precision
//   P = prec_c / a^2 + alpha_prec b^2 / a^2 + m (Psi^-1)_kk
// and P times its mean is
//   -prec_c beta_c / a + alpha_prec (alpha - alpha_mean) b / a
//   + (Psi^-1 sum_j u_j)_k;
// the proposal is accepted by the ratio of the likelihoods given v, from
// the rows' residuals r_i and their changes d_i = x_ic delta / a -
// delta b / a - z_ik delta.
void GroupEffects::draw_slope(const Frame& f, Term& t, int k, const Fixed& b,
                              const double* v, const double* w, double sigma,
                              const Level& lv) {
  const int q = t.q, c = t.link[k];
  const double a = t.link_a[k], shift = t.link_b[k];
  const double prec_c = b.var == nullptr ? b.common : 1.0 / b.var[c];
  double lin = pull(t, k);
  double prec = prec_c / (a * a) + static_cast<double>(t.m) * t.psi_inv[k * q + k];
  lin = lin - prec_c * b.beta[c] / a;
  if (b.alpha_prec > 0.0) {
    prec = prec + b.alpha_prec * (shift * shift) / (a * a);
    lin = lin + b.alpha_prec * (*b.alpha - b.alpha_mean) * shift / a;
  }
  const double delta = lin / prec + std::sqrt(1.0 / prec) * normrnd_();
  const double d_beta = delta / a, d_alpha = -(delta * shift) / a;
  const double* zk = t.z + static_cast<long>(k) * f.n;
  double* partial = partial_.data();
  double change = 0.0;
  x_->each(c, 0, f.n, [&](std::size_t i, double xi) {
    const double d = (xi * d_beta + d_alpha) - zk[i] * delta;
    const double r = partial[i];
    const double wv = (w == nullptr ? 1.0 : w[i]) / v[i];
    change += wv * ((r * r) - (r - d) * (r - d));
  });
  const double log_ratio = (sigma / (lv.tau2 + lv.tau2)) * change;
  if (!(log_ratio > std::log(unifrnd_()))) return;
  b.beta[c] = b.beta[c] + d_beta;
  *b.alpha = *b.alpha + d_alpha;
  double* xb = b.xb;
  x_->each(c, 0, f.n, [=](std::size_t i, double xi) {
    xb[i] = xb[i] + xi * d_beta;
    partial[i] = partial[i] - ((xi * d_beta + d_alpha) - zk[i] * delta);
  });
  for (int j = 0; j < t.m; ++j) t.u[j * q + k] = t.u[j * q + k] - delta;
  fit_effects(f, t);
}

bool GroupEffects::draw_once(const Frame& f, const GroupArgs& a,
                             const double* y, const double* xb, double alpha,
                             const double* v, const double* w, double sigma,
                             const Level& lv, const double* psi, double* u) {
  GroupEffects groups(f, y, nullptr, a);
  Term t = groups.term(0);
  const int q = t.q;
  for (int k = 0; k < q * q; ++k) t.psi[k] = psi[k];
  double* factor = groups.work_.data();
  if (!invert(q, t.psi, factor, t.psi_inv)) return false;
  groups.residuals(f, 0, xb, alpha, v, lv);
  groups.draw_effects(f, t, v, w, sigma, lv);
  for (int k = 0; k < t.m * q; ++k) u[k] = t.u[k];
  return true;
}

void GroupEffects::store(const Frame& f, int j) const {
  const long total_u = u_at_[nterm_];
  for (long k = 0; k < total_u; ++k) a_.re_draws[k * f.nkeep + j] = u_[k];
  for (int t = 0; t < nterm_; ++t) {
    const int q = a_.ncol[t];
    const double* psi = psi_.data() + sq_at_[t];
    long at = tri_at_[t];
    for (int l = 0; l < q; ++l)
      for (int k = l; k < q; ++k)
        a_.psi_draws[at++ * f.nkeep + j] = psi[l * q + k];
  }
}

}  // namespace vesk
