/*
 * Turns stays (area, user, and start and end in microseconds) into one value per area and minute
 * of day. Each stay is cut into the 10-minute slots it touches, and the distinct users of each
 * area, day and slot are counted. Those counts are averaged over the observed days of the same
 * weekday, and the weekday averages are summed and divided by 7. Slot counts are checked before
 * any record is allocated. Records are written in parallel, sorted and read as runs, and
 * hash-table results are re-sorted so that the output does not depend on table order.
 */
#include "core/collective/mean_area_volume.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

namespace trekora::collective {

namespace {

constexpr std::int64_t kSlotUs = 600'000'000;
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;
constexpr const char* kOutsideRange = "timestamp is outside the supported date range";
constexpr const char* kOverflow = "stay timestamp overflows supported range";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Rounds towards −∞ where C++ division truncates: floor_div(-1, 600'000'000) is -1, not 0.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct SlotRecord {
  std::uint32_t area;
  std::int32_t day;
  std::uint8_t weekday;
  std::uint16_t minute;
  std::uint32_t user;

  // All records of one area, day and slot sort next to each other, with their users in ascending
  // order, so the scan can count distinct users by comparing neighbours.
  friend bool operator<(const SlotRecord& x, const SlotRecord& y) {
    return std::tie(x.area, x.day, x.weekday, x.minute, x.user) < std::tie(y.area, y.day, y.weekday, y.minute, y.user);
  }
};

bool year_in_range(std::int64_t slot_us) {
  const std::int64_t year = civil_from_days(floor_div(floor_div(slot_us, 1'000'000), 86400)).year;
  return year >= kMinYear && year <= kMaxYear;
}

// The slots of one stay: its first slot start and count (0 when none).
struct StaySlots {
  std::int64_t first = 0;
  std::uint64_t count = 0;
  const char* error = nullptr;
};

StaySlots slots_of(std::int64_t start, std::int64_t end) {
  const std::int64_t first_slot = floor_div(start, kSlotUs);
  const std::int64_t last_slot = floor_div(end, kSlotUs);
  // Both end slots count: a stay from 00:05 to 00:25 covers the slots at 00:00, 00:10 and 00:20, a
  // count of 3. An end that falls before the start's slot gives no slots.
  if (last_slot < first_slot) return {};
  // A slot that would start before the 64-bit range lies far before the
  // calendar's first year; its start cannot even be computed.
  if (first_slot < std::numeric_limits<std::int64_t>::min() / kSlotUs) return {0, 0, kOutsideRange};
  const std::int64_t first = first_slot * kSlotUs;
  const std::int64_t last = last_slot * kSlotUs;
  // The difference is taken in 128 bits because last − first can exceed the int64 range.
  StaySlots slots{first, static_cast<std::uint64_t>((static_cast<__int128>(last) - first) / kSlotUs) + 1, nullptr};
  // Slots are visited in time order and the calendar is monotone, so the
  // first failing slot is the first or the last one; only the last slot can
  // have a successor beyond the 64-bit range.
  if (!year_in_range(first) || !year_in_range(last)) {
    slots.error = kOutsideRange;
  } else if (last > std::numeric_limits<std::int64_t>::max() - kSlotUs) {
    slots.error = kOverflow;
  }
  return slots;
}

SlotRecord record_of(std::uint32_t area, std::uint32_t user, std::int64_t slot_us) {
  // The year check keeps day well inside int32. The minute of day runs from 0 to 1439 and is
  // always a multiple of 10, since slot starts are multiples of 600 s and a day is 144 such steps.
  const std::int64_t seconds = floor_div(slot_us, 1'000'000);
  const std::int64_t day = floor_div(seconds, 86400);
  const std::int64_t second_of_day = seconds - day * 86400;
  return {area, static_cast<std::int32_t>(day), static_cast<std::uint8_t>(weekday_from_days(day)),
          static_cast<std::uint16_t>(second_of_day / 60), user};
}

}  // namespace

// Days to civil date on the proleptic Gregorian calendar, by eras of 400
// years (146097 days), valid over the whole int64 day range used here.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Months count from March (mp 0), so January and February close the computed year and belong to
  // the next civil year.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

unsigned weekday_from_days(std::int64_t days) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const std::int64_t w = (days + 3) % 7;
  // C++ % keeps the sign of days: days = -4 gives w = -1, corrected to 6 (Sunday).
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

common::Result<DensityRows> mean_area_volume(const Stays& stays) {
  const std::size_t n = stays.area.size();
  if (stays.user.size() != n || stays.start_us.size() != n || stays.end_us.size() != n) {
    return common::refuse("area, user, start, and end arrays must have the same length");
  }
  // An empty valid_rows means every row is valid.
  if (!stays.valid_rows.empty() && stays.valid_rows.size() != n) {
    return common::refuse("valid_rows must have the same length as the other arrays");
  }
  auto valid = [&](std::size_t i) { return stays.valid_rows.empty() || stays.valid_rows[i] != 0; };

  // Slot counts first: a stay of centuries must fail as an allocation
  // refusal, not exhaust memory record by record.
  std::vector<StaySlots> per_stay(n);
  common::parallel_for(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Invalid stays keep the default count 0 and no error, so they yield no records.
      if (valid(i)) per_stay[i] = slots_of(stays.start_us[i], stays.end_us[i]);
    }
  });
  std::vector<std::uint64_t> offsets(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Stays are checked in index order, so the refusal carries the error of the lowest-indexed
    // failing stay, whatever the pool split.
    if (per_stay[i].error != nullptr) return common::refuse(per_stay[i].error);
    const std::uint64_t count = per_stay[i].count;
    // A running total that would wrap is handed to the allocation check as the largest possible
    // count instead.
    if (count > std::numeric_limits<std::uint64_t>::max() - offsets[i]) {
      common::ensure_allocatable(std::numeric_limits<std::uint64_t>::max(), sizeof(SlotRecord), "slot records");
    }
    offsets[i + 1] = offsets[i] + count;
  }
  common::ensure_allocatable(offsets[n], sizeof(SlotRecord), "the 10-minute slot records of the stays");
  std::vector<SlotRecord> records(offsets[n]);
  common::parallel_for(n, 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Each stay writes only its own range [offsets[i], offsets[i+1]), so the parallel writes
      // never overlap; cancellation is checked every 65536 slots.
      for (std::uint64_t k = 0; k < per_stay[i].count; ++k) {
        if ((k & 0xFFFF) == 0xFFFF) common::throw_if_cancelled();
        records[offsets[i] + k] =
            record_of(stays.area[i], stays.user[i], per_stay[i].first + static_cast<std::int64_t>(k) * kSlotUs);
      }
    }
  });
  std::vector<StaySlots>().swap(per_stay);
  common::parallel_sort(records.begin(), records.end());

  absl::flat_hash_map<std::pair<std::uint32_t, std::uint8_t>, absl::flat_hash_set<std::int32_t>> observed_days;
  absl::flat_hash_map<std::tuple<std::uint32_t, std::uint8_t, std::uint16_t>, double> totals;
  std::size_t k = 0;
  while (k < records.size()) {
    const SlotRecord& head = records[k];
    std::uint64_t users = 0;
    std::size_t j = k;
    for (; j < records.size() && records[j].area == head.area && records[j].day == head.day &&
           records[j].weekday == head.weekday && records[j].minute == head.minute;
         ++j) {
      // Users ascend within the run, so a change of user marks a new distinct user: users 4, 4, 7
      // count as 2, and a user with overlapping stays in one area counts once.
      if (j == k || records[j].user != records[j - 1].user) ++users;
    }
    // The distinct dates on which the area had anyone present on this weekday; their number
    // divides the weekday's totals.
    observed_days[{head.area, head.weekday}].insert(head.day);
    totals[{head.area, head.weekday, head.minute}] += static_cast<double>(users);
    k = j;
  }
  // Quotients are added in key order, so the last bits do not depend on
  // the hash tables' order.
  std::vector<std::pair<std::tuple<std::uint32_t, std::uint8_t, std::uint16_t>, double>> ordered(totals.begin(),
                                                                                                 totals.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  absl::flat_hash_map<std::pair<std::uint32_t, std::uint16_t>, double> values;
  for (const auto& [key, total] : ordered) {
    const auto& [area, weekday, minute] = key;
    // A total of 6 users over 3 observed Mondays adds 2 to that area and minute. The seven weekday
    // averages summed here are divided by 7 below.
    values[{area, minute}] += total / static_cast<double>(observed_days.at({area, weekday}).size());
  }
  std::vector<std::pair<std::pair<std::uint32_t, std::uint16_t>, double>> rows;
  rows.reserve(values.size());
  for (const auto& [key, value] : values) {
    // Values that are zero after dividing by 7 produce no row.
    if (value / 7 > 0) rows.push_back({key, value / 7});
  }
  // Sorted by area, then minute, because the hash map's order is not fixed.
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  DensityRows out;
  for (const auto& [key, value] : rows) {
    out.area.push_back(key.first);
    out.minute.push_back(key.second);
    out.value.push_back(value);
  }
  return out;
}

}  // namespace trekora::collective
