#include "core/common/allocation.hpp"

#include <limits>

#include <unistd.h>

namespace trekora::common {

namespace {

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  return p > std::numeric_limits<std::uint64_t>::max() / s ? std::numeric_limits<std::uint64_t>::max() : p * s;
}

}  // namespace

std::string allocation_failure_text(std::uint64_t bytes, const char* what) {
  return "cannot allocate " + std::to_string(bytes) + " bytes for " + what;
}

void ensure_allocatable(std::uint64_t count, std::uint64_t element_bytes, const char* what) {
  if (element_bytes != 0 && count > std::numeric_limits<std::uint64_t>::max() / element_bytes) {
    throw AllocationFailure("cannot allocate " + std::to_string(count) + " elements of " +
                            std::to_string(element_bytes) + " bytes for " + what + " (more than 2^64 bytes)");
  }
  static const std::uint64_t limit = physical_memory_bytes();
  if (count * element_bytes > limit) throw AllocationFailure(allocation_failure_text(count * element_bytes, what));
}

}  // namespace trekora::common
