// Co-presence networks: daily event graphs, their aggregation and
// expected-degree reference graphs.
#include "core/copresence/event_graphs.hpp"
#include "bindings/binding.hpp"
#include "bindings/copresence/arrow_arguments.hpp"
#include "core/copresence/aggregation.hpp"
#include "core/copresence/graph_checks.hpp"
#include "core/copresence/reference_graphs.hpp"

#include <utility>

namespace trekora::py::bodies {

namespace {

using copresence_args::arrow_argument;
using copresence_args::arrow_arguments;

// Packs an EventGraphSet into (window_starts_ms, edge_offsets, edge_from, edge_to); both
// recast_event_graphs and recast_t_rnd return this shape.
PyObject* event_graph_set_result(copresence::EventGraphSet&& set) {
  return tuple_of(owned(vec_to_arrow_object(std::move(set.window_starts_ms))),
                  owned(vec_to_arrow_object(std::move(set.edge_offsets))),
                  owned(vec_to_arrow_object(std::move(set.edge_from))),
                  owned(vec_to_arrow_object(std::move(set.edge_to))));
}

// Narrows an already imported argument to T under the name of argument i, with nulls refused.
template <class T>
ArrowColumn<T> typed(const Args& a, std::size_t i, ImportedArray&& imported) {
  return extract_column<T>(std::move(imported), a.name(i), Nulls::Refused);
}

}  // namespace

// Arguments 0 to 3 are stay columns imported through arrow_arguments, so a non-Arrow object is a
// TypeError naming the argument; argument 4 is the minimum contact time in milliseconds.
PyObject* recast_event_graphs(Args& a) {
  ImportedColumns columns = arrow_arguments(a, 4);
  const auto min_contact_ms = a.scalar<std::int64_t>(4);
  const auto users = a.column<std::uint32_t>(0, columns);
  const auto locations = a.column<std::uint32_t>(1, columns);
  const auto starts_ms = a.column<std::int64_t>(2, columns);
  const auto ends_ms = a.column<std::int64_t>(3, columns);
  // The three checks run in this order with the lock held, each unwrapped before the next; the
  // graphs are built only after all three have passed.
  unwrap(copresence::check_stay_lengths(users.length, locations.length, starts_ms.length, ends_ms.length));
  unwrap(copresence::check_min_contact(min_contact_ms));
  unwrap(copresence::check_stay_order(starts_ms.span(), ends_ms.span()));
  const copresence::StayColumns stays{users.span(), locations.span(), starts_ms.span(), ends_ms.span()};
  return event_graph_set_result(
      unwrap(without_gil([&] { return copresence::build_event_graphs(stays, min_contact_ms); })));
}

// The edges are grouped into windows by edge_offsets: the edges of window w occupy positions
// offsets[w] to offsets[w+1].
PyObject* recast_aggregate_event_graphs(Args& a) {
  ImportedColumns columns = arrow_arguments(a, 3);
  const auto edge_offsets = a.column<std::uint64_t>(0, columns);
  const auto edge_from = a.column<std::uint32_t>(1, columns);
  const auto edge_to = a.column<std::uint32_t>(2, columns);
  // The from and to lengths are compared first, so the offsets are then checked against a single
  // edge count.
  unwrap(copresence::check_edge_lengths(edge_from.length, edge_to.length));
  unwrap(copresence::check_edge_offsets(edge_offsets.span(), edge_from.length,
                                        copresence::OffsetsMessage::Aggregation));
  // With one more offset than windows, offsets [0, 3, 5] give 2 windows.
  const std::uint64_t window_count = edge_offsets.length - 1;
  // Counts the windows in which each pair appears, then turns each count into a persistence over
  // window_count, all without the lock.
  auto [from, to, persistence] = without_gil([&] {
    copresence::PairCounts counts = copresence::count_edge_windows(edge_from.span(), edge_to.span());
    std::vector<double> values = copresence::persistence_of(counts.count, window_count);
    return std::tuple(std::move(counts.edge_from), std::move(counts.edge_to), std::move(values));
  });
  return tuple_of(owned(vec_to_arrow_object(std::move(from))), owned(vec_to_arrow_object(std::move(to))),
                  owned(vec_to_arrow_object(std::move(persistence))));
}

// Argument 0 is node_count, arguments 1 and 2 are edge columns, and argument 3 is the seed; both
// edge columns are imported before either is narrowed.
PyObject* recast_rnd(Args& a) {
  const auto node_count = a.scalar<std::uint64_t>(0);
  ImportedArray from_imported = arrow_argument(a, 1);
  ImportedArray to_imported = arrow_argument(a, 2);
  const auto seed = a.scalar<std::uint64_t>(3);
  const auto edge_from = typed<std::uint32_t>(a, 1, std::move(from_imported));
  const auto edge_to = typed<std::uint32_t>(a, 2, std::move(to_imported));
  unwrap(copresence::check_edge_lengths(edge_from.length, edge_to.length));
  // The node count is checked before the endpoints, which are then tested against it.
  unwrap(copresence::check_node_count(node_count));
  unwrap(copresence::check_endpoints(edge_from.span(), edge_to.span(), node_count));
  auto drawn = without_gil([&] {
    // pair_columns splits the drawn graph into from and to columns.
    return copresence::pair_columns(
        copresence::rnd_reference_graph(node_count, edge_from.span(), edge_to.span(), seed));
  });
  return tuple_of(owned(vec_to_arrow_object(std::move(drawn.edge_from))),
                  owned(vec_to_arrow_object(std::move(drawn.edge_to))));
}

// Arguments in order: node_count, window starts, edge offsets, edge from, edge to, replica and
// seed.
PyObject* recast_t_rnd(Args& a) {
  const auto node_count = a.scalar<std::uint64_t>(0);
  ImportedArray starts_imported = arrow_argument(a, 1);
  ImportedArray offsets_imported = arrow_argument(a, 2);
  ImportedArray from_imported = arrow_argument(a, 3);
  ImportedArray to_imported = arrow_argument(a, 4);
  const auto replica = a.scalar<std::uint64_t>(5);
  const auto seed = a.scalar<std::uint64_t>(6);
  const auto window_starts_ms = typed<std::int64_t>(a, 1, std::move(starts_imported));
  // A private copy: the offsets decide which edge positions are read.
  const std::vector<std::uint64_t> edge_offsets = typed<std::uint64_t>(a, 2, std::move(offsets_imported)).copy();
  const auto edge_from = typed<std::uint32_t>(a, 3, std::move(from_imported));
  const auto edge_to = typed<std::uint32_t>(a, 4, std::move(to_imported));
  unwrap(copresence::check_edge_lengths(edge_from.length, edge_to.length));
  // The offsets are checked against the edge count and the number of window starts, and the
  // message uses the per-window wording.
  unwrap(copresence::check_edge_offsets(edge_offsets, edge_from.length, copresence::OffsetsMessage::PerWindow,
                                        window_starts_ms.length));
  unwrap(copresence::check_node_count(node_count));
  unwrap(copresence::check_endpoints(edge_from.span(), edge_to.span(), node_count));
  // The random graphs read the private offsets copy, not the imported array.
  return event_graph_set_result(without_gil([&] {
    return copresence::window_random_graphs(node_count, window_starts_ms.span(), edge_offsets, edge_from.span(),
                                            edge_to.span(), replica, seed);
  }));
}

PyObject* recast_expected_degree_graph(Args& a) {
  // Degrees come as a NumPy uint64 array and the seed from argument 1.
  const auto degrees = a.numpy<std::uint64_t>(0);
  const auto seed = a.scalar<std::uint64_t>(1);
  const std::span<const std::uint64_t> values = degrees.values();
  // The size cap is applied before the copy, so an oversized array is never duplicated.
  if (values.size() > copresence::kMaxNodeCount) refuse_value("degrees must have at most 4294967296 entries");
  // Copied while the lock is held: the array may change once it is released.
  std::vector<std::uint64_t> weights(values.begin(), values.end());
  // The random draw runs without the lock on the copied weights.
  auto drawn = without_gil([&] { return copresence::expected_degree_graph_of_weights(weights, seed); });
  // Unlike the other functions here, this result is returned as NumPy arrays rather than Arrow
  // objects.
  return tuple_of(owned(vec_to_numpy_array(std::move(drawn.edge_from))),
                  owned(vec_to_numpy_array(std::move(drawn.edge_to))));
}

}  // namespace trekora::py::bodies
