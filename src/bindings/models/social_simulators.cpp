// GeoSim and STS-EPR, each one body for its NumPy and Arrow forms.
//
// Both keep the interpreter lock for the whole call (STS-EPR still spreads
// each window over the worker pool, whose threads never touch Python);
// Ctrl-C stops them all the same.
#include "core/models/geosim.hpp"
#include "bindings/binding.hpp"
#include "bindings/models/agent_trajectory.hpp"
#include "core/models/sts_epr.hpp"

namespace trekora::py::bodies {

namespace {

// This is the shared tail of both simulators. It runs the simulation with the lock held and Ctrl-C
// honoured, unwraps the result, and converts the trajectory to the requested form.
template <class Simulate>
PyObject* run_simulation(ColumnForm form, Simulate&& simulate) {
  return trajectory_to_python(unwrap(interruptible(std::forward<Simulate>(simulate))), form);
}

PyObject* geosim(Args& a, ColumnForm form) {
  // Each take reads the argument at its position in the form chosen by the public entry point.
  auto latitudes = ModelColumn<double>::take(a, 0, form);
  auto longitudes = ModelColumn<double>::take(a, 1, form);
  auto neighbor_starts = ModelColumn<std::int64_t>::take(a, 2, form);
  auto neighbors = ModelColumn<std::int64_t>::take(a, 3, form);
  models::GeoSimInputs in;
  in.rho = a.scalar<double>(4);
  in.gamma = a.scalar<double>(5);
  in.alpha = a.scalar<double>(6);
  in.beta = a.scalar<double>(7);
  in.tau = a.scalar<double>(8);
  in.xmin = a.scalar<double>(9);
  in.start_ts = a.scalar<std::int64_t>(10);
  in.end_ts = a.scalar<std::int64_t>(11);
  // The field keeps its spelling as declared in the inputs struct.
  in.indipendency_window_s = a.scalar<std::int64_t>(12);
  in.dt_update_mob_sim_s = a.scalar<std::int64_t>(13);
  in.n_agents = a.scalar<std::uint64_t>(14);
  // The seed is optional, so master_seed may be left empty.
  in.master_seed = a.optional<std::uint64_t>(15);
  // starting_locs may be None. In that case optional_span below gives the simulator no span.
  auto starting_locs = ModelColumn<std::int64_t>::take(a, 16, form, /*none_allowed=*/true);

  // Columns are narrowed in signature order, with the floating-point columns first and then the
  // integer ones.
  for (auto* column : {&latitudes, &longitudes}) column->narrow(a);
  for (auto* column : {&neighbor_starts, &neighbors, &starting_locs}) column->narrow(a);
  // Spans are read only after every column has been narrowed. They point into the ModelColumn
  // locals, which outlive the simulation call.
  in.latitudes = latitudes.span();
  in.longitudes = longitudes.span();
  in.neighbor_starts = neighbor_starts.span();
  in.neighbors = neighbors.span();
  in.starting_locs = starting_locs.optional_span();
  // The lambda captures in by reference, so the spans stay valid while the simulation runs.
  return run_simulation(form, [&] { return models::simulate_geosim_agents(in); });
}

// STS-EPR adds relevances, distances and four diary columns to the GeoSim inputs, and reads its
// seed and optional starting locations from later positions.
PyObject* sts_epr(Args& a, ColumnForm form) {
  auto latitudes = ModelColumn<double>::take(a, 0, form);
  auto longitudes = ModelColumn<double>::take(a, 1, form);
  auto relevances = ModelColumn<double>::take(a, 2, form);
  auto distances = ModelColumn<double>::take(a, 3, form);
  auto neighbor_starts = ModelColumn<std::int64_t>::take(a, 4, form);
  auto neighbors = ModelColumn<std::int64_t>::take(a, 5, form);
  auto diary_timestamps = ModelColumn<std::int64_t>::take(a, 6, form);
  // This diary column is 32-bit, unlike the other integer columns, which is why it is narrowed on
  // its own.
  auto diary_abs_locs = ModelColumn<std::int32_t>::take(a, 7, form);
  auto diary_starts = ModelColumn<std::int64_t>::take(a, 8, form);
  auto diary_ends = ModelColumn<std::int64_t>::take(a, 9, form);
  models::StsEprInputs in;
  in.rho = a.scalar<double>(10);
  in.gamma = a.scalar<double>(11);
  in.alpha = a.scalar<double>(12);
  in.start_ts = a.scalar<std::int64_t>(13);
  in.end_ts = a.scalar<std::int64_t>(14);
  in.indipendency_window_s = a.scalar<std::int64_t>(15);
  in.dt_update_mob_sim_s = a.scalar<std::int64_t>(16);
  in.n_agents = a.scalar<std::uint64_t>(17);
  in.master_seed = a.optional<std::uint64_t>(18);
  auto starting_locs = ModelColumn<std::int64_t>::take(a, 19, form, /*none_allowed=*/true);
  // starting_locs_mode_relevance is the last argument and is read after the optional column at
  // position 19.
  in.starting_locs_mode_relevance = a.scalar<bool>(20);

  // Narrowed in signature order.
  for (auto* column : {&latitudes, &longitudes, &relevances, &distances}) column->narrow(a);
  for (auto* column : {&neighbor_starts, &neighbors, &diary_timestamps}) column->narrow(a);
  // Narrowing diary_abs_locs between the two loops keeps the signature order across the three
  // loops.
  diary_abs_locs.narrow(a);
  for (auto* column : {&diary_starts, &diary_ends, &starting_locs}) column->narrow(a);
  in.latitudes = latitudes.span();
  in.longitudes = longitudes.span();
  in.relevances = relevances.span();
  in.distances = distances.span();
  in.neighbor_starts = neighbor_starts.span();
  in.neighbors = neighbors.span();
  in.diary_timestamps = diary_timestamps.span();
  in.diary_abs_locs = diary_abs_locs.span();
  in.diary_starts = diary_starts.span();
  in.diary_ends = diary_ends.span();
  in.starting_locs = starting_locs.optional_span();
  return run_simulation(form, [&] { return models::simulate_sts_epr_agents(in); });
}

}  // namespace

// The four entry points differ only in the ColumnForm passed to the shared body.
PyObject* model_geosim_simulate_agents(Args& a) { return geosim(a, ColumnForm::NumPy); }
PyObject* model_geosim_simulate_agents_arrow(Args& a) { return geosim(a, ColumnForm::Arrow); }
PyObject* model_sts_epr_simulate_agents(Args& a) { return sts_epr(a, ColumnForm::NumPy); }
PyObject* model_sts_epr_simulate_agents_arrow(Args& a) { return sts_epr(a, ColumnForm::Arrow); }

}  // namespace trekora::py::bodies
