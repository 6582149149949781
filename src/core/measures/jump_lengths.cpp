/*
 * Computes great-circle jump lengths in kilometres between consecutive rows. jump_lengths_km
 * covers whole columns in parallel chunks. The presorted path runs each user's row range through
 * the vectorised kernel, then sets to NaN every jump that touches a non-finite coordinate. The
 * indexed path measures jumps only between consecutive kept rows and then flattens the per-user
 * lists. It can print timings of its validation, kernel and flattening stages to stderr.
 */
#include "core/measures/jump_lengths.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"
#include "core/measures/great_circle.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace trekora::measures {

namespace {

// Point pairs cost tens of nanoseconds each.
constexpr std::size_t kPairGrain = 1 << 14;

using Clock = std::chrono::steady_clock;

// Returns the elapsed wall time from start to now in seconds, measured on the steady clock so that
// it never goes negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

std::vector<double> jump_lengths_km(std::span<const double> latitudes, std::span<const double> longitudes) {
  const std::size_t n = latitudes.size();
  // With n rows there are n - 1 jumps, so fewer than two rows give no jumps at all.
  if (n < 2) return {};
  std::vector<double> jumps(n - 1);
  common::parallel_for(n - 1, kPairGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      jumps[i] = geo::haversine_distance_km(latitudes[i], longitudes[i], latitudes[i + 1], longitudes[i + 1]);
    }
  });
  return jumps;
}

void consecutive_jumps_km(const Coordinates& coordinates, std::uint64_t start, std::uint64_t end,
                          std::span<double> out) {
  geo::simd_consecutive_haversine_km(coordinates.latitudes, coordinates.longitudes, start, end, out);
  // The kernel call above runs even for ranges with fewer than two rows, where out is empty. Only
  // the masking pass is skipped for them.
  if (end - start < 2) return;
  const auto finite = [&](std::uint64_t row) {
    return std::isfinite(coordinates.latitudes[row]) && std::isfinite(coordinates.longitudes[row]);
  };
  bool previous_finite = finite(start);
  // out[j] is the jump from row start+j to row start+j+1, so it becomes NaN when either end is
  // non-finite. Example: a finite row, then an infinite one, then a finite one makes both jumps
  // NaN.
  for (std::uint64_t j = 0; j + 1 < end - start; ++j) {
    const bool next_finite = finite(start + j + 1);
    if (!previous_finite || !next_finite) out[j] = std::numeric_limits<double>::quiet_NaN();
    previous_finite = next_finite;
  }
}

std::vector<double> consecutive_jumps_km(const Coordinates& coordinates, std::uint64_t start, std::uint64_t end) {
  if (end - start < 2) return {};
  std::vector<double> jumps(end - start - 1);
  consecutive_jumps_km(coordinates, start, end, jumps);
  return jumps;
}

std::vector<double> user_jump_lengths_indexed(const Coordinates& coordinates, const UserRows& rows) {
  std::vector<double> jumps;
  bool has_previous = false;
  CirclePoint previous;
  // Dropped rows are skipped rather than breaking the chain, so for rows A, NaN and B there is one
  // jump, A to B. Each point's cosine is computed once, yet it is used in two jumps.
  for_each_used_row(coordinates, rows, [&](std::uint64_t row) {
    const CirclePoint point = CirclePoint::at(coordinates.latitude(row), coordinates.longitude(row));
    if (has_previous) {
      // The user's row count minus one is an upper bound on the number of jumps. The reserve
      // happens only once a first jump exists, so users with fewer than two kept rows never
      // allocate.
      if (jumps.empty()) jumps.reserve(rows.size() - 1);
      jumps.push_back(haversine_distance_km(previous, point));
    }
    previous = point;
    has_previous = true;
  });
  return jumps;
}

// Only the presence of the variable is tested. Its value is ignored.
bool jump_lengths_profiling_requested() { return std::getenv("TREKORA_PROFILE_JUMP_LENGTHS") != nullptr; }

common::Result<UserOffsets<double>> jump_lengths_indexed(const Coordinates& coordinates, const UserRanges& ranges,
                                                         bool profile) {
  // call_start is used for the total printed after flattening.
  const Clock::time_point call_start = Clock::now();
  const Clock::time_point validation_start = Clock::now();
  TREKORA_TRY(check_indexed_frame(coordinates, ranges));
  if (profile) {
    std::fprintf(stderr, "[jump_lengths::core] validation: %.6fs\n", seconds_since(validation_start));
  }

  const Clock::time_point kernel_start = Clock::now();
  std::vector<std::vector<double>> lists = grouping::per_user<std::vector<double>>(
      ranges, [&](std::size_t, const UserRows& rows) { return user_jump_lengths_indexed(coordinates, rows); });
  if (profile) {
    std::fprintf(stderr, "[jump_lengths::core] indexed kernel and per-user result allocation: %.6fs\n",
                 seconds_since(kernel_start));
  }

  const Clock::time_point flattening_start = Clock::now();
  UserOffsets<double> flat = grouping::flatten_user_lists(std::move(lists));
  if (profile) {
    std::fprintf(stderr, "[jump_lengths::core] flattening: %.6fs; total: %.6fs\n", seconds_since(flattening_start),
                 seconds_since(call_start));
    std::fflush(stderr);
  }
  return flat;
}

common::Result<UserOffsets<double>> jump_lengths_presorted(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_presorted_frame(coordinates, ranges));
  // The offsets follow from the ranges alone: each user then fills its own
  // slice of the flat values in place.
  UserOffsets<double> flat;
  const std::size_t users = ranges.user_count();
  flat.starts.resize(users);
  flat.ends.resize(users);
  // A user with r rows gets r - 1 slots, and an empty user gets none. Example: ends 3, 3, 7 give
  // starts 0, 2, 2 and ends 2, 2, 5.
  std::uint64_t offset = 0;
  for (std::size_t u = 0; u < users; ++u) {
    flat.starts[u] = offset;
    const std::uint64_t rows = ranges.positions(u).size();
    offset += rows > 0 ? rows - 1 : 0;
    flat.ends[u] = offset;
  }
  common::ensure_allocatable(offset, sizeof(double), "the jump lengths of all users");
  flat.values.resize(offset);
  // The slices are disjoint, so the parallel users never write to the same element. Each slice
  // length matches the jump count that consecutive_jumps_km fills.
  grouping::for_each_user(ranges, [&](std::size_t u, const UserRows& rows) {
    const RowRange range = rows.positions();
    const std::span<double> slice(flat.values.data() + flat.starts[u], flat.ends[u] - flat.starts[u]);
    consecutive_jumps_km(coordinates, range.start, range.end, slice);
  });
  return flat;
}

}  // namespace trekora::measures
