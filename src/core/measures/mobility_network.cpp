/*
 * Builds, for each user, a weighted directed edge list of moves between consecutive kept rows,
 * then flattens all users into six parallel columns. Each user's UserNetwork looks up a move by
 * the bit patterns of both endpoints in a hash map whose value is the edge's index. Repeated moves
 * therefore add to one count, and edges stay in first-seen order. Users are processed
 * independently through grouping::per_user and concatenated afterwards in their grouping order.
 */
#include "core/measures/mobility_network.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"

#include <algorithm>
#include <initializer_list>

#include <absl/container/flat_hash_map.h>

namespace trekora::measures {

namespace {

struct MoveKey {
  LocationKey origin;
  LocationKey destination;

  friend bool operator==(const MoveKey&, const MoveKey&) = default;
};

struct MoveKeyHash {
  std::size_t operator()(const MoveKey& key) const {
    std::uint64_t hash = 0;
    for (const std::uint64_t word : {key.origin.latitude_bits, key.origin.longitude_bits, key.destination.latitude_bits,
                                     key.destination.longitude_bits}) {
      hash = LocationKeyHash::add_word(hash, word);
    }
    // Folds the four words in a fixed order, so a->b and b->a hash differently; the final xor lets
    // the high half affect the low bits.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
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
  UserNetwork(const Coordinates& coordinates, std::size_t rows) : c_(coordinates) {
    // Reserves at most 1024 map slots up front, however many rows the user has; the map grows past
    // that on demand.
    positions_.reserve(std::min<std::size_t>(rows, 1024));
  }

  void add_move(std::uint64_t a, std::uint64_t b, bool self_loops) {
    const MoveKey key{LocationKey::of_row(c_, a), LocationKey::of_row(c_, b)};
    // A move from a location to itself is dropped before the lookup unless self_loops is set.
    if (key.origin == key.destination && !self_loops) return;
    const auto [it, inserted] = positions_.try_emplace(key, edges_.size());
    if (inserted) {
      edges_.push_back({c_.latitude(a), c_.longitude(a), c_.latitude(b), c_.longitude(b), 1});
    } else {
      edges_[it->second].count += 1;
    }
  }

  std::vector<Edge> take() { return std::move(edges_); }

 private:
  // Held by reference, so the Coordinates must outlive the network.
  const Coordinates& c_;
  std::vector<Edge> edges_;
  absl::flat_hash_map<MoveKey, std::size_t, MoveKeyHash> positions_;
};

}  // namespace

common::Result<MobilityNetworkEdges> individual_mobility_networks(const Coordinates& coordinates,
                                                                  const UserRanges& ranges, bool self_loops) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  std::vector<std::vector<Edge>> networks =
      grouping::per_user<std::vector<Edge>>(ranges, [&](std::size_t, const UserRows& rows) {
        UserNetwork network(coordinates, rows.size());
        bool have_previous = false;
        std::uint64_t previous = 0;
        // Unlike the other presorted measures, both layouts skip rows that
        // are null or not finite.
        for (const std::uint64_t row : rows) {
          // A skipped row does not break the chain: the kept rows on either side of it still form
          // one move.
          if (!coordinates.kept(row)) continue;
          if (have_previous) network.add_move(previous, row, self_loops);
          previous = row;
          have_previous = true;
        }
        return network.take();
      });

  std::uint64_t total = 0;
  for (const auto& edges : networks) total += edges.size();
  // Six 8-byte values per edge, one for each output column.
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
      // u is the user's position in ranges, the same index per_user used.
      out.user_index.push_back(u);
    }
    // Releases each user's edges once they are copied, so memory held for finished users is
    // returned during the copy.
    std::vector<Edge>().swap(networks[u]);
  }
  return out;
}

}  // namespace trekora::measures
