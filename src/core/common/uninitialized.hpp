// Vectors whose elements start unset.
//
// Some results are written in full by a later pass, in parallel: filling
// them with zeros first would be one more sequential pass over the whole
// buffer (and the page faults of all of it on one thread). Resizing a
// `UninitializedVector` leaves trivial elements as they are.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace trekora::common {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  // resize(n) value-initialises through construct(p): default-initialise
  // instead, which leaves a trivial element unset.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UninitializedVector = std::vector<T, DefaultInitAllocator<T>>;

// Asks the kernel to back the pages of a large buffer that nothing has
// touched yet with huge pages, where it offers them on request. A fresh
// buffer of many megabytes otherwise takes one page fault per 4 KiB when it
// is first written, and the faults of many threads writing at once queue on
// the process's memory map. Only a hint: without huge pages nothing changes.
void advise_huge_pages(void* memory, std::size_t bytes);

}  // namespace trekora::common
