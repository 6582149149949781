// The shared worker pool: sizing from the environment, confinement to the
// current pool, and results that do not depend on how the work is split.
#include "core/common/parallel.hpp"
#include "native/check.hpp"

#include <tbb/task_arena.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

using namespace trekora::testing;

namespace {

// Must run before anything touches the pool: the size is read once.
void test_pool_size_from_environment() {
  // main pads the value as " 3 ", so this also shows the count is read despite the surrounding
  // spaces.
  check(trekora::common::thread_count() == 3, "thread_count follows TREKORA_NUM_THREADS");
  const int inside = trekora::common::in_pool([] { return tbb::this_task_arena::max_concurrency(); });
  check(inside == 3, "in_pool runs in an arena of common::thread_count threads");

  // widest keeps the largest arena concurrency any body sees. On failure compare_exchange_weak
  // reloads seen, so the loop ends once widest is at least here.
  std::atomic<int> widest{0};
  trekora::common::parallel_for(1 << 16, 64, [&](std::size_t, std::size_t) {
    const int here = tbb::this_task_arena::max_concurrency();
    int seen = widest.load();
    while (here > seen && !widest.compare_exchange_weak(seen, here)) {}
  });
  // A result of exactly 3 means no body ran in a wider arena.
  check(widest.load() == 3, "common::parallel_for bodies run in the shared arena");
}

void test_dedicated_pool_keeps_nested_work() {
  std::atomic<int> outside{0};
  // The callable's return value comes back out, here the concurrency of the arena it ran in.
  const int top = trekora::common::run_in_dedicated_pool(2, [&] {
    trekora::common::parallel_for(1 << 15, 16, [&](std::size_t, std::size_t) {
      // A helper nested in a dedicated pool's task must not hop to the shared pool.
      trekora::common::parallel_for(256, 1, [&](std::size_t, std::size_t) {
        // This counts the inner bodies that find themselves in an arena of any other size.
        if (tbb::this_task_arena::max_concurrency() != 2) outside.fetch_add(1);
      });
    });
    return tbb::this_task_arena::max_concurrency();
  });
  check(top == 2, "common::run_in_dedicated_pool runs on a pool of the asked size");
  check(outside.load() == 0, "nested helpers stay on the dedicated pool");
}

void test_reduce_is_chunk_ordered() {
  // A floating sum is not associative: the fixed chunks folded in order must
  // give exactly the sequential fold of the same chunks.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-1e12, 1e12);
  std::vector<double> xs(1'000'003);
  // About one value in seven is shrunk by 1e-9. Mixing magnitudes this way makes any regrouping of
  // the additions likely to change the rounded sum.
  for (double& x : xs) x = value(rng) * (rng() % 7 == 0 ? 1e-9 : 1.0);
  const std::size_t chunk = 4096;
  double expected = 0.0;
  // The reference sums each 4096-element chunk left to right, then adds the chunk sums in order.
  // The last chunk is partial, since 1,000,003 is not a multiple of 4096.
  for (std::size_t b = 0; b < xs.size(); b += chunk) {
    double part = 0.0;
    for (std::size_t i = b; i < std::min(xs.size(), b + chunk); ++i) part += xs[i];
    expected += part;
  }
  // Scheduling may differ from run to run, so every one of five runs must match bit for bit.
  for (int repeat = 0; repeat < 5; ++repeat) {
    const double got = trekora::common::parallel_reduce(
        xs.size(), chunk, 0.0,
        [&](std::size_t b, std::size_t e) {
          double part = 0.0;
          for (std::size_t i = b; i < e; ++i) part += xs[i];
          return part;
        },
        [](double acc, double part) { return acc + part; });
    check(got == expected, "common::parallel_reduce folds chunk values in chunk order");
  }
  // With n = 0 the initial 42 comes back unchanged.
  check(trekora::common::parallel_reduce(
            0, 16, 42, [](std::size_t, std::size_t) { return 1; }, [](int a, int b) { return a + b; }) == 42,
        "common::parallel_reduce over nothing is the identity");
}

void test_collect_and_chunks() {
  const std::size_t n = 300'001;
  // Each chunk appends to its own out vector, and the pieces must come back in index order.
  const auto multiples = trekora::common::parallel_collect<std::uint64_t>(
      n, 1000, [](std::size_t b, std::size_t e, std::vector<std::uint64_t>& out) {
        for (std::size_t i = b; i < e; ++i) {
          if (i % 7 == 0) out.push_back(i);
        }
      });
  std::vector<std::uint64_t> expected;
  for (std::size_t i = 0; i < n; i += 7) expected.push_back(i);
  check(multiples == expected, "common::parallel_collect concatenates the pieces in chunk order");

  std::vector<int> owner(n, -1);
  std::atomic<int> calls{0};
  // 300,001 elements in chunks of 1000 make 301 chunks, the last holding only element 300,000.
  trekora::common::parallel_for_chunks(n, 1000, [&](std::size_t c, std::size_t b, std::size_t e) {
    calls.fetch_add(1);
    for (std::size_t i = b; i < e; ++i) owner[i] = static_cast<int>(c);
  });
  bool exact = calls.load() == 301;
  // Chunk c must cover exactly [1000c, 1000c + 1000), checked through the index it stamps on each
  // element.
  for (std::size_t i = 0; i < n; ++i) exact = exact && owner[i] == static_cast<int>(i / 1000);
  check(exact, "common::parallel_for_chunks calls each fixed chunk once");
}

void test_any() {
  check(!trekora::common::parallel_any(0, [](std::size_t) { return true; }),
        "common::parallel_any over nothing is false");
  check(!trekora::common::parallel_any(100'000, [](std::size_t) { return false; }),
        "common::parallel_any without a hit");
  check(trekora::common::parallel_any(100'000, [](std::size_t i) { return i == 99'999; }),
        "common::parallel_any finds the last");
  std::atomic<std::size_t> tested{0};
  // Only index 0 hits, so a count of tested indices below a million shows the remaining work was
  // dropped.
  const bool hit = trekora::common::parallel_any(1'000'000, [&](std::size_t i) {
    tested.fetch_add(1);
    return i == 0;
  });
  check(hit && tested.load() < 1'000'000, "common::parallel_any stops the other tasks after a hit");
}

void test_sorts() {
  std::mt19937_64 rng(11);
  // The sizes cover 0, 1 and 16,385, one past 2^14, as well as large inputs.
  for (const std::size_t n : {0UL, 1UL, 1000UL, 16'385UL, 200'000UL, 1'000'003UL}) {
    // Few distinct keys, so stability is visible.
    std::vector<std::pair<int, std::size_t>> items(n);
    // Keys fall in 0..96 and each is paired with its original index, so the equality with
    // std::stable_sort also checks that equal keys keep index order.
    for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % 97), i};
    auto expected = items;
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), by_key);
    auto got = items;
    trekora::common::parallel_stable_sort(got.begin(), got.end(), by_key);
    check(got == expected, "common::parallel_stable_sort equals std::stable_sort");

    std::vector<std::uint64_t> keys(n);
    for (auto& k : keys) k = rng();
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    trekora::common::parallel_sort(keys.begin(), keys.end());
    check(keys == sorted, "common::parallel_sort equals std::sort");
  }
  // Already sorted and reversed inputs take the merge's split paths at their extremes.
  std::vector<std::pair<int, std::size_t>> skewed(500'000);
  // The first 400,000 elements have key 1 and the last 100,000 key 0, so the whole tail must move
  // ahead while each group keeps its index order.
  for (std::size_t i = 0; i < skewed.size(); ++i) skewed[i] = {i < 400'000 ? 1 : 0, i};
  auto expected = skewed;
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(expected.begin(), expected.end(), by_key);
  trekora::common::parallel_stable_sort(skewed.begin(), skewed.end(), by_key);
  check(skewed == expected, "common::parallel_stable_sort keeps order across skewed halves");
}

void test_invoke() {
  int a = 0, b = 0, c = 0;
  // Each callable writes only its own variable, so they need no synchronisation among themselves.
  trekora::common::parallel_invoke([&] { a = 1; }, [&] { b = 2; }, [&] { c = 3; });
  check(a == 1 && b == 2 && c == 3, "common::parallel_invoke runs every callable");
}

}  // namespace

// A request to stop ends every loop helper with Cancelled, also one that is
// under way (the chunks not yet handed out never run), and leaves the pool
// usable once withdrawn.
void test_cancellation() {
  using trekora::common::Cancelled;
  namespace common = trekora::common;
  // The request is pending before any loop starts. Each helper must still throw, even when its
  // range fits one chunk (8 < 64, 10 < 100).
  common::request_cancellation();
  check(throws<Cancelled>([] { common::parallel_for(1 << 20, 64, [](std::size_t, std::size_t) {}); }),
        "parallel_for stops on a pending request");
  check(throws<Cancelled>([] { common::parallel_for(8, 64, [](std::size_t, std::size_t) {}); }),
        "a loop of one piece stops too");
  check(throws<Cancelled>([] {
          common::parallel_reduce(
              10, 100, 0, [](std::size_t, std::size_t) { return 1; }, std::plus<>());
        }),
        "parallel_reduce of one chunk stops");
  check(throws<Cancelled>(
            [] { common::parallel_collect<int>(1000, 10, [](std::size_t, std::size_t, std::vector<int>&) {}); }),
        "parallel_collect stops");
  // Without this the loop below would throw before chunk 10 could set a new request.
  common::clear_cancellation();

  std::atomic<std::size_t> ran{0};
  // Chunks of size 1, so the request from chunk 10 arrives early in a loop of 100,000 pieces.
  const std::size_t chunks = 100000;
  const bool stopped = throws<Cancelled>([&] {
    common::parallel_for_chunks(chunks, 1, [&](std::size_t c, std::size_t, std::size_t) {
      ran.fetch_add(1);
      if (c == 10) common::request_cancellation();
    });
  });
  // The request is withdrawn before the checks, so the loops that follow can run.
  common::clear_cancellation();
  check(stopped, "a request made while a loop runs stops it");
  // Half is a loose bound that leaves room for chunks already under way when the request came.
  check(ran.load() < chunks / 2, "chunks handed out after the request do not run");

  std::atomic<std::size_t> after{0};
  // After the clear, every one of the 100,000 chunks must run.
  common::parallel_for_chunks(chunks, 1, [&](std::size_t, std::size_t, std::size_t) { after.fetch_add(1); });
  check(after.load() == chunks, "the pool runs whole loops again once the request is withdrawn");
  check(!throws<Cancelled>([] { common::throw_if_cancelled(); }), "no request, no stop");
}

int main() {
  // The last argument 1 overwrites any inherited value. This must come before the first test
  // because the pool size is read only once.
  setenv("TREKORA_NUM_THREADS", " 3 ", 1);
  test_pool_size_from_environment();
  test_dedicated_pool_keeps_nested_work();
  test_reduce_is_chunk_ordered();
  test_collect_and_chunks();
  test_any();
  test_sorts();
  test_invoke();
  test_cancellation();
  return finish();
}
