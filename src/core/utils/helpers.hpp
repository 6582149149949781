// Small shared helpers: the size guard for caller-chosen allocations, and the
// producers of the indexed user layout that need no time order.
#pragma once

#include "core/measures/individual/time_ordering/user_ranges.hpp"

#include <cstdint>
#include <span>

namespace trekora {

// Throws std::bad_alloc when `count` elements of `element_bytes` bytes
// overflow 64 bits or exceed the machine's physical memory. Sizes chosen by a
// caller pass here before they are allocated: an absurd one must fail as an
// allocation failure instead of being granted by overcommit and then taking
// the process down while it is filled.
void ensure_allocatable(std::uint64_t count, std::uint64_t element_bytes);

// One user owning rows 0..length-1 in row order; no range for length 0.
GroupedRows single_user_indices(std::uint64_t length);

// Rows grouped by code (a stable counting sort: each user's rows keep their
// row order), one range per code that occurs, in ascending code order.
// Refuses num_groups = 0 and codes >= num_groups; no rows give an empty
// result before any check. Sequential.
GroupedRows indexed_user_indices(std::span<const std::uint32_t> codes, std::uint64_t num_groups);

}  // namespace trekora
