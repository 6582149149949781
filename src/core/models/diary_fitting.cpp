#include "core/models/diary_fitting.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/models/markov_diary.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <utility>

namespace trekora::models {

namespace {

constexpr std::size_t kScanChunk = std::size_t{1} << 16;

// The rows of one individual: positions [begin, end) of the grouped order.
struct Individual {
  std::uint64_t uid = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Rows with uid < G grouped by uid (each group in input order), and the
// non-empty groups in uid order.
struct Grouping {
  std::vector<std::uint64_t> order;
  std::vector<Individual> individuals;
};

Grouping group_rows(const std::vector<std::int64_t>& uid, std::uint64_t groups) {
  const std::size_t n = uid.size();
  Grouping grouping;
  if (groups <= n) {
    // Dense codes: a counting sort.
    std::vector<std::uint64_t> bounds(groups + 1, 0);
    for (const std::int64_t u : uid) {
      if (static_cast<std::uint64_t>(u) < groups) ++bounds[static_cast<std::uint64_t>(u) + 1];
    }
    for (std::uint64_t g = 0; g < groups; ++g) bounds[g + 1] += bounds[g];
    grouping.order.resize(bounds[groups]);
    std::vector<std::uint64_t> cursor(bounds.begin(), bounds.end() - 1);
    for (std::size_t row = 0; row < n; ++row) {
      const auto u = static_cast<std::uint64_t>(uid[row]);
      if (u < groups) grouping.order[cursor[u]++] = row;
    }
    for (std::uint64_t g = 0; g < groups; ++g) {
      if (bounds[g + 1] > bounds[g]) grouping.individuals.push_back({g, bounds[g], bounds[g + 1]});
    }
    return grouping;
  }
  // Sparse codes (some far above the number of rows): sort (uid, row).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed;
  keyed.reserve(n);
  for (std::size_t row = 0; row < n; ++row) {
    const auto u = static_cast<std::uint64_t>(uid[row]);
    if (u < groups) keyed.emplace_back(u, row);
  }
  common::parallel_sort(keyed.begin(), keyed.end());
  grouping.order.resize(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    grouping.order[i] = keyed[i].second;
    if (i == 0 || keyed[i].first != keyed[i - 1].first) grouping.individuals.push_back({keyed[i].first, i, i});
    grouping.individuals.back().end = i + 1;
  }
  return grouping;
}

// The transition counts of a block of individuals.
class TransitionTally {
 public:
  static constexpr std::uint64_t kDenseCells = std::uint64_t{1} << 16;

  explicit TransitionTally(std::uint64_t cells) : cells_(cells) {}

  void add(std::uint64_t cell, double count) {
    if (cells_ <= kDenseCells) {
      if (dense_.empty()) dense_.assign(cells_, 0.0);
      dense_[cell] += count;
    } else {
      sparse_[cell] += count;
    }
  }

  void add_into(std::vector<double>& counts) const {
    for (std::size_t cell = 0; cell < dense_.size(); ++cell) counts[cell] += dense_[cell];
    for (const auto& [cell, count] : sparse_) counts[cell] += count;
  }

 private:
  std::uint64_t cells_;
  std::vector<double> dense_;
  absl::flat_hash_map<std::uint64_t, double> sparse_;
};

struct LocationStats {
  std::uint64_t rows = 0;
  std::uint64_t first = 0;
  std::uint64_t label = 0;
};

// What one task reuses from individual to individual.
struct FitScratch {
  absl::flat_hash_map<std::int64_t, LocationStats> locations;
  std::vector<std::pair<std::int64_t, LocationStats*>> ranking;
  std::vector<std::int64_t> codes;
  std::vector<std::pair<std::int64_t, std::uint64_t>> slots;     // (slot, label) per row, then per occupied slot
  std::vector<SlotRun> runs;
};

std::int64_t floor_div(std::int64_t t, std::int64_t d) {
  std::int64_t q = t / d;
  if (t % d != 0 && t < 0) --q;
  return q;
}

// Counts one individual's series into `tally`; false when its span is too
// long (nothing counted), with the span in `span`.
bool count_individual(std::span<const std::uint64_t> rows, std::span<const std::int64_t> timestamps_ns,
                      std::span<const std::int64_t> loc_codes, std::int64_t slot_ns, std::uint64_t S,
                      FitScratch& scratch, TransitionTally& tally, std::uint64_t& span) {
  // Each value is read once: what follows works on these copies.
  scratch.codes.clear();
  scratch.slots.clear();
  for (const std::uint64_t row : rows) {
    scratch.codes.push_back(loc_codes[row]);
    scratch.slots.emplace_back(floor_div(timestamps_ns[row], slot_ns), 0);
  }

  // Labels: rank by rows (descending), first position, code.
  scratch.locations.clear();
  for (std::size_t pos = 0; pos < scratch.codes.size(); ++pos) {
    auto [it, inserted] = scratch.locations.try_emplace(scratch.codes[pos], LocationStats{0, pos, 0});
    ++it->second.rows;
  }
  scratch.ranking.clear();
  for (auto& [code, stats] : scratch.locations) scratch.ranking.emplace_back(code, &stats);
  std::sort(scratch.ranking.begin(), scratch.ranking.end(), [](const auto& a, const auto& b) {
    if (a.second->rows != b.second->rows) return a.second->rows > b.second->rows;
    if (a.second->first != b.second->first) return a.second->first < b.second->first;
    return a.first < b.first;
  });
  for (std::size_t rank = 0; rank < scratch.ranking.size(); ++rank) scratch.ranking[rank].second->label = rank + 1;
  for (std::size_t pos = 0; pos < scratch.codes.size(); ++pos) {
    scratch.slots[pos].second = scratch.locations.find(scratch.codes[pos])->second.label;
  }

  // The location of each occupied slot: most rows there, then the smaller
  // label (which is the higher count, earlier first row, smaller code).
  auto& slots = scratch.slots;
  std::sort(slots.begin(), slots.end());
  std::size_t occupied = 0;
  for (std::size_t i = 0; i < slots.size();) {
    const std::int64_t q = slots[i].first;
    std::uint64_t best_label = 0;
    std::size_t best_rows = 0;
    std::size_t j = i;
    while (j < slots.size() && slots[j].first == q) {
      std::size_t k = j;
      while (k < slots.size() && slots[k].first == q && slots[k].second == slots[j].second) ++k;
      if (k - j > best_rows) {
        best_rows = k - j;
        best_label = slots[j].second;
      }
      j = k;
    }
    slots[occupied++] = {q, best_label};
    i = j;
  }
  slots.resize(occupied);

  const std::int64_t q_min = slots.front().first;
  const std::int64_t q_max = slots.back().first;
  // Slots lie within +-2^63 / 10^9, so the span fits easily.
  span = static_cast<std::uint64_t>(q_max - q_min) + 1;
  if (span > kMaxSeriesSlots) return false;

  // Each occupied slot's location lasts until the next occupied slot.
  scratch.runs.clear();
  std::uint64_t previous_label = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint64_t length =
        i + 1 < slots.size() ? static_cast<std::uint64_t>(slots[i + 1].first - slots[i].first) : 1;
    if (i > 0 && slots[i].second == previous_label) {
      scratch.runs.back().length += length;
    } else {
      scratch.runs.push_back({length, slots[i].second == 1});
    }
    previous_label = slots[i].second;
  }
  const auto s = static_cast<std::int64_t>(S);
  const auto shift = static_cast<std::uint64_t>(((q_min % s) + s) % s);
  count_run_transitions(scratch.runs, shift, S, [&](std::uint64_t cell, double count) { tally.add(cell, count); });
  return true;
}

}  // namespace

common::Result<std::vector<double>> markov_diary_fit(std::span<const std::int64_t> uids,
                                                     std::span<const std::int64_t> timestamps_ns,
                                                     std::span<const std::int64_t> loc_codes,
                                                     std::uint64_t n_individuals, std::uint64_t slots_per_day) {
  const std::size_t n = uids.size();
  if (timestamps_ns.size() != n || loc_codes.size() != n) {
    return common::refuse("uids, timestamps_ns, and loc_codes must have the same length");
  }
  const std::size_t negative_uids = common::parallel_reduce(
      n, kScanChunk, std::size_t{0},
      [&](std::size_t begin, std::size_t end) {
        std::size_t negative = 0;
        for (std::size_t i = begin; i < end; ++i) negative += uids[i] < 0 ? 1 : 0;
        return negative;
      },
      [](std::size_t a, std::size_t b) { return a + b; });
  if (negative_uids > 0) return common::refuse("uids must contain non-negative factorized codes");
  const std::size_t negative_codes = common::parallel_reduce(
      n, kScanChunk, std::size_t{0},
      [&](std::size_t begin, std::size_t end) {
        std::size_t negative = 0;
        for (std::size_t i = begin; i < end; ++i) negative += loc_codes[i] < 0 ? 1 : 0;
        return negative;
      },
      [](std::size_t a, std::size_t b) { return a + b; });
  if (negative_codes > 0) return common::refuse("loc_codes must contain non-negative factorized codes");
  TREKORA_TRY(check_slots_per_day(slots_per_day));

  const std::uint64_t cells = chain_matrix_length(slots_per_day);
  const auto zero_chain = [cells] {
    common::ensure_allocatable(cells, sizeof(double), "the chain matrix");
    return std::vector<double>(cells, 0.0);
  };
  if (n == 0 || n_individuals == 0) return zero_chain();

  // The uids decide where rows go: they are read once more, into a private
  // copy that the grouping works on (a value changed since the check above
  // reads as a code beyond every group and is left out).
  common::ensure_allocatable(n, 2 * sizeof(std::uint64_t), "the grouping of the rows");
  const std::vector<std::int64_t> uid(uids.begin(), uids.end());
  const std::int64_t largest = common::parallel_reduce(
      n, kScanChunk, std::int64_t{0},
      [&](std::size_t begin, std::size_t end) { return *std::max_element(uid.begin() + begin, uid.begin() + end); },
      [](std::int64_t a, std::int64_t b) { return std::max(a, b); });
  const std::uint64_t groups = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(largest, 0)) + 1,
                                        n_individuals);
  const Grouping grouping = group_rows(uid, groups);
  const auto& individuals = grouping.individuals;
  const std::int64_t slot_ns = static_cast<std::int64_t>(86400 / slots_per_day) * 1'000'000'000;

  // Blocks of individuals, each with its own tally; an individual whose span
  // is refused stops every later one (the first refused is reported).
  const std::size_t block_len = std::max<std::size_t>(
      1, common::chunk_count(individuals.size(), 4 * common::thread_count()));
  std::vector<TransitionTally> tallies(common::chunk_count(individuals.size(), block_len), TransitionTally(cells));
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> refused{kNone};
  std::vector<std::uint64_t> refused_span(individuals.size(), 0);
  common::parallel_for_chunks(individuals.size(), block_len, [&](std::size_t b, std::size_t first, std::size_t last) {
    FitScratch scratch;
    for (std::size_t i = first; i < last; ++i) {
      common::throw_if_cancelled();
      if (i > refused.load(std::memory_order_relaxed)) return;
      const Individual& who = individuals[i];
      const std::span<const std::uint64_t> rows(grouping.order.data() + who.begin, who.end - who.begin);
      if (!count_individual(rows, timestamps_ns, loc_codes, slot_ns, slots_per_day, scratch, tallies[b],
                            refused_span[i])) {
        std::size_t current = refused.load(std::memory_order_relaxed);
        while (i < current && !refused.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
        }
        return;
      }
    }
  });
  if (const std::size_t i = refused.load(); i != kNone) {
    return common::refuse("timestamps_ns of individual " + std::to_string(individuals[i].uid) + " span " +
                          std::to_string(refused_span[i]) + " slots, more than the " +
                          std::to_string(kMaxSeriesSlots) + " a slot series may hold");
  }
  // The matrix is made once every individual has passed: a refused span is
  // reported as such, whatever the size of the matrix.
  std::vector<double> counts = zero_chain();
  for (const TransitionTally& tally : tallies) tally.add_into(counts);
  markov_diary_normalize_rows(counts, 2 * slots_per_day);
  return markov_diary_cumulative_rows(counts, 2 * slots_per_day);
}

}  // namespace trekora::models
