// Origin-destination edge counts of per-user cell sequences.
#include "core/preprocessing/trajectory_od.hpp"
#include "bindings/binding.hpp"
#include "core/grouping/user_ranges.hpp"

namespace trekora::py::bodies {

// Ends are checked against the number of cells before any counting, so the kernel only runs on a
// grouping that passed the presorted contract.
PyObject* od_edge_counts_presorted(Args& a) {
  auto columns = a.imported_columns(2);
  const bool drop_self_loops = a.scalar<bool>(2);
  const auto cells = a.column<std::uint64_t>(0, columns);
  const std::vector<std::uint64_t> ends = a.index_column(1, columns);
  unwrap(grouping::validate_presorted_ends(cells.length, ends));
  preprocessing::EdgeCounts edges =
      without_gil([&] { return preprocessing::od_edge_counts(cells.span(), ends, drop_self_loops); });
  // Returns a 3-tuple of Arrow arrays holding the origins, destinations and counts, moved out of
  // the kernel's result.
  return tuple_of(owned(vec_to_arrow_object(std::move(edges.origins))),
                  owned(vec_to_arrow_object(std::move(edges.destinations))),
                  owned(vec_to_arrow_object(std::move(edges.counts))));
}

}  // namespace trekora::py::bodies
