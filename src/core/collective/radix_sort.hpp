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
//
// The parallel form cuts the values into fixed chunks; each pass counts the
// byte per chunk, gives every chunk its own run of each bucket (chunks in
// order), and scatters the chunks at once. A stable sort has one result, so
// neither the chunking nor the pool's size can change it.
#pragma once

#include "core/common/parallel.hpp"

#include <algorithm>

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

template <std::size_t Words, class T, class Key>
void parallel_radix_sort_by_key(std::vector<T>& values, Key&& key) {
  constexpr std::size_t bytes = Words * 8;
  const std::size_t n = values.size();
  constexpr std::size_t sequential_below = std::size_t{1} << 16;
  if (n < sequential_below || common::thread_count() < 2) {
    radix_sort_by_key<Words>(values, key);
    return;
  }
  const std::size_t chunk_len = std::max<std::size_t>(n / (4 * common::thread_count()) + 1, std::size_t{1} << 14);
  const std::size_t chunks = common::chunk_count(n, chunk_len);
  using Histogram = std::array<std::size_t, 256>;
  const auto byte_of = [&](const T& value, std::size_t pass) {
    return static_cast<std::size_t>((key(value, Words - 1 - pass / 8) >> (8 * (pass % 8))) & 0xFF);
  };

  // Which bytes vary at all: one counting pass over every byte.
  std::vector<std::array<Histogram, bytes>> totals(chunks);
  common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (auto& h : totals[c]) h.fill(0);
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t pass = 0; pass < bytes; ++pass) ++totals[c][pass][byte_of(values[i], pass)];
    }
  });
  std::vector<bool> varies(bytes, false);
  for (std::size_t pass = 0; pass < bytes; ++pass) {
    Histogram all{};
    for (const auto& chunk : totals) {
      for (std::size_t b = 0; b < 256; ++b) all[b] += chunk[pass][b];
    }
    varies[pass] = std::none_of(all.begin(), all.end(), [&](std::size_t c) { return c == n; });
  }
  std::vector<std::array<Histogram, bytes>>().swap(totals);

  std::vector<T> buffer(n);
  std::vector<Histogram> counts(chunks);
  for (std::size_t pass = 0; pass < bytes; ++pass) {
    if (!varies[pass]) continue;
    common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
      counts[c].fill(0);
      for (std::size_t i = begin; i < end; ++i) ++counts[c][byte_of(values[i], pass)];
    });
    std::size_t offset = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t here = counts[c][b];
        counts[c][b] = offset;
        offset += here;
      }
    }
    common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
      Histogram& next = counts[c];
      for (std::size_t i = begin; i < end; ++i) buffer[next[byte_of(values[i], pass)]++] = values[i];
    });
    values.swap(buffer);
  }
}

}  // namespace trekora::collective
