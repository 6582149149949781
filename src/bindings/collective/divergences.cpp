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

// Both samples, imported in order, then narrowed under the names the
// messages use.
template <class Metric>
PyObject* compare(const Args& a, const char* name_a, const char* name_b, Metric&& metric) {
  ImportedArray first = import_sample(a, 0);
  ImportedArray second = import_sample(a, 1);
  const auto x = extract_column<double>(std::move(first), name_a, Nulls::Refused);
  const auto y = extract_column<double>(std::move(second), name_b, Nulls::Refused);
  return to_python(unwrap(metric(x.span(), y.span())));
}

}  // namespace

namespace bodies {

PyObject* wasserstein(Args& a) {
  return compare(a, "a", "b", [](auto x, auto y) { return collective::wasserstein_distance(x, y); });
}

PyObject* kullback_leibler_divergence(Args& a) {
  return compare(a, "true", "pred", [](auto x, auto y) { return collective::kullback_leibler_divergence(x, y); });
}

PyObject* jensen_shannon(Args& a) {
  return compare(a, "a", "b", [](auto x, auto y) { return collective::jensen_shannon_divergence(x, y); });
}

}  // namespace bodies

}  // namespace trekora::py
