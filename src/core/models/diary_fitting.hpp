// Fitting a Markov diary chain to observed visits (uid, time, location).
//
// Per individual, its rows in input order:
//   label     its locations ranked by rows (descending), first row, code;
//             rank 1 (the most visited) is home
//   slots     q = floor(t / slot length), the slot length floor(86400 / S) s;
//             each slot that holds rows takes the location with the most
//             rows there (ties: the better-ranked location)
//   series    every slot from the first to the last takes the location of
//             the nearest slot at or before it that holds rows
//   counts    the transitions of the series (markov_diary.hpp), whose first
//             slot is the slot of day q_min mod S
// The counts of all individuals are summed, rows normalised and turned into
// running sums: a matrix the generators take as it is.
//
// The series is never spelled out: the occupied slots, sorted, already are
// its runs (a slot's location lasts until the next occupied slot), and the
// counting works on runs. An individual costs O(k log k) for its k rows plus
// O(min(run length, S)) per run at home. Individuals run in parallel, each
// block of them counting into a tally of its own (dense for small S, hashed
// otherwise); the counts are whole numbers, so the sum is the same however
// the blocks fall.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::models {

// The longest slot series an individual may span (about 136 years of
// one-second slots): a longer one comes from a stray timestamp, not from an
// observation period.
inline constexpr std::uint64_t kMaxSeriesSlots = std::uint64_t{1} << 32;

common::Result<std::vector<double>> markov_diary_fit(std::span<const std::int64_t> uids,
                                                     std::span<const std::int64_t> timestamps_ns,
                                                     std::span<const std::int64_t> loc_codes,
                                                     std::uint64_t n_individuals, std::uint64_t slots_per_day);

}  // namespace trekora::models
