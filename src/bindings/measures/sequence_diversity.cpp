// Sequence diversity of per-user location sequences.
#include "bindings/binding.hpp"
#include "core/measures/sequence_diversity.hpp"

#include <vector>

namespace trekora::py::bodies {

PyObject* diversity_users(Args& a) {
  ImportedArray location_ids = a.imported(0);
  ImportedArray ends = a.imported(1);
  const auto codes = extract_column<std::uint32_t>(std::move(location_ids), a.name(0), Nulls::Refused);
  const std::vector<std::uint32_t> tokens(codes.values, codes.values + codes.length);
  const std::vector<grouping::RowRange> ranges = unwrap(grouping::group_ends_to_ranges(extract_index_array(ends), tokens.size()));
  const std::vector<double> values =
      unwrap(without_gil([&] { return measures::sequence_diversity_users(tokens, ranges); }));
  return list_from(values, [](double value) { return PyFloat_FromDouble(value); });
}

}  // namespace trekora::py::bodies
