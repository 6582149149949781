// The binding side of the per-user measure frame: taking the columns of a
// measure in the order its checks are reported, and handing the per-user
// results back.
//
// Every column argument is imported first, in parameter order, and only then
// narrowed to its type (so an object that cannot be imported at all is
// reported before a column of the wrong type that precedes it); scalars are
// converted after the imports. A typical indexed body:
//
//   ImportedColumns columns = a.imported_columns(4);
//   CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
//   std::vector<double> values =
//       run_user_measure_without_gil([&] { return core(frame.coordinates(), frame.ranges()); });
//   return per_user_values(std::move(values));
#pragma once

#include "bindings/binding.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/measures/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace trekora::py {

// ------------------------------------------------------------- columns --

// What a coordinate measure computes on: the two coordinate columns, the
// grouping (private copies of `indices` and `ends`) and the row mask.
struct CoordinateFrame {
  ArrowColumn<double> latitudes;
  ArrowColumn<double> longitudes;
  IndexArray indices;  // indexed layout only
  IndexArray ends;
  RowValidityMask valid_rows;
  bool indexed = false;

  std::uint64_t row_count() const { return latitudes.length; }
  measures::RowMask mask() const { return valid_rows ? measures::RowMask{*valid_rows} : measures::RowMask{}; }
  measures::Coordinates coordinates() const { return {latitudes.span(), longitudes.span(), mask()}; }
  grouping::UserRanges ranges() const {
    return indexed ? grouping::UserRanges::indexed_by(indices, ends) : grouping::UserRanges::presorted(ends);
  }
};

// The coordinate pair: `latitudes`, then `longitudes` (nulls kept in the
// indexed layout, refused in the presorted one), then "latitudes and
// longitudes must have the same length".
void take_coordinates(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t latitudes,
                      std::size_t longitudes, Nulls nulls);

// The indexed grouping: `indices`, then `ends`, then the ends walked against
// `indices` and every index checked against the row count.
void take_indexed_grouping(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t indices,
                           std::size_t ends);

// The presorted grouping: `ends`, each end non-decreasing and at most the row
// count, one end at a time.
void take_presorted_grouping(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t ends);

// The whole indexed frame of a coordinate measure: coordinates with nulls,
// lengths, grouping, then the mask over the two coordinate columns.
CoordinateFrame take_indexed_frame(const Args& a, ImportedColumns& columns, std::size_t latitudes,
                                   std::size_t longitudes, std::size_t indices, std::size_t ends);

// The whole presorted frame: coordinates without nulls, lengths, grouping.
CoordinateFrame take_presorted_frame(const Args& a, ImportedColumns& columns, std::size_t latitudes,
                                     std::size_t longitudes, std::size_t ends);

// ---------------------------------------------------------- computing --

// Runs a core function (returning common::Result<T> or common::Status)
// with the interpreter lock released; its refusal is raised once the lock is
// held again.
template <class Work>
decltype(auto) run_user_measure_without_gil(Work&& work) {
  return unwrap(without_gil(std::forward<Work>(work)));
}

// ------------------------------------------------------------- results --

// One value per user: a Float64 "Array" without validity bitmap (NaN stays NaN).
inline PyObject* per_user_values(std::vector<double>&& values) { return vec_to_arrow_object(std::move(values)); }

// One flag per user (one byte each): a NumPy bool array.
inline PyObject* has_rows_array(std::vector<std::uint8_t>&& flags) { return bool_vec_to_numpy_array(std::move(flags)); }

// (user_starts, user_ends, values): two NumPy uint64 arrays and the values
// as an "Array".
template <class T, class Values>
PyObject* user_offsets_result(grouping::UserOffsets<T, Values>&& flat) {
  return tuple_of(owned(vec_to_numpy_array(std::move(flat.starts))), owned(vec_to_numpy_array(std::move(flat.ends))),
                  owned(vec_to_arrow_object(std::move(flat.values))));
}

}  // namespace trekora::py
