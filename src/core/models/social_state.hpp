// The state and the choices that the two socially coupled simulators share
// (GeoSim, core/models/geosim.hpp; STS-EPR, core/models/sts_epr.hpp).
//
// Every agent keeps its own visit history for the whole call, and its
// choices read only committed histories: a move becomes visible when it is
// committed, never when it is decided. A choice either gives a location or
// fails, and the simulators try the next choice of their fallback order on a
// failure. The choices draw only from the generator they are handed, in a
// fixed order, so a run is reproducible from its seed:
//
//   preferential return   one uniform (none when nothing can be picked)
//   uniform exploration   one uniform index over the unvisited locations
//   social choice         the contact (a uniform index when every cached
//                         similarity is 0, else one uniform), then one
//                         uniform for the location
//
// The cumulative pick of these choices (`pick_by_cumulative_weight`) takes
// the first running sum strictly above the target, whereas the frame's
// `weighted_choice` stops at a sum equal to it: the two differ on ties.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"
#include "core/common/saturating.hpp"
#include "core/models/simulation_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trekora::models {

// The social graph as the simulators read it: private copies of the two
// columns (their values decide where memory is read), negatives read as 0.
// Agent a's contacts are the positions first(a) .. last(a) - 1 of
// `neighbors`; a row that ends before it starts holds none.
struct SocialGraph {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> neighbors;

  SocialGraph(std::span<const std::int64_t> neighbor_starts, std::span<const std::int64_t> contact_agents);
  std::size_t first(std::size_t agent) const { return static_cast<std::size_t>(starts[agent]); }
  std::size_t last(std::size_t agent) const { return static_cast<std::size_t>(starts[agent + 1]); }

  // The graph's own refusals, for a graph of `n_agents` agents whose
  // `starts` has n_agents + 1 entries: every start within `neighbors`, every
  // contact an agent index and, where asked, no row ending before it starts.
  common::Status validate(std::uint64_t n_agents, bool require_non_decreasing) const;
};

// The cached mobility similarity of directed contacts, one entry per
// position of `neighbors`.
struct EdgeSimilarityCache {
  std::vector<double> similarity;        // initially 0.0
  std::vector<std::int64_t> refresh_at;  // initially start_ts

  EdgeSimilarityCache(std::size_t entries, std::int64_t start_ts)
      : similarity(entries, 0.0), refresh_at(entries, start_ts) {}
};

// The contacts of one agent (agent indices) and their cache entries.
struct ContactList {
  std::span<const std::int64_t> agents;
  std::span<double> similarity;
  std::span<std::int64_t> refresh_at;
};

// Agent a's contacts: its row of `graph` over the same entries of `cache`.
ContactList contacts_of(const SocialGraph& graph, EdgeSimilarityCache& cache, std::size_t agent);

// One agent of a socially coupled simulation.
struct SocialAgentState {
  VisitHistory history;
  std::vector<std::size_t> visited_ascending;  // the locations of history.visit_order, sorted
  std::size_t current = 0;                     // where committed moves put the agent
  std::size_t home = 0;                        // the starting location
  std::int64_t next_time = 0;

  // At `start`, having visited it once; `n_locations` sizes the counts.
  SocialAgentState(std::size_t start, std::size_t n_locations);

  // A committed move: `location` is visited and becomes the current one.
  void move_to(std::size_t location);
};

// A decided move that is not yet visible to anyone.
struct PendingMove {
  std::int64_t time = 0;
  std::size_t agent = 0;
  std::size_t location = 0;
};

// Reusable vectors of the choices; each choice clears what it uses.
struct ChoiceScratch {
  std::vector<std::size_t> candidates;
  std::vector<double> running_sums;
  std::vector<double> contact_weights;

  ChoiceScratch();
};

// Explore (go to an unvisited location) or return, and individually or by
// copying a contact: one move's decision.
struct MoveKind {
  bool explore = false;
  bool social = false;
};

// Draws u1 then u2: explore when u1 < rho * max(S, 1)^-gamma (`odds`),
// social when u2 < alpha (a NaN comparison is false). Unlike the frame's
// `explore_or_return`, S = 1 and S >= n are not special.
MoveKind draw_move_kind(Xoshiro256pp& generator, std::size_t distinct_visits, const ExplorationOdds& odds,
                        double alpha);

// The candidate at the first running sum above target = last sum * u, found
// by binary search and capped at the last candidate. One uniform; the sums
// must be non-empty.
std::size_t pick_by_cumulative_weight(Xoshiro256pp& generator, std::span<const std::size_t> candidates,
                                      std::span<const double> running_sums);

// Cosine similarity of the visit counts of `a` and `b` (0.0 when either
// vector is zero).
double mobility_similarity(const SocialAgentState& a, const SocialAgentState& b);

// A visited location of the agent (the current one included) in proportion
// to its visits.
std::optional<std::size_t> preferential_return_choice(const SocialAgentState& agent, Xoshiro256pp& generator);

// A location the agent has never visited, uniformly among all of them.
std::optional<std::size_t> uniform_exploration_choice(const SocialAgentState& agent, std::size_t n_locations,
                                                      Xoshiro256pp& generator);

// Copy a contact: refresh the stale similarities (refresh_at <= t) at t,
// choose a contact by similarity (uniformly when all are 0.0), then a
// location of the contact's history in proportion to the contact's visits:
// for a return one the agent knows too (in the agent's first-visit order),
// for an exploration one the agent has never visited (in the contact's).
std::optional<std::size_t> social_choice(std::size_t agent, std::span<const SocialAgentState> states,
                                         const ContactList& contacts, bool explore, Xoshiro256pp& generator,
                                         std::int64_t t, std::int64_t dt_update_mob_sim_s, ChoiceScratch& scratch);

// Tries the choices in the fallback order of `kind`, `explore` being the
// individual exploration and `social(exploring)` the social choice; the
// agent's current location when every choice fails.
template <class Explore, class Return, class Social>
std::size_t choose_location(MoveKind kind, std::size_t current, Explore&& explore, Return&& ret, Social&& social) {
  std::optional<std::size_t> location;
  if (kind.explore && !kind.social) {
    if (!(location = explore()) && !(location = social(true))) location = ret();
  } else if (kind.explore) {
    if (!(location = social(true)) && !(location = explore())) location = ret();
  } else if (!kind.social) {
    if (!(location = ret()) && !(location = social(false))) location = explore();
  } else {
    if (!(location = social(false)) && !(location = ret())) location = explore();
  }
  return location.value_or(current);
}

// Appends one record (agent id = agent + 1) at the location's coordinates.
void append_record(AgentTrajectory& out, std::size_t agent, std::size_t location, std::int64_t time,
                   std::span<const double> latitudes, std::span<const double> longitudes);

// Commits `moves` in (time, agent) order, stably: each is visited by its
// agent, becomes its current location and is appended to `out`. `moves` is
// reordered.
void commit_moves(std::span<PendingMove> moves, std::span<SocialAgentState> states, std::span<const double> latitudes,
                  std::span<const double> longitudes, AgentTrajectory& out);

// "neighbor_starts must have length n_agents+1={}, got {}".
common::Status check_neighbor_starts_length(std::uint64_t n_agents, std::size_t length);

using common::saturating_add;
using common::saturating_sub;

}  // namespace trekora::models
