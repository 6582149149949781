// Stable least-significant-digit radix sort by a multi-word unsigned key.
//
// The collective kernels group rows by composite keys (location, ring, f,
// user; user, cell, day; ...). Sorting by the key bytes, one byte per pass
// from the least significant, costs a fixed number of linear passes, and a
// byte that is the same in every key (the high bytes of small codes, say) is
// skipped after one counting pass over all bytes. Being stable, the sort
// keeps rows that share a key in the order they came in.
//
// key(value, w) gives word w of the key, w = 0 the most significant; keys
// compare as the unsigned tuple of their words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace trekora::collective {

template <std::size_t Words, class T, class Key>
void radix_sort_by_key(std::vector<T>& values, Key&& key) {
  constexpr std::size_t bytes = Words * 8;
  const std::size_t n = values.size();
  if (n < 2) return;
  std::vector<std::array<std::size_t, 256>> counts(bytes);
  for (auto& c : counts) c.fill(0);
  for (const T& value : values) {
    for (std::size_t w = 0; w < Words; ++w) {
      const std::uint64_t word = key(value, w);
      const std::size_t base = (Words - 1 - w) * 8;
      for (std::size_t b = 0; b < 8; ++b) ++counts[base + b][(word >> (8 * b)) & 0xFF];
    }
  }
  std::vector<T> buffer(n);
  for (std::size_t pass = 0; pass < bytes; ++pass) {
    auto& count = counts[pass];
    bool constant = false;
    for (const std::size_t c : count) {
      if (c == n) constant = true;
      if (c != 0) break;
    }
    if (constant) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = offset;
      offset += here;
    }
    const std::size_t w = Words - 1 - pass / 8;
    const std::size_t shift = 8 * (pass % 8);
    for (const T& value : values) buffer[count[(key(value, w) >> shift) & 0xFF]++] = value;
    values.swap(buffer);
  }
}

}  // namespace trekora::collective
