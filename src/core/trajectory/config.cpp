/*
 * Looks up a method in the name table, whose positions are the enum codes.
 */
#include "core/trajectory/config.hpp"

#include "core/common/method_names.hpp"

namespace trekora::trajectory {

std::optional<InterpolationMethod> interpolation_method_from_name(std::string_view name) {
  return common::method_from_name<InterpolationMethod>(kInterpolationMethodNames, name);
}

}  // namespace trekora::trajectory
