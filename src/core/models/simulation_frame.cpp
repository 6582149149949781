#include "core/models/simulation_frame.hpp"

#include "core/common/allocation.hpp"
#include "core/geo/haversine.hpp"

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <future>
#include <limits>
#include <list>

namespace trekora::models {

// ------------------------------------------------------------- row cache --

namespace {

// Shards cut the lock contention of many agents asking at once; each keeps
// its share of the capacity in least-recently-used order.
constexpr std::size_t kShardCount = 16;

// A full cache of rows up to this size is taken without reading what the
// process can have.
constexpr std::uint64_t kCacheWithoutAsking = std::uint64_t{64} << 20;

// Rows of n values the cache may hold: all it is made for, unless they would
// take more than half of what the process can have now (the rest is left to
// the rows in use and the agents' records). A smaller cache only computes
// rows again: no draw changes.
std::size_t row_cache_capacity(std::size_t n) {
  constexpr std::size_t kFull = GravityRowCache::kCapacity;
  const std::uint64_t row_bytes = std::uint64_t{n} * sizeof(double);
  if (row_bytes == 0 || row_bytes * kFull <= kCacheWithoutAsking) return kFull;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kFull, common::obtainable_bytes() / 2 / row_bytes));
}

// Records' growth is put to the guard every time the columns of a call have
// grown by this much together, and whenever one column alone asks for a
// quarter of it (smaller requests the guard passes without reading limits).
constexpr std::uint64_t kRecordCheckStep = std::uint64_t{256} << 20;
constexpr std::uint64_t kRecordCheckFrom = kRecordCheckStep / 4;

// Weights of a row computed by one pool task: a few tens of microseconds of
// transcendental calls, far above the cost of handing out a task.
constexpr std::size_t kRowEntriesPerTask = 256;

}  // namespace

struct GravityRowCache::Pending {
  std::promise<GravityRow> promise;
  std::shared_future<GravityRow> future = promise.get_future().share();
};

struct GravityRowCache::Shard {
  struct Entry {
    GravityRow row;                    // set once computed
    std::shared_ptr<Pending> pending;  // set while being computed
    std::list<std::uint64_t>::iterator position;  // in `recency`, for computed rows
  };
  mutable std::mutex mutex;
  absl::flat_hash_map<std::uint64_t, Entry> entries;
  std::list<std::uint64_t> recency;  // computed rows, most recently used first
};

GravityRowCache::GravityRowCache(std::size_t capacity)
    : shards_(new Shard[kShardCount]), shard_capacity_(std::min(capacity, kCapacity) / kShardCount) {}
GravityRowCache::~GravityRowCache() = default;

GravityRowCache::Shard& GravityRowCache::shard_of(std::uint64_t origin) const {
  return shards_[common::splitmix64_mix(origin) % kShardCount];
}

GravityRow GravityRowCache::find_or_claim(std::uint64_t origin, bool& claimed) {
  Shard& shard = shard_of(origin);
  std::shared_future<GravityRow> wait_for;
  {
    std::lock_guard lock(shard.mutex);
    auto [it, inserted] = shard.entries.try_emplace(origin);
    Shard::Entry& entry = it->second;
    if (!inserted && entry.row) {
      shard.recency.splice(shard.recency.begin(), shard.recency, entry.position);
      claimed = false;
      return entry.row;
    }
    if (inserted) {
      entry.pending = std::make_shared<Pending>();
      claimed = true;
      return nullptr;
    }
    wait_for = entry.pending->future;
  }
  claimed = false;
  return wait_for.get();  // rethrows the computing thread's failure
}

void GravityRowCache::publish(std::uint64_t origin, GravityRow row) {
  Shard& shard = shard_of(origin);
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(shard.mutex);
    Shard::Entry& entry = shard.entries.at(origin);
    pending = std::move(entry.pending);
    entry.row = row;
    shard.recency.push_front(origin);
    entry.position = shard.recency.begin();
    while (shard.recency.size() > shard_capacity_) {
      shard.entries.erase(shard.recency.back());
      shard.recency.pop_back();
    }
  }
  pending->promise.set_value(std::move(row));
}

void GravityRowCache::abandon(std::uint64_t origin, std::exception_ptr failure) {
  Shard& shard = shard_of(origin);
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(origin);
    pending = std::move(it->second.pending);
    shard.entries.erase(it);
  }
  pending->promise.set_exception(std::move(failure));
}

std::size_t GravityRowCache::size() const {
  std::size_t rows = 0;
  for (std::size_t s = 0; s < kShardCount; ++s) {
    std::lock_guard lock(shards_[s].mutex);
    rows += shards_[s].recency.size();
  }
  return rows;
}

// --------------------------------------------------------------- context --

GravityContext::GravityContext(std::span<const double> latitudes, std::span<const double> longitudes,
                               std::span<const double> relevances, std::string_view deterrence_type,
                               double deterrence_arg, double origin_exp, double destination_exp)
    : latitudes_(latitudes),
      longitudes_(longitudes),
      exponential_(deterrence_type == "exponential"),
      deterrence_arg_(deterrence_arg),
      cache_(row_cache_capacity(latitudes.size())) {
  const std::size_t n = latitudes.size();
  destination_weights_.resize(n);
  origin_weights_.resize(n);
  cos_latitudes_.resize(n);
  for (std::size_t j = 0; j < n; ++j) destination_weights_[j] = std::pow(relevances[j], destination_exp);
  for (std::size_t i = 0; i < n; ++i) origin_weights_[i] = std::pow(relevances[i], origin_exp);
  // The coordinates are borrowed and could change under a misbehaving
  // caller; a latitude read twice then merely gives another distance.
  for (std::size_t i = 0; i < n; ++i) cos_latitudes_[i] = std::cos(latitudes[i] * geo::kDegreesToRadians);
}

std::vector<double> GravityContext::probability_row(std::uint64_t origin) const {
  const std::size_t n = size();
  const auto i = static_cast<std::size_t>(origin);
  common::ensure_allocatable(n, sizeof(double), "a gravity row");
  std::vector<double> row(n);
  const double lat_i = latitudes_[i];
  const double lng_i = longitudes_[i];
  const double cos_i = cos_latitudes_[i];
  const double origin_weight = origin_weights_[i];
  // Each weight depends on its own destination only, so the pool may share
  // them out: a row is paid for once and, in the socially coupled
  // simulators, on the thread that every other agent waits for. The caller
  // holds the claim on this row: while it waits it must not take up an
  // agent that could want the row too.
  common::isolated_parallel_for(n, kRowEntriesPerTask, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      if (j == i) {
        row[j] = 0.0;
        continue;
      }
      const double d_km = geo::haversine_distance_km_with_cosines(lat_i, lng_i, cos_i, latitudes_[j], longitudes_[j],
                                                                  cos_latitudes_[j]);
      row[j] = gravity_pair_weight(gravity_deterrence(d_km, exponential_, deterrence_arg_), destination_weights_[j],
                                   origin_weight);
    }
  });
  // The sums stay in destination order: the rounding of every running sum
  // is part of the draws.
  double total = 0.0;
  for (double w : row) total += w;
  if (total == 0.0) {
    const double uniform = 1.0 / static_cast<double>(n);
    for (double& p : row) p = uniform;
  } else {
    for (double& p : row) p = p / total;
  }
  return row;
}

std::vector<double> GravityContext::compute_row(std::uint64_t origin) const {
  std::vector<double> row = probability_row(origin);
  double running = 0.0;
  for (double& p : row) {
    running += p;
    p = running;
  }
  return row;
}

GravityRow GravityContext::row(std::uint64_t origin) const {
  return cache_.get(origin, [&] { return compute_row(origin); });
}

// -------------------------------------------------------- weighted choice --

std::size_t weighted_choice(Xoshiro256pp& generator, std::span<const double> c) {
  const std::size_t m = c.size();
  if (m == 0) return 0;
  const double total = c[m - 1];
  if (!(std::isfinite(total) && total > 0.0)) return static_cast<std::size_t>(generator.uniform_index(m));
  const double target = total * generator.uniform_f64_52();
  // NaN entries and +inf fail the predicate; the bisection reads them as
  // "not below", like the steps after them.
  const auto below = [target](double v) { return std::isfinite(v) && v < target; };
  std::size_t base = 0;
  std::size_t size = m;
  while (size > 1) {
    const std::size_t half = size / 2;
    if (below(c[base + half])) base += half;
    size -= half;
  }
  const std::size_t result = base + (below(c[base]) ? 1 : 0);
  return std::min(result, m - 1);
}

// ----------------------------------------------------------------- starts --

std::size_t start_location(std::uint64_t seed, std::uint64_t agent, std::size_t n,
                           std::optional<std::span<const std::int64_t>> starting_locs) {
  if (starting_locs) {
    const std::int64_t wanted = (*starting_locs)[static_cast<std::size_t>(agent)];
    if (wanted <= 0) return 0;
    return std::min(static_cast<std::uint64_t>(wanted), static_cast<std::uint64_t>(n - 1));
  }
  Xoshiro256pp start = agent_start_generator(seed, agent);
  return static_cast<std::size_t>(start.uniform_index(n));
}

std::vector<std::int64_t> clamp_negative_to_zero_i64(std::span<const std::int64_t> values) {
  std::vector<std::int64_t> clamped(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) clamped[i] = std::max<std::int64_t>(values[i], 0);
  return clamped;
}

std::int64_t hours_to_whole_seconds(double hours) {
  const double seconds = hours * 3600.0;
  if (std::isnan(seconds)) return 0;
  if (seconds >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

// ----------------------------------------------------------------- visits --

VisitHistory::VisitHistory(std::size_t n_locations, std::size_t order_capacity) : visit_counts(n_locations, 0) {
  visit_order.reserve(order_capacity);
}

void VisitHistory::clear() {
  for (std::size_t location : visit_order) visit_counts[location] = 0;
  visit_order.clear();
  total_visits = 0.0;
}

void record_visit(VisitHistory& history, std::size_t location) {
  if (history.visit_counts[location] == 0) history.visit_order.push_back(location);
  history.visit_counts[location] += 1;
  history.total_visits += 1.0;
}

ExplorationOdds::ExplorationOdds(double rho, double gamma, std::size_t n_locations)
    : rho_(rho), gamma_(gamma), table_(std::min(n_locations, kTabled) + 1) {
  for (std::size_t s = 0; s < table_.size(); ++s) table_[s] = rho_ * std::pow(static_cast<double>(s), -gamma_);
}

Move explore_or_return(Xoshiro256pp& generator, const VisitHistory& history, std::size_t n, const ExplorationOdds& odds,
                       DecisionDraw draw) {
  const std::size_t s = history.distinct();
  const bool undecided = s != 1 && s < n;
  if (draw == DecisionDraw::EveryStep || undecided) {
    const double u = generator.uniform_f64_52();
    if (!undecided) return s == 1 ? Move::Explore : Move::Return;
    return u <= odds(s) ? Move::Explore : Move::Return;
  }
  return s == 1 ? Move::Explore : Move::Return;
}

std::optional<std::size_t> choose_return_location(Xoshiro256pp& generator, const VisitHistory& history,
                                                  std::size_t excluded) {
  const double other = history.total_visits - static_cast<double>(history.visit_counts[excluded]);
  if (other <= 0.0) return std::nullopt;
  const double target = other * generator.uniform_f64_52();
  double acc = 0.0;
  std::optional<std::size_t> last;
  for (std::size_t location : history.visit_order) {
    if (location == excluded) continue;
    acc += static_cast<double>(history.visit_counts[location]);
    last = location;
    if (acc > target) return location;
  }
  return last;
}

std::size_t gravity_explore(Xoshiro256pp& generator, const GravityContext& context, std::size_t current) {
  const GravityRow row = context.row(current);
  return weighted_choice(generator, *row);
}

// ----------------------------------------------------------------- checks --

common::Status check_coordinate_lengths(std::initializer_list<std::pair<const char*, std::uint64_t>> columns) {
  if (columns.size() == 0) return common::Status::success();
  const std::uint64_t reference = columns.begin()->second;
  for (const auto& [name, length] : columns) {
    if (length != reference) return common::refuse(std::string(name) + " must have the same length as the coordinate arrays");
  }
  return common::Status::success();
}

// ----------------------------------------------------------------- output --

void AgentTrajectory::reserve(std::size_t records) {
  agent_id.reserve(records);
  latitude.reserve(records);
  longitude.reserve(records);
  timestamp.reserve(records);
}

AgentTrajectory AgentTrajectory::sized(std::size_t records) {
  common::ensure_allocatable(records, 2 * sizeof(std::int64_t) + 2 * sizeof(double), "the agents' records");
  AgentTrajectory columns;
  columns.agent_id.resize(records);
  columns.latitude.resize(records);
  columns.longitude.resize(records);
  columns.timestamp.resize(records);
  return columns;
}

std::size_t RecordGrowth::grown_capacity(std::size_t capacity, std::size_t size, std::size_t more,
                                         std::size_t record_bytes) {
  const std::size_t wanted = std::max({std::size_t{2} * capacity, size + more, std::size_t{16}});
  const std::uint64_t growth = std::uint64_t{wanted - capacity} * record_bytes;
  const std::uint64_t before = reserved_bytes_.fetch_add(growth, std::memory_order_relaxed);
  const bool stepped = (before + growth) / kRecordCheckStep != before / kRecordCheckStep;
  if (stepped || std::uint64_t{wanted} * record_bytes >= kRecordCheckFrom) {
    // The new columns while the old still stand; at a step never less than
    // the step, so that many small agents are asked for together.
    const std::uint64_t records =
        stepped ? std::max<std::uint64_t>(wanted, kRecordCheckStep / record_bytes) : std::uint64_t{wanted};
    const std::string what = std::to_string(records) + " records of the agents' trajectories";
    common::ensure_allocatable(records, record_bytes, what.c_str());
    std::call_once(budget_read_, [&] { budget_bytes_ = common::obtainable_bytes(); });
    const std::uint64_t held = before + growth;
    if (held > budget_bytes_) {
      const std::string all = std::to_string(held / record_bytes) + " records of the agents' trajectories";
      throw common::AllocationFailure(common::allocation_failure_text(held, all.c_str()));
    }
  }
  return wanted;
}

AgentTrajectory join_trajectories(std::vector<AgentTrajectory>&& agents) {
  std::size_t total = 0;
  for (const AgentTrajectory& agent : agents) total += agent.size();
  common::ensure_allocatable(total, 2 * sizeof(std::int64_t) + 2 * sizeof(double), "the agents' records");
  AgentTrajectory joined;
  joined.reserve(total);
  for (AgentTrajectory& agent : agents) {
    joined.agent_id.insert(joined.agent_id.end(), agent.agent_id.begin(), agent.agent_id.end());
    joined.latitude.insert(joined.latitude.end(), agent.latitude.begin(), agent.latitude.end());
    joined.longitude.insert(joined.longitude.end(), agent.longitude.begin(), agent.longitude.end());
    joined.timestamp.insert(joined.timestamp.end(), agent.timestamp.begin(), agent.timestamp.end());
    agent = AgentTrajectory();  // hand the agent's memory back as soon as it is copied
  }
  return joined;
}

}  // namespace trekora::models
