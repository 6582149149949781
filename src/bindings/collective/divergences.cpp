// Distances between two one-dimensional distributions.
#include "core/collective/divergences.hpp"
#include "bindings/binding.hpp"

#include <utility>

namespace trekora::py {

namespace {

// A sample argument: an object that cannot be imported at all is a
// TypeError naming the parameter.
ImportedArray import_sample(const Args& a, std::size_t i) {
  return a.convert(i, [](PyObject* object) {
    if (!PyObject_HasAttrString(object, "__arrow_c_array__") && !PyObject_CheckBuffer(object)) {
      throw DeferredError::type_error("Expected object with __arrow_c_array__ method or implementing buffer protocol.");
    }
    return import_arrow_argument(object);
  });
}

// The names a column's messages use for the two samples.
struct SampleNames {
  const char* first;
  const char* second;
};

SampleNames parameter_names(const Args& a) { return {a.name(0), a.name(1)}; }

// The Kullback-Leibler divergence is not symmetric: its column messages name
// the histograms by their roles, the true one and the predicted one, so that
// a caller sees which side was refused.
constexpr SampleNames kHistogramRoles{"true", "pred"};

// Both samples, imported in order, then narrowed under `names`; the metric
// runs without the lock (the divergences use the pool).
template <class Metric>
PyObject* compare(const Args& a, SampleNames names, Metric&& metric) {
  ImportedArray first = import_sample(a, 0);
  ImportedArray second = import_sample(a, 1);
  const auto x = extract_column<double>(std::move(first), names.first, Nulls::Refused);
  const auto y = extract_column<double>(std::move(second), names.second, Nulls::Refused);
  return to_python(unwrap(without_gil([&] { return metric(x.span(), y.span()); })));
}

}  // namespace

namespace bodies {

PyObject* wasserstein(Args& a) {
  return compare(a, parameter_names(a), [](auto x, auto y) { return collective::wasserstein_distance(x, y); });
}

PyObject* kullback_leibler_divergence(Args& a) {
  return compare(a, kHistogramRoles, [](auto x, auto y) { return collective::kullback_leibler_divergence(x, y); });
}

PyObject* jensen_shannon(Args& a) {
  return compare(a, parameter_names(a), [](auto x, auto y) { return collective::jensen_shannon_divergence(x, y); });
}

}  // namespace bodies

}  // namespace trekora::py
