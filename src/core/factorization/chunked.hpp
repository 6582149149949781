// The hashed drivers' parallel branch: chunks, shards, merge and remap.
//
// The rows are cut into f chunks of g rows. Each chunk codes its own rows
// with a map of its own (local codes, dense from 0 in first-occurrence order
// within the chunk, written straight into the final codes buffer) and keeps
// only the first row of each local code. Every chunk's distinct non-null
// values then go, as (key, first row), to one of S shards by hash; each shard
// merges what all chunks sent it, keeping the smallest first row per key, and
// numbers its keys with shard slots. Shard offsets turn shard slots into
// global slots; the (first row, global slot) records, the null one included,
// taken in first-row order, give every value its code: its position. Last, each
// chunk rewrites its local codes through a table built once per distinct
// value of the chunk.
//
// A value's smallest first row over the chunks is its first row in the
// column, so the position of its record is the number of distinct values met
// before it reading rows upward: exactly the code of the one-map sequential
// pass. Nothing depends on T, g, S or any hash value.
//
// Memory beyond the n codes: one first row per distinct value per chunk (the
// chunk maps are dropped with their chunk), the buckets and shard tables
// (about one key and row per distinct value per chunk, then per value), the
// records and `code_of_slot` (per distinct value), one bit per row to put the
// records in first-row order. Keys are never kept
// between phases: scatter and remap read them again from the column at their
// first row; byte-string keys are views into the column, never copies. The
// column is borrowed, so a read again may differ from the first: the remap
// then finds no value for it and raises arrow::ArrayChanged.
#pragma once

#include "arrow/c_data.hpp"
#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/uninitialized.hpp"
#include "core/factorization/code_map.hpp"
#include "core/factorization/distinct_estimate.hpp"
#include "core/factorization/factorization.hpp"
#include "core/factorization/hashing.hpp"
#include "core/factorization/value_order.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace trekora::factorization {

// A broken invariant of the phases: no well-formed column reaches one.
class ChunkedFactorizationBroken : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline constexpr const char* kNullLocalCodeWithoutGlobal = "a null local code must have a global null code";
// The remap reads a value again at its first row; when that read finds no
// value of the tables (or a null), the column changed since the first read.
inline constexpr const char* kReadAgainDiffers = "no longer holds the value read before";

// The layout of one parallel call. `rows_per_chunk` (g), `shards` (S) and the
// two table sizes are chosen by the driver from the pool size; tests may
// pass any values (g, S >= 1), and the result never changes.
struct ChunkGeometry {
  std::uint64_t rows = 0;            // n
  std::uint64_t rows_per_chunk = 1;  // g
  std::uint64_t chunks = 0;          // f = ceil(n / g)
  std::uint64_t shards = 1;          // S
  std::uint64_t chunk_capacity = 64;
  std::uint64_t shard_capacity = 0;  // keys a shard table is made for; it grows beyond

  std::uint64_t chunk_begin(std::uint64_t c) const { return c * rows_per_chunk; }
  std::uint64_t chunk_end(std::uint64_t c) const { return std::min(rows, (c + 1) * rows_per_chunk); }

  static ChunkGeometry of(std::uint64_t rows, std::uint64_t rows_per_chunk, std::uint64_t shards,
                          std::uint64_t chunk_capacity, std::uint64_t shard_capacity = 0) {
    if (rows_per_chunk == 0 || shards == 0) throw ChunkedFactorizationBroken("chunk geometry needs g >= 1 and S >= 1");
    return {rows,
            rows_per_chunk,
            rows / rows_per_chunk + (rows % rows_per_chunk != 0 ? 1 : 0),
            shards,
            std::max<std::uint64_t>(chunk_capacity, 64),
            shard_capacity};
  }

  // T = the pool's threads: g = ceil(n / T), S = T. With E the sampled
  // estimate of distinct values, a chunk's table is made for the values g
  // rows are expected to meet, E (1 - exp(-g / E)) (never more than g): a
  // chunk of a column with few values meets nearly all of them, not E / T,
  // and growing a table of a million keys costs a third of the chunk's
  // time. A shard expects E / S keys.
  static ChunkGeometry for_pool(std::uint64_t rows, std::uint64_t threads, std::uint64_t estimate) {
    threads = std::max<std::uint64_t>(threads, 1);
    const std::uint64_t g = std::max<std::uint64_t>(rows / threads + (rows % threads != 0 ? 1 : 0), 1);
    const double e = static_cast<double>(std::max<std::uint64_t>(estimate, 1));
    const auto expected = static_cast<std::uint64_t>(std::ceil(e * -std::expm1(-static_cast<double>(g) / e)));
    return of(rows, g, threads, std::min(g, expected), estimate / threads + (estimate % threads != 0 ? 1 : 0));
  }
};

// What a chunk leaves behind: the first row of each local code (absolute
// rows, ascending) and the local code of null when the chunk has a null row.
struct ChunkUniques {
  std::optional<std::uint32_t> null_local_code;
  std::vector<std::uint64_t> first_rows;
};

// One distinct value waiting for its code; the null record has slot kNoCode.
struct FirstRowRecord {
  std::uint64_t first_row;
  std::uint32_t slot;
};

// The shard of a key, one object per call, used by both the scatter and the
// remap: the fixed-width hash, or the byte hash under the routing state drawn
// for the call, taken modulo S.
template <class Key>
struct ShardRouting {
  std::uint64_t shards = 1;
  typename HashOf<Key>::type hash{};

  std::uint64_t shard_of(const Key& key) const { return static_cast<std::uint64_t>(hash(key)) % shards; }
};

template <class Key>
struct BucketEntry {
  Key key;
  std::uint64_t first_row;
};

// Bucket s of a chunk: its entries for shard s, in local-code order.
template <class Key>
using ShardBuckets = std::vector<std::vector<BucketEntry<Key>>>;

template <class Key>
struct ShardTable {
  CodeMap<Key> slots;                     // key -> shard slot
  std::vector<std::uint64_t> first_rows;  // per shard slot: the key's first row in the column
};

namespace chunked_detail {

inline void check_new_code(std::uint64_t count) {
  if (count >= kNoCode) throw CodeLimitExceeded();
}

// Whether the member tests validity: columns whose nulls are all absent run
// the member without the test.
template <bool Nullable, class Column>
bool row_is_null(const Column& column, std::uint64_t row) {
  if constexpr (Nullable) return column.is_null(row);
  else return false;
}

template <class Column>
void check_row(const Column& column, std::uint64_t row) {
  if (row >= column.size()) throw ChunkedFactorizationBroken("factorization first row outside its column");
}

}  // namespace chunked_detail

// Phase 1, one chunk: local codes into `codes[begin, end)` (the chunk's slice
// of the codes buffer, indexed by absolute row), the chunk's uniques back.
template <bool Nullable, class Column>
ChunkUniques factorize_chunk_local(const Column& column, std::uint64_t begin, std::uint64_t end, std::uint32_t* codes,
                                   std::uint64_t capacity) {
  using Key = typename Column::Key;
  CodeMap<Key> map(capacity);
  ChunkUniques uniques;
  auto& first_rows = uniques.first_rows;
  auto new_code = [&](std::uint64_t row) {
    chunked_detail::check_new_code(first_rows.size());
    first_rows.push_back(row);
    return static_cast<std::uint32_t>(first_rows.size() - 1);
  };
  for (std::uint64_t row = begin; row < end; ++row) {
    if (row + kPrefetchDistance < end) prefetch_row(map, column, row + kPrefetchDistance);
    if (chunked_detail::row_is_null<Nullable>(column, row)) {
      if (!uniques.null_local_code) uniques.null_local_code = new_code(row);
      codes[row] = *uniques.null_local_code;
      continue;
    }
    const auto [code, inserted] = map.find_or_insert(column.key(row), static_cast<std::uint32_t>(first_rows.size()));
    if (inserted) new_code(row);
    codes[row] = code;
  }
  return uniques;
}

// Phase 2, one chunk: every non-null local value, keyed again from its first
// row, into the bucket of its shard.
template <bool Nullable, class Column>
ShardBuckets<typename Column::Key> scatter_uniques_to_shards(const Column& column, const ChunkUniques& uniques,
                                                             const ShardRouting<typename Column::Key>& routing) {
  ShardBuckets<typename Column::Key> buckets(routing.shards);
  // A keyed hash spreads the chunk's values evenly: room for an even share
  // and a quarter more spares the buckets most of their regrowth.
  const std::size_t share = uniques.first_rows.size() / routing.shards;
  for (auto& bucket : buckets) bucket.reserve(share + share / 4 + 16);
  for (const std::uint64_t row : uniques.first_rows) {
    chunked_detail::check_row(column, row);
    if (chunked_detail::row_is_null<Nullable>(column, row)) continue;
    const auto key = column.key(row);
    const std::uint64_t shard = routing.shard_of(key);
    if (shard >= buckets.size()) throw ChunkedFactorizationBroken("factorization shard outside its buckets");
    buckets[shard].push_back({key, row});
  }
  return buckets;
}

// Phase 3, one shard: bucket `shard` of every chunk, chunks in order; a key
// met again keeps the smaller first row.
template <class Key>
ShardTable<Key> merge_shard_uniques(const std::vector<ShardBuckets<Key>>& buckets, std::uint64_t shard,
                                    std::uint64_t capacity = 0) {
  // Made for `capacity` keys, but never for more than the buckets hold.
  std::uint64_t arriving = 0;
  for (const auto& chunk : buckets) arriving += shard < chunk.size() ? chunk[shard].size() : 0;
  ShardTable<Key> table{CodeMap<Key>(std::min(capacity, arriving)), {}};
  for (const auto& chunk : buckets) {
    if (shard >= chunk.size()) throw ChunkedFactorizationBroken("factorization shard outside its buckets");
    const auto& bucket = chunk[shard];
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      if constexpr (CodeMap<Key>::kPrefetches) {
        if (i + kPrefetchDistance < bucket.size()) table.slots.prefetch(bucket[i + kPrefetchDistance].key);
      }
      const auto& [key, row] = bucket[i];
      chunked_detail::check_new_code(table.first_rows.size());
      const auto [slot, inserted] =
          table.slots.find_or_insert(key, static_cast<std::uint32_t>(table.first_rows.size()));
      if (inserted) {
        table.first_rows.push_back(row);
      } else {
        auto& first = table.first_rows[slot];
        first = std::min(first, row);
      }
    }
  }
  return table;
}

// The S + 1 running sums of the shards' slot counts, each checked against the
// code limit before it is kept.
template <class Key>
std::vector<std::uint32_t> shard_offsets_of(const std::vector<ShardTable<Key>>& tables) {
  std::vector<std::uint32_t> offsets;
  offsets.reserve(tables.size() + 1);
  std::uint64_t total = 0;
  for (const auto& table : tables) {
    chunked_detail::check_new_code(total);
    offsets.push_back(static_cast<std::uint32_t>(total));
    total += table.first_rows.size();
  }
  if (total > kNoCode - 1) throw CodeLimitExceeded();
  offsets.push_back(static_cast<std::uint32_t>(total));
  return offsets;
}

// Phase 4: one record per distinct non-null value, the record at position j
// carrying global slot j. Written in place, in parallel over runs of slots
// (a large shard is split too).
template <class Key>
common::UninitializedVector<FirstRowRecord> flatten_shard_uniques(const std::vector<ShardTable<Key>>& tables,
                                                                  const std::vector<std::uint32_t>& offsets,
                                                                  std::size_t extra_room) {
  const std::uint64_t total = offsets.back();
  common::UninitializedVector<FirstRowRecord> records;  // every entry written below, on the pool
  records.reserve(total + extra_room);
  records.resize(total);
  common::parallel_for(total, 1 << 14, [&](std::size_t begin, std::size_t end) {
    // The shard holding global slot `begin`: the last offset not above it.
    std::size_t shard =
        static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), begin) - offsets.begin()) - 1;
    for (std::size_t j = begin; j < end; ++j) {
      while (j >= offsets[shard + 1]) ++shard;
      records[j] = {tables[shard].first_rows.at(j - offsets[shard]), static_cast<std::uint32_t>(j)};
    }
  });
  return records;
}

// Numbers the records by first row: a record's code is its position in
// first-row order, the number of records whose first row is smaller. Rather
// than sorting the records, each marks its row in a bitmap of the column's
// rows, and counting the marks before a row gives its position: a counting
// sort over row numbers, linear in n / 64 plus the records, all of it on the
// pool. Fills `code_of_slot` (one entry per global slot) and the
// representatives (the marked rows in order); returns the null record's
// code, if there is one.
// `records` is anything with size() and operator[] giving a FirstRowRecord by
// value, read from pool threads.
template <class Records>
std::optional<std::uint32_t> assign_codes_by_first_row(const Records& records, std::uint64_t rows,
                                                       std::span<std::uint32_t> code_of_slot,
                                                       RowVector& representatives) {
  constexpr std::uint64_t kWordsPerBlock = 1 << 12;
  const std::uint64_t words = rows / 64 + (rows % 64 != 0 ? 1 : 0);
  std::vector<std::uint64_t> marks(words, 0);
  common::parallel_for(records.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t row = FirstRowRecord(records[i]).first_row;
      if (row >= rows) throw ChunkedFactorizationBroken("factorization first row outside its column");
      std::atomic_ref<std::uint64_t>(marks[row >> 6])
          .fetch_or(std::uint64_t{1} << (row & 63), std::memory_order_relaxed);
    }
  });

  // before[w]: the marks in words 0 to w - 1, counted per block of words,
  // then offset by the blocks before.
  const std::uint64_t blocks = words / kWordsPerBlock + (words % kWordsPerBlock != 0 ? 1 : 0);
  std::vector<std::uint64_t> before(words);
  std::vector<std::uint64_t> block_marks(blocks);
  auto each_block = [&](auto&& body) {
    common::parallel_for(blocks, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t b = first; b < last; ++b) body(b * kWordsPerBlock, std::min(words, (b + 1) * kWordsPerBlock), b);
    });
  };
  each_block([&](std::uint64_t begin, std::uint64_t end, std::size_t b) {
    std::uint64_t count = 0;
    for (std::uint64_t w = begin; w < end; ++w) {
      before[w] = count;
      count += static_cast<std::uint64_t>(std::popcount(marks[w]));
    }
    block_marks[b] = count;
  });
  std::uint64_t total = 0;
  for (std::uint64_t& count : block_marks) total += std::exchange(count, total);
  if (total != records.size()) throw ChunkedFactorizationBroken("factorization records must begin at distinct rows");
  if (total > kNoCode) throw CodeLimitExceeded();

  representatives.resize(total);
  each_block([&](std::uint64_t begin, std::uint64_t end, std::size_t b) {
    for (std::uint64_t w = begin; w < end; ++w) {
      before[w] += block_marks[b];
      std::uint64_t position = before[w];
      for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        representatives[position++] = w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
      }
    }
  });

  std::optional<std::uint32_t> null_code;
  common::parallel_for(records.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const FirstRowRecord record = records[i];
      const std::uint64_t w = record.first_row >> 6;
      const std::uint64_t below = (std::uint64_t{1} << (record.first_row & 63)) - 1;
      const auto code =
          static_cast<std::uint32_t>(before[w] + static_cast<std::uint64_t>(std::popcount(marks[w] & below)));
      if (record.slot == kNoCode) null_code = code;  // one null record at most: one writer
      else if (record.slot < code_of_slot.size()) code_of_slot[record.slot] = code;
      else throw ChunkedFactorizationBroken("factorization slot outside its table");
    }
  });
  return null_code;
}

inline std::optional<std::uint32_t> assign_codes_by_first_row(std::span<const FirstRowRecord> records,
                                                              std::uint64_t rows, std::span<std::uint32_t> code_of_slot,
                                                              RowVector& representatives) {
  return assign_codes_by_first_row<std::span<const FirstRowRecord>>(records, rows, code_of_slot, representatives);
}

// Phase 5, one chunk: its local codes in `codes[begin, end)` become final
// codes. The chunk's first rows are released afterwards.
template <bool Nullable, class Column>
void remap_chunk_codes(const Column& column, ChunkUniques& uniques, std::uint64_t begin, std::uint64_t end,
                       std::uint32_t* codes, const ShardRouting<typename Column::Key>& routing,
                       const std::vector<ShardTable<typename Column::Key>>& tables,
                       const std::vector<std::uint32_t>& offsets, std::span<const std::uint32_t> code_of_slot,
                       std::optional<std::uint32_t> null_code) {
  const std::size_t m = uniques.first_rows.size();
  std::vector<std::uint32_t> translation(m);
  for (std::size_t i = 0; i < m; ++i) {
    if constexpr (CodeMap<typename Column::Key>::kPrefetches) {
      // A row that is null or out of range only spoils the guess.
      if (i + kPrefetchDistance < m && uniques.first_rows[i + kPrefetchDistance] < column.size()) {
        const auto ahead = column.key(uniques.first_rows[i + kPrefetchDistance]);
        tables[routing.shard_of(ahead) % tables.size()].slots.prefetch(ahead);
      }
    }
    if (uniques.null_local_code && *uniques.null_local_code == i) {
      if (!null_code) throw ChunkedFactorizationBroken(kNullLocalCodeWithoutGlobal);
      translation[i] = kNoCode;  // its code is set below
      continue;
    }
    const std::uint64_t row = uniques.first_rows[i];
    chunked_detail::check_row(column, row);
    if constexpr (Nullable) {
      if (column.is_null(row)) arrow::throw_array_changed(row, kReadAgainDiffers);
    }
    const auto key = column.key(row);
    const std::uint64_t shard = routing.shard_of(key);
    const auto& table = tables.at(shard);
    const std::optional<std::uint32_t> found = table.slots.find(key);
    if (!found) arrow::throw_array_changed(row, kReadAgainDiffers);
    translation[i] = offsets.at(shard) + *found;  // the global slot, for now
  }
  // Slots to codes in a pass of their own: the loads of `code_of_slot` no
  // longer wait behind the table probes, so many are in flight at once.
  for (std::size_t i = 0; i < m; ++i) {
    if (uniques.null_local_code && *uniques.null_local_code == i) {
      translation[i] = *null_code;
    } else {
      if (translation[i] >= code_of_slot.size())
        throw ChunkedFactorizationBroken("factorization slot outside its table");
      translation[i] = code_of_slot[translation[i]];
    }
  }
  for (std::uint64_t row = begin; row < end; ++row) {
    const std::uint32_t local = codes[row];
    if (local >= m) throw ChunkedFactorizationBroken("factorization local code outside its chunk");
    codes[row] = translation[local];
  }
  uniques = {};
}

// The parallel branch of a hashed driver, first-occurrence codes.
template <bool Nullable, class Column>
Factorization factorize_chunked_as(const Column& column, const ChunkGeometry& geometry) {
  using Key = typename Column::Key;
  const std::uint64_t n = geometry.rows;
  const std::uint64_t f = geometry.chunks;
  const std::uint64_t g = geometry.rows_per_chunk;
  common::ensure_allocatable(n, sizeof(std::uint32_t), "the factorization codes");
  Factorization result;
  result.codes.resize(n);
  std::uint32_t* codes = result.codes.data();

  std::vector<ChunkUniques> uniques(f);
  common::parallel_for_chunks(n, g, [&](std::size_t c, std::size_t begin, std::size_t end) {
    uniques[c] = factorize_chunk_local<Nullable>(column, begin, end, codes, geometry.chunk_capacity);
  });

  ShardRouting<Key> routing{geometry.shards, {}};  // byte strings: the routing state is drawn here
  std::vector<ShardBuckets<Key>> buckets(f);
  common::parallel_for(f, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c)
      buckets[c] = scatter_uniques_to_shards<Nullable>(column, uniques[c], routing);
  });

  std::vector<ShardTable<Key>> tables(geometry.shards);
  common::parallel_for(geometry.shards, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t s = first; s < last; ++s) tables[s] = merge_shard_uniques(buckets, s, geometry.shard_capacity);
  });
  buckets = {};

  const std::vector<std::uint32_t> offsets = shard_offsets_of(tables);
  std::optional<std::uint64_t> first_null_row;
  for (const ChunkUniques& chunk : uniques) {
    if (!chunk.null_local_code) continue;
    const std::uint64_t row = chunk.first_rows.at(*chunk.null_local_code);
    first_null_row = first_null_row ? std::min(*first_null_row, row) : row;
  }

  auto records = flatten_shard_uniques(tables, offsets, first_null_row ? 1 : 0);
  if (first_null_row) records.push_back({*first_null_row, kNoCode});
  // One record per global slot, so every entry gets its code.
  common::UninitializedVector<std::uint32_t> code_of_slot(offsets.back());
  const std::optional<std::uint32_t> null_code =
      assign_codes_by_first_row(records, n, code_of_slot, result.representatives);
  records = {};

  common::parallel_for_chunks(n, g, [&](std::size_t c, std::size_t begin, std::size_t end) {
    remap_chunk_codes<Nullable>(column, uniques[c], begin, end, codes, routing, tables, offsets, code_of_slot,
                                null_code);
  });
  return result;
}

// The member by nulls: the nullable one when a row can be null.
template <class Column>
Factorization factorize_chunked(const Column& column, const ChunkGeometry& geometry) {
  if (geometry.rows != column.size()) throw ChunkedFactorizationBroken("chunk geometry for another column");
  return column.nullable() ? factorize_chunked_as<true>(column, geometry)
                           : factorize_chunked_as<false>(column, geometry);
}

// The layout the pool gives a column: T threads, chunks of ceil(n / T) rows.
template <class Column>
ChunkGeometry pool_geometry(const Column& column) {
  return ChunkGeometry::for_pool(column.size(), common::thread_count(), estimate_distinct_count(column));
}

}  // namespace trekora::factorization
