// The daily distinct-location histogram: for every user and UTC day, the
// number k of distinct locations visited; then how many user-days had each k.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

// An Arrow validity bitmap (absent: every row valid), read at bit offset + i.
struct ValidityBitmap {
  const std::uint8_t* bits = nullptr;
  std::uint64_t offset = 0;

  bool is_valid(std::uint64_t i) const {
    return bits == nullptr || ((bits[(offset + i) >> 3] >> ((offset + i) & 7)) & 1) != 0;
  }
};

// The UTC day of a microsecond time: floor(t / 86400000000), towards −∞.
std::int64_t utc_day_of_us(std::int64_t t) noexcept;

struct DailyVisits {
  std::span<const std::uint32_t> user_codes;
  std::span<const std::uint32_t> location_codes;
  std::span<const std::int64_t> days;
  // A row counts when it is valid in all three source columns.
  ValidityBitmap users_valid;
  ValidityBitmap locations_valid;
  ValidityBitmap times_valid;
};

// (k, number of user-days with exactly k distinct locations), ascending in k.
struct DailyLocationHistogram {
  std::vector<std::uint64_t> k;
  std::vector<std::uint64_t> user_days;
};

// Refuses columns of unequal lengths ("all daily-location columns must have
// the same length"). Runs on the shared pool; the answer does not depend on
// its size.
common::Result<DailyLocationHistogram> daily_unique_location_histogram(const DailyVisits& visits);

}  // namespace trekora::collective
