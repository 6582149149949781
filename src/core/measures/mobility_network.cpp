#include "core/measures/mobility_network.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

namespace trekora::measures {

namespace {

// The identity of a location: both coordinates' bit patterns.
struct LocationBits {
  std::uint64_t latitude = 0;
  std::uint64_t longitude = 0;

  friend bool operator==(const LocationBits&, const LocationBits&) = default;
};

struct MoveKey {
  LocationBits origin;
  LocationBits destination;

  friend bool operator==(const MoveKey&, const MoveKey&) = default;
  template <class H>
  friend H AbslHashValue(H h, const MoveKey& k) {
    return H::combine(std::move(h), k.origin.latitude, k.origin.longitude, k.destination.latitude,
                      k.destination.longitude);
  }
};

struct Edge {
  double origin_latitude;
  double origin_longitude;
  double destination_latitude;
  double destination_longitude;
  std::uint64_t count;
};

// Edges of one user, in first-seen order, and where each edge sits.
class UserNetwork {
 public:
  UserNetwork(std::span<const double> latitudes, std::span<const double> longitudes, std::size_t rows)
      : latitudes_(latitudes), longitudes_(longitudes) {
    positions_.reserve(std::min<std::size_t>(rows, 1024));
  }

  void add_move(std::uint64_t a, std::uint64_t b, bool self_loops) {
    const MoveKey key{location(a), location(b)};
    if (key.origin == key.destination && !self_loops) return;
    const auto [it, inserted] = positions_.try_emplace(key, edges_.size());
    if (inserted) {
      edges_.push_back({latitudes_[a], longitudes_[a], latitudes_[b], longitudes_[b], 1});
    } else {
      edges_[it->second].count += 1;
    }
  }

  std::vector<Edge> take() { return std::move(edges_); }

 private:
  LocationBits location(std::uint64_t row) const {
    return {std::bit_cast<std::uint64_t>(latitudes_[row]), std::bit_cast<std::uint64_t>(longitudes_[row])};
  }

  std::span<const double> latitudes_;
  std::span<const double> longitudes_;
  std::vector<Edge> edges_;
  absl::flat_hash_map<MoveKey, std::size_t> positions_;
};

}  // namespace

common::Result<MobilityNetworkEdges> individual_mobility_networks(
    std::span<const double> latitudes, std::span<const double> longitudes,
    std::optional<std::span<const std::uint8_t>> valid_rows, const grouping::UserRanges& ranges, bool self_loops) {
  const std::uint64_t n = latitudes.size();
  if (longitudes.size() != n) return common::refuse("latitudes and longitudes must have the same length");
  grouping::ValidationError error = ranges.indexed ? grouping::validate_indexed_ranges(n, ranges.indices, ranges.ends)
                                                   : grouping::validate_presorted_ends(n, ranges.ends);
  if (error) return common::refuse(*error);
  if (valid_rows && valid_rows->size() != n) {
    return common::refuse("valid_rows and coordinates must have the same length");
  }
  const auto kept = [&](std::uint64_t row) {
    return (!valid_rows || (*valid_rows)[row] != 0) && std::isfinite(latitudes[row]) && std::isfinite(longitudes[row]);
  };

  std::vector<std::vector<Edge>> networks =
      grouping::per_user<std::vector<Edge>>(ranges, [&](std::size_t, const grouping::UserRows& rows) {
        UserNetwork network(latitudes, longitudes, rows.size());
        bool have_previous = false;
        std::uint64_t previous = 0;
        for (const std::uint64_t row : rows) {
          if (!kept(row)) continue;
          if (have_previous) network.add_move(previous, row, self_loops);
          previous = row;
          have_previous = true;
        }
        return network.take();
      });

  std::uint64_t total = 0;
  for (const auto& edges : networks) total += edges.size();
  common::ensure_allocatable(total, 6 * sizeof(double), "the mobility network edges");
  MobilityNetworkEdges out;
  out.origin_latitudes.reserve(total);
  out.origin_longitudes.reserve(total);
  out.destination_latitudes.reserve(total);
  out.destination_longitudes.reserve(total);
  out.counts.reserve(total);
  out.user_index.reserve(total);
  for (std::size_t u = 0; u < networks.size(); ++u) {
    for (const Edge& edge : networks[u]) {
      out.origin_latitudes.push_back(edge.origin_latitude);
      out.origin_longitudes.push_back(edge.origin_longitude);
      out.destination_latitudes.push_back(edge.destination_latitude);
      out.destination_longitudes.push_back(edge.destination_longitude);
      out.counts.push_back(edge.count);
      out.user_index.push_back(u);
    }
    std::vector<Edge>().swap(networks[u]);
  }
  return out;
}

}  // namespace trekora::measures
