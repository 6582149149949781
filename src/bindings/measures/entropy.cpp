// Uncorrelated entropy of each user's visits over its locations.
#include "core/measures/entropy.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"

#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* uncorrelated_entropy_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const bool normalize = a.scalar<bool>(4);
  const CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
  return per_user_values(run_user_measure_without_gil(
      [&] { return measures::uncorrelated_entropies(frame.coordinates(), frame.ranges(), normalize); }));
}

}  // namespace bodies

}  // namespace trekora::py
