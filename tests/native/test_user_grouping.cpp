// The grouping contract's validators and the internal pieces of the time
// ordering that no module function exposes directly: key plans, per-group
// sorts, the size guard and the scans' bounds.
#include "core/common/allocation.hpp"
#include "core/grouping/run_boundaries.hpp"
#include "core/grouping/time_ordering.hpp"
#include "core/grouping/timestamp_scans.hpp"
#include "core/grouping/user_indices.hpp"
#include "core/grouping/user_ranges.hpp"
#include "native/check.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace trekora::testing;

namespace {

using trekora::grouping::RowRange;
using U64 = std::vector<std::uint64_t>;
using I64 = std::vector<std::int64_t>;

// Texts of the validators' errors, shared by several checks; in the cases below a nullptr expected
// text means the call must succeed.
constexpr const char* kDecreasing = "range ends must be monotonically non-decreasing";
constexpr const char* kBeyondIndices = "range end must be within index array bounds";
constexpr const char* kBadIndex = "index must be within coordinate array bounds";
constexpr const char* kBeyondArray = "range end must be within array bounds";
constexpr const char* kLengths = "latitudes and longitudes must have the same length";

// Here n is the coordinate count, indices are rows into the coordinates and ends are cumulative
// ends into indices. The cases show the ends checked first, in order, with the first failing end
// deciding the message, and then every index checked against n, even those past the last end.
void test_validate_indexed_ranges() {
  struct Case {
    std::uint64_t n;
    U64 indices;
    U64 ends;
    const char* expected;
    const char* what;
  };
  // The two nine-index cases put the bad index 5 at position 5 and then at position 8, so both the
  // blocked part of the index scan and its remainder are reached, as their names say.
  const Case cases[] = {
      {0, {}, {}, nullptr, "nothing at all"},
      {3, {0, 1, 2}, {}, nullptr, "no ends, valid indices"},
      {3, {0, 1, 3}, {}, kBadIndex, "no ends still checks every index"},
      {10, {0, 1, 2}, {3, 3}, nullptr, "empty second user"},
      {10, {0, 1, 2, 3, 4, 5}, {5, 2}, kDecreasing, "decrease at the second end"},
      {10, {0, 1, 2, 3}, {5, 2}, kBeyondIndices, "first end beyond indices reported first"},
      {10, {0, 1, 10}, {2}, kBadIndex, "index past the last end is still a row"},
      {10, {0, 1, 2}, {3}, nullptr, "end equal to the index count"},
      {10, {0, 1, 2, 3, 4, 9}, {2}, nullptr, "last end before the index count"},
      {5, {0, 1, 2, 3, 4, 5, 1, 2, 3}, {1}, kBadIndex, "bad index in the unrolled block"},
      {5, {0, 1, 2, 3, 4, 4, 4, 4, 5}, {1}, kBadIndex, "bad index in the tail"},
      {5, {0, 9}, {3, 1}, kBeyondIndices, "a bad end before a bad index"},
  };
  for (const Case& c : cases) {
    check_error(trekora::grouping::validate_indexed_ranges(c.n, c.indices, c.ends), c.expected,
                std::string("validate_indexed_ranges: ") + c.what);
  }
}

// Presorted ends are checked in order against n itself: a last end below n passes, repeated ends
// make empty users, and the first failure wins, so {4, 2, 9} reports the decrease at 2 before the
// 9 beyond 5.
void test_presorted_validators() {
  check_error(trekora::grouping::validate_presorted_ends(5, U64{}), nullptr, "presorted: no ends");
  check_error(trekora::grouping::validate_presorted_ends(5, U64{3, 3, 5}), nullptr, "presorted: empty user, end = n");
  check_error(trekora::grouping::validate_presorted_ends(5, U64{2}), nullptr, "presorted: last end below n");
  check_error(trekora::grouping::validate_presorted_ends(5, U64{6, 2}), kBeyondArray, "presorted: beyond n first");
  check_error(trekora::grouping::validate_presorted_ends(5, U64{4, 2, 9}), kDecreasing, "presorted: decrease first");

  // The length mismatch is reported even with no ends to check, so it is tested before any end.
  check_error(trekora::grouping::validate_presorted_ends_for_coordinates(5, 4, U64{}), kLengths,
              "coordinates: lengths first");
  check_error(trekora::grouping::validate_presorted_ends_for_coordinates(5, 5, U64{6}), kBeyondArray,
              "coordinates: bound");
  check_error(trekora::grouping::validate_presorted_ends_for_coordinates(5, 5, U64{2, 5}), nullptr,
              "coordinates: valid");

  // Ranges carry their own starts, so overlaps and repeats pass; only a start after its end, an
  // end beyond the coordinates, or unequal lengths are refused, the lengths first.
  const std::vector<RowRange> reversed{{4, 2}};
  const std::vector<RowRange> too_far{{0, 7}};
  const std::vector<RowRange> overlapping{{0, 3}, {1, 5}, {5, 5}};
  check_error(trekora::grouping::validate_ranges_for_coordinates(5, 5, reversed),
              "range start must be less than or equal to range end", "ranges: start after end");
  check_error(trekora::grouping::validate_ranges_for_coordinates(5, 5, too_far),
              "range end must be within coordinate array bounds", "ranges: end beyond");
  check_error(trekora::grouping::validate_ranges_for_coordinates(5, 4, overlapping), kLengths,
              "ranges: lengths whatever ranges");
  check_error(trekora::grouping::validate_ranges_for_coordinates(5, 5, overlapping), nullptr,
              "ranges: overlaps are fine");

  // Each range starts where the previous one ended and the first at 0: ends {2, 2, 5} give {0, 2},
  // the empty {2, 2} and {2, 5}.
  const auto ranges = trekora::grouping::ends_to_ranges(U64{2, 2, 5});
  check(ranges.ok() && ranges.value() == std::vector<RowRange>{{0, 2}, {2, 2}, {2, 5}}, "ends_to_ranges");
  check(trekora::grouping::ends_to_ranges(U64{}).value().empty(), "ends_to_ranges of no ends");
  check_error(trekora::grouping::ends_to_ranges(U64{3, 1, 4}), kDecreasing, "ends_to_ranges refuses a decrease");
}

// The same checks worded by another function: only the texts change.
void test_validator_texts() {
  using trekora::grouping::validate_indexed_ranges;
  using trekora::grouping::validate_presorted_ends;
  // The designated initializer overrides one text only; the other fields keep their defaults,
  // which is why the decrease still reports kDecreasing.
  const char* input_bounds = "range end must be within input array bounds";
  check_error(validate_presorted_ends(5, U64{6}, {.end_beyond = input_bounds}), input_bounds,
              "presorted, own bound text");
  check_error(validate_presorted_ends(5, U64{3, 2}, {.end_beyond = input_bounds}), kDecreasing,
              "presorted, other texts kept");
  check_error(validate_indexed_ranges(3, U64{0, 1, 5}, U64{1}, {.index_beyond = "row out of range"}),
              "row out of range", "indexed, own index text");
}

// Unlike presorted ends, group ends must finish exactly at the input length, so {2, 2, 5} with 6
// rows is refused, and no ends with one row is refused while no ends with no rows passes. A
// decrease and an end beyond the input share one message.
void test_group_ends_to_ranges() {
  using trekora::grouping::group_ends_to_ranges;
  const auto ranges = group_ends_to_ranges(U64{2, 2, 5}, 5);
  check(ranges.ok() && ranges.value() == std::vector<RowRange>{{0, 2}, {2, 2}, {2, 5}}, "ranges from ends [2, 2, 5]");
  check(group_ends_to_ranges(U64{}, 0).value().empty(), "no ends, no rows");
  struct Case {
    U64 ends;
    std::uint64_t n;
    const char* message;
  };
  const Case cases[] = {
      {{2, 2, 5}, 6, "final group end must equal input length"},
      {{3, 2}, 3, "group ends must be monotonic and within input bounds"},
      {{2, 7}, 5, "group ends must be monotonic and within input bounds"},
      {{}, 1, "final group end must equal input length"},
  };
  for (const Case& c : cases) {
    check_error(group_ends_to_ranges(c.ends, c.n), c.message, std::string("group ends refused: ") + c.message);
  }
}

// plan_time_sort_keys takes the times and a separate row count; the plan gives the shared divisor
// of the non-null times, their minimum, whether any null is present and the bits the row number
// takes.
void test_key_plans() {
  using trekora::grouping::kNullTime;
  using trekora::grouping::time_ordering::plan_time_sort_keys;
  // Times are in nanoseconds, so one second is 10^9.
  const std::int64_t second = 1'000'000'000;
  {
    const I64 times{3 * second, kNullTime, 5 * second, -2 * second};
    const auto plan = plan_time_sort_keys(times, times.size());
    // Four rows need 2 row bits; the non-null times span -2 s to 5 s, which at divisor 10^9 is 7,
    // and 1 (the null) + 7 = 8 stays far below the 2^62 the time key may use.
    check(plan && plan->divisor == 1'000'000'000 && plan->min_time == -2 * second && plan->has_null == 1 &&
              plan->row_bits == 2,
          "whole seconds in nanoseconds pack with divisor 1e9");
  }
  {
    // 5 s + 1000 ns alone would still allow divisor 1000, but 4 s + 1 ns leaves only 1.
    const I64 times{3 * second, 5 * second + 1'000, 4 * second + 1};
    const auto plan = plan_time_sort_keys(times, times.size());
    check(plan && plan->divisor == 1, "one time off by a nanosecond takes divisor 1");
  }
  {
    const I64 times{7'000, 3'000'000, 5'000};
    const auto plan = plan_time_sort_keys(times, times.size());
    // 3,000,000 is a multiple of 10^6 but 7,000 and 5,000 are not, so 1,000 is the step all three
    // share.
    check(plan && plan->divisor == 1'000, "multiples of 1000 take divisor 1000");
  }
  {
    // With no non-null time the plan reports min_time 0 and has_null 0, even though every row is
    // null, and the divisor falls to 1.
    const I64 times{kNullTime, kNullTime, kNullTime};
    const auto plan = plan_time_sort_keys(times, times.size());
    check(plan && plan->min_time == 0 && plan->has_null == 0 && plan->divisor == 1, "all null times");
  }
  {
    // 2^63 - 1 apart with 8 rows: 61 bits left, not even seconds fit.
    const I64 times{std::numeric_limits<std::int64_t>::max(), kNullTime + 1, 0, 1, 2, 3, 4, 5};
    // The times 0 through 5 are one apart, so the divisor stays 1 and nothing shrinks the range.
    check(!plan_time_sort_keys(times, times.size()), "a range too wide has no plan");
  }
  {
    const I64 times{std::numeric_limits<std::int64_t>::max(), kNullTime + 1};
    // Only the count passed here, 1, decides row_bits, not the two times in the vector, so the
    // whole 64 bits hold the time key.
    const auto plan = plan_time_sort_keys(times, 1);
    // One row leaves all 64 bits to the time key: the full range fits.
    check(plan && plan->row_bits == 0, "one row packs any range");
  }
  {
    // Exactly at the bound: has_null + range / D < 2^(64 - row_bits).
    const std::int64_t base = 0;
    // Four rows take 2 row bits, leaving a bound of 2^62. The times 0, 1 and 2^62 - 1 only share
    // the divisor 1, so the key range is 2^62 - 1, and the null adds 1: 1 + 2^62 - 1 = 2^62, which
    // is not below the bound.
    const I64 fits{base, base + (std::int64_t{1} << 62) - 1, kNullTime, 1};  // 4 rows: row_bits 2, bound 2^62
    const I64 too_big{base, base + (std::int64_t{1} << 62) - 1 + 1, 5, 1};   // range 2^62: no fit at D = 1
    const auto plan = plan_time_sort_keys(fits, fits.size());
    check(!plan, "has_null pushes a range of 2^62 - 1 over the bound");
    // Without a null the same range gives 0 + 2^62 - 1 < 2^62, so a plan exists.
    const I64 fits_no_null{base, base + (std::int64_t{1} << 62) - 1, 5, 1};
    check(plan_time_sort_keys(fits_no_null, 4).has_value(), "a range of 2^62 - 1 fits 62 bits");
    // A range of exactly 2^62 already meets the bound at divisor 1, with or without a null.
    check(!plan_time_sort_keys(too_big, 4), "a range of 2^62 does not fit 62 bits");
  }
}

// (time, row) ascending, nulls first: the order every path must give.
U64 oracle_order(const std::vector<std::uint32_t>* codes, const I64& times) {
  U64 rows(times.size());
  std::iota(rows.begin(), rows.end(), 0);
  // Stable sorting keeps rows with equal code and time in their original order, which gives the
  // row as the final tie-break without comparing it.
  std::stable_sort(rows.begin(), rows.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (codes != nullptr && (*codes)[a] != (*codes)[b]) return (*codes)[a] < (*codes)[b];
    return times[a] < times[b];
  });
  return rows;
}

// Times are multiples of 1000 among 50 values with about one in ten null, so equal times are
// frequent and the row tie-break is exercised on every path.
void test_grouping_paths_agree() {
  std::mt19937_64 rng(3);
  // Sizes across the sequential/parallel sort thresholds, times packable or not.
  for (const std::size_t n : {1UL, 30UL, 70'000UL, 300'000UL}) {
    for (const bool wide : {false, true}) {
      I64 times(n);
      for (auto& t : times) {
        t = static_cast<std::int64_t>(rng() % 50) * 1000;
        if (rng() % 10 == 0) t = trekora::grouping::kNullTime;
      }
      // Setting the largest time next to kNullTime + 1 widens the range so far that no key plan
      // fits, which sends both groupings to the comparator path, labelled "(fallback)".
      if (wide && n >= 2) {
        times[0] = std::numeric_limits<std::int64_t>::max();
        times[1] = trekora::grouping::kNullTime + 1;
      }
      const auto single = trekora::grouping::time_ordered_single_user(times);
      // A single user gets one range over all rows, {0, n}, even for n = 1.
      check(single.rows == oracle_order(nullptr, times) && single.ranges == std::vector<RowRange>{{0, n}},
            "single user order, n = " + std::to_string(n) + (wide ? " (fallback)" : ""));

      std::vector<std::uint32_t> codes(n);
      for (auto& c : codes) c = static_cast<std::uint32_t>(rng() % 3 == 0 ? 0 : rng() % 40);
      // num_groups is 10^12 while codes only run from 0 to 39, so no table can be sized by it; the
      // range check below also requires every range to be non-empty, so codes absent from the
      // input get no range.
      const auto result = trekora::grouping::group_rows_by_uid_and_time(codes, times, 1'000'000'000'000ULL);
      check(result.ok() && result->rows == oracle_order(&codes, times),
            "grouped order with a huge num_groups, n = " + std::to_string(n) + (wide ? " (fallback)" : ""));
      std::uint64_t previous = 0;
      bool contiguous = true;
      for (const RowRange& r : result->ranges) {
        contiguous = contiguous && r.start == previous && r.end > r.start;
        previous = r.end;
      }
      check(contiguous && previous == n, "ranges are contiguous and cover the rows");
    }
  }
}

// The template argument picks the counter width, so the 64-bit path runs here on only 100,000
// rows.
void test_wide_counters_group_alike() {
  // Columns of 2^32 rows and more take 64-bit counters; the same input must
  // give the same grouping through them as through the 32-bit ones.
  std::mt19937_64 rng(21);
  const std::size_t n = 100'000;
  std::vector<std::uint32_t> codes(n);
  I64 times(n);
  for (std::size_t i = 0; i < n; ++i) {
    codes[i] = static_cast<std::uint32_t>(rng() % 5);
    times[i] = static_cast<std::int64_t>(rng() % 1000);
  }
  namespace to = trekora::grouping::time_ordering;
  for (const bool packed : {true, false}) {
    // Passing std::nullopt withholds the key plan and makes group_and_sort compare times directly;
    // with times under 1000 a plan is expected to exist for the packed run.
    const auto plan = packed ? to::plan_time_sort_keys(times, n) : std::nullopt;
    const auto narrow = to::group_and_sort<std::uint32_t>(codes, times, 5, plan);
    const auto wide = to::group_and_sort<std::uint64_t>(codes, times, 5, plan);
    check(wide.rows == narrow.rows && wide.ranges == narrow.ranges && wide.rows == oracle_order(&codes, times),
          std::string("64-bit counters, ") + (packed ? "packed keys" : "comparator"));
  }
}

// Codes must be strictly below num_groups, so 5 with num_groups 5 is refused.
void test_grouping_refusals() {
  const std::vector<std::uint32_t> codes{0, 5};
  const I64 times{1, 2};
  check_error(trekora::grouping::group_rows_by_uid_and_time(codes, times, 5), "uid code must be less than num_groups",
              "code equal to num_groups");
  check_error(trekora::grouping::group_rows_by_uid_and_time(codes, times, 0),
              "num_groups must be greater than zero when uid codes are not empty", "num_groups 0");
  // With both the lengths and num_groups wrong, only the length message comes out, so lengths are
  // checked first.
  check_error(trekora::grouping::group_rows_by_uid_and_time(codes, I64{1}, 0),
              "uid codes and timestamps must have the same length (got 2 and 1)",
              "length message comes before num_groups");
  // Empty codes return an empty result before any check, although the times have two entries and
  // num_groups is 0.
  const auto empty = trekora::grouping::group_rows_by_uid_and_time({}, times, 0);
  check(empty.ok() && empty->rows.empty() && empty->ranges.empty(), "no codes: empty, no checks");
}

void test_group_sort_pieces() {
  namespace to = trekora::grouping::time_ordering;
  U64 buffer{5, 4, 3, 9, 1, 2, 8};
  const std::vector<RowRange> ranges{{0, 3}, {3, 3}, {3, 7}};
  // Each range is sorted on its own: {0, 3} turns 5, 4, 3 into 3, 4, 5, the empty {3, 3} changes
  // nothing, and {3, 7} turns 9, 1, 2, 8 into 1, 2, 8, 9.
  to::sort_keys_per_group(buffer, ranges);
  check(buffer == U64{3, 4, 5, 1, 2, 8, 9}, "sort_keys_per_group sorts inside ranges only");
  const std::vector<RowRange> outside{{0, 8}};
  // The buffer holds 7 keys and the range ends at 8, so splitting throws std::logic_error instead
  // of reading past the end.
  check(throws<std::logic_error>([&] { to::split_into_group_slices(buffer, outside); }),
        "a range outside the buffer is a broken invariant");

  std::mt19937_64 rng(5);
  // Sizes sit on both sides of 24/25 and 65535/65536; each result must equal std::sort on the same
  // random 64-bit keys.
  for (const std::size_t n : {2UL, 24UL, 25UL, 65'535UL, 65'536UL, 200'000UL}) {
    U64 keys(n);
    for (auto& k : keys) k = rng();
    U64 expected = keys;
    std::sort(expected.begin(), expected.end());
    to::sort_group_keys(keys);
    check(keys == expected, "sort_group_keys, n = " + std::to_string(n));
  }
  // A packed key holds the time key above the row bits: with 3 row bits, (7 << 3) | 5 unpacks to
  // row 5 and (1 << 3) | 2 to row 2.
  U64 packed{(7ULL << 3) | 5, (1ULL << 3) | 2};
  to::unpack_sorted_rows(packed, 3);
  check(packed == U64{5, 2}, "unpack_sorted_rows keeps the row bits");
}

void test_size_guard() {
  // 2^62 elements of 8 bytes is 2^65 bytes, which does not fit in 64 bits, so the count itself is
  // refused.
  check(throws<std::bad_alloc>([] { trekora::common::ensure_allocatable(std::uint64_t{1} << 62, 8); }),
        "a byte count that overflows is refused");
  // 2^50 rows of 8-byte indices is 2^53 bytes, refused before anything is allocated.
  check(throws<std::bad_alloc>([] { trekora::grouping::single_user_indices(std::uint64_t{1} << 50); }),
        "single_user_indices refuses more than the machine's memory before allocating");
  // Under an address-space limit 512 MiB above what is mapped, the guard
  // refuses 1 GiB and lets 256 MiB pass, whatever the machine's memory.
  rlimit saved{};
  // The first field of /proc/self/statm is the process's total mapped size in pages; where the
  // file cannot be read the test skips this part.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  const bool measured = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
  if (statm != nullptr) std::fclose(statm);
  if (measured && getrlimit(RLIMIT_AS, &saved) == 0) {
    const std::uint64_t mapped = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    rlimit limited = saved;
    limited.rlim_cur = mapped + (std::uint64_t{512} << 20);
    // The limit is only ever lowered: it is applied when the current limit is unlimited or above
    // the new one.
    if (saved.rlim_cur == RLIM_INFINITY || limited.rlim_cur < saved.rlim_cur) {
      check(setrlimit(RLIMIT_AS, &limited) == 0, "set a lower address-space limit");
      // 1 GiB is twice the 512 MiB of headroom, so it must be refused, while 2^25 elements of 8
      // bytes, 256 MiB, fits inside it.
      const bool refused = throws<std::bad_alloc>([] { trekora::common::ensure_allocatable(std::uint64_t{1} << 30, 1); });
      const bool passed = !throws<std::bad_alloc>([] { trekora::common::ensure_allocatable(std::uint64_t{1} << 25, 8); });
      // The saved limit is restored before the checks so their messages and all later tests run
      // without the lower limit.
      setrlimit(RLIMIT_AS, &saved);
      check(refused, "a request beyond the address-space limit is refused");
      check(passed, "a request within the address-space limit passes");
    }
  }
  const auto three = trekora::grouping::single_user_indices(3);
  check(three.rows == U64{0, 1, 2} && three.ranges == std::vector<RowRange>{{0, 3}}, "single_user_indices(3)");
  const std::vector<std::uint32_t> codes{2, 0, 2, 1, 0};
  // Stable order by code gives code 0 rows 1 and 4, code 1 row 3 and code 2 rows 0 and 2, hence
  // ends {2, 3, 5}.
  const auto grouped = trekora::grouping::indexed_user_indices(codes, std::numeric_limits<std::uint64_t>::max());
  check(grouped->rows == U64{1, 4, 3, 0, 2} && trekora::grouping::range_ends(grouped->ranges) == U64{2, 3, 5},
        "indexed_user_indices with the largest num_groups allocates by the codes present");
}

void test_scans_stay_inside() {
  const I64 times{5, 1, 2, 3};
  // Ends {1, 4} split {5, 1, 2, 3} into the run {5} and the sorted run {1, 2, 3}, so the drop from
  // 5 to 1 falls between runs.
  check(trekora::grouping::timestamps_sorted_within_ends(times, U64{1, 4}), "runs split at the drop");
  check(!trekora::grouping::timestamps_sorted_within_ends(times, U64{4}), "one run with a drop");
  check(!trekora::grouping::timestamps_sorted_within_ends(times, U64{5}), "last end beyond the column");
  // The last end is inside, but an earlier one points far past the column:
  // false, and that end must never be used to read.
  check(!trekora::grouping::timestamps_sorted_within_ends(times, U64{1ULL << 60, 2}),
        "earlier end far beyond the column");
  // After the run ending at 4, the end 2 is below its start, so that run is empty and skipped and
  // the result stays true.
  check(trekora::grouping::timestamps_sorted_within_ends(times, U64{1, 4, 2}), "a decreasing end starts a skipped run");
  check(trekora::grouping::timestamps_sorted_within_ends(I64{1, 2, 0}, U64{2}), "rows after the last end are ignored");

  const double inf = std::numeric_limits<double>::infinity();
  // 20,000 values span more than one chunk; the bad value is placed at index 8192, and all four
  // non-finite kinds are tried, NaN with both signs.
  std::vector<double> values(20'000, 1.5);
  check(trekora::grouping::all_finite(values), "all finite");
  for (const double bad :
       {inf, -inf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    values[8192] = bad;
    check(!trekora::grouping::all_finite(values), "a non-finite value at a chunk start");
    values[8192] = 1.5;
  }
  values.back() = std::numeric_limits<double>::max();
  check(trekora::grouping::all_finite(values), "the largest finite double is finite");

  // Equal bytes form one run; the 7 at the end starts a new run instead of joining the first two
  // 7s.
  const auto runs =
      trekora::grouping::run_boundaries(std::span<const std::uint8_t>(std::vector<std::uint8_t>{7, 7, 3, 3, 3, 7}));
  check(runs.starts == U64{0, 2, 5} && runs.ends == U64{2, 5, 6}, "runs of one-byte values");
}

}  // namespace

// Codes rewritten by another thread during the call (the columns are
// borrowed): the result may be wrong but every write stays inside it. Under
// the address sanitizer a code used unchecked as a table index shows up here.
void test_codes_rewritten_during_the_call() {
  // Codes are i mod 1000; the rewriter sets 64 of them, 3001 rows apart (the last at 189,063,
  // inside the column), to 5000 and back to 0 in a loop.
  const std::size_t n = 200000;
  std::vector<std::uint32_t> codes(n);
  std::vector<std::int64_t> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    codes[i] = static_cast<std::uint32_t>(i % 1000);
    times[i] = static_cast<std::int64_t>((i * 7919) % 100000);
  }
  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    // Writing through a volatile pointer keeps the compiler from merging or dropping the repeated
    // stores to the same positions.
    volatile std::uint32_t* shared = codes.data();
    while (!stop.load(std::memory_order_relaxed)) {
      for (std::size_t k = 0; k < 64; ++k) shared[k * 3001] = 5000;
      for (std::size_t k = 0; k < 64; ++k) shared[k * 3001] = 0;
    }
  });
  bool shaped = true;
  for (int call = 0; call < 100; ++call) {
    // num_groups is 2^31, so both 0 and 5000 pass validation whenever they are read; only the
    // shape of each result is checked, not its order.
    for (const auto& grouped : {trekora::grouping::indexed_user_indices(codes, 1u << 31).value(),
                                trekora::grouping::group_rows_by_uid_and_time(codes, times, 1u << 31).value()}) {
      shaped = shaped && grouped.rows.size() == n &&
               std::all_of(grouped.rows.begin(), grouped.rows.end(), [&](std::uint64_t r) { return r < n; }) &&
               (grouped.ranges.empty() || grouped.ranges.back().end <= n);
    }
  }
  // The rewriter is stopped and joined before the check and before the codes vector is destroyed.
  stop.store(true);
  rewriter.join();
  check(shaped, "a grouping of codes rewritten meanwhile keeps its shape");
}

// Codes far above the row count are grouped through their ranks: the same
// grouping, with tables sized by the rows.
void test_sparse_codes() {
  // Codes 4,000,000,000, 2^31, 7 and 0 against 6 rows: the grouping is by their ranks 0 < 7 < 2^31
  // < 4,000,000,000, giving rows 1 and 3, then 4, then 2, then 0 and 5.
  const std::vector<std::uint32_t> codes = {4000000000u, 0, 2147483648u, 0, 7, 4000000000u};
  const std::vector<std::int64_t> times = {5, 4, 3, 2, 1, 0};
  const auto indexed = trekora::grouping::indexed_user_indices(codes, std::uint64_t{1} << 32).value();
  check(indexed.rows == std::vector<std::uint64_t>{1, 3, 4, 2, 0, 5}, "sparse codes: stable order by code");
  check(trekora::grouping::range_ends(indexed.ranges) == std::vector<std::uint64_t>{2, 3, 4, 6},
        "sparse codes: one range per distinct code");
  const auto timed = trekora::grouping::group_rows_by_uid_and_time(codes, times, std::uint64_t{1} << 32).value();
  // Inside code 0, row 3 (time 2) comes before row 1 (time 4); inside the largest code, row 5
  // (time 0) comes before row 0 (time 5).
  check(timed.rows == std::vector<std::uint64_t>{3, 1, 4, 2, 5, 0}, "sparse codes: time order inside each code");
}

int main() {
  test_validate_indexed_ranges();
  test_validator_texts();
  test_group_ends_to_ranges();
  test_presorted_validators();
  test_key_plans();
  test_grouping_paths_agree();
  test_wide_counters_group_alike();
  test_grouping_refusals();
  test_group_sort_pieces();
  test_size_guard();
  test_scans_stay_inside();
  // Its second thread races with the call on purpose (only bounds matter
  // there); under ThreadSanitizer that race is all it would report.
#if !defined(__SANITIZE_THREAD__)
  test_codes_rewritten_during_the_call();
#endif
  test_sparse_codes();
  return finish();
}
