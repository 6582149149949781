// The trajectory filter over Python lists, presorted Arrow columns and the
// indexed layout.
#include "core/preprocessing/filter.hpp"
#include "bindings/preprocessing/trajectory_args.hpp"

namespace trekora::py {

namespace {

using preprocessing::FilterConfig;
using preprocessing::Trajectories;

// Used by the list path. Every range must fit all three column lengths and no two ranges may
// overlap; otherwise unwrap raises before the kernel runs. rows is the latitude count.
std::vector<std::uint8_t> presorted_filter_mask(const preprocessing::PointColumns& points, std::uint64_t rows,
                                                const std::vector<grouping::RowRange>& ranges,
                                                const FilterConfig& config, std::uint64_t lon_rows,
                                                std::uint64_t time_rows) {
  unwrap(preprocessing::check_row_ranges(ranges, {rows, lon_rows, time_rows}));
  unwrap(preprocessing::check_disjoint_ranges(ranges));
  return preprocessing::filter_keep_mask(points, rows, Trajectories::of_ranges(ranges), config);
}

}  // namespace

namespace bodies {

// Latitudes, longitudes, times and ranges come in as Python sequences and config as a
// FilterConfig. A null validity pointer is passed, and the keep mask is returned as a list of
// bools.
PyObject* filter_trajectory(Args& a) {
  const auto lat = a.sequence<double>(0);
  const auto lon = a.sequence<double>(1);
  const auto times = a.sequence<double>(2);
  const auto ranges = row_ranges(a, 3);
  const auto config = a.config<FilterConfig>(4);
  // The lock stays held: the pool works while this thread waits.
  auto mask = presorted_filter_mask({lat, lon, times, nullptr}, lat.size(), ranges, config, lon.size(), times.size());
  return list_from(mask, [](std::uint8_t keep) { return to_python(keep != 0); });
}

// The columns are Arrow arrays with ranges at argument 3 and config at 4. The mask covers
// c.lat.length rows.
PyObject* filter_trajectory_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const auto ranges = row_ranges(a, 3);
  const auto config = a.config<FilterConfig>(4);
  const PresortedColumns c = presorted_trajectory_columns(a, columns, true, ranges, Output::PerRow);
  auto mask = without_gil([&] {
    return preprocessing::filter_keep_mask(c.points(), c.lat.length, Trajectories::of_ranges(ranges), config);
  });
  return keep_mask_result(mask);
}

// Arguments 0 to 4 are the columns plus user indices and ends, and argument 5 is the config.
PyObject* filter_trajectory_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  const auto config = a.config<FilterConfig>(5);
  IndexedColumns c = indexed_trajectory_columns(a, columns);
  const grouping::UserRanges users = c.users();
  // A row listed under two users is refused here, before the kernel runs.
  unwrap(preprocessing::check_distinct_rows(c.rows(), users));
  auto mask = without_gil(
      [&] { return preprocessing::filter_keep_mask(c.points(), c.rows(), Trajectories::of_users(users), config); });
  return keep_mask_result(mask);
}

}  // namespace bodies

}  // namespace trekora::py
