// Trajectory compression: groups as row intervals over Python lists, and one
// representative per group over presorted ranges or the indexed layout.
#include "core/preprocessing/compress.hpp"
#include "bindings/preprocessing/trajectory_args.hpp"

namespace trekora::py {

namespace {

using preprocessing::Trajectories;

// The three vectors are moved into Arrow objects and returned as a tuple in the order (rows, lat,
// lon).
PyObject* representatives_result(preprocessing::Representatives&& r) {
  return tuple_of(owned(vec_to_arrow_object(std::move(r.rows))), owned(vec_to_arrow_object(std::move(r.lat))),
                  owned(vec_to_arrow_object(std::move(r.lon))));
}

}  // namespace

namespace bodies {

// Arguments are latitude and longitude sequences, the row ranges, and a radius in kilometres. Each
// range is compressed on its own and the groups come back as a list of (start, end) tuples.
PyObject* compress_trajectory_batch(Args& a) {
  const auto lat = a.sequence<double>(0);
  const auto lon = a.sequence<double>(1);
  const auto ranges = row_ranges(a, 2);
  const double radius_km = a.scalar<double>(3);
  // The ranges are checked against both lengths before any slicing, so the spans built below stay
  // inside lat and lon.
  unwrap(preprocessing::check_row_ranges(ranges, {lat.size(), lon.size()}));
  std::vector<grouping::RowRange> groups;
  for (const grouping::RowRange& range : ranges) {
    // The cast to signed is needed for iterator arithmetic. Passing range.start to the kernel
    // makes it return group bounds as row numbers in the whole input rather than offsets within
    // the slice.
    const auto b = static_cast<std::ptrdiff_t>(range.start);
    const auto e = static_cast<std::ptrdiff_t>(range.end);
    auto found = preprocessing::compress_range_groups(std::span<const double>(lat.begin() + b, lat.begin() + e),
                                                      std::span<const double>(lon.begin() + b, lon.begin() + e),
                                                      range.start, radius_km);
    // Groups are appended in range order. For example, ranges [0,3) and [3,5) give the groups of
    // the first range followed by those of the second.
    groups.insert(groups.end(), found.begin(), found.end());
  }
  return list_from(groups, [](const grouping::RowRange& group) {
    return tuple_of(owned(to_python(group.start)), owned(to_python(group.end)));
  });
}

PyObject* compress_trajectory_representatives_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(2);
  const auto ranges = row_ranges(a, 2);
  const double radius_km = a.scalar<double>(3);
  const PresortedColumns c = presorted_trajectory_columns(a, columns, false, ranges, Output::Lists);
  // The kernel runs with the lock released. c and ranges are captured by reference and live until
  // this function returns.
  return representatives_result(without_gil(
      [&] { return preprocessing::compress_representatives(c.points(), Trajectories::of_ranges(ranges), radius_km); }));
}

// Arguments 0 and 1 are coordinates, 2 and 3 are user indices and ends, and 4 is the radius. Null
// coordinates are allowed and reach the kernel through a validity mask instead of being refused.
PyObject* compress_trajectory_representatives_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const double radius_km = a.scalar<double>(4);
  const IndexArray indices = a.index_column(2, columns);
  const IndexArray ends = a.index_column(3, columns);
  const auto lat = a.column<double>(0, columns, Nulls::Kept);
  const auto lon = a.column<double>(1, columns, Nulls::Kept);
  // Validation below takes its row count from lat alone, so the two coordinate lengths are
  // compared first.
  if (lat.length != lon.length) refuse_value("latitudes and longitudes must have the same length");
  unwrap(grouping::validate_indexed_ranges(lat.length, indices, ends));
  const RowValidityMask valid = coordinate_validity_mask(lat, lon);
  const auto users = grouping::UserRanges::indexed_by(indices, ends);
  // There is no time column here. When valid holds nothing, a null pointer is passed in place of
  // the mask.
  const preprocessing::PointColumns points{lat.span(), lon.span(), {}, valid ? valid->data() : nullptr};
  return representatives_result(without_gil(
      [&] { return preprocessing::compress_representatives(points, Trajectories::of_users(users), radius_km); }));
}

}  // namespace bodies

}  // namespace trekora::py
