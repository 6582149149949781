// Gravity flows: the sparse Arrow triplets (lock released), the dense NumPy
// matrix and the single row of one origin (lock kept; the pool still works).
#include "bindings/binding.hpp"
#include "core/models/gravity.hpp"

#include <string>

namespace trekora::py::bodies {

namespace {

// The six settings that follow the columns, from position `first` on.
struct GravitySettings {
  std::string deterrence_type;
  double deterrence_arg;
  double origin_exp;
  double destination_exp;
  std::string gravity_type;
  std::string out_format;

  // Reads positions `first` to `first + 5` in field order. A braced initializer list is evaluated
  // left to right, so argument errors come in position order.
  static GravitySettings take(const Args& a, std::size_t first) {
    return {a.scalar<std::string>(first),     a.scalar<double>(first + 1),      a.scalar<double>(first + 2),
            a.scalar<double>(first + 3),      a.scalar<std::string>(first + 4), a.scalar<std::string>(first + 5)};
  }

  models::GravityFlowInputs inputs(std::span<const double> latitudes, std::span<const double> longitudes,
                                   std::span<const double> relevances, std::span<const double> tot_outflows) const {
    return {latitudes,      longitudes, relevances,      tot_outflows, deterrence_type,
            deterrence_arg, origin_exp, destination_exp, gravity_type, out_format};
  }
};

}  // namespace

// All four columns are imported before the settings are read and before any column is extracted.
// The triplets are computed without the lock and returned as three Arrow arrays: origins,
// destinations, values.
PyObject* model_gravity_flows_arrow(Args& a) {
  auto columns = a.imported_columns(4);
  const GravitySettings settings = GravitySettings::take(a, 4);
  const auto latitudes = a.column<double>(0, columns);
  const auto longitudes = a.column<double>(1, columns);
  const auto relevances = a.column<double>(2, columns);
  const auto tot_outflows = a.column<double>(3, columns);
  const auto in = settings.inputs(latitudes.span(), longitudes.span(), relevances.span(), tot_outflows.span());
  auto triplets = unwrap(without_gil([&] { return models::gravity_flow_triplets(in); }));
  return tuple_of(owned(vec_to_arrow_object(std::move(triplets.origins))),
                  owned(vec_to_arrow_object(std::move(triplets.destinations))),
                  owned(vec_to_arrow_object(std::move(triplets.values))));
}

// This form reads the columns as NumPy arrays and keeps the lock. interruptible lets Ctrl-C stop
// the dense matrix computation.
PyObject* model_gravity_matrix_numpy(Args& a) {
  const auto latitudes = a.numpy<double>(0);
  const auto longitudes = a.numpy<double>(1);
  const auto relevances = a.numpy<double>(2);
  const auto tot_outflows = a.numpy<double>(3);
  const GravitySettings settings = GravitySettings::take(a, 4);
  const auto in = settings.inputs(latitudes.values(), longitudes.values(), relevances.values(), tot_outflows.values());
  return vec_to_numpy_array(unwrap(interruptible([&] { return models::gravity_flow_matrix(in); })));
}

// The origin comes first, then only three columns and four deterrence settings. There are no total
// outflows, gravity type or output format here.
PyObject* model_gravity_od_row_numpy(Args& a) {
  const auto origin = a.scalar<std::uint64_t>(0);
  const auto latitudes = a.numpy<double>(1);
  const auto longitudes = a.numpy<double>(2);
  const auto relevances = a.numpy<double>(3);
  const auto deterrence_type = a.scalar<std::string>(4);
  const auto deterrence_arg = a.scalar<double>(5);
  const auto origin_exp = a.scalar<double>(6);
  const auto destination_exp = a.scalar<double>(7);
  const auto lat = latitudes.values();
  const auto lng = longitudes.values();
  const auto rel = relevances.values();
  return vec_to_numpy_array(unwrap(interruptible([&] {
    return models::gravity_od_row(origin, lat, lng, rel, deterrence_type, deterrence_arg, origin_exp, destination_exp);
  })));
}

}  // namespace trekora::py::bodies
