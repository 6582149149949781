// The per-user track arguments shared by interpolation, interpolation at
// query times and smoothing: (latitudes, longitudes, timestamps_ms) plus
// either (sorted_indices, ends) or (ends), imported first and narrowed later,
// since the functions check their other arguments in between.
#pragma once

#include "bindings/binding.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/trajectory/points.hpp"

#include <cstdint>
#include <vector>

namespace trekora::py {

enum class TrackLayout : bool { Presorted, Indexed };

// The Arrow imports of parameters 0 .. 3 (presorted) or 0 .. 4 (indexed).
struct ImportedTrack {
  TrackLayout layout;
  std::vector<ImportedArray> arrays;
};
ImportedTrack import_track(const Args& a, TrackLayout layout);

// The narrowed columns and the checked grouping.
struct TrackInput {
  TrackLayout layout;
  ArrowColumn<double> latitudes;
  ArrowColumn<double> longitudes;
  ArrowColumn<std::int64_t> times_ms;
  std::vector<double> times_s;
  RowValidityMask valid_rows;
  std::vector<std::uint64_t> indices;  // indexed only
  std::vector<std::uint64_t> ends;

  std::uint64_t row_count() const { return latitudes.length; }
  trajectory::TrackColumns columns() const;
  grouping::UserRanges ranges() const;
};

// Indexed: nullable columns, the two length checks, the index arrays and the
// indexed grouping contract, the validity mask and the seconds. Presorted:
// columns without nulls, the length checks, the seconds, `ends` and the
// presorted contract.
TrackInput narrow_track(const Args& a, ImportedTrack&& imported);

}  // namespace trekora::py
