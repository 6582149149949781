// The hashed drivers: floats, integer, date and timestamp columns that the
// dense table declines, and byte strings. One map from key to code, filled in
// row order, issues each code at its value's first row; null keeps a code of
// its own, issued at the first null row. With sort the codes are then
// renumbered by value (value_order.hpp).
//
// The map is created at the sampled estimate of distinct values
// (distinct_estimate.hpp) so it seldom grows while it fills.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/chunked.hpp"
#include "core/factorization/code_map.hpp"
#include "core/factorization/distinct_estimate.hpp"
#include "core/factorization/factorization.hpp"
#include "core/factorization/hashing.hpp"
#include "core/factorization/routed.hpp"
#include "core/factorization/value_order.hpp"

#include <cstdint>

namespace trekora::factorization {

// Whether a hashed driver codes `rows` rows (or a dictionary's values of that
// many entries) on the pool: from 100000 rows with at least 2 pool threads,
// as `parallel_mode` decides. Then the chunk and shard phases (chunked.hpp)
// run, unless the chunks would meet most of the column's values: fixed-width
// keys are then routed by hash (routed.hpp) from 4 threads on, and coded by
// the one-map pass below that.
inline bool hashed_parallel_mode(std::uint64_t rows) { return parallel_mode(rows); }

// The one-map pass on the calling thread, codes in first-occurrence order.
template <class Column>
Factorization factorize_hashed_sequential(const Column& column) {
  using Key = typename Column::Key;
  const std::uint64_t n = column.size();
  common::ensure_allocatable(n, sizeof(std::uint32_t), "the factorization codes");
  Factorization result;
  result.codes.resize(n);
  auto& codes = result.codes;
  auto& representatives = result.representatives;
  CodeMap<Key> map(estimate_distinct_count(column));

  // A code is issued only when the insertion happened; the provisional value
  // stored with it is the position push_representative then confirms.
  auto code_of = [&](std::uint64_t row) {
    const auto [code, inserted] =
        map.find_or_insert(column.key(row), static_cast<std::uint32_t>(representatives.size()));
    if (inserted) push_representative(representatives, row);
    return code;
  };
  if (!column.nullable()) {
    for (std::uint64_t row = 0; row < n; ++row) {
      if (row + kPrefetchDistance < n) prefetch_row(map, column, row + kPrefetchDistance);
      codes[row] = code_of(row);
    }
  } else {
    std::uint32_t null_code = kNoCode;
    for (std::uint64_t row = 0; row < n; ++row) {
      if (row + kPrefetchDistance < n) prefetch_row(map, column, row + kPrefetchDistance);
      if (column.is_null(row)) {
        if (null_code == kNoCode) null_code = push_representative(representatives, row);
        codes[row] = null_code;
      } else {
        codes[row] = code_of(row);
      }
    }
  }
  return result;
}

// A hashed driver: first-occurrence codes, renumbered by value with sort.
template <class Column>
Factorization factorize_hashed(const Column& column, bool sort) {
  using Key = typename Column::Key;
  Factorization result;
  const std::uint64_t n = column.size();
  if (!hashed_parallel_mode(n)) {
    result = factorize_hashed_sequential(column);
  } else {
    const std::uint64_t threads = common::thread_count();
    const std::uint64_t estimate = estimate_distinct_count(column);
    if (!kRoutableKey<Key> || !chunks_meet_most_values(n, threads, estimate)) {
      result = factorize_chunked(column, ChunkGeometry::for_pool(n, threads, estimate));
    } else if (threads < kMinRoutingThreads || !routed_slots_fit(n, threads)) {
      result = factorize_hashed_sequential(column);
    } else if constexpr (kRoutableKey<Key>) {
      result = factorize_routed(column, threads, estimate);
    }
  }
  if (sort) sort_factorization_by_value(result.codes, result.representatives, column);
  return result;
}

}  // namespace trekora::factorization
