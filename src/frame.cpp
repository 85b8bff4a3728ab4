#include "frame.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

Reals::Reals(std::size_t len, const char* where) {
  StorageFailure failure;
  // A length whose size in bytes does not fit in a size_t is a request
  // that cannot be met, not a smaller one.
  if (len > SIZE_MAX / sizeof(double)) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating %llu doubles: their size in bytes "
                  "overflows",
                  where, static_cast<unsigned long long>(len));
    throw failure;
  }
  const std::size_t bytes = len * sizeof(double);
  errno = 0;
  p_ = static_cast<double*>(std::malloc(bytes));
  if (p_ == nullptr) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating %lu bytes: %s", where,
                  static_cast<unsigned long>(bytes), std::strerror(errno));
    throw failure;
  }
}

Reals::~Reals() { std::free(p_); }

}  // namespace vesk
