/*
 * Smooths tracks with a constant-velocity Kalman filter followed by a Rauch-Tung-Striebel backward
 * pass. kalman_cv_filter runs both passes on one axis. smooth_range projects one user's points to
 * kilometres, filters x and y separately over the same times, and projects the result back. The
 * two layout drivers gather each user's points, smooth them, and place the results either by row
 * number or by consecutive position.
 */
#include "core/trajectory/smooth.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace trekora::trajectory {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kEarthRadiusKm = 6371.0088;

// One axis's state: position in km and velocity in km per second.
struct State {
  double pos;
  double vel;
};
// Row-major 2 x 2: {m00, m01, m10, m11}.
using Matrix = std::array<double, 4>;

}  // namespace

std::vector<double> kalman_cv_filter(std::span<const double> z, std::span<const double> t, double q, double r) {
  const std::size_t n = z.size();
  // Fewer than two points are returned as given.
  if (n < 2) return {z.begin(), z.end()};
  std::vector<State> predicted(n);
  std::vector<State> filtered(n);
  std::vector<Matrix> predicted_cov(n);
  std::vector<Matrix> filtered_cov(n);
  std::vector<double> dts(n, 0.0);  // F_k = [[1, dt_k], [0, 1]]; F_0 = identity

  predicted[0] = filtered[0] = {z[0], 0.0};
  // The position starts with the measurement variance; the velocity variance of 1e6 says the
  // initial velocity of 0 is unknown.
  predicted_cov[0] = filtered_cov[0] = {r, 0.0, 0.0, 1e6};
  for (std::size_t k = 1; k < n; ++k) {
    const double step = t[k] - t[k - 1];
    // Repeated, backward or NaN times become a step of 1e-6 s, so F and Q never collapse to zero.
    // Two points both at t = 5 predict over 1e-6 s.
    const double dt = std::isnan(step) ? 1e-6 : std::max(step, 1e-6);
    dts[k] = dt;
    const State& x = filtered[k - 1];
    const Matrix& P = filtered_cov[k - 1];
    // P⁻ = F P Fᵀ + Q, Q = q [[dt³/3, dt²/2], [dt²/2, dt]].
    const double fp00 = P[0] + dt * P[2];
    const double fp01 = P[1] + dt * P[3];
    const Matrix Pm = {fp00 + fp01 * dt + q * (dt * dt * dt / 3.0), fp01 + q * (dt * dt / 2.0),
                       P[2] + P[3] * dt + q * (dt * dt / 2.0), P[3] + q * dt};
    const State xm = {x.pos + x.vel * dt, x.vel};
    predicted[k] = xm;
    predicted_cov[k] = Pm;
    // Update with the position measurement z_k of variance r.
    const double S = Pm[0] + r;
    const double k0 = Pm[0] / S;
    const double k1 = Pm[2] / S;
    const double e = z[k] - xm.pos;
    filtered[k] = {xm.pos + k0 * e, xm.vel + k1 * e};
    // P⁺ = (I − K H) P⁻, written out row by row.
    filtered_cov[k] = {Pm[0] * (1.0 - k0), Pm[1] * (1.0 - k0), Pm[2] - k1 * Pm[0], Pm[3] - k1 * Pm[1]};
  }

  // Backward pass: x^s_k = x⁺_k + C_k (x^s_{k+1} − x⁻_{k+1}), C_k = P⁺_k Fᵀ (P⁻_{k+1})⁻¹.
  std::vector<double> smoothed(n);
  // The last filtered state is already the smoothed one, so the loop below runs k = n − 2 down to
  // 0.
  State next = filtered[n - 1];
  smoothed[n - 1] = next.pos;
  for (std::size_t k = n - 1; k-- > 0;) {
    const Matrix& Pm = predicted_cov[k + 1];
    const double det = Pm[0] * Pm[3] - Pm[1] * Pm[2];
    Matrix inv = {0.0, 0.0, 0.0, 0.0};
    // When the predicted covariance is near singular, the inverse and the gain stay zero, so that
    // step keeps the filtered state.
    if (!(std::fabs(det) < 1e-15)) inv = {Pm[3] / det, -Pm[1] / det, -Pm[2] / det, Pm[0] / det};
    const Matrix& P = filtered_cov[k];
    const double dt = dts[k + 1];
    // P Fᵀ with F = [[1, dt], [0, 1]]: columns (P00 + P01 dt, P01) and (P10 + P11 dt, P11).
    const Matrix PFt = {P[0] + P[1] * dt, P[1], P[2] + P[3] * dt, P[3]};
    const Matrix C = {PFt[0] * inv[0] + PFt[1] * inv[2], PFt[0] * inv[1] + PFt[1] * inv[3],
                      PFt[2] * inv[0] + PFt[3] * inv[2], PFt[2] * inv[1] + PFt[3] * inv[3]};
    const double dp = next.pos - predicted[k + 1].pos;
    const double dv = next.vel - predicted[k + 1].vel;
    // Velocity is carried along too, because the next step back needs the full smoothed state.
    next = {filtered[k].pos + C[0] * dp + C[1] * dv, filtered[k].vel + C[2] * dp + C[3] * dv};
    smoothed[k] = next.pos;
  }
  return smoothed;
}

SmoothedTrack smooth_range(std::span<const double> latitudes, std::span<const double> longitudes,
                           std::span<const double> times_s, const SmoothConfig& config) {
  const std::size_t n = times_s.size();
  // A single point, or none, is returned unchanged.
  if (n <= 1) return {{latitudes.begin(), latitudes.end()}, {longitudes.begin(), longitudes.end()}};
  // -0.0 is the additive identity, so the sum equals the plain total of the latitudes.
  double sum = -0.0;
  for (const double lat : latitudes) sum += lat;
  // The cosine of the mean latitude scales every longitude, and the inverse projection divides by
  // the same c.
  const double c = std::cos(sum / static_cast<double>(n) * kDegreesToRadians);
  const std::vector<double> lngs = unwrap_longitudes(longitudes);
  std::vector<double> x(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One degree of latitude becomes 6371.0088 × π / 180 ≈ 111.195 km.
    y[i] = latitudes[i] * kDegreesToRadians * kEarthRadiusKm;
    x[i] = lngs[i] * kDegreesToRadians * kEarthRadiusKm * c;
  }
  // The configured standard deviations are squared into the variances the filter takes.
  const double q = config.process_noise_std_km * config.process_noise_std_km;
  const double r = config.measurement_noise_std_km * config.measurement_noise_std_km;
  const std::vector<double> xs = kalman_cv_filter(x, times_s, q, r);
  const std::vector<double> ys = kalman_cv_filter(y, times_s, q, r);
  SmoothedTrack out;
  out.latitudes.resize(n);
  out.longitudes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.latitudes[i] = ys[i] / kEarthRadiusKm * kRadiansToDegrees;
    // The unwrapped longitude comes back through the same c and is then wrapped, so a track across
    // 180 returns to [-180, 180].
    out.longitudes[i] = wrap_longitude(xs[i] / (c * kEarthRadiusKm) * kRadiansToDegrees);
  }
  return out;
}

SmoothedTrack smooth_trajectories_by_row(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                         std::uint64_t row_count, const SmoothConfig& config) {
  struct Smoothed {
    std::vector<std::uint64_t> rows;
    SmoothedTrack track;
  };
  // Each user yields its kept row numbers together with its smoothed track, index for index.
  std::vector<Smoothed> users = grouping::per_user<Smoothed>(ranges, [&](std::size_t, const grouping::UserRows& rows) {
    UserPoints points = gather_user_points(rows, columns);
    SmoothedTrack track = smooth_range(points.latitudes, points.longitudes, points.times_s, config);
    return Smoothed{std::move(points.rows), std::move(track)};
  });
  SmoothedTrack out;
  // The size guard runs before row_count NaN values are filled in.
  common::ensure_allocatable(row_count, 2 * sizeof(double), "the smoothed rows");
  // Rows that no user lists, or that gather_user_points dropped, keep NaN.
  out.latitudes.assign(row_count, std::numeric_limits<double>::quiet_NaN());
  out.longitudes.assign(row_count, std::numeric_limits<double>::quiet_NaN());
  // In user order on this thread: a row listed twice keeps its last value.
  for (const Smoothed& user : users) {
    for (std::size_t i = 0; i < user.rows.size(); ++i) {
      out.latitudes[user.rows[i]] = user.track.latitudes[i];
      out.longitudes[user.rows[i]] = user.track.longitudes[i];
    }
  }
  return out;
}

SmoothedTrack smooth_trajectories_in_order(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                           const SmoothConfig& config) {
  // With no users, nothing is allocated.
  const std::uint64_t total = ranges.user_count() == 0 ? 0 : ranges.ends.back();
  common::ensure_allocatable(total, 2 * sizeof(double), "the smoothed rows");
  SmoothedTrack out;
  out.latitudes.resize(total);
  out.longitudes.resize(total);
  // Presorted users own consecutive rows, so each writes its own slice.
  grouping::for_each_user(ranges, [&](std::size_t, const grouping::UserRows& rows) {
    const UserPoints points = gather_user_points(rows, columns);
    const SmoothedTrack track = smooth_range(points.latitudes, points.longitudes, points.times_s, config);
    const std::uint64_t first = rows.positions().start;
    std::copy(track.latitudes.begin(), track.latitudes.end(),
              out.latitudes.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(track.longitudes.begin(), track.longitudes.end(),
              out.longitudes.begin() + static_cast<std::ptrdiff_t>(first));
  });
  return out;
}

}  // namespace trekora::trajectory
