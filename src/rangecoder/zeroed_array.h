// Fixed-size tables for the slow coder's models. ZeroedArray starts zero
// without being written: it comes from calloc, whose fresh pages the system
// hands out already zero, so a table of which one image touches a little
// costs only that little. ScratchArray is not initialised at all, for tables
// whose every entry is set before it is read. Trivially copyable types only.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/page_alloc.h"

namespace kwz {

template <typename T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ZeroedArray(size_t n, bool zero = true) : data_(nullptr, Free{n * sizeof(T)}), size_(n) {
    // Large tables come in whole pages of their own (zero from the system);
    // small ones from the heap.
    void* p;
    if (n * sizeof(T) >= LargeTable) {
      p = LargePageAlloc(n * sizeof(T));
    } else {
      p = zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
      if (p == nullptr) throw std::bad_alloc();
    }
    data_.reset(static_cast<T*>(p));
  }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  T* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t LargeTable = size_t{1} << 20;
  struct Free {
    size_t bytes;
    void operator()(T* p) const {
      if (bytes >= LargeTable) {
        PageFree(p, bytes);
      } else {
        std::free(p);
      }
    }
  };
  std::unique_ptr<T, Free> data_;
  size_t size_;
};

}  // namespace kwz

namespace kwz {

template <typename T>
class ScratchArray : public ZeroedArray<T> {
 public:
  explicit ScratchArray(size_t n) : ZeroedArray<T>(n, false) {}
};

}  // namespace kwz
