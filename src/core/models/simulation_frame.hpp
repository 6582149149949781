// The frame every agent simulator is built on.
//
// A simulator call runs a population of agents over n locations (the indices
// 0..n-1 of the coordinate columns). Its event loop, per agent:
//
//   seed      d = seed XOR ((agent + 1) * G)            (G = 0x9e3779b97f4a7c15)
//   generators main  = Xoshiro256++ from mix(d)          every draw of the agent
//              start = Xoshiro256++ from mix(d XOR 0xbf58476d1ce4e5b9)
//                                                        one draw: the start location
//   start     starting_locs[agent] (negative -> 0, above n-1 -> n-1), else a
//             uniform index from the start generator; recorded at the start time
//   loop      wait (or read the next diary entry), decide explore or return
//             from S = distinct visited locations (`explore_or_return`), move:
//               explore  a destination drawn from the origin's gravity row
//               return   a visited location, in proportion to its visits
//             record the location entered, `record_visit`, until time runs out
//
// Agents share nothing but the read-only inputs and the gravity context's row
// cache, and each owns its generators, so a trajectory depends only on the
// seed, the agent index and the inputs: the same on one thread and on many.
// The drivers run the agents on the shared pool (`for_each_agent`), one
// `VisitHistory` per parallel task, and hand the records back agent after
// agent (`AgentTrajectory`).
//
// Gravity rows. The row of origin i holds the running sums of the normalised
// weights w[j] = (f(d_ij) * dest[j]) * orig[i] (w[i] = 0, non-finite -> 0),
// f = exp(-d * arg) for "exponential", d^arg otherwise, d the great-circle
// distance in km, dest/orig the relevances raised to their exponents; a row
// without weight is uniform (1/n everywhere). A row costs O(n) transcendental
// calls, so the context keeps up to 2000 rows (fewer when they would crowd
// the memory left) in a concurrent cache shared by the agents of one call: a
// missed origin is computed once (threads missing it meanwhile wait for that
// computation), and a row handed out is a shared immutable vector that stays
// valid after the cache evicts it.
#pragma once

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trekora::models {

using common::Xoshiro256pp;

// One cumulative destination row, shared read-only.
using GravityRow = std::shared_ptr<const std::vector<double>>;

// The concurrent, bounded cache of gravity rows (origin -> row).
class GravityRowCache {
 public:
  static constexpr std::size_t kCapacity = 2000;

  // At most `capacity` rows (at most kCapacity); with fewer than one row per
  // shard a row is shared only by the threads that miss it at once.
  explicit GravityRowCache(std::size_t capacity = kCapacity);
  ~GravityRowCache();
  GravityRowCache(const GravityRowCache&) = delete;
  GravityRowCache& operator=(const GravityRowCache&) = delete;

  // The row of `origin`; on a miss `compute()` builds it, once however many
  // threads miss at the same time. A failure of `compute` reaches every
  // waiting caller and leaves nothing cached.
  template <class Compute>
  GravityRow get(std::uint64_t origin, Compute&& compute);

  // Rows held right now (at most kCapacity).
  std::size_t size() const;

 private:
  struct Shard;
  struct Pending;
  Shard& shard_of(std::uint64_t origin) const;
  // Finds the row or marks the key as being computed by the caller (then
  // `claimed` is set and the returned row is empty) or waits for another
  // thread's computation.
  GravityRow find_or_claim(std::uint64_t origin, bool& claimed);
  void publish(std::uint64_t origin, GravityRow row);
  void abandon(std::uint64_t origin, std::exception_ptr failure);

  std::unique_ptr<Shard[]> shards_;
  std::size_t shard_capacity_;
};

// The per-call gravity context: coordinates (borrowed), the weights, the
// deterrence and the row cache.
class GravityContext {
 public:
  // No value is tested: negative, zero or non-finite relevances and exponents
  // go into pow unchanged. The caller has checked that the three slices have
  // one length. Only whether `deterrence_type` is exactly "exponential" is kept.
  GravityContext(std::span<const double> latitudes, std::span<const double> longitudes,
                 std::span<const double> relevances, std::string_view deterrence_type, double deterrence_arg,
                 double origin_exp, double destination_exp);

  std::size_t size() const { return latitudes_.size(); }
  std::span<const double> latitudes() const { return latitudes_; }
  std::span<const double> longitudes() const { return longitudes_; }

  // The cumulative destination row of `origin` (< size()), from the cache.
  GravityRow row(std::uint64_t origin) const;
  // The same row computed afresh, bypassing the cache.
  std::vector<double> compute_row(std::uint64_t origin) const;
  // The normalised row of `origin` before its running sums: p[j] = w[j] /
  // total, or 1/n everywhere when the row has no weight.
  std::vector<double> probability_row(std::uint64_t origin) const;
  const GravityRowCache& cache() const { return cache_; }

 private:
  std::span<const double> latitudes_;
  std::span<const double> longitudes_;
  std::vector<double> destination_weights_;
  std::vector<double> origin_weights_;
  std::vector<double> cos_latitudes_;  // cos(lat * pi/180), computed once per location
  bool exponential_;
  double deterrence_arg_;
  mutable GravityRowCache cache_;
};

// The weight of one origin-destination pair: (f * destination weight) *
// origin weight, multiplied in this order, with f = exp(-(d * arg)) for the
// exponential deterrence and d^arg otherwise; a weight that is not finite
// counts as no weight (two distinct locations at one place under a negative
// power, for one). f depends on the distance only, so a caller that visits
// both (i, j) and (j, i) computes it once.
inline double gravity_deterrence(double d_km, bool exponential, double deterrence_arg) {
  return exponential ? std::exp(-(d_km * deterrence_arg)) : std::pow(d_km, deterrence_arg);
}
inline double gravity_pair_weight(double deterrence, double destination_weight, double origin_weight) {
  const double w = (deterrence * destination_weight) * origin_weight;
  return std::isfinite(w) ? w : 0.0;
}

// The names the simulators use for the two context operations.
inline GravityContext build_gravity_context(std::span<const double> latitudes, std::span<const double> longitudes,
                                            std::span<const double> relevances, std::string_view deterrence_type,
                                            double deterrence_arg, double origin_exp, double destination_exp) {
  return GravityContext(latitudes, longitudes, relevances, deterrence_type, deterrence_arg, origin_exp,
                        destination_exp);
}
inline GravityRow gravity_row_cache_get(const GravityContext& context, std::uint64_t origin) {
  return context.row(origin);
}

// An index in [0, m) drawn in proportion to the steps of the cumulative
// weights c (0 for m = 0, without drawing). When the total c[m-1] is not a
// finite number > 0 the index is uniform; otherwise one 52-bit uniform u
// gives the target T*u and the result is the first index whose (finite)
// cumulative weight is not below it, found by a branch-free bisection.
std::size_t weighted_choice(Xoshiro256pp& generator, std::span<const double> cumulative);

// ------------------------------------------------------------------ seeds --

inline constexpr std::uint64_t kStartSeedSalt = 0xbf58476d1ce4e5b9ULL;

// d = seed XOR ((agent + 1) * G), the root of every generator of the agent.
constexpr std::uint64_t agent_seed(std::uint64_t seed, std::uint64_t agent) {
  return seed ^ ((agent + 1) * common::kGoldenGamma);
}
// The agent's generator for every draw of its simulation.
constexpr Xoshiro256pp agent_generator(std::uint64_t seed, std::uint64_t agent) {
  return Xoshiro256pp::from_seed(common::splitmix64_mix(agent_seed(seed, agent)));
}
// The generator of the agent's start location (one draw).
constexpr Xoshiro256pp agent_start_generator(std::uint64_t seed, std::uint64_t agent) {
  return Xoshiro256pp::from_seed(common::splitmix64_mix(agent_seed(seed, agent) ^ kStartSeedSalt));
}

// The seed of a call: the caller's, or one value from the operating-system-
// seeded generator.
inline std::uint64_t call_seed(std::optional<std::uint64_t> seed) {
  return seed ? *seed : common::os_seeded_u64();
}

// Start location of an agent over n >= 1 locations: its entry of
// `starting_locs` (negative -> 0, above n-1 -> n-1; the caller has checked
// the column holds the agent) when given, else a uniform index from the
// start generator. The entry is read once.
std::size_t start_location(std::uint64_t seed, std::uint64_t agent, std::size_t n,
                           std::optional<std::span<const std::int64_t>> starting_locs);

// Signed 64-bit values with every negative one replaced by 0, as a new vector.
std::vector<std::int64_t> clamp_negative_to_zero_i64(std::span<const std::int64_t> values);

// A waiting time of `hours` as signed whole seconds: truncated toward zero,
// saturating at the ends of the range, a NaN giving 0.
std::int64_t hours_to_whole_seconds(double hours);

// ---------------------------------------------------------------- visits --

// The visit bookkeeping of one agent; one per parallel task, cleared between
// its agents in O(distinct locations).
struct VisitHistory {
  std::vector<std::uint32_t> visit_counts;  // per location, 0 = never visited
  std::vector<std::size_t> visit_order;     // distinct locations, by first visit
  double total_visits = 0.0;

  VisitHistory(std::size_t n_locations, std::size_t order_capacity);
  std::size_t distinct() const { return visit_order.size(); }
  void clear();
};

void record_visit(VisitHistory& history, std::size_t location);

enum class Move : bool { Explore, Return };

// rho * S^-gamma, the threshold of exploring with S distinct locations
// visited. Every step asks for it, so the values for S up to a small bound
// are computed once per call (the same expression, the same bits) and only
// larger S pay for pow.
class ExplorationOdds {
 public:
  ExplorationOdds(double rho, double gamma, std::size_t n_locations);
  double operator()(std::size_t s) const {
    return s < table_.size() ? table_[s] : rho_ * std::pow(static_cast<double>(s), -gamma_);
  }

 private:
  static constexpr std::size_t kTabled = 1024;
  double rho_;
  double gamma_;
  std::vector<double> table_;  // S = 0 .. min(n_locations, kTabled)
};

// When the uniform of the decision is drawn: at every step (before the
// tests, also when S == 1 or S >= n), or only when 1 < S < n.
enum class DecisionDraw : bool { EveryStep, WhenUndecided };

// S == 1: explore; S >= n: return; else explore when u <= rho * S^-gamma (a
// NaN comparison returns).
Move explore_or_return(Xoshiro256pp& generator, const VisitHistory& history, std::size_t n, const ExplorationOdds& odds,
                       DecisionDraw draw);

// A visited location other than `excluded`, in proportion to its visits;
// none, without drawing, when `excluded` is the only one visited.
std::optional<std::size_t> choose_return_location(Xoshiro256pp& generator, const VisitHistory& history,
                                                  std::size_t excluded);

// A destination drawn from the gravity row of `current` (may be visited).
std::size_t gravity_explore(Xoshiro256pp& generator, const GravityContext& context, std::size_t current);

// ---------------------------------------------------------------- checks --

// "{} must have the same length as the coordinate arrays" naming the first
// entry after the first whose length differs from the first entry's.
common::Status check_coordinate_lengths(std::initializer_list<std::pair<const char*, std::uint64_t>> columns);

// ---------------------------------------------------------------- output --

// Records of agents: four parallel columns.
struct AgentTrajectory {
  std::vector<std::int64_t> agent_id;  // agent index + 1
  std::vector<double> latitude;
  std::vector<double> longitude;
  std::vector<std::int64_t> timestamp;  // Unix seconds

  std::size_t size() const { return agent_id.size(); }
  void reserve(std::size_t records);
  void push(std::int64_t agent, double lat, double lng, std::int64_t t) {
    agent_id.push_back(agent);
    latitude.push_back(lat);
    longitude.push_back(lng);
    timestamp.push_back(t);
  }
  // Columns of `records` values, zero-filled, for agents writing their slices.
  static AgentTrajectory sized(std::size_t records);
};

// The agents' records concatenated in agent order, allocated once at the
// total size (MemoryError text when it cannot be).
AgentTrajectory join_trajectories(std::vector<AgentTrajectory>&& agents);

// The growth of records whose number only the run tells: a span of
// centuries holds as many waits as it likes. One per call, shared by its
// agents. Columns grow by doubling; the guard is asked for a growth first
// when it is large on its own, and each time the agents together have taken
// another 256 MB, so that a run the memory cannot hold fails as an
// allocation that says how many records were asked for, instead of filling
// the machine. A column reserved is not yet memory the system counts as
// taken, so agents reserving side by side would each pass the guard: the
// columns of the call together are also held to what the process could be
// given when they first grew large. A run that finishes reserves at most
// twice its records and needs them once more to join them, so the rule
// refuses none that could finish. Only growth steps pay for it, never a
// record.
class RecordGrowth {
 public:
  // Room in `records` for `more` records past its size.
  void make_room(AgentTrajectory& records, std::size_t more = 1) {
    if (records.agent_id.capacity() - records.size() >= more) return;
    const std::size_t capacity = grown_capacity(records.agent_id.capacity(), records.size(), more,
                                                2 * sizeof(std::int64_t) + 2 * sizeof(double));
    records.reserve(capacity);
  }
  // The same for a vector of records not yet written (moves decided but not
  // yet visible).
  template <class T>
  void make_room(std::vector<T>& items, std::size_t more = 1) {
    if (items.capacity() - items.size() >= more) return;
    items.reserve(grown_capacity(items.capacity(), items.size(), more, sizeof(T)));
  }

 private:
  // The capacity to grow to, asked of the guard when it is due.
  std::size_t grown_capacity(std::size_t capacity, std::size_t size, std::size_t more, std::size_t record_bytes);

  std::atomic<std::uint64_t> reserved_bytes_{0};  // growth of every column of the call
  std::once_flag budget_read_;
  std::uint64_t budget_bytes_ = 0;  // what the process could be given at the first check
};

// ------------------------------------------------------------- the driver --

// Runs `simulate(agent, scratch)` for every agent of [0, n_agents) on the
// shared pool; `make_scratch()` builds one scratch per parallel task, which
// the agents of that task reuse one after the other. Stops with
// common::Cancelled on Ctrl-C (polled before every agent).
template <class MakeScratch, class Simulate>
void for_each_agent(std::size_t n_agents, MakeScratch&& make_scratch, Simulate&& simulate);

// ------------------------------------------------------------- templates --

template <class Compute>
GravityRow GravityRowCache::get(std::uint64_t origin, Compute&& compute) {
  bool claimed = false;
  GravityRow row = find_or_claim(origin, claimed);
  if (!claimed) return row;
  try {
    row = std::make_shared<const std::vector<double>>(std::forward<Compute>(compute)());
  } catch (...) {
    abandon(origin, std::current_exception());
    throw;
  }
  publish(origin, row);
  return row;
}

template <class MakeScratch, class Simulate>
void for_each_agent(std::size_t n_agents, MakeScratch&& make_scratch, Simulate&& simulate) {
  // Blocks of a few agents share one scratch; a block never holds so many
  // that the pool runs out of work to balance.
  const std::size_t grain = std::clamp<std::size_t>(n_agents / (8 * common::thread_count()), 1, 64);
  common::parallel_for(n_agents, grain, [&](std::size_t first, std::size_t last) {
    auto scratch = make_scratch();
    for (std::size_t agent = first; agent < last; ++agent) {
      common::throw_if_cancelled();
      simulate(agent, scratch);
    }
  });
}

}  // namespace trekora::models
