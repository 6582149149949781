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
// failing check as a refusal (ValueError); the caller computes nothing then.
// They are sequential, read-only and allocate nothing on success.
#pragma once

#include "core/common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace trekora::grouping {

// A half-open interval of rows (or positions) owned by one user.
struct RowRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - start; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows of one user as a kernel reads them: the positions [first, last)
// of the grouping, mapped to row numbers through `indices` in the indexed
// layout and taken as row numbers themselves in the presorted one. The same
// kernel therefore serves both layouts.
class UserRows {
 public:
  UserRows(const std::uint64_t* indices, std::uint64_t first, std::uint64_t last)
      : indices_(indices), first_(first), last_(last) {}

  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }
  // Whether the positions go through `indices` (the indexed layout).
  bool indexed() const { return indices_ != nullptr; }
  // The row number of the user's k-th position.
  std::uint64_t operator[](std::size_t k) const { return indices_ ? indices_[first_ + k] : first_ + k; }
  RowRange positions() const { return {first_, last_}; }

  class iterator {
   public:
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const UserRows* rows, std::size_t k) : rows_(rows), k_(k) {}
    std::uint64_t operator*() const { return (*rows_)[k_]; }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++k_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.k_ == b.k_; }

   private:
    const UserRows* rows_ = nullptr;
    std::size_t k_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  const std::uint64_t* indices_;  // null in the presorted layout
  std::uint64_t first_;
  std::uint64_t last_;
};

// A validated grouping of rows by user, in either layout. The spans must
// stay valid and unchanged while kernels run: the bindings hand over private
// copies of `ends` and `indices`, checked once, so a caller who rewrites the
// borrowed columns meanwhile cannot steer a kernel outside its rows.
struct UserRanges {
  std::span<const std::uint64_t> ends;
  std::span<const std::uint64_t> indices;  // indexed layout only
  bool indexed = false;

  static UserRanges presorted(std::span<const std::uint64_t> ends) { return {ends, {}, false}; }
  static UserRanges indexed_by(std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends) {
    return {ends, indices, true};
  }

  std::size_t user_count() const { return ends.size(); }
  // The positions of user k.
  RowRange positions(std::size_t k) const { return {k == 0 ? 0 : ends[k - 1], ends[k]}; }
  UserRows rows(std::size_t k) const {
    const RowRange p = positions(k);
    return {indexed ? indices.data() : nullptr, p.start, p.end};
  }
};

// What the producers of the indexed form return: row numbers grouped by
// user, and one range of positions per user code that occurs, in ascending
// code order, contiguous from 0 to the row count.
struct GroupedRows {
  std::vector<std::uint64_t> rows;
  std::vector<RowRange> ranges;
};

// The `ends` of the ranges, in order.
std::vector<std::uint64_t> range_ends(std::span<const RowRange> ranges);

// The layout checks are written once; the texts they refuse with are
// parameters, because functions word the same check differently (the
// defaults are the common texts). For example:
//   validate_presorted_ends(n, ends, {.end_beyond = "range end must be within input array bounds"})

// Indexed form over n data rows: ends non-decreasing and within `indices`,
// then every index (also those past the last end) a row number below n.
struct IndexedRangesTexts {
  const char* ends_decrease = "range ends must be monotonically non-decreasing";
  const char* end_beyond = "range end must be within index array bounds";
  const char* index_beyond = "index must be within coordinate array bounds";
};
common::Status validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> indices,
                                       std::span<const std::uint64_t> ends, const IndexedRangesTexts& texts = {});

// Presorted form over n data rows: ends non-decreasing and at most n. The
// coordinate form first requires equal coordinate lengths.
struct PresortedEndsTexts {
  const char* ends_decrease = "range ends must be monotonically non-decreasing";
  const char* end_beyond = "range end must be within array bounds";
  const char* lengths_differ = "latitudes and longitudes must have the same length";
};
common::Status validate_presorted_ends(std::uint64_t n, std::span<const std::uint64_t> ends,
                                       const PresortedEndsTexts& texts = {});
common::Status validate_presorted_ends_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                       std::span<const std::uint64_t> ends,
                                                       const PresortedEndsTexts& texts = {});

// One contiguous range per end (empty ones included), starting at 0; ends
// must be non-decreasing. No row bound is checked here.
common::Result<std::vector<RowRange>> ends_to_ranges(
    std::span<const std::uint64_t> ends, const char* ends_decrease = "range ends must be monotonically non-decreasing");

// Groups of consecutive rows given by cumulative ends that cover rows [0, n)
// exactly: one range per end (empty ones included), ends non-decreasing and
// at most n, the last one equal to n (no ends: n must be 0).
struct CoveringEndsTexts {
  const char* end_out_of_order = "group ends must be monotonic and within input bounds";
  const char* last_end_short = "final group end must equal input length";
};
common::Status validate_covering_ends(std::span<const std::uint64_t> ends, std::uint64_t n,
                                      const CoveringEndsTexts& texts = {});
common::Result<std::vector<RowRange>> group_ends_to_ranges(std::span<const std::uint64_t> ends, std::uint64_t n,
                                                           const CoveringEndsTexts& texts = {});

// Equal coordinate lengths, then each range by itself: start <= end <= rows.
struct RangesTexts {
  const char* lengths_differ = "latitudes and longitudes must have the same length";
  const char* start_after_end = "range start must be less than or equal to range end";
  const char* end_beyond = "range end must be within coordinate array bounds";
};
common::Status validate_ranges_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                               std::span<const RowRange> ranges, const RangesTexts& texts = {});

}  // namespace trekora::grouping
