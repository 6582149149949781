// The small rules behind the counting and ranking measures: the exact
// millisecond difference, the night window, the total order of tie-breaks
// and the first-sight order of the location counts.
#include "core/measures/home_location.hpp"
#include "core/measures/location_counts.hpp"
#include "core/measures/waiting_times.hpp"
#include "native/check.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

using namespace trekora::testing;
using namespace trekora::measures;

namespace {

// The two extremes are 2^64 - 1 milliseconds apart, one more than int64 can hold, so the
// difference cannot be taken as a plain signed subtraction.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

void test_seconds_between() {
  // The literal 18446744073709551615.0 rounds to 2^64 as a double, so the expected value is that
  // rounded span divided by 1000.
  check(seconds_between(kMin, kMax) == 18446744073709551615.0 / 1000.0, "the full int64 span does not overflow");
  check(seconds_between(kMax, kMin) == -18446744073709551615.0 / 1000.0, "nor does it backwards");
  // Far from the epoch, dividing each instant first would round both alike.
  const std::int64_t far = std::int64_t{1} << 60;
  // 2^60 + 1 has no exact double, so only an integer difference taken before conversion gives
  // exactly 1 ms, which is 0.001 s.
  check(seconds_between(far, far + 1) == 0.001, "one millisecond far from the epoch");
  // The order of the arguments is kept as given, so an end before the start gives a negative span.
  check(seconds_between(1000, 500) == -0.5, "negative for unsorted rows");
}

void test_night_window() {
  // The checks show the start hour is inside the window and the end hour is not.
  const NightWindow early{0.0, 6.0};
  check(early.contains(0.0) && early.contains(5.99), "(0, 6) holds the early morning");
  check(!early.contains(6.0) && !early.contains(12.0) && !early.contains(23.0), "and nothing after 6");
  // A start later than the end wraps past midnight, holding hours from 22 on and hours before 6.
  const NightWindow wrapping{22.0, 6.0};
  check(wrapping.contains(22.0) && wrapping.contains(23.5) && wrapping.contains(5.99), "a wrapping window");
  check(!wrapping.contains(6.0) && !wrapping.contains(21.99), "excludes the day");
  // Equal start and end make an empty window, not a whole day.
  check(!NightWindow{6.0, 6.0}.contains(6.0), "an empty window holds nothing");
  // Every comparison with NaN is false, so neither the plain nor the wrapping test admits it.
  check(!wrapping.contains(std::nan("")) && !early.contains(std::nan("")), "a NaN hour is never night");
}

void test_total_order() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Adjacent keys must rise strictly, so -0.0 and 0.0 need distinct keys, and NaNs sit at both
  // ends according to their sign.
  const double ordered[] = {-nan, -inf, -1.0, -0.0, 0.0, 1e-300, 1.0, inf, nan};
  for (std::size_t k = 0; k + 1 < std::size(ordered); ++k) {
    check(total_order_key(ordered[k]) < total_order_key(ordered[k + 1]), "IEEE total order");
  }
}

void test_location_counts_keep_first_sight_order() {
  LocationCounts counts(5);
  counts.add(3.0, 3.0);
  counts.add(1.0, 1.0);
  counts.add(3.0, 3.0);
  // Zeros of opposite sign count separately, so the five adds give four entries: 3.0 twice, then
  // 1.0, -0.0 and 0.0 once each.
  counts.add(-0.0, 1.0);
  counts.add(0.0, 1.0);
  check(counts.size() == 4, "signed zeros are two locations");
  const auto& entries = counts.entries();
  check(entries[0].latitude == 3.0 && entries[0].count == 2 && entries[1].latitude == 1.0, "first-sight order");
  check(more_visited(entries[0], entries[1]), "more rows first");
  // Entries 2 and 3 both have one row, so the tie falls to the coordinate order, which puts -0.0
  // first.
  check(more_visited(entries[2], entries[3]) && std::signbit(entries[2].latitude), "-0.0 before 0.0 on a tie");
}

}  // namespace

int main() {
  test_seconds_between();
  test_night_window();
  test_total_order();
  test_location_counts_keep_first_sight_order();
  return finish();
}
