/*
 * Prepares the per-user track arguments for interpolation and smoothing in two steps. import_track
 * takes the Arrow imports of the first four or five parameters, and narrow_track is called once
 * the caller has converted its own arguments. narrow_track turns the imports into typed columns,
 * checks the lengths and the grouping, and computes the seconds, after which TrackInput hands the
 * kernels columns and ranges read according to the layout.
 */
#include "bindings/trajectory/tracks.hpp"

#include <utility>

namespace trekora::py {

ImportedTrack import_track(const Args& a, TrackLayout layout) {
  ImportedTrack imported{layout, {}};
  const std::size_t count = layout == TrackLayout::Indexed ? 5 : 4;
  imported.arrays.reserve(count);
  for (std::size_t i = 0; i < count; ++i) imported.arrays.push_back(a.imported(i));
  return imported;
}

trajectory::TrackColumns TrackInput::columns() const {
  return {latitudes.span(), longitudes.span(), times_s, valid_rows ? valid_rows->data() : nullptr,
          layout == TrackLayout::Indexed};
}

grouping::UserRanges TrackInput::ranges() const {
  return layout == TrackLayout::Indexed ? grouping::UserRanges::indexed_by(indices, ends)
                                        : grouping::UserRanges::presorted(ends);
}

TrackInput narrow_track(const Args& a, ImportedTrack&& imported) {
  const bool indexed = imported.layout == TrackLayout::Indexed;
  // Indexed columns keep their nulls, which are tracked through valid_rows, while presorted
  // columns must have none.
  const Nulls nulls = indexed ? Nulls::Kept : Nulls::Refused;
  auto& arrays = imported.arrays;
  TrackInput track{imported.layout,
                   extract_column<double>(std::move(arrays[0]), a.name(0), nulls),
                   extract_column<double>(std::move(arrays[1]), a.name(1), nulls),
                   extract_column<std::int64_t>(std::move(arrays[2]), a.name(2), nulls),
                   {},
                   {},
                   {},
                   {}};
  if (track.latitudes.length != track.longitudes.length) {
    refuse_value("latitudes and longitudes must have the same length");
  }
  if (track.latitudes.length != track.times_ms.length) {
    refuse_value("latitudes, longitudes, and time values must have the same length");
  }
  const std::uint64_t n = track.row_count();
  // In the indexed layout the grouping is validated before the mask and the seconds are computed,
  // so a bad grouping is refused first.
  if (indexed) {
    track.indices = extract_index_array(arrays[3]);
    track.ends = extract_index_array(arrays[4]);
    unwrap(grouping::validate_indexed_ranges(n, track.indices, track.ends));
    track.valid_rows = coordinate_time_validity_mask(track.latitudes, track.longitudes, track.times_ms);
    track.times_s = milliseconds_to_seconds(track.times_ms.span());
  } else {
    track.times_s = milliseconds_to_seconds(track.times_ms.span());
    track.ends = extract_index_array(arrays[3]);
    unwrap(grouping::validate_presorted_ends(n, track.ends));
  }
  return track;
}

}  // namespace trekora::py
