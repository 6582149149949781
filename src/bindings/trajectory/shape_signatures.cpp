// Shape signatures of whole trajectories and their density clustering.
#include "core/trajectory/shape_signatures.hpp"
#include "bindings/binding.hpp"

#include <string>
#include <utility>
#include <vector>

namespace trekora::py::bodies {

// The first argument must be a sequence of (lats, lngs) 2-tuples of float64 NumPy arrays; a
// non-tuple or a tuple of another length throws a TypeError prefixed with the argument's name.
PyObject* trajectory_shape_signatures(Args& a) {
  // Every item is checked before anything is copied.
  std::vector<std::pair<NumpyColumn<double>, NumpyColumn<double>>> pairs;
  {
    Ref sequence = Ref::steal(a.convert(0, [](PyObject* object) { return expect_sequence(object); }));
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    pairs.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
      if (!PyTuple_Check(item)) throw a.prefixed(0, DeferredError::type_error(cast_message(item, "PyTuple")));
      if (PyTuple_GET_SIZE(item) != 2) {
        throw a.prefixed(0, DeferredError::type_error("expected tuple of length 2, but got tuple of length " +
                                                      std::to_string(PyTuple_GET_SIZE(item))));
      }
      pairs.emplace_back(borrow_numpy_array<double>(PyTuple_GET_ITEM(item, 0), a.name(0)),
                         borrow_numpy_array<double>(PyTuple_GET_ITEM(item, 1), a.name(0)));
    }
  }
  // depth is converted only after every item has been checked, so a bad item is reported before a
  // bad depth.
  const auto depth = a.scalar<std::uint64_t>(1);
  std::vector<trajectory::TrackPoints> trajectories;
  trajectories.reserve(pairs.size());
  // Each pair is copied into owned vectors before the lock is released, so the kernel reads no
  // NumPy buffer.
  for (const auto& [lats, lngs] : pairs) {
    const std::span<const double> lat_values = lats.values();
    std::vector<double> lat_copy(lat_values.begin(), lat_values.end());
    const std::span<const double> lng_values = lngs.values();
    trajectories.push_back({std::move(lat_copy), std::vector<double>(lng_values.begin(), lng_values.end())});
  }
  std::vector<double> signatures =
      unwrap(without_gil([&] { return trajectory::shape_signatures(trajectories, depth); }));
  // The signatures come back flat, as one float64 NumPy array.
  return vec_to_numpy_array(std::move(signatures));
}

PyObject* cluster_trajectory_shape_signatures(Args& a) {
  const NumpyColumn<double> flat = a.numpy<double>(0);
  const auto signature_len = a.scalar<std::uint64_t>(1);
  const auto epsilon = a.scalar<double>(2);
  const auto min_cluster_size = a.scalar<std::uint64_t>(3);
  const std::span<const double> values = flat.values();
  // The flat array is split into rows of signature_len values, and zero is refused before the
  // modulo so it never divides by zero. For example, 12 values with signature_len 4 give 3
  // signatures, while 10 values are refused.
  if (signature_len == 0 || values.size() % signature_len != 0) {
    refuse_value("flat_signatures length must be a multiple of signature_len");
  }
  // A private copy of the values is made before the lock is released; the labels come back as an
  // int64 NumPy array.
  const std::vector<double> rows(values.begin(), values.end());
  std::vector<std::int64_t> labels = unwrap(without_gil(
      [&] { return trajectory::cluster_shape_signatures(rows, signature_len, epsilon, min_cluster_size); }));
  return vec_to_numpy_array(std::move(labels));
}

}  // namespace trekora::py::bodies
