// Outlier removal over presorted ranges and the indexed layout.
#include "bindings/preprocessing/trajectory_args.hpp"
#include "core/preprocessing/outliers.hpp"

namespace trekora::py {

namespace bodies {

// Each column is imported on its own and moved into the presorted builder, so the imported arrays
// are owned by c from this point.
PyObject* outlier_trajectory_presorted(Args& a) {
  ImportedArray lat_in = a.imported(0);
  ImportedArray lon_in = a.imported(1);
  ImportedArray times_in = a.imported(2);
  const auto ranges = row_ranges(a, 3);
  const auto config = a.config<preprocessing::OutlierConfig>(4);
  const PresortedColumns c = presorted_trajectory_columns(a, std::move(lat_in), std::move(lon_in), std::move(times_in),
                                                          ranges, Output::PerRow);
  auto mask = without_gil([&] {
    // Presorted ranges pass Unusable::Kept, while the indexed path passes Unusable::Skipped, so
    // unusable rows are handled differently in the two layouts.
    return preprocessing::outlier_keep_mask(c.points(), c.lat.length, preprocessing::Trajectories::of_ranges(ranges),
                                            preprocessing::Unusable::Kept, config);
  });
  return keep_mask_result(mask);
}

// Arguments 0 to 2 are latitude, longitude and time, 3 and 4 are user indices and ends, and 5 is
// the config. All five arrays are moved into c.
PyObject* outlier_trajectory_indexed(Args& a) {
  ImportedArray lat = a.imported(0);
  ImportedArray lon = a.imported(1);
  ImportedArray ms = a.imported(2);
  ImportedArray indices = a.imported(3);
  ImportedArray ends = a.imported(4);
  const auto config = a.config<preprocessing::OutlierConfig>(5);
  IndexedColumns c =
      indexed_trajectory_columns(a, std::move(lat), std::move(lon), std::move(ms), std::move(indices), std::move(ends));
  const grouping::UserRanges users = c.users();
  // Rows shared between users are refused before the lock is released.
  unwrap(preprocessing::check_distinct_rows(c.rows(), users));

  auto mask = without_gil([&] {
    return preprocessing::outlier_keep_mask(c.points(), c.rows(), preprocessing::Trajectories::of_users(users),
                                            preprocessing::Unusable::Skipped, config);
  });
  return keep_mask_result(mask);
}

}  // namespace bodies

}  // namespace trekora::py
