// Individual mobility networks. Both forms keep the interpreter lock while
// the users run on the pool; nulls are skipped in both, like non-finite
// coordinates.
#include "bindings/binding.hpp"
#include "core/measures/mobility_network.hpp"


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
  ImportedArray latitude_column = a.imported(0);
  ImportedArray longitude_column = a.imported(1);
  ImportedArray indices_column = a.imported(2);
  ImportedArray ends_column = a.imported(3);
  const bool self_loops = a.scalar<bool>(4);
  const auto latitudes = extract_column<double>(std::move(latitude_column), a.name(0), Nulls::Kept);
  const auto longitudes = extract_column<double>(std::move(longitude_column), a.name(1), Nulls::Kept);
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  return mobility_networks(latitudes, longitudes, grouping::UserRanges::indexed_by(indices, ends), self_loops);
}

PyObject* individual_mobility_network_presorted(Args& a) {
  ImportedArray latitude_column = a.imported(0);
  ImportedArray longitude_column = a.imported(1);
  ImportedArray ends_column = a.imported(2);
  const bool self_loops = a.scalar<bool>(3);
  const auto latitudes = extract_column<double>(std::move(latitude_column), a.name(0), Nulls::Kept);
  const auto longitudes = extract_column<double>(std::move(longitude_column), a.name(1), Nulls::Kept);
  const IndexArray ends = extract_index_array(ends_column);
  return mobility_networks(latitudes, longitudes, grouping::UserRanges::presorted(ends), self_loops);
}

}  // namespace bodies

}  // namespace trekora::py
