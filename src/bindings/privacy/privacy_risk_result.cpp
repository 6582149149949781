#include "bindings/privacy/privacy_risk_result.hpp"

#include "bindings/arrow/adapters.hpp"
#include "bindings/classes/class_defs.hpp"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace trekora::py {

namespace {

using privacy::PrivacyRiskResult;

PyObject* python_number(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* python_number(double value) { return PyFloat_FromDouble(value); }

// The pyarrow type of a field, named so that an empty column and one holding
// 2^64 - 1 read as what they are: inferred from the list, the first would be
// a null-typed array and the second would not convert at all.
constexpr const char* pyarrow_type_name(std::uint64_t) { return "uint64"; }
constexpr const char* pyarrow_type_name(double) { return "float64"; }

// Each read hands the vector to pyarrow as a plain list with its type;
// pyarrow is imported only when a result is read.
template <auto Field>
PyObject* pyarrow_array_of(const PrivacyRiskResult& result) {
  const auto& values = result.*Field;
  using Value = typename std::remove_cvref_t<decltype(values)>::value_type;
  Ref list = Ref::steal(list_from(values, [](auto value) { return python_number(value); }));
  Ref pyarrow = import_pyarrow("read PrivacyRiskResult columns");
  Ref array = Ref::steal(check(PyObject_GetAttrString(pyarrow.get(), "array")));
  Ref type_factory = Ref::steal(check(PyObject_GetAttrString(pyarrow.get(), pyarrow_type_name(Value{}))));
  Ref type = Ref::steal(check(PyObject_CallNoArgs(type_factory.get())));
  Ref positional = Ref::steal(check(PyTuple_Pack(1, list.get())));
  Ref keywords = Ref::steal(check(PyDict_New()));
  check_status(PyDict_SetItemString(keywords.get(), "type", type.get()));
  return check(PyObject_Call(array.get(), positional.get(), keywords.get()));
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
