// Temporary stand-in for the shared measure frame.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

namespace trekora::measures {

struct LocationKey {
  std::uint64_t latitude_bits = 0;
  std::uint64_t longitude_bits = 0;
  static LocationKey of(double latitude, double longitude) {
    return {std::bit_cast<std::uint64_t>(latitude), std::bit_cast<std::uint64_t>(longitude)};
  }
  friend bool operator==(const LocationKey&, const LocationKey&) = default;
};

struct LocationKeyHash {
  std::size_t operator()(const LocationKey& key) const {
    constexpr std::uint64_t k = 0x517cc1b727220a95ULL;
    std::uint64_t h = key.latitude_bits * k;
    h = (std::rotl(h, 5) ^ key.longitude_bits) * k;
    return static_cast<std::size_t>(h);
  }
};

// Row validity: one byte per row, empty when every row is valid.
using RowMask = std::span<const std::uint8_t>;

inline bool row_valid(RowMask mask, std::uint64_t row) { return mask.empty() || mask[row] != 0; }

// Coordinate columns with their row validity (both columns' nulls).
struct CoordinateColumns {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  RowMask valid;

  // Valid, with finite latitude and longitude.
  bool kept(std::uint64_t row) const {
    return row_valid(valid, row) && std::isfinite(latitudes[row]) && std::isfinite(longitudes[row]);
  }
};

}  // namespace trekora::measures
