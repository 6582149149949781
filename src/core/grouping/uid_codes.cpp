/*
 * Finds the largest uid code with a chunked parallel maximum, and builds the ranked private copy.
 * A second copy is sorted and deduplicated, then each code is replaced by its lower_bound position
 * among those distinct values, so equal codes share one rank and ranks keep the order of the
 * codes.
 */
#include "core/grouping/uid_codes.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>

namespace trekora::grouping {

namespace {

constexpr std::size_t kCodeChunk = std::size_t{1} << 16;

}  // namespace

std::uint32_t largest_uid_code(std::span<const std::uint32_t> codes) {
  return common::parallel_reduce(
      codes.size(), kCodeChunk, std::uint32_t{0},
      [&](std::size_t begin, std::size_t end) {
        // Each chunk starts from 0, the identity of an unsigned maximum, so no rows yield 0.
        std::uint32_t largest = 0;
        for (std::size_t i = begin; i < end; ++i) largest = std::max(largest, codes[i]);
        return largest;
      },
      [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
}

std::vector<std::uint32_t> ranked_uid_codes(std::span<const std::uint32_t> codes, std::uint64_t& groups) {
  // The copy is read once from the borrowed column; everything below works
  // on it alone, so every rank is below `groups`.
  std::vector<std::uint32_t> ranked(codes.begin(), codes.end());
  std::vector<std::uint32_t> distinct = ranked;
  common::parallel_sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  common::parallel_for(ranked.size(), kCodeChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      // For example, codes {7, 900000, 7} give distinct {7, 900000}, ranks {0, 1, 0} and groups =
      // 2.
      ranked[r] =
          static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), ranked[r]) - distinct.begin());
    }
  });
  groups = distinct.size();
  return ranked;
}

}  // namespace trekora::grouping
