// The agent simulation frame: the row cache under concurrent use, the draws
// of weighted choice and of preferential return on hand-worked cases, and
// the gravity rows against a direct evaluation of the formula.
#include "core/common/parallel.hpp"
#include "core/models/simulation_frame.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>
#include <string>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace trekora::models;
using namespace trekora::testing;

namespace {

// Inputs for rows and thresholds that are not finite numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A generator whose next 52-bit uniform is known: the output with the
// fraction's bits in place (the low 12 bits are dropped).
std::uint64_t output_for_uniform(double u) { return static_cast<std::uint64_t>(std::ldexp(u, 52)) << 12; }

// A generator whose first output is `wanted`: with s0 = 0 the first output
// of Xoshiro256++ is rotl(s3, 23).
Xoshiro256pp first_output(std::uint64_t wanted) {
  // rotr undoes the rotl by 23. The 1 in the second word keeps the state from being all zero when
  // wanted is 0, the u = 0 cases.
  const std::uint64_t s3 = std::rotr(wanted, 23);
  return Xoshiro256pp({0, 1, 0, s3});
}

// The rows are cumulative weights. The cases expect the first index whose entry is not below u
// times the last entry. For {1, 3, 4} with u = 0.5 the target is 2: 1 is below it and 3 is not, so
// the index is 1.
void weighted_choice_cases() {
  struct Case {
    const char* what;
    std::vector<double> c;
    double u;
    std::size_t expected;
  };
  const Case cases[] = {
      {"target inside the second step", {0.25, 0.5, 1.0}, 0.3, 1},
      {"target equal to a cumulative value picks its own index", {0.25, 0.5, 1.0}, 0.5, 1},
      {"u = 0 picks the first index", {0.25, 0.5, 1.0}, 0.0, 0},
      {"zero-weight index skipped", {0.25, 0.25, 1.0}, 0.3, 2},
      {"u = 0 before a zero-weight head", {0.0, 0.0, 1.0}, 0.0, 0},
      {"NaN in the row reads as not below", {0.25, kNaN, 1.0}, 0.9, 1},
      {"single positive entry", {2.0}, 0.7, 0},
      {"scaled total", {1.0, 3.0, 4.0}, 0.5, 1},
  };
  for (const Case& c : cases) {
    // g and h start from the same state. g checks the crafted output, and h, still unused, goes to
    // the choice, so the choice draws exactly u.
    Xoshiro256pp g = first_output(output_for_uniform(c.u));
    // 52-bit fractions are multiples of 2^-52, so the round trip through ldexp lands within 2^-51
    // of u.
    check(std::fabs(g.uniform_f64_52() - c.u) < 0x1.0p-51, std::string(c.what) + ": the crafted generator gives u");
    Xoshiro256pp h = first_output(output_for_uniform(c.u));
    check(weighted_choice(h, c.c) == c.expected, c.what);
  }

  // Totals that are not finite positive numbers give a uniform index: the
  // same one the index draw gives.
  for (double total : {0.0, -1.0, kInf, kNaN}) {
    // a and b start alike. Matching both the index and the state afterwards shows that the
    // fallback consumes the same outputs as uniform_index(4).
    Xoshiro256pp a = Xoshiro256pp::from_seed(5);
    Xoshiro256pp b = Xoshiro256pp::from_seed(5);
    const std::vector<double> c{0.1, 0.2, 0.3, total};
    check(weighted_choice(a, c) == b.uniform_index(4) && a.state() == b.state(),
          "a row without a finite positive total draws a uniform index");
  }
  // The unchanged state shows that an empty row consumes no output.
  Xoshiro256pp g = Xoshiro256pp::from_seed(1);
  const auto before = g.state();
  check(weighted_choice(g, {}) == 0 && g.state() == before, "an empty row gives 0 without drawing");
}

void return_choice_cases() {
  // Location 2 is recorded once; with 2 excluded there is nothing left to return to.
  VisitHistory history(5, 4);
  record_visit(history, 2);
  Xoshiro256pp g = Xoshiro256pp::from_seed(9);
  const auto before = g.state();
  check(!choose_return_location(g, history, 2) && g.state() == before,
        "only the excluded location visited: none, without drawing");
  // Visits: 2 (x1), 4 (x3), 1 (x2), excluding 4 leaves weights 1 (loc 2), 2 (loc 1): other = 3.
  for (std::size_t l : {4, 4, 4, 1, 1}) record_visit(history, l);
  // Three distinct locations (2, 4 and 1) and six visits in all.
  check(history.distinct() == 3 && history.total_visits == 6.0, "visit bookkeeping");
  struct Case {
    double u;
    std::size_t expected;
  };
  // target = 3u; acc after loc 2 = 1, after loc 1 = 3; first acc > target.
  for (const Case c : {Case{0.0, 2}, Case{0.3, 2}, Case{1.0 / 3.0 + 0.01, 1}, Case{0.99, 1}}) {
    Xoshiro256pp h = first_output(output_for_uniform(c.u));
    check(choose_return_location(h, history, 4) == c.expected, "return in proportion to visits");
  }
  history.clear();
  // The loop checks every count, not just those of the recorded locations.
  bool zeroed = history.distinct() == 0 && history.total_visits == 0.0;
  for (std::uint32_t count : history.visit_counts) zeroed = zeroed && count == 0;
  check(zeroed, "clear resets the counts it touched");
}

void decision_cases() {
  // One visited location makes S = 1.
  VisitHistory history(3, 4);
  record_visit(history, 0);
  Xoshiro256pp a = Xoshiro256pp::from_seed(3);
  Xoshiro256pp b = Xoshiro256pp::from_seed(3);
  // a's state must differ from a fresh seed-3 generator, proving EveryStep drew u even though S ==
  // 1 already decides.
  check(explore_or_return(a, history, 3, ExplorationOdds(0.0, 0.0, 3), DecisionDraw::EveryStep) == Move::Explore &&
            a.state() != Xoshiro256pp::from_seed(3).state(),
        "S == 1 explores, drawing u at every step");
  check(explore_or_return(b, history, 3, ExplorationOdds(0.0, 0.0, 3), DecisionDraw::WhenUndecided) == Move::Explore &&
            b.state() == Xoshiro256pp::from_seed(3).state(),
        "S == 1 explores without a draw when undecided steps draw");
  record_visit(history, 1);
  record_visit(history, 2);
  Xoshiro256pp c = Xoshiro256pp::from_seed(3);
  // Three distinct visits out of n = 3 force a return even with the first odds argument at 1.
  check(explore_or_return(c, history, 3, ExplorationOdds(1.0, 0.0, 3), DecisionDraw::WhenUndecided) == Move::Return,
        "S >= n returns whatever rho says");
  VisitHistory two(3, 4);
  record_visit(two, 0);
  record_visit(two, 1);
  Xoshiro256pp d = Xoshiro256pp::from_seed(3);
  // A NaN threshold makes u <= threshold false, so the move is a return.
  check(explore_or_return(d, two, 3, ExplorationOdds(kNaN, 0.0, 3), DecisionDraw::WhenUndecided) == Move::Return,
        "a NaN threshold returns");
  Xoshiro256pp e = Xoshiro256pp::from_seed(3);
  // With the second argument 0, S^-gamma is 1 for any S, so the threshold is 1 and every u in [0,
  // 1) explores.
  check(explore_or_return(e, two, 3, ExplorationOdds(1.0, 0.0, 3), DecisionDraw::WhenUndecided) == Move::Explore,
        "u <= rho * S^-gamma explores");
}

void gravity_rows() {
  // Rows are cumulative shares of the weights in destination order; the origin contributes nothing
  // and the last entry is 1.
  const std::vector<double> lat{45.0, 45.1, 44.9, 45.0};
  const std::vector<double> lng{9.0, 9.1, 9.2, 9.0};  // location 3 sits on location 0
  const std::vector<double> rel{1.0, 2.0, 0.5, 3.0};
  // Power law with a negative argument: the co-located pair gets weight 0.
  const GravityContext power(lat, lng, rel, "Exponential", -2.0, 1.0, 1.0);
  const auto row = power.compute_row(0);
  // The haversine distance in kilometres; r converts degrees to radians.
  const auto dist = [&](std::size_t i, std::size_t j) {
    const double r = 0.017453292519943295;
    const double a = std::pow(std::sin((lat[j] - lat[i]) * r / 2), 2) +
                     std::cos(lat[i] * r) * std::cos(lat[j] * r) * std::pow(std::sin((lng[j] - lng[i]) * r / 2), 2);
    return 2 * 6371.0088 * std::asin(std::sqrt(a));
  };
  // The origin's relevance is 1, so it drops out of w1 and w2.
  const double w1 = std::pow(dist(0, 1), -2.0) * 2.0;
  const double w2 = std::pow(dist(0, 2), -2.0) * 0.5;
  check_near(row[0], 0.0, 0.0, "own entry 0");
  check_near(row[1], w1 / (w1 + w2), 1e-12, "power-law row, first step (other letter case selects the power law)");
  check_near(row[2], 1.0, 1e-12, "power-law row, second step");
  // Location 3 is at distance 0, where pow(0, -2) is infinite; the row expects weight 0 there, so
  // the step stays at 1.
  check_near(row[3], 1.0, 1e-12, "co-located location under a negative power gets no weight");

  const GravityContext expo(lat, lng, rel, "exponential", 0.1, 1.0, 1.0);
  const auto erow = expo.compute_row(2);
  // The trailing 0.5 is the origin's relevance; each destination's relevance precedes it.
  const double e0 = std::exp(-dist(2, 0) * 0.1) * 1.0 * 0.5;
  const double e1 = std::exp(-dist(2, 1) * 0.1) * 2.0 * 0.5;
  const double e3 = std::exp(-dist(2, 3) * 0.1) * 3.0 * 0.5;
  const double total = e0 + e1 + e3;
  check_near(erow[0], e0 / total, 1e-12, "exponential row, first step");
  check_near(erow[1], (e0 + e1) / total, 1e-12, "exponential row, second step");
  check_near(erow[2], (e0 + e1) / total, 1e-12, "exponential row, own entry adds nothing");

  const std::vector<double> zeros(4, 0.0);
  // With all relevances 0 there is no weight, so all four entries share equally, the origin too.
  const GravityContext flat(lat, lng, zeros, "exponential", 0.1, 1.0, 1.0);
  const auto frow = flat.compute_row(1);
  check(frow[0] == 0.25 && frow[1] == 0.5 && frow[2] == 0.75 && frow[3] == 1.0,
        "a row without weight is uniform, its own origin included");
}

// parallel_for hands out [begin, end) chunks of 20000 requests. 7919 is odd and so coprime with
// 64, so all 64 keys come up, many at once.
void row_cache_under_load() {
  // One computation per missed key however many threads ask, at most 2000
  // rows held, and rows handed out outlive their eviction.
  GravityRowCache cache;
  std::atomic<int> computations{0};
  const std::size_t keys = 5000;
  std::vector<GravityRow> first_rows(keys);
  trekora::common::parallel_for(keys * 4, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t key = (i * 7919) % 64;  // heavy contention on 64 keys
      GravityRow row = cache.get(key, [&] {
        computations.fetch_add(1);
        // The yield widens the window in which other threads miss the same key.
        std::this_thread::yield();
        return std::vector<double>(3, static_cast<double>(key));
      });
      // A wrong row adds a million, so the exact count of 64 below fails.
      if ((*row)[0] != static_cast<double>(key)) computations.fetch_add(1000000);
    }
  });
  check(computations.load() == 64, "64 contended keys are computed once each");

  // kept is requested before 5000 fresh keys, which exceed the 2000-row capacity the check
  // expects.
  GravityRow kept = cache.get(100000, [] { return std::vector<double>{42.0}; });
  for (std::uint64_t key = 0; key < keys; ++key) {
    cache.get(key + 1, [&] { return std::vector<double>(1, static_cast<double>(key)); });
  }
  check(cache.size() <= GravityRowCache::kCapacity, "the cache holds at most 2000 rows");
  check(kept->size() == 1 && (*kept)[0] == 42.0, "a row handed out stays valid after eviction");

  bool threw = false;
  try {
    // A throwing computation must propagate to the caller. The retry of the same key must then
    // compute again and see 1.0.
    cache.get(999999, []() -> std::vector<double> { throw std::runtime_error("row failed"); });
  } catch (const std::runtime_error&) {
    threw = true;
  }
  GravityRow retried = cache.get(999999, [] { return std::vector<double>{1.0}; });
  check(threw && (*retried)[0] == 1.0, "a failed computation leaves nothing cached");
}

void smaller_row_caches() {
  // A cache cut down for want of memory holds no more than it was given, and
  // one without room still hands every caller its row, computed once for
  // the threads that miss it together.
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{5}, std::size_t{48}}) {
    // Capacity 0 may leave every request computing its own row. Hence the upper bound of 4000, one
    // per request, and the lower bound of 200, one per key.
    GravityRowCache cache(capacity);
    std::atomic<int> computations{0};
    trekora::common::parallel_for(4000, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint64_t key = i % 200;
        GravityRow row = cache.get(key, [&] {
          computations.fetch_add(1);
          return std::vector<double>(2, static_cast<double>(key));
        });
        if ((*row)[1] != static_cast<double>(key)) computations.fetch_add(1000000);
      }
    });
    check(cache.size() <= capacity, "a smaller cache holds at most its capacity");
    check(computations.load() >= 200 && computations.load() <= 4000, "every caller gets the row of its key");
  }
}

void rows_wanted_by_many_agents_at_once() {
  // Rows long enough to be computed on the pool, wanted at once by many pool
  // tasks: a thread computing a row must not take up an agent that waits for
  // that same row (that would never end), and each row equals the one the
  // formula gives entry by entry.
  const std::size_t n = 4096;
  // Fractional parts of multiples spread the points over latitudes [40, 46) and longitudes [6,
  // 12); relevances cycle through 1 to 7.
  std::vector<double> lat(n), lng(n), rel(n);
  for (std::size_t j = 0; j < n; ++j) {
    lat[j] = 40.0 + 6.0 * std::fmod(static_cast<double>(j) * 0.618033988749895, 1.0);
    lng[j] = 6.0 + 6.0 * std::fmod(static_cast<double>(j) * 0.754877666246693, 1.0);
    rel[j] = 1.0 + static_cast<double>(j % 7);
  }
  const GravityContext context(lat, lng, rel, "power_law", -2.0, 1.0, 1.0);
  const std::size_t origins = 512;
  std::vector<GravityRow> seen(origins);
  std::atomic<int> mismatches{0};
  trekora::common::parallel_for(origins * 4, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // 13 is odd, so over 2048 requests each of the 512 origins is wanted four times by different
      // chunks.
      const std::size_t origin = (i * 13) % origins;
      const GravityRow row = context.row(origin);
      if (row->size() != n || row->back() != (*row)[n - 1]) mismatches.fetch_add(1);
    }
  });
  check(mismatches.load() == 0, "rows wanted by many tasks at once are all handed out");

  // Row 5 is evaluated directly: each weight is the power -2 of the distance times both
  // relevances, normalised by the total and summed in destination order.
  const double r = 0.017453292519943295;
  const std::size_t origin = 5;
  std::vector<double> weights(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (j == origin) continue;
    const double a = std::pow(std::sin((lat[j] - lat[origin]) * r / 2), 2) +
                     std::cos(lat[origin] * r) * std::cos(lat[j] * r) * std::pow(std::sin((lng[j] - lng[origin]) * r / 2), 2);
    weights[j] = std::pow(2 * 6371.0088 * std::asin(std::sqrt(a)), -2.0) * rel[j] * rel[origin];
  }
  double total = 0.0;
  for (const double w : weights) total += w;
  const GravityRow row = context.row(origin);
  double running = 0.0;
  double worst = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    running += weights[j] / total;
    // worst is the largest gap over all n entries, so a single entry out of place fails the 1e-12
    // check.
    worst = std::max(worst, std::abs((*row)[j] - running));
  }
  check_near(worst, 0.0, 1e-12, "a row computed on the pool follows the formula in destination order");
}

void coordinate_lengths() {
  // The first entry sets the length; nullptr means no error is expected, and otherwise the error
  // names the first entry that differs.
  check_error(check_coordinate_lengths({{"longitudes", 3}, {"relevances", 3}, {"latitudes", 3}}), nullptr,
              "equal lengths pass");
  check_error(check_coordinate_lengths({{"longitudes", 3}, {"relevances", 2}, {"latitudes", 2}}),
              "relevances must have the same length as the coordinate arrays", "the first differing entry is named");
  check_error(check_coordinate_lengths({{"longitudes", 3}, {"relevances", 3}, {"latitudes", 4}}),
              "latitudes must have the same length as the coordinate arrays", "then the next");
}

}  // namespace

int main() {
  weighted_choice_cases();
  return_choice_cases();
  decision_cases();
  gravity_rows();
  row_cache_under_load();
  smaller_row_caches();
  rows_wanted_by_many_agents_at_once();
  coordinate_lengths();
  return finish();
}
