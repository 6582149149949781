// Corridor simplification rules on plane points (x east, y north, km).
//
// The reach of a point i is the farthest later point that one straight piece
// from i can still serve: every point j > i farther than `epsilon_km` from i
// narrows the corridor of directions from i to those passing within
// `epsilon_km` of j (θ ± asin(ε/d)); the walk stops before the point that
// empties it. Chan–Chin joins the forward and the backward corridor walks
// into a graph and keeps a shortest path through it; Imai–Iri jumps from each
// kept point to the candidate within its reach from which the next jump
// reaches farthest.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace trekora::preprocessing {

struct PlanePoints {
  std::vector<double> x;
  std::vector<double> y;
  std::size_t size() const { return x.size(); }
};

// The farthest position reachable from i (i < size).
std::size_t corridor_reach(const PlanePoints& points, double epsilon_km, std::size_t i);

// Kept positions, ascending. Chan–Chin needs a finite, non-negative
// `epsilon_km` (the walk cannot advance otherwise).
std::vector<std::size_t> chan_chin_keep(const PlanePoints& points, double epsilon_km);
std::vector<std::size_t> imai_iri_keep(const PlanePoints& points, double epsilon_km);

}  // namespace trekora::preprocessing
