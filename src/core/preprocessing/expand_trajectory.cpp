#include "core/preprocessing/expand_trajectory.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

namespace trekora::preprocessing {

namespace {

constexpr std::int64_t kMissingTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHourMs = 3600000;

// Floor division and the slot bounds of one interval, in 128 bits so that
// times near the int64 limits cannot overflow.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The number of slots of [start, end] and the first one; 0 when none.
struct SlotSpan {
  std::int64_t first = 0;
  std::uint64_t count = 0;
};

SlotSpan slot_span(std::int64_t start, std::int64_t end) {
  if (start == kMissingTime || end == kMissingTime) return {};
  const __int128 first = -floor_div(-static_cast<__int128>(start), kSlotMs);  // ceiling
  const __int128 last = floor_div(end, kSlotMs);
  if (first > last) return {};
  return {static_cast<std::int64_t>(first * kSlotMs), static_cast<std::uint64_t>(last - first + 1)};
}

// 1: hours 2-5, 2: hour 10, 3: hours 14-16, 0: no class.
int hour_class(std::int64_t time_ms) {
  const std::int64_t hour = static_cast<std::int64_t>(floor_div(time_ms, kHourMs) % 24 + 24) % 24;
  if (hour >= 2 && hour <= 5) return 1;
  if (hour == 10) return 2;
  if (hour >= 14 && hour <= 16) return 3;
  return 0;
}

constexpr std::int64_t kDayMs = 24 * kHourMs;

std::uint64_t saturated(unsigned __int128 value) {
  return value > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(value);
}

// Upper bounds of what the users' timelines hold, summed over users.
struct TimelineBound {
  std::uint64_t slots = 0;  // distinct observed slots
  std::uint64_t runs = 0;   // imputed runs
};

// Per user: slots, the lesser of the rows' slot counts and the span from the
// first to the last slot. Runs: a run ends next to an observed slot (at most
// two per slot), where the hour class changes between imputed slots (at most
// three times a day), or around the first emission of one of the three
// anchors; and never holds less than one slot of the span.
TimelineBound timeline_bound(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                             const grouping::UserRanges& users) {
  unsigned __int128 slots = 0;
  unsigned __int128 runs = 0;
  for (std::size_t u = 0; u < users.user_count(); ++u) {
    unsigned __int128 rows_total = 0;
    __int128 lowest = 0, highest = 0;
    bool any = false;
    for (const std::uint64_t row : users.rows(u)) {
      const SlotSpan span = slot_span(starts[row], ends[row]);
      if (span.count == 0) continue;
      rows_total += span.count;
      const __int128 last = static_cast<__int128>(span.first) + static_cast<__int128>(span.count - 1) * kSlotMs;
      lowest = any ? std::min<__int128>(lowest, span.first) : span.first;
      highest = any ? std::max(highest, last) : last;
      any = true;
    }
    if (!any) continue;
    const auto spanned = static_cast<unsigned __int128>((highest - lowest) / kSlotMs + 1);
    const auto days = static_cast<unsigned __int128>((highest - lowest) / kDayMs + 2);
    const unsigned __int128 observed = std::min(rows_total, spanned);
    slots += observed;
    runs += std::min(spanned, 2 * observed + 3 * days + 7);
  }
  return {saturated(slots), saturated(runs)};
}

// Refuses, as MemoryError, a timeline whose bound does not fit in memory.
common::Status check_timeline_budget(const TimelineBound& bound, std::uint64_t bytes_per_slot,
                                     std::uint64_t bytes_per_run, const std::string& asked) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(bound.slots) * bytes_per_slot +
                                  static_cast<unsigned __int128>(bound.runs) * bytes_per_run;
  try {
    common::ensure_allocatable(saturated(bytes), 1, "5-minute timelines");
  } catch (const common::AllocationFailure&) {
    return common::refuse(common::RefusalKind::Memory, asked + ", more than can be allocated");
  }
  return {};
}

// The caller's columns are borrowed and read without the interpreter lock,
// so they may change during the call: the budget and the work read one
// private copy, and the work cannot outgrow what was checked.
struct TimeCopies {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
};

TimeCopies copy_times(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends) {
  return {std::vector<std::int64_t>(starts.begin(), starts.end()), std::vector<std::int64_t>(ends.begin(), ends.end())};
}

}  // namespace

std::vector<Slot> expand_5min_slices(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                     const grouping::UserRows& rows) {
  std::vector<Slot> slots;
  absl::flat_hash_set<std::int64_t> produced;
  for (const std::uint64_t row : rows) {
    const SlotSpan span = slot_span(starts[row], ends[row]);
    for (std::uint64_t k = 0; k < span.count; ++k) {
      if ((k & 0xFFFF) == 0xFFFF) common::throw_if_cancelled();
      const auto t = static_cast<std::int64_t>(span.first + static_cast<__int128>(k) * kSlotMs);
      if (produced.insert(t).second) slots.push_back({t, row});
    }
  }
  return slots;
}

std::vector<SlotRun> impute_5min_runs(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                      std::span<const std::uint32_t> locations, const grouping::UserRows& rows) {
  std::vector<Slot> slots = expand_5min_slices(starts, ends, rows);
  std::vector<SlotRun> runs;
  if (slots.empty()) return runs;
  // Slot times are distinct, so any sort gives the one order.
  if (slots.size() <= 20) {
    for (std::size_t i = 1; i < slots.size(); ++i) {
      for (std::size_t j = i; j > 0 && slots[j].time_ms < slots[j - 1].time_ms; --j) std::swap(slots[j], slots[j - 1]);
    }
  } else {
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.time_ms < b.time_ms; });
  }

  // Anchors: per hour class the most frequent location, ties to the one
  // seen first in that class.
  struct Tally {
    std::uint64_t count = 0;
    std::uint64_t first_seen = 0;
  };
  std::array<absl::flat_hash_map<std::uint32_t, Tally>, 4> tallies;
  std::array<std::uint64_t, 4> class_slots{};
  for (const Slot& slot : slots) {
    const int c = hour_class(slot.time_ms);
    if (c == 0) continue;
    auto [entry, inserted] = tallies[c].try_emplace(locations[slot.row], Tally{0, class_slots[c]});
    ++entry->second.count;
    ++class_slots[c];
  }
  std::array<std::optional<std::uint32_t>, 4> anchor;
  for (int c = 1; c < 4; ++c) {
    const Tally* best = nullptr;
    for (const auto& [location, tally] : tallies[c]) {
      if (best == nullptr || tally.count > best->count ||
          (tally.count == best->count && tally.first_seen < best->first_seen)) {
        best = &tally;
        anchor[c] = location;
      }
    }
  }

  absl::flat_hash_set<std::uint32_t> emitted;
  bool open = false;
  bool open_seen = false;
  SlotRun run{};
  const std::int64_t first = slots.front().time_ms;
  const auto steps = static_cast<std::uint64_t>((static_cast<__int128>(slots.back().time_ms) - first) / kSlotMs) + 1;
  std::size_t next_observed = 0;
  for (std::uint64_t k = 0; k < steps; ++k) {
    if ((k & 0xFFFF) == 0) common::throw_if_cancelled();
    const std::int64_t t = static_cast<std::int64_t>(first + static_cast<__int128>(k) * kSlotMs);
    std::uint32_t location;
    if (next_observed < slots.size() && slots[next_observed].time_ms == t) {
      location = locations[slots[next_observed++].row];
    } else if (const int c = hour_class(t); c != 0 && anchor[c]) {
      location = *anchor[c];
    } else {
      continue;
    }
    const bool seen = !emitted.insert(location).second;
    if (open && run.location == location && open_seen == seen) {
      ++run.length;
      continue;
    }
    if (open) runs.push_back(run);
    run = {t, location, 1};
    open_seen = seen;
    open = true;
  }
  if (open) runs.push_back(run);
  return runs;
}

common::Result<ExpandedSlots> expand_5min_batch(std::span<const std::int64_t> starts,
                                                std::span<const std::int64_t> ends, const grouping::UserRanges& users) {
  const TimeCopies times = copy_times(starts, ends);
  const TimelineBound bound = timeline_bound(times.starts, times.ends, users);
  TREKORA_TRY(check_timeline_budget(bound, sizeof(Slot) + 2 * sizeof(std::uint64_t), 0,
                                    "5-minute expansion needs up to " + std::to_string(bound.slots) + " slots"));
  std::vector<std::vector<Slot>> per_user =
      grouping::per_user<std::vector<Slot>>(users, [&](std::size_t, const grouping::UserRows& rows) {
        return expand_5min_slices(times.starts, times.ends, rows);
      });
  std::size_t total = 0;
  for (const auto& slots : per_user) total += slots.size();
  ExpandedSlots out;
  out.user.reserve(total);
  out.time_ms.reserve(total);
  out.source_row.reserve(total);
  for (std::size_t u = 0; u < per_user.size(); ++u) {
    for (const Slot& slot : per_user[u]) {
      out.user.push_back(u);
      out.time_ms.push_back(slot.time_ms);
      out.source_row.push_back(slot.row);
    }
    std::vector<Slot>().swap(per_user[u]);
  }
  return out;
}

common::Result<ImputedRuns> impute_5min_batch(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                              std::span<const std::uint32_t> locations,
                                              const grouping::UserRanges& users) {
  const TimeCopies times = copy_times(starts, ends);
  const TimelineBound bound = timeline_bound(times.starts, times.ends, users);
  // Runs are held per user, then as the four output columns.
  constexpr std::uint64_t kRunBytes = sizeof(SlotRun) + 2 * sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t);
  TREKORA_TRY(check_timeline_budget(bound, sizeof(Slot), kRunBytes,
                                    "5-minute imputation needs up to " + std::to_string(bound.slots) + " slots and " +
                                        std::to_string(bound.runs) + " runs"));
  std::vector<std::vector<SlotRun>> per_user =
      grouping::per_user<std::vector<SlotRun>>(users, [&](std::size_t, const grouping::UserRows& rows) {
        return impute_5min_runs(times.starts, times.ends, locations, rows);
      });
  std::size_t total = 0;
  for (const auto& runs : per_user) total += runs.size();
  ImputedRuns out;
  out.user_range_idx.reserve(total);
  out.run_start_ms.reserve(total);
  out.location_code.reserve(total);
  out.run_length.reserve(total);
  for (std::size_t u = 0; u < per_user.size(); ++u) {
    for (const SlotRun& run : per_user[u]) {
      out.user_range_idx.push_back(u);
      out.run_start_ms.push_back(run.start_ms);
      out.location_code.push_back(run.location);
      out.run_length.push_back(run.length);
    }
    std::vector<SlotRun>().swap(per_user[u]);
  }
  return out;
}

}  // namespace trekora::preprocessing
