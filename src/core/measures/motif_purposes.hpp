// Purpose codes for the motif functions: every distinct text value of a
// chunked column gets a 16-bit code in the order of its first row.
//
// Two passes over each chunk, both split over the worker pool: the first
// keeps, per task, the smallest global row of every value (and of the null
// value); the pieces merge in row order, so the merged map holds each
// value's first row whatever the split. Sorting the values by first row gives
// the codes 0, 1, 2, ...; the second pass writes each row's code.
//
// `Chunk` is what the encoder reads of one chunk: `size()`, `is_null(row)`,
// and `value(row)`, a std::string_view that stays valid for the call.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/refusal.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace trekora::measures {

inline constexpr std::size_t kMaxPurposeValues = 65534;
inline constexpr std::uint16_t kNoHomePurpose = 65535;

struct PurposeEncoding {
  std::vector<std::uint16_t> codes;  // one per row, in stream order
  std::uint16_t home_code = kNoHomePurpose;
  std::uint64_t code_count = 0;
};

namespace purpose_detail {

inline constexpr std::size_t kRowsPerTask = 1 << 16;
inline constexpr const char* kTooManyPurposes = "motif purpose encoding supports at most 65,534 distinct values";

// The first global row of every value seen, and of a null row. A scan stops
// once it has seen more values than codes exist: the call fails anyway, and
// a column of unique identifiers passed by mistake costs no more memory.
struct FirstRows {
  absl::flat_hash_map<std::string_view, std::uint64_t> values;
  std::optional<std::uint64_t> null_row;
  bool too_many = false;

  std::size_t distinct() const { return values.size() + (null_row ? 1 : 0); }

  // `later` covers rows after every row seen here: its rows only count for
  // values not seen yet.
  void absorb(FirstRows&& later) {
    if (values.empty()) {
      values = std::move(later.values);
    } else {
      for (const auto& [value, row] : later.values) values.try_emplace(value, row);
    }
    if (!null_row) null_row = later.null_row;
    too_many = too_many || later.too_many || distinct() > kMaxPurposeValues;
  }
};

}  // namespace purpose_detail

template <class Chunk>
common::Result<PurposeEncoding> encode_motif_purposes(std::span<const Chunk> chunks) {
  using purpose_detail::FirstRows;
  using purpose_detail::kTooManyPurposes;
  FirstRows stream;
  std::uint64_t total = 0;
  for (const Chunk& chunk : chunks) {
    const std::uint64_t base = total;
    FirstRows firsts = common::parallel_reduce(
        chunk.size(), purpose_detail::kRowsPerTask, FirstRows{},
        [&](std::size_t begin, std::size_t end) {
          FirstRows piece;
          for (std::size_t row = begin; row < end && !piece.too_many; ++row) {
            if (chunk.is_null(row)) {
              if (!piece.null_row) piece.null_row = base + row;
            } else {
              piece.values.try_emplace(chunk.value(row), base + row);
            }
            piece.too_many = piece.distinct() > kMaxPurposeValues;
          }
          return piece;
        },
        [](FirstRows acc, FirstRows piece) {
          acc.absorb(std::move(piece));
          return acc;
        });
    stream.absorb(std::move(firsts));
    if (stream.too_many) return common::refuse(kTooManyPurposes);
    total += chunk.size();
  }

  // (first row, value); the null value carries no string.
  std::vector<std::pair<std::uint64_t, std::optional<std::string_view>>> order;
  order.reserve(stream.values.size() + 1);
  for (const auto& [value, row] : stream.values) order.emplace_back(row, value);
  if (stream.null_row) order.emplace_back(*stream.null_row, std::nullopt);
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  absl::flat_hash_map<std::string_view, std::uint16_t> code_of;
  code_of.reserve(order.size());
  std::uint16_t null_code = 0;
  for (std::size_t code = 0; code < order.size(); ++code) {
    if (order[code].second) {
      code_of.emplace(*order[code].second, static_cast<std::uint16_t>(code));
    } else {
      null_code = static_cast<std::uint16_t>(code);
    }
  }

  PurposeEncoding encoding;
  encoding.code_count = order.size();
  if (const auto home = code_of.find("HOME"); home != code_of.end()) encoding.home_code = home->second;
  common::ensure_allocatable(total, sizeof(std::uint16_t), "the purpose codes");
  encoding.codes.resize(total);
  std::uint64_t base = 0;
  for (const Chunk& chunk : chunks) {
    std::uint16_t* out = encoding.codes.data() + base;
    common::parallel_for_chunks(chunk.size(), purpose_detail::kRowsPerTask,
                                [&](std::size_t, std::size_t begin, std::size_t end) {
                                  for (std::size_t row = begin; row < end; ++row) {
                                    out[row] = chunk.is_null(row) ? null_code : code_of.at(chunk.value(row));
                                  }
                                });
    base += chunk.size();
  }
  return encoding;
}

}  // namespace trekora::measures
