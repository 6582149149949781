// Run boundaries: where the maximal runs of equal adjacent values of a
// column start and end.
//
// B is the ascending list of the positions i + 1 where value[i] differs from
// value[i + 1]; then starts = [0] + B and ends = B + [n] (both empty for
// n = 0). Only the stored integers are compared, so one scan per element
// width serves every integer and temporal type of that width. A value that
// occurs in two separate stretches makes two runs.
#pragma once

#include "core/common/parallel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::grouping {

struct RunBoundaries {
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
};

namespace time_ordering {

// Adjacent pairs per task of the boundary scan.
inline constexpr std::size_t kRunScanChunk = std::size_t{1} << 16;

// For the pairs (i, i + 1) with i in [begin, end): appends i + 1 where the
// two values differ, in ascending order.
template <class Element>
void collect_run_boundaries_chunk(std::span<const Element> values, std::size_t begin, std::size_t end,
                                  std::vector<std::uint64_t>& out) {
  for (std::size_t i = begin; i < end; ++i) {
    if (values[i] != values[i + 1]) out.push_back(i + 1);
  }
}

// B, gathered per task and concatenated in task order: ascending, no sort.
template <class Element>
std::vector<std::uint64_t> scan_run_boundaries(std::span<const Element> values) {
  if (values.size() < 2) return {};
  return common::parallel_collect<std::uint64_t>(
      values.size() - 1, kRunScanChunk, [&](std::size_t begin, std::size_t end, std::vector<std::uint64_t>& out) {
        collect_run_boundaries_chunk(values, begin, end, out);
      });
}

}  // namespace time_ordering

// starts and ends of the runs of a column of fixed-width integers (Element of
// 1, 2, 4 or 8 bytes, compared as stored).
template <class Element>
RunBoundaries run_boundaries(std::span<const Element> values) {
  RunBoundaries runs;
  const std::size_t n = values.size();
  if (n == 0) return runs;
  std::vector<std::uint64_t> boundaries = time_ordering::scan_run_boundaries(values);
  runs.starts.reserve(boundaries.size() + 1);
  runs.starts.push_back(0);
  runs.starts.insert(runs.starts.end(), boundaries.begin(), boundaries.end());
  runs.ends = std::move(boundaries);
  runs.ends.push_back(n);
  return runs;
}

// The runs of dense user codes: the presorted `ends` of grouped rows.
RunBoundaries uid_run_boundaries(std::span<const std::uint32_t> codes);

}  // namespace trekora::grouping
