// Waiting times between consecutive records of each user. The four
// functions keep the interpreter lock; the tuple forms still spread the
// users over the pool.
#include "core/measures/waiting_times.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"

#include <utility>

namespace trekora::py {

namespace {

// Indexed times keep their nulls and carry a validity mask. The user ranges are rebuilt from
// `indices` and `ends` on each call to ranges().
struct IndexedTimes {
  ArrowColumn<std::int64_t> times;
  RowValidityMask valid;
  IndexArray indices;
  IndexArray ends;

  measures::MillisecondColumn column() const {
    // When no mask was built, a default RowMask is passed.
    return {times.span(), valid ? measures::RowMask{*valid} : measures::RowMask{}};
  }
  grouping::UserRanges ranges() const { return grouping::UserRanges::indexed_by(indices, ends); }
};

// (timestamps_ms, indices, ends): the index arrays are taken before the times.
IndexedTimes take_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  IndexedTimes taken;
  taken.indices = a.index_column(1, columns);
  taken.ends = a.index_column(2, columns);
  taken.times = a.column<std::int64_t>(0, columns, Nulls::Kept);
  // The mask is built from the times alone, before the ranges are validated against the same row
  // count.
  taken.valid = coordinate_time_validity_mask(taken.times);
  unwrap(grouping::validate_indexed_ranges(taken.times.length, taken.indices, taken.ends));
  return taken;
}

// Presorted times have nulls refused at import, so column() passes an empty mask.
struct PresortedTimes {
  ArrowColumn<std::int64_t> times;
  IndexArray ends;

  measures::MillisecondColumn column() const { return {times.span(), {}}; }
  grouping::UserRanges ranges() const { return grouping::UserRanges::presorted(ends); }
};

// (timestamps_ms, ends), nulls refused.
PresortedTimes take_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(2);
  PresortedTimes taken;
  taken.times = a.column<std::int64_t>(0, columns, Nulls::Refused);
  taken.ends = a.index_column(1, columns);
  // The ends are checked against the number of time rows, so presorted ranges stay within the
  // column.
  unwrap(grouping::validate_presorted_ends(taken.times.length, taken.ends));
  return taken;
}

}  // namespace

namespace bodies {

PyObject* waiting_times_indexed(Args& a) {
  const IndexedTimes taken = take_indexed(a);
  // The nested form gives three objects through user_offsets_result: starts and ends as NumPy
  // arrays and the values as an Arrow array.
  return user_offsets_result(unwrap(measures::waiting_times(taken.column(), taken.ranges())));
}

PyObject* waiting_times_presorted(Args& a) {
  const PresortedTimes taken = take_presorted(a);
  return user_offsets_result(unwrap(measures::waiting_times(taken.column(), taken.ranges())));
}

PyObject* waiting_times_indexed_flat(Args& a) {
  const IndexedTimes taken = take_indexed(a);
  // The flat form returns only the values, as one Arrow array with no per-user offsets.
  return vec_to_arrow_object(unwrap(measures::waiting_times_flat(taken.column(), taken.ranges())));
}

PyObject* waiting_times_presorted_flat(Args& a) {
  const PresortedTimes taken = take_presorted(a);
  return vec_to_arrow_object(unwrap(measures::waiting_times_flat(taken.column(), taken.ranges())));
}

}  // namespace bodies

}  // namespace trekora::py
