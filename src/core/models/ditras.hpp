// DITRAS: trajectories driven by mobility diaries.
//
// A diary (timestamps and abstract locations, 0 = home) says when an agent
// moves and whether it goes home; the simulator picks the real location of
// every other entry with an EPR-like rule:
//
//   start   home = the start location, recorded at start_ts; the diary's first
//           entry is not read
//   entry   time t < end_ts (the first entry at or after end_ts ends the agent)
//           home entry: go home
//           other entry: explore first when S == 1 or u <= rho * S^-gamma
//           (u drawn only when 1 < S < n), else return first; each falls
//           back to the other, then to a uniform unvisited location, then
//           the agent stays
//   explore a never-visited location other than home: up to 16 draws from the
//           gravity row of the current location, then one draw restricted
//           to the unvisited locations with positive weight
//   return  a visited location other than home, in proportion to its visits
//
// Every agent's record count is known from its diary before it runs, so the
// columns are allocated once and each agent writes its own slice.
#pragma once

#include "core/common/refusal.hpp"
#include "core/models/simulation_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trekora::models {

struct DitrasInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> relevances;
  std::span<const std::int64_t> diary_timestamps;
  std::span<const std::int32_t> diary_abs_locs;
  std::span<const std::int64_t> diary_starts;
  std::span<const std::int64_t> diary_ends;
  std::string deterrence_type;
  double deterrence_arg = 0.0;
  double origin_exp = 0.0;
  double destination_exp = 0.0;
  double rho = 0.0;
  double gamma = 0.0;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::uint64_t n_agents = 0;
  std::optional<std::uint64_t> seed;
  // Already read with negative values as 0 (clamp_negative_to_zero_i64).
  std::optional<std::span<const std::int64_t>> starting_locs;
};

common::Result<AgentTrajectory> simulate_ditras_agents(const DitrasInputs& inputs);

// The reusable vectors of one parallel task.
struct DitrasScratch {
  VisitHistory history;
  std::vector<std::size_t> candidates;
  std::vector<double> sums;
  explicit DitrasScratch(std::size_t n_locations);
};

// A never-visited location other than `home`, drawn from the cumulative row
// (see the file comment), or none.
std::optional<std::size_t> ditras_explore(Xoshiro256pp& generator, std::span<const double> row,
                                          std::span<const std::uint32_t> visit_counts, std::size_t home,
                                          DitrasScratch& scratch);

// A uniformly chosen never-visited location, or none.
std::optional<std::size_t> ditras_unvisited_fallback(Xoshiro256pp& generator,
                                                     std::span<const std::uint32_t> visit_counts,
                                                     DitrasScratch& scratch);

}  // namespace trekora::models
