// The per-user measure frame's pieces that no module function shows alone:
// location identity, the repeated frame checks and the non-finite rule of
// the vectorised jump path.
#include "core/measures/frame.hpp"
#include "core/measures/jump_lengths.hpp"
#include "native/check.hpp"

#include <cmath>
#include <limits>
#include <vector>

using namespace trekora::testing;
using namespace trekora::measures;

namespace {

// One shared quiet NaN, so every key built from it carries the same bit pattern.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void test_location_keys() {
  LocationMap<int> map;
  // The four writes make three entries because keys match on bit patterns rather than values. 0.0
  // and -0.0 stay apart, while the same NaN finds itself even though NaN != NaN, and so adds 10 to
  // 3.
  map[LocationKey::of(0.0, 5.0)] = 1;
  map[LocationKey::of(-0.0, 5.0)] = 2;
  map[LocationKey::of(kNaN, 5.0)] = 3;
  map[LocationKey::of(kNaN, 5.0)] += 10;
  check(map.size() == 3, "0.0 and -0.0 are two locations, one NaN pattern is one");
  check(map[LocationKey::of(kNaN, 5.0)] == 13, "the same NaN bits find the same entry");
  const LocationKey key = LocationKey::of(1.5, -2.25);
  check(key.latitude() == 1.5 && key.longitude() == -2.25, "a key gives its coordinates back");
}

void test_frame_checks() {
  const std::vector<double> lat = {1.0, 2.0, 3.0};
  const std::vector<double> lng = {1.0, 2.0, 3.0};
  const std::vector<double> short_lng = {1.0};
  // Two mask entries for three rows, so the mask length check fires.
  const std::vector<std::uint8_t> mask = {1, 0};
  const std::vector<std::uint64_t> indices = {2, 0, 1};
  const std::vector<std::uint64_t> ends = {1, 3};
  // The 4 is one past the three rows and one past the three indices, so it serves both bound
  // checks below.
  const std::vector<std::uint64_t> bad_ends = {4};
  // The empty third member leaves the frame without a mask.
  check(check_indexed_frame({lat, lng, {}}, UserRanges::indexed_by(indices, ends)).ok(), "valid indexed frame");
  check(check_indexed_frame({lat, short_lng, {}}, UserRanges::indexed_by(indices, ends)).message() ==
            "latitudes and longitudes must have the same length",
        "indexed lengths");
  check(check_indexed_frame({lat, lng, {mask}}, UserRanges::indexed_by(indices, ends)).message() ==
            "valid_rows and coordinates must have the same length",
        "a mask covers every row");
  check(check_presorted_frame({lat, lng, {}}, UserRanges::presorted(bad_ends)).message() ==
            "range end must be within array bounds",
        "presorted bound");
  check(check_indexed_frame({lat, lng, {}}, UserRanges::indexed_by(indices, bad_ends)).message() ==
            "range end must be within index array bounds",
        "indexed bound");
}

void test_kept_rows() {
  // Each row that is dropped shows one reason: a NaN latitude, an infinite longitude, or a zero in
  // the mask on finite coordinates.
  const std::vector<double> lat = {1.0, kNaN, 3.0, 4.0};
  const std::vector<double> lng = {1.0, 2.0, INFINITY, 4.0};
  const std::vector<std::uint8_t> mask = {1, 1, 1, 0};
  const Coordinates coordinates{lat, lng, {mask}};
  check(coordinates.kept(0) && !coordinates.kept(1) && !coordinates.kept(2) && !coordinates.kept(3),
        "kept rows: valid and finite");
}

void test_consecutive_jumps_mark_non_finite_endpoints() {
  // Row 2 (NaN latitude) and row 4 (-inf longitude) each spoil the two jumps that touch them, so
  // only jump 0 stays finite.
  const std::vector<double> lat = {0.0, 0.0, kNaN, 0.0, 0.0, 0.0};
  const std::vector<double> lng = {0.0, 1.0, 2.0, 3.0, -INFINITY, 5.0};
  const std::vector<double> jumps = consecutive_jumps_km({lat, lng, {}}, 0, 6);
  check(jumps.size() == 5, "n - 1 jumps");
  check(!std::isnan(jumps[0]) && std::isnan(jumps[1]) && std::isnan(jumps[2]) && std::isnan(jumps[3]) &&
            std::isnan(jumps[4]),
        "every jump touching a non-finite row is NaN");
  // pi / 180 * 6371.0088 km is about 111.195 km, one degree of arc.
  check_near(jumps[0], 111.1950802335329, 1e-6, "one degree of the equator");
  // The range [2, 3) holds a single row.
  check(consecutive_jumps_km({lat, lng, {}}, 2, 3).empty(), "one row: no jump");
}

}  // namespace

int main() {
  test_location_keys();
  test_frame_checks();
  test_kept_rows();
  test_consecutive_jumps_mark_non_finite_endpoints();
  return finish();
}
