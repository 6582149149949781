/*
 * Binds the Python class NextLocationModels. Its constructor fits per-user models from a column of
 * location codes and two index columns, then stores the result in a new instance. predict_batch
 * reads that stored value through a shared borrow and returns the top_k predictions as a tuple of
 * four Arrow arrays. Both calls can be stopped with Ctrl-C, and len() on an instance gives the
 * number of fitted models.
 */
#include "bindings/models/next_location_models.hpp"

#include "bindings/binding.hpp"
#include "bindings/classes/class_defs.hpp"

namespace trekora::py {

namespace {

// Fitting keeps the interpreter lock while the users are fitted on the pool.
PyObject* new_next_location_models(Args& a) {
  auto columns = a.imported_columns(3);
  // The two scalars at positions 3 and 4 are read before the three columns at positions 0 to 2 are
  // taken from the import sized for three.
  const auto order = a.scalar<std::uint64_t>(3);
  const auto backoff = a.scalar<bool>(4);
  const auto location_codes = a.column<std::uint32_t>(0, columns);
  const auto sorted_indices = a.index_column(1, columns);
  const auto ends = a.index_column(2, columns);
  auto fitted = unwrap(interruptible([&] {
    // The lambda captures by reference, so the column locals must stay alive until interruptible
    // returns, which they do as locals of this function.
    return models::NextLocationModels::fit(location_codes.span(), sorted_indices, ends, order, backoff);
  }));
  // The fitted models are moved into the instance value, which is never written afterwards.
  return new_instance(a.self(), NextLocationModelsValue{std::move(fitted)});
}

// Users are answered one after another on the calling thread, under a shared
// borrow: concurrent callers only read.
PyObject* predict_batch(Args& a) {
  const SharedBorrow<NextLocationModelsValue> self(a.self());
  auto columns = a.imported_columns(3);
  const auto top_k = a.scalar<std::uint64_t>(3);
  const auto context_codes = a.column<std::uint32_t>(0, columns);
  const auto context_starts = a.index_column(1, columns);
  const auto context_ends = a.index_column(2, columns);
  // The borrow in self lasts until this function returns, so the models stay readable throughout
  // the prediction.
  auto predicted = unwrap(interruptible(
      [&] { return self->models.predict(context_codes.span(), context_starts, context_ends, top_k); }));
  // Each result vector is moved into its own Arrow array, so predicted must not be read after this
  // line.
  return tuple_of(owned(vec_to_arrow_object(std::move(predicted.codes))),
                  owned(vec_to_arrow_object(std::move(predicted.probs))),
                  owned(vec_to_arrow_object(std::move(predicted.user_starts))),
                  owned(vec_to_arrow_object(std::move(predicted.user_ends))));
}

// The text before "--" is the signature that Python's inspect reads. The remaining text is the
// class docstring.
constexpr CallableDef kNewNextLocationModels{
    "__new__", "NextLocationModels",
    "NextLocationModels(location_codes, sorted_indices, ends, order=1, backoff=True)\n--\n\n"
    "An order-k (+ backoff) Markov next-location model, fit once per user and\n"
    "reused for many `predict_batch` calls -- fitting (building the\n"
    "transition-count tables) is the expensive step, not prediction, so one\n"
    "handle serves an entire evaluation pass instead of re-fitting per query\n"
    "(same \"prepare once, query many\" shape as `RoadNetworkHandle`).",
    &new_next_location_models};

constexpr CallableDef kPredictBatch{
    "predict_batch", "NextLocationModels",
    "predict_batch($self, context_codes, context_starts, context_ends, top_k=1)\n--\n\n", &predict_batch};

Py_ssize_t model_count(const NextLocationModelsValue& models) { return static_cast<Py_ssize_t>(models.models.size()); }

// CPython requires the zeroed entry at the end of this table to mark where it stops.
PyMethodDef next_location_models_methods[] = {
    method<kPredictBatch>(),
    {},
};

}  // namespace

// The length entry routes len() on an instance to model_count.
const ClassDef kNextLocationModelsClass = constructible_class<NextLocationModelsValue, kNewNextLocationModels>(
    nullptr, next_location_models_methods, &length_entry<NextLocationModelsValue, &model_count>);

}  // namespace trekora::py
