// The agent simulators. Each simulator has one body for its two forms: the
// NumPy form and the Arrow form differ only in how the columns come in and
// how the four result columns go out (bindings/models/agent_trajectory.hpp).
// The simulators keep the interpreter lock for the whole call while the
// agents run on the shared pool; Ctrl-C stops them.
#include "bindings/frame/interrupt.hpp"
#include "bindings/models/agent_trajectory.hpp"
#include "core/models/ditras.hpp"
#include "core/models/epr.hpp"
#include "core/models/truncated_power_law.hpp"

namespace trekora::py::bodies {

namespace {

// Columns sit at positions 0 to 2, scalars at 3 to 15, and optional starting locations at 16.
// Every argument is taken before any column is narrowed, so conversion errors come in signature
// order.
PyObject* epr(Args& a, ColumnForm form) {
  auto latitudes = ModelColumn<double>::take(a, 0, form);
  auto longitudes = ModelColumn<double>::take(a, 1, form);
  auto relevances = ModelColumn<double>::take(a, 2, form);
  models::EprInputs in;
  in.rho = a.scalar<double>(3);
  in.gamma = a.scalar<double>(4);
  in.beta = a.scalar<double>(5);
  in.tau = a.scalar<double>(6);
  in.xmin = a.scalar<double>(7);
  in.start_ts = a.scalar<std::int64_t>(8);
  in.end_ts = a.scalar<std::int64_t>(9);
  in.deterrence_type = a.scalar<std::string>(10);
  in.deterrence_arg = a.scalar<double>(11);
  in.origin_exp = a.scalar<double>(12);
  in.destination_exp = a.scalar<double>(13);
  in.n_agents = a.scalar<std::uint64_t>(14);
  in.seed = a.optional<std::uint64_t>(15);
  auto starting_locs = ModelColumn<std::int64_t>::take(a, 16, form, /*none_allowed=*/true);

  // Narrowing goes coordinates, relevances, then starting locations. That order decides which
  // column's type or null error is raised first.
  for (auto* column : {&latitudes, &longitudes, &relevances}) column->narrow(a);
  starting_locs.narrow(a);
  in.latitudes = latitudes.span();
  in.longitudes = longitudes.span();
  in.relevances = relevances.span();
  // optional_span is nullopt when position 16 was None, so the simulator gets no starting
  // locations.
  in.starting_locs = starting_locs.optional_span();
  // The spans in `in` point into the ModelColumns above, which live until this return.
  // interruptible lets Ctrl-C stop the agents.
  return trajectory_to_python(unwrap(interruptible([&] { return models::simulate_epr_agents(in); })), form);
}

// The diary columns sit at positions 3 to 6 after the three coordinate and relevance columns. The
// scalars follow at 7 to 16 and the optional starting locations at 17.
PyObject* ditras(Args& a, ColumnForm form) {
  auto latitudes = ModelColumn<double>::take(a, 0, form);
  auto longitudes = ModelColumn<double>::take(a, 1, form);
  auto relevances = ModelColumn<double>::take(a, 2, form);
  auto diary_timestamps = ModelColumn<std::int64_t>::take(a, 3, form);
  auto diary_abs_locs = ModelColumn<std::int32_t>::take(a, 4, form);
  auto diary_starts = ModelColumn<std::int64_t>::take(a, 5, form);
  auto diary_ends = ModelColumn<std::int64_t>::take(a, 6, form);
  models::DitrasInputs in;
  in.deterrence_type = a.scalar<std::string>(7);
  in.deterrence_arg = a.scalar<double>(8);
  in.origin_exp = a.scalar<double>(9);
  in.destination_exp = a.scalar<double>(10);
  in.rho = a.scalar<double>(11);
  in.gamma = a.scalar<double>(12);
  in.start_ts = a.scalar<std::int64_t>(13);
  in.end_ts = a.scalar<std::int64_t>(14);
  in.n_agents = a.scalar<std::uint64_t>(15);
  in.seed = a.optional<std::uint64_t>(16);
  auto starting_locs = ModelColumn<std::int64_t>::take(a, 17, form, /*none_allowed=*/true);

  for (auto* column : {&latitudes, &longitudes, &relevances}) column->narrow(a);
  diary_timestamps.narrow(a);
  diary_abs_locs.narrow(a);
  diary_starts.narrow(a);
  diary_ends.narrow(a);
  starting_locs.narrow(a);
  // `clamped_starts` is declared outside the if block because `in.starting_locs` spans its
  // storage. That storage must last through simulate_ditras_agents below.
  std::vector<std::int64_t> clamped_starts;
  if (starting_locs.present()) {
    clamped_starts = models::clamp_negative_to_zero_i64(starting_locs.span());
    in.starting_locs = std::span<const std::int64_t>(clamped_starts);
  }
  in.latitudes = latitudes.span();
  in.longitudes = longitudes.span();
  in.relevances = relevances.span();
  in.diary_timestamps = diary_timestamps.span();
  in.diary_abs_locs = diary_abs_locs.span();
  in.diary_starts = diary_starts.span();
  in.diary_ends = diary_ends.span();
  return trajectory_to_python(unwrap(interruptible([&] { return models::simulate_ditras_agents(in); })), form);
}

}  // namespace

// Each simulator has two entry points that share one body and differ only in ColumnForm.
PyObject* model_epr_simulate_agents(Args& a) { return epr(a, ColumnForm::NumPy); }
PyObject* model_epr_simulate_agents_arrow(Args& a) { return epr(a, ColumnForm::Arrow); }
PyObject* model_ditras_simulate_agents(Args& a) { return ditras(a, ColumnForm::NumPy); }
PyObject* model_ditras_simulate_agents_arrow(Args& a) { return ditras(a, ColumnForm::Arrow); }

// The seed here is a required scalar, not optional as in the agent simulators. The samples come
// back as a Python list of floats.
PyObject* model_truncated_power_law_samples(Args& a) {
  const auto xmin = a.scalar<double>(0);
  const auto alpha = a.scalar<double>(1);
  const auto lambda = a.scalar<double>(2);
  const auto n = a.scalar<std::uint64_t>(3);
  const auto seed = a.scalar<std::uint64_t>(4);
  const std::vector<double> samples =
      unwrap(interruptible([&] { return models::truncated_power_law_samples(xmin, alpha, lambda, n, seed); }));
  return list_from(samples, [](double value) { return PyFloat_FromDouble(value); });
}

}  // namespace trekora::py::bodies
