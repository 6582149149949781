// Uid codes as the counting sorts use them.
//
// The codes decide where rows are written (they index the count tables), and
// they are borrowed: another thread may rewrite them during the call. So the
// counting sorts check every code where they use it, and every slot before
// they write it; a caller who races with the call then gets a wrong
// grouping at worst, never a write outside a table.
//
// The tables of a counting sort have one entry per code up to the largest.
// When that is far above the row count (a few rows with huge codes), the
// codes are replaced, in a private copy, by their rank among the distinct
// codes present: ranks keep the order of the codes, so the grouping is the
// same, and the tables are sized by the rows instead of by the values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::grouping {

// The largest code (0 for no rows), in parallel over chunks.
std::uint32_t largest_uid_code(std::span<const std::uint32_t> codes);

// Whether a table of `largest + 1` entries would be far larger than needed
// for `rows` rows, so that ranking pays.
inline bool uid_codes_are_sparse(std::uint64_t largest, std::uint64_t rows) {
  constexpr std::uint64_t kSlack = std::uint64_t{1} << 16;
  return largest + 1 > 2 * rows + kSlack;
}

// A private copy of the codes with each replaced by its rank among the
// distinct codes of the copy; `groups` is set to the number of distinct codes.
std::vector<std::uint32_t> ranked_uid_codes(std::span<const std::uint32_t> codes, std::uint64_t& groups);

}  // namespace trekora::grouping
