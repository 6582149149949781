// The hashed drivers' parallel branch for columns whose values are mostly
// distinct within a chunk: rows routed by hash to the worker owning their
// shard.
//
// When a chunk of n / T rows meets most of the column's values, chunk tables
// (chunked.hpp) cost as much as the whole column's table each, and every
// value is hashed into a chunk table and again into its shard. Here the rows
// go, a round of 2^19 rows at a time, to S shards by hash (a radix partition:
// count per chunk of the round, then place): each shard gets its rows of the
// round in row order and codes them with a table only its worker touches,
// issuing its k-th value the slot k * S + s and keeping the value's first
// row; each chunk then writes its own rows' slots into their codes. Each
// value is probed into one table once, and the tables together are the size
// of the one-map pass's table. The first rows, counted in row order over a
// bitmap (assign_codes_by_first_row), give each slot its code: the number of
// distinct values met before it, exactly the code of the one-map sequential
// pass; a last pass over the rows swaps slots for codes. Nothing depends on
// S, on the round length or on a hash value.
//
// Rather than every worker reading every row and keeping its own (which
// needs no buffer, but reads the column S times: measured slower than one
// thread on 8), and rather than partitioning the whole column at once (16
// bytes a row beside the codes, more than the one-map pass needs in all),
// the rounds keep the partition to a few MiB.
//
// Memory beyond the n codes: the shard tables, first rows and one round's
// partition while the rounds run; then the first rows, one bit per row and a
// code per slot.
//
// The column is borrowed: a row whose value changes between its reads may
// give its value a second code, never a read or write outside the buffers;
// a null seen only by the last pass without a null code raises
// arrow::ArrayChanged.
#pragma once

#include "arrow/c_data.hpp"
#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/chunked.hpp"
#include "core/factorization/code_map.hpp"
#include "core/factorization/factorization.hpp"
#include "core/factorization/hashing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trekora::factorization {

// The keys rows can be routed with: fixed-width ones of at least 32 bits (a
// routed row's slot is kept in its key's place). Byte strings would be
// hashed twice per row, for the route and for the table: they are coded by
// chunks.
template <class Key>
inline constexpr bool kRoutableKey = !std::is_same_v<Key, std::string_view> && sizeof(Key) >= sizeof(std::uint32_t);

// Whether the chunks of `rows` / `threads` rows are expected to meet, between
// them, more than one distinct value per 8 rows, with at least 2^18 values
// in the column: then the chunk tables outgrow the caches, and merging what
// the chunks met costs more than the chunks save.
inline bool chunks_meet_most_values(std::uint64_t rows, std::uint64_t threads, std::uint64_t estimate) {
  if (threads < 2 || rows == 0 || estimate < (std::uint64_t{1} << 18)) return false;
  const double g = std::ceil(static_cast<double>(rows) / static_cast<double>(threads));
  const double e = static_cast<double>(estimate);
  const double met_by_chunks = static_cast<double>(threads) * std::min(g, e * -std::expm1(-g / e));
  return met_by_chunks * 8 > static_cast<double>(rows);
}

// Routing reads and writes each row a few times over besides its one table
// probe, about twice the one-map pass's work in all: it pays from 4 threads
// on, and below that the one-map pass is the faster.
inline constexpr std::uint64_t kMinRoutingThreads = 4;

// Whether the interleaved slots of `rows` rows on `shards` shards fit a code.
inline bool routed_slots_fit(std::uint64_t rows, std::uint64_t shards) {
  return rows <= (std::uint64_t{kNoCode} - 1) / std::max<std::uint64_t>(shards, 1);
}

namespace routed_detail {

// The shard of a key from the low half of its hash: a multiply and a shift
// per row where a modulo would cost a division, and independent of the top
// bits that place the key in its table.
struct LowBitsRouting {
  std::uint64_t shards = 1;

  template <class Key>
  std::uint64_t shard_of(Key key) const {
    return ((static_cast<std::uint64_t>(FixedKeyHash{}(key)) & 0xFFFFFFFFu) * shards) >> 32;
  }
};

// The first rows of every shard as the records of their slots (slot k of
// shard s is k * S + s), the null record last when there is one.
struct ShardFirstRows {
  const std::vector<std::vector<std::uint64_t>>* first_rows;
  std::vector<std::uint64_t> offsets;  // S + 1 running sums of the shards' sizes
  std::optional<std::uint64_t> null_row;

  std::size_t size() const { return offsets.back() + (null_row ? 1 : 0); }
  FirstRowRecord operator[](std::size_t i) const {
    if (i >= offsets.back()) return {*null_row, kNoCode};
    const auto s = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), i) - offsets.begin()) - 1;
    const std::uint64_t k = i - offsets[s];
    const std::uint64_t shards = offsets.size() - 1;
    return {(*first_rows)[s][k], static_cast<std::uint32_t>(k * shards + s)};
  }
};

// Rows partitioned per round: the round's entries (16 bytes each for 64-bit
// keys) stay a few MiB, small beside the tables, and the keys a chunk reads
// twice stay in its core's cache between the two reads.
inline constexpr std::uint64_t kRowsPerRound = std::uint64_t{1} << 19;

// A row of the round on its way to its shard; once coded, `key` holds the
// row's slot.
template <class Key>
struct RoutedRow {
  Key key;
  std::uint32_t row;
};

// The rows of one round, grouped by shard and, within a shard, by chunk of
// the round, so that every shard's rows ascend.
template <class Key>
struct RoundPartition {
  std::vector<RoutedRow<Key>> entries;
  std::vector<std::uint8_t> shard_of_row;  // per row of the round; kSkipped for null
  std::vector<std::uint64_t> begin;        // [s * S + c]: where chunk c's rows of shard s start
  std::vector<std::uint64_t> count;        // [c * S + s] while counting
};

inline constexpr std::uint8_t kSkipped = 0xFF;

// One round, rows [first, last): route, code in the shards' own tables, and
// write each row's slot (k * S + s) into codes[row].
template <bool Nullable, class Column>
void code_round(const Column& column, std::uint64_t first, std::uint64_t last, std::uint64_t shards,
                const LowBitsRouting& routing, std::vector<std::unique_ptr<CodeMap<typename Column::Key>>>& tables,
                std::vector<std::vector<std::uint64_t>>& first_rows, RoundPartition<typename Column::Key>& part,
                std::uint32_t* codes) {
  using Key = typename Column::Key;
  const std::uint64_t rows = last - first;
  const std::uint64_t chunk = rows / shards + (rows % shards != 0 ? 1 : 0);
  const std::uint64_t chunks = rows / chunk + (rows % chunk != 0 ? 1 : 0);
  std::fill(part.count.begin(), part.count.end(), 0);

  // Each chunk of the round: its rows' shards, counted.
  common::parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::uint64_t* count = &part.count[c * shards];
      for (std::uint64_t i = c * chunk; i < std::min(rows, (c + 1) * chunk); ++i) {
        const std::uint64_t row = first + i;
        if constexpr (Nullable) {
          if (column.is_null(row)) {
            part.shard_of_row[i] = kSkipped;
            continue;
          }
        }
        const auto s = static_cast<std::uint8_t>(routing.shard_of(column.key(row)));
        part.shard_of_row[i] = s;
        ++count[s];
      }
    }
  });
  std::uint64_t at = 0;
  for (std::uint64_t s = 0; s < shards; ++s) {
    for (std::uint64_t c = 0; c < shards; ++c) {
      part.begin[s * shards + c] = at;
      at += c < chunks ? part.count[c * shards + s] : 0;
    }
  }
  part.begin[shards * shards] = at;

  // Each chunk puts its rows in place. The key is read again: a row whose
  // value changed since lands in the shard of the old value, which only
  // costs its value a second code.
  common::parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    std::vector<std::uint64_t> next(shards);
    for (std::size_t c = c0; c < c1; ++c) {
      for (std::uint64_t s = 0; s < shards; ++s) next[s] = part.begin[s * shards + c];
      for (std::uint64_t i = c * chunk; i < std::min(rows, (c + 1) * chunk); ++i) {
        const std::uint8_t s = part.shard_of_row[i];
        if (s == kSkipped) continue;
        part.entries[next[s]++] = {column.key(first + i), static_cast<std::uint32_t>(first + i)};
      }
    }
  });

  // Each shard codes its rows, in row order, with its own table.
  common::parallel_for(shards, 1, [&](std::size_t s0, std::size_t s1) {
    for (std::size_t s = s0; s < s1; ++s) {
      auto& table = *tables[s];
      auto& firsts = first_rows[s];
      RoutedRow<Key>* entry = part.entries.data() + part.begin[s * shards];
      const std::uint64_t m = part.begin[(s + 1) * shards] - part.begin[s * shards];
      for (std::uint64_t i = 0; i < m; ++i) {
        if constexpr (CodeMap<Key>::kPrefetches) {
          if (i + kPrefetchDistance < m) table.prefetch(entry[i + kPrefetchDistance].key);
        }
        const auto [k, inserted] = table.find_or_insert(entry[i].key, static_cast<std::uint32_t>(firsts.size()));
        if (inserted) firsts.push_back(entry[i].row);
        entry[i].key = static_cast<Key>(static_cast<std::uint64_t>(k) * shards + s);
      }
    }
  });

  // Each chunk writes its rows' slots: the codes it writes are its own rows.
  common::parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      for (std::uint64_t s = 0; s < shards; ++s) {
        const std::uint64_t b = part.begin[s * shards + c];
        const std::uint64_t e = part.begin[s * shards + c + 1];
        for (std::uint64_t j = b; j < e; ++j) {
          codes[part.entries[j].row] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(part.entries[j].key));
        }
      }
    }
  });
}

}  // namespace routed_detail

// The parallel branch of a hashed driver for mostly distinct values: first-
// occurrence codes, with `shards` workers (at least 1) and tables made for
// `estimate` keys between them.
template <bool Nullable, class Column>
Factorization factorize_routed_as(const Column& column, std::uint64_t shards, std::uint64_t estimate,
                                  std::uint64_t rows_per_round) {
  using Key = typename Column::Key;
  const std::uint64_t n = column.size();
  shards = std::clamp<std::uint64_t>(shards, 1, routed_detail::kSkipped);
  if (!routed_slots_fit(n, shards)) throw CodeLimitExceeded();
  common::ensure_allocatable(n, sizeof(std::uint32_t), "the factorization codes");
  Factorization result;
  result.codes.resize(n);
  std::uint32_t* codes = result.codes.data();
  const std::uint64_t grain = std::max<std::uint64_t>(n / common::thread_count() / 4, 1 << 16);
  if constexpr (Nullable) {
    // A row that was null to the rounds keeps this mark, and the last pass
    // tells it from a row that became null since.
    common::parallel_for(n, grain, [&](std::size_t begin, std::size_t end) {
      std::fill(codes + begin, codes + end, kNoCode);
    });
  }

  const routed_detail::LowBitsRouting routing{shards};
  const std::uint64_t capacity = estimate / shards + estimate / shards / 16 + 16;
  std::vector<std::unique_ptr<CodeMap<Key>>> tables;
  tables.reserve(shards);
  for (std::uint64_t s = 0; s < shards; ++s) tables.push_back(std::make_unique<CodeMap<Key>>(capacity));
  std::vector<std::vector<std::uint64_t>> first_rows(shards);
  {
    routed_detail::RoundPartition<Key> part;
    const std::uint64_t round = std::clamp<std::uint64_t>(rows_per_round, 1, std::max<std::uint64_t>(n, 1));
    part.entries.resize(round);
    part.shard_of_row.resize(round);
    part.begin.resize(shards * shards + 1);
    part.count.resize(shards * shards);
    for (std::uint64_t first = 0; first < n; first += round) {
      routed_detail::code_round<Nullable>(column, first, std::min(n, first + round), shards, routing, tables,
                                          first_rows, part, codes);
    }
  }
  tables.clear();

  routed_detail::ShardFirstRows records{&first_rows, {0}, std::nullopt};
  std::uint64_t slots = 0;
  for (const auto& rows : first_rows) {
    records.offsets.push_back(records.offsets.back() + rows.size());
    slots = std::max<std::uint64_t>(slots, rows.size() * shards);
  }
  if constexpr (Nullable) {
    const std::uint64_t first_null = common::parallel_reduce(
        n, grain, n,
        [&](std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t row = begin; row < end; ++row)
            if (column.is_null(row)) return row;
          return n;
        },
        [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
    if (first_null < n) records.null_row = first_null;
  }
  // Shards short of the longest leave slots without a value: they keep the mark.
  common::UninitializedVector<std::uint32_t> code_of_slot(slots);
  std::fill(code_of_slot.begin(), code_of_slot.end(), kNoCode);
  const std::optional<std::uint32_t> null_code =
      assign_codes_by_first_row(records, n, code_of_slot, result.representatives);
  first_rows = {};

  common::parallel_for(n, grain, [&](std::size_t begin, std::size_t end) {
    for (std::uint64_t row = begin; row < end; ++row) {
      if constexpr (Nullable) {
        if (column.is_null(row)) {
          if (!null_code) arrow::throw_array_changed(row, kReadAgainDiffers);
          codes[row] = *null_code;
          continue;
        }
      }
      const std::uint32_t slot = codes[row];
      const std::uint32_t code = slot < code_of_slot.size() ? code_of_slot[slot] : kNoCode;
      if (code == kNoCode) arrow::throw_array_changed(row, kReadAgainDiffers);
      codes[row] = code;
    }
  });
  return result;
}

// The member by nulls: the nullable one when a row can be null. Tests may
// pass any round length (at least 1); the result never changes.
template <class Column>
Factorization factorize_routed(const Column& column, std::uint64_t shards, std::uint64_t estimate,
                               std::uint64_t rows_per_round = routed_detail::kRowsPerRound) {
  return column.nullable() ? factorize_routed_as<true>(column, shards, estimate, rows_per_round)
                           : factorize_routed_as<false>(column, shards, estimate, rows_per_round);
}

}  // namespace trekora::factorization
