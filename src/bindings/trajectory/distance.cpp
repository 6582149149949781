// The distance between two whole trajectories.
#include "core/trajectory/distance.hpp"
#include "bindings/binding.hpp"
#include "bindings/trajectory/configs.hpp"

#include <utility>

namespace trekora::py::bodies {

// All four arrays and the config are imported before the method name is judged, so a bad argument
// is reported ahead of an unknown method, and the columns are narrowed only after that.
PyObject* trajectory_distance(Args& a) {
  ImportedArray imported[4] = {a.imported(0), a.imported(1), a.imported(2), a.imported(3)};
  const auto config = a.config<trajectory::DistanceConfig>(4);
  enum class Measure { Dtw, Lcss, Frechet, Hausdorff };
  Measure measure;
  // The method string is matched here because the DistanceConfig constructor keeps it unchecked,
  // and any name outside these four is refused.
  if (config.method == "dtw") measure = Measure::Dtw;
  else if (config.method == "lcss") measure = Measure::Lcss;
  else if (config.method == "frechet") measure = Measure::Frechet;
  else if (config.method == "hausdorff") measure = Measure::Hausdorff;
  else refuse_value("unknown distance method: " + config.method);
  const auto lat_a = extract_column<double>(std::move(imported[0]), a.name(0), Nulls::Refused);
  const auto lng_a = extract_column<double>(std::move(imported[1]), a.name(1), Nulls::Refused);
  const auto lat_b = extract_column<double>(std::move(imported[2]), a.name(2), Nulls::Refused);
  const auto lng_b = extract_column<double>(std::move(imported[3]), a.name(3), Nulls::Refused);
  // Each trajectory must pair its own latitudes and longitudes, but the two trajectories may
  // differ in length.
  if (lat_a.length != lng_a.length || lat_b.length != lng_b.length) {
    refuse_value("latitudes and longitudes must have the same length");
  }
  const trajectory::Track track_a{lat_a.span(), lng_a.span()};
  const trajectory::Track track_b{lat_b.span(), lng_b.span()};
  const double value = unwrap(without_gil([&]() -> common::Result<double> {
    // Hausdorff breaks out of the switch and reaches the return after it, so every path of the
    // lambda returns; only LCSS uses epsilon_km.
    switch (measure) {
      case Measure::Dtw: return trajectory::dtw_distance_km(track_a, track_b);
      case Measure::Lcss: return trajectory::lcss_similarity(track_a, track_b, config.epsilon_km);
      case Measure::Frechet: return trajectory::discrete_frechet_distance_km(track_a, track_b);
      case Measure::Hausdorff: break;
    }
    return trajectory::hausdorff_distance_km(track_a, track_b);
  }));
  return to_python(value);
}

}  // namespace trekora::py::bodies
