// The two compiled-in C libraries work as linked: H3 finds the published cell
// of a point, and NumKong's dispatched kernels (after its processor-feature
// detection) give the hand-derived Haversine distances and set intersections.
#include "native/check.hpp"

#include <h3api.h>
#include <numkong/capabilities.h>
#include <numkong/geospatial.h>
#include <numkong/sparse.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace trekora::testing;

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

void h3_cells_of_points() {
  // Reference indices taken once from the reference H3 implementation.
  struct Case {
    double lat_deg, lng_deg;
    int resolution;
    H3Index cell;
  };
  const Case cases[] = {
      {48.8566, 2.3522, 9, 0x891fb466257ffffULL},
      {-33.8688, 151.2093, 15, 0x8fbe0e35cbad0a8ULL},
  };
  for (const Case& c : cases) {
    LatLng point{c.lat_deg * kDegree, c.lng_deg * kDegree};
    H3Index cell = 0;
    check(latLngToCell(&point, c.resolution, &cell) == E_SUCCESS, "latLngToCell succeeds");
    check(cell == c.cell, "latLngToCell gives the published cell");
    check(isValidCell(cell) == 1, "the cell is valid");
    check(getResolution(cell) == c.resolution, "the cell has the requested resolution");
  }
  LatLng bad{NAN, 0.0};
  H3Index cell = 0;
  check(latLngToCell(&bad, 5, &cell) != E_SUCCESS, "latLngToCell refuses NaN");
}

void numkong_haversine() {
  const nk_capability_t available = nk_capabilities_available();
  std::printf("NumKong capabilities available: %#llx\n", static_cast<unsigned long long>(available));
  check((available & nk_cap_serial_k) != 0, "the serial kernels are always available");

  // Enough pairs that the SIMD kernels run their vector body, not only a tail.
  constexpr double kRadius = 6335439.0;  // the library's own sphere
  const double quarter = std::numbers::pi / 2 * kRadius;
  const double half = std::numbers::pi * kRadius;
  const std::size_t n = 67;
  std::vector<double> a_lat(n), a_lng(n), b_lat(n), b_lng(n), want(n), out(n, -1.0);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:  // a quarter of the equator
        a_lat[i] = 0, a_lng[i] = 0, b_lat[i] = 0, b_lng[i] = std::numbers::pi / 2, want[i] = quarter;
        break;
      case 1:  // equator to pole along a meridian
        a_lat[i] = 0, a_lng[i] = 1, b_lat[i] = std::numbers::pi / 2, b_lng[i] = 1, want[i] = quarter;
        break;
      case 2:  // the same point
        a_lat[i] = 0.3, a_lng[i] = -2, b_lat[i] = 0.3, b_lng[i] = -2, want[i] = 0;
        break;
      default:  // antipodes on the equator: the term is clamped to 1, not NaN
        a_lat[i] = 0, a_lng[i] = 0, b_lat[i] = 0, b_lng[i] = std::numbers::pi, want[i] = half;
        break;
    }
  }
  nk_haversine_f64(a_lat.data(), a_lng.data(), b_lat.data(), b_lng.data(), n, out.data());
  for (std::size_t i = 0; i < n; ++i) {
    check_near(out[i], want[i], 1e-6, "nk_haversine_f64 matches the hand-derived distance");
  }
}

void numkong_sorted_intersection() {
  // Long enough for the vector paths; the intersection is every third odd number.
  std::vector<std::uint32_t> a, b;
  for (std::uint32_t v = 1; v < 600; v += 2) a.push_back(v);  // odd numbers
  for (std::uint32_t v = 3; v < 900; v += 3) b.push_back(v);  // multiples of 3
  std::size_t want = 0;
  for (std::uint32_t v = 3; v < 600; v += 6) ++want;  // odd multiples of 3
  nk_size_t count = 0;
  nk_sparse_intersect_u32(a.data(), b.data(), a.size(), b.size(), nullptr, &count);
  check(count == want, "nk_sparse_intersect_u32 counts the common elements");

  const std::uint32_t small_a[] = {1, 3, 5, 7, 9};
  const std::uint32_t small_b[] = {3, 4, 5, 9, 11};
  std::uint32_t common[5] = {};
  nk_sparse_intersect_u32(small_a, small_b, 5, 5, common, &count);
  check(count == 3 && common[0] == 3 && common[1] == 5 && common[2] == 9,
        "nk_sparse_intersect_u32 writes the common elements in order");
  nk_sparse_intersect_u32(small_a, small_b, 0, 5, nullptr, &count);
  check(count == 0, "an empty set has no intersection");
}

}  // namespace

int main() {
  h3_cells_of_points();
  numkong_haversine();
  numkong_sorted_intersection();
  return finish();
}
