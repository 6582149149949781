// Visit counts per location of one user.
//
// A location is a `LocationKey` (the bit patterns of latitude and longitude).
// The table keeps its entries in the order of first sight, so any pass over
// them (the entropy sum, a tie-break scan) follows the user's rows and never
// the hash map's iteration order: results are the same in every process and
// at every pool size.
#pragma once

#include "core/measures/frame.hpp"

#include <bit>
#include <cstdint>
#include <vector>

namespace trekora::measures {

// One location of a user and the number of its rows there.
struct LocationCount {
  double latitude = 0.0;
  double longitude = 0.0;
  std::uint64_t count = 0;
};

class LocationCounts {
 public:
  // Room for `rows` distinct locations, so the table never grows while filled.
  explicit LocationCounts(std::size_t rows) {
    if (rows > 0) {
      slot_of_.reserve(rows);
      entries_.reserve(rows);
    }
  }

  void add(double latitude, double longitude) {
    const auto [it, inserted] = slot_of_.try_emplace(LocationKey::of(latitude, longitude), entries_.size());
    if (inserted) {
      entries_.push_back({latitude, longitude, 1});
    } else {
      ++entries_[it->second].count;
    }
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // In order of first sight.
  const std::vector<LocationCount>& entries() const { return entries_; }
  std::vector<LocationCount> take_entries() && { return std::move(entries_); }

 private:
  LocationMap<std::size_t> slot_of_;
  std::vector<LocationCount> entries_;
};

// The IEEE 754 total order of doubles as a signed integer: -NaN < -inf <
// negatives < -0.0 < 0.0 < positives < inf < NaN.
inline std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Location order of the frequency measures: more rows first, then the smaller
// latitude, then the smaller longitude (total order). Strict among the
// entries of one table, whose keys are distinct.
inline bool more_visited(const LocationCount& a, const LocationCount& b) {
  if (a.count != b.count) return a.count > b.count;
  const std::int64_t a_lat = total_order_key(a.latitude), b_lat = total_order_key(b.latitude);
  if (a_lat != b_lat) return a_lat < b_lat;
  return total_order_key(a.longitude) < total_order_key(b.longitude);
}

}  // namespace trekora::measures
