// Tie classification and validation of a stay table.
#include "core/copresence/tie_classification.hpp"
#include "core/copresence/tie_validation.hpp"
#include "bindings/binding.hpp"
#include "bindings/copresence/arrow_arguments.hpp"

#include <utility>

namespace trekora::py::bodies {

namespace {

// The nine arguments shared by both functions, converted in parameter order
// (every import before the column types are checked).
struct RecastArguments {
  copresence::RecastParameters parameters;
  ArrowColumn<std::uint32_t> users;
  ArrowColumn<std::uint32_t> locations;
  ArrowColumn<std::int64_t> starts_ms;
  ArrowColumn<std::int64_t> ends_ms;

  copresence::StayColumns stays() const { return {users.span(), locations.span(), starts_ms.span(), ends_ms.span()}; }
};

RecastArguments take_recast_arguments(const Args& a) {
  RecastArguments arguments;
  arguments.parameters.node_count = a.scalar<std::uint64_t>(0);
  ImportedColumns columns(5);
  for (std::size_t i = 1; i <= 4; ++i) columns[i] = copresence_args::arrow_argument(a, i);
  arguments.parameters.min_contact_ms = a.scalar<std::int64_t>(5);
  arguments.parameters.p_rnd = a.scalar<double>(6);
  arguments.parameters.replicas = a.scalar<std::uint64_t>(7);
  arguments.parameters.seed = a.scalar<std::uint64_t>(8);
  arguments.users = a.column<std::uint32_t>(1, columns);
  arguments.locations = a.column<std::uint32_t>(2, columns);
  arguments.starts_ms = a.column<std::int64_t>(3, columns);
  arguments.ends_ms = a.column<std::int64_t>(4, columns);
  return arguments;
}

// The eight items of a classification, in order.
template <class Add>
void add_classification_items(copresence::TieClassification&& ties, Add&& add) {
  add(owned(vec_to_arrow_object(std::move(ties.edge_from))));
  add(owned(vec_to_arrow_object(std::move(ties.edge_to))));
  add(owned(vec_to_arrow_object(std::move(ties.persistence))));
  add(owned(vec_to_arrow_object(std::move(ties.overlap))));
  add(owned(vec_to_arrow_object(std::move(ties.tie_class))));
  add(owned(to_python(ties.persistence_threshold)));
  add(owned(to_python(ties.overlap_threshold)));
  add(owned(to_python(ties.window_count)));
}

}  // namespace

PyObject* recast_classify(Args& a) {
  const RecastArguments arguments = take_recast_arguments(a);
  copresence::TieClassification ties =
      unwrap(without_gil([&] { return copresence::classify_ties(arguments.stays(), arguments.parameters); }));
  Ref tuple = owned(PyTuple_New(8));
  Py_ssize_t i = 0;
  add_classification_items(std::move(ties), [&](Ref item) { PyTuple_SET_ITEM(tuple.get(), i++, item.release()); });
  return tuple.release();
}

PyObject* recast_validate(Args& a) {
  const RecastArguments arguments = take_recast_arguments(a);
  copresence::TieValidation validation =
      unwrap(without_gil([&] { return copresence::validate_ties(arguments.stays(), arguments.parameters); }));
  Ref list = owned(PyList_New(0));
  const auto add = [&](Ref item) {
    check_status(PyList_Append(list.get(), item.get()));
  };
  std::vector<float> persistence = validation.ties.persistence;
  std::vector<float> overlap = validation.ties.overlap;
  add_classification_items(std::move(validation.ties), add);
  add(owned(vec_to_arrow_object(std::move(persistence))));
  add(owned(vec_to_arrow_object(std::move(overlap))));
  add(owned(vec_to_arrow_object(std::move(validation.null_persistence))));
  add(owned(vec_to_arrow_object(std::move(validation.null_overlap))));
  add(owned(vec_to_arrow_object(std::move(validation.observed_curve))));
  add(owned(vec_to_arrow_object(std::move(validation.replica_curve_mean))));
  add(owned(vec_to_arrow_object(std::move(validation.replica_curve_std))));
  add(owned(vec_to_arrow_object(std::move(validation.observed_class3_curve))));
  add(owned(vec_to_arrow_object(std::move(validation.replica_class3_curve_mean))));
  add(owned(vec_to_arrow_object(std::move(validation.replica_class3_curve_std))));
  copresence::EventGraphSet& events = validation.events;
  add(owned(vec_to_arrow_object(std::move(events.window_starts_ms))));
  add(owned(vec_to_arrow_object(std::move(events.edge_offsets))));
  add(owned(vec_to_arrow_object(std::move(events.edge_from))));
  add(owned(vec_to_arrow_object(std::move(events.edge_to))));
  return list.release();
}

}  // namespace trekora::py::bodies
