/*
 * Classifies observed ties by comparing each tie's persistence and topological overlap with
 * thresholds taken from a streamed null model. classify_ties builds the observed event graphs,
 * aggregates their ties and overlaps, then passes the per-window degree sequences to
 * ReplicaWorkers. Its threads each run null_model_replica for one replica at a time on a private
 * pool. Each replica is reduced to a ReplicaNullSummary: a persistence histogram keyed by float
 * bits and a compacted tail of null overlaps. merge_all folds these summaries in strict replica
 * order, and histogram_quantile and null_tail_quantile turn the merged summary into the two
 * thresholds before assign_tie_classes labels every tie.
 */
#include "core/copresence/tie_classification.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/saturating.hpp"
#include "core/common/rng.hpp"
#include "core/copresence/graph_checks.hpp"
#include "core/copresence/graph_metrics.hpp"
#include "core/copresence/reference_graphs.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace trekora::copresence {

namespace {

using Clock = std::chrono::steady_clock;

// Saturation ceiling for every count derived here; keep counts at or near it are treated as
// unbounded by append_null_values.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Buffers are fed, and never compacted below, this many values.
constexpr std::size_t kTailChunk = 65536;
// Private pools are capped at this many threads.
constexpr std::size_t kMaxPoolThreads = 65535;

// Reverses the float total order, so nth_element with it moves the largest values to the front.
bool total_greater(float a, float b) { return float_total_less(b, a); }

// A double >= 0 as an unsigned 64-bit value, the largest one beyond the range.
std::uint64_t saturating_u64(double value) {
  // The negated test also sends NaN and negative inputs to 0.
  if (!(value > 0.0)) return 0;
  // 2^64 is exactly representable as a double, so every value from it upwards saturates instead of
  // overflowing the conversion.
  if (value >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

// The timing line of a stage, when TREKORA_RECAST_PROFILE is present (read
// afresh each time).
void report_recast_stage(const char* stage, Clock::time_point started, std::uint64_t edges) {
  if (std::getenv("TREKORA_RECAST_PROFILE") == nullptr) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
  // Whole seconds and the nanosecond remainder are converted separately, so a large count does not
  // lose sub-second precision in one double conversion.
  const auto seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  std::fprintf(stderr, "recast %s seconds=%.6f edges=%llu\n", stage, seconds, static_cast<unsigned long long>(edges));
}

// Runs a stage and writes its line; returns when the line is written.
class Stage {
 public:
  // The clock starts at construction, so a stage times everything between its declaration and its
  // end call.
  explicit Stage(const char* name) : name_(name), started_(Clock::now()) {}
  void end(std::uint64_t edges) const { report_recast_stage(name_, started_, edges); }

 private:
  const char* name_;
  Clock::time_point started_;
};

// Everything a replica reads; shared read-only by all replica workers.
struct NullModel {
  // Borrowed pointers: the sequences and parameters live in classify_ties and must outlive every
  // worker thread.
  const std::vector<DegreeSequence>* sequences;
  const RecastParameters* parameters;
  std::uint64_t window_count;
  // Threads of the private pool each replica runs on, computed in classify_ties.
  std::size_t pool_threads;
};

// The null pairs of replica i, each counted over its windows.
PairCounts draw_replica_windows(const NullModel& model, std::uint64_t replica) {
  const std::vector<DegreeSequence>& sequences = *model.sequences;
  // Each window gets its own generator seeded by (window, seed, replica), so the drawn pairs do
  // not depend on how the windows are split across threads.
  std::vector<PairKey> keys = common::parallel_collect<PairKey>(
      sequences.size(), 1, [&](std::size_t first, std::size_t last, std::vector<PairKey>& out) {
        for (std::size_t w = first; w < last; ++w) {
          auto rng = common::Xoshiro256pp::from_seed(window_seed(w, model.parameters->seed, replica));
          draw_expected_degree_graph(sequences[w], rng,
                                     [&](std::uint32_t a, std::uint32_t b) { out.push_back(pair_key(a, b)); });
        }
      });
  // Every window's pairs go into one key list, so a pair is seen once for each window it was drawn
  // in before count_pair_keys counts it.
  return count_pair_keys(std::move(keys));
}

ReplicaNullSummary null_model_replica(const NullModel& model, std::uint64_t replica) {
  // Any parallel work inside the lambda runs on a private pool of pool_threads threads, so
  // concurrent replicas do not compete for one shared pool.
  return common::run_in_dedicated_pool(model.pool_threads, [&] {
    const RecastParameters& parameters = *model.parameters;
    const Stage sample("null_sample_aggregate");
    PairCounts counts = draw_replica_windows(model, replica);
    const std::uint64_t null_ties = counts.count.size();
    sample.end(null_ties);

    const Stage order("null_order");
    const TieColumns ties = pair_counts_to_columns(std::move(counts), model.window_count);
    order.end(null_ties);

    const Stage overlap("null_overlap");
    const std::vector<float> overlaps = topological_overlaps({parameters.node_count, ties.from, ties.to});
    overlap.end(null_ties);

    const Stage tail_stage("null_tail");
    ReplicaNullSummary summary;
    // Persistence values are counted by exact bit pattern, so merging histograms across replicas
    // is plain addition of counts.
    for (const float persistence : ties.persistence) ++summary.histogram[std::bit_cast<std::uint32_t>(persistence)];
    // Shaped for all replicas, so each replica compacts to the same keep as the merged buffer and
    // never drops a value the final quantile could need.
    summary.tail = empty_null_tail(parameters.node_count, parameters.replicas, parameters.p_rnd);
    // append_null_values does not count, so the total is set here from every overlap, including
    // any that compaction later drops.
    summary.tail.total = overlaps.size();
    // Feeding in chunks lets compaction run between chunks, so the buffer grows to only about
    // max(2 keep, 65536) plus one chunk instead of holding all overlaps at once.
    for (std::size_t begin = 0; begin < overlaps.size(); begin += kTailChunk) {
      const std::size_t end = std::min(overlaps.size(), begin + kTailChunk);
      append_null_values(summary.tail, std::span<const float>(overlaps).subspan(begin, end - begin));
    }
    tail_stage.end(null_ties);
    return summary;
  });
}

void merge_summary(ReplicaNullSummary& merged, ReplicaNullSummary&& summary) {
  // Counts for the same bit pattern add up, so the merged histogram equals one built from all
  // replicas' values together.
  for (const auto& [bits, count] : summary.histogram) merged.histogram[bits] += count;
  merged.tail.total += summary.tail.total;
  // The retained values may trigger compaction of the merged buffer; the summed total keeps the
  // rank arithmetic referring to every null value.
  append_null_values(merged.tail, summary.tail.values);
}

// Runs the replicas on `workers` threads, taking replicas in order, and
// merges their summaries in replica order; at most 2 x workers finished
// summaries wait for their turn.
class ReplicaWorkers {
 public:
  // window_ = 2 x workers bounds how far claimed replicas may run ahead of the last merged one,
  // and so how many summaries can wait in ready_.
  ReplicaWorkers(const NullModel& model, std::uint64_t replicas, std::size_t workers)
      : model_(model), replicas_(replicas), window_(2 * static_cast<std::uint64_t>(workers)) {
    threads_.reserve(workers);
    try {
      for (std::size_t t = 0; t < workers; ++t) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& error) {
      // If a spawn fails, the threads already started are stopped and joined before the error is
      // rethrown, because a destructor does not run for a throwing constructor.
      stop(std::make_exception_ptr(std::runtime_error(std::string("failed to spawn thread: ") + error.what())));
      join();
      std::rethrow_exception(failure_);
    }
  }

  ReplicaWorkers(const ReplicaWorkers&) = delete;
  ReplicaWorkers& operator=(const ReplicaWorkers&) = delete;

  ~ReplicaWorkers() {
    // A plain stop makes the workers stop claiming replicas; join then waits for any replica still
    // running, so no thread outlives the members it uses.
    stop(nullptr);
    join();
  }

  // Merges every summary into `merged`, in replica order; rethrows the first
  // failure of a worker.
  void merge_all(ReplicaNullSummary& merged) {
    for (std::uint64_t i = 0; i < replicas_; ++i) {
      ReplicaNullSummary summary;
      {
        std::unique_lock lock(mutex_);
        // Waits until replica i has finished or any worker has failed, so merging follows replica
        // order whatever order the workers finish in.
        changed_.wait(lock, [&] { return failure_ != nullptr || ready_.contains(i); });
        if (failure_ != nullptr) break;
        auto node = ready_.extract(i);
        summary = std::move(node.mapped());
        // Advancing merged_ opens the claim window, and the notify_all that follows wakes workers
        // blocked on it.
        merged_ = i + 1;
      }
      changed_.notify_all();
      try {
        // Merging runs outside the lock so workers can store new summaries meanwhile; if it
        // throws, that failure is recorded and the loop ends.
        merge_summary(merged, std::move(summary));
      } catch (...) {
        stop(std::current_exception());
        break;
      }
    }
    // Joining before reading failure_ lets every worker finish, and a failure recorded during the
    // join is still rethrown.
    join();
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

 private:
  void work() {
    for (;;) {
      std::uint64_t replica = 0;
      {
        std::unique_lock lock(mutex_);
        // Wakes on a failure, when every replica is claimed, or when the next replica is within
        // window_ of the last merged one.
        changed_.wait(lock, [&] { return failure_ != nullptr || next_ >= replicas_ || next_ < merged_ + window_; });
        if (failure_ != nullptr || next_ >= replicas_) return;
        // Claims replicas in increasing order under the lock, so every index is run exactly once.
        replica = next_++;
      }
      try {
        ReplicaNullSummary summary = null_model_replica(model_, replica);
        {
          std::lock_guard lock(mutex_);
          ready_.emplace(replica, std::move(summary));
        }
        changed_.notify_all();
      } catch (const common::Cancelled&) {
        stop(std::current_exception());
        return;
      } catch (const std::bad_alloc&) {
        stop(std::current_exception());
        return;
      } catch (const std::exception& error) {
        stop(std::make_exception_ptr(std::runtime_error(std::string("a scoped thread panicked: ") + error.what())));
        return;
      } catch (...) {
        stop(std::make_exception_ptr(std::runtime_error("a scoped thread panicked")));
        return;
      }
    }
  }

  // Records the first failure (none for a plain stop) and wakes everyone.
  void stop(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      // Only the first failure is kept; later ones and plain stops leave it alone.
      if (failure_ == nullptr && failure != nullptr) failure_ = std::move(failure);
      // Marking every replica as claimed makes each worker return at its next claim check.
      next_ = replicas_;
    }
    changed_.notify_all();
  }

  void join() {
    for (std::thread& thread : threads_) {
      // Threads already joined are skipped, so join can be called from both merge_all and the
      // destructor.
      if (thread.joinable()) thread.join();
    }
  }

  const NullModel& model_;
  const std::uint64_t replicas_;
  const std::uint64_t window_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t merged_ = 0;
  std::map<std::uint64_t, ReplicaNullSummary> ready_;
  std::exception_ptr failure_;
};

}  // namespace

// Example: node_count 4 gives 6 pairs; with 10 replicas the capacity is 60, and p_rnd 0.25 keeps
// the largest ceil(0.25 x 60) + 2 = 17 values.
NullTailBuffer empty_null_tail(std::uint64_t node_count, std::uint64_t replicas, double p_rnd) {
  const std::uint64_t ordered_pairs = common::saturating_mul_u64(node_count, node_count > 0 ? node_count - 1 : 0);
  const std::uint64_t pairs = ordered_pairs / 2;
  const std::uint64_t capacity = common::saturating_mul_u64(pairs, std::max<std::uint64_t>(replicas, 1));
  NullTailBuffer tail;
  // At p_rnd <= 0.5 the (1 - p) quantile lies among the largest values, otherwise among the
  // smallest, and the side with the smaller fraction is kept.
  tail.keep_largest = p_rnd <= 0.5;
  const double fraction = tail.keep_largest ? p_rnd : 1.0 - p_rnd;
  const std::uint64_t extreme = saturating_u64(std::ceil(fraction * static_cast<double>(capacity)));
  // The +2 saturates instead of wrapping when extreme is already near the ceiling.
  tail.keep = extreme > kMaxU64 - 2 ? kMaxU64 : extreme + 2;
  return tail;
}

void compact_null_tail(NullTailBuffer& tail) {
  if (tail.values.size() <= tail.keep) return;
  // nth_element puts the keep most extreme values in front of position keep, in no particular
  // order, and the resize drops the rest.
  const auto nth = tail.values.begin() + static_cast<std::ptrdiff_t>(tail.keep);
  if (tail.keep_largest) {
    std::nth_element(tail.values.begin(), nth, tail.values.end(), total_greater);
  } else {
    std::nth_element(tail.values.begin(), nth, tail.values.end(), float_total_less);
  }
  tail.values.resize(tail.keep);
  // Releases the memory of the dropped values so the buffer does not hold its peak capacity.
  tail.values.shrink_to_fit();
}

void append_null_values(NullTailBuffer& tail, std::span<const float> values) {
  tail.values.insert(tail.values.end(), values.begin(), values.end());
  constexpr std::uint64_t kNeverCompacted = std::uint64_t{1} << 63;
  // Keeps of 2^63 or more mark a buffer too large to bound, since 2 keep would overflow. Each
  // compaction at least halves the buffer, which spreads the selection cost over the appends.
  if (tail.keep < kNeverCompacted && tail.values.size() > std::max<std::uint64_t>(2 * tail.keep, kTailChunk)) {
    compact_null_tail(tail);
  }
}

float null_tail_quantile(NullTailBuffer& tail, double p_rnd) {
  // After compacting, values hold at most keep values from the extreme side, or every value
  // offered if there were fewer.
  compact_null_tail(tail);
  const std::uint64_t k = nearest_rank_index(tail.total, p_rnd);
  // The ascending rank k among all total values is position total - 1 - k counted from the
  // largest. Example: total 100, p_rnd 0.25 gives k 74 and position 25 among the retained largest.
  // Callers must ensure total > 0.
  const std::uint64_t idx = tail.keep_largest ? tail.total - 1 - k : k;
  if (idx >= tail.values.size()) throw std::logic_error("the null tail lost the quantile it was kept for");
  const auto nth = tail.values.begin() + static_cast<std::ptrdiff_t>(idx);
  if (tail.keep_largest) {
    std::nth_element(tail.values.begin(), nth, tail.values.end(), total_greater);
  } else {
    std::nth_element(tail.values.begin(), nth, tail.values.end(), float_total_less);
  }
  return *nth;
}

float histogram_quantile(const PersistenceHistogram& histogram, double p_rnd) {
  std::vector<std::pair<float, std::uint64_t>> entries;
  entries.reserve(histogram.size());
  std::uint64_t total = 0;
  for (const auto& [bits, count] : histogram) {
    entries.emplace_back(std::bit_cast<float>(bits), count);
    total += count;
  }
  // Sorted by the float total order so cumulative counts follow ascending values.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return float_total_less(a.first, b.first); });
  const std::uint64_t k = nearest_rank_index(total, p_rnd);
  std::uint64_t running = 0;
  for (const auto& [value, count] : entries) {
    running += count;
    // Example: 3 values of 0.25 and 2 of 0.5 with p_rnd 0.5 give k = 2; the running count reaches
    // 3 > 2 at 0.25, which is returned.
    if (running > k) return value;
  }
  // Returns the largest value if the walk ends without passing k.
  return entries.back().first;
}

common::Result<TieClassification> classify_ties(const StayColumns& stays, const RecastParameters& parameters) {
  TREKORA_TRY(check_recast_inputs(stays, parameters));
  TieClassification result;

  const Stage events_stage("events");
  auto built = build_event_graphs(stays, parameters.min_contact_ms);
  if (!built.ok()) return std::move(built).refusal();
  EventGraphSet events = std::move(built).value();
  // The users column is borrowed: the graph's ends are checked again on the
  // private copy before they index anything.
  if (!check_endpoints(events.edge_from, events.edge_to, parameters.node_count).ok()) {
    return common::refuse("user codes must be smaller than node_count");
  }
  const std::uint64_t window_count = events.window_count();
  result.window_count = window_count;
  events_stage.end(events.edge_count());

  const Stage aggregate_stage("observed_aggregate");
  TieColumns ties = aggregate_window_pairs(events);
  aggregate_stage.end(ties.size());
  // With no observed ties the result carries only window_count, and no null model is drawn.
  if (ties.size() == 0) return result;
  ensure_replica_graphs_fit(parameters.replicas, window_count);

  const Stage metadata_stage("sampling_metadata");
  const std::vector<DegreeSequence> sequences = build_window_degree_sequences(events, parameters.node_count);
  // The event graphs are freed before the replicas run; the degree sequences hold all the null
  // model still needs.
  events = EventGraphSet();
  metadata_stage.end(ties.size());

  const Stage overlap_stage("observed_overlap");
  result.overlap = topological_overlaps({parameters.node_count, ties.from, ties.to});
  overlap_stage.end(ties.size());

  const std::size_t pool_size = common::thread_count();
  const std::uint64_t replicas = std::max<std::uint64_t>(parameters.replicas, 1);
  // Example: 8 pool threads and 3 replicas give private pools of ceil(8 / 3) = 3 threads and 3
  // workers.
  const std::size_t pool_threads = static_cast<std::size_t>(
      std::clamp<std::uint64_t>((pool_size + replicas - 1) / replicas, 1, kMaxPoolThreads));
  const auto workers = static_cast<std::size_t>(std::min<std::uint64_t>(replicas, pool_size));
  const NullModel model{&sequences, &parameters, window_count, pool_threads};
  ReplicaNullSummary merged;
  // Shaped with the same replica count as each replica's own buffer, so merged and per-replica
  // buffers share one keep.
  merged.tail = empty_null_tail(parameters.node_count, replicas, parameters.p_rnd);
  {
    // The scope makes the destructor join every worker before the thresholds are computed.
    ReplicaWorkers running(model, replicas, workers);
    running.merge_all(merged);
  }

  const Stage classes_stage("thresholds_and_classes");
  // Thresholds stay at their defaults when the null model produced no values.
  if (!merged.histogram.empty()) result.persistence_threshold = histogram_quantile(merged.histogram, parameters.p_rnd);
  if (merged.tail.total > 0) result.overlap_threshold = null_tail_quantile(merged.tail, parameters.p_rnd);
  result.edge_from = std::move(ties.from);
  result.edge_to = std::move(ties.to);
  result.persistence = std::move(ties.persistence);
  assign_tie_classes(result);
  classes_stage.end(result.edge_from.size());
  return result;
}

}  // namespace trekora::copresence
