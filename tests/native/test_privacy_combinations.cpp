// Attack instances: the lazy k-selections against a bitmask enumeration
// sorted lexicographically, and the capped count against Pascal's triangle,
// at and around the cap and where C(n, k) no longer fits 64 bits.
#include "core/privacy/combinations.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace trekora::privacy;
using namespace trekora::testing;

namespace {

// The do-while records the first selection before calling advance, and advance returns false after
// the last, so each selection appears once.
std::vector<std::vector<std::size_t>> lazily(std::size_t n, std::size_t k) {
  std::vector<std::vector<std::size_t>> all;
  Combinations selections(n, k);
  do {
    const auto current = selections.current();
    all.emplace_back(current.begin(), current.end());
  } while (selections.advance());
  return all;
}

// Every n-bit mask with k set bits becomes its set positions in ascending order, and the whole
// list is then sorted lexicographically. Since n stays at most 12, 1u << n fits.
std::vector<std::vector<std::size_t>> by_bitmask(std::size_t n, std::size_t k) {
  std::vector<std::vector<std::size_t>> all;
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) != k) continue;
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < n; ++i) {
      if (mask & (1u << i)) chosen.push_back(i);
    }
    all.push_back(chosen);
  }
  std::sort(all.begin(), all.end());
  return all;
}

void selections_come_in_lexicographic_order() {
  for (std::size_t n = 1; n <= 12; ++n) {
    // k starts at 1, so empty selections are not compared.
    for (std::size_t k = 1; k <= n; ++k) {
      check(lazily(n, k) == by_bitmask(n, k), "selections of " + std::to_string(k) + " of " + std::to_string(n));
    }
  }
}

void counts_follow_pascals_triangle() {
  // Exact below 2^64 - 1; beyond it the row saturates.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // The rows are built with saturating addition, so entries too large for 64 bits hold kMax
  // instead of wrapping.
  std::vector<std::vector<std::uint64_t>> pascal(70);
  for (std::size_t n = 0; n < pascal.size(); ++n) {
    pascal[n].assign(n + 1, 1);
    for (std::size_t k = 1; k < n; ++k) {
      const std::uint64_t a = pascal[n - 1][k - 1], b = pascal[n - 1][k];
      pascal[n][k] = a > kMax - b ? kMax : a + b;
    }
  }
  // The largest cap is kMax - 1, so cap + 1 stays representable.
  const std::uint64_t caps[] = {1, 10, 4096, std::uint64_t{1} << 32, kMax - 1};
  for (const std::uint64_t cap : caps) {
    bool all_right = true;
    for (std::size_t n = 1; n < pascal.size(); ++n) {
      for (std::size_t k = 0; k <= n; ++k) {
        // A count above the cap is expected as cap + 1. A saturated kMax entry is above every cap,
        // so it also expects cap + 1.
        const std::uint64_t want = pascal[n][k] > cap ? cap + 1 : pascal[n][k];
        all_right = all_right && combination_count_capped(n, k, cap) == want;
      }
    }
    check(all_right, "capped counts for cap " + std::to_string(cap));
  }
  check(combination_count_capped(64, 32, std::uint64_t{1} << 32) == (std::uint64_t{1} << 32) + 1,
        "C(64, 32) is above 2^32");
  // 2^40 (2^40 - 1) / 2 is about 2^79, beyond 64 bits, so the answer is cap + 1, which equals
  // kMax.
  check(combination_count_capped(std::uint64_t{1} << 40, 2, kMax - 1) == kMax,
        "C(2^40, 2) overflows 64 bits and saturates");
  // C(n, n - 1) = n = 2^40, far below the cap, so the exact value is expected.
  check(combination_count_capped(std::uint64_t{1} << 40, (std::uint64_t{1} << 40) - 1, kMax - 1) ==
            std::uint64_t{1} << 40,
        "C(n, n - 1) = n");
}

}  // namespace

int main() {
  selections_come_in_lexicographic_order();
  counts_follow_pascals_triangle();
  return finish();
}
