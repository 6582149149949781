// GeoSim: agents linked by a social graph, acting one at a time.
//
// Each agent alternates waiting times drawn from a truncated power law
// (beta + 1, cut-off tau, minimum xmin, in hours) with moves. One event queue
// orders all agents: the earliest event first, and among equal times the
// larger agent index. At an event the agent draws u1 and u2, explores when
// u1 < rho * max(S, 1)^-gamma (S: distinct locations it has visited) and
// copies a contact when u2 < alpha, then tries its choices in a fixed
// fallback order (social_state.hpp) until one gives a location, staying
// where it is when none does. The move is not visible at once: moves stay
// pending until the queue has advanced `indipendency_window_s` past them, and
// are then committed in batches, each batch in (time, agent) order. Every
// choice therefore reads histories that are at least one window old.
//
// Randomness: agent i draws everything from generators seeded with
// mix(d_i), d_i = seed ^ ((i + 1) * G). Its first waiting time comes from one
// such generator and its events from a second, fresh one on the same seed,
// whose stream therefore starts again with the draws of that first wait. A
// drawn start comes from the frame's start generator.
//
// The simulation is serial: each event reads the state the previous ones
// committed.
#pragma once

#include "core/common/refusal.hpp"
#include "core/models/simulation_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::models {

struct GeoSimInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  // The social graph (borrowed; the simulation reads a private copy,
  // negatives as 0).
  std::span<const std::int64_t> neighbor_starts;
  std::span<const std::int64_t> neighbors;
  double rho = 0.0;
  double gamma = 0.0;
  double alpha = 0.0;
  double beta = 0.0;
  double tau = 0.0;
  double xmin = 0.0;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::int64_t indipendency_window_s = 0;
  std::int64_t dt_update_mob_sim_s = 0;
  std::uint64_t n_agents = 0;
  std::optional<std::uint64_t> master_seed;  // none: one value from the OS-seeded generator
  // Negative entries read as 0, entries above n - 1 as n - 1; agents beyond
  // its end draw their start.
  std::optional<std::span<const std::int64_t>> starting_locs;
};

// Validates, then runs the whole simulation: the n_agents starting records
// in agent order, then the committed moves batch by batch.
common::Result<AgentTrajectory> simulate_geosim_agents(const GeoSimInputs& inputs);

}  // namespace trekora::models
