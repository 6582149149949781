// The class NextLocationModels: per-user next-location models fitted once
// and queried many times.
#pragma once

#include "bindings/classes/class_object.hpp"

#include <cstddef>

namespace trekora::py {

// The native value. Fitting is not built yet; until it is, the value records
// only how many user models it holds, which is all the length slot reads.
struct NextLocationModelsValue {
  std::size_t user_count = 0;
};

template <>
struct ClassOf<NextLocationModelsValue> {
  static constexpr ClassId id = ClassId::NextLocationModels;
};

}  // namespace trekora::py
