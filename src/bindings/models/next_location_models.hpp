// The class NextLocationModels: per-user next-location models fitted once
// and queried many times.
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/models/next_location.hpp"

namespace trekora::py {

// The native value: the fitted models, never written after construction,
// so any number of shared borrows may read them at once.
struct NextLocationModelsValue {
  models::NextLocationModels models;
};

template <>
struct ClassOf<NextLocationModelsValue> {
  static constexpr ClassId id = ClassId::NextLocationModels;
};

}  // namespace trekora::py
