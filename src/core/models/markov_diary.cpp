/*
 * Turns observed slot series into transition counts and generates synthetic diaries by walking a
 * running-sum Markov chain over (slot, home) states. Counting reduces labels to runs and hands
 * them to count_run_transitions, so the counts grow with the number of runs rather than slots. A
 * DiaryWalk draws one state per step and feeds the result to a DiaryWriter, which stops at the
 * slot limit and records only changes of location. A batch checks all sizes before any walk
 * starts, walks fixed blocks of agents on the pool with a few walks interleaved per thread, then
 * lays the blocks out by prefix offsets and copies them in parallel.
 */
#include "core/models/markov_diary.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/rng.hpp"
#include "core/models/simulation_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace trekora::models {

common::Status check_slots_per_day(std::uint64_t slots_per_day) {
  // S = 0 would divide by zero in 86400 / S and in every mod S, so it is refused before any matrix
  // length is derived from S.
  if (slots_per_day < 1 || slots_per_day > kMaxSlotsPerDay) {
    return common::refuse("slots_per_day must be between 1 and 86400, got " + std::to_string(slots_per_day));
  }
  return common::Status::success();
}

// Example: values [1, 2, 3, 4, 5] with row_length 2 give [1, 3, 3, 7, 5]; the last row holds only
// the 5.
std::vector<double> markov_diary_cumulative_rows(std::span<const double> values, std::uint64_t row_length) {
  std::vector<double> sums(values.begin(), values.end());
  for (std::size_t row = 0; row < sums.size(); row += row_length) {
    const std::size_t end = row + std::min<std::uint64_t>(row_length, sums.size() - row);
    double running = 0.0;
    for (std::size_t i = row; i < end; ++i) {
      running += sums[i];
      sums[i] = running;
    }
  }
  return sums;
}

void markov_diary_normalize_rows(std::span<double> values, std::uint64_t row_length) {
  for (std::size_t row = 0; row < values.size(); row += row_length) {
    const std::size_t end = row + std::min<std::uint64_t>(row_length, values.size() - row);
    double sum = 0.0;
    for (std::size_t i = row; i < end; ++i) sum += values[i];
    // Written as !(sum > 0) so that a NaN sum is skipped along with zero and negative sums; a row
    // [1, 3] becomes [0.25, 0.75].
    if (!(sum > 0.0)) continue;
    for (std::size_t i = row; i < end; ++i) values[i] /= sum;
  }
}

// Example: labels [1, 1, 2, 2, 1] give runs {2, home}, {2, away}, {1, home}. Adjacent away labels
// that differ form separate runs, so they count as separate stays.
std::vector<SlotRun> slot_runs(std::span<const std::uint64_t> labels) {
  std::vector<SlotRun> runs;
  for (std::size_t e = 0; e < labels.size();) {
    const std::uint64_t label = labels[e];
    std::size_t end = e + 1;
    while (end < labels.size() && labels[end] == label) ++end;
    runs.push_back({end - e, label == 1});
    e = end;
  }
  return runs;
}

common::Status markov_diary_update_counts(std::span<const std::uint64_t> labels, std::uint64_t shift,
                                          std::span<double> counts, std::uint64_t slots_per_day) {
  const std::uint64_t expected = chain_matrix_length(slots_per_day);
  // The length is checked before anything is added, so a refused call leaves counts untouched.
  if (counts.size() != expected) {
    return common::refuse("counts must have length " + std::to_string(expected) + " but got " +
                          std::to_string(counts.size()));
  }
  const std::vector<SlotRun> runs = slot_runs(labels);
  count_run_transitions(runs, shift, slots_per_day, [&](std::uint64_t cell, double count) { counts[cell] += count; });
  return common::Status::success();
}

std::uint64_t markov_diary_agent_seed(std::uint64_t master_seed, std::uint64_t agent) {
  // The seed depends only on master_seed and the agent index, so an agent's diary does not depend
  // on its block or thread. The +1 keeps agent 0 from multiplying to zero.
  return common::splitmix64_mix(((agent + 1) * common::kGoldenGamma) ^ 0x7eb08eda39c9cb72ULL ^ master_seed);
}

namespace {

// Bytes of one diary entry (timestamp and abstract location).
constexpr std::uint64_t kEntryBytes = sizeof(std::int64_t) + sizeof(std::int32_t);

common::Status check_short_matrix(std::span<const double> cdf, std::uint64_t slots_per_day) {
  const std::uint64_t expected = chain_matrix_length(slots_per_day);
  // Only a short matrix is refused; a longer span is accepted, and the walk reads only its first
  // (2S)^2 values.
  if (cdf.size() < expected) {
    return common::refuse("cdf_matrix must have length " + std::to_string(expected) + " but got " +
                          std::to_string(cdf.size()));
  }
  return common::Status::success();
}

// The diary's entries as they are expanded, keeping the first `limit` slots
// and, of those, only the changes of location.
class DiaryWriter {
 public:
  // The writer holds references to the two vectors, which must outlive it.
  DiaryWriter(std::uint64_t limit, std::vector<std::int64_t>& timestamps, std::vector<std::int32_t>& abs_locs)
      : limit_(limit), timestamps_(timestamps), abs_locs_(abs_locs) {}

  // written_ counts slots, not stored entries; one entry can stand for many slots.
  bool full() const { return written_ >= limit_; }

  // `slots` consecutive slots at `location`, the first at `t`.
  void append(std::int64_t t, std::int64_t location, std::uint64_t slots) {
    if (full()) return;
    // The first append always stores an entry; later appends store one only when the location
    // changes.
    if (written_ == 0 || location != last_) {
      timestamps_.push_back(t);
      abs_locs_.push_back(static_cast<std::int32_t>(location));
      last_ = location;
    }
    // The increment is clamped to the remaining room. Example: limit 5, written 3, an append of 4
    // slots leaves written at 5, and the writer is full.
    written_ += std::min(slots, limit_ - written_);
  }

 private:
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::int64_t last_ = 0;
  std::vector<std::int64_t>& timestamps_;
  std::vector<std::int32_t>& abs_locs_;
};

// Times wrap rather than overflow: a start near the end of the range gives
// wrong times, never undefined behaviour.
std::int64_t later(std::int64_t t, std::uint64_t seconds) {
  // Adding as unsigned makes the sum wrap modulo 2^64 instead of overflowing a signed value.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + seconds);
}

// The walk of one diary, one step at a time, appending the diary to the two
// vectors. `cdf` holds at least (2S)^2 values and diary_length > 0.
class DiaryWalk {
 public:
  // slot_seconds_ is floored, so S = 7 gives 12342-second slots. The constructor writes the home
  // slot at start_ts, so every diary begins with (start_ts, 0) and one slot already written.
  DiaryWalk(std::span<const double> cdf, std::uint64_t diary_length, std::int64_t start_ts, std::uint64_t seed,
            std::uint64_t S, std::vector<std::int64_t>& timestamps, std::vector<std::int32_t>& abs_locs)
      : cdf_(cdf),
        diary_length_(diary_length),
        S_(S),
        slot_seconds_(86400 / S),
        generator_(common::Xoshiro256pp::from_seed(seed)),
        diary_(diary_length, timestamps, abs_locs),
        t_(start_ts) {
    diary_.append(start_ts, 0, 1);
  }

  // One step of the chain; false once the diary is complete.
  bool step() {
    const std::uint64_t width = 2 * S_;
    // The row of state (slot_, home_) starts at (2 * slot_ + home_) * width; with running sums,
    // its last value is the row total.
    const std::span<const double> row = cdf_.subspan((2 * slot_ + home_) * width, width);
    std::uint64_t next_slot;
    std::uint64_t next_home;
    const double total = row.back();
    if (std::isfinite(total) && total > 0.0) {
      // Column k encodes the state (k / 2, k % 2).
      const std::size_t k = weighted_choice(generator_, row);
      next_slot = k / 2;
      next_home = k % 2;
    } else {
      next_slot = (slot_ + 1) % S_;
      next_home = home_;
    }
    // The move always goes forward to the next occurrence of next_slot, and a return to the same
    // slot costs a full day. Example with S = 4: from slot 3 to slot 1 gives 1 + 4 - 3 = 2; from
    // slot 2 to slot 2 gives 4.
    const std::uint64_t advance = next_slot > slot_ ? next_slot - slot_ : next_slot + S_ - slot_;
    position_ += advance;
    if (next_home == 1) {
      t_ = later(t_, slot_seconds_);
      diary_.append(t_, 0, 1);
      away_number_ = 1;
    } else {
      // The stay is written from one slot after t_ and covers advance slots under the current stay
      // number; numbers rise while away and restart at 1 after each return home.
      diary_.append(later(t_, slot_seconds_), away_number_, advance);
      t_ = later(t_, advance * slot_seconds_);
      ++away_number_;
    }
    // slot_ and home_ are updated only when the walk goes on, so a finished walk keeps its last
    // state.
    if (position_ >= diary_length_ || diary_.full()) return false;
    slot_ = next_slot;
    home_ = next_home;
    return true;
  }

 private:
  std::span<const double> cdf_;
  std::uint64_t diary_length_;
  std::uint64_t S_;
  std::uint64_t slot_seconds_;
  common::Xoshiro256pp generator_;
  DiaryWriter diary_;
  std::uint64_t slot_ = 0;
  std::uint64_t home_ = 1;
  std::uint64_t position_ = 0;
  std::int64_t t_;
  std::int64_t away_number_ = 1;
};

// A diary from start to end on this thread.
void walk_diary(std::span<const double> cdf, std::uint64_t diary_length, std::int64_t start_ts, std::uint64_t seed,
                std::uint64_t S, std::vector<std::int64_t>& timestamps, std::vector<std::int32_t>& abs_locs) {
  // DiaryWalk requires diary_length > 0, because its constructor already writes a slot.
  if (diary_length == 0) return;
  DiaryWalk walk(cdf, diary_length, start_ts, seed, S, timestamps, abs_locs);
  for (std::uint64_t step = 1; walk.step(); ++step) {
    // Cancellation is polled once every 65536 steps, which keeps the check cheap inside a long
    // walk.
    if ((step & 0xffff) == 0) common::throw_if_cancelled();
  }
}

// Walks of a few agents taken in turns, one step each: a step is mostly a
// chain of dependent loads (the search of the row), and the steps of
// different agents overlap in the processor. Each agent's diary is its own.
constexpr std::size_t kWalksInTurn = 4;

struct WalkOutput {
  std::vector<std::int64_t> timestamps;
  std::vector<std::int32_t> abs_locs;
};

// seeds holds at most kWalksInTurn entries, since each walk takes one element of the fixed array.
// Each round steps every live walk once and drops those that finish.
void walk_diaries_in_turn(std::span<const double> cdf, std::uint64_t diary_length, std::int64_t start_ts,
                          std::span<const std::uint64_t> seeds, std::uint64_t S, std::span<WalkOutput> outputs) {
  std::array<std::optional<DiaryWalk>, kWalksInTurn> walks;
  std::size_t active = 0;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // The outputs are cleared because the caller reuses the same arrays for each group of agents.
    outputs[i].timestamps.clear();
    outputs[i].abs_locs.clear();
    if (diary_length == 0) continue;
    walks[i].emplace(cdf, diary_length, start_ts, seeds[i], S, outputs[i].timestamps, outputs[i].abs_locs);
    ++active;
  }
  for (std::uint64_t round = 1; active > 0; ++round) {
    if ((round & 0xffff) == 0) common::throw_if_cancelled();
    for (auto& walk : walks) {
      if (walk && !walk->step()) {
        walk.reset();
        --active;
      }
    }
  }
}

// n_agents x diary_length entries must be possible before any walk starts.
common::Status check_diary_size(std::uint64_t n_agents, std::uint64_t diary_length) {
  // Dividing first keeps n_agents * diary_length from overflowing before the allocation check;
  // n_agents = 0 skips the division.
  if (n_agents != 0 && diary_length > std::numeric_limits<std::uint64_t>::max() / n_agents) {
    return common::refuse(common::RefusalKind::Memory,
                          "cannot allocate " + std::to_string(n_agents) + " diaries of " +
                              std::to_string(diary_length) + " slots");
  }
  common::ensure_allocatable(n_agents * diary_length, kEntryBytes, "the diary entries");
  return common::Status::success();
}

// The chain whose home rows lead to home at the next slot, in running sums.
std::vector<double> default_chain(std::uint64_t S) {
  const std::uint64_t width = 2 * S;
  common::ensure_allocatable(width * width, sizeof(double), "the default chain");
  std::vector<double> counts(width * width, 0.0);
  // Each home row s gets a count of 1 at (s + 1, home). Away rows stay zero and so are dead, which
  // the walk resolves by moving to the next slot with the same flag. With S = 2 (width 4), the
  // cells set are row 1, column 3 and row 3, column 1.
  for (std::uint64_t s = 0; s < S; ++s) counts[(2 * s + 1) * width + 2 * ((s + 1) % S) + 1] = 1.0;
  return markov_diary_cumulative_rows(counts, width);
}

}  // namespace

common::Result<MarkovDiary> markov_diary_generate_one(std::span<const double> cdf, std::uint64_t diary_length,
                                                      std::int64_t start_ts, std::uint64_t seed,
                                                      std::uint64_t slots_per_day) {
  TREKORA_TRY(check_slots_per_day(slots_per_day));
  MarkovDiary diary;
  // An empty diary is returned before the matrix is checked, so any cdf is accepted when
  // diary_length is 0.
  if (diary_length == 0) return diary;
  TREKORA_TRY(check_short_matrix(cdf, slots_per_day));
  TREKORA_TRY(check_diary_size(1, diary_length));
  walk_diary(cdf, diary_length, start_ts, seed, slots_per_day, diary.timestamps, diary.abs_locs);
  return diary;
}

common::Result<MarkovDiaryBatch> markov_diary_generate_batch(std::optional<std::span<const double>> cdf,
                                                             std::uint64_t diary_length, std::int64_t start_ts,
                                                             std::uint64_t n_agents, std::uint64_t master_seed,
                                                             std::uint64_t slots_per_day) {
  TREKORA_TRY(check_slots_per_day(slots_per_day));
  const bool walks = diary_length > 0 && n_agents > 0;
  if (cdf && walks) TREKORA_TRY(check_short_matrix(*cdf, slots_per_day));
  TREKORA_TRY(check_diary_size(n_agents, diary_length));
  common::ensure_allocatable(n_agents, 2 * sizeof(std::uint64_t), "the diary bounds");

  std::vector<double> fallback;
  // The fallback chain is built only when walks will run. matrix may view fallback, which lives
  // until the function returns.
  if (!cdf && walks) fallback = default_chain(slots_per_day);
  const std::span<const double> matrix = cdf ? *cdf : std::span<const double>(fallback);

  // Fixed blocks of agents, each written into vectors of its own; the
  // blocks are joined in agent order.
  struct Block {
    std::vector<std::int64_t> timestamps;
    std::vector<std::int32_t> abs_locs;
    std::vector<std::uint64_t> lengths;
  };
  // Example: 10000 agents on 8 threads give 10000 / 64 = 156 agents per block. Block b always
  // covers the same agents for a given block_len, and the seeds do not depend on the block, so the
  // joined result is the same at every pool size.
  const std::size_t block_len = std::clamp<std::uint64_t>(n_agents / (8 * common::thread_count()), 1, 256);
  std::vector<Block> blocks(walks ? common::chunk_count(n_agents, block_len) : 0);
  common::parallel_for_chunks(walks ? n_agents : 0, block_len, [&](std::size_t b, std::size_t first, std::size_t last) {
    Block& block = blocks[b];
    block.lengths.reserve(last - first);
    std::array<WalkOutput, kWalksInTurn> outputs;
    std::array<std::uint64_t, kWalksInTurn> seeds;
    for (std::size_t agent = first; agent < last; agent += kWalksInTurn) {
      common::throw_if_cancelled();
      // The last group of a block may hold fewer than kWalksInTurn agents.
      const std::size_t count = std::min(kWalksInTurn, last - agent);
      for (std::size_t i = 0; i < count; ++i) seeds[i] = markov_diary_agent_seed(master_seed, agent + i);
      walk_diaries_in_turn(matrix, diary_length, start_ts, std::span(seeds).first(count), slots_per_day, outputs);
      for (std::size_t i = 0; i < count; ++i) {
        block.timestamps.insert(block.timestamps.end(), outputs[i].timestamps.begin(), outputs[i].timestamps.end());
        block.abs_locs.insert(block.abs_locs.end(), outputs[i].abs_locs.begin(), outputs[i].abs_locs.end());
        // Each agent's entry count is kept so the join can compute starts and ends without
        // rescanning the blocks.
        block.lengths.push_back(outputs[i].timestamps.size());
      }
    }
  });

  MarkovDiaryBatch batch;
  batch.starts.assign(n_agents, 0);
  batch.ends.assign(n_agents, 0);
  // offsets[b] is the sum of the entry counts of all earlier blocks. Example: block lengths [3, 2]
  // and [4] give starts 0, 3, 5, ends 3, 5, 9 and offsets [0, 5, 9].
  std::vector<std::uint64_t> offsets(blocks.size() + 1, 0);
  std::size_t agent = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    std::uint64_t at = offsets[b];
    for (const std::uint64_t length : blocks[b].lengths) {
      batch.starts[agent] = at;
      at += length;
      batch.ends[agent] = at;
      ++agent;
    }
    offsets[b + 1] = at;
  }
  const std::uint64_t total = offsets.back();
  batch.timestamps.resize(total);
  batch.abs_locs.resize(total);
  // Each block copies into its own disjoint range of the result, so the copies can run in
  // parallel. Swapping with an empty vector frees each block's buffers as soon as they have been
  // copied.
  common::parallel_for(blocks.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      std::copy(blocks[b].timestamps.begin(), blocks[b].timestamps.end(), batch.timestamps.begin() + offsets[b]);
      std::copy(blocks[b].abs_locs.begin(), blocks[b].abs_locs.end(), batch.abs_locs.begin() + offsets[b]);
      std::vector<std::int64_t>().swap(blocks[b].timestamps);
      std::vector<std::int32_t>().swap(blocks[b].abs_locs);
    }
  });
  return batch;
}

}  // namespace trekora::models
