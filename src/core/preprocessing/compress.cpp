/*
 * Groups each trajectory's points by their distance to the current group's first point, and
 * reports either the groups as row ranges or one median-located representative per group.
 * for_each_group is the one grouping pass that both entry points share; compress_representatives
 * runs it per trajectory with scratch buffers, then joins the per-trajectory lists in trajectory
 * order.
 */
#include "core/preprocessing/compress.hpp"

#include "core/common/allocation.hpp"

namespace trekora::preprocessing {

namespace {

// Calls group(first, end) for the groups of positions [0, n).
template <class Group>
void for_each_group(std::span<const double> lat, std::span<const double> lon, double radius_km, Group&& group) {
  const std::size_t n = lat.size();
  if (n == 0) return;
  std::size_t first = 0;
  // The first point's cosine of latitude is kept while its group stays open, so each step computes
  // only the new point's cosine.
  double cos_first = cos_latitude(lat[0]);
  for (std::size_t j = 1; j < n; ++j) {
    const double cos_j = cos_latitude(lat[j]);
    // Only a distance strictly above the radius closes the group; a NaN distance compares false
    // and leaves the point in the current group.
    if (distance_km(lat[first], lon[first], cos_first, lat[j], lon[j], cos_j) > radius_km) {
      group(first, j);
      first = j;
      cos_first = cos_j;
    }
  }
  group(first, n);
}

struct Record {
  std::uint64_t row;
  double lat;
  double lon;
};

struct CompressScratch {
  Track track;
  std::vector<double> median_lat;
  std::vector<double> median_lon;
};

}  // namespace

std::vector<RowRange> compress_range_groups(std::span<const double> lat, std::span<const double> lon,
                                            std::uint64_t offset, double spatial_radius_km) {
  std::vector<RowRange> groups;
  for_each_group(lat, lon, spatial_radius_km, [&](std::size_t first, std::size_t end) {
    groups.push_back({offset + first, offset + end});
  });
  return groups;
}

Representatives compress_representatives(const PointColumns& columns, const Trajectories& trajectories,
                                         double spatial_radius_km) {
  std::vector<std::vector<Record>> lists(trajectories.count());
  for_each_trajectory<CompressScratch>(trajectories, [&](std::size_t k, const UserRows& rows, CompressScratch& s) {
    gather_track(columns, rows, Unusable::Skipped, s.track);
    const Track& track = s.track;
    for_each_group(track.lat, track.lon, spatial_radius_km, [&](std::size_t first, std::size_t end) {
      const auto b = static_cast<std::ptrdiff_t>(first);
      const auto e = static_cast<std::ptrdiff_t>(end);
      s.median_lat.assign(track.lat.begin() + b, track.lat.begin() + e);
      s.median_lon.assign(track.lon.begin() + b, track.lon.begin() + e);
      // first is a position in the gathered track, which skips unusable rows, so track.rows maps
      // it back to the source row.
      lists[k].push_back({track.rows[first], median_of_slice(s.median_lat), median_of_slice(s.median_lon)});
    });
  });
  // The sizes are summed first, so the allocation is checked once and the output is reserved
  // exactly; each list is swapped empty after it is copied, which frees it during the merge.
  std::uint64_t total = 0;
  for (const auto& list : lists) total += list.size();
  common::ensure_allocatable(total, sizeof(Record), "the group representatives");
  Representatives out;
  out.rows.reserve(total);
  out.lat.reserve(total);
  out.lon.reserve(total);
  for (auto& list : lists) {
    for (const Record& record : list) {
      out.rows.push_back(record.row);
      out.lat.push_back(record.lat);
      out.lon.push_back(record.lon);
    }
    std::vector<Record>().swap(list);
  }
  return out;
}

}  // namespace trekora::preprocessing
