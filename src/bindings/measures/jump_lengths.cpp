// Jump lengths of one track and of every user.
#include "core/measures/jump_lengths.hpp"
#include "bindings/measures/frame.hpp"

namespace trekora::py::bodies {

PyObject* jump_lengths_km(Args& a) {
  // Plain Python sequences are converted here, not Arrow columns.
  const std::vector<double> latitudes = a.sequence<double>(0);
  const std::vector<double> longitudes = a.sequence<double>(1);
  // The length check runs before any work, with the shared coordinate message.
  if (latitudes.size() != longitudes.size()) refuse_value(measures::kCoordinateLengthsDiffer);
  // The lock stays held: the workers touch only the two converted vectors.
  const std::vector<double> jumps = measures::jump_lengths_km(latitudes, longitudes);
  // Returns a Python list with one float per jump.
  return list_from(jumps, [](double value) { return PyFloat_FromDouble(value); });
}

PyObject* jump_lengths_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
  return user_offsets_result(run_user_measure_without_gil([&] {
    // The profiling flag is read inside the lambda, so it is taken while the lock is released.
    return measures::jump_lengths_indexed(frame.coordinates(), frame.ranges(),
                                          measures::jump_lengths_profiling_requested());
  }));
}

PyObject* jump_lengths_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  // The presorted frame refuses nulls, so no row mask is passed in coordinates().
  const CoordinateFrame frame = take_presorted_frame(a, columns, 0, 1, 2);
  return user_offsets_result(run_user_measure_without_gil(
      [&] { return measures::jump_lengths_presorted(frame.coordinates(), frame.ranges()); }));
}

}  // namespace trekora::py::bodies
