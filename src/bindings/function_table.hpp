// The table of module functions and where the classes stand among them.
#pragma once

#include "bindings/classes/class_registry.hpp"
#include "bindings/frame/callable.hpp"

#include <cstddef>

namespace trekora::py {

inline constexpr std::size_t kModuleFunctionCount = 159;

struct ClassPosition {
  const char* after_function;  // the class is registered right after this function
  ClassId id;
};

extern const CallableDef kModuleFunctions[kModuleFunctionCount];
extern const ClassPosition kClassPositions[kClassCount];

}  // namespace trekora::py
