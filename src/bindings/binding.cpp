/*
 * Maps each core refusal kind to the Python exception class it raises and moves the refusal's
 * message into the DeferredError; a kind outside the switch keeps the ValueError default.
 */
#include "bindings/binding.hpp"

namespace trekora::py {

DeferredError to_deferred_error(common::Refusal&& refusal) {
  PyObject* type = PyExc_ValueError;
  switch (refusal.kind) {
    case common::RefusalKind::Value: type = PyExc_ValueError; break;
    case common::RefusalKind::Type: type = PyExc_TypeError; break;
    case common::RefusalKind::Overflow: type = PyExc_OverflowError; break;
    case common::RefusalKind::Memory: type = PyExc_MemoryError; break;
    case common::RefusalKind::Interrupted: type = PyExc_KeyboardInterrupt; break;
  }
  return DeferredError(type, std::move(refusal.message));
}

}  // namespace trekora::py
