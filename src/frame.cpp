#include "frame.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {
template <class T>
constexpr const char* element_name() {
  return sizeof(T) == sizeof(double) ? "doubles" : "integers";
}
}  // namespace

template <class T>
Block<T>::Block(std::size_t len, const char* where) {
  StorageFailure failure;
  // A length whose size in bytes does not fit in a size_t is a request
  // that cannot be met, not a smaller one.
  if (len > SIZE_MAX / sizeof(T)) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating %llu %s: their size in bytes "
                  "overflows",
                  where, static_cast<unsigned long long>(len), element_name<T>());
    throw failure;
  }
  const std::size_t bytes = len * sizeof(T);
  errno = 0;
  p_ = static_cast<T*>(std::malloc(bytes));
  if (p_ == nullptr) {
    std::snprintf(failure.text, sizeof failure.text,
                  "%s: Error allocating %lu bytes: %s", where,
                  static_cast<unsigned long>(bytes), std::strerror(errno));
    throw failure;
  }
}

template <class T>
Block<T>::~Block() {
  std::free(p_);
}

template class Block<double>;
template class Block<int>;

}  // namespace vesk
