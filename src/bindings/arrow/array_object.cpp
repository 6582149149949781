// The Python class "Array": one Arrow array and its field, readable by any
// Arrow consumer through the PyCapsule interface (`__arrow_c_array__`,
// `__arrow_c_schema__`). Every Arrow result of the module is one of these.
#include "bindings/arrow/adapters.hpp"
#include "bindings/frame/entry.hpp"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace trekora::py {

namespace {

struct ArrayContents {
  arrow::ArrayHandle array;
  arrow::Field field;
};

// The instance layout of "Array", the `ArrowArrayObject` of every Arrow result.
struct ArrowArrayObject {
  PyObject_HEAD ArrayContents contents;
};

ArrayContents& contents_of(PyObject* self) { return reinterpret_cast<ArrowArrayObject*>(self)->contents; }

// The capsule protocol's names of the two C structs.
template <class CStruct>
constexpr const char* kCapsuleName = nullptr;
template <>
constexpr const char* kCapsuleName<ArrowSchema> = "arrow_schema";
template <>
constexpr const char* kCapsuleName<ArrowArray> = "arrow_array";

// Capsules own their struct: a consumer that did not take the struct over
// (its release is still set) leaves the release to the capsule.
template <class CStruct>
void release_capsule(PyObject* capsule) {
  auto* owned = static_cast<CStruct*>(PyCapsule_GetPointer(capsule, kCapsuleName<CStruct>));
  if (owned == nullptr) {
    PyErr_Clear();
    return;
  }
  if (owned->release != nullptr) owned->release(owned);
  delete owned;
}

// A capsule owning the struct that `export_into` fills.
template <class CStruct, class Export>
Ref export_capsule(Export&& export_into) {
  auto exported = std::make_unique<CStruct>();
  export_into(exported.get());
  PyObject* capsule = PyCapsule_New(exported.get(), kCapsuleName<CStruct>, release_capsule<CStruct>);
  if (capsule == nullptr) {
    exported->release(exported.get());
    throw DeferredError::fetch();
  }
  exported.release();
  return Ref::steal(capsule);
}

Ref schema_capsule(const arrow::Field& field) {
  return export_capsule<ArrowSchema>([&](ArrowSchema* out) { arrow::export_field(field, out); });
}

Ref array_capsule(const arrow::ArrayHandle& array) {
  return export_capsule<ArrowArray>([&](ArrowArray* out) { arrow::export_array(array, out); });
}

// __arrow_c_array__(requested_schema=None): the schema and array capsules.
// A requested schema is a request, not a demand: the array is exported as it
// is, which the capsule protocol allows.
PyObject* arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__arrow_c_array__", const_cast<char**>(keywords), &requested)) {
      throw DeferredError::fetch();
    }
    const ArrayContents& contents = contents_of(self);
    Ref schema = schema_capsule(contents.field);
    Ref array = array_capsule(contents.array);
    return check(PyTuple_Pack(2, schema.get(), array.get()));
  });
}

PyObject* arrow_c_schema(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] { return schema_capsule(contents_of(self).field).release(); });
}

Py_ssize_t array_length(PyObject* self) { return static_cast<Py_ssize_t>(contents_of(self).array->length); }

// Up to this many values appear in the repr.
constexpr std::int64_t kReprValues = 10;

template <class T>
std::string value_text(const arrow::ArrayData& array, std::int64_t row) {
  if constexpr (std::is_same_v<T, bool>) {
    return arrow::bit_is_set(array.buffer<std::uint8_t>(1), static_cast<std::uint64_t>(array.offset + row)) ? "true"
                                                                                                            : "false";
  } else {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, array.buffer<T>(1)[array.offset + row]);
    return std::string(text, result.ptr);
  }
}

template <class T>
std::string values_text(const arrow::ArrayData& array) {
  std::string text = "[";
  const std::int64_t shown = std::min(array.length, kReprValues);
  for (std::int64_t row = 0; row < shown; ++row) {
    if (row > 0) text += ", ";
    const std::uint8_t* validity = array.validity();
    if (validity != nullptr && !arrow::bit_is_set(validity, static_cast<std::uint64_t>(array.offset + row))) {
      text += "null";
    } else {
      text += value_text<T>(array, row);
    }
  }
  if (array.length > shown) text += ", ...";
  return text + "]";
}

std::string preview(const arrow::ArrayData& array) {
  using arrow::TypeId;
  switch (array.type.id) {
    case TypeId::Boolean: return values_text<bool>(array);
    case TypeId::Int8: return values_text<std::int8_t>(array);
    case TypeId::Int16: return values_text<std::int16_t>(array);
    case TypeId::Int32: return values_text<std::int32_t>(array);
    case TypeId::Int64: return values_text<std::int64_t>(array);
    case TypeId::UInt8: return values_text<std::uint8_t>(array);
    case TypeId::UInt16: return values_text<std::uint16_t>(array);
    case TypeId::UInt32: return values_text<std::uint32_t>(array);
    case TypeId::UInt64: return values_text<std::uint64_t>(array);
    case TypeId::Float32: return values_text<float>(array);
    case TypeId::Float64: return values_text<double>(array);
    default: return {};
  }
}

// "Array(Float64, length=3, null_count=1) [1.5, null, 2]"
PyObject* array_repr(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] {
    const arrow::ArrayData& array = *contents_of(self).array;
    std::string text = "Array(" + arrow::to_string(array.type) + ", length=" + std::to_string(array.length) +
                       ", null_count=" + std::to_string(array.null_count) + ")";
    std::string values = preview(array);
    if (!values.empty()) text += " " + values;
    return check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  });
}

void array_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  contents_of(self).~ArrayContents();
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef kArrayMethods[] = {
    {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&arrow_c_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
     "Export the array and its field as a pair of PyCapsules (\"arrow_schema\", \"arrow_array\")."},
    {"__arrow_c_schema__", &arrow_c_schema, METH_NOARGS,
     "__arrow_c_schema__($self)\n--\n\nExport the field as a PyCapsule (\"arrow_schema\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kArraySlots[] = {
    {Py_tp_doc, const_cast<char*>("One Arrow array with its field; read it through __arrow_c_array__.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&array_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&array_repr)},
    {Py_tp_methods, kArrayMethods},
    {Py_sq_length, reinterpret_cast<void*>(&array_length)},
    {Py_mp_length, reinterpret_cast<void*>(&array_length)},
    {0, nullptr},
};

PyType_Spec kArraySpec = {
    "trekora._core.Array", sizeof(ArrowArrayObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kArraySlots,
};

}  // namespace

PyTypeObject* array_type_object() {
  // Created on first use and kept for the process. Two threads may race to
  // create it (the module does not rely on the interpreter lock); the loser
  // drops its copy. No lock is held across the creation, which may run
  // Python code.
  static std::atomic<PyObject*> type{nullptr};
  PyObject* current = type.load(std::memory_order_acquire);
  if (current != nullptr) return reinterpret_cast<PyTypeObject*>(current);
  PyObject* created = check(PyType_FromSpec(&kArraySpec));
  if (!type.compare_exchange_strong(current, created, std::memory_order_acq_rel)) {
    Py_DECREF(created);
    return reinterpret_cast<PyTypeObject*>(current);
  }
  return reinterpret_cast<PyTypeObject*>(created);
}

PyObject* wrap_array(arrow::ArrayHandle array) {
  arrow::DataType type = array->type;
  return wrap_array(std::move(array), arrow::default_field(std::move(type)));
}

PyObject* wrap_array(arrow::ArrayHandle array, arrow::Field field) {
  if (!array) throw InternalFailure("wrapping a missing Arrow array");
  PyTypeObject* type = array_type_object();
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) throw DeferredError::fetch();
  new (&contents_of(self)) ArrayContents{std::move(array), std::move(field)};
  return self;
}

}  // namespace trekora::py
