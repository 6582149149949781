// Sequence diversity of per-user location sequences.
#include "core/measures/sequence_diversity.hpp"
#include "bindings/binding.hpp"

#include <vector>

namespace trekora::py::bodies {

// Codes at position 0 must have no nulls and are copied into `tokens`. The ends at position 1 are
// validated against the token count, diversity runs without the lock, and one float per range
// comes back as a Python list.
PyObject* diversity_users(Args& a) {
  auto columns = a.imported_columns(2);
  const auto codes = a.column<std::uint32_t>(0, columns, Nulls::Refused);
  const std::vector<std::uint32_t> tokens(codes.values, codes.values + codes.length);
  const std::vector<grouping::RowRange> ranges =
      unwrap(grouping::group_ends_to_ranges(a.index_column(1, columns), tokens.size()));
  const std::vector<double> values =
      unwrap(without_gil([&] { return measures::sequence_diversity_users(tokens, ranges); }));
  return list_from(values, [](double value) { return PyFloat_FromDouble(value); });
}

}  // namespace trekora::py::bodies
