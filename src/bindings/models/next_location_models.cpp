#include "bindings/models/next_location_models.hpp"

#include "bindings/classes/class_defs.hpp"

namespace trekora::py {

namespace {

// Constructor and method match their arguments and then report that they
// are not built yet (a description without a body).
constexpr CallableDef kNewNextLocationModels{
    "__new__", "NextLocationModels",
    "NextLocationModels(location_codes, sorted_indices, ends, order=1, backoff=True)\n--\n\n"
    "An order-k (+ backoff) Markov next-location model, fit once per user and\n"
    "reused for many `predict_batch` calls -- fitting (building the\n"
    "transition-count tables) is the expensive step, not prediction, so one\n"
    "handle serves an entire evaluation pass instead of re-fitting per query\n"
    "(same \"prepare once, query many\" shape as `RoadNetworkHandle`).",
    nullptr};

constexpr CallableDef kPredictBatch{
    "predict_batch", "NextLocationModels",
    "predict_batch($self, context_codes, context_starts, context_ends, top_k=1)\n--\n\n", nullptr};

Py_ssize_t model_count(const NextLocationModelsValue& models) { return static_cast<Py_ssize_t>(models.user_count); }

PyMethodDef next_location_models_methods[] = {
    method<kPredictBatch>(),
    {},
};

}  // namespace

const ClassDef kNextLocationModelsClass = constructible_class<NextLocationModelsValue, kNewNextLocationModels>(
    nullptr, next_location_models_methods, &length_entry<NextLocationModelsValue, &model_count>);

}  // namespace trekora::py
