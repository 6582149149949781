// Collective pieces that no module function shows on its own: the stable
// radix sort against std::stable_sort (byte skipping, several words, keys
// that differ only in high bytes), the UTC day floors, and the visitation-law
// bins for n_bins far beyond anything a vector of edges could hold.
#include "core/collective/daily_locations.hpp"
#include "core/collective/radix_sort.hpp"
#include "core/collective/visitation_cells.hpp"
#include "core/collective/visitation_law.hpp"
#include "core/common/rng.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

using namespace trekora::testing;
namespace co = trekora::collective;

namespace {

// Each test builds its inputs in memory and compares a kernel with an independent reference. Item
// records carry their position before sorting, so a radix-sorted vector can be matched element by
// element against std::stable_sort. The day floors and the visitation bins are compared with
// numbers worked out by hand from a few points. A fixed-seed generator gives every run the same
// items, and main runs the three tests in order before returning finish().
struct Item {
  std::uint64_t hi;
  std::uint32_t lo;
  std::uint32_t order;  // position before sorting: shows stability
};

void test_radix_sort_matches_stable_sort() {
  std::uint64_t state = 12345;
  // A fixed-seed 64-bit linear congruential step that returns the state shifted right by 17 bits,
  // so every run sorts the same items.
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 17;
  };
  for (int round = 0; round < 6; ++round) {
    // Round 0 sorts a single item, and rounds 1 to 5 sort 8000, 15000, 22000, 29000 and 36000
    // items.
    const std::size_t n = round == 0 ? 1 : 1000 + 7000 * round;
    std::vector<Item> items(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t r = next();
      // Keys that vary only in a few bytes, some only in the highest one.
      const std::uint64_t hi = round % 2 == 0 ? (r % 13) << 56 : (r % 1000) * 0x10001;
      // lo takes only five values and hi repeats often, so many items tie on both words, and only
      // the order field shows whether the ties kept their input order.
      items[i] = {hi, static_cast<std::uint32_t>(next() % 5), i};
    }
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& a, const Item& b) { return std::tie(a.hi, a.lo) < std::tie(b.hi, b.lo); });
    // Word 0 returns hi and word 1 returns lo, and the expected order is hi then lo, so word 0
    // must rank above word 1.
    co::radix_sort_by_key<2>(items, [](const Item& v, std::size_t w) { return w == 0 ? v.hi : std::uint64_t{v.lo}; });
    bool same = true;
    // Comparing order fields rather than keys makes a result fail when it is sorted but moves
    // equal items.
    for (std::size_t i = 0; i < n; ++i) same = same && items[i].order == expected[i].order;
    check(same, "radix sort equals std::stable_sort, round " + std::to_string(round));
  }
  for (const std::size_t n : {std::size_t{70000}, std::size_t{300001}}) {
    std::vector<Item> items(n);
    // hi is zero in bits 0 to 19, so the two lowest bytes are equal in every item.
    for (std::uint32_t i = 0; i < n; ++i) items[i] = {(next() % 5000) << 20, static_cast<std::uint32_t>(next() % 3), i};
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& a, const Item& b) { return std::tie(a.hi, a.lo) < std::tie(b.hi, b.lo); });
    co::parallel_radix_sort_by_key<2>(items,
                                      [](const Item& v, std::size_t w) { return w == 0 ? v.hi : std::uint64_t{v.lo}; });
    bool same = true;
    for (std::size_t i = 0; i < n; ++i) same = same && items[i].order == expected[i].order;
    check(same, "parallel radix sort equals std::stable_sort, n " + std::to_string(n));
  }
  std::vector<std::uint64_t> constant(100, 42);
  co::radix_sort_by_key<1>(constant, [](std::uint64_t v, std::size_t) { return v; });
  check(std::all_of(constant.begin(), constant.end(), [](std::uint64_t v) { return v == 42; }), "all keys equal");
}

void test_day_floors() {
  // Day numbers are floors. -1 ms lies in day -1 and -86400001 ms in day -2, where truncating
  // division would give 0 and -1.
  check(co::utc_day_of_ms(-1) == -1 && co::utc_day_of_ms(0) == 0 && co::utc_day_of_ms(86399999) == 0 &&
            co::utc_day_of_ms(86400000) == 1 && co::utc_day_of_ms(-86400000) == -1 &&
            co::utc_day_of_ms(-86400001) == -2,
        "millisecond day floors");
  // INT64_MIN microseconds is about -106751991.17 days, so the floor at the very end of the range
  // is -106751992.
  check(co::utc_day_of_us(-1) == -1 && co::utc_day_of_us(86400000000) == 1 &&
            co::utc_day_of_us(std::numeric_limits<std::int64_t>::min()) == -106751992,
        "microsecond day floors");
}

void test_visitation_bins_with_any_n_bins() {
  const std::vector<std::uint32_t> users{0, 1, 2, 3};
  const std::vector<std::uint32_t> locations{0, 1, 2, 3};
  const std::vector<double> r{0.5, 1.5, 10.5, 100.5};
  const std::vector<double> f{1.0, 1.0, 1.0, 1.0};
  const co::VisitationObservations rows{users, locations, r, f};
  for (const std::uint64_t n_bins :
       {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
    const auto bins = co::bin_visitation_law(rows, n_bins, 1.0);
    check(bins.ok(), "binning succeeds");
    // x = 0.5, 1.5, 10.5, 100.5: with 3 bins the first two share [0.5, 2.93).
    const std::size_t expected = n_bins == 1 ? 1 : n_bins == 3 ? 3 : 4;
    // With 2^40 or more bins each point falls in a bin of its own, and the expected size 4 means x
    // lists only bins that hold a point.
    check(bins->x.size() == expected, "every point in a bin, n_bins " + std::to_string(n_bins));
    check(std::is_sorted(bins->x.begin(), bins->x.end()), "bins ascending");
  }
  // n_bins 0 and a NaN width are both invalid, and the width error must be the one reported.
  check_error(co::bin_visitation_law(rows, 0, std::numeric_limits<double>::quiet_NaN()),
              "distance_bin_width_km must be positive", "width before n_bins");
  const std::vector<double> short_f{1.0};
  // One f value for four rows together with n_bins 0 must give the n_bins error, not a length
  // error.
  check_error(co::bin_visitation_law({users, locations, r, short_f}, 0, 1.0), "n_bins must be positive",
              "n_bins before lengths");
}

}  // namespace

int main() {
  test_radix_sort_matches_stable_sort();
  test_day_floors();
  test_visitation_bins_with_any_n_bins();
  return finish();
}
