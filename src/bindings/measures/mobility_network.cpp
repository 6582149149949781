// Individual mobility networks. Both forms keep the interpreter lock while
// the users run on the pool; nulls are skipped in both, like non-finite
// coordinates.
#include "core/measures/mobility_network.hpp"
#include "bindings/binding.hpp"

namespace trekora::py {

namespace {

PyObject* mobility_network_result(measures::MobilityNetworkEdges&& edges) {
  return tuple_of(owned(vec_to_arrow_object(std::move(edges.origin_latitudes))),
                  owned(vec_to_arrow_object(std::move(edges.origin_longitudes))),
                  owned(vec_to_arrow_object(std::move(edges.destination_latitudes))),
                  owned(vec_to_arrow_object(std::move(edges.destination_longitudes))),
                  owned(vec_to_arrow_object(std::move(edges.counts))),
                  owned(vec_to_numpy_array(std::move(edges.user_index))));
}

// Lengths and grouping are checked in the binding so that they are
// reported before the mask is built; the core repeats them.
PyObject* mobility_networks(const ArrowColumn<double>& latitudes, const ArrowColumn<double>& longitudes,
                            const grouping::UserRanges& ranges, bool self_loops) {
  if (latitudes.length != longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(ranges.indexed ? grouping::validate_indexed_ranges(latitudes.length, ranges.indices, ranges.ends)
                        : grouping::validate_presorted_ends(latitudes.length, ranges.ends));
  const RowValidityMask mask = coordinate_validity_mask(latitudes, longitudes);
  const measures::Coordinates coordinates{latitudes.span(), longitudes.span(),
                                          mask ? measures::RowMask{*mask} : measures::RowMask{}};
  return mobility_network_result(unwrap(measures::individual_mobility_networks(coordinates, ranges, self_loops)));
}

}  // namespace

namespace bodies {

PyObject* individual_mobility_network_indexed(Args& a) {
  auto columns = a.imported_columns(4);
  const bool self_loops = a.scalar<bool>(4);
  const auto latitudes = a.column<double>(0, columns, Nulls::Kept);
  const auto longitudes = a.column<double>(1, columns, Nulls::Kept);
  const IndexArray indices = a.index_column(2, columns);
  const IndexArray ends = a.index_column(3, columns);
  return mobility_networks(latitudes, longitudes, grouping::UserRanges::indexed_by(indices, ends), self_loops);
}

PyObject* individual_mobility_network_presorted(Args& a) {
  auto columns = a.imported_columns(3);
  const bool self_loops = a.scalar<bool>(3);
  const auto latitudes = a.column<double>(0, columns, Nulls::Kept);
  const auto longitudes = a.column<double>(1, columns, Nulls::Kept);
  const IndexArray ends = a.index_column(2, columns);
  return mobility_networks(latitudes, longitudes, grouping::UserRanges::presorted(ends), self_loops);
}

}  // namespace bodies

}  // namespace trekora::py
