#include "core/models/sts_epr.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/models/social_state.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace trekora::models {

namespace {

// Agents handed to one task of a window; the split cannot change a result.
constexpr std::size_t kAgentsPerTask = 16;

// Fewer active agents than this decide a window on the calling thread.
constexpr std::size_t kAgentsForParallelWindow = 128;

// Rejection draws on the cached gravity row before the full scan.
constexpr int kGravityRowTries = 16;

// The entries of agent i's diary, its first skipped.
struct DiaryRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // Entries after the first (none for an empty or reversed range).
  std::uint64_t moves() const { return end > start ? end - start - 1 : 0; }
};

// Private copies of the diary ranges, negatives read as 0; an agent beyond
// the end of a column takes 0.
struct DiaryRanges {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;

  DiaryRanges(std::span<const std::int64_t> diary_starts, std::span<const std::int64_t> diary_ends)
      : starts(clamp_negative_to_zero_i64(diary_starts)), ends(clamp_negative_to_zero_i64(diary_ends)) {}

  DiaryRange of(std::size_t agent) const {
    return {agent < starts.size() ? static_cast<std::uint64_t>(starts[agent]) : 0,
            agent < ends.size() ? static_cast<std::uint64_t>(ends[agent]) : 0};
  }
};

class StsEprRun {
 public:
  StsEprRun(const StsEprInputs& inputs, const SocialGraph& graph, const DiaryRanges& diaries, std::uint64_t seed)
      : in_(inputs), graph_(graph), diaries_(diaries), n_(inputs.latitudes.size()),
        odds_(inputs.rho, inputs.gamma, n_), cache_(graph.neighbors.size(), inputs.start_ts) {
    // Without distances, the gravity rows of the power law with exponent -2.
    if (in_.distances.empty()) {
      gravity_.emplace(in_.latitudes, in_.longitudes, in_.relevances, "power_law", -2.0, 1.0, 1.0);
    }
    states_.reserve(in_.n_agents);
    generators_.reserve(in_.n_agents);
    cursors_.assign(in_.n_agents, 0);
    for (std::uint64_t agent = 0; agent < in_.n_agents; ++agent) {
      common::throw_if_cancelled();
      Xoshiro256pp& generator = generators_.emplace_back(agent_generator(seed, agent));
      states_.emplace_back(start_of(agent, generator), n_);
    }
  }

  void append_starts(AgentTrajectory& out) const {
    for (std::uint64_t agent = 0; agent < in_.n_agents; ++agent) {
      append_record(out, agent, states_[agent].current, in_.start_ts, in_.latitudes, in_.longitudes);
    }
  }

  void run_windows(AgentTrajectory& out) {
    if (in_.start_ts >= in_.end_ts) return;
    const std::int64_t window = in_.indipendency_window_s;
    std::int64_t w0 = in_.start_ts;
    std::vector<std::size_t> active;
    std::vector<PendingMove> moves;
    for (;;) {
      common::throw_if_cancelled();
      const std::int64_t w_end = std::min(in_.end_ts, saturating_add(w0, window));
      find_active_agents(w_end, active);
      decide_window(active, w_end, moves);
      growth_.make_room(out, moves.size());
      commit_moves(moves, states_, in_.latitudes, in_.longitudes, out);
      if (w_end >= in_.end_ts) return;
      w0 = w_end;
      // Windows that end at or before the earliest entry still to come hold
      // no move: pass over them whole.
      const std::optional<std::int64_t> next = earliest_next_entry();
      if (!next || *next >= in_.end_ts) return;
      if (*next > w0) {
        const __int128 skipped = (static_cast<__int128>(*next) - w0) / window;
        const __int128 start = static_cast<__int128>(w0) + skipped * window;
        if (start >= in_.end_ts) return;
        w0 = static_cast<std::int64_t>(start);
      }
    }
  }

 private:
  // Its entry of `starting_locs` when the column holds the agent, else a draw
  // of the agent's own generator, uniform or by relevance.
  std::size_t start_of(std::size_t agent, Xoshiro256pp& generator) const {
    if (in_.starting_locs && agent < in_.starting_locs->size()) {
      const std::int64_t wanted = (*in_.starting_locs)[agent];
      if (wanted <= 0) return 0;
      return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), n_ - 1));
    }
    if (!in_.starting_locs_mode_relevance) return generator.uniform_index(n_);
    double total = 0.0;
    for (const double relevance : in_.relevances) total += relevance;
    if (total <= 0.0) return generator.uniform_index(n_);
    const double target = total * generator.uniform_f64_52();
    double running = 0.0;
    for (std::size_t j = 0; j < n_; ++j) {
      running += in_.relevances[j];
      if (running > target) return j;
    }
    return n_ - 1;
  }

  std::optional<std::int64_t> earliest_next_entry() const {
    std::optional<std::int64_t> earliest;
    for (std::size_t agent = 0; agent < in_.n_agents; ++agent) {
      const DiaryRange range = diaries_.of(agent);
      if (cursors_[agent] >= range.moves()) continue;
      const std::int64_t t = in_.diary_timestamps[range.start + 1 + cursors_[agent]];
      if (!earliest || t < *earliest) earliest = t;
    }
    return earliest;
  }

  // The agents, ascending, whose next entry falls before w_end.
  void find_active_agents(std::int64_t w_end, std::vector<std::size_t>& active) const {
    active.clear();
    for (std::size_t agent = 0; agent < in_.n_agents; ++agent) {
      const DiaryRange range = diaries_.of(agent);
      if (cursors_[agent] < range.moves() && in_.diary_timestamps[range.start + 1 + cursors_[agent]] < w_end) {
        active.push_back(agent);
      }
    }
  }

  // The moves of the active agents in this window, agent by agent. Small
  // windows run on the calling thread: handing them to the pool costs more
  // than their work.
  void decide_window(const std::vector<std::size_t>& active, std::int64_t w_end, std::vector<PendingMove>& moves) {
    moves.clear();
    if (active.size() < kAgentsForParallelWindow) {
      for (const std::size_t agent : active) window_step(agent, w_end, moves, scratch_);
      return;
    }
    moves = common::parallel_collect<PendingMove>(
        active.size(), kAgentsPerTask, [&](std::size_t first, std::size_t last, std::vector<PendingMove>& pending) {
          ChoiceScratch scratch;
          for (std::size_t i = first; i < last; ++i) window_step(active[i], w_end, pending, scratch);
        });
  }

  // The agent's entries before w_end, decided from the committed states.
  void window_step(std::size_t agent, std::int64_t w_end, std::vector<PendingMove>& pending, ChoiceScratch& scratch) {
    const DiaryRange range = diaries_.of(agent);
    std::uint64_t& cursor = cursors_[agent];
    while (cursor < range.moves()) {
      // One window may hold a whole diary: stay stoppable within it.
      common::throw_if_cancelled();
      const std::uint64_t p = range.start + 1 + cursor;
      const std::int64_t t = in_.diary_timestamps[p];
      if (t >= w_end) return;
      const std::size_t location = in_.diary_abs_locs[p] == 0 ? states_[agent].home : decide(agent, t, scratch);
      growth_.make_room(pending);
      pending.push_back({t, agent, location});
      ++cursor;
    }
  }

  // The location of an away entry at t.
  std::size_t decide(std::size_t agent, std::int64_t t, ChoiceScratch& scratch) {
    Xoshiro256pp& generator = generators_[agent];
    const SocialAgentState& state = states_[agent];
    const MoveKind kind = draw_move_kind(generator, state.history.distinct(), odds_, in_.alpha);
    // The agent's contacts are its own row of the graph, which no other
    // agent's row overlaps (rows are checked non-decreasing), so agents of
    // one window refresh their cache entries in parallel without locks.
    return choose_location(
        kind, state.current, [&] { return relevance_exploration_choice(state, generator, scratch); },
        [&] { return preferential_return_choice(state, generator); },
        [&](bool exploring) {
          return social_choice(agent, states_, contacts_of(graph_, cache_, agent), exploring, generator, t,
                               in_.dt_update_mob_sim_s, scratch);
        });
  }

  // Never visited, and neither where the agent is nor its home.
  static bool explorable(const SocialAgentState& state, std::size_t j) {
    return state.history.visit_counts[j] == 0 && j != state.current && j != state.home;
  }

  std::optional<std::size_t> relevance_exploration_choice(const SocialAgentState& state, Xoshiro256pp& generator,
                                                          ChoiceScratch& scratch) const {
    scratch.candidates.clear();
    scratch.running_sums.clear();
    double running = 0.0;
    if (gravity_) {
      const GravityRow row_handle = gravity_row_cache_get(*gravity_, state.current);
      const std::span<const double> row(*row_handle);
      const double last = row.back();
      if (std::isfinite(last) && last > 0.0) {
        for (int attempt = 0; attempt < kGravityRowTries; ++attempt) {
          const std::size_t j = weighted_choice(generator, row);
          if (explorable(state, j)) return j;
        }
      }
      // The row's own weights are the steps between its running sums.
      double previous = 0.0;
      for (std::size_t j = 0; j < n_; ++j) {
        const double weight = row[j] - previous;
        previous = row[j];
        if (explorable(state, j) && std::isfinite(weight) && weight > 0.0) {
          scratch.candidates.push_back(j);
          scratch.running_sums.push_back(running += weight);
        }
      }
      if (scratch.candidates.empty()) return std::nullopt;
      return pick_by_cumulative_weight(generator, scratch.candidates, scratch.running_sums);
    }

    const std::size_t c = state.current;
    const std::span<const double> from_c = in_.distances.subspan(c * n_, n_);
    bool every_weight_non_positive = true;
    for (std::size_t j = 0; j < n_; ++j) {
      if (!explorable(state, j)) continue;
      // A zero or missing distance would give an infinite weight.
      const double d = std::isnan(from_c[j]) ? 0.001 : std::max(from_c[j], 0.001);
      const double weight = in_.relevances[c] * (in_.relevances[j] * (1.0 / (d * d)));
      every_weight_non_positive = every_weight_non_positive && weight <= 0.0;
      scratch.candidates.push_back(j);
      scratch.running_sums.push_back(running += weight);
    }
    if (scratch.candidates.empty()) return std::nullopt;
    if (every_weight_non_positive) {
      return scratch.candidates[static_cast<std::size_t>(generator.uniform_index(scratch.candidates.size()))];
    }
    return pick_by_cumulative_weight(generator, scratch.candidates, scratch.running_sums);
  }

  const StsEprInputs& in_;
  const SocialGraph& graph_;
  const DiaryRanges& diaries_;
  std::size_t n_;
  ExplorationOdds odds_;
  std::optional<GravityContext> gravity_;
  std::vector<SocialAgentState> states_;
  std::vector<Xoshiro256pp> generators_;
  std::vector<std::uint64_t> cursors_;  // diary entries used, after the first
  EdgeSimilarityCache cache_;
  ChoiceScratch scratch_;             // of windows decided on the calling thread
  // Overlapping diary ranges let agents read one diary many times over.
  RecordGrowth growth_;
};

std::string decimal_text(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Only the entries an agent can read must lie within the diary columns.
common::Status check_diary_ranges(const StsEprInputs& in, const DiaryRanges& diaries) {
  for (std::size_t agent = 0; agent < in.n_agents; ++agent) {
    const DiaryRange range = diaries.of(agent);
    if (range.moves() == 0) continue;
    if (range.end > in.diary_timestamps.size()) return common::refuse("diary ranges must be within diary_timestamps");
    if (range.end > in.diary_abs_locs.size()) return common::refuse("diary ranges must be within diary_abs_locs");
  }
  return {};
}

// The inputs' refusals, in the order they are checked.
common::Status validate_sts_epr_inputs(const StsEprInputs& in, const SocialGraph& graph, const DiaryRanges& diaries) {
  const std::uint64_t n = in.latitudes.size();
  if (n < 3) return common::refuse("need at least 3 locations");
  const unsigned __int128 cells = static_cast<unsigned __int128>(n) * n;
  if (!in.distances.empty() && in.distances.size() != cells) {
    return common::refuse("distances must be empty or have length n_locations*n_locations=" + decimal_text(cells) +
                          ", got " + std::to_string(in.distances.size()));
  }
  TREKORA_TRY(check_neighbor_starts_length(in.n_agents, graph.starts.size()));
  TREKORA_TRY(check_coordinate_lengths(
      {{"latitudes", n}, {"longitudes", in.longitudes.size()}, {"relevances", in.relevances.size()}}));
  TREKORA_TRY(graph.validate(in.n_agents, /*require_non_decreasing=*/true));
  TREKORA_TRY(check_diary_ranges(in, diaries));
  if (in.indipendency_window_s <= 0) return common::refuse("indipendency_window_s must be positive");
  return {};
}

}  // namespace

common::Result<AgentTrajectory> simulate_sts_epr_agents(const StsEprInputs& in) {
  const SocialGraph graph(in.neighbor_starts, in.neighbors);
  const DiaryRanges diaries(in.diary_starts, in.diary_ends);
  TREKORA_TRY(validate_sts_epr_inputs(in, graph, diaries));
  AgentTrajectory out;
  if (in.n_agents == 0) return out;
  common::ensure_allocatable(in.n_agents, in.latitudes.size() * sizeof(std::uint32_t) + sizeof(SocialAgentState),
                             "the agents' visit counts");
  StsEprRun run(in, graph, diaries, call_seed(in.master_seed));
  out.reserve(in.n_agents);
  run.append_starts(out);
  run.run_windows(out);
  return out;
}

}  // namespace trekora::models
