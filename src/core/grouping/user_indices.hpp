// The producers of the indexed user layout that need no time order.
#pragma once

#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <span>

namespace trekora::grouping {

// One user owning rows 0..length-1 in row order; no range for length 0.
GroupedRows single_user_indices(std::uint64_t length);

// Rows grouped by code (a stable counting sort: each user's rows keep their
// row order), one range per code that occurs, in ascending code order.
// Refuses num_groups = 0 and codes >= num_groups; no rows give an empty
// result before any check. Codes are checked where they are used, and sparse
// codes ranked first (core/grouping/uid_codes.hpp).
common::Result<GroupedRows> indexed_user_indices(std::span<const std::uint32_t> codes, std::uint64_t num_groups);

}  // namespace trekora::grouping
