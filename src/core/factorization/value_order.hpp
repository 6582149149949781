// Codes in value order: a finished first-occurrence factorization is
// renumbered so that the non-null values take 0, 1, ... in ascending key
// order and null takes the last code.
//
// Only the distinct values are sorted (one key per representative, read once;
// byte strings copied out of the borrowed column first), then every row's
// code goes through the old-to-new table. The representatives are permuted
// with the codes, never recomputed, so each still names the first row of its
// value.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/uninitialized.hpp"
#include "core/factorization/factorization.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace trekora::factorization {

// Lists of distinct values are sorted on the pool above this many entries.
inline constexpr std::size_t kParallelSortAbove = 20000;

template <class It, class Less>
void sort_records(It first, It last, bool parallel, Less less) {
  if (parallel && static_cast<std::size_t>(last - first) > kParallelSortAbove) {
    common::parallel_sort(first, last, less);
  } else {
    std::sort(first, last, less);
  }
}

// LSD radix sort of (fixed-width key, code) pairs by key, a byte a pass;
// passes whose digit is the same for every key are skipped. On one thread it
// beats a comparison sort from a few thousand distinct values on.
template <class Key>
void radix_sort_by_key(std::vector<std::pair<Key, std::uint32_t>>& items) {
  constexpr int kBits = 8;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  constexpr int kPasses = (8 * static_cast<int>(sizeof(Key)) + kBits - 1) / kBits;
  // Unsigned image of the key's own width with the same order: signed keys
  // get their sign bit flipped.
  auto image = [](Key key) {
    const auto bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Key>>(key));
    if constexpr (std::is_signed_v<Key>) return bits ^ (std::uint64_t{1} << (8 * sizeof(Key) - 1));
    else return bits;
  };
  std::vector<std::array<std::uint64_t, kMask + 1>> counts(kPasses);
  for (const auto& item : items) {
    const std::uint64_t bits = image(item.first);
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(bits >> (pass * kBits)) & kMask];
  }
  std::vector<std::pair<Key, std::uint32_t>> buffer(items.size());
  auto* source = &items;
  auto* target = &buffer;
  for (int pass = 0; pass < kPasses; ++pass) {
    auto& count = counts[pass];
    if (std::find(count.begin(), count.end(), items.size()) != count.end()) continue;
    std::uint64_t start = 0;
    for (auto& c : count) start += std::exchange(c, start);
    for (const auto& item : *source) (*target)[count[(image(item.first) >> (pass * kBits)) & kMask]++] = item;
    std::swap(source, target);
  }
  if (source != &items) items.swap(buffer);
}

inline constexpr std::size_t kRadixFrom = 2048;

// The pairs of distinct keys in ascending key order: on the pool above 20000
// pairs when it has threads to share them, else by radix for fixed-width keys
// or by comparison.
template <class Key>
void sort_by_key(std::vector<std::pair<Key, std::uint32_t>>& pairs) {
  auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (pairs.size() > kParallelSortAbove && common::thread_count() >= 2) {
    common::parallel_sort(pairs.begin(), pairs.end(), less);
  } else if constexpr (std::is_integral_v<Key>) {
    if (pairs.size() >= kRadixFrom) radix_sort_by_key(pairs);
    else std::sort(pairs.begin(), pairs.end(), less);
  } else {
    std::sort(pairs.begin(), pairs.end(), less);
  }
}

// codes[i] <- table[codes[i]], on the pool in parts of its choosing. Each
// code is checked against the table where it is used.
inline void rewrite_codes_through_table(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table) {
  common::parallel_for(codes.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t code = codes[i];
      if (code >= table.size()) throw std::logic_error("factorization code outside its renumbering table");
      codes[i] = table[code];
    }
  });
}

inline void rewrite_codes(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table) {
  if (parallel_mode(codes.size())) {
    rewrite_codes_through_table(codes, table);
    return;
  }
  for (std::uint32_t& code : codes) {
    if (code >= table.size()) throw std::logic_error("factorization code outside its renumbering table");
    code = table[code];
  }
}

// Points every view of `pairs` at a copy of its bytes in `bytes`.
inline void copy_into(std::vector<std::pair<std::string_view, std::uint32_t>>& pairs,
                      common::UninitializedVector<char>& bytes) {
  std::uint64_t total = 0;
  for (const auto& pair : pairs) total += pair.first.size();
  common::ensure_allocatable(total, 1, "the sorted factorization keys");
  bytes.resize(total);
  char* at = bytes.data();
  for (auto& pair : pairs) {
    const std::size_t size = pair.first.size();
    std::memcpy(at, pair.first.data(), size);
    pair.first = std::string_view(at, size);
    at += size;
  }
}

// Renumbers `codes` and `representatives` (any numbering of the distinct
// values of `column`, at most one representative on a null row) into value
// order with null last.
template <class Column>
void sort_factorization_by_value(std::span<std::uint32_t> codes, RowVector& representatives, const Column& column) {
  using Key = typename Column::Key;
  const std::size_t n = representatives.size();
  if (n == 0) return;
  std::vector<std::pair<Key, std::uint32_t>> pairs;
  pairs.reserve(n);
  std::optional<std::uint32_t> null_old_code;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t row = representatives[j];
    if (column.is_null(row)) {
      null_old_code = static_cast<std::uint32_t>(j);
    } else {
      pairs.emplace_back(column.key(row), static_cast<std::uint32_t>(j));
    }
  }
  // Byte strings are views into the borrowed column, whose bytes another
  // thread may rewrite during the sort; a comparison that changes its answer
  // can walk a sort outside its range. So they are sorted as private copies.
  common::UninitializedVector<char> private_bytes;
  if constexpr (std::is_same_v<Key, std::string_view>) copy_into(pairs, private_bytes);
  // Keys of distinct values are distinct, so any sort gives the one order.
  sort_by_key(pairs);

  std::vector<std::uint32_t> table(n);
  RowVector reordered;
  reordered.reserve(n);
  for (const auto& [key, old_code] : pairs) {
    table[old_code] = push_representative(reordered, representatives[old_code]);
  }
  if (null_old_code) table[*null_old_code] = push_representative(reordered, representatives[*null_old_code]);
  rewrite_codes(codes, table);
  representatives = std::move(reordered);
}

}  // namespace trekora::factorization
