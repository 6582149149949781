// The table of module functions and where the classes stand among them.
#pragma once

#include "bindings/classes/class_registry.hpp"
#include "bindings/frame/callable.hpp"

#include <cstddef>

namespace trekora::py {

inline constexpr std::size_t kModuleFunctionCount = 159;

struct ClassPosition {
  std::size_t functions_before;  // the class follows this many functions
  ClassId id;
};

extern const CallableDef kModuleFunctions[kModuleFunctionCount];
extern const ClassPosition kClassPositions[kClassCount];

}  // namespace trekora::py
