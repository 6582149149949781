#include "core/models/geosim.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/models/social_state.hpp"
#include "core/models/truncated_power_law.hpp"

#include <algorithm>
#include <limits>
#include <queue>
#include <vector>

namespace trekora::models {

namespace {

// An agent's next event. The queue hands out the earliest time first and,
// among equal times, the larger agent index.
struct Event {
  std::int64_t time;
  std::size_t agent;
};

struct ComesLater {
  bool operator()(const Event& x, const Event& y) const {
    return x.time > y.time || (x.time == y.time && x.agent < y.agent);
  }
};

using EventQueue = std::priority_queue<Event, std::vector<Event>, ComesLater>;

// The moves decided but not yet visible. Events are taken in non-decreasing
// time (a wait is never negative), so the moves are appended in time order
// and every commit takes a prefix.
class PendingMoves {
 public:
  void push(const PendingMove& move, RecordGrowth& growth) {
    growth.make_room(moves_);
    moves_.push_back(move);
  }

  void commit_up_to(std::int64_t cutoff, std::span<SocialAgentState> states, std::span<const double> latitudes,
                    std::span<const double> longitudes, AgentTrajectory& out, RecordGrowth& growth) {
    std::size_t end = head_;
    while (end < moves_.size() && moves_[end].time <= cutoff) ++end;
    if (end == head_) return;
    growth.make_room(out, end - head_);
    commit_moves(std::span<PendingMove>(moves_).subspan(head_, end - head_), states, latitudes, longitudes, out);
    head_ = end;
    if (head_ == moves_.size()) {
      moves_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ > moves_.size() / 2) {
      moves_.erase(moves_.begin(), moves_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::vector<PendingMove> moves_;
  std::size_t head_ = 0;  // moves before it are committed
};

// The waiting-time law of every agent (hours): xmin, alpha = beta + 1 and
// lambda = 1 / tau, as whole seconds.
class WaitingTimes {
 public:
  WaitingTimes(double xmin, double beta, double tau) : law_(xmin, beta + 1.0, 1.0 / tau) {}

  std::int64_t seconds(Xoshiro256pp& generator) const { return hours_to_whole_seconds(law_.draw(generator)); }
  common::Status check_ends() const { return check_draws_end(law_, "tau", "beta"); }

 private:
  TruncatedPowerLaw law_;
};

// A clock that stops advancing: one agent met this many waits in a row
// shorter than a second. Real parameters never come near it.
constexpr std::uint32_t kMaxZeroWaitsInARow = std::uint32_t{1} << 20;

struct StalledClock {};

class GeoSimRun {
 public:
  GeoSimRun(const GeoSimInputs& inputs, const SocialGraph& graph, const WaitingTimes& waits)
      : in_(inputs),
        graph_(graph),
        n_locations_(inputs.latitudes.size()),
        cache_(graph.neighbors.size(), inputs.start_ts),
        waits_(waits),
        odds_(inputs.rho, inputs.gamma, inputs.latitudes.size()) {}

  AgentTrajectory run(std::uint64_t seed) {
    AgentTrajectory out;
    out.reserve(in_.n_agents);
    states_.reserve(in_.n_agents);
    generators_.reserve(in_.n_agents);
    zero_waits_.assign(in_.n_agents, 0);
    std::vector<Event> events;
    events.reserve(in_.n_agents);
    for (std::size_t agent = 0; agent < in_.n_agents; ++agent) {
      common::throw_if_cancelled();
      const std::size_t start = start_of(seed, agent);
      SocialAgentState& state = states_.emplace_back(start, n_locations_);
      // The first wait comes from a generator of its own; the event
      // generator starts afresh on the same seed.
      Xoshiro256pp first_wait = agent_generator(seed, agent);
      state.next_time = saturating_add(in_.start_ts, waits_.seconds(first_wait));
      append_record(out, agent, start, in_.start_ts, in_.latitudes, in_.longitudes);
      generators_.push_back(agent_generator(seed, agent));
      events.push_back({state.next_time, agent});
    }

    EventQueue queue(ComesLater{}, std::move(events));
    PendingMoves pending;
    while (!queue.empty() && queue.top().time < in_.end_ts) {
      common::throw_if_cancelled();
      const Event event = queue.top();
      queue.pop();
      pending.commit_up_to(saturating_sub(event.time, in_.indipendency_window_s), states_, in_.latitudes,
                           in_.longitudes, out, growth_);
      pending.push({event.time, event.agent, decide(event.agent, event.time)}, growth_);
      const std::int64_t wait = waits_.seconds(generators_[event.agent]);
      std::uint32_t& zero_waits = zero_waits_[event.agent];
      zero_waits = wait == 0 ? zero_waits + 1 : 0;
      if (zero_waits >= kMaxZeroWaitsInARow) throw StalledClock{};
      const std::int64_t next = saturating_add(event.time, wait);
      states_[event.agent].next_time = next;
      if (next < in_.end_ts) queue.push({next, event.agent});
    }
    pending.commit_up_to(std::numeric_limits<std::int64_t>::max(), states_, in_.latitudes, in_.longitudes, out,
                         growth_);
    return out;
  }

 private:
  // Its entry of `starting_locs` when the column holds the agent, else a
  // draw of the start generator.
  std::size_t start_of(std::uint64_t seed, std::size_t agent) const {
    std::optional<std::span<const std::int64_t>> given;
    if (in_.starting_locs && agent < in_.starting_locs->size()) given = in_.starting_locs;
    return start_location(seed, agent, n_locations_, given);
  }

  // The location of `agent`'s move at its event t.
  std::size_t decide(std::size_t agent, std::int64_t t) {
    Xoshiro256pp& generator = generators_[agent];
    const SocialAgentState& state = states_[agent];
    const MoveKind kind = draw_move_kind(generator, state.history.distinct(), odds_, in_.alpha);
    return choose_location(
        kind, state.current, [&] { return uniform_exploration_choice(state, n_locations_, generator); },
        [&] { return preferential_return_choice(state, generator); },
        [&](bool exploring) {
          return social_choice(agent, states_, contacts_of(graph_, cache_, agent), exploring, generator, t,
                               in_.dt_update_mob_sim_s, scratch_);
        });
  }

  const GeoSimInputs& in_;
  const SocialGraph& graph_;
  std::size_t n_locations_;
  std::vector<SocialAgentState> states_;
  std::vector<Xoshiro256pp> generators_;  // each agent's event generator
  std::vector<std::uint32_t> zero_waits_;   // waits below a second in a row, per agent
  EdgeSimilarityCache cache_;
  ChoiceScratch scratch_;
  WaitingTimes waits_;
  ExplorationOdds odds_;
  RecordGrowth growth_;  // of the records and of the moves not yet visible
};

// The inputs' refusals, in the order they are checked.
common::Status validate_geosim_inputs(const GeoSimInputs& in, const SocialGraph& graph) {
  if (in.latitudes.size() < 2) return common::refuse("need at least 2 locations");
  TREKORA_TRY(check_neighbor_starts_length(in.n_agents, graph.starts.size()));
  TREKORA_TRY(check_coordinate_lengths({{"latitudes", in.latitudes.size()}, {"longitudes", in.longitudes.size()}}));
  TREKORA_TRY(graph.validate(in.n_agents, /*require_non_decreasing=*/false));
  return check_truncated_power_law(in.xmin, in.tau, in.beta, "tau", "beta");
}

}  // namespace

common::Result<AgentTrajectory> simulate_geosim_agents(const GeoSimInputs& in) {
  const SocialGraph graph(in.neighbor_starts, in.neighbors);
  TREKORA_TRY(validate_geosim_inputs(in, graph));
  if (in.n_agents == 0) return AgentTrajectory{};
  common::ensure_allocatable(in.n_agents, in.latitudes.size() * sizeof(std::uint32_t) + sizeof(SocialAgentState),
                             "the agents' visit counts");
  const WaitingTimes waits(in.xmin, in.beta, in.tau);
  TREKORA_TRY(waits.check_ends());
  GeoSimRun run(in, graph, waits);
  try {
    return run.run(call_seed(in.master_seed));
  } catch (const StalledClock&) {
    return common::refuse("xmin and tau give waiting times below one second: the simulated time does not advance");
  }
}

}  // namespace trekora::models
