// The null-model summaries of the tie classification alone: the overlap tail
// buffer against a full sort of every value it was offered (both sides, with
// compactions along the way), the persistence histogram's quantile, and the
// nearest rank.
#include "core/copresence/tie_classification.hpp"
#include "core/copresence/ties.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace trekora;
using namespace trekora::copresence;
using namespace trekora::testing;

namespace {

void nearest_rank() {
  struct Case {
    std::uint64_t total;
    double p_rnd;
    std::uint64_t rank;
  };
  // min(total - 1, max(ceil((1 - p) total) - 1, 0)).
  const Case cases[] = {{10, 0.25, 7}, {10, 0.0, 9}, {10, 1.0, 0}, {1, 0.5, 0}, {3, 0.5, 1}, {200, 0.05, 189}};
  for (const Case& c : cases) {
    check(nearest_rank_index(c.total, c.p_rnd) == c.rank,
          "nearest rank of " + std::to_string(c.total) + " values at p " + std::to_string(c.p_rnd));
  }
}

void histogram() {
  // Nine null persistence values of 0.1 and one of 0.2 (W = 10).
  PersistenceHistogram counts;
  counts[std::bit_cast<std::uint32_t>(0.1F)] = 9;
  counts[std::bit_cast<std::uint32_t>(0.2F)] = 1;
  check(histogram_quantile(counts, 0.25) == 0.1F, "p 0.25: rank 7 of ten is 0.1");
  check(histogram_quantile(counts, 0.0) == 0.2F, "p 0: the largest value");
  check(histogram_quantile(counts, 1.0) == 0.1F, "p 1: the smallest value");
}

// Offers `values` in uneven chunks, as replicas and the merge do, and
// compares the quantile with the sorted values.
void tail_against_sort(std::uint64_t node_count, std::uint64_t replicas, double p_rnd, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Few distinct values, so that ties at the quantile occur.
  std::uniform_int_distribution<int> level(0, 400);
  std::uniform_int_distribution<std::size_t> chunk(1, 70000);
  const std::uint64_t pairs = node_count * (node_count - 1) / 2;
  const std::size_t total = static_cast<std::size_t>(std::min<std::uint64_t>(pairs * replicas, 400000));
  std::vector<float> all(total);
  for (float& v : all) v = static_cast<float>(level(rng)) / 400.0F;
  NullTailBuffer tail = empty_null_tail(node_count, replicas, p_rnd);
  std::size_t compactions_seen = 0;
  for (std::size_t begin = 0; begin < all.size();) {
    const std::size_t end = std::min(all.size(), begin + chunk(rng));
    const std::size_t before = tail.values.size() + (end - begin);
    tail.total += end - begin;
    append_null_values(tail, std::span<const float>(all).subspan(begin, end - begin));
    compactions_seen += tail.values.size() < before ? 1 : 0;
    begin = end;
  }
  std::sort(all.begin(), all.end());
  const float want = all[nearest_rank_index(all.size(), p_rnd)];
  const std::string what = "tail quantile at p " + std::to_string(p_rnd) + " over " + std::to_string(all.size());
  check(null_tail_quantile(tail, p_rnd) == want, what);
  if (all.size() > std::max<std::uint64_t>(2 * tail.keep, 65536)) check(compactions_seen > 0, what + ": compacted on the way");
}

void tail_buffer() {
  for (const double p : {0.0, 0.01, 0.05, 0.3, 0.5, 0.51, 0.9, 0.99, 1.0}) {
    tail_against_sort(40, 300, p, 1);  // 780 pairs x 300 replicas: 234000 values
    tail_against_sort(5, 3, p, 2);     // 30 values, never compacted
  }
  // 2^32 nodes: the capacity saturates at 2^64 - 1, and half of it is kept.
  const NullTailBuffer tail = empty_null_tail(std::uint64_t{1} << 32, 1000, 0.5);
  check(tail.keep >= (std::uint64_t{1} << 63), "a capacity beyond 64 bits keeps (never compacts) half of it");
  NullTailBuffer shape = empty_null_tail(10, 4, 0.75);
  // 45 pairs x 4 replicas = 180; ceil(0.25 x 180) + 2 = 47 smallest values.
  check(!shape.keep_largest && shape.keep == 47, "p above 0.5 keeps the smallest values");
}

}  // namespace

int main() {
  nearest_rank();
  histogram();
  tail_buffer();
  return finish();
}
