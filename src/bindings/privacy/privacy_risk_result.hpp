// The class PrivacyRiskResult: the read-only outcome of a re-identification
// risk assessment, made only by the module.
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/privacy/risk_result.hpp"

namespace trekora::py {

template <>
struct ClassOf<privacy::PrivacyRiskResult> {
  static constexpr ClassId id = ClassId::PrivacyRiskResult;
};

// A new PrivacyRiskResult owning `record`; on failure the record is dropped
// and the Python error thrown.
PyObject* new_privacy_risk_result_object(privacy::PrivacyRiskResult record);

}  // namespace trekora::py
