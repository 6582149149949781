// FilterConfig, SegmentConfig, OutlierConfig and SimplifyConfig: mutable
// settings objects whose every field but the method is a read-write
// attribute.
#include "bindings/preprocessing/configs.hpp"

#include "bindings/binding.hpp"
#include "bindings/classes/class_defs.hpp"

#include <string>

namespace trekora::py {

namespace {

using preprocessing::FilterConfig;
using preprocessing::OutlierConfig;
using preprocessing::SegmentConfig;
using preprocessing::SimplifyConfig;

// Arguments are converted in signature order and the method name is checked
// last, so a bad number is reported before a bad name.
template <class Method>
Method checked_method(std::optional<Method> method, const char* what, const std::string& name) {
  // An empty optional means the name matched no method. For example, "foo" passed with what
  // "segment" is refused as "unknown segment method: foo".
  if (!method) refuse_value(std::string("unknown ") + what + " method: " + name);
  return *method;
}

// The members of a braced initializer are evaluated left to right, so arguments 0 to 4 are
// converted in order and the first bad one is the one reported. a.self() is the class handed to
// __new__.
PyObject* new_filter_config(Args& a) {
  FilterConfig config{
      .max_speed_kmh = a.scalar<double>(0),
      .include_loops = a.scalar<bool>(1),
      .speed_kmh = a.scalar<double>(2),
      .max_loop = a.scalar<std::uint64_t>(3),
      .ratio_max = a.scalar<double>(4),
  };
  return new_instance(a.self(), config);
}

// Argument 0 is the method name, which matches the first parameter in the signature text.
// Arguments 1 to 10 fill the numeric fields in declaration order.
PyObject* new_segment_config(Args& a) {
  std::string name = a.scalar<std::string>(0);
  SegmentConfig config{
      .min_angle_deg = a.scalar<double>(1),
      .angle_min_speed_kmh = a.scalar<double>(2),
      .gap_s = a.scalar<double>(3),
      .speed_min_kmh = a.scalar<double>(4),
      .speed_max_kmh = a.scalar<double>(5),
      .duration_s = a.scalar<double>(6),
      .stop_radius_km = a.scalar<double>(7),
      .stop_minutes_for_a_stop = a.scalar<double>(8),
      .stop_no_data_for_minutes = a.scalar<double>(9),
      .stop_min_speed_kmh = a.scalar<double>(10),
  };
  // The method is assigned outside the initializer because its name is looked up only once every
  // number has been converted.
  config.method = checked_method(preprocessing::segment_method_from_name(name), "segment", name);
  return new_instance(a.self(), config);
}

// Same layout as the segment constructor: the name is argument 0, the fields are arguments 1 to 4,
// and the method is resolved last.
PyObject* new_outlier_config(Args& a) {
  std::string name = a.scalar<std::string>(0);
  OutlierConfig config{
      .window_size = a.scalar<std::uint64_t>(1),
      .n_sigma = a.scalar<double>(2),
      .max_speed_kmh = a.scalar<double>(3),
      .min_seg_size = a.scalar<std::uint64_t>(4),
  };
  config.method = checked_method(preprocessing::outlier_method_from_name(name), "outlier", name);
  return new_instance(a.self(), config);
}

// The name is argument 0 and the three thresholds are arguments 1 to 3, with the method resolved
// last.
PyObject* new_simplify_config(Args& a) {
  std::string name = a.scalar<std::string>(0);
  SimplifyConfig config{
      .epsilon_km = a.scalar<double>(1),
      .min_distance_km = a.scalar<double>(2),
      .min_time_delta_s = a.scalar<double>(3),
  };
  config.method = checked_method(preprocessing::simplify_method_from_name(name), "simplify", name);
  return new_instance(a.self(), config);
}

// The documentation text is the one source of each constructor's parameter
// list and defaults; "..." stands for positive infinity.
constexpr CallableDef kNewFilterConfig{
    "__new__", "FilterConfig",
    "FilterConfig(max_speed_kmh=500.0, include_loops=False, speed_kmh=5.0, max_loop=6, ratio_max=0.25)\n--\n\n",
    &new_filter_config};
// The line ending in "--" followed by a blank line is CPython's text-signature form, which inspect
// reads as __text_signature__. The parameter order here must match the argument indices used in
// the constructor body.
constexpr CallableDef kNewSegmentConfig{
    "__new__", "SegmentConfig",
    "SegmentConfig(method=\"value_change\", min_angle_deg=45.0, angle_min_speed_kmh=0.0, gap_s=3600.0, "
    "speed_min_kmh=0.0, speed_max_kmh=..., duration_s=300.0, stop_radius_km=0.2, stop_minutes_for_a_stop=20.0, "
    "stop_no_data_for_minutes=1e12, stop_min_speed_kmh=...)\n--\n\n",
    &new_segment_config};
// The indices read by new_outlier_config follow this order: method, window_size, n_sigma,
// max_speed_kmh, min_seg_size.
constexpr CallableDef kNewOutlierConfig{
    "__new__", "OutlierConfig",
    "OutlierConfig(method=\"hampel\", window_size=5, n_sigma=3.0, max_speed_kmh=100.0, min_seg_size=1)\n--\n\n",
    &new_outlier_config};
// The indices read by new_simplify_config follow this order: method, epsilon_km, min_distance_km,
// min_time_delta_s.
constexpr CallableDef kNewSimplifyConfig{
    "__new__", "SimplifyConfig",
    "SimplifyConfig(method=\"douglas_peucker\", epsilon_km=0.001, min_distance_km=0.01, "
    "min_time_delta_s=60.0)\n--\n\n",
    &new_simplify_config};

// CPython walks a PyGetSetDef table until it reaches an entry with a null name, so the trailing {}
// must stay last. Each entry gets and sets the named member on the instance.
PyGetSetDef filter_config_attributes[] = {
    read_write<&FilterConfig::max_speed_kmh>("max_speed_kmh"),
    read_write<&FilterConfig::include_loops>("include_loops"),
    read_write<&FilterConfig::speed_kmh>("speed_kmh"),
    read_write<&FilterConfig::max_loop>("max_loop"),
    read_write<&FilterConfig::ratio_max>("ratio_max"),
    {},
};

// A field added to SegmentConfig needs an entry here, a converted argument in new_segment_config,
// and a parameter in the signature text.
PyGetSetDef segment_config_attributes[] = {
    read_write<&SegmentConfig::min_angle_deg>("min_angle_deg"),
    read_write<&SegmentConfig::angle_min_speed_kmh>("angle_min_speed_kmh"),
    read_write<&SegmentConfig::gap_s>("gap_s"),
    read_write<&SegmentConfig::speed_min_kmh>("speed_min_kmh"),
    read_write<&SegmentConfig::speed_max_kmh>("speed_max_kmh"),
    read_write<&SegmentConfig::duration_s>("duration_s"),
    read_write<&SegmentConfig::stop_radius_km>("stop_radius_km"),
    read_write<&SegmentConfig::stop_minutes_for_a_stop>("stop_minutes_for_a_stop"),
    read_write<&SegmentConfig::stop_no_data_for_minutes>("stop_no_data_for_minutes"),
    read_write<&SegmentConfig::stop_min_speed_kmh>("stop_min_speed_kmh"),
    {},
};

// Every OutlierConfig field except method appears here, so the method cannot be changed once the
// object is built.
PyGetSetDef outlier_config_attributes[] = {
    read_write<&OutlierConfig::window_size>("window_size"),
    read_write<&OutlierConfig::n_sigma>("n_sigma"),
    read_write<&OutlierConfig::max_speed_kmh>("max_speed_kmh"),
    read_write<&OutlierConfig::min_seg_size>("min_seg_size"),
    {},
};

// As with the other tables, method is left out and only the thresholds can be read or written.
PyGetSetDef simplify_config_attributes[] = {
    read_write<&SimplifyConfig::epsilon_km>("epsilon_km"),
    read_write<&SimplifyConfig::min_distance_km>("min_distance_km"),
    read_write<&SimplifyConfig::min_time_delta_s>("min_time_delta_s"),
    {},
};

}  // namespace

// Each ClassDef ties the C++ type to its __new__ definition and its attribute table. These four
// are the only non-internal definitions in this file.
const ClassDef kFilterConfigClass = constructible_class<FilterConfig, kNewFilterConfig>(filter_config_attributes);
const ClassDef kSegmentConfigClass = constructible_class<SegmentConfig, kNewSegmentConfig>(segment_config_attributes);
const ClassDef kOutlierConfigClass = constructible_class<OutlierConfig, kNewOutlierConfig>(outlier_config_attributes);
const ClassDef kSimplifyConfigClass =
    constructible_class<SimplifyConfig, kNewSimplifyConfig>(simplify_config_attributes);

}  // namespace trekora::py
