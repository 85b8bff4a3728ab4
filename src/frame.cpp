#include "frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

Reals::Reals(std::size_t len, const char* where) {
  const std::size_t bytes = len * sizeof(double);
  errno = 0;
  p_ = static_cast<double*>(std::malloc(bytes));
  if (p_ == nullptr) {
    StorageFailure failure;
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating %lu bytes: %s", where,
                  static_cast<unsigned long>(bytes), std::strerror(errno));
    throw failure;
  }
}

Reals::~Reals() { std::free(p_); }

}  // namespace vesk
