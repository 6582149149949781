// The frame every per-user mobility measure stands on.
//
// A measure receives whole coordinate columns and a grouping of their rows by
// user (`grouping::UserRanges`, presorted or indexed) and answers once per
// user. What they share lives here:
//
//   - the checks of the two frames, which the core functions repeat behind
//     the bindings so that each is complete on its own;
//   - which rows an indexed measure keeps: valid in the row validity mask
//     (built from the columns' null bitmaps) and with finite latitude and
//     longitude. Presorted measures use every row of a range unchanged;
//   - `LocationKey`, the identity of a location for measures without location
//     codes: the bit patterns of latitude and longitude, so 0.0 and -0.0 are
//     two places and a NaN equals itself when the bits agree.
//
// The per-user loop itself is `grouping::per_user` / `per_user_lists`: a
// measure is one kernel over `UserRows`, run for both layouts.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/grouping/user_ranges.hpp"

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

using grouping::RowRange;
using grouping::UserOffsets;
using grouping::UserRanges;
using grouping::UserRows;

// One byte per row, nonzero when the row is non-null in every data column;
// empty when no column has a null (every row valid).
struct RowMask {
  std::span<const std::uint8_t> bytes;

  bool present() const { return !bytes.empty(); }
  bool valid(std::uint64_t row) const { return bytes.empty() || bytes[row] != 0; }
};

// The coordinate columns of a measure (degrees) with their row mask.
struct Coordinates {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  RowMask valid_rows;

  std::uint64_t size() const { return latitudes.size(); }
  double latitude(std::uint64_t row) const { return latitudes[row]; }
  double longitude(std::uint64_t row) const { return longitudes[row]; }
  // A row an indexed measure uses: not null, both coordinates finite.
  bool kept(std::uint64_t row) const {
    return valid_rows.valid(row) && std::isfinite(latitudes[row]) && std::isfinite(longitudes[row]);
  }
};

// -------------------------------------------------------------- checks --

inline constexpr const char* kCoordinateLengthsDiffer = "latitudes and longitudes must have the same length";

// Equal coordinate lengths; a mask, when present, covers every row.
common::Status check_coordinates(const Coordinates& coordinates);

// The indexed frame: the coordinate checks, then the ends (non-decreasing,
// within `indices`) and every index below the row count.
common::Status check_indexed_frame(const Coordinates& coordinates, const UserRanges& ranges);

// The presorted frame: the coordinate checks, then the ends (non-decreasing,
// at most the row count). The last end need not reach the row count.
common::Status check_presorted_frame(const Coordinates& coordinates, const UserRanges& ranges);

// The grouping alone, over `rows` data rows, in `ranges`' own layout: for
// measures whose data is not a coordinate pair.
common::Status check_grouping(std::uint64_t rows, const UserRanges& ranges);

// The frame of `ranges`' own layout.
inline common::Status check_frame(const Coordinates& coordinates, const UserRanges& ranges) {
  return ranges.indexed ? check_indexed_frame(coordinates, ranges) : check_presorted_frame(coordinates, ranges);
}

// --------------------------------------------------------------- rows --

// How many rows ahead the indexed walks ask for a row's coordinates. Indexed
// rows are scattered over the columns, so each one is a likely cache miss;
// requesting them early keeps several misses in flight instead of waiting on
// each in turn.
inline constexpr std::size_t kPrefetchDistance = 16;

// fn(row) for every row of the user in position order, with the coordinates
// (and mask byte) of rows further on requested ahead in the indexed layout,
// and the same rows of any further columns the measure reads (`also`).
template <class Fn, class... Also>
void for_each_row(const Coordinates& coordinates, const UserRows& rows, Fn&& fn, std::span<const Also>... also) {
  const std::size_t m = rows.size();
  if (!rows.indexed()) {
    for (std::size_t k = 0; k < m; ++k) fn(rows[k]);
    return;
  }
  const auto prefetch = [&](std::uint64_t row) {
    __builtin_prefetch(coordinates.latitudes.data() + row);
    __builtin_prefetch(coordinates.longitudes.data() + row);
    if (coordinates.valid_rows.present()) __builtin_prefetch(coordinates.valid_rows.bytes.data() + row);
    (__builtin_prefetch(also.data() + row), ...);
  };
  for (std::size_t k = 0; k < m && k < kPrefetchDistance; ++k) prefetch(rows[k]);
  for (std::size_t k = 0; k < m; ++k) {
    if (k + kPrefetchDistance < m) prefetch(rows[k + kPrefetchDistance]);
    fn(rows[k]);
  }
}

// The rows a measure uses of one user, in position order: the kept rows in
// the indexed layout, every row in the presorted one.
template <class Fn>
void for_each_used_row(const Coordinates& coordinates, const UserRows& rows, Fn&& fn) {
  const bool indexed = rows.indexed();
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    if (!indexed || coordinates.kept(row)) fn(row);
  });
}

// ------------------------------------------------------- LocationKey --

// The identity of a location: the bit patterns of its latitude and longitude.
struct LocationKey {
  std::uint64_t latitude_bits = 0;
  std::uint64_t longitude_bits = 0;

  static LocationKey of(double latitude, double longitude) {
    return {std::bit_cast<std::uint64_t>(latitude), std::bit_cast<std::uint64_t>(longitude)};
  }
  static LocationKey of_row(const Coordinates& coordinates, std::uint64_t row) {
    return of(coordinates.latitudes[row], coordinates.longitudes[row]);
  }
  double latitude() const { return std::bit_cast<double>(latitude_bits); }
  double longitude() const { return std::bit_cast<double>(longitude_bits); }

  friend bool operator==(const LocationKey&, const LocationKey&) = default;
};

// An unkeyed multiplicative hash of the two words (rotate, xor, multiply per
// word). Fast and deterministic; no result depends on it, only the speed of
// the maps keyed by locations.
struct LocationKeyHash {
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;

  static std::uint64_t add_word(std::uint64_t hash, std::uint64_t word) { return (std::rotl(hash, 5) ^ word) * kSeed; }
  std::size_t operator()(const LocationKey& key) const {
    const std::uint64_t hash = add_word(add_word(0, key.latitude_bits), key.longitude_bits);
    // The table takes its control bits from the low end; fold the well-mixed
    // high half down.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
  }
};

// A map from locations to V.
template <class V>
using LocationMap = absl::flat_hash_map<LocationKey, V, LocationKeyHash>;

}  // namespace trekora::measures
