#include "core/models/epr.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/models/truncated_power_law.hpp"

#include <cmath>
#include <limits>

namespace trekora::models {

namespace {

// What every agent reads: the context and the run's constants.
struct EprRun {
  const EprInputs& inputs;
  const GravityContext& context;
  std::uint64_t seed;
  TruncatedPowerLaw waits;  // xmin, alpha = beta + 1, lambda = 1 / tau
  ExplorationOdds odds;
  std::size_t initial_capacity;
  RecordGrowth& growth;  // of every agent's records together
};

// A clock that stops advancing: one agent met this many waits in a row
// shorter than a second. Real parameters never come near it.
constexpr std::uint64_t kMaxZeroWaitsInARow = std::uint64_t{1} << 20;

struct StalledClock {};

// x hours as whole seconds, truncated toward zero and saturating: a negative
// or NaN product is 0, one beyond the range the largest value.
std::uint64_t wait_seconds(double hours) {
  const double seconds = hours * 3600.0;
  if (!(seconds > 0.0)) return 0;
  if (seconds >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// t + w, saturating at the largest signed time: a wait beyond the range ends
// the agent instead of wrapping into the past.
std::int64_t advance(std::int64_t t, std::uint64_t w) {
  const __int128 sum = static_cast<__int128>(t) + static_cast<__int128>(w);
  return sum > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                        : static_cast<std::int64_t>(sum);
}

AgentTrajectory simulate_epr_agent(const EprRun& run, std::uint64_t agent, VisitHistory& history) {
  const EprInputs& in = run.inputs;
  const std::size_t n = run.context.size();
  const auto lat = run.context.latitudes();
  const auto lng = run.context.longitudes();
  const auto id = static_cast<std::int64_t>(agent + 1);

  AgentTrajectory records;
  records.reserve(run.initial_capacity);
  const std::size_t start = start_location(run.seed, agent, n, in.starting_locs);
  Xoshiro256pp generator = agent_generator(run.seed, agent);

  records.push(id, lat[start], lng[start], in.start_ts);
  record_visit(history, start);
  std::size_t current = start;
  std::int64_t t = in.start_ts;
  std::uint64_t zero_waits = 0;
  for (;;) {
    common::throw_if_cancelled();
    const std::uint64_t w = wait_seconds(run.waits.draw(generator));
    t = advance(t, w);
    if (t >= in.end_ts) break;
    zero_waits = w == 0 ? zero_waits + 1 : 0;
    if (zero_waits >= kMaxZeroWaitsInARow) throw StalledClock{};

    std::size_t next = current;
    if (explore_or_return(generator, history, n, run.odds, DecisionDraw::EveryStep) == Move::Explore) {
      next = gravity_explore(generator, run.context, current);
    } else {
      next = choose_return_location(generator, history, current).value_or(current);
    }
    run.growth.make_room(records);
    records.push(id, lat[next], lng[next], t);
    record_visit(history, next);
    current = next;
  }
  history.clear();
  // The join copies every agent once more; slack kept until then would
  // double the peak for short trajectories.
  if (records.agent_id.capacity() > records.size() + records.size() / 4 + 16) {
    records.agent_id.shrink_to_fit();
    records.latitude.shrink_to_fit();
    records.longitude.shrink_to_fit();
    records.timestamp.shrink_to_fit();
  }
  return records;
}

// The records expected of one agent, ceil(span / xmin) + 2 within [2, 4096],
// of which a small part is reserved up front: the vectors grow as needed,
// and a reservation held by every agent until the join must stay small.
std::size_t initial_capacity(const EprInputs& in) {
  constexpr std::size_t kMaxUpFront = 64;
  std::size_t capacity = 2;
  const auto span_s = static_cast<__int128>(in.end_ts) - static_cast<__int128>(in.start_ts);
  if (std::isfinite(in.xmin) && in.xmin > 0.0 && span_s > 0) {
    const double expected = std::ceil(static_cast<double>(span_s) / 3600.0 / in.xmin) + 2.0;
    capacity = expected >= 4096.0 ? 4096 : static_cast<std::size_t>(expected);
    capacity = std::max<std::size_t>(capacity, 2);
  }
  return std::min(capacity, kMaxUpFront);
}

}  // namespace

common::Result<AgentTrajectory> simulate_epr_agents(const EprInputs& in) {
  if (common::Status lengths = check_coordinate_lengths(
          {{"longitudes", in.longitudes.size()}, {"relevances", in.relevances.size()}, {"latitudes", in.latitudes.size()}});
      !lengths) {
    return std::move(lengths).refusal();
  }
  if (in.starting_locs && in.starting_locs->size() < in.n_agents) {
    return common::refuse("starting_locs length must be at least n_agents");
  }
  if (common::Status waits = check_truncated_power_law(in.xmin, in.tau, in.beta, "tau", "beta"); !waits) {
    return std::move(waits).refusal();
  }
  const std::size_t n = in.longitudes.size();
  if (in.n_agents == 0 || n == 0) return AgentTrajectory();

  const GravityContext context(in.latitudes, in.longitudes, in.relevances, in.deterrence_type, in.deterrence_arg,
                               in.origin_exp, in.destination_exp);
  common::ensure_allocatable(in.n_agents, sizeof(AgentTrajectory) + 2 * sizeof(std::int64_t) + 2 * sizeof(double),
                             "the agents' trajectories");
  const TruncatedPowerLaw waits(in.xmin, in.beta + 1.0, 1.0 / in.tau);
  TREKORA_TRY(check_draws_end(waits, "tau", "beta"));
  RecordGrowth growth;
  const EprRun run{.inputs = in,
                   .context = context,
                   .seed = call_seed(in.seed),
                   .waits = waits,
                   .odds = ExplorationOdds(in.rho, in.gamma, n),
                   .initial_capacity = initial_capacity(in),
                   .growth = growth};
  std::vector<AgentTrajectory> agents(static_cast<std::size_t>(in.n_agents));
  try {
    for_each_agent(
        agents.size(), [&] { return VisitHistory(n, 300); },
        [&](std::size_t agent, VisitHistory& history) { agents[agent] = simulate_epr_agent(run, agent, history); });
  } catch (const StalledClock&) {
    return common::refuse("xmin and tau give waiting times below one second: the simulated time does not advance");
  }
  return join_trajectories(std::move(agents));
}

}  // namespace trekora::models
