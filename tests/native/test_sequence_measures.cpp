// The linear match-length computation of the real entropy against the
// quadratic match table it replaces, over many sequences, including long
// periodic ones whose matches overlap; and the distinct-substring count
// against a direct enumeration.
#include "core/common/rng.hpp"
#include "core/measures/real_entropy.hpp"
#include "core/measures/sequence_diversity.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace trekora::testing;
using namespace trekora::measures;

namespace {

// Σ Λ from the row-by-row table: L(a, b) = L(a-1, b-1) + 1 on a match.
std::uint64_t quadratic_match_sum(const std::vector<std::uint32_t>& x) {
  // Each row a holds the match lengths of x[a] against every later x[b], taken from the diagonal
  // entry of row a-1; lambda[b+1] keeps the largest seen. Swapping the buffers reuses them, so
  // only two rows are ever held. For {1, 1, 1}: a = 0, b = 1 matches, giving previous[0] + 1 = 2,
  // so lambda becomes {1, 1, 2} and the sum is 4.
  const std::size_t n = x.size();
  // Empty and one-token sequences sum to 0, not to 1 per position.
  if (n < 2) return 0;
  std::vector<std::uint64_t> lambda(n, 1), previous(n, 1), current(n, 1);
  for (std::size_t a = 0; a + 2 < n; ++a) {
    for (std::size_t b = a + 1; b + 1 < n; ++b) {
      current[b] = x[a] == x[b] ? previous[b - 1] + 1 : 1;
      lambda[b + 1] = std::max(lambda[b + 1], current[b]);
    }
    std::swap(previous, current);
  }
  std::uint64_t sum = 0;
  for (const std::uint64_t l : lambda) sum += l;
  return sum;
}

// Every non-empty contiguous slice goes into a set, so repeated substrings count once; the cost
// grows with the cube of the length, which keeps the sizes below small.
std::uint64_t enumerated_distinct_substrings(const std::vector<std::uint32_t>& x) {
  std::set<std::vector<std::uint32_t>> seen;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + 1; j <= x.size(); ++j) seen.emplace(x.begin() + i, x.begin() + j);
  }
  return seen.size();
}

// An alphabet of 1 gives an all-zero sequence of length n.
std::vector<std::uint32_t> random_sequence(trekora::common::SplitMix64& rng, std::size_t n, std::uint32_t alphabet) {
  std::vector<std::uint32_t> x(n);
  for (auto& token : x) token = static_cast<std::uint32_t>(rng.next_u64() % alphabet);
  return x;
}

void test_match_sums() {
  trekora::common::SplitMix64 rng(12345);
  int agreeing = 0;
  int total = 0;
  // Sizes 0 and 1 reach the early return; alphabet 1 gives runs as long as the sequence, and the
  // largest alphabet makes matches rare.
  for (std::size_t n : {0, 1, 2, 3, 4, 7, 16, 50, 200, 700}) {
    for (std::uint32_t alphabet : {1u, 2u, 3u, 5u, 40u, 4000000000u}) {
      for (int repeat = 0; repeat < 5; ++repeat) {
        const auto x = random_sequence(rng, n, alphabet);
        // The comparison adds 1 when the two sums agree and 0 when they differ.
        agreeing += lempel_ziv_match_sum(x) == quadratic_match_sum(x);
        ++total;
      }
    }
  }
  check(agreeing == total,
        "match sums agree on random sequences (" + std::to_string(agreeing) + "/" + std::to_string(total) + ")");
  std::vector<std::uint32_t> periodic;
  // The tokens cycle 0, 1, 2, with every seventh replaced by 9, so the pattern repeats every 21
  // tokens and its matches overlap.
  for (int i = 0; i < 900; ++i) periodic.push_back(static_cast<std::uint32_t>(i % 7 == 6 ? 9 : i % 3));
  check(lempel_ziv_match_sum(periodic) == quadratic_match_sum(periodic), "match sums agree on a periodic sequence");
  // A 5 splits 600 fours into two runs of 300 and 299.
  std::vector<std::uint32_t> runs(600, 4);
  runs[300] = 5;
  check(lempel_ziv_match_sum(runs) == quadratic_match_sum(runs), "match sums agree on long runs");
}

void test_distinct_substrings() {
  trekora::common::SplitMix64 rng(99);
  bool all = true;
  for (std::size_t n : {1, 2, 3, 5, 9, 30, 64}) {
    for (std::uint32_t alphabet : {1u, 2u, 3u, 26u}) {
      const auto x = random_sequence(rng, n, alphabet);
      // Once a comparison fails, the later comparisons are skipped.
      all = all && distinct_substring_count(x) == enumerated_distinct_substrings(x);
    }
  }
  check(all, "distinct substring counts agree with enumeration");
}

}  // namespace

int main() {
  test_match_sums();
  test_distinct_substrings();
  return finish();
}
