// DistanceConfig, InterpolationConfig and SmoothConfig: immutable, opaque
// settings objects with nothing but a constructor.
#include "bindings/trajectory/configs.hpp"

#include "bindings/binding.hpp"
#include "bindings/classes/class_defs.hpp"

#include <string>

namespace trekora::py {

namespace {

using trajectory::DistanceConfig;
using trajectory::InterpolationConfig;
using trajectory::SmoothConfig;

// The measure name is kept unchecked: the distance kernel judges it.
PyObject* new_distance_config(Args& a) {
  DistanceConfig config{.method = a.scalar<std::string>(0), .epsilon_km = a.scalar<double>(1)};
  return new_instance(a.self(), std::move(config));
}

// Numbers are converted before the method name is judged, so a bad number is
// reported before a bad name.
PyObject* new_interpolation_config(Args& a) {
  std::string name = a.scalar<std::string>(0);
  InterpolationConfig config{
      .sampling_rate_s = a.scalar<double>(1),
      .max_speed_kmh = a.scalar<double>(2),
      .step_std_km = a.scalar<double>(3),
      .seed = a.scalar<std::uint64_t>(4),
  };
  auto method = trajectory::interpolation_method_from_name(name);
  if (!method) refuse_value("unknown interpolate method: " + name);
  config.method = *method;
  return new_instance(a.self(), config);
}

PyObject* new_smooth_config(Args& a) {
  std::string name = a.scalar<std::string>(0);
  SmoothConfig config{.process_noise_std_km = a.scalar<double>(1), .measurement_noise_std_km = a.scalar<double>(2)};
  if (name != trajectory::kSmoothMethodName) refuse_value("unknown smooth method: " + name);
  return new_instance(a.self(), config);
}

constexpr CallableDef kNewDistanceConfig{
    "__new__", "DistanceConfig", "DistanceConfig(method=\"dtw\", epsilon_km=0.1)\n--\n\n", &new_distance_config};
constexpr CallableDef kNewInterpolationConfig{
    "__new__", "InterpolationConfig",
    "InterpolationConfig(method=\"linear\", sampling_rate_s=3600.0, max_speed_kmh=300.0, step_std_km=0.01, "
    "seed=0)\n--\n\n",
    &new_interpolation_config};
constexpr CallableDef kNewSmoothConfig{
    "__new__", "SmoothConfig",
    "SmoothConfig(method=\"kalman_cv\", process_noise_std_km=0.05, measurement_noise_std_km=0.1)\n--\n\n",
    &new_smooth_config};

}  // namespace

const ClassDef kDistanceConfigClass = constructible_class<DistanceConfig, kNewDistanceConfig>(nullptr);
const ClassDef kInterpolationConfigClass = constructible_class<InterpolationConfig, kNewInterpolationConfig>(nullptr);
const ClassDef kSmoothConfigClass = constructible_class<SmoothConfig, kNewSmoothConfig>(nullptr);

}  // namespace trekora::py
