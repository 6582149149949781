// Social graphs in compressed rows, from an edge list or drawn at random.
// The NumPy forms answer with two lists of int, the Arrow forms with two
// Int64 arrays; all keep the interpreter lock, and Ctrl-C stops them.
#include "core/models/social_graph.hpp"

#include "bindings/binding.hpp"
#include "bindings/frame/interrupt.hpp"
#include "bindings/models/agent_trajectory.hpp"

namespace trekora::py::bodies {

namespace {

PyObject* graph_to_python(models::SocialGraphCsr&& graph, ColumnForm form) {
  if (form == ColumnForm::Arrow) {
    return tuple_of(owned(vec_to_arrow_object(std::move(graph.neighbor_starts))),
                    owned(vec_to_arrow_object(std::move(graph.neighbors))));
  }
  const auto to_int = [](std::int64_t value) { return PyLong_FromLongLong(value); };
  return tuple_of(owned(list_from(graph.neighbor_starts, to_int)), owned(list_from(graph.neighbors, to_int)));
}

PyObject* edges_to_csr(Args& a, ColumnForm form) {
  auto srcs = ModelColumn<std::int64_t>::take(a, 0, form);
  auto dsts = ModelColumn<std::int64_t>::take(a, 1, form);
  const auto n_nodes = a.scalar<std::uint64_t>(2);
  srcs.narrow(a);
  dsts.narrow(a);
  models::SocialGraphCsr graph = interruptible([&] {
    return models::social_graph_edges_to_csr(srcs.span(), dsts.span(), n_nodes);
  });
  return graph_to_python(std::move(graph), form);
}

PyObject* random_geometric(Args& a, ColumnForm form) {
  const auto n_nodes = a.scalar<std::uint64_t>(0);
  const auto radius = a.scalar<double>(1);
  const auto seed = a.scalar<std::uint64_t>(2);
  models::SocialGraphCsr graph =
      interruptible([&] { return models::social_graph_random_geometric(n_nodes, seed, radius); });
  return graph_to_python(std::move(graph), form);
}

}  // namespace

PyObject* model_social_graph_edges_to_csr(Args& a) { return edges_to_csr(a, ColumnForm::NumPy); }
PyObject* model_social_graph_edges_to_csr_arrow(Args& a) { return edges_to_csr(a, ColumnForm::Arrow); }
PyObject* model_social_graph_random_geometric(Args& a) { return random_geometric(a, ColumnForm::NumPy); }
PyObject* model_social_graph_random_geometric_arrow(Args& a) { return random_geometric(a, ColumnForm::Arrow); }

}  // namespace trekora::py::bodies
