// Core pieces of the reconstruction kernels that Python cannot reach
// directly: longitude unwrapping and wrapping, the natural spline's
// curvature table, the millisecond conversion and the signature size guard.
#include "core/trajectory/interpolate.hpp"
#include "core/trajectory/points.hpp"
#include "core/trajectory/shape_signatures.hpp"
#include "native/check.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace trekora::trajectory;
using namespace trekora::testing;

namespace {

// The step 179 to -179 is 2 degrees east, so from there each point gains 360: -179 becomes 181 and
// -170 becomes 190. The step -170 to 170 is 20 degrees west, giving 190 - 20 = 170, and 170 to 10
// is under a half-turn, so it is kept.
void longitudes() {
  const std::vector<double> track = {179.0, -179.0, -170.0, 170.0, 10.0};
  const std::vector<double> unwrapped = unwrap_longitudes(track);
  check(unwrapped[0] == 179.0 && unwrapped[1] == 181.0 && unwrapped[2] == 190.0,
        "a crossing eastwards continues past 180");
  check(unwrapped[3] == 170.0 && unwrapped[4] == 10.0, "a step back west of 180 and a 160-degree step are kept");
  // Both ends of the range are reachable: 180 and -180 come back as given, while -540 lands on
  // -180 and 540.5 on -179.5.
  check(wrap_longitude(181.0) == -179.0 && wrap_longitude(-540.0) == -180.0 && wrap_longitude(540.5) == -179.5,
        "wrap brings values into [-180, 180]");
  check(wrap_longitude(180.0) == 180.0 && wrap_longitude(-180.0) == -180.0 && wrap_longitude(12.3456789) == 12.3456789,
        "values in range come back unchanged");
  check(std::isnan(wrap_longitude(std::nan(""))), "NaN stays NaN");
  check(shortest_longitude_step(170.0, -170.0) == 20.0 && shortest_longitude_step(-170.0, 170.0) == -20.0,
        "the short way round");
}

void spline() {
  // y = x³ on 0, 1, 2, 3: the natural spline's interior second derivatives
  // solve [4 1; 1 4] M = 6 [(8 - 1) - (1 - 0), (27 - 8) - (8 - 1)] = [36, 72].
  const std::vector<double> x = {0, 1, 2, 3};
  const std::vector<double> y = {0, 1, 8, 27};
  const std::vector<double> c = spline_coefficients(x, y);
  check_near(c[0], 0.0, 0, "natural end at the start");
  // The system's determinant is 4·4 - 1 = 15, so M1 = 72/15 = 4.8 and M2 = 252/15 = 16.8, not the
  // cubic's own 6 and 12, because the natural ends force zero curvature at 0 and 3.
  check_near(c[1], (4 * 36.0 - 72.0) / 15.0, 1e-12, "M1");
  check_near(c[2], (4 * 72.0 - 36.0) / 15.0, 1e-12, "M2");
  check_near(c[3], 0.0, 0, "natural end at the finish");
  check_near(spline_evaluate(x, y, c, 1, 1.0), 1.0, 1e-12, "the spline passes through its knots");
}

void milliseconds() {
  // 1.0005 s is 1000.5 ms and rounds up to 1001; -2.5 ms rounds to -3, away from zero, not to the
  // even -2.
  check(seconds_to_milliseconds(1.0005) == 1001 && seconds_to_milliseconds(-0.0025) == -3, "halves away from zero");
  check(seconds_to_milliseconds(1e300) == std::numeric_limits<std::int64_t>::max(), "saturates high");
  check(seconds_to_milliseconds(-1e300) == std::numeric_limits<std::int64_t>::min(), "saturates low");
  check(seconds_to_milliseconds(std::nan("")) == std::numeric_limits<std::int64_t>::min(), "NaN is the null marker");
}

void signature_sizes() {
  check(signature_length(3).value() == 6 && signature_length(1).value() == 1, "depth (depth + 1) / 2");
  // d(d + 1)/2 for d = 6074000999 stays below 2^64, while d = 6074001000 passes it, so the two
  // depths sit on either side of the guard.
  check(signature_length(6074000999ULL).ok(), "the largest depths still fit");
  check(!signature_length(6074001000ULL).ok() && !signature_length(std::numeric_limits<std::uint64_t>::max()).ok(),
        "overflowing sizes are refused");
}

}  // namespace

int main() {
  longitudes();
  spline();
  milliseconds();
  signature_sizes();
  return finish();
}
