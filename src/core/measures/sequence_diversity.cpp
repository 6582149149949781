/*
 * Measures how varied a token sequence is as the share of its substrings, counted by position,
 * that are distinct. The distinct count comes from a prefix-doubling suffix array and Kasai's LCP
 * array. sequence_diversity_users checks every range before any work, then fills one value per
 * range in parallel. Sequences shorter than two tokens score 0.0.
 */
#include "core/measures/sequence_diversity.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace trekora::measures {

namespace {

// The suffix array of `tokens` (n >= 2) by prefix doubling. Ranks are signed
// 64-bit so that -1 marks "past the end" below every code.
std::vector<std::int64_t> suffix_array(std::span<const std::uint32_t> tokens) {
  // Each round sorts by the pair (rank of i, rank of i + k) and reassigns dense ranks, so the
  // ranks then order suffixes by their first 2k tokens. The first round works on raw token codes,
  // which already order correctly. The loop stops once the top rank is n - 1, meaning every rank
  // is distinct, or once k reaches n.
  const auto n = static_cast<std::int64_t>(tokens.size());
  std::vector<std::int64_t> sa(tokens.size());
  std::vector<std::int64_t> rank(tokens.size());
  std::vector<std::int64_t> next(tokens.size());
  std::iota(sa.begin(), sa.end(), std::int64_t{0});
  for (std::int64_t i = 0; i < n; ++i) rank[i] = tokens[i];
  for (std::int64_t k = 1;;) {
    const auto key = [&](std::int64_t i) { return std::pair(rank[i], i + k < n ? rank[i + k] : -1); };
    std::sort(sa.begin(), sa.end(), [&](std::int64_t a, std::int64_t b) { return key(a) < key(b); });
    next[sa[0]] = 0;
    for (std::int64_t j = 1; j < n; ++j) {
      next[sa[j]] = next[sa[j - 1]] + (key(sa[j]) != key(sa[j - 1]) ? 1 : 0);
    }
    rank.swap(next);
    if (rank[sa[n - 1]] == n - 1) break;
    k *= 2;
    if (k >= n) break;
  }
  return sa;
}

// LCP[i] = longest common prefix of the suffixes SA[i-1] and SA[i] (Kasai).
std::vector<std::int64_t> lcp_array(std::span<const std::uint32_t> tokens, const std::vector<std::int64_t>& sa) {
  const auto n = static_cast<std::int64_t>(tokens.size());
  std::vector<std::int64_t> inverse(tokens.size());
  for (std::int64_t i = 0; i < n; ++i) inverse[sa[i]] = i;
  std::vector<std::int64_t> lcp(tokens.size(), 0);
  std::int64_t h = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    if (inverse[p] > 0) {
      const std::int64_t q = sa[inverse[p] - 1];
      while (p + h < n && q + h < n && tokens[p + h] == tokens[q + h]) ++h;
      lcp[inverse[p]] = h;
      if (h > 0) --h;
    } else {
      h = 0;
    }
  }
  return lcp;
}

}  // namespace

// Each suffix adds its length minus its LCP with its sorted predecessor as new substrings. For a,
// b, a the sorted suffixes are a, aba, ba with LCP 0, 1, 0, which gives 1 + 2 + 2 = 5.
std::uint64_t distinct_substring_count(std::span<const std::uint32_t> tokens) {
  const std::uint64_t n = tokens.size();
  if (n == 0) return 0;
  if (n == 1) return 1;
  common::ensure_allocatable(n, 5 * sizeof(std::int64_t), "the suffix arrays of one sequence");
  const std::vector<std::int64_t> sa = suffix_array(tokens);
  const std::vector<std::int64_t> lcp = lcp_array(tokens, sa);
  std::uint64_t distinct = n - static_cast<std::uint64_t>(sa[0]);
  for (std::size_t i = 1; i < n; ++i)
    distinct += n - static_cast<std::uint64_t>(sa[i]) - static_cast<std::uint64_t>(lcp[i]);
  return distinct;
}

double sequence_diversity(std::span<const std::uint32_t> tokens) {
  const std::uint64_t n = tokens.size();
  if (n < 2) return 0.0;
  // For n = 3 there are 6 substrings by position, so a, b, a scores 5/6.
  const std::uint64_t all = (n * n + n) / 2;
  return static_cast<double>(distinct_substring_count(tokens)) / static_cast<double>(all);
}

common::Result<std::vector<double>> sequence_diversity_users(std::span<const std::uint32_t> tokens,
                                                             std::span<const grouping::RowRange> ranges) {
  // Every range is validated before any allocation, so one bad range refuses the whole call.
  for (const grouping::RowRange& range : ranges) {
    if (range.start > range.end) return common::refuse("range start must be less than or equal to range end");
    if (range.end > tokens.size()) return common::refuse("range end must be within array bounds");
  }
  common::ensure_allocatable(ranges.size(), sizeof(double), "one diversity per user");
  std::vector<double> values(ranges.size());
  common::parallel_for(ranges.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) {
      values[u] = sequence_diversity(
          tokens.subspan(static_cast<std::size_t>(ranges[u].start), static_cast<std::size_t>(ranges[u].size())));
    }
  });
  return values;
}

}  // namespace trekora::measures
