// Zero-filled memory for large tables probed at random.
//
// A table of millions of slots, probed at random, pays for its pages twice:
// once to fault them in (a value-initialising fill touches every page up
// front, on one thread) and once per probe in TLB misses. Memory mapped
// straight from the kernel is already zero, so a table whose empty slot is
// all zero bits needs no fill pass, and its pages come in where and when
// they are first probed, on whichever thread probes them. Where the kernel
// offers transparent huge pages on request, a large table asks for them:
// one 2 MiB page covers what 512 small ones would, and far fewer probes
// miss the TLB.
#pragma once

#include "core/common/allocation.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace trekora::common {

namespace zeroed_detail {

// `bytes` of zeroed memory (huge pages asked for when it is large); throws
// AllocationFailure naming `what` when it cannot be had.
void* allocate_zeroed(std::size_t bytes, const char* what);
void release_zeroed(void* memory, std::size_t bytes);

}  // namespace zeroed_detail

// `count` elements whose all-zero bit pattern is their initial value.
template <class T>
class ZeroedTable {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ZeroedTable() = default;
  ZeroedTable(std::size_t count, const char* what)
      : data_(static_cast<T*>(
            zeroed_detail::allocate_zeroed((ensure_allocatable(count, sizeof(T), what), count * sizeof(T)), what))),
        count_(count) {}
  ZeroedTable(ZeroedTable&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  ZeroedTable& operator=(ZeroedTable&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ZeroedTable(const ZeroedTable&) = delete;
  ZeroedTable& operator=(const ZeroedTable&) = delete;
  ~ZeroedTable() { release(); }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }
  std::size_t size() const { return count_; }

 private:
  void release() {
    if (data_ != nullptr) zeroed_detail::release_zeroed(data_, count_ * sizeof(T));
    data_ = nullptr;
    count_ = 0;
  }

  T* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace trekora::common
