/*
 * Maps a method name to its code for each of the three method families, each a thin call into the
 * shared lookup over that family's name table from the header.
 */
#include "core/preprocessing/config.hpp"

#include "core/common/method_names.hpp"

namespace trekora::preprocessing {

std::optional<SegmentMethod> segment_method_from_name(std::string_view name) {
  return common::method_from_name<SegmentMethod>(kSegmentMethodNames, name);
}

std::optional<OutlierMethod> outlier_method_from_name(std::string_view name) {
  return common::method_from_name<OutlierMethod>(kOutlierMethodNames, name);
}

std::optional<SimplifyMethod> simplify_method_from_name(std::string_view name) {
  return common::method_from_name<SimplifyMethod>(kSimplifyMethodNames, name);
}

}  // namespace trekora::preprocessing
