#include "core/measures/waiting_times.hpp"

#include "core/common/allocation.hpp"

#include <algorithm>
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

// out[j] = seconds_between(ms[j], ms[j + 1]) for j < count, over one run of
// adjacent rows. The differences are taken in 64 bits, wrapping, and one
// flag gathers whether any left the range: the loop has no branch per pair,
// and the rare run that overflowed is done again in 128 bits.
void adjacent_waiting_times(const std::int64_t* ms, std::size_t count, double* out) {
  std::uint64_t overflowed = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t earlier = ms[j];
    const std::int64_t later = ms[j + 1];
    const auto difference =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier));
    // Overflow: the operands' signs differ and the result's differs from later's.
    overflowed |= static_cast<std::uint64_t>((later ^ earlier) & (later ^ difference));
    out[j] = static_cast<double>(difference) / 1000.0;
  }
  if ((overflowed >> 63) == 0) return;
  for (std::size_t j = 0; j < count; ++j) out[j] = seconds_between(ms[j], ms[j + 1]);
}

// Offsets when every row is kept: user k has max(n_k - 1, 0) values.
WaitingTimes consecutive_pair_offsets(const grouping::UserRanges& ranges) {
  const std::size_t users = ranges.user_count();
  common::ensure_allocatable(users, 2 * sizeof(std::uint64_t), "the per-user offsets");
  WaitingTimes flat;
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
  common::advise_huge_pages(flat.values.data(), total * sizeof(double));
  return flat;
}

}  // namespace

common::Result<WaitingTimes> waiting_times(const MillisecondColumn& times, const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_grouping(times.ms.size(), ranges));
  if (!times.valid.present()) {
    WaitingTimes flat = consecutive_pair_offsets(ranges);
    double* values = flat.values.data();
    grouping::for_each_user(ranges, [&](std::size_t u, const grouping::UserRows& rows) {
      double* out = values + flat.starts[u];
      if (rows.size() < 2) return;
      if (!rows.indexed()) {
        adjacent_waiting_times(times.ms.data() + rows.positions().start, rows.size() - 1, out);
        return;
      }
      user_waiting_times(times, rows, [&](double seconds) { *out++ = seconds; });
    });
    return flat;
  }
  return grouping::per_user_lists<double, common::UninitializedVector<double>>(
      ranges, [&](std::size_t, const grouping::UserRows& rows) {
        std::vector<double> list;
        user_waiting_times(times, rows, [&](double seconds) { list.push_back(seconds); });
        return list;
      });
}

common::Result<common::UninitializedVector<double>> waiting_times_flat(const MillisecondColumn& times,
                                                                      const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_grouping(times.ms.size(), ranges));
  common::UninitializedVector<double> values;
  if (!times.valid.present() && !ranges.indexed) {
    // Every row is kept: the sizes are known, and each user's values are
    // the differences of a run of adjacent rows.
    std::uint64_t total = 0;
    for (std::size_t u = 0; u < ranges.user_count(); ++u) {
      total += std::max<std::uint64_t>(ranges.positions(u).size(), 1) - 1;
    }
    common::ensure_allocatable(total, sizeof(double), "the waiting times");
    values.resize(total);
    common::advise_huge_pages(values.data(), total * sizeof(double));
    double* out = values.data();
    for (std::size_t u = 0; u < ranges.user_count(); ++u) {
      const grouping::RowRange rows = ranges.positions(u);
      if (rows.size() < 2) continue;
      adjacent_waiting_times(times.ms.data() + rows.start, rows.size() - 1, out);
      out += rows.size() - 1;
    }
    return values;
  }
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
