// Activity diaries whose activities are coded 0 to n_activities - 1: how
// often each occurs, how often one directly follows another within a user,
// and, per slot of the day, the share of each activity among those in
// progress.
//
// Day slots: B = 1440 / bin_size_minutes bins; an activity from minute s to
// minute e (clamped to [0, 1439]) counts in bins s/bin to e/bin, or, when it
// runs past midnight (e < s), in bins s/bin to B-1 and 0 to e/bin (a bin in
// both ranges counts twice). The share of activity a in bin j is
//     P[a·B + j] = C[a·B + j] / Σ_a' C[a'·B + j] · 100,
// NaN where no activity was counted.
//
// All three run sequentially on the calling thread. The tables are sized by
// the caller's n_activities, so their size is checked before anything is
// allocated.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

// The number of rows with each code: "activity code is out of range".
common::Result<std::vector<std::uint64_t>> activity_code_counts(std::span<const std::uint32_t> codes,
                                                                std::uint64_t n_activities);

// The n_activities × n_activities matrix of consecutive (from, to) pairs
// within each user of the indexed grouping (`indices`, `ends`) over the rows
// of `codes`: the grouping messages, then "activity code is out of range".
common::Result<std::vector<std::uint64_t>> activity_transition_matrix(std::span<const std::uint32_t> codes,
                                                                      std::span<const std::uint64_t> indices,
                                                                      std::span<const std::uint64_t> ends,
                                                                      std::uint64_t n_activities);

// The n_activities × B percentage matrix over the rows whose `valid` byte is
// non-zero: "activity, time, and validity arrays must have equal length",
// "bin_size_minutes must be a positive divisor of 1440", "activity code is
// out of range".
common::Result<std::vector<double>> daily_activity_percentage_matrix(std::span<const std::uint32_t> codes,
                                                                     std::span<const std::int64_t> start_minutes,
                                                                     std::span<const std::int64_t> end_minutes,
                                                                     std::span<const std::uint8_t> valid,
                                                                     std::uint64_t n_activities,
                                                                     std::uint64_t bin_size_minutes);

}  // namespace trekora::measures
