// Trajectory segmentation over presorted ranges and the indexed layout.
#include "core/preprocessing/segment.hpp"
#include "bindings/preprocessing/trajectory_args.hpp"

namespace trekora::py {

namespace {

using preprocessing::SegmentConfig;
using preprocessing::Trajectories;

// The optional per-row buckets, borrowed for the call.
struct Buckets {
  // array holds the borrowed NumPy object, and values views its buffer, so values is valid only
  // while array is set.
  std::optional<NumpyColumn<std::int64_t>> array;
  std::span<const std::int64_t> values;
};

// None at argument i gives no array and an empty span. Otherwise the array must be one-dimensional
// int64 and contiguous, or the borrow or values() raises TypeError.
Buckets bucket_ids(const Args& a, std::size_t i) {
  Buckets b;
  if (a.is_none(i)) return b;
  b.array = a.numpy<std::int64_t>(i);
  b.values = b.array->values();
  return b;
}

// Buckets are read by row number, so they must cover every row.
void check_bucket_length(const Buckets& buckets, std::uint64_t rows) {
  // Absent buckets need no check. For example, 10 rows with 9 bucket ids are refused.
  if (buckets.array && buckets.array->size() != rows) {
    refuse_value("bucket_ids must have the same length as latitudes");
  }
}

// The segment labels, one uint32 per row, are returned as an Arrow object.
PyObject* labels_result(std::vector<std::uint32_t>&& labels) { return vec_to_arrow_object(std::move(labels)); }

}  // namespace

namespace bodies {

// The buckets are read before the columns, but their length can only be checked afterwards, once c
// gives the row count.
PyObject* segment_trajectory_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const auto ranges = row_ranges(a, 3);
  const auto config = a.config<SegmentConfig>(4);
  const Buckets buckets = bucket_ids(a, 5);
  const PresortedColumns c = presorted_trajectory_columns(a, columns, true, ranges, Output::PerRow);
  check_bucket_length(buckets, c.lat.length);
  return labels_result(without_gil([&] {
    return preprocessing::segment_labels(c.points(), c.lat.length, Trajectories::of_ranges(ranges),
                                         preprocessing::Unusable::Kept, buckets.values, config);
  }));
}

// Here the buckets are argument 6, after the five columns and the config at 5. Rows shared between
// users are refused before the bucket length is checked.
PyObject* segment_trajectory_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  const auto config = a.config<SegmentConfig>(5);
  const Buckets buckets = bucket_ids(a, 6);
  IndexedColumns c = indexed_trajectory_columns(a, columns);
  const grouping::UserRanges users = c.users();
  unwrap(preprocessing::check_distinct_rows(c.rows(), users));
  check_bucket_length(buckets, c.rows());
  return labels_result(without_gil([&] {
    return preprocessing::segment_labels(c.points(), c.rows(), Trajectories::of_users(users),
                                         preprocessing::Unusable::Skipped, buckets.values, config);
  }));
}

}  // namespace bodies

}  // namespace trekora::py
