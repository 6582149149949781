// Trajectory simplification over presorted ranges and the indexed layout.
#include "core/preprocessing/simplify.hpp"
#include "bindings/preprocessing/trajectory_args.hpp"

namespace trekora::py {

namespace bodies {

// The config is checked after the columns are converted, so a bad column is reported ahead of a
// bad config. Presorted ranges keep unusable rows.
PyObject* simplify_trajectory_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const auto ranges = row_ranges(a, 3);
  const auto config = a.config<preprocessing::SimplifyConfig>(4);
  const PresortedColumns c = presorted_trajectory_columns(a, columns, true, ranges, Output::PerRow);
  unwrap(preprocessing::check_simplify_config(config));
  auto mask = without_gil([&] {
    return preprocessing::simplify_keep_mask(c.points(), c.lat.length, preprocessing::Trajectories::of_ranges(ranges),
                                             preprocessing::Unusable::Kept, config);
  });
  return keep_mask_result(mask);
}

// Shared rows are refused first, then the config is checked, and only then is the lock released.
// This layout skips unusable rows.
PyObject* simplify_trajectory_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  const auto config = a.config<preprocessing::SimplifyConfig>(5);
  IndexedColumns c = indexed_trajectory_columns(a, columns);
  const grouping::UserRanges users = c.users();
  unwrap(preprocessing::check_distinct_rows(c.rows(), users));
  unwrap(preprocessing::check_simplify_config(config));
  auto mask = without_gil([&] {
    return preprocessing::simplify_keep_mask(c.points(), c.rows(), preprocessing::Trajectories::of_users(users),
                                             preprocessing::Unusable::Skipped, config);
  });
  return keep_mask_result(mask);
}

}  // namespace bodies

}  // namespace trekora::py
