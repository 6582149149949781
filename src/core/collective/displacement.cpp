/*
 * Averages over users the squared great-circle distance each one covers within a time lag. For
 * each user, the first usable row is the origin and the last usable row whose time is within the
 * lag is the end. Users without a usable row are left out of the mean.
 */
#include "core/collective/displacement.hpp"

#include "core/grouping/for_each_user.hpp"

#include <algorithm>
#include <cmath>

namespace trekora::collective {

double square_displacement_km2(double lat0, double lng0, double lat_t, double lng_t) noexcept {
  // Degrees to radians (π/180).
  constexpr double k = 0.017453292519943295;
  const double phi0 = lat0 * k;
  const double phi_t = lat_t * k;
  const double s1 = std::sin((phi_t - phi0) * 0.5);
  const double s2 = std::sin((lng_t * k - lng0 * k) * 0.5);
  const double a = std::min(s1 * s1 + std::cos(phi0) * std::cos(phi_t) * (s2 * s2), 1.0);
  const double d = 2.0 * std::asin(std::sqrt(a)) * 6371008.8 / 1000.0;
  return d * d;
}

namespace {

struct UserDisplacement {
  double square_km2 = 0.0;
  bool counted = false;
};

}  // namespace

common::Result<double> mean_square_displacement(const DisplacementRows& rows, const grouping::UserRanges& users,
                                                double delta_s) {
  // A negated comparison, so that NaN, which fails every comparison, is refused as well.
  if (!(delta_s >= 0.0)) return common::refuse("delta_s must be non-negative");
  const auto usable = [&](std::uint64_t row) {
    return (!rows.valid || (*rows.valid)[row] != 0) && std::isfinite(rows.latitudes[row]) &&
           std::isfinite(rows.longitudes[row]) && std::isfinite(rows.seconds[row]);
  };
  const std::vector<UserDisplacement> per_user =
      grouping::per_user<UserDisplacement>(users, [&](std::size_t, const grouping::UserRows& user_rows) {
        UserDisplacement out;
        std::size_t k = 0;
        while (k < user_rows.size() && !usable(user_rows[k])) ++k;
        if (k == user_rows.size()) return out;
        const std::uint64_t origin = user_rows[k];
        const double limit = rows.seconds[origin] + delta_s;
        // Because the end starts at the origin, a user with no other usable row inside the lag has
        // displacement 0.
        std::uint64_t end_row = origin;
        for (; k < user_rows.size(); ++k) {
          const std::uint64_t row = user_rows[k];
          if (!usable(row)) continue;
          // Unusable rows are skipped rather than stopping the scan; the first usable row past the
          // limit ends it. With the origin at 100 s, a lag of 60 s and rows at 130 s and 170 s,
          // the end is the 130 s row.
          if (!(rows.seconds[row] <= limit)) break;
          end_row = row;
        }
        out.square_km2 = square_displacement_km2(rows.latitudes[origin], rows.longitudes[origin],
                                                 rows.latitudes[end_row], rows.longitudes[end_row]);
        out.counted = true;
        return out;
      });
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const UserDisplacement& user : per_user) {
    if (!user.counted) continue;
    sum += user.square_km2;
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace trekora::collective
