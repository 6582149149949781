#include "core/measures/waiting_times.hpp"

#include "core/common/allocation.hpp"

#include <utility>

namespace trekora::measures {

namespace {

// emit(seconds) for each pair of consecutive kept rows of the user.
template <class Emit>
void user_waiting_times(const MillisecondColumn& times, const grouping::UserRows& rows, Emit&& emit) {
  bool have_previous = false;
  std::int64_t previous = 0;
  const std::size_t m = rows.size();
  // Indexed rows are scattered: ask for later ones ahead, as the coordinate walks do.
  const bool scattered = rows.indexed();
  if (scattered) {
    for (std::size_t k = 0; k < m && k < kPrefetchDistance; ++k) __builtin_prefetch(times.ms.data() + rows[k]);
  }
  for (std::size_t k = 0; k < m; ++k) {
    if (scattered && k + kPrefetchDistance < m) __builtin_prefetch(times.ms.data() + rows[k + kPrefetchDistance]);
    const std::uint64_t row = rows[k];
    if (!times.valid.valid(row)) continue;
    const std::int64_t current = times.ms[row];
    if (have_previous) emit(seconds_between(previous, current));
    previous = current;
    have_previous = true;
  }
}

// Offsets when every row is kept: user k has max(n_k - 1, 0) values.
grouping::UserOffsets<double> consecutive_pair_offsets(const grouping::UserRanges& ranges) {
  const std::size_t users = ranges.user_count();
  common::ensure_allocatable(users, 2 * sizeof(std::uint64_t), "the per-user offsets");
  grouping::UserOffsets<double> flat;
  flat.starts.resize(users);
  flat.ends.resize(users);
  std::uint64_t total = 0;
  for (std::size_t u = 0; u < users; ++u) {
    const std::uint64_t rows = ranges.positions(u).size();
    flat.starts[u] = total;
    total += rows > 0 ? rows - 1 : 0;
    flat.ends[u] = total;
  }
  common::ensure_allocatable(total, sizeof(double), "the waiting times");
  flat.values.resize(total);
  return flat;
}

}  // namespace

common::Result<grouping::UserOffsets<double>> waiting_times(const MillisecondColumn& times,
                                                            const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_grouping(times.ms.size(), ranges));
  if (!times.valid.present()) {
    grouping::UserOffsets<double> flat = consecutive_pair_offsets(ranges);
    double* values = flat.values.data();
    grouping::for_each_user(ranges, [&](std::size_t u, const grouping::UserRows& rows) {
      double* out = values + flat.starts[u];
      user_waiting_times(times, rows, [&](double seconds) { *out++ = seconds; });
    });
    return flat;
  }
  return grouping::per_user_lists<double>(ranges, [&](std::size_t, const grouping::UserRows& rows) {
    std::vector<double> list;
    user_waiting_times(times, rows, [&](double seconds) { list.push_back(seconds); });
    return list;
  });
}

common::Result<std::vector<double>> waiting_times_flat(const MillisecondColumn& times,
                                                       const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_grouping(times.ms.size(), ranges));
  std::vector<double> values;
  if (!ranges.ends.empty()) {
    // Kept rows are at most the positions, so this is the final size or more.
    const std::uint64_t positions = ranges.ends.back();
    common::ensure_allocatable(positions, sizeof(double), "the waiting times");
    values.reserve(positions);
  }
  for (std::size_t u = 0; u < ranges.user_count(); ++u) {
    user_waiting_times(times, ranges.rows(u), [&](double seconds) { values.push_back(seconds); });
  }
  return values;
}

}  // namespace trekora::measures
