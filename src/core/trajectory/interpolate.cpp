/*
 * Fills time gaps in each user's track with one inserted point, then flattens every user into
 * shared columns. interpolate_trajectories gathers each user's points, seeds a per-user generator
 * and calls interpolate_range. For each gap longer than the rate, interpolate_range takes a linear
 * position and lets the configured method replace it: a natural cubic spline built once per user
 * by build_spline and spline_coefficients and read by spline_evaluate, the cubic of
 * kinematic_value, or random_step. The per-user tracks are copied into slices placed by a running
 * sum of their lengths, with times converted by seconds_to_milliseconds.
 */
#include "core/trajectory/interpolate.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"
#include "core/grouping/for_each_user.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace trekora::trajectory {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kEarthRadiusM = 6371008.8;
constexpr double kTwoPi = 6.283185307179586;

// The knots of a spline: points at strictly increasing times, the first
// point always included. Longitudes are the unwrapped ones.
struct Spline {
  std::vector<double> times;
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> latitude_curvature;
  std::vector<double> longitude_curvature;

  // Fewer than four knots give no spline: the gaps are filled linearly.
  bool usable() const { return times.size() >= 4; }
};

Spline build_spline(std::span<const double> lats, std::span<const double> lngs, std::span<const double> times) {
  Spline spline;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // An observation becomes a knot only if its time exceeds the last kept knot's, so duplicate,
    // earlier and NaN times are skipped, since a comparison with NaN is false.
    if (i == 0 || times[i] > spline.times.back()) {
      spline.times.push_back(times[i]);
      spline.latitudes.push_back(lats[i]);
      spline.longitudes.push_back(lngs[i]);
    }
  }
  // Curvature is computed only with at least four knots; otherwise both curvature tables stay
  // empty and the spline is never evaluated.
  if (spline.usable()) {
    spline.latitude_curvature = spline_coefficients(spline.times, spline.latitudes);
    spline.longitude_curvature = spline_coefficients(spline.times, spline.longitudes);
  }
  return spline;
}

// The knot segment that starts at exactly t_prev, if there is one.
std::optional<std::size_t> spline_segment(const Spline& spline, double t_prev) {
  // t_prev is found only if it was kept as a knot; a dropped observation, or the last knot, which
  // starts no segment, gives no segment and the caller keeps the linear position.
  const auto it = std::lower_bound(spline.times.begin(), spline.times.end(), t_prev);
  if (it == spline.times.end() || *it != t_prev) return std::nullopt;
  const auto s = static_cast<std::size_t>(it - spline.times.begin());
  if (s + 1 >= spline.times.size()) return std::nullopt;
  return s;
}

// The cubic that starts at `value_prev` with velocity v and reaches the
// gap's far end after T seconds with the gap's mean velocity, at tau.
double kinematic_value(double value_before, double t_before, double value_prev, double t_prev, double value_cur,
                       double gap, double tau) {
  const double T = gap;
  // v is the velocity over the segment before the gap; the caller only calls this when t_prev >
  // t_before, so the divisor is positive.
  const double v = (value_prev - value_before) / (t_prev - t_before);
  const double d = value_cur - value_prev;
  // U and V are the displacements after T from unit jerk and unit acceleration, and V and T their
  // velocities; matching the displacement d and the velocity d / T at tau = T gives V a + U j = d
  // - T v and T a + V j = d / T - v, solved by Cramer's rule.
  const double U = T * T * T / 6.0;
  const double V = T * T / 2.0;
  const double det = V * V - T * U;
  double a = 0.0;
  double j = 0.0;
  // det equals T^4 / 12; e.g. T = 10 s gives U ≈ 166.67, V = 50 and det ≈ 833.33. For gaps under
  // about 2 ms det falls below 1e-12, a and j stay zero and the point moves on with velocity v
  // alone.
  if (std::fabs(det) >= 1e-12) {
    const double r = d - T * v;
    const double s = d / T - v;
    a = (V * r - U * s) / det;
    j = (V * s - T * r) / det;
  }
  return value_prev + tau * v + tau * tau * a / 2.0 + tau * tau * tau * j / 6.0;
}

struct Position {
  double lat;
  double lng;
};

// A random step from the linear position: a normal step length (the cosine
// half of Box-Muller) along a uniform bearing, on the sphere.
Position random_step(double lat_lin, double lng_lin, double step_std_km, common::Xoshiro256pp& generator) {
  const double u1 = generator.uniform_below(1.0);
  const double u2 = generator.uniform_below(1.0);
  const double bearing = generator.uniform_below(360.0);
  // u1 is clamped at 1e-12 so the logarithm never sees zero; z is a standard normal draw, and its
  // absolute value is a length whose direction comes from the uniform bearing.
  const double z = std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(kTwoPi * u2);
  // Kilometres to metres, then to an angle on a sphere of mean Earth radius; e.g. a 1 km step is
  // about 1.57e-4 radians.
  const double delta = step_std_km * std::fabs(z) * 1000.0 / kEarthRadiusM;
  const double phi1 = lat_lin * kDegreesToRadians;
  const double lambda1 = lng_lin * kDegreesToRadians;
  const double theta = bearing * kDegreesToRadians;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
  const double dlambda =
      std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1), std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  // Adding 540, taking fmod 360 and subtracting 180 folds the longitude back; e.g. 190 degrees
  // gives fmod(730, 360) - 180 = -170.
  const double lng = std::fmod((lambda1 + dlambda) * kRadiansToDegrees + 540.0, 360.0) - 180.0;
  return {phi2 * kRadiansToDegrees, wrap_longitude(lng)};
}

}  // namespace

common::Status check_sampling_rate(double sampling_rate_s) {
  // The negated comparison also refuses NaN, since NaN > 0 is false.
  if (!(sampling_rate_s > 0.0) || !std::isfinite(sampling_rate_s)) {
    return common::refuse("sampling_rate_s must be a positive finite number of seconds");
  }
  return common::Status::success();
}

std::vector<double> spline_coefficients(std::span<const double> x, std::span<const double> y) {
  const std::size_t m = x.size();
  std::vector<double> c(m, 0.0);
  // With fewer than three knots there is no interior knot, so every second derivative stays zero
  // and the spline is the straight line between knots.
  if (m < 3) return c;
  std::vector<double> h(m - 1);
  for (std::size_t j = 0; j + 1 < m; ++j) h[j] = x[j + 1] - x[j];
  // Tridiagonal system of the natural spline's second derivatives M_j:
  //   h_{j-1} M_{j-1} + 2 (h_{j-1} + h_j) M_j + h_j M_{j+1}
  //     = 6 ((y_{j+1} - y_j) / h_j - (y_j - y_{j-1}) / h_{j-1}),
  // M_0 = M_{m-1} = 0, solved by forward elimination and back substitution.
  std::vector<double> mu(m, 0.0);
  std::vector<double> z(m, 0.0);
  for (std::size_t j = 1; j + 1 < m; ++j) {
    const double alpha = 6.0 * ((y[j + 1] - y[j]) / h[j] - (y[j] - y[j - 1]) / h[j - 1]);
    // l is the diagonal 2 (h_{j-1} + h_j) after eliminating the subdiagonal with the previous
    // row's multiplier mu; mu[0] and z[0] stay zero, which encodes M_0 = 0.
    const double l = 2.0 * (x[j + 1] - x[j - 1]) - h[j - 1] * mu[j - 1];
    mu[j] = h[j] / l;
    z[j] = (alpha - h[j - 1] * z[j - 1]) / l;
  }
  // Back substitution from j = m - 2 down to 0; c[m - 1] stays zero and, since mu[0] = z[0] = 0,
  // so does c[0], giving the natural end conditions.
  for (std::size_t j = m - 1; j-- > 0;) c[j] = z[j] - mu[j] * c[j + 1];
  return c;
}

double spline_evaluate(std::span<const double> x, std::span<const double> y, std::span<const double> curvature,
                       std::size_t s, double t) {
  // A and B weight the two knots, with A + B = 1, and the cubic correction vanishes at both knots,
  // so the curve passes through y_s and y_{s+1}.
  const double h = x[s + 1] - x[s];
  const double A = (x[s + 1] - t) / h;
  const double B = (t - x[s]) / h;
  return A * y[s] + B * y[s + 1] + ((A * A * A - A) * curvature[s] + (B * B * B - B) * curvature[s + 1]) * h * h / 6.0;
}

InterpolatedTrack interpolate_range(std::span<const double> latitudes, std::span<const double> longitudes,
                                    std::span<const double> times_s, const InterpolationConfig& config,
                                    common::Xoshiro256pp& generator) {
  InterpolatedTrack out;
  const std::size_t n = times_s.size();
  out.latitudes.reserve(n);
  out.longitudes.reserve(n);
  out.times_s.reserve(n);
  auto emit = [&](double lat, double lng, double t) {
    out.latitudes.push_back(lat);
    out.longitudes.push_back(lng);
    out.times_s.push_back(t);
  };
  // An empty track returns before the first observation is read.
  if (n == 0) return out;
  // Inserted positions are computed on unwrapped longitudes and wrapped when emitted, while
  // observations keep their original longitudes.
  const std::vector<double> lngs = unwrap_longitudes(longitudes);
  const double rate = config.sampling_rate_s;
  Spline spline;
  if (config.method == InterpolationMethod::CubicSpline) spline = build_spline(latitudes, lngs, times_s);

  emit(latitudes[0], longitudes[0], times_s[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const double t_prev = times_s[i - 1];
    const double gap = times_s[i] - t_prev;
    // A NaN or non-positive gap fails these comparisons and inserts nothing; e.g. rate 60 s and
    // gap 300 s insert one point at t_prev + 60 with frac = 0.2.
    if (gap > rate && gap > 0.0) {
      const double t_new = t_prev + rate;
      const double frac = rate / gap;
      const double lat_lin = latitudes[i - 1] + (latitudes[i] - latitudes[i - 1]) * frac;
      const double lng_lin = lngs[i - 1] + (lngs[i] - lngs[i - 1]) * frac;
      Position at{lat_lin, lng_lin};
      switch (config.method) {
        case InterpolationMethod::Linear: break;
        case InterpolationMethod::CubicSpline:
          if (spline.usable()) {
            if (const auto s = spline_segment(spline, t_prev)) {
              at.lat = spline_evaluate(spline.times, spline.latitudes, spline.latitude_curvature, *s, t_new);
              at.lng = spline_evaluate(spline.times, spline.longitudes, spline.longitude_curvature, *s, t_new);
            }
          }
          break;
        case InterpolationMethod::Kinematic:
          // Needs an observation two back at a strictly earlier time for the incoming velocity;
          // otherwise the linear position stays.
          if (i >= 2 && t_prev > times_s[i - 2]) {
            const double lat =
                kinematic_value(latitudes[i - 2], times_s[i - 2], latitudes[i - 1], t_prev, latitudes[i], gap, rate);
            const double lng = kinematic_value(lngs[i - 2], times_s[i - 2], lngs[i - 1], t_prev, lngs[i], gap, rate);
            // Speed from the previous observation to the candidate over rate seconds; e.g. 1 km
            // with a 60 s rate is 60 km/h. A non-finite speed, or one above max_speed_kmh, keeps
            // the linear position.
            const double speed_kmh =
                geo::haversine_distance_km(latitudes[i - 1], lngs[i - 1], lat, lng) / (rate / 3600.0);
            if (std::isfinite(speed_kmh) && speed_kmh <= config.max_speed_kmh) at = {lat, lng};
          }
          break;
        case InterpolationMethod::RandomWalk:
          // A zero, negative or NaN step_std_km keeps the linear position and draws nothing from
          // the generator.
          if (config.step_std_km > 0.0) at = random_step(lat_lin, lng_lin, config.step_std_km, generator);
          break;
      }
      emit(at.lat, wrap_longitude(at.lng), t_new);
    }
    // Each observation follows its gap point, so the output stays in time order and holds n points
    // plus one per filled gap.
    emit(latitudes[i], longitudes[i], times_s[i]);
  }
  return out;
}

std::int64_t seconds_to_milliseconds(double seconds) {
  // Products at or beyond ±2^63 saturate, because converting them to int64 is undefined; e.g. 1e17
  // s is 1e20 ms, which becomes the int64 maximum.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return std::numeric_limits<std::int64_t>::min();
  if (ms >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(ms));
}

InterpolatedPoints interpolate_trajectories(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                            const InterpolationConfig& config) {
  std::vector<InterpolatedTrack> tracks =
      grouping::per_user<InterpolatedTrack>(ranges, [&](std::size_t user, const grouping::UserRows& rows) {
        const UserPoints points = gather_user_points(rows, columns);
        // Seeding from seed + user, wrapping in uint64, ties each user's random steps to its
        // position in ranges rather than to the thread that runs it.
        auto generator = common::Xoshiro256pp::from_seed(config.seed + static_cast<std::uint64_t>(user));
        return interpolate_range(points.latitudes, points.longitudes, points.times_s, config, generator);
      });
  // Each user's points go to its own slice of the flat columns, placed by a
  // running sum over users in user order.
  std::vector<std::uint64_t> offsets(tracks.size() + 1, 0);
  // E.g. track lengths 3, 0 and 2 give offsets 0, 3, 3, 5 and a total of 5.
  for (std::size_t user = 0; user < tracks.size(); ++user) {
    offsets[user + 1] = offsets[user] + tracks[user].times_s.size();
  }
  const std::uint64_t total = offsets.back();
  common::ensure_allocatable(total, 3 * sizeof(double) + sizeof(std::uint64_t), "the interpolated points");
  InterpolatedPoints flat;
  flat.latitudes.resize(total);
  flat.longitudes.resize(total);
  flat.times_ms.resize(total);
  flat.users.resize(total);
  // The slices are disjoint, so users are copied in parallel, 16 per chunk, without two writing
  // the same element.
  common::parallel_for(tracks.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t user = begin; user < end; ++user) {
      InterpolatedTrack& track = tracks[user];
      const auto at = static_cast<std::ptrdiff_t>(offsets[user]);
      std::copy(track.latitudes.begin(), track.latitudes.end(), flat.latitudes.begin() + at);
      std::copy(track.longitudes.begin(), track.longitudes.end(), flat.longitudes.begin() + at);
      std::transform(track.times_s.begin(), track.times_s.end(), flat.times_ms.begin() + at, seconds_to_milliseconds);
      std::fill_n(flat.users.begin() + at, track.times_s.size(), static_cast<std::uint64_t>(user));
      // Each track is released once copied, so the per-user tracks shrink while the flat columns
      // fill.
      track = InterpolatedTrack{};
    }
  });
  return flat;
}

}  // namespace trekora::trajectory
