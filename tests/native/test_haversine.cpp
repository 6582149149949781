// The Haversine kernels that no Python function reaches directly: the
// consecutive-pairs path on the vectorised kernel against the scalar kernel,
// its range contract, and the metre element of the batch.
#include "core/geo/haversine.hpp"
#include "native/check.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace hv = trekora::geo;

using namespace trekora::testing;

namespace {

void scalar_kernel_hand_values() {
  // pi * 6371.0088 km: half the equator, where a is exactly 1.
  check(hv::haversine_distance_km(0, 0, 0, 180) == 20015.114442035923, "half the equator, bit for bit");
  check(hv::haversine_distance_km(12.5, -7, 12.5, -7) == 0.0, "a point to itself is 0");
  check(std::isnan(hv::haversine_distance_km(NAN, 0, 0, 0)), "NaN coordinate gives NaN");
  // Antipodes off the equator: rounding pushes a above 1 unless clamped.
  // Near a = 1, asin amplifies a rounding of 1e-16 to about 1e-8 rad, so
  // the distance is checked to a metre.
  bool all_finite = true;
  for (double lat = -89.5; lat < 90; lat += 0.731) {
    for (double lng = -180; lng < 180; lng += 1.37) {
      const double d = hv::haversine_distance_km(lat, lng, -lat, lng + 180);
      all_finite = all_finite && std::fabs(d - 20015.114442035923) < 1e-3;
    }
  }
  check(all_finite, "antipodal pairs give half the circumference, never NaN");
}

void consecutive_path_agrees_with_scalar() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-89.9, 89.9), lng(-180, 180), step(-2, 2);
  // One long track of random walks and jumps; the vector path must agree
  // with the scalar kernel to 1e-9 relative (against 1 m for shorter steps).
  const std::size_t n = 4099;
  std::vector<double> lats(n), lngs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 97 == 0) {
      lats[i] = lat(rng), lngs[i] = lng(rng);
    } else {
      lats[i] = std::clamp(lats[i - 1] + step(rng) * 0.01, -89.9, 89.9);
      lngs[i] = lngs[i - 1] + step(rng) * 0.01;
    }
  }
  const std::size_t start = 5, end = n - 3;
  const std::vector<double> km = hv::consecutive_haversine_km(lats, lngs, start, end);
  check(km.size() == end - start - 1, "one distance per consecutive pair");
  double worst = 0;
  for (std::size_t j = 0; j < km.size(); ++j) {
    const double want =
        hv::haversine_distance_km(lats[start + j], lngs[start + j], lats[start + j + 1], lngs[start + j + 1]);
    worst = std::max(worst, std::fabs(km[j] - want) / std::max(want, 1e-3));
  }
  std::printf("consecutive path: worst relative deviation from the scalar kernel %.3g\n", worst);
  check(worst < 1e-9, "consecutive path within 1e-9 (relative, 1 m floor) of the scalar kernel");

  // Antipodal consecutive points: clamped, not NaN.
  const std::vector<double> anti_lat = {30, -30, 30}, anti_lng = {10, -170, 10};
  const std::vector<double> anti = hv::consecutive_haversine_km(anti_lat, anti_lng, 0, 3);
  check(anti.size() == 2 && std::fabs(anti[0] - 20015.114442035923) < 1e-3 &&
            std::fabs(anti[1] - 20015.114442035923) < 1e-3,
        "consecutive antipodes give half the circumference");
}

void consecutive_ranges() {
  const std::vector<double> lats = {0, 0, 1}, lngs = {0, 1, 1};
  check(hv::consecutive_haversine_km(lats, lngs, 1, 1).empty(), "empty track gives nothing");
  check(hv::consecutive_haversine_km(lats, lngs, 2, 3).empty(), "one-point track gives nothing");
  const std::vector<double> two = hv::consecutive_haversine_km(lats, lngs, 0, 2);
  check(two.size() == 1 && std::fabs(two[0] - std::numbers::pi / 180 * 6371.0088) < 1e-9,
        "two points give one degree of the equator");
  std::vector<double> wrong(1);
  check(throws<std::logic_error>([&] { hv::simd_consecutive_haversine_km(lats, lngs, 0, 3, wrong); }),
        "a wrongly sized output is an invariant failure");
  check(throws<std::logic_error>([&] { hv::consecutive_haversine_km(lats, lngs, 1, 4); }),
        "a range past the columns is an invariant failure");
  check(throws<std::logic_error>([&] { hv::consecutive_haversine_km(lats, lngs, 2, 1); }),
        "a reversed range is an invariant failure");
}

void batch_element() {
  const std::vector<double> a = {10, 20}, b = {30, 40}, c = {50, 60}, d = {70};
  check(hv::haversine_pair_m(a, b, c, d, 0) == hv::haversine_distance_km(10, 30, 50, 70) * 1000.0,
        "metres are kilometres times 1000");
  check(throws<std::logic_error>([&] { hv::haversine_pair_m(a, b, c, d, 1); }),
        "an index past one slice is an invariant failure");
}

}  // namespace

int main() {
  scalar_kernel_hand_values();
  consecutive_path_agrees_with_scalar();
  consecutive_ranges();
  batch_element();
  return finish();
}
