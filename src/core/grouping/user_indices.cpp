#include "core/grouping/user_indices.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/uid_codes.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace trekora::grouping {

GroupedRows single_user_indices(std::uint64_t length) {
  common::ensure_allocatable(length, sizeof(std::uint64_t));
  GroupedRows result;
  if (length == 0) return result;
  result.rows.resize(length);
  std::iota(result.rows.begin(), result.rows.end(), std::uint64_t{0});
  result.ranges.push_back({0, length});
  return result;
}

common::Result<GroupedRows> indexed_user_indices(std::span<const std::uint32_t> codes, std::uint64_t num_groups) {
  const std::size_t n = codes.size();
  if (n == 0) return GroupedRows{};
  if (num_groups == 0) return common::refuse("num_groups must be greater than zero when uid codes are not empty");
  const std::uint32_t largest = largest_uid_code(codes);
  if (largest >= num_groups) return common::refuse("uid code must be less than num_groups");

  // Codes above the largest one own no rows, so the counters stop there, and
  // sparse codes are ranked first: a generous num_groups or a few huge codes
  // cannot ask for an absurd table.
  std::uint64_t groups = std::uint64_t{largest} + 1;
  std::vector<std::uint32_t> ranked;
  if (uid_codes_are_sparse(largest, n)) {
    ranked = ranked_uid_codes(codes, groups);
    codes = ranked;
  }
  common::ensure_allocatable(groups, sizeof(std::uint64_t), "the per-code row counts");
  std::vector<std::uint64_t> next_slot(groups, 0);
  // Each code and slot is checked where it is used (core/grouping/uid_codes.hpp).
  for (std::size_t r = 0; r < n; ++r) {
    const std::uint32_t code = codes[r];
    if (code < groups) ++next_slot[code];
  }

  GroupedRows result;
  std::uint64_t start = 0;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t count = next_slot[g];
    next_slot[g] = start;
    if (count > 0) {
      result.ranges.push_back({start, start + count});
      start += count;
    }
  }
  result.rows.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    const std::uint32_t code = codes[r];
    if (code >= groups) continue;
    const std::uint64_t slot = next_slot[code]++;
    if (slot < n) result.rows[slot] = r;
  }
  return result;
}

}  // namespace trekora::grouping
