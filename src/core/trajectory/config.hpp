// Settings of the trajectory reconstruction and comparison kernels:
// interpolation, smoothing and the distance between two trajectories.
//
// The Python objects that carry these values are immutable; a kernel still
// copies the fields while converting its `config` argument, so the work that
// runs without the interpreter lock never touches a Python object. No numeric
// field is range-checked: its meaning is the reading kernel's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trekora::trajectory {

// The distance measure is kept as text: which names are valid is decided by
// the distance kernel when it runs, so a configuration naming no known
// measure can be built and fails only when used.
struct DistanceConfig {
  std::string method = "dtw";
  double epsilon_km = 0.1;  // matching threshold of the lcss measure
};

enum class InterpolationMethod : std::uint8_t {
  Linear = 0,
  CubicSpline = 1,
  Kinematic = 2,
  RandomWalk = 3,
};

// Names in code order: names[code] is the name of that code.
inline constexpr std::array<std::string_view, 4> kInterpolationMethodNames = {
    "linear",
    "cubic_spline",
    "kinematic",
    "random_walk",
};

// The code whose name equals `name` byte for byte, or nothing.
std::optional<InterpolationMethod> interpolation_method_from_name(std::string_view name);

struct InterpolationConfig {
  InterpolationMethod method = InterpolationMethod::Linear;
  double sampling_rate_s = 3600.0;
  double max_speed_kmh = 300.0;
  double step_std_km = 0.01;
  std::uint64_t seed = 0;
};

// Smoothing has a single method (a constant-velocity Kalman filter), so once
// its name is accepted nothing of it needs storing.
inline constexpr std::string_view kSmoothMethodName = "kalman_cv";

struct SmoothConfig {
  double process_noise_std_km = 0.05;
  double measurement_noise_std_km = 0.1;
};

}  // namespace trekora::trajectory
