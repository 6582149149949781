#include "core/common/zeroed_table.hpp"

#include "core/common/allocation.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace trekora::common {

namespace {

// Below this a table is served by the allocator like any buffer; above it
// the mapping (and its huge pages) pays for its system calls.
constexpr std::size_t kMappedBytes = std::size_t{4} << 20;

}  // namespace

namespace zeroed_detail {

void* allocate_zeroed(std::size_t bytes, const char* what) {
  if (bytes == 0) return nullptr;
  if (bytes < kMappedBytes) {
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) throw AllocationFailure(allocation_failure_text(bytes, what));
    return memory;
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw AllocationFailure(allocation_failure_text(bytes, what));
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the table works the same.
  madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  return memory;
}

void release_zeroed(void* memory, std::size_t bytes) {
  if (bytes < kMappedBytes) std::free(memory);
  else munmap(memory, bytes);
}

}  // namespace zeroed_detail

}  // namespace trekora::common
