/*
 * Out-of-line helpers for class instances: type checks, borrow-counter transitions, allocation,
 * field conversion to Python, and conversion of assigned attribute values. acquire_shared and
 * acquire_exclusive change the instance's counter or throw RuntimeError at once; the borrow
 * classes' destructors undo the change. Assigned values pass through the same Args conversion as
 * arguments.
 */
#include "bindings/classes/class_object.hpp"

namespace trekora::py::detail {

void check_instance(PyObject* object, ClassId id) {
  if (!PyObject_TypeCheck(object, require_class_type(id))) {
    throw DeferredError::type_error(cast_message(object, class_name(id)));
  }
}

void acquire_shared(std::atomic<std::int64_t>& borrows) {
  std::int64_t current = borrows.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads current on failure, so the writer check runs again on each
  // retry; e.g. 2 readers become 3, while -1 throws.
  do {
    if (current == -1) throw DeferredError::runtime_error("Already mutably borrowed");
  } while (!borrows.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed));
}

void acquire_exclusive(std::atomic<std::int64_t>& borrows) {
  // Only a free counter (0) can become -1, so any reader or writer already present refuses the new
  // writer.
  std::int64_t expected = 0;
  if (!borrows.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
    throw DeferredError::runtime_error("Already borrowed");
  }
}

PyObject* allocate_instance(PyTypeObject* type, ClassId id) {
  // The memory layout is the class's: anything else would be written past.
  if (!PyType_IsSubtype(type, require_class_type(id))) {
    throw InternalFailure(std::string("instance of `") + class_name(id) + "` requested for another type");
  }
  newfunc base_new = PyBaseObject_Type.tp_new;
  if (base_new == nullptr) throw DeferredError::type_error("base type without tp_new");
  // The Ref releases the empty argument tuple whether or not allocation succeeds.
  Ref no_arguments = Ref::steal(check(PyTuple_New(0)));
  return check(base_new(type, no_arguments.get(), nullptr));
}

PyObject* field_to_python(double value) { return check(PyFloat_FromDouble(value)); }
PyObject* field_to_python(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
PyObject* field_to_python(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }

namespace {

// An attribute writer's value is matched as the one parameter `v`, so its
// conversion follows the same rules and texts as any argument.
constexpr CallableDef kAssignedValue{"__set__", nullptr, "__set__(v)\n--\n\n", nullptr};

Args assigned_argument(PyObject*& value) { return Args(kAssignedValue, nullptr, &value, 1, nullptr); }

}  // namespace

double assigned_f64(PyObject* value) { return assigned_argument(value).scalar<double>(0); }
bool assigned_bool(PyObject* value) { return assigned_argument(value).scalar<bool>(0); }
std::uint64_t assigned_u64(PyObject* value) { return assigned_argument(value).scalar<std::uint64_t>(0); }

void refuse_deletion() { throw DeferredError::attribute_error("property has no deleter"); }

}  // namespace trekora::py::detail
