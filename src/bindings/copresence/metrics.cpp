// Topological overlaps and clustering coefficients of an edge list.
#include "core/copresence/graph_metrics.hpp"
#include "bindings/binding.hpp"
#include "core/copresence/graph_checks.hpp"

#include <utility>
#include <vector>

namespace trekora::py::bodies {

namespace {

// The arguments (node_count, edge_from, edge_to) of the three functions,
// borrowed; the values are copied and checked once the lock is released.
struct EdgeArguments {
  std::uint64_t node_count;
  NumpyColumn<std::uint32_t> from;
  NumpyColumn<std::uint32_t> to;
};

EdgeArguments take_edge_arguments(const Args& a) {
  EdgeArguments arguments{a.scalar<std::uint64_t>(0), a.numpy<std::uint32_t>(1), a.numpy<std::uint32_t>(2)};
  // Both dtypes are checked before either layout.
  (void)arguments.from.values();
  (void)arguments.to.values();
  return arguments;
}

// Runs `measure` on a private, checked copy of the edges without the lock.
template <class Measure>
auto on_checked_edges(const EdgeArguments& arguments, Measure&& measure) {
  return unwrap(without_gil([&]() -> common::Result<decltype(measure(copresence::EdgeList{}))> {
    const std::span<const std::uint32_t> from = arguments.from.values();
    const std::span<const std::uint32_t> to = arguments.to.values();
    TREKORA_TRY(copresence::check_edge_lengths(from.size(), to.size()));
    // The ends index the adjacency: they are checked on a private copy.
    const std::vector<std::uint32_t> own_from(from.begin(), from.end());
    const std::vector<std::uint32_t> own_to(to.begin(), to.end());
    TREKORA_TRY(copresence::check_endpoints(own_from, own_to, arguments.node_count));
    TREKORA_TRY(copresence::check_node_count(arguments.node_count));
    return measure(copresence::EdgeList{arguments.node_count, own_from, own_to});
  }));
}

}  // namespace

PyObject* recast_topological_overlaps(Args& a) {
  const EdgeArguments arguments = take_edge_arguments(a);
  return vec_to_numpy_array(
      on_checked_edges(arguments, [](const copresence::EdgeList& edges) { return copresence::topological_overlaps(edges); }));
}

PyObject* recast_local_clustering_coefficients(Args& a) {
  const EdgeArguments arguments = take_edge_arguments(a);
  return vec_to_numpy_array(on_checked_edges(
      arguments, [](const copresence::EdgeList& edges) { return copresence::local_clustering_coefficients(edges); }));
}

PyObject* contact_graph_metrics(Args& a) {
  const EdgeArguments arguments = take_edge_arguments(a);
  auto [coefficients, overlaps] = on_checked_edges(arguments, [](const copresence::EdgeList& edges) {
    std::vector<double> clustering = copresence::local_clustering_coefficients(edges);
    const std::vector<float> narrow = copresence::topological_overlaps(edges);
    std::vector<double> wide(narrow.begin(), narrow.end());
    return std::pair{std::move(clustering), std::move(wide)};
  });
  return tuple_of(owned(vec_to_numpy_array(std::move(coefficients))), owned(vec_to_numpy_array(std::move(overlaps))));
}

}  // namespace trekora::py::bodies
