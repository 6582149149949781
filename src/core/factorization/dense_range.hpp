// The dense-range path: integer, date and timestamp columns whose valid values
// lie in a narrow range are coded through a table indexed by value - min,
// without hashing.
//
//   1. min and max over the valid rows; none valid: every code 0, rep [0].
//   2. range = max - min (64-bit, widened by the type's signedness). 8- and
//      16-bit types are always dense; 32- and 64-bit ones only when range + 1
//      fits and range + 1 <= min(4 n, 2^26), else the path declines and the
//      hashed driver runs. The scan of step 1 stops as soon as the values
//      seen span more than that.
//   3. Marking: each cell ends with ~(its value's first row), the null cell
//      likewise for null rows. The complement reverses row order, so chunks
//      marking in parallel keep the larger of two marks (an atomic max);
//      one thread stores the marks from the last row back.
//   4. Collection in table order, which is value order: (first row, offset).
//   5. Numbering: sort true takes table order and appends null last; sort
//      false sorts the records, the null record among them, by first row.
//      Each occupied cell then holds its value's code.
//   6. Codes: table[v - min] per valid row, the null code per null row.
//
// The column is borrowed and read with the interpreter lock released, so its
// values may change between passes: every offset is checked against the
// table where it is used, and a failed check is an internal failure, never a
// write outside the table.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/columns.hpp"
#include "core/factorization/factorization.hpp"
#include "core/factorization/value_order.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace trekora::factorization {

namespace dense_detail {

inline constexpr std::uint64_t kMaxTableCells = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kParallelCollectCells = 100000;

struct FirstRowRecord {
  std::uint64_t first_row;
  std::uint32_t slot;  // table offset; kNoCode for the null record
};

// Rows per chunk of the marking and code-writing passes: about eight chunks
// per pool thread, never fewer than 8192 rows.
inline std::uint64_t chunk_rows(std::uint64_t n) {
  const std::uint64_t parts = 8 * std::max<std::uint64_t>(common::thread_count(), 1);
  return std::max<std::uint64_t>((n + parts - 1) / parts, 8192);
}

inline void atomic_max(std::uint32_t& cell, std::uint32_t candidate) {
  std::atomic_ref<std::uint32_t> ref(cell);
  std::uint32_t current = ref.load(std::memory_order_relaxed);
  while (current < candidate && !ref.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {}
}

template <class T>
using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;

template <class T>
struct MinMax {
  bool any = false;
  Wide<T> lo = 0;
  Wide<T> hi = 0;

  void add(Wide<T> v) {
    if (!any) {
      any = true;
      lo = hi = v;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  static MinMax combine(MinMax a, const MinMax& b) {
    if (b.any) {
      a.add(b.lo);
      a.add(b.hi);
    }
    return a;
  }
};

template <class T>
std::uint64_t span_of(const MinMax<T>& bounds) {
  return static_cast<std::uint64_t>(bounds.hi) - static_cast<std::uint64_t>(bounds.lo);
}

// Min and max of the valid values of rows [begin, end). Stops early, with a
// result already wider than `widest`, once the values seen span more than
// that: a column too wide for the table is known after a few blocks.
template <class T>
MinMax<T> min_max_valid_values(const FixedWidthColumn<T>& column, std::uint64_t begin, std::uint64_t end,
                               std::uint64_t widest) {
  constexpr std::uint64_t kBlock = 4096;
  MinMax<T> result;
  for (std::uint64_t block = begin; block < end; block += kBlock) {
    const std::uint64_t block_end = std::min(end, block + kBlock);
    if (!column.nullable()) {
      Wide<T> lo = column.values[block];
      Wide<T> hi = lo;
      for (std::uint64_t r = block + 1; r < block_end; ++r) {
        const Wide<T> v = column.values[r];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      result = MinMax<T>::combine(result, {true, lo, hi});
    } else {
      for (std::uint64_t r = block; r < block_end; ++r) {
        if (!column.is_null(r)) result.add(column.values[r]);
      }
    }
    if (result.any && span_of(result) > widest) break;
  }
  return result;
}

}  // namespace dense_detail

// The dense-range factorization of `column`, or nothing when its range is too
// wide for the table (then the caller hashes). Callers pass n < 0xFFFFFFFF.
template <class T>
std::optional<Factorization> factorize_dense_range(const FixedWidthColumn<T>& column, bool sort) {
  using namespace dense_detail;
  const std::uint64_t n = column.size();
  if (n == 0) return Factorization{};
  if (n >= kNoCode) return std::nullopt;
  const bool parallel = parallel_mode(n);
  const std::uint64_t chunk = chunk_rows(n);

  // The widest range the table takes; 8- and 16-bit columns always fit.
  const std::uint64_t widest = sizeof(T) >= 4 ? std::min<std::uint64_t>(4 * n, kMaxTableCells) - 1
                                              : std::numeric_limits<std::uint64_t>::max();
  auto bounds_of = [&](std::uint64_t begin, std::uint64_t end) {
    return min_max_valid_values(column, begin, end, widest);
  };
  const MinMax<T> bounds =
      parallel ? common::parallel_reduce(n, chunk, MinMax<T>{}, bounds_of, MinMax<T>::combine) : bounds_of(0, n);
  if (!bounds.any) {
    Factorization all_null;
    all_null.codes.assign(n, 0);
    all_null.representatives.push_back(0);
    return all_null;
  }

  const auto min = static_cast<std::uint64_t>(bounds.lo);
  const std::uint64_t range = span_of(bounds);
  if (range > widest) return std::nullopt;
  auto offset_of = [&](std::uint64_t row) {
    const std::uint64_t offset = static_cast<std::uint64_t>(static_cast<Wide<T>>(column.values[row])) - min;
    if (offset > range) throw std::logic_error("dense factorization value outside the range it was sized for");
    return offset;
  };

  common::ensure_allocatable(range + 1, sizeof(std::uint32_t), "the dense factorization table");
  std::vector<std::uint32_t> table(range + 1, 0);
  std::uint32_t null_cell = 0;

  // Marking. Chunks marking in parallel share cells, so there even the first
  // look at a cell is an atomic load (atomic_max's): a plain one would race.
  // One thread instead walks the rows backwards and simply stores: the last
  // store to a cell is then its value's first row, with no compare per row.
  auto cell_of = [&](std::uint64_t r) -> std::uint32_t& {
    return column.nullable() && column.is_null(r) ? null_cell : table[offset_of(r)];
  };
  if (parallel) {
    common::parallel_for_chunks(n, chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::uint64_t r = begin; r < end; ++r) atomic_max(cell_of(r), ~static_cast<std::uint32_t>(r));
    });
  } else {
    for (std::uint64_t r = n; r-- > 0;) cell_of(r) = ~static_cast<std::uint32_t>(r);
  }

  // Collection, in table (= value) order.
  auto collect = [&](std::uint64_t begin, std::uint64_t end, std::vector<FirstRowRecord>& out) {
    for (std::uint64_t o = begin; o < end; ++o) {
      if (table[o] != 0) out.push_back({static_cast<std::uint64_t>(~table[o]), static_cast<std::uint32_t>(o)});
    }
  };
  std::vector<FirstRowRecord> records;
  if (parallel && range + 1 >= kParallelCollectCells) {
    const std::uint64_t piece = std::max<std::uint64_t>(chunk_rows(range + 1), 1 << 16);
    records = common::parallel_collect<FirstRowRecord>(range + 1, piece, collect);
  } else {
    records.reserve(std::min<std::uint64_t>(range + 1, 1 << 20));
    collect(0, range + 1, records);
  }

  // Numbering.
  Factorization result;
  result.representatives.reserve(records.size() + 1);
  std::uint32_t null_code = 0;
  if (sort) {
    for (const FirstRowRecord& record : records) {
      table[record.slot] = push_representative(result.representatives, record.first_row);
    }
    if (null_cell != 0) null_code = push_representative(result.representatives, static_cast<std::uint32_t>(~null_cell));
  } else {
    if (null_cell != 0) records.push_back({static_cast<std::uint32_t>(~null_cell), kNoCode});
    sort_records(records.begin(), records.end(), parallel,
                 [](const FirstRowRecord& a, const FirstRowRecord& b) { return a.first_row < b.first_row; });
    for (const FirstRowRecord& record : records) {
      const std::uint32_t code = push_representative(result.representatives, record.first_row);
      if (record.slot == kNoCode) null_code = code;
      else table[record.slot] = code;
    }
  }
  records = {};

  // Codes.
  result.codes.resize(n);
  std::uint32_t* codes = result.codes.data();
  auto write_chunk = [&](std::uint64_t begin, std::uint64_t end) {
    if (!column.nullable()) {
      for (std::uint64_t r = begin; r < end; ++r) codes[r] = table[offset_of(r)];
    } else {
      for (std::uint64_t r = begin; r < end; ++r) codes[r] = column.is_null(r) ? null_code : table[offset_of(r)];
    }
  };
  if (parallel) {
    common::parallel_for_chunks(n, chunk,
                                [&](std::size_t, std::size_t begin, std::size_t end) { write_chunk(begin, end); });
  } else {
    write_chunk(0, n);
  }
  return result;
}

}  // namespace trekora::factorization
