#include "core/common/uninitialized.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace trekora::common {

namespace {

// Below this the faults cost little and the buffer may share its pages.
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;
constexpr std::uintptr_t kPageBytes = 4096;

}  // namespace

void advise_huge_pages(void* memory, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (memory == nullptr || bytes < kHugePageAdviceBytes) return;
  // The advice covers whole pages: those that lie entirely in the buffer.
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + kPageBytes - 1) & ~(kPageBytes - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kPageBytes - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace trekora::common
