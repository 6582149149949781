/*
 * Simulates the DITRAS agents. simulate_ditras_agents checks the column lengths, copies and checks
 * each agent's diary range, counts each agent's records in parallel, and turns the counts into
 * slice offsets with a saturating prefix sum. It then sizes the output columns once and runs the
 * agents through for_each_agent, each writing only its own slice. An agent's step tries exploring
 * or returning in the order explore_or_return picks, then a uniform unvisited location, then
 * stays. ditras_explore and ditras_unvisited_fallback reuse the scratch's candidates and sums
 * vectors, clearing them before each use, and the visit history is cleared after each agent.
 */
#include "core/models/ditras.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trekora::models {

namespace {

// The number of weighted draws over the whole row before the search is narrowed; a draw that lands
// on home or on a visited location is thrown away.
constexpr std::size_t kExploreTries = 16;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Agent k's diary range, validated: positions [begin, end).
struct DiaryRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// 1 + the entries after the first that come before end_ts, up to the first
// that does not.
std::uint64_t record_count(const DitrasInputs& in, DiaryRange range) {
  // The first entry always counts, even at or after end_ts, because it becomes the home record at
  // start_ts. Timestamps 0, 10, 20, 30 with end_ts 25 give 1 + 2 = 3, and an empty range still
  // gives 1.
  std::uint64_t records = 1;
  for (std::uint64_t j = range.begin + 1; j < range.end; ++j) {
    if (in.diary_timestamps[j] >= in.end_ts) break;
    ++records;
  }
  return records;
}

struct DitrasRun {
  const DitrasInputs& inputs;
  const GravityContext& context;
  std::uint64_t seed;
  ExplorationOdds odds;
};

// The explore option reads the gravity row of the current location. Exploring and returning each
// fall back to the other. If neither gives a location, a uniform unvisited location is tried, and
// failing that the agent stays at `current`.
std::size_t ditras_step(const DitrasRun& run, Xoshiro256pp& generator, std::size_t current, std::size_t home,
                        DitrasScratch& scratch) {
  VisitHistory& history = scratch.history;
  const std::size_t n = run.context.size();
  const auto explore = [&]() -> std::optional<std::size_t> {
    const GravityRow row = run.context.row(current);
    return ditras_explore(generator, *row, history.visit_counts, home, scratch);
  };
  const auto go_back = [&] { return choose_return_location(generator, history, home); };

  std::optional<std::size_t> next;
  if (explore_or_return(generator, history, n, run.odds, DecisionDraw::WhenUndecided) == Move::Explore) {
    next = explore();
    if (!next) next = go_back();
  } else {
    next = go_back();
    if (!next) next = explore();
  }
  if (!next) next = ditras_unvisited_fallback(generator, history.visit_counts, scratch);
  return next.value_or(current);
}

void simulate_ditras_agent(const DitrasRun& run, std::uint64_t agent, DiaryRange range, std::uint64_t records,
                           std::size_t offset, AgentTrajectory& out, DitrasScratch& scratch) {
  const DitrasInputs& in = run.inputs;
  const std::size_t n = run.context.size();
  const auto lat = run.context.latitudes();
  const auto lng = run.context.longitudes();
  // Ids start at 1, so agent 0 writes id 1.
  const auto id = static_cast<std::int64_t>(agent + 1);

  const std::size_t home = start_location(run.seed, agent, n, in.starting_locs);
  Xoshiro256pp generator = agent_generator(run.seed, agent);
  const auto write = [&](std::size_t at, std::int64_t t, std::size_t location) {
    out.agent_id[at] = id;
    out.latitude[at] = lat[location];
    out.longitude[at] = lng[location];
    out.timestamp[at] = t;
  };

  // The home record at start_ts takes the first position of the slice. Home is then counted as
  // visited, so neither fallback can pick it.
  write(offset, in.start_ts, home);
  record_visit(scratch.history, home);
  std::size_t current = home;
  // Exactly the entries counted for the slice: the diary columns are
  // borrowed, and a count taken again here could overrun it.
  for (std::uint64_t r = 1; r < records; ++r) {
    // Cancellation is polled once every 1024 records, not on every entry.
    if (r % 1024 == 0) common::throw_if_cancelled();
    const std::uint64_t j = range.begin + r;
    // An abstract location of 0 sends the agent home without drawing, so the generator advances
    // only on the other entries.
    const std::size_t next =
        in.diary_abs_locs[j] == 0 ? home : ditras_step(run, generator, current, home, scratch);
    write(offset + r, in.diary_timestamps[j], next);
    record_visit(scratch.history, next);
    current = next;
  }
  // Clearing the history lets the same scratch start empty for the next agent of this task.
  scratch.history.clear();
}

}  // namespace

DitrasScratch::DitrasScratch(std::size_t n_locations) : history(n_locations, 200) {
  candidates.reserve(200);
  sums.reserve(200);
}

std::optional<std::size_t> ditras_explore(Xoshiro256pp& generator, std::span<const double> row,
                                          std::span<const std::uint32_t> visit_counts, std::size_t home,
                                          DitrasScratch& scratch) {
  const std::size_t m = row.size();
  if (m == 0) return std::nullopt;
  // The whole cumulative row is drawn from only when its last value, the total, is positive and
  // finite.
  if (positive_finite(row[m - 1])) {
    for (std::size_t attempt = 0; attempt < kExploreTries; ++attempt) {
      const std::size_t idx = weighted_choice(generator, row);
      if (idx != home && visit_counts[idx] == 0) return idx;
    }
  }
  // Restricted to the unvisited locations with a positive step of the row.
  scratch.candidates.clear();
  scratch.sums.clear();
  double prev = 0.0;
  double running = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    // The row is cumulative, so its step is location j's weight. For example, 0.2, 0.2, 0.7 gives
    // weights 0.2, 0 and 0.5, and location 1 is skipped.
    const double p = row[j] - prev;
    prev = row[j];
    if (j != home && visit_counts[j] == 0 && positive_finite(p)) {
      running += p;
      scratch.candidates.push_back(j);
      scratch.sums.push_back(running);
    }
  }
  if (scratch.candidates.empty()) return std::nullopt;
  // The draw over the rebuilt sums gives a position in `candidates`, which is mapped back to a
  // location.
  return scratch.candidates[weighted_choice(generator, scratch.sums)];
}

std::optional<std::size_t> ditras_unvisited_fallback(Xoshiro256pp& generator,
                                                     std::span<const std::uint32_t> visit_counts,
                                                     DitrasScratch& scratch) {
  scratch.candidates.clear();
  for (std::size_t j = 0; j < visit_counts.size(); ++j) {
    if (visit_counts[j] == 0) scratch.candidates.push_back(j);
  }
  if (scratch.candidates.empty()) return std::nullopt;
  return scratch.candidates[static_cast<std::size_t>(generator.uniform_index(scratch.candidates.size()))];
}

common::Result<AgentTrajectory> simulate_ditras_agents(const DitrasInputs& in) {
  if (common::Status lengths = check_coordinate_lengths(
          {{"latitudes", in.latitudes.size()}, {"longitudes", in.longitudes.size()}, {"relevances", in.relevances.size()}});
      !lengths) {
    return std::move(lengths).refusal();
  }
  const std::uint64_t agents = in.n_agents;
  // Only the first n_agents entries are read, so longer columns are accepted.
  if (in.diary_starts.size() < agents || in.diary_ends.size() < agents) {
    return common::refuse("diary_starts/diary_ends must have at least " + std::to_string(agents) + " entries");
  }
  if (in.starting_locs && in.starting_locs->size() < agents) {
    return common::refuse("starting_locs must have at least " + std::to_string(agents) + " entries");
  }
  // The ranges decide where the agents read: a private copy, checked once.
  std::vector<DiaryRange> ranges(static_cast<std::size_t>(agents));
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto begin = static_cast<std::uint64_t>(in.diary_starts[k]);
    const auto end = static_cast<std::uint64_t>(in.diary_ends[k]);
    // begin == end is allowed: such an agent writes only its home record.
    if (end < begin || end > in.diary_timestamps.size()) {
      return common::refuse("diary ranges must be ordered and within diary_timestamps");
    }
    if (end > in.diary_abs_locs.size()) return common::refuse("diary ranges must be within diary_abs_locs");
    ranges[k] = {begin, end};
  }
  const std::size_t n = in.latitudes.size();
  // The checks come first, so bad ranges are refused even when there are no locations or agents.
  if (n == 0 || agents == 0) return AgentTrajectory();

  const GravityContext context(in.latitudes, in.longitudes, in.relevances, in.deterrence_type, in.deterrence_arg,
                               in.origin_exp, in.destination_exp);
  const DitrasRun run{
      .inputs = in, .context = context, .seed = call_seed(in.seed), .odds = ExplorationOdds(in.rho, in.gamma, context.size())};

  std::vector<std::uint64_t> records(ranges.size());
  // The counts do not depend on one another, so they are taken in parallel, in chunks of 256
  // agents.
  common::parallel_for(ranges.size(), 256, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) records[k] = record_count(in, ranges[k]);
  });
  std::vector<std::size_t> offsets(ranges.size());
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    // Offset k is the sum of the earlier counts: counts 3, 1, 4 give offsets 0, 3, 4 and a total
    // of 8.
    offsets[k] = static_cast<std::size_t>(total);
    // Overlapping ranges can make the sum exceed 64 bits: saturate, and let
    // the size check refuse it.
    total = records[k] > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + records[k];
  }
  AgentTrajectory out = AgentTrajectory::sized(total);
  // The slices [offsets[k], offsets[k] + records[k]) do not overlap even when the diary ranges do,
  // so the agents fill the shared columns in parallel.
  for_each_agent(
      ranges.size(), [&] { return DitrasScratch(n); },
      [&](std::size_t k, DitrasScratch& scratch) {
        simulate_ditras_agent(run, k, ranges[k], records[k], offsets[k], out, scratch);
      });
  return out;
}

}  // namespace trekora::models
