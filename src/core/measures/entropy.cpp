/*
 * Computes each user's uncorrelated entropy from how often each distinct location appears among
 * the user's kept rows. The kept-row filter is applied in both layouts, and the per-user results
 * are gathered in parallel by grouping::per_user. Only the indexed frame is checked before the
 * kernels run.
 */
#include "core/measures/entropy.hpp"

#include "core/grouping/for_each_user.hpp"
#include "core/measures/location_counts.hpp"

#include <cmath>

namespace trekora::measures {

namespace {

double user_uncorrelated_entropy(const Coordinates& coordinates, const grouping::UserRows& rows, bool normalize) {
  LocationCounts counts(rows.size());
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    if (coordinates.kept(row)) counts.add(coordinates.latitudes[row], coordinates.longitudes[row]);
  });
  // Example: counts 2, 1 and 1 give p = 0.5, 0.25 and 0.25, so H = 0.5 + 0.5 + 0.5 = 1.5 and the
  // normalized value is 1.5 / log2 3 ≈ 0.946.
  if (counts.empty()) return 0.0;
  std::uint64_t total = 0;
  for (const LocationCount& entry : counts.entries()) total += entry.count;
  double entropy = 0.0;
  for (const LocationCount& entry : counts.entries()) {
    const double p = static_cast<double>(entry.count) / static_cast<double>(total);
    entropy -= p * std::log2(p);
  }
  if (!normalize) return entropy;
  // A single location would divide by log2 1 = 0, so it returns 0.0 directly.
  if (counts.size() == 1) return 0.0;
  return entropy / std::log2(static_cast<double>(counts.size()));
}

}  // namespace

common::Result<std::vector<double>> uncorrelated_entropies(const Coordinates& coordinates,
                                                           const grouping::UserRanges& ranges, bool normalize) {
  TREKORA_TRY(check_indexed_frame(coordinates, ranges));
  return grouping::per_user<double>(ranges, [&](std::size_t, const grouping::UserRows& rows) {
    return user_uncorrelated_entropy(coordinates, rows, normalize);
  });
}

}  // namespace trekora::measures
