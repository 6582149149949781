// Markov diaries: the chain's row operations, the counting of a slot series,
// one diary, a batch of diaries and the fitting of a chain. All keep the
// interpreter lock; the batch and the fitting run on the shared pool
// meanwhile, and Ctrl-C stops them.
#include "bindings/binding.hpp"
#include "bindings/models/agent_trajectory.hpp"
#include "core/models/diary_fitting.hpp"
#include "core/models/markov_diary.hpp"

namespace trekora::py::bodies {

namespace {

PyObject* u64_list(const std::vector<std::uint64_t>& values) {
  return list_from(values, [](std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); });
}

// A row operation over a copy of a float64 array, rows of 2S values.
template <class Operation>
PyObject* row_operation(Args& a, Operation&& operation) {
  // slots_per_day is checked before the operation runs. The row length passed on is twice its
  // value, so 24 slots per day give rows of 48 values.
  const auto matrix = a.numpy<double>(0);
  const auto slots_per_day = a.scalar<std::uint64_t>(1);
  const std::span<const double> values = matrix.values();
  unwrap(models::check_slots_per_day(slots_per_day));
  return vec_to_numpy_array(operation(values, 2 * slots_per_day));
}

PyObject* batch_generate(Args& a, ColumnForm form) {
  // The CDF at position 0 may be None. The scalars at 1 to 5 are read before it is narrowed.
  auto cdf = ModelColumn<double>::take(a, 0, form, /*none_allowed=*/true);
  const auto diary_length = a.scalar<std::uint64_t>(1);
  const auto start_ts = a.scalar<std::int64_t>(2);
  const auto n_agents = a.scalar<std::uint64_t>(3);
  const auto master_seed = a.scalar<std::uint64_t>(4);
  const auto slots_per_day = a.scalar<std::uint64_t>(5);
  cdf.narrow(a);
  models::MarkovDiaryBatch batch = unwrap(interruptible([&] {
    return models::markov_diary_generate_batch(cdf.optional_span(), diary_length, start_ts, n_agents, master_seed,
                                               slots_per_day);
  }));
  // Starts and ends are Python lists of ints in both forms; only timestamps and abs_locs follow
  // the NumPy or Arrow form.
  Ref starts = owned(u64_list(batch.starts));
  Ref ends = owned(u64_list(batch.ends));
  if (form == ColumnForm::NumPy) {
    return tuple_of(owned(vec_to_numpy_array(std::move(batch.timestamps))),
                    owned(vec_to_numpy_array(std::move(batch.abs_locs))), std::move(starts), std::move(ends));
  }
  return tuple_of(owned(vec_to_arrow_object(std::move(batch.timestamps))),
                  owned(vec_to_arrow_object(std::move(batch.abs_locs))), std::move(starts), std::move(ends));
}

// uids, timestamps and location codes are taken at 0 to 2 and n_individuals and slots_per_day at 3
// and 4. The columns are narrowed only after both scalars are read.
PyObject* fit(Args& a, ColumnForm form) {
  auto uids = ModelColumn<std::int64_t>::take(a, 0, form);
  auto timestamps_ns = ModelColumn<std::int64_t>::take(a, 1, form);
  auto loc_codes = ModelColumn<std::int64_t>::take(a, 2, form);
  const auto n_individuals = a.scalar<std::uint64_t>(3);
  const auto slots_per_day = a.scalar<std::uint64_t>(4);
  for (auto* column : {&uids, &timestamps_ns, &loc_codes}) column->narrow(a);
  std::vector<double> chain = unwrap(interruptible([&] {
    return models::markov_diary_fit(uids.span(), timestamps_ns.span(), loc_codes.span(), n_individuals,
                                    slots_per_day);
  }));
  // The fitted chain comes back as one flat float64 array, either NumPy or Arrow by form.
  if (form == ColumnForm::NumPy) return vec_to_numpy_array(std::move(chain));
  return vec_to_arrow_object(std::move(chain));
}

}  // namespace

PyObject* markov_diary_build_cdf(Args& a) {
  return row_operation(a, [](std::span<const double> values, std::uint64_t row_length) {
    return models::markov_diary_cumulative_rows(values, row_length);
  });
}

// The rows are normalized in place, so the input values are copied first and the caller's array is
// left unchanged.
PyObject* markov_diary_normalize(Args& a) {
  return row_operation(a, [](std::span<const double> values, std::uint64_t row_length) {
    std::vector<double> rows(values.begin(), values.end());
    models::markov_diary_normalize_rows(rows, row_length);
    return rows;
  });
}

// The labels, shift and counts matrix are read first, then slots_per_day is checked. The counts
// are copied and only the copy is updated and returned.
PyObject* markov_diary_update_chain(Args& a) {
  const auto values = a.numpy<std::uint64_t>(0);
  const auto shift = a.scalar<std::uint64_t>(1);
  const auto counts = a.numpy<double>(2);
  const auto slots_per_day = a.scalar<std::uint64_t>(3);
  const std::span<const std::uint64_t> labels = values.values();
  const std::span<const double> matrix = counts.values();
  unwrap(models::check_slots_per_day(slots_per_day));
  std::vector<double> updated(matrix.begin(), matrix.end());
  unwrap(models::markov_diary_update_counts(labels, shift, updated, slots_per_day));
  return vec_to_numpy_array(std::move(updated));
}

// This single-diary form takes only NumPy input and returns a NumPy pair of timestamps and
// abs_locs. The generation can be stopped with Ctrl-C.
PyObject* markov_diary_generate(Args& a) {
  const auto cdf = a.numpy<double>(0);
  const auto diary_length = a.scalar<std::uint64_t>(1);
  const auto start_ts = a.scalar<std::int64_t>(2);
  const auto seed = a.scalar<std::uint64_t>(3);
  const auto slots_per_day = a.scalar<std::uint64_t>(4);
  const std::span<const double> matrix = cdf.values();
  models::MarkovDiary diary = unwrap(interruptible(
      [&] { return models::markov_diary_generate_one(matrix, diary_length, start_ts, seed, slots_per_day); }));
  return tuple_of(owned(vec_to_numpy_array(std::move(diary.timestamps))),
                  owned(vec_to_numpy_array(std::move(diary.abs_locs))));
}

// The fitting and batch generation each have a NumPy and an Arrow entry point over one shared
// body.
PyObject* markov_diary_fit_from_arrays(Args& a) { return fit(a, ColumnForm::NumPy); }
PyObject* markov_diary_fit_from_arrow(Args& a) { return fit(a, ColumnForm::Arrow); }

PyObject* markov_diary_batch_generate(Args& a) { return batch_generate(a, ColumnForm::NumPy); }
PyObject* markov_diary_batch_generate_arrow(Args& a) { return batch_generate(a, ColumnForm::Arrow); }

}  // namespace trekora::py::bodies
