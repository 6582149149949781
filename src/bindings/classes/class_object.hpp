// The common machinery of the module's classes: instance layout, borrows of
// the native value, instance creation and release, attribute access, and the
// entries of constructors, methods and the length slot.
//
// An instance is the object header, the native value of its class and a
// borrow counter (0 free, n > 0 shared by n readers, -1 held by one writer).
// Borrows never wait: the interpreter lock is not what protects a value (the
// module runs without it where the interpreter allows), so a conflict is
// reported at once as RuntimeError.
//
// A native value type is tied to its class by specialising `ClassOf`, next to
// the class's description:
//   TREKORA_CLASS_OF(preprocessing::FilterConfig, FilterConfig);
#pragma once

#include "bindings/classes/class_registry.hpp"
#include "bindings/frame/args.hpp"
#include "bindings/frame/entry.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace trekora::py {

template <class Value>
struct ClassOf;  // specialised per native value type

// The specialisation of ClassOf for `Value`, the class `ClassId::Id`.
#define TREKORA_CLASS_OF(Value, Id)            \
  template <>                                  \
  struct ClassOf<Value> {                      \
    static constexpr ClassId id = ClassId::Id; \
  }

template <class Value>
struct Instance {
  PyObject_HEAD Value value;
  std::atomic<std::int64_t> borrows;
};

template <class Value>
inline constexpr Py_ssize_t kInstanceSize = static_cast<Py_ssize_t>(sizeof(Instance<Value>));

namespace detail {

// The type check of every borrow: `object` must be an instance of the class
// (subclasses included), else TypeError with the cast message.
void check_instance(PyObject* object, ClassId id);

void acquire_shared(std::atomic<std::int64_t>& borrows);
void acquire_exclusive(std::atomic<std::int64_t>& borrows);

// Allocation through the plain object type's constructor with an empty
// argument tuple; `type` must be the class's type or a subtype.
PyObject* allocate_instance(PyTypeObject* type, ClassId id);

template <class Value>
Instance<Value>* checked_instance(PyObject* object) {
  check_instance(object, ClassOf<Value>::id);
  return reinterpret_cast<Instance<Value>*>(object);
}

}  // namespace detail

// Shared, read-only access to an instance's value, held until destroyed.
template <class Value>
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* object) : instance_(detail::checked_instance<Value>(object)) {
    detail::acquire_shared(instance_->borrows);
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() { instance_->borrows.fetch_sub(1, std::memory_order_release); }

  const Value& operator*() const { return instance_->value; }
  const Value* operator->() const { return &instance_->value; }

 private:
  Instance<Value>* instance_;
};

// Exclusive access to an instance's value, held until destroyed.
template <class Value>
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* object) : instance_(detail::checked_instance<Value>(object)) {
    detail::acquire_exclusive(instance_->borrows);
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { instance_->borrows.store(0, std::memory_order_release); }

  Value& operator*() const { return instance_->value; }
  Value* operator->() const { return &instance_->value; }

 private:
  Instance<Value>* instance_;
};

// A new instance of `type` (the class's type object, or the subtype a
// constructor received) owning `value`. On failure `value` is dropped with
// the argument and the Python error thrown.
template <class Value>
PyObject* new_instance(PyObject* type, Value value) {
  static_assert(std::is_nothrow_move_constructible_v<Value>,
                "the value is moved into freshly allocated memory that has no other way back");
  PyObject* object = detail::allocate_instance(reinterpret_cast<PyTypeObject*>(type), ClassOf<Value>::id);
  auto* instance = reinterpret_cast<Instance<Value>*>(object);
  new (&instance->value) Value(std::move(value));
  new (&instance->borrows) std::atomic<std::int64_t>(0);
  return object;
}

// The release slot: drops the native value and frees the object through its
// type's free function. Nothing can be raised from here.
template <class Value>
void release_instance(PyObject* object) {
  EntryScope entry;
  run_deferred_releases();
  auto* instance = reinterpret_cast<Instance<Value>*>(object);
  instance->value.~Value();
  using Counter = std::atomic<std::int64_t>;
  instance->borrows.~Counter();
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  // An instance of a heap type holds a reference to its type.
  Py_DECREF(type);
}

// A configuration argument: type-checked against its class ("argument
// '<name>': '<type>' object is not an instance of '<Class>'"), copied under a
// shared borrow that ends at once, so the kernel runs on its own copy and a
// later change to the object cannot reach the running call.
template <class Config>
Config take_config(const Args& args, std::size_t i) {
  return args.convert(i, [](PyObject* object) { return Config(*SharedBorrow<Config>(object)); });
}

// ---- Entries -------------------------------------------------------------

// Constructor slot: arguments matched against the constructor's description
// (name "__new__", the class's documentation as its signature), then its body.
template <const CallableDef& Def>
PyObject* constructor_entry(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return call_classic(Def, reinterpret_cast<PyObject*>(subtype), args, kwargs);
}

// Method entry (fast call with keywords); `self` is the instance.
template <const CallableDef& Def>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_fast(Def, self, args, nargs, kwnames);
}

// The method-table entry of a method: its name and documentation (whose first
// line is the "$self" signature) come from its description.
template <const CallableDef& Def>
constexpr PyMethodDef method() {
  return {Def.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<Def>)),
          METH_FASTCALL | METH_KEYWORDS, Def.doc};
}

// Length slot, read under a shared borrow of `self`.
template <class Value, Py_ssize_t (*Length)(const Value&)>
Py_ssize_t length_entry(PyObject* self) {
  return guarded<Py_ssize_t>(-1, [&] { return Length(*SharedBorrow<Value>(self)); });
}

// The description of a class that Python constructs through `New` and whose
// instances hold a `Value`: the documentation and constructor come from
// `New`, the release and instance size from `Value`, so that they cannot name
// different types.
template <class Value, const CallableDef& New>
constexpr ClassDef constructible_class(PyGetSetDef* attributes, PyMethodDef* methods = nullptr,
                                       lenfunc length = nullptr) {
  return {
      .doc = New.doc,
      .constructor = &constructor_entry<New>,
      .release = &release_instance<Value>,
      .basic_size = kInstanceSize<Value>,
      .attributes = attributes,
      .methods = methods,
      .length = length,
  };
}

// ---- Attributes ----------------------------------------------------------

namespace detail {

template <auto Member>
struct MemberTraits;
template <class Owner, class Field, Field Owner::*Member>
struct MemberTraits<Member> {
  using Value = Owner;
  using Type = Field;
};

PyObject* field_to_python(double value);
PyObject* field_to_python(bool value);
PyObject* field_to_python(std::uint64_t value);

// Converts an assigned value as the parameter `v`, so a conversion TypeError
// reads "argument 'v': ...".
double assigned_f64(PyObject* value);
bool assigned_bool(PyObject* value);
std::uint64_t assigned_u64(PyObject* value);

template <class Field>
Field assigned(PyObject* value) {
  if constexpr (std::is_same_v<Field, double>) {
    return assigned_f64(value);
  } else if constexpr (std::is_same_v<Field, bool>) {
    return assigned_bool(value);
  } else {
    static_assert(std::is_same_v<Field, std::uint64_t>, "attribute fields are float64, bool or uint64");
    return assigned_u64(value);
  }
}

[[noreturn]] void refuse_deletion();

template <auto Member>
PyObject* get_field(PyObject* self, void*) {
  using Value = typename MemberTraits<Member>::Value;
  return guarded<PyObject*>(nullptr, [&] { return field_to_python((*SharedBorrow<Value>(self)).*Member); });
}

// Deletion is refused first; then the value is converted before the
// instance is looked at, so a bad value is reported whatever the borrow state.
template <auto Member>
int set_field(PyObject* self, PyObject* value, void*) {
  using Value = typename MemberTraits<Member>::Value;
  using Field = typename MemberTraits<Member>::Type;
  return guarded(-1, [&] {
    if (value == nullptr) refuse_deletion();
    Field converted = assigned<Field>(value);
    (*ExclusiveBorrow<Value>(self)).*Member = converted;
    return 0;
  });
}

}  // namespace detail

// A read-write attribute backed by one field of the native value.
template <auto Member>
constexpr PyGetSetDef read_write(const char* name) {
  return {name, &detail::get_field<Member>, &detail::set_field<Member>, nullptr, nullptr};
}

// A read-only attribute computed by `Read` from the value under a shared borrow.
template <class Value, PyObject* (*Read)(const Value&)>
constexpr PyGetSetDef read_only(const char* name) {
  return {name,
          [](PyObject* self, void*) -> PyObject* {
            return guarded<PyObject*>(nullptr, [&] { return Read(*SharedBorrow<Value>(self)); });
          },
          nullptr, nullptr, nullptr};
}

}  // namespace trekora::py
