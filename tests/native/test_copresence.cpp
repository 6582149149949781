// The co-presence kernels alone: day arithmetic at the ends of the 64-bit
// range, the window bound, the group sweep against a comparison of every two
// pieces, and the two ways to build a degree sequence.
#include "core/copresence/event_graphs.hpp"
#include "core/copresence/graph_checks.hpp"
#include "core/copresence/reference_graphs.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

using namespace trekora;
using namespace trekora::copresence;
using namespace trekora::testing;

namespace {

// Checks the co-presence helpers against cases worked by hand and against direct references. Day
// numbers and window starts are tested at both int64 ends, with kMin and kMax as those limits. The
// daily window count is tested at its bound and one millisecond past it. The group sweep is
// compared with brute_force over random sorted pieces from a fixed-seed Xoshiro256pp. The two
// degree-sequence builders are compared with each other and through the graphs they draw.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

void day_arithmetic() {
  struct Case {
    std::int64_t t, day;
  };
  // C++ division truncates toward zero, so for a negative non-multiple such as kMin the floor is
  // kMin / kDayMs - 1. For kMax, truncation already is the floor.
  const Case cases[] = {{0, 0}, {-1, -1}, {kDayMs - 1, 0}, {kDayMs, 1}, {-kDayMs, -1}, {-kDayMs - 1, -2},
                        {kMax, kMax / kDayMs}, {kMin, kMin / kDayMs - 1}};
  bool ok = true;
  for (const Case& c : cases) ok = ok && day_number(c.t) == c.day;
  check(ok, "day numbers round towards negative infinity");
  // The first millisecond of kMin's day lies below INT64_MIN, so it must clamp to kMin. kMax's day
  // starts at an exact multiple of kDayMs.
  check(day_start_ms(day_number(kMin)) == kMin && day_start_ms(day_number(kMax)) == day_number(kMax) * kDayMs,
        "window starts clamp only below the range");
  check(saturating_add(kMax - 5, 10) == kMax && saturating_add(kMin + 5, -10) == kMin && saturating_add(3, 4) == 7,
        "time sums saturate");
}

void window_bound() {
  const std::vector<std::int64_t> starts = {0, 5};
  // An end exactly 65536 days after 0 is accepted with 65536 windows, so an end on a day boundary
  // adds no day. One millisecond more reaches day 65536, which gives the 65537 days named in the
  // refusal.
  const std::vector<std::int64_t> at_bound = {10, static_cast<std::int64_t>(kMaxWindowCount) * kDayMs};
  const std::vector<std::int64_t> past_bound = {10, static_cast<std::int64_t>(kMaxWindowCount) * kDayMs + 1};
  const auto a = daily_window_range(starts, at_bound);
  check(a.ok() && a.value().count == kMaxWindowCount && a.value().first_day == 0, "the bound itself is accepted");
  const auto b = daily_window_range(starts, past_bound);
  check(!b.ok() && b.refusal().message == "the stays span 65537 days; at most 65536 daily windows are supported",
        "one day more is refused");
  const std::vector<std::int64_t> end_min = {kMin};
  const std::vector<std::int64_t> start_zero = {0};
  const auto c = daily_window_range(start_zero, end_min);
  check(c.ok() && c.value().count == 1, "an end at INT64_MIN is skipped");
}

// Reference result: every two pieces of different users whose overlap, the earlier end minus the
// later start, reaches min_contact. The set removes repeated user pairs.
std::set<PairKey> brute_force(const std::vector<StayPiece>& pieces, std::int64_t min_contact) {
  std::set<PairKey> pairs;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      const StayPiece& a = pieces[i];
      const StayPiece& b = pieces[j];
      if (a.user != b.user && std::min(a.end_ms, b.end_ms) - std::max(a.start_ms, b.start_ms) >= min_contact) {
        pairs.insert(pair_key(a.user, b.user));
      }
    }
  }
  return pairs;
}

void group_sweep() {
  common::Xoshiro256pp rng = common::Xoshiro256pp::from_seed(7);
  bool ok = true;
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t size = 2 + rng.uniform_index(trial % 2 == 0 ? 20 : 200);  // both the small and the swept groups
    const std::int64_t min_contact = 1 + static_cast<std::int64_t>(rng.uniform_index(50));
    std::vector<StayPiece> pieces;
    for (std::size_t k = 0; k < size; ++k) {
      const auto start = static_cast<std::int64_t>(rng.uniform_index(1000));
      const auto length = static_cast<std::int64_t>(rng.uniform_index(200));
      if (length < min_contact) continue;  // the cut drops such pieces
      pieces.push_back({start, start + length, static_cast<std::uint32_t>(rng.uniform_index(12))});
    }
    // The sweep is handed pieces ordered by start, then end, then user.
    std::sort(pieces.begin(), pieces.end(), [](const StayPiece& a, const StayPiece& b) {
      return std::tie(a.start_ms, a.end_ms, a.user) < std::tie(b.start_ms, b.end_ms, b.user);
    });
    std::vector<PairKey> out;
    link_co_present_users(pieces, min_contact, out);
    // The results are compared as sets, so the order of out and any repeated pair in it do not
    // matter.
    ok = ok && std::set<PairKey>(out.begin(), out.end()) == brute_force(pieces, min_contact);
  }
  check(ok, "the group sweep links exactly the pairs overlapping long enough");
}

void degree_sequences() {
  const std::vector<PairKey> pairs = {pair_key(0, 1), pair_key(1, 2), pair_key(1, 5), pair_key(2, 5)};
  // These weights are the degrees of the four pairs: node 1 has 3, nodes 2 and 5 have 2, and node
  // 0 has 1. The total is 8, twice the pair count; 2 comes before 5 because ties go by id.
  const std::vector<std::uint64_t> weights = {1, 3, 2, 0, 0, 2, 0};
  const DegreeSequence from_pairs = degree_sequence_of_pairs(pairs, 7);
  const DegreeSequence from_weights = degree_sequence_of_weights(weights);
  check(from_pairs.nodes == std::vector<std::uint32_t>({1, 2, 5, 0}) && from_pairs.nodes == from_weights.nodes &&
            from_pairs.weights == from_weights.weights && from_pairs.total_weight == 8.0,
        "degree order: weight descending, ties by id, zero weights left out");
  // The zero-weight nodes 3, 4 and 6 come last, in id order.
  check(degree_order(weights) == std::vector<std::uint32_t>({1, 2, 5, 0, 3, 4, 6}), "degree_order keeps every node");
  bool same = true;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    auto a = common::Xoshiro256pp::from_seed(seed);
    auto b = common::Xoshiro256pp::from_seed(seed);
    // Both generators get the same seed, so equal sequences must draw identical graphs.
    same = same && expected_degree_graph(from_pairs, a) == expected_degree_graph(from_weights, b);
  }
  check(same, "both sequences draw the same graphs");
  const std::vector<std::uint64_t> huge = {std::uint64_t{1} << 63, std::uint64_t{1} << 63};
  // Two weights of 2^63 sum to 2^64, which wraps to 0 in uint64, so total_weight must hold 2^64
  // exactly as a double.
  check(degree_sequence_of_weights(huge).total_weight == 0x1p64, "weight sums beyond 64 bits");
}

}  // namespace

int main() {
  day_arithmetic();
  window_bound();
  group_sweep();
  degree_sequences();
  return finish();
}
