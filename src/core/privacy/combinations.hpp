// The k-element selections of n profile positions, one at a time.
//
// Selections come in lexicographic order, from (0, 1, ..., k-1) to
// (n-k, ..., n-1): the next one raises the rightmost position i that is still
// below n - k + i and packs every position to its right just after it. Only
// the current selection is held, so memory stays O(k) however large C(n, k)
// grows; the count is bounded separately (`combination_count_capped`). The
// C(n - 1 - f, k - 1) selections that start at position f follow one another,
// which lets a long enumeration be cut into runs by first position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::privacy {

class Combinations {
 public:
  // Starts at (first, first + 1, ..., first + k - 1); requires 1 <= k and
  // first + k <= n. With first = 0 that is the first selection of all.
  Combinations(std::size_t n, std::size_t k, std::size_t first = 0) : n_(n), positions_(k) {
    for (std::size_t i = 0; i < k; ++i) positions_[i] = first + i;
  }

  std::span<const std::size_t> current() const { return positions_; }

  // Moves to the next selection; false after the last one.
  bool advance() { return advance_from(0); }

  // Moves to the next selection that keeps the first position: the
  // selections sharing a first position are one contiguous run of the
  // order, so runs can be enumerated independently.
  bool advance_within_first() { return advance_from(1); }

 private:
  // Raises the rightmost position i >= lowest that can still rise.
  bool advance_from(std::size_t lowest) {
    const std::size_t k = positions_.size();
    std::size_t i = k;
    while (i > lowest && positions_[i - 1] == n_ - k + (i - 1)) --i;
    if (i == lowest) return false;
    ++positions_[i - 1];
    for (std::size_t j = i; j < k; ++j) positions_[j] = positions_[j - 1] + 1;
    return true;
  }

  std::size_t n_;
  std::vector<std::size_t> positions_;
};

// C(n, k), or `cap` + 1 when it exceeds `cap` (k <= n). Multiplies along
// C(n, i) for i up to min(k, n - k), which grows with i, so the first partial
// product above the cap settles the answer without overflow.
inline std::uint64_t combination_count_capped(std::uint64_t n, std::uint64_t k, std::uint64_t cap) {
  if (k > n - k) k = n - k;
  unsigned __int128 count = 1;
  for (std::uint64_t i = 1; i <= k; ++i) {
    count = count * (n - k + i) / i;  // exact: C(n - k + i, i) at every step
    if (count > cap) return cap + 1;
  }
  return static_cast<std::uint64_t>(count);
}

}  // namespace trekora::privacy
