// The one executor of per-user kernels.
//
// A per-user measure is a kernel over one user's rows (`UserRows`); the
// executor runs it for every user of a `UserRanges` on the shared pool, in
// either layout, and writes each user's answer into that user's own slot of
// an output allocated once at its final size. Results never depend on how
// the pool splits the users. Kernels read borrowed column buffers and write
// nothing shared.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace trekora::grouping {

// kernel(user, rows) for every user, in parallel.
template <class Kernel>
void for_each_user(const UserRanges& ranges, Kernel&& kernel) {
  common::parallel_for(ranges.user_count(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) kernel(u, ranges.rows(u));
  });
}

// One value per user: out[u] = kernel(u, rows).
template <class T, class Kernel>
std::vector<T> per_user(const UserRanges& ranges, Kernel&& kernel) {
  common::ensure_allocatable(ranges.user_count(), sizeof(T), "one value per user");
  std::vector<T> out(ranges.user_count());
  for_each_user(ranges, [&](std::size_t u, const UserRows& rows) { out[u] = kernel(u, rows); });
  return out;
}

// Per-user lists flattened user after user: user u's values are
// values[starts[u]] up to values[ends[u]]; starts[0] = 0, starts[u] =
// ends[u-1], the last end is the length of `values`.
// `Values` may be a vector whose elements start unset, for values that a
// parallel pass writes in full.
template <class T, class Values = std::vector<T>>
struct UserOffsets {
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
  Values values;
};

// Concatenates per-user lists in user order, releasing each list once
// copied.
template <class T, class Values = std::vector<T>>
UserOffsets<T, Values> flatten_user_lists(std::vector<std::vector<T>>&& lists) {
  UserOffsets<T, Values> flat;
  flat.starts.resize(lists.size());
  flat.ends.resize(lists.size());
  std::uint64_t total = 0;
  for (const auto& list : lists) total += list.size();
  common::ensure_allocatable(total, sizeof(T), "the flattened per-user values");
  flat.values.reserve(total);
  for (std::size_t u = 0; u < lists.size(); ++u) {
    flat.starts[u] = flat.values.size();
    flat.values.insert(flat.values.end(), lists[u].begin(), lists[u].end());
    flat.ends[u] = flat.values.size();
    std::vector<T>().swap(lists[u]);
  }
  return flat;
}

// The lists are computed in parallel (kernel(u, rows) -> std::vector<T>), then
// concatenated in user order on the calling thread.
template <class T, class Values = std::vector<T>, class Kernel>
UserOffsets<T, Values> per_user_lists(const UserRanges& ranges, Kernel&& kernel) {
  return flatten_user_lists<T, Values>(per_user<std::vector<T>>(ranges, std::forward<Kernel>(kernel)));
}

}  // namespace trekora::grouping
