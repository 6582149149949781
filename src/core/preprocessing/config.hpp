// Settings of the trajectory preprocessing kernels: filter, segmentation,
// outlier removal and simplification.
//
// These are the plain values a kernel runs on. The Python objects that carry
// them are mutable, so a kernel always receives its own copy, taken when its
// `config` argument is converted; a later assignment cannot reach a running
// call. No field is range-checked here: what a negative, NaN or infinite
// setting means is decided by the kernel that reads it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace trekora::preprocessing {

// Method codes are one byte and closed: the kernels dispatch on them, and the
// name given to a constructor only selects one.
enum class SegmentMethod : std::uint8_t {
  AngleChange = 0,
  ObservationGap = 1,
  Speed = 2,
  Stop = 3,
  ValueChange = 4,
};

enum class OutlierMethod : std::uint8_t {
  Hampel = 0,
  Greedy = 1,
  SmartGreedy = 2,
  Zheng = 3,
};

enum class SimplifyMethod : std::uint8_t {
  DouglasPeucker = 0,
  TopDownTimeRatio = 1,
  MinDistance = 2,
  MinTimeDelta = 3,
  MaxDistance = 4,
  ChanChin = 5,
  ImaiIri = 6,
};

// Names in code order: names[code] is the name of that code.
inline constexpr std::array<std::string_view, 5> kSegmentMethodNames = {
    "angle_change", "observation_gap", "speed", "stop", "value_change",
};
inline constexpr std::array<std::string_view, 4> kOutlierMethodNames = {
    "hampel",
    "greedy",
    "smart_greedy",
    "zheng",
};
inline constexpr std::array<std::string_view, 7> kSimplifyMethodNames = {
    "douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta", "max_distance", "chan_chin", "imai_iri",
};

// The code whose name equals `name` byte for byte (case-sensitive, no
// trimming), or nothing for an unknown name.
std::optional<SegmentMethod> segment_method_from_name(std::string_view name);
std::optional<OutlierMethod> outlier_method_from_name(std::string_view name);
std::optional<SimplifyMethod> simplify_method_from_name(std::string_view name);

struct FilterConfig {
  double max_speed_kmh = 500.0;
  bool include_loops = false;
  double speed_kmh = 5.0;
  std::uint64_t max_loop = 6;
  double ratio_max = 0.25;
};

struct SegmentConfig {
  SegmentMethod method = SegmentMethod::ValueChange;
  double min_angle_deg = 45.0;
  double angle_min_speed_kmh = 0.0;
  double gap_s = 3600.0;
  double speed_min_kmh = 0.0;
  double speed_max_kmh = std::numeric_limits<double>::infinity();
  double duration_s = 300.0;
  double stop_radius_km = 0.2;
  double stop_minutes_for_a_stop = 20.0;
  double stop_no_data_for_minutes = 1e12;
  double stop_min_speed_kmh = std::numeric_limits<double>::infinity();
};

struct OutlierConfig {
  OutlierMethod method = OutlierMethod::Hampel;
  std::uint64_t window_size = 5;
  double n_sigma = 3.0;
  double max_speed_kmh = 100.0;
  std::uint64_t min_seg_size = 1;
};

struct SimplifyConfig {
  SimplifyMethod method = SimplifyMethod::DouglasPeucker;
  double epsilon_km = 0.001;
  double min_distance_km = 0.01;
  double min_time_delta_s = 60.0;
};

}  // namespace trekora::preprocessing
