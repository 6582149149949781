// Radiation flows (probabilities, rounded flows, sampled counts) and the
// dense distance matrix. The Arrow functions release the lock; the NumPy
// ones keep it while their rows run on the pool.
#include "bindings/binding.hpp"
#include "core/models/distance_matrix.hpp"
#include "core/models/radiation.hpp"

#include <string>

namespace trekora::py::bodies {

namespace {

// Moves the three triplet vectors into Arrow arrays and returns them in the order origins,
// destinations, values.
PyObject* triplets_to_arrow(models::RadiationTriplets&& triplets) {
  return tuple_of(owned(vec_to_arrow_object(std::move(triplets.origins))),
                  owned(vec_to_arrow_object(std::move(triplets.destinations))),
                  owned(vec_to_arrow_object(std::move(triplets.values))));
}

// The four Arrow columns, checked in order once every argument is converted.
struct RadiationColumns {
  // The spans that inputs() returns point into these columns, so a RadiationColumns must outlive
  // every use of its inputs.
  ArrowColumn<double> latitudes, longitudes, relevances, tot_outflows;

  // Positions 0 to 3 must match the four-column import that the caller creates before reading its
  // scalar at position 4.
  static RadiationColumns take(const Args& a, ImportedColumns& columns) {
    RadiationColumns taken;
    taken.latitudes = a.column<double>(0, columns);
    taken.longitudes = a.column<double>(1, columns);
    taken.relevances = a.column<double>(2, columns);
    taken.tot_outflows = a.column<double>(3, columns);
    return taken;
  }
  models::RadiationInputs inputs() const {
    return {latitudes.span(), longitudes.span(), relevances.span(), tot_outflows.span()};
  }
};

}  // namespace

PyObject* model_radiation_flows_arrow(Args& a) {
  auto imported = a.imported_columns(4);
  // The mode string must equal "flows" exactly; any other string, whatever its case, selects the
  // other mode.
  const bool as_flows = a.scalar<std::string>(4) == "flows";
  const auto columns = RadiationColumns::take(a, imported);
  const auto in = columns.inputs();
  // The lock is released here. This is possible because in holds only spans into columns, which
  // stays alive across the call and touches no Python object.
  return triplets_to_arrow(unwrap(without_gil([&] { return models::radiation_flows(in, as_flows); })));
}

PyObject* model_radiation_sample_flows_arrow(Args& a) {
  auto imported = a.imported_columns(4);
  const auto seed = a.scalar<std::uint64_t>(4);
  const auto columns = RadiationColumns::take(a, imported);
  const auto in = columns.inputs();
  return triplets_to_arrow(unwrap(without_gil([&] { return models::radiation_sampled_flows(in, seed); })));
}

// The NumPy form keeps the lock and returns three plain Python lists rather than arrays.
PyObject* model_radiation_probabilities(Args& a) {
  const auto latitudes = a.numpy<double>(0);
  const auto longitudes = a.numpy<double>(1);
  const auto relevances = a.numpy<double>(2);
  const auto tot_outflows = a.numpy<double>(3);
  // values() raises a type error for a non-contiguous or misaligned array, and returns an empty
  // span for a zero-length one.
  const models::RadiationInputs in{latitudes.values(), longitudes.values(), relevances.values(),
                                   tot_outflows.values()};
  const auto triplets = unwrap(interruptible([&] { return models::radiation_model(in); }));
  // Origin and destination indices are 32-bit unsigned values, so PyLong_FromUnsignedLong converts
  // each one without loss.
  const auto index = [](std::uint32_t value) { return PyLong_FromUnsignedLong(value); };
  return tuple_of(owned(list_from(triplets.origins, index)), owned(list_from(triplets.destinations, index)),
                  owned(list_from(triplets.values, [](double value) { return PyFloat_FromDouble(value); })));
}

PyObject* model_distance_matrix_numpy(Args& a) {
  const auto latitudes = a.numpy<double>(0);
  const auto longitudes = a.numpy<double>(1);
  const auto lat = latitudes.values();
  const auto lng = longitudes.values();
  // The result vector is adopted by a one-dimensional NumPy array whose base owns it, so the
  // vector's storage is handed over rather than copied.
  return vec_to_numpy_array(unwrap(interruptible([&] { return models::distance_matrix_km(lat, lng); })));
}

}  // namespace trekora::py::bodies
