// The distinct (user, day, location) triples are found by sorting the valid
// rows; each (user, day) is then one run whose length is its k. A sort gives
// the same triples as any merge of per-range sets, whatever the split.
#include "core/collective/daily_locations.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>

namespace trekora::collective {

std::int64_t utc_day_of_us(std::int64_t t) noexcept {
  constexpr std::int64_t us_per_day = 86400000000;
  const std::int64_t quotient = t / us_per_day;
  return (t % us_per_day < 0) ? quotient - 1 : quotient;
}

namespace {

struct UserDayLocation {
  std::int64_t day;
  std::uint32_t user;
  std::uint32_t location;

  friend bool operator==(const UserDayLocation&, const UserDayLocation&) = default;
};

}  // namespace

common::Result<DailyLocationHistogram> daily_unique_location_histogram(const DailyVisits& visits) {
  const std::size_t n = visits.user_codes.size();
  if (visits.location_codes.size() != n || visits.days.size() != n) {
    return common::refuse("all daily-location columns must have the same length");
  }
  std::vector<UserDayLocation> triples = common::parallel_collect<UserDayLocation>(
      n, 1 << 16, [&](std::size_t begin, std::size_t end, std::vector<UserDayLocation>& out) {
        for (std::size_t i = begin; i < end; ++i) {
          if (!visits.users_valid.is_valid(i) || !visits.locations_valid.is_valid(i) ||
              !visits.times_valid.is_valid(i)) {
            continue;
          }
          out.push_back({visits.days[i], visits.user_codes[i], visits.location_codes[i]});
        }
      });
  parallel_radix_sort_by_key<3>(triples, [](const UserDayLocation& v, std::size_t word) {
    return word == 0   ? std::uint64_t{v.user}
           : word == 1 ? static_cast<std::uint64_t>(v.day) ^ (std::uint64_t{1} << 63)
                       : std::uint64_t{v.location};
  });
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());

  // k never exceeds the number of distinct triples.
  std::vector<std::uint64_t> user_days_with;  // index k
  for (std::size_t i = 0; i < triples.size();) {
    std::size_t j = i + 1;
    while (j < triples.size() && triples[j].user == triples[i].user && triples[j].day == triples[i].day) ++j;
    const std::size_t k = j - i;
    if (user_days_with.size() <= k) user_days_with.resize(k + 1, 0);
    ++user_days_with[k];
    i = j;
  }
  DailyLocationHistogram histogram;
  for (std::size_t k = 1; k < user_days_with.size(); ++k) {
    if (user_days_with[k] == 0) continue;
    histogram.k.push_back(k);
    histogram.user_days.push_back(user_days_with[k]);
  }
  return histogram;
}

}  // namespace trekora::collective
