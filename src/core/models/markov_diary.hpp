// Markov diaries: a day cut into S slots, and at every slot an individual at
// home or away.
//
// States. (slot s, home flag h) has the index 2s + h, so there are 2S states
// and the chain is a flat, row-major (2S)^2 matrix: row 2s + h holds the
// transitions out of (s, h), column 2s' + h' the transitions into (s', h').
// The matrix comes in three forms: counts, probabilities (rows divided by
// their sums) and running sums (each row replaced by its prefix sums, the
// form the walk draws from).
//
// Counting a slot series (one label per consecutive slot, 1 = home, any other
// value away; consecutive equal away labels are one stay):
//   next slot at home       (f(e), h(e)) -> (f(e) + 1, home)
//   next slot starts a stay (f(e), h(e)) -> (f(e) + r, away), r the stay's
//                           length, and the count continues from its last
//                           slot; a stay that begins at the last slot is not
//                           counted
// f(e) = (e + shift) mod S. The series is counted as runs of equal labels, so
// a long stretch at home costs O(min(length, S)) rather than O(length): the
// fitting never spells out an individual's series slot by slot.
//
// The walk (one diary). From (0, home), repeat: draw the next state from the
// current row (a row whose total is not a finite number > 0 is dead: the next
// slot, same flag, without a draw), advance the position to the next
// occurrence of the new slot (a whole day for the same slot) and expand the
// step into slots of floor(86400 / S) seconds: a return home is one slot
// (abstract location 0), an away stay fills every slot up to the new state
// with the stay's number (1, 2, ... since the last time at home). The diary
// keeps the first `diary_length` slots and of those only the changes of
// location. Everything is streamed: the diary never holds more than its own
// entries.
//
// A batch runs one walk per agent on the pool, agent i seeded with
// mix(((i + 1) * G) ^ 0x7eb08eda39c9cb72 ^ master_seed), a few agents in
// turns on each thread (their row searches overlap), and joins the diaries
// in agent order: the same batch at every pool size.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trekora::models {

inline constexpr std::uint64_t kMaxSlotsPerDay = 86400;

// 1 <= S <= 86400 (a slot of at least one second): "slots_per_day must be
// between 1 and 86400, got {}".
common::Status check_slots_per_day(std::uint64_t slots_per_day);

// (2S)^2, the length of a chain matrix, for a checked S.
constexpr std::uint64_t chain_matrix_length(std::uint64_t slots_per_day) {
  return (2 * slots_per_day) * (2 * slots_per_day);
}

// A copy of `values` cut into rows of `row_length` (> 0; the last row may be
// shorter), each replaced by its running sums.
std::vector<double> markov_diary_cumulative_rows(std::span<const double> values, std::uint64_t row_length);

// Each row of `row_length` (> 0) divided by its sum when that sum is > 0; a
// row summing to 0, a negative value or NaN stays as it is.
void markov_diary_normalize_rows(std::span<double> values, std::uint64_t row_length);

// A run of equal labels of a slot series.
struct SlotRun {
  std::uint64_t length = 0;
  bool home = false;
};

// The runs of a series of labels (1 = home).
std::vector<SlotRun> slot_runs(std::span<const std::uint64_t> labels);

// Calls add(cell, count) for the transitions of the series made of `runs`
// (adjacent runs hold different labels; lengths > 0), whose first slot is
// the slot of day `shift` (any value; taken mod S). S >= 1.
template <class Add>
void count_run_transitions(std::span<const SlotRun> runs, std::uint64_t shift, std::uint64_t slots_per_day, Add&& add);

// Adds the transitions of `labels` to `counts`, which must hold (2S)^2
// values ("counts must have length {} but got {}"). S must be checked.
common::Status markov_diary_update_counts(std::span<const std::uint64_t> labels, std::uint64_t shift,
                                          std::span<double> counts, std::uint64_t slots_per_day);

// One diary: timestamps (seconds) and abstract locations (0 = home).
struct MarkovDiary {
  std::vector<std::int64_t> timestamps;
  std::vector<std::int32_t> abs_locs;
};

// Diaries of many agents joined in agent order; agent i's entries are
// [starts[i], ends[i]).
struct MarkovDiaryBatch {
  std::vector<std::int64_t> timestamps;
  std::vector<std::int32_t> abs_locs;
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
};

// The seed of agent i's walk in a batch.
std::uint64_t markov_diary_agent_seed(std::uint64_t master_seed, std::uint64_t agent);

// The diary of `diary_length` slots from `start_ts` drawn from the running-sum
// matrix `cdf` with a Xoshiro256++ seeded from `seed`. Refusals: S out of
// range, a matrix shorter than (2S)^2 when the walk runs (diary_length > 0),
// a diary_length whose entries could not be allocated (MemoryError).
common::Result<MarkovDiary> markov_diary_generate_one(std::span<const double> cdf, std::uint64_t diary_length,
                                                      std::int64_t start_ts, std::uint64_t seed,
                                                      std::uint64_t slots_per_day);

// One diary per agent, from `cdf` or, when none is given, from the chain
// whose home rows lead to home at the next slot. Refusals as above, and for
// n_agents x diary_length.
common::Result<MarkovDiaryBatch> markov_diary_generate_batch(std::optional<std::span<const double>> cdf,
                                                             std::uint64_t diary_length, std::int64_t start_ts,
                                                             std::uint64_t n_agents, std::uint64_t master_seed,
                                                             std::uint64_t slots_per_day);

// ------------------------------------------------------------- templates --

template <class Add>
void count_run_transitions(std::span<const SlotRun> runs, std::uint64_t shift, std::uint64_t slots_per_day,
                           Add&& add) {
  const std::uint64_t S = slots_per_day;
  const std::uint64_t width = 2 * S;
  const std::uint64_t shift_slot = shift % S;
  const auto slot_of = [&](std::uint64_t e) { return (e % S + shift_slot) % S; };
  std::uint64_t n = 0;
  for (const SlotRun& run : runs) n += run.length;
  if (n < 2) return;

  std::size_t k = 0;            // the run that holds position e
  std::uint64_t run_end = runs[0].length;  // one past its last position
  std::uint64_t e = 0;
  while (e + 1 < n) {
    const bool next_in_same_run = e + 1 < run_end;
    const std::size_t next_run = next_in_same_run ? k : k + 1;
    const std::uint64_t next_end = next_in_same_run ? run_end : run_end + runs[k + 1].length;
    const std::uint64_t from = slot_of(e);
    const std::uint64_t from_state = 2 * from + (runs[k].home ? 1 : 0);
    if (runs[next_run].home) {
      if (!next_in_same_run) {
        add(from_state * width + 2 * ((from + 1) % S) + 1, 1.0);
        e += 1;
        k = next_run;
        run_end = next_end;
        continue;
      }
      // Home to home at every position up to the run's last: the slots of
      // day cycle, so each gets m / S transitions and the first m % S one
      // more.
      const std::uint64_t m = run_end - 1 - e;
      const double full = static_cast<double>(m / S);
      const std::uint64_t rest = m % S;
      const std::uint64_t cells = m < S ? m : S;
      for (std::uint64_t j = 0; j < cells; ++j) {
        const std::uint64_t s = (from + j) % S;
        add((2 * s + 1) * width + 2 * ((s + 1) % S) + 1, full + (j < rest ? 1.0 : 0.0));
      }
      e = run_end - 1;
      continue;
    }
    if (e + 2 >= n) return;
    const std::uint64_t r = next_end - (e + 1);
    add(from_state * width + 2 * ((from + r % S) % S), 1.0);
    e = next_end - 1;
    k = next_run;
    run_end = next_end;
  }
}

}  // namespace trekora::models
