// The per-user grouping contract of every per-user kernel, and its checks.
//
// Rows are grouped by user in compressed-row form: one cumulative exclusive
// end per user, user k owning the positions [ends[k-1], ends[k]) (the first
// user starts at 0). In the presorted form the positions are row numbers of
// the data columns; in the indexed form they index `indices`, whose values
// are the row numbers. An end equal to its predecessor is an empty user;
// positions at or after the last end belong to no user.
//
// The validators walk their input once, front to back, and report the first
// failing check; the caller raises the message as ValueError and computes
// nothing. They are sequential, read-only and allocate nothing on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace trekora {

// A half-open interval of rows (or positions) owned by one user.
struct RowRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - start; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

struct UserRanges {
  std::span<const std::uint64_t> ends;
  std::span<const std::uint64_t> indices;  // indexed form only

  std::size_t user_count() const { return ends.size(); }
  // The positions of user k.
  RowRange positions(std::size_t k) const { return {k == 0 ? 0 : ends[k - 1], ends[k]}; }
};

// A refusal: the message to raise, or nothing when the input is valid.
using ValidationError = std::optional<std::string>;

// What the producers of the indexed form return: row numbers grouped by
// user, and one range of positions per user code that occurs, in ascending
// code order, contiguous from 0 to the row count. On refusal only `error` is
// set.
struct GroupedRows {
  std::vector<std::uint64_t> rows;
  std::vector<RowRange> ranges;
  ValidationError error;

  static GroupedRows refused(std::string message) { return {{}, {}, std::move(message)}; }
};

// The `ends` of the ranges, in order.
std::vector<std::uint64_t> range_ends(std::span<const RowRange> ranges);

// Indexed form over n data rows: ends non-decreasing and within `indices`,
// then every index (also those past the last end) a row number below n.
ValidationError validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> indices,
                                        std::span<const std::uint64_t> ends);

// Presorted form over n data rows: ends non-decreasing and at most n.
ValidationError validate_presorted_ends(std::uint64_t n, std::span<const std::uint64_t> ends);

// One contiguous range per end (empty ones included), starting at 0; ends
// must be non-decreasing. No row bound is checked here.
struct RangesOrError {
  std::vector<RowRange> ranges;
  ValidationError error;
};
RangesOrError ends_to_ranges(std::span<const std::uint64_t> ends);

// Equal coordinate lengths, then `validate_presorted_ends` over them.
ValidationError validate_presorted_ends_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                        std::span<const std::uint64_t> ends);

// Equal coordinate lengths, then each range by itself: start <= end <= rows.
ValidationError validate_ranges_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                std::span<const RowRange> ranges);

}  // namespace trekora
