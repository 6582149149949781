#include "core/grouping/uid_codes.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>

namespace trekora::grouping {

namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 16;

}  // namespace

PrivateCodes copy_uid_codes(std::span<const std::uint32_t> codes) {
  PrivateCodes result;
  result.codes.resize(codes.size());
  std::uint32_t* out = result.codes.data();
  // The largest is taken from the copy, never from a second read.
  result.largest = common::parallel_reduce(
      codes.size(), kCopyChunk, std::uint32_t{0},
      [&](std::size_t begin, std::size_t end) {
        std::copy(codes.begin() + begin, codes.begin() + end, out + begin);
        return *std::max_element(out + begin, out + end);
      },
      [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
  result.groups = codes.empty() ? 0 : result.largest + 1;
  return result;
}

void rank_sparse_uid_codes(PrivateCodes& codes) {
  const std::size_t n = codes.codes.size();
  codes.groups = n == 0 ? 0 : codes.largest + 1;
  if (codes.groups <= 2 * std::uint64_t{n} + kSparseCodeSlack) return;
  std::vector<std::uint32_t> distinct = codes.codes;
  common::parallel_sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  common::parallel_for(n, kCopyChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const auto rank = std::lower_bound(distinct.begin(), distinct.end(), codes.codes[r]) - distinct.begin();
      codes.codes[r] = static_cast<std::uint32_t>(rank);
    }
  });
  codes.groups = distinct.size();
}

}  // namespace trekora::grouping
