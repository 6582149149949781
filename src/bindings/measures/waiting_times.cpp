// Waiting times between consecutive records of each user. The four
// functions keep the interpreter lock; the tuple forms still spread the
// users over the pool.
#include "bindings/binding.hpp"
#include "bindings/measures/placeholder_frame.hpp"
#include "core/measures/waiting_times.hpp"

#include <utility>

namespace trekora::py {

namespace {

struct IndexedTimes {
  ArrowColumn<std::int64_t> times;
  RowValidityMask valid;
  IndexArray indices;
  IndexArray ends;

  measures::MillisecondColumn column() const { return {times.span(), mask_span(valid)}; }
  grouping::UserRanges ranges() const { return grouping::UserRanges::indexed_by(indices, ends); }
};

// (timestamps_ms, indices, ends): the index arrays are taken before the times.
IndexedTimes take_indexed(Args& a) {
  ImportedArray times = a.imported(0);
  ImportedArray indices = a.imported(1);
  ImportedArray ends = a.imported(2);
  IndexedTimes taken;
  taken.indices = extract_index_array(indices);
  taken.ends = extract_index_array(ends);
  taken.times = extract_int64_column_nullable(std::move(times), a.name(0));
  taken.valid = coordinate_time_validity_mask(taken.times);
  check_indexed_ranges(taken.times.length, taken.indices, taken.ends);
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
  ImportedArray times = a.imported(0);
  ImportedArray ends = a.imported(1);
  PresortedTimes taken;
  taken.times = extract_int64_column(std::move(times), a.name(0));
  taken.ends = extract_index_array(ends);
  check_presorted_ends(taken.times.length, taken.ends);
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
