// Visits are packed as (user << 32 | location) and sorted, which groups each
// user's distinct locations in ascending order; every pair of a user's list
// is one more user for that pair. Pairs are packed the same way
// (first << 32 | second) into a buffer that is sorted and counted into runs
// whenever it fills, and the runs are merged into the sorted counts so far:
// the counts come out in pair order, and memory stays bounded by the
// distinct pairs plus one buffer.
#include "core/collective/interest_network.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <algorithm>
#include <limits>

namespace trekora::collective {

namespace {

constexpr std::size_t kPairBuffer = std::size_t{1} << 22;

// Distinct pairs in ascending order with their user counts.
struct PairCounts {
  std::vector<std::uint64_t> pairs;
  std::vector<std::uint64_t> users;

  // Adds the sorted pairs of `batch`, one user each.
  void absorb(const std::vector<std::uint64_t>& batch) {
    std::vector<std::uint64_t> merged_pairs;
    std::vector<std::uint64_t> merged_users;
    merged_pairs.reserve(pairs.size() + batch.size());
    merged_users.reserve(pairs.size() + batch.size());
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint64_t steps = 0;
    while (i < pairs.size() || j < batch.size()) {
      if ((++steps & 0xFFFF) == 0) common::throw_if_cancelled();  // the counts so far can be large
      if (j == batch.size() || (i < pairs.size() && pairs[i] < batch[j])) {
        merged_pairs.push_back(pairs[i]);
        merged_users.push_back(users[i]);
        ++i;
        continue;
      }
      const std::uint64_t pair = batch[j];
      std::uint64_t count = 0;
      if (i < pairs.size() && pairs[i] == pair) count = users[i++];
      for (; j < batch.size() && batch[j] == pair; ++j) ++count;
      merged_pairs.push_back(pair);
      merged_users.push_back(count);
    }
    pairs.swap(merged_pairs);
    users.swap(merged_users);
  }
};

// Refuses, before any pair is formed, a network whose distinct pairs could
// not be held: at most k (k - 1) / 2 per user of k distinct locations, and at
// most L (L - 1) / 2 over the L distinct locations of all users (counted only
// when the first bound is too large). `visits` is sorted and free of
// duplicates.
void ensure_pairs_allocatable(const std::vector<std::uint64_t>& visits) {
  // The counts so far and their merge with a batch (pair and users each),
  // then the output columns beside the counts.
  constexpr std::uint64_t kBytesPerPair = 4 * sizeof(std::uint64_t);
  constexpr const char* kWhat = "the location pairs of the interest network";
  const auto pairs_of = [](std::uint64_t k) { return static_cast<unsigned __int128>(k) * (k - (k != 0)) / 2; };
  const auto saturated = [](unsigned __int128 v) {
    return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(v);
  };
  unsigned __int128 per_user = 0;
  for (std::size_t start = 0; start < visits.size();) {
    std::size_t end = start + 1;
    while (end < visits.size() && (visits[end] >> 32) == (visits[start] >> 32)) ++end;
    per_user += pairs_of(end - start);
    start = end;
  }
  try {
    common::ensure_allocatable(saturated(per_user), kBytesPerPair, kWhat);
    return;
  } catch (const common::AllocationFailure&) {
    // Users sharing few locations can still fit: bound by the locations.
  }
  std::vector<std::uint32_t> locations(visits.size());
  for (std::size_t i = 0; i < visits.size(); ++i) locations[i] = static_cast<std::uint32_t>(visits[i]);
  std::sort(locations.begin(), locations.end());
  const auto distinct = static_cast<std::uint64_t>(std::unique(locations.begin(), locations.end()) - locations.begin());
  common::ensure_allocatable(saturated(std::min(per_user, pairs_of(distinct))), kBytesPerPair, kWhat);
}

}  // namespace

common::Result<InterestNetwork> interest_network(std::span<const std::uint32_t> user_codes,
                                                 std::span<const std::uint32_t> location_ranks) {
  if (user_codes.size() != location_ranks.size()) {
    return common::refuse("user_codes and location_ranks must have the same length");
  }
  std::vector<std::uint64_t> visits(user_codes.size());
  for (std::size_t i = 0; i < visits.size(); ++i) {
    visits[i] = (std::uint64_t{user_codes[i]} << 32) | location_ranks[i];
  }
  const auto itself = [](std::uint64_t key, std::size_t) { return key; };
  radix_sort_by_key<1>(visits, itself);
  visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
  ensure_pairs_allocatable(visits);

  PairCounts counts;
  std::vector<std::uint64_t> buffer;
  const auto flush = [&] {
    radix_sort_by_key<1>(buffer, itself);
    counts.absorb(buffer);
    buffer.clear();
  };
  for (std::size_t start = 0; start < visits.size();) {
    std::size_t end = start + 1;
    while (end < visits.size() && (visits[end] >> 32) == (visits[start] >> 32)) ++end;
    for (std::size_t x = start; x < end; ++x) {
      common::throw_if_cancelled();  // a user's pairs are quadratic in the user's locations
      const std::uint64_t first = visits[x] << 32;
      for (std::size_t y = x + 1; y < end; ++y) {
        buffer.push_back(first | (visits[y] & 0xFFFFFFFFu));
        if (buffer.size() == kPairBuffer) flush();
      }
    }
    start = end;
  }
  flush();
  std::vector<std::uint64_t>().swap(visits);

  InterestNetwork network;
  network.first.reserve(counts.pairs.size());
  network.second.reserve(counts.pairs.size());
  for (const std::uint64_t pair : counts.pairs) {
    network.first.push_back(static_cast<std::uint32_t>(pair >> 32));
    network.second.push_back(static_cast<std::uint32_t>(pair & 0xFFFFFFFFu));
  }
  network.users = std::move(counts.users);
  return network;
}

}  // namespace trekora::collective
