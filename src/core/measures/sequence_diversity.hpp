// Sequence diversity: the share of a sequence's contiguous subsequences that
// are distinct.
//
// A sequence of n tokens has n(n+1)/2 substrings (counted by position). The
// distinct ones are counted from the suffix array SA and the longest common
// prefixes LCP of neighbouring suffixes in SA order: every suffix adds its
// prefixes, less those it shares with its predecessor,
//     D = (n - SA[0]) + Σ_{i>=1} (n - SA[i] - LCP[i]),
// and the diversity is D / (n(n+1)/2). SA comes from prefix doubling (ranks
// of the first 2k tokens from the ranks of the first k), LCP from Kasai's
// linear scan.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

// The number of distinct substrings of `tokens`.
std::uint64_t distinct_substring_count(std::span<const std::uint32_t> tokens);

// D / (n(n+1)/2); 0.0 for fewer than two tokens.
double sequence_diversity(std::span<const std::uint32_t> tokens);

// One diversity per range of `tokens`, in parallel: "range start must be less
// than or equal to range end", "range end must be within array bounds".
common::Result<std::vector<double>> sequence_diversity_users(std::span<const std::uint32_t> tokens,
                                                             std::span<const grouping::RowRange> ranges);

}  // namespace trekora::measures
