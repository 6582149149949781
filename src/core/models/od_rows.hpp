// Sparse origin-destination entries, built one origin row at a time.
//
// The flow models produce their sparse outputs row by row on the pool: each
// task keeps the entries of its own origin (`OdRow`), and the rows are then
// joined, in origin order, into three parallel columns (`OdColumns`) written
// in parallel at their final offsets. The result never depends on which
// thread built which row.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/uninitialized.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trekora::models {

// The entries of one origin: destinations and values, in row order.
struct OdRow {
  std::vector<std::uint32_t> destinations;
  std::vector<double> values;

  std::size_t size() const { return values.size(); }
  void push(std::size_t destination, double value) {
    destinations.push_back(static_cast<std::uint32_t>(destination));
    values.push_back(value);
  }
};

// Entries (origin, destination, value), by origin and then in row order.
// The columns start unset: a parallel pass writes them in full, and leaving
// the zero-filling out spares a sequential pass (and its page faults) over
// what can be gigabytes.
template <class Index>
struct OdColumns {
  common::UninitializedVector<Index> origins;
  common::UninitializedVector<Index> destinations;
  common::UninitializedVector<double> values;

  std::size_t size() const { return values.size(); }
};

// The rows joined in origin order (row i holds the entries of origin i);
// each row's memory is handed back as soon as it is copied. `what` names the
// result in a failed allocation.
template <class Index>
OdColumns<Index> join_od_rows(std::vector<OdRow>& rows, const char* what) {
  const std::size_t n = rows.size();
  std::vector<std::size_t> offsets(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + rows[i].size();
  const std::size_t total = offsets[n];
  common::ensure_allocatable(total, 2 * sizeof(Index) + sizeof(double), what);
  OdColumns<Index> joined;
  joined.origins.resize(total);
  joined.destinations.resize(total);
  joined.values.resize(total);
  // About 2^16 entries per task.
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(1, total / std::max<std::size_t>(n, 1)));
  common::parallel_for(n, grain, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      OdRow& row = rows[i];
      const auto at = static_cast<std::ptrdiff_t>(offsets[i]);
      std::fill_n(joined.origins.begin() + at, row.size(), static_cast<Index>(i));
      std::copy(row.destinations.begin(), row.destinations.end(), joined.destinations.begin() + at);
      std::copy(row.values.begin(), row.values.end(), joined.values.begin() + at);
      row = OdRow();
    }
  });
  return joined;
}

}  // namespace trekora::models
