// The exploration and preferential return (EPR) model.
//
// Each agent starts at its start location (core/models/simulation_frame.hpp)
// at start_ts and repeats until its clock reaches end_ts:
//
//   wait   x hours from the truncated power law (xmin, alpha = beta + 1,
//          lambda = 1 / tau); the clock advances by floor(3600 x) seconds,
//          saturating; a step at or after end_ts is not taken
//   decide u is drawn at every step; explore when S == 1, return when S >= n,
//          else explore when u <= rho * S^-gamma (S = distinct visited)
//   move   explore: a destination from the gravity row of the current
//          location; return: a visited location other than the current one,
//          in proportion to its visits (stay when there is none)
//   record the location entered at the clock's time
//
// Agents run in parallel, each on its own generators, and are joined in
// agent order: the output does not depend on the number of threads.
#pragma once

#include "core/common/refusal.hpp"
#include "core/models/simulation_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trekora::models {

struct EprInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> relevances;
  double rho = 0.0;
  double gamma = 0.0;
  double beta = 0.0;
  double tau = 0.0;
  double xmin = 0.0;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::string deterrence_type;
  double deterrence_arg = 0.0;
  double origin_exp = 0.0;
  double destination_exp = 0.0;
  std::uint64_t n_agents = 0;
  std::optional<std::uint64_t> seed;
  std::optional<std::span<const std::int64_t>> starting_locs;
};

// Every agent's records, in agent order, or the refusal of the inputs.
common::Result<AgentTrajectory> simulate_epr_agents(const EprInputs& inputs);

}  // namespace trekora::models
