// The design as the chains and the checks before them read it: n rows and
// p columns, held either as a column-major matrix, read as it lies, or as
// p separate columns that are standardised as they are read,
//   x_ik = (raw_k[i] - center[k]) / scale[k],
// the arithmetic of the standardisation in place (columns.h), so that
// either gives the same doubles. The second lets a large design be sampled
// from the data's own columns, without a standardised copy beside them.
#ifndef VESK_DESIGN_H
#define VESK_DESIGN_H

#include <cstddef>

namespace vesk {

class Design {
 public:
  Design() = default;

  // A column-major n x p matrix.
  Design(std::size_t n, int p, const double* x) : n_(n), p_(p), x_(x) {}

  // Columns columns[0..p) of n values each, standardised by center and
  // scale when these are given (both or neither).
  Design(std::size_t n, int p, const double* const* columns,
         const double* center, const double* scale)
      : n_(n), p_(p), columns_(columns), center_(center), scale_(scale) {}

  std::size_t rows() const { return n_; }
  int cols() const { return p_; }
  bool empty() const { return x_ == nullptr && columns_ == nullptr; }

  // Column k as it lies, before any standardisation.
  const double* raw(int k) const {
    return columns_ != nullptr ? columns_[k]
                               : x_ + static_cast<std::size_t>(k) * n_;
  }

  // f(i, x_ik) for rows i = lo, ..., hi - 1, in that order.
  template <class F>
  void each(int k, std::size_t lo, std::size_t hi, F f) const {
    const double* c = raw(k);
    if (center_ == nullptr) {
      for (std::size_t i = lo; i < hi; ++i) f(i, c[i]);
      return;
    }
    const double m = center_[k], s = scale_[k];
    for (std::size_t i = lo; i < hi; ++i) f(i, (c[i] - m) / s);
  }

  // x_ik.
  double at(std::size_t i, int k) const {
    const double v = raw(k)[i];
    return center_ == nullptr ? v : (v - center_[k]) / scale_[k];
  }

 private:
  std::size_t n_ = 0;
  int p_ = 0;
  const double* x_ = nullptr;
  const double* const* columns_ = nullptr;
  const double *center_ = nullptr, *scale_ = nullptr;
};

}  // namespace vesk

#endif
