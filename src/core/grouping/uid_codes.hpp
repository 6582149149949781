// Uid codes as the counting sorts use them.
//
// The codes decide where rows are written (they index the count tables), so
// they are taken once into a private copy: a caller who rewrites the borrowed
// column during the call then gets a wrong grouping at worst, never a write
// outside a table. The copy also carries the largest code, found in the same
// pass.
//
// The tables of a counting sort have one entry per code up to the largest.
// When that is far above the row count (a few rows with huge codes), the
// codes are replaced by their rank among the distinct codes present: ranks
// keep the order of the codes, so the grouping is the same, and the tables
// are sized by the rows instead of by the values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::grouping {

struct PrivateCodes {
  std::vector<std::uint32_t> codes;
  std::uint64_t largest = 0;  // the largest code before any ranking (0 for no rows)
  std::uint64_t groups = 0;   // one past the largest code of `codes` (after ranking)
};

// The copy and its largest code (in parallel over chunks).
PrivateCodes copy_uid_codes(std::span<const std::uint32_t> codes);

// Ranks the codes in place when one past the largest is well above the row
// count (see kSparseCodeSlack), and sets `groups` either way.
void rank_sparse_uid_codes(PrivateCodes& codes);

// Codes are ranked when one past the largest exceeds 2 n + this.
inline constexpr std::uint64_t kSparseCodeSlack = std::uint64_t{1} << 16;

}  // namespace trekora::grouping
