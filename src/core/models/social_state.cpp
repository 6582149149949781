/*
 * Implements the state and choices shared by the social simulators: graph copies and their checks,
 * per-agent visit histories, three location choices and the commit of decided moves. The choices
 * only read `SocialAgentState` histories, and `commit_moves` is the only place here that changes a
 * history once an agent exists, so a decision sees only committed moves. `social_choice` also
 * writes the similarity cache through the spans `contacts_of` hands out. Every draw comes from the
 * generator passed in, so the order of calls fixes a run's results.
 */
#include "core/models/social_state.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::models {

namespace {

// Room for the candidates of a typical choice.
constexpr std::size_t kCandidateCapacity = 200;
// Only reserved capacity for the contact running sums; more contacts simply make the vector grow.
constexpr std::size_t kContactCapacity = 64;

// Both vectors are cleared together so that entry i of `running_sums` always belongs to entry i of
// `candidates`.
void clear_candidates(ChoiceScratch& scratch) {
  scratch.candidates.clear();
  scratch.running_sums.clear();
}

void append_candidate(ChoiceScratch& scratch, std::size_t location, double weight) {
  // Each new sum adds the weight to the previous total: weights 2 then 3 give sums 2 and 5.
  const double before = scratch.running_sums.empty() ? 0.0 : scratch.running_sums.back();
  scratch.candidates.push_back(location);
  scratch.running_sums.push_back(before + weight);
}

// No candidate, or nothing to weigh them by: the choice fails.
std::optional<std::size_t> pick_candidate(Xoshiro256pp& generator, const ChoiceScratch& scratch) {
  // The negated comparison also fails a NaN total, and no draw is made in either failing case.
  if (scratch.candidates.empty() || !(scratch.running_sums.back() > 0.0)) return std::nullopt;
  return pick_by_cumulative_weight(generator, scratch.candidates, scratch.running_sums);
}

double count_of(const SocialAgentState& state, std::size_t location) {
  return static_cast<double>(state.history.visit_counts[location]);
}

}  // namespace

SocialGraph::SocialGraph(std::span<const std::int64_t> neighbor_starts, std::span<const std::int64_t> contact_agents)
    : starts(clamp_negative_to_zero_i64(neighbor_starts)), neighbors(clamp_negative_to_zero_i64(contact_agents)) {}

common::Status SocialGraph::validate(std::uint64_t n_agents, bool require_non_decreasing) const {
  const auto length = static_cast<std::uint64_t>(neighbors.size());
  for (std::size_t a = 0; a < starts.size(); ++a) {
    // The columns were clamped at construction, so the cast to unsigned never wraps a negative
    // start.
    if (static_cast<std::uint64_t>(starts[a]) > length) {
      return common::refuse("neighbor_starts values must not exceed the length of neighbors");
    }
    // Only adjacent starts are compared; with the check off, a reversed row passes and reads as
    // empty.
    if (require_non_decreasing && a > 0 && starts[a] < starts[a - 1]) {
      return common::refuse("neighbor_starts must be non-decreasing");
    }
  }
  for (const std::int64_t contact : neighbors) {
    // With `n_agents` 0, any contact is refused, while an empty `neighbors` passes.
    if (static_cast<std::uint64_t>(contact) >= n_agents) {
      return common::refuse("neighbors must hold agent indices below n_agents");
    }
  }
  return {};
}

ContactList contacts_of(const SocialGraph& graph, EdgeSimilarityCache& cache, std::size_t agent) {
  const std::size_t first = graph.first(agent);
  const std::size_t last = graph.last(agent);
  if (first >= last) return {};
  // The three spans share offsets, so contact e's similarity and refresh time sit at index e; the
  // cache must have one entry per position of `neighbors`.
  const std::size_t count = last - first;
  return {std::span<const std::int64_t>(graph.neighbors).subspan(first, count),
          std::span<double>(cache.similarity).subspan(first, count),
          std::span<std::int64_t>(cache.refresh_at).subspan(first, count)};
}

SocialAgentState::SocialAgentState(std::size_t start, std::size_t n_locations)
    : history(n_locations, kCandidateCapacity), current(start), home(start) {
  // Recording the start as a visit makes its count 1 and `visited_ascending` equal to {start}.
  move_to(start);
}

void SocialAgentState::move_to(std::size_t location) {
  // The count is tested before `record_visit` raises it. `upper_bound` keeps the list sorted:
  // inserting 5 into {2, 7} gives {2, 5, 7}.
  if (history.visit_counts[location] == 0) {
    visited_ascending.insert(std::upper_bound(visited_ascending.begin(), visited_ascending.end(), location), location);
  }
  record_visit(history, location);
  current = location;
}

ChoiceScratch::ChoiceScratch() {
  candidates.reserve(kCandidateCapacity);
  running_sums.reserve(kCandidateCapacity);
  contact_weights.reserve(kContactCapacity);
}

MoveKind draw_move_kind(Xoshiro256pp& generator, std::size_t distinct_visits, const ExplorationOdds& odds,
                        double alpha) {
  // Both uniforms are drawn every time, so each decision advances the generator by exactly two.
  const double u1 = generator.uniform_f64_52();
  const double u2 = generator.uniform_f64_52();
  // Taking at least 1 keeps S = 0 from reaching the power law `odds` evaluates.
  return {u1 < odds(std::max<std::size_t>(distinct_visits, 1)), u2 < alpha};
}

std::size_t pick_by_cumulative_weight(Xoshiro256pp& generator, std::span<const std::size_t> candidates,
                                      std::span<const double> running_sums) {
  // With u in [0, 1), the target is below the total unless the sums are non-positive or NaN.
  const double target = running_sums.back() * generator.uniform_f64_52();
  // The number of sums <= target: the first sum above it.
  std::size_t base = 0;
  std::size_t size = running_sums.size();
  // The search narrows to the last sum at or below the target. With sums [1, 3, 6] and target 3,
  // it stops at base 1; since 3 <= 3, index 2 is taken, so a tie moves past the equal sum.
  while (size > 1) {
    const std::size_t half = size / 2;
    if (running_sums[base + half] <= target) base += half;
    size -= half;
  }
  const std::size_t index = running_sums[base] <= target ? base + 1 : base;
  // The cap covers a target that no sum exceeds.
  return candidates[std::min(index, running_sums.size() - 1)];
}

double mobility_similarity(const SocialAgentState& a, const SocialAgentState& b) {
  if (b.history.visit_order.empty()) return 0.0;
  double dot = 0.0;
  double norm_a = 0.0;
  // The dot product only needs `a`'s locations, because any location `b` never visited contributes
  // 0.
  for (const std::size_t location : a.history.visit_order) {
    const double count_a = count_of(a, location);
    dot += count_a * count_of(b, location);
    norm_a += count_a * count_a;
  }
  double norm_b = 0.0;
  for (const std::size_t location : b.history.visit_order) {
    const double count_b = count_of(b, location);
    norm_b += count_b * count_b;
  }
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

std::optional<std::size_t> preferential_return_choice(const SocialAgentState& agent, Xoshiro256pp& generator) {
  // The cumulative pick over the visit counts in first-visit order, walked
  // from the front: the counts are whole numbers, so every running sum and
  // their total (the visits recorded) are exact, and the first sum above
  // the target is the one the pick would find. Frequent places come early
  // in that order, so the walk is short.
  const VisitHistory& history = agent.history;
  // A zero or NaN total fails without drawing.
  if (history.visit_order.empty() || !(history.total_visits > 0.0)) return std::nullopt;
  const double target = history.total_visits * generator.uniform_f64_52();
  double running = 0.0;
  for (const std::size_t location : history.visit_order) {
    running += count_of(agent, location);
    if (running > target) return location;
  }
  // This is taken only when the walk ends without passing the target.
  return history.visit_order.back();
}

std::optional<std::size_t> uniform_exploration_choice(const SocialAgentState& agent, std::size_t n_locations,
                                                      Xoshiro256pp& generator) {
  // The visited locations are distinct, so n - S are unvisited. Below the
  // i-th visited location v_i (ascending) lie v_i - i unvisited ones, so the
  // k-th unvisited is k + i for the first i with v_i - i > k.
  const std::vector<std::size_t>& visited = agent.visited_ascending;
  // When every location has been visited, the choice fails without drawing.
  if (visited.size() >= n_locations) return std::nullopt;
  const auto k = static_cast<std::size_t>(generator.uniform_index(n_locations - visited.size()));
  std::size_t low = 0;
  std::size_t high = visited.size();
  // For n = 6 and visited {1, 4}, the unvisited locations are {0, 2, 3, 5}. For k = 2, 1 - 0 > 2
  // fails and 4 - 1 > 2 holds, so low = 1 and the result is 3. Distinct ascending entries keep
  // visited[mid] >= mid, so the subtraction cannot wrap.
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (visited[mid] - mid > k) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return k + low;
}

std::optional<std::size_t> social_choice(std::size_t agent, std::span<const SocialAgentState> states,
                                         const ContactList& contacts, bool explore, Xoshiro256pp& generator,
                                         std::int64_t t, std::int64_t dt_update_mob_sim_s, ChoiceScratch& scratch) {
  const std::size_t count = contacts.agents.size();
  // Having no contacts fails before any draw.
  if (count == 0) return std::nullopt;
  const SocialAgentState& self = states[agent];
  auto contact_state = [&](std::size_t e) -> const SocialAgentState& {
    return states[static_cast<std::size_t>(contacts.agents[e])];
  };

  bool all_zero = true;
  for (std::size_t e = 0; e < count; ++e) {
    if (contacts.refresh_at[e] <= t) {
      contacts.similarity[e] = mobility_similarity(self, contact_state(e));
      // The saturating addition keeps a large t plus the interval from overflowing.
      contacts.refresh_at[e] = saturating_add(t, dt_update_mob_sim_s);
    }
    // Zero-ness is judged after the refresh, on the values the pick will use.
    all_zero = all_zero && contacts.similarity[e] == 0.0;
  }

  // The last contact is used when no running sum exceeds the target. For similarities 0.5, 0, 0.5
  // (sums 0.5, 0.5, 1.0) and a target of 0.5, contact 2 is chosen.
  std::size_t chosen = count - 1;
  if (all_zero) {
    chosen = static_cast<std::size_t>(generator.uniform_index(count));
  } else {
    auto& sums = scratch.contact_weights;
    sums.clear();
    double total = 0.0;
    for (std::size_t e = 0; e < count; ++e) sums.push_back(total += contacts.similarity[e]);
    const double target = total * generator.uniform_f64_52();
    for (std::size_t e = 0; e < count; ++e) {
      if (sums[e] > target) {
        chosen = e;
        break;
      }
    }
  }

  const SocialAgentState& contact = contact_state(chosen);
  clear_candidates(scratch);
  // Exploration takes the contact's locations the agent has never visited, in the contact's
  // first-visit order. A return takes the agent's locations the contact also knows, in the agent's
  // order. Both are weighted by the contact's counts.
  if (explore) {
    for (const std::size_t location : contact.history.visit_order) {
      if (self.history.visit_counts[location] == 0) append_candidate(scratch, location, count_of(contact, location));
    }
  } else {
    for (const std::size_t location : self.history.visit_order) {
      if (contact.history.visit_counts[location] > 0) append_candidate(scratch, location, count_of(contact, location));
    }
  }
  // This fails when the contact offers no such location.
  return pick_candidate(generator, scratch);
}

void append_record(AgentTrajectory& out, std::size_t agent, std::size_t location, std::int64_t time,
                   std::span<const double> latitudes, std::span<const double> longitudes) {
  // Agent ids start at 1.
  out.push(static_cast<std::int64_t>(agent) + 1, latitudes[location], longitudes[location], time);
}

void commit_moves(std::span<PendingMove> moves, std::span<SocialAgentState> states, std::span<const double> latitudes,
                  std::span<const double> longitudes, AgentTrajectory& out) {
  const auto earlier = [](const PendingMove& x, const PendingMove& y) {
    // Time comes first and the agent breaks ties; moves equal on both keep their input order.
    return x.time < y.time || (x.time == y.time && x.agent < y.agent);
  };
  // Moves mostly arrive in order already (GeoSim commits a few at a time);
  // a stable sort would still ask for a buffer every time.
  if (!std::is_sorted(moves.begin(), moves.end(), earlier)) {
    common::parallel_stable_sort(moves.begin(), moves.end(), earlier);
  }
  for (const PendingMove& move : moves) {
    // Commits run one after another in sorted order, so an agent's latest move sets its current
    // location.
    states[move.agent].move_to(move.location);
    append_record(out, move.agent, move.location, move.time, latitudes, longitudes);
  }
}

common::Status check_neighbor_starts_length(std::uint64_t n_agents, std::size_t length) {
  // A length of 0 never matches. Testing length - 1 avoids overflowing n_agents + 1.
  if (length != 0 && length - 1 == n_agents) return {};
  // n_agents + 1 in decimal, also for the largest n_agents.
  const std::string expected = n_agents == std::numeric_limits<std::uint64_t>::max() ? "18446744073709551616"
                                                                                     : std::to_string(n_agents + 1);
  return common::refuse("neighbor_starts must have length n_agents+1=" + expected + ", got " + std::to_string(length));
}

}  // namespace trekora::models
