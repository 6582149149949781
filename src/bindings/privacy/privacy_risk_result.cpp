#include "bindings/privacy/privacy_risk_result.hpp"

#include "bindings/arrow/adapters.hpp"
#include "bindings/classes/class_defs.hpp"

#include <cstdint>
#include <vector>

namespace trekora::py {

namespace {

using privacy::PrivacyRiskResult;

PyObject* python_number(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* python_number(double value) { return PyFloat_FromDouble(value); }

// Each read hands the vector to pyarrow as a plain list and lets it infer the
// element type; pyarrow is imported only when a result is read.
template <auto Field>
PyObject* pyarrow_array_of(const PrivacyRiskResult& result) {
  Ref list = Ref::steal(list_from(result.*Field, [](auto value) { return python_number(value); }));
  Ref pyarrow = import_pyarrow("read PrivacyRiskResult columns");
  Ref array = Ref::steal(check(PyObject_GetAttrString(pyarrow.get(), "array")));
  return check(PyObject_CallOneArg(array.get(), list.get()));
}

template <auto Field>
constexpr PyGetSetDef column(const char* name) {
  return read_only<PrivacyRiskResult, &pyarrow_array_of<Field>>(name);
}

PyGetSetDef privacy_risk_result_attributes[] = {
    column<&PrivacyRiskResult::user_indices>("user_indices"),
    column<&PrivacyRiskResult::risks>("risks"),
    column<&PrivacyRiskResult::force_lats>("force_lats"),
    column<&PrivacyRiskResult::force_lngs>("force_lngs"),
    column<&PrivacyRiskResult::row_indices>("row_indices"),
    column<&PrivacyRiskResult::force_user_indices>("force_user_indices"),
    column<&PrivacyRiskResult::instances>("instances"),
    column<&PrivacyRiskResult::elems>("elems"),
    column<&PrivacyRiskResult::probs>("probs"),
    {},
};

}  // namespace

PyObject* new_privacy_risk_result_object(PrivacyRiskResult record) {
  PyObject* type = reinterpret_cast<PyObject*>(require_class_type(ClassId::PrivacyRiskResult));
  return new_instance(type, std::move(record));
}

// No documentation and no constructor: the type is flagged as not
// instantiable.
const ClassDef kPrivacyRiskResultClass{
    .doc = nullptr,
    .constructor = nullptr,
    .release = &release_instance<PrivacyRiskResult>,
    .basic_size = kInstanceSize<PrivacyRiskResult>,
    .attributes = privacy_risk_result_attributes,
    .methods = nullptr,
    .length = nullptr,
};

}  // namespace trekora::py
