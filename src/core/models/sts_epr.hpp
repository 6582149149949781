// STS-EPR: diary-driven agents that explore, return and copy their contacts.
//
// Each agent follows its diary (entries of `diary_timestamps` and
// `diary_abs_locs` in its range, the first entry skipped: the agent starts
// at its start location at start_ts). An entry labelled 0 sends it home; any
// other entry is a move decided as in GeoSim (social_state.hpp): u1 and u2
// choose between exploring and returning and between choosing alone and
// copying a contact, and the choices are tried in GeoSim's fallback order,
// with exploration by relevance and distance instead of uniform: from the
// current location c, a never-visited location j other than c and home is
// weighted by relevance[c] * relevance[j] / d(c, j)^2, the distance taken
// from `distances` or, when that is empty, from the gravity rows of the
// frame (power law, exponent -2).
//
// Time advances in windows of `indipendency_window_s` seconds. Inside a
// window every agent decides all its entries before the window's end from
// the states committed at the window's start, all agents in parallel; at
// the window's end the moves are committed in (time, agent) order. Windows
// in which no agent has an entry are passed over: they commit nothing and
// change nothing.
//
// Randomness: agent i draws everything, a drawn start included, from one
// generator seeded with mix(d_i), d_i = seed ^ ((i + 1) * G), so results do
// not depend on the number of threads.
#pragma once

#include "core/common/refusal.hpp"
#include "core/models/simulation_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::models {

struct StsEprInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> relevances;
  std::span<const double> distances;  // empty, or n x n row-major
  // The social graph and the diary ranges (borrowed; the simulation reads
  // private copies, negatives as 0).
  std::span<const std::int64_t> neighbor_starts;
  std::span<const std::int64_t> neighbors;
  std::span<const std::int64_t> diary_timestamps;
  std::span<const std::int32_t> diary_abs_locs;  // 0 home, anything else away
  std::span<const std::int64_t> diary_starts;
  std::span<const std::int64_t> diary_ends;
  double rho = 0.0;
  double gamma = 0.0;
  double alpha = 0.0;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::int64_t indipendency_window_s = 0;
  std::int64_t dt_update_mob_sim_s = 0;
  std::uint64_t n_agents = 0;
  std::optional<std::uint64_t> master_seed;  // none: one value from the OS-seeded generator
  // Negative entries read as 0, entries above n - 1 as n - 1; agents beyond
  // its end draw their start.
  std::optional<std::span<const std::int64_t>> starting_locs;
  bool starting_locs_mode_relevance = false;
};

// Validates, then runs the whole simulation: the n_agents starting records
// in agent order, then each window's moves.
common::Result<AgentTrajectory> simulate_sts_epr_agents(const StsEprInputs& inputs);

}  // namespace trekora::models
