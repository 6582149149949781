// Real entropy of a sequence of visited locations, and the predictability
// bound it gives.
//
// The Lempel-Ziv estimate of the entropy rate of x[0..n) is
//     S = (n / Σ Λ[j]) · log2(n),
// where Λ[0] = Λ[1] = 1 and, for j >= 2, Λ[j] = 1 + the length of the
// longest suffix of x[0..j-1] that also ends at an earlier position (the
// two occurrences may overlap). Λ[j] - 1 is the longest common suffix of
// x[0..j-1] with any shorter prefix x[0..a], a < j-1.
//
// The textbook evaluation compares every pair of end positions, O(n²). A
// suffix automaton built over the sequence one token at a time gives the
// same numbers in O(n) hash operations: after appending x[b], the state of
// the whole prefix links to the longest suffix of x[0..b] whose end
// positions include one before b, and that suffix's length is exactly
// max over a < b of the common suffix of x[0..a] and x[0..b].
//
// The predictability Π of a user with N distinct locations is the solution
// of Fano's equation (1 - Π) · log2(N - 1) + H(Π) = S, found by bisection.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

// Σ Λ[j] over the sequence (0 for fewer than two tokens).
std::uint64_t lempel_ziv_match_sum(std::span<const std::uint32_t> tokens);

// The Lempel-Ziv estimate in bits, unclamped; 0.0 for fewer than two tokens.
double lempel_ziv_entropy(std::span<const std::uint32_t> tokens);

// The predictability of entropy S (already clamped to [0, log2 N]) over
// N >= 2 distinct locations.
double fano_max_predictability(double entropy, std::uint64_t distinct);

struct PredictabilityRecord {
  double entropy = 0.0;
  double predictability = 1.0;
  std::uint64_t distinct = 0;
  std::uint64_t length = 0;
};

// One record for the token sequence of one user.
PredictabilityRecord predictability_record(std::span<const std::uint32_t> tokens);

// Per range of `tokens`, in parallel: the entropy, raw or (normalized)
// divided by log2 of the sequence length and clamped to [0, 1].
// "ranges must be valid half-open intervals into tokens" for a range that is
// reversed or runs past the tokens.
common::Result<std::vector<double>> real_entropy_per_range(std::span<const std::uint32_t> tokens,
                                                           std::span<const grouping::RowRange> ranges, bool normalized);

// Per range of `tokens`, in parallel: the predictability record.
common::Result<std::vector<PredictabilityRecord>> predictability_per_range(std::span<const std::uint32_t> tokens,
                                                                           std::span<const grouping::RowRange> ranges);

}  // namespace trekora::measures
