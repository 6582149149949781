/*
 * Turns grouped visit rows into per-user attack profiles. collect_visit_lists keeps each user's
 * usable rows and gives every distinct location a dense code in order of first appearance.
 * location_centres resolves the H3 centre of each coded location. attack_profiles then emits one
 * element per visit for visit-list attacks, or one weighted element per distinct location for the
 * others, using user_location_profile to count and order a user's locations. The sequential loops
 * poll cancellation once every 1024 users.
 */
#include "core/privacy/profiles.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/h3_cells.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>

namespace trekora::privacy {

namespace {

// Users between two looks at the cancellation flag.
constexpr std::size_t kUsersPerPoll = 1024;

// A signed integer that orders 64-bit floats by their IEEE total order
// (-0.0 before +0.0; the centres of cells are never NaN).
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative value, bits >> 63 is all ones, and shifting it unsigned by one leaves every bit
  // but the sign. The XOR then reverses the magnitude order of negatives and leaves positives
  // unchanged. For -0.0 the key becomes -1, just below +0.0's 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

VisitLists collect_visit_lists(const VisitRows& rows) {
  VisitLists lists;
  const std::size_t users = rows.ranges.user_count();
  lists.starts.reserve(users + 1);
  lists.starts.push_back(0);
  absl::flat_hash_map<std::uint64_t, std::uint64_t> code_of;
  for (std::size_t u = 0; u < users; ++u) {
    if (u % kUsersPerPoll == 0) common::throw_if_cancelled();
    for (const std::uint64_t row : rows.ranges.rows(u)) {
      const std::uint64_t location = rows.location_ids[row];
      // A row is skipped if its valid flag is not exactly 1, its location is kNoValue, or a
      // coordinate is non-finite. A location seen only in skipped rows gets no code.
      if (rows.row_valid[row] != 1 || location == kNoValue || !std::isfinite(rows.latitudes[row]) ||
          !std::isfinite(rows.longitudes[row])) {
        continue;
      }
      // Without time keys every point gets time key 0.
      const std::uint32_t time_key = rows.time_keys ? (*rows.time_keys)[row] : 0;
      // The offered code is the current size of `locations`, so new locations are numbered 0, 1,
      // ... across all users, and a location already seen keeps its code.
      const auto [it, inserted] = code_of.try_emplace(location, lists.locations.size());
      if (inserted) lists.locations.push_back(location);
      lists.points.push_back({location, row, time_key});
      lists.location_codes.push_back(it->second);
    }
    // This closes user u's slice; a user with no usable rows gets an empty one.
    lists.starts.push_back(lists.points.size());
  }
  return lists;
}

LocationCentres location_centres(std::span<const std::uint64_t> locations) {
  const std::size_t n = locations.size();
  LocationCentres centres{std::vector<double>(n), std::vector<double>(n), std::vector<std::uint8_t>(n)};
  // Each index is written by exactly one task, in chunks of at least 4096 locations.
  common::parallel_for(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const bool is_cell = geo::is_valid_h3_cell(locations[c]);
      // Non-cells get NaN centres and is_cell 0, and attack_profiles refuses them for
      // location-weight attacks.
      const geo::LatLngDegrees centre = is_cell ? geo::h3_cell_center(locations[c]) : geo::LatLngDegrees{NAN, NAN};
      centres.lat[c] = centre.lat;
      centres.lng[c] = centre.lng;
      centres.is_cell[c] = is_cell ? 1 : 0;
    }
  });
  return centres;
}

std::vector<LocationCount> user_location_profile(std::span<const std::uint64_t> visit_codes,
                                                 const LocationCentres& centres,
                                                 std::span<const std::uint64_t> locations, bool most_visited_first) {
  std::vector<std::uint64_t> codes(visit_codes.begin(), visit_codes.end());
  // Sorting and then taking run lengths gives one (code, count) per distinct location: codes {3,
  // 1, 3} give (1, 1) and (3, 2).
  std::sort(codes.begin(), codes.end());
  std::vector<LocationCount> profile;
  for (std::size_t i = 0; i < codes.size();) {
    std::size_t j = i + 1;
    while (j < codes.size() && codes[j] == codes[i]) ++j;
    profile.push_back({codes[i], j - i});
    i = j;
  }
  const auto place_key = [&](const LocationCount& entry) {
    return std::tuple(total_order_key(centres.lat[entry.code]), total_order_key(centres.lng[entry.code]),
                      locations[entry.code]);
  };
  std::sort(profile.begin(), profile.end(), [&](const LocationCount& a, const LocationCount& b) {
    // Count descending for home_work, ascending otherwise. Ties fall to centre latitude, then
    // longitude, in total order, then to the location id, so the order does not depend on how
    // codes were assigned.
    if (a.count != b.count) return most_visited_first ? a.count > b.count : a.count < b.count;
    return place_key(a) < place_key(b);
  });
  return profile;
}

common::Result<Profiles> attack_profiles(const VisitLists& visits, PrivacyAttack attack,
                                         const LocationCentres* centres) {
  Profiles profiles;
  const std::size_t users = visits.user_count();
  profiles.starts.reserve(users + 1);
  profiles.starts.push_back(0);

  if (uses_visit_list(attack)) {
    profiles.elements.reserve(visits.points.size());
    // For location and sequence the key is the location code itself.
    profiles.key_count = visits.locations.size();
    // The time attack tells apart visits to one place at different times.
    absl::flat_hash_map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> pair_code;
    // For time the keys are renumbered from 0, one per distinct (location code, time key) pair, in
    // first-seen order.
    if (attack == PrivacyAttack::Time) profiles.key_count = 0;
    for (std::size_t u = 0; u < users; ++u) {
      if (u % kUsersPerPoll == 0) common::throw_if_cancelled();
      for (std::uint64_t i = visits.starts[u]; i < visits.starts[u + 1]; ++i) {
        const ProfilePoint& point = visits.points[i];
        std::uint64_t key = visits.location_codes[i];
        if (attack == PrivacyAttack::Time) {
          key = pair_code.try_emplace(std::pair(key, point.time_key), profiles.key_count).first->second;
          // try_emplace offers key_count as the new code, so getting it back means the pair was
          // new.
          if (key == profiles.key_count) ++profiles.key_count;
        }
        // Visit elements keep their real row, which makes CandidateIndex count visits rather than
        // read the 0.0 weight.
        profiles.elements.push_back({key, point.location, point.row, 0.0});
      }
      profiles.starts.push_back(profiles.elements.size());
    }
    return profiles;
  }

  for (std::size_t c = 0; c < visits.locations.size(); ++c) {
    // One non-cell among all locations refuses the whole call before any profile is built.
    // `centres` is dereferenced here, so it must be non-null for these attacks.
    if (centres->is_cell[c] == 0) return common::refuse(kLocationNotACell);
  }
  profiles.key_count = visits.locations.size();
  const bool home_work = attack == PrivacyAttack::HomeWork;
  for (std::size_t u = 0; u < users; ++u) {
    if (u % kUsersPerPoll == 0) common::throw_if_cancelled();
    const std::span<const std::uint64_t> codes(visits.location_codes.data() + visits.starts[u],
                                               visits.starts[u + 1] - visits.starts[u]);
    std::vector<LocationCount> counts = user_location_profile(codes, *centres, visits.locations, home_work);
    // Descending order means the two most visited locations are kept.
    if (home_work && counts.size() > 2) counts.resize(2);
    const double total = static_cast<double>(codes.size());
    for (const LocationCount& entry : counts) {
      const double count = static_cast<double>(entry.count);
      // Probability uses the share of the user's usable visits: 3 visits of 4 give 0.75. `total`
      // is nonzero whenever `counts` is not empty.
      const double weight = attack == PrivacyAttack::Probability ? count / total : count;
      // Row kNoValue marks the element as weighted, so CandidateIndex takes its weight as the
      // posting value.
      profiles.elements.push_back({entry.code, visits.locations[entry.code], kNoValue, weight});
    }
    profiles.starts.push_back(profiles.elements.size());
  }
  return profiles;
}

}  // namespace trekora::privacy
