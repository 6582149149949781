// What the adversary can know about each user: the user's profile.
//
// Every valid visit of a user (a row with a location, finite coordinates and
// a set validity byte) goes into the user's visit list, in the order of the
// user's positions. Location-weight profiles count those visits per
// location and keep one entry per location, ordered by visit count and then
// by the location's H3 cell centre, so that equal counts still give one
// order.
//
// Locations are coded densely (0, 1, ... in order of first appearance) once
// per call: matching compares codes, and the ids come back only for output.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/privacy/attack.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace trekora::privacy {

// Marks a row without a location, and the row of a location-weight element.
inline constexpr std::uint64_t kNoValue = std::numeric_limits<std::uint64_t>::max();

// The per-row input of the profiles; every span covers the same rows, and
// `ranges` has been validated against them.
struct VisitRows {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const std::uint64_t> location_ids;
  std::span<const std::uint8_t> row_valid;
  std::optional<std::span<const std::uint32_t>> time_keys;
  grouping::UserRanges ranges;
};

// One valid visit.
struct ProfilePoint {
  std::uint64_t location;
  std::uint64_t row;
  std::uint32_t time_key;  // 0 without time keys
};

// The visit lists of all users, in user order.
struct VisitLists {
  std::vector<std::uint64_t> starts;          // user u: points [starts[u], starts[u + 1])
  std::vector<ProfilePoint> points;
  std::vector<std::uint64_t> location_codes;  // the dense code of each point's location
  std::vector<std::uint64_t> locations;       // the location id of each code

  std::size_t user_count() const { return starts.size() - 1; }
};

VisitLists collect_visit_lists(const VisitRows& rows);

// The centre of each coded location's H3 cell, in degrees; `is_cell` is 0
// for a location id that is not a valid cell (its centre is NaN).
struct LocationCentres {
  std::vector<double> lat;
  std::vector<double> lng;
  std::vector<std::uint8_t> is_cell;
};
LocationCentres location_centres(std::span<const std::uint64_t> locations);

// One entry of a location-weight profile before weighting.
struct LocationCount {
  std::uint64_t code;
  std::uint64_t count;
};

// The visit counts per location of one user (given as the location codes of
// its visits), ascending by count, then by centre latitude, then by centre
// longitude, then by location id. With `most_visited_first` the counts
// descend instead and the other keys keep their direction.
std::vector<LocationCount> user_location_profile(std::span<const std::uint64_t> visit_codes,
                                                 const LocationCentres& centres,
                                                 std::span<const std::uint64_t> locations,
                                                 bool most_visited_first = false);

// A profile element as matching sees it.
struct ProfileElement {
  std::uint64_t key;       // what candidates are matched on: the location code, or
                           // the (location, time key) code for the time attack
  std::uint64_t location;  // location id
  std::uint64_t row;       // input row; kNoValue for location weights
  double weight;           // location weights only
};

struct Profiles {
  std::vector<std::uint64_t> starts;
  std::vector<ProfileElement> elements;
  std::uint64_t key_count = 0;

  std::size_t user_count() const { return starts.size() - 1; }
  std::span<const ProfileElement> of(std::size_t user) const {
    return std::span<const ProfileElement>(elements).subspan(starts[user], starts[user + 1] - starts[user]);
  }
};

// The profiles `attack` matches on. Location-weight attacks need the
// centres, and refuse a location id that is not an H3 cell.
common::Result<Profiles> attack_profiles(const VisitLists& visits, PrivacyAttack attack,
                                         const LocationCentres* centres);

// "privacy location ID must be a valid H3 cell"
inline constexpr const char* kLocationNotACell = "privacy location ID must be a valid H3 cell";

}  // namespace trekora::privacy
