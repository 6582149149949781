#include "core/geo/haversine.hpp"

#include "core/common/parallel.hpp"

#include <numkong/capabilities.h>
#include <numkong/geospatial.h>

#include <stdexcept>

namespace trekora::geo {

namespace {

// One pair costs tens of nanoseconds: pieces this long keep the pool's
// scheduling overhead negligible.
constexpr std::size_t kBatchGrain = 1 << 14;

// NumKong fills its dispatch table from the processor's features when first
// asked; asking once here makes that happen before any kernel call, from
// exactly one thread.
void ensure_simd_dispatch() {
  static const nk_capability_t capabilities = nk_capabilities();
  (void)capabilities;
}

}  // namespace

double haversine_pair_m(std::span<const double> lat1, std::span<const double> lng1, std::span<const double> lat2,
                        std::span<const double> lng2, std::size_t i) {
  if (i >= lat1.size() || i >= lng1.size() || i >= lat2.size() || i >= lng2.size()) {
    throw std::logic_error("haversine pair index within every coordinate slice");
  }
  return haversine_distance_km(lat1[i], lng1[i], lat2[i], lng2[i]) * kMetresPerKilometre;
}

std::vector<double> haversine_m_batch(std::span<const double> lat1, std::span<const double> lng1,
                                      std::span<const double> lat2, std::span<const double> lng2) {
  const std::size_t n = lat1.size();
  std::vector<double> metres(n);
  common::parallel_for(n, kBatchGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) metres[i] = haversine_pair_m(lat1, lng1, lat2, lng2, i);
  });
  return metres;
}

void simd_consecutive_haversine_km(std::span<const double> lats, std::span<const double> lngs, std::size_t start,
                                   std::size_t end, std::span<double> out) {
  if (end < start) throw std::logic_error("track range starts before it ends");
  if (end - start <= 1) return;
  if (end > lats.size() || end > lngs.size()) {
    throw std::logic_error("track range within the coordinate slices");
  }
  const std::size_t m = end - start - 1;
  if (out.size() != m) throw std::logic_error("adjacent coordinate slices have matching lengths");

  std::vector<double> lat_rad(end - start);
  std::vector<double> lng_rad(end - start);
  for (std::size_t k = 0; k < lat_rad.size(); ++k) lat_rad[k] = lats[start + k] * kDegreesToRadians;
  for (std::size_t k = 0; k < lng_rad.size(); ++k) lng_rad[k] = lngs[start + k] * kDegreesToRadians;

  ensure_simd_dispatch();
  // Pair j is (row j, row j + 1): the same buffers, the second shifted by one.
  nk_haversine_f64(lat_rad.data(), lng_rad.data(), lat_rad.data() + 1, lng_rad.data() + 1, m, out.data());
  for (double& distance : out) distance *= kSimdMetresToEarthKm;
}

std::vector<double> consecutive_haversine_km(std::span<const double> lats, std::span<const double> lngs,
                                             std::size_t start, std::size_t end) {
  if (end < start) throw std::logic_error("track range starts before it ends");
  if (end - start <= 1) return {};
  std::vector<double> out(end - start - 1);
  simd_consecutive_haversine_km(lats, lngs, start, end, out);
  return out;
}

}  // namespace trekora::geo
