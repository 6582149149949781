// Arguments shared by the trajectory preprocessing bodies: the `ranges`
// sequence of (start, end) tuples, and the columns of the two layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bindings/binding.hpp"
#include "bindings/preprocessing/configs.hpp"
#include "core/preprocessing/trajectory_points.hpp"

namespace trekora::py {

// A sequence (not a str) of 2-tuples of non-negative ints. A TypeError names
// the argument; a tuple of another length and an out-of-range int pass
// unchanged (ValueError, OverflowError).
inline std::vector<grouping::RowRange> row_ranges(const Args& a, std::size_t i) {
  return a.convert(i, [](PyObject* object) {
    return sequence_to_vector<grouping::RowRange>(object, [](PyObject* item) {
      if (!PyTuple_Check(item)) throw DeferredError::type_error(cast_message(item, "tuple"));
      expect_tuple_size(item, 2);
      return grouping::RowRange{to_u64(PyTuple_GET_ITEM(item, 0)), to_u64(PyTuple_GET_ITEM(item, 1))};
    });
  });
}

// The presorted columns: float64 without nulls, lengths not compared.
struct PresortedColumns {
  ArrowColumn<double> lat;
  ArrowColumn<double> lon;
  std::optional<ArrowColumn<double>> times;

  preprocessing::PointColumns points() const {
    return {lat.span(), lon.span(), times ? times->span() : std::span<const double>{}, nullptr};
  }
};

// What a function writes: one entry per row (trajectories must not share
// rows, since each is written by its own worker) or lists of its own.
enum class Output : bool { PerRow, Lists };

// Extraction and checks of the presorted trajectory functions once their
// arguments are converted (`columns`: the imported latitudes, longitudes
// and, when `with_times`, timestamps_s): the columns through the float64
// extractor in order, then every range within every column, then disjoint
// ranges for a per-row output.
inline PresortedColumns presorted_trajectory_columns(const Args& a, ImportedColumns& columns, bool with_times,
                                                     std::span<const grouping::RowRange> ranges, Output output) {
  PresortedColumns c{a.column<double>(0, columns), a.column<double>(1, columns), std::nullopt};
  if (with_times) {
    c.times = a.column<double>(2, columns);
    unwrap(preprocessing::check_row_ranges(ranges, {c.lat.length, c.lon.length, c.times->length}));
  } else {
    unwrap(preprocessing::check_row_ranges(ranges, {c.lat.length, c.lon.length}));
  }
  if (output == Output::PerRow) unwrap(preprocessing::check_disjoint_ranges(ranges));
  return c;
}

// A per-row keep mask as an Arrow boolean array.
inline PyObject* keep_mask_result(const std::vector<std::uint8_t>& mask) {
  return wrap_array(bool_vec_to_arrow_array(std::span<const std::uint8_t>(mask)));
}

// The indexed columns: nullable, equal lengths, times in seconds, and the
// checked, privately held grouping.
struct IndexedColumns {
  ArrowColumn<double> lat;
  ArrowColumn<double> lon;
  std::vector<double> seconds;
  RowValidityMask valid;
  IndexArray indices;
  IndexArray ends;

  std::uint64_t rows() const { return lat.length; }
  grouping::UserRanges users() const { return grouping::UserRanges::indexed_by(indices, ends); }
  preprocessing::PointColumns points() const {
    return {lat.span(), lon.span(), seconds, valid ? valid->data() : nullptr};
  }
};

// Extraction and checks of the indexed trajectory functions once their
// arguments are converted (`columns`: the five imported arrays): latitudes
// and longitudes (float64, nulls kept), timestamps_ms (int64, nulls kept),
// the two lengths, sorted_indices and ends, and the grouping contract.
inline IndexedColumns indexed_trajectory_columns(const Args& a, ImportedColumns& columns) {
  IndexedColumns c{
      a.column<double>(0, columns, Nulls::Kept), a.column<double>(1, columns, Nulls::Kept), {}, {}, {}, {}};
  const auto times = a.column<std::int64_t>(2, columns, Nulls::Kept);
  const std::uint64_t n = c.lat.length;
  if (c.lon.length != n) refuse_value("latitudes and longitudes must have the same length");
  if (times.length != n) refuse_value("latitudes, longitudes, and time values must have the same length");
  c.indices = a.index_column(3, columns);
  c.ends = a.index_column(4, columns);
  unwrap(grouping::validate_indexed_ranges(n, c.indices, c.ends));
  c.valid = coordinate_time_validity_mask(c.lat, c.lon, times);
  c.seconds = milliseconds_to_seconds(times.span());
  return c;
}

}  // namespace trekora::py
