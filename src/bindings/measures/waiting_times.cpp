// Waiting times between consecutive records of each user. The four
// functions keep the interpreter lock; the tuple forms still spread the
// users over the pool.
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"
#include "core/measures/waiting_times.hpp"

#include <utility>

namespace trekora::py {

namespace {

struct IndexedTimes {
  ArrowColumn<std::int64_t> times;
  RowValidityMask valid;
  IndexArray indices;
  IndexArray ends;

  measures::MillisecondColumn column() const {
    return {times.span(), valid ? measures::RowMask{*valid} : measures::RowMask{}};
  }
  grouping::UserRanges ranges() const { return grouping::UserRanges::indexed_by(indices, ends); }
};

// (timestamps_ms, indices, ends): the index arrays are taken before the times.
IndexedTimes take_indexed(Args& a) {
  ImportedColumns columns(a, {0, 1, 2});
  IndexedTimes taken;
  taken.indices = columns.index_column(1);
  taken.ends = columns.index_column(2);
  taken.times = columns.column<std::int64_t>(0, Nulls::Kept);
  taken.valid = coordinate_time_validity_mask(taken.times);
  unwrap(grouping::validate_indexed_ranges(taken.times.length, taken.indices, taken.ends));
  return taken;
}

struct PresortedTimes {
  ArrowColumn<std::int64_t> times;
  IndexArray ends;

  measures::MillisecondColumn column() const { return {times.span(), {}}; }
  grouping::UserRanges ranges() const { return grouping::UserRanges::presorted(ends); }
};

// (timestamps_ms, ends), nulls refused.
PresortedTimes take_presorted(Args& a) {
  ImportedColumns columns(a, {0, 1});
  PresortedTimes taken;
  taken.times = columns.column<std::int64_t>(0, Nulls::Refused);
  taken.ends = columns.index_column(1);
  unwrap(grouping::validate_presorted_ends(taken.times.length, taken.ends));
  return taken;
}

}  // namespace

namespace bodies {

PyObject* waiting_times_indexed(Args& a) {
  const IndexedTimes taken = take_indexed(a);
  return user_offsets_result(unwrap(measures::waiting_times(taken.column(), taken.ranges())));
}

PyObject* waiting_times_presorted(Args& a) {
  const PresortedTimes taken = take_presorted(a);
  return user_offsets_result(unwrap(measures::waiting_times(taken.column(), taken.ranges())));
}

PyObject* waiting_times_indexed_flat(Args& a) {
  const IndexedTimes taken = take_indexed(a);
  return vec_to_arrow_object(unwrap(measures::waiting_times_flat(taken.column(), taken.ranges())));
}

PyObject* waiting_times_presorted_flat(Args& a) {
  const PresortedTimes taken = take_presorted(a);
  return vec_to_arrow_object(unwrap(measures::waiting_times_flat(taken.column(), taken.ranges())));
}

}  // namespace bodies

}  // namespace trekora::py
