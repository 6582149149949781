// Texts of this system whose wording looks out of place in C++ code. They
// are what callers see and match on: each is kept here, word for word, so
// that nobody "corrects" one by accident.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trekora::common::system_texts {

// The system's own wording, not to be changed: the refusal of a str where a
// sequence of values is expected.
inline constexpr const char* kStrIsNotASequence = "Can't extract `str` to `Vec`";

// The system's own wording, not to be changed (the "Some(...)" form
// included): an index that is not a valid H3 cell, with the reason.
inline std::string invalid_cell_index(std::uint64_t index, std::string_view reason) {
  return "invalid cell index (got Some(" + std::to_string(index) + ")): " + std::string(reason);
}

// The system's own wording, not to be changed: a column with more distinct
// values than 32-bit codes can number.
inline constexpr const char* kFactorizationCodeLimit =
    "factorization codes must fit in u32 (column cardinality exceeded u32::MAX - 1)";

// The system's own wording, not to be changed (capital first letter
// included): a negative or NaN weight among the probabilities a sampler
// draws from.
inline constexpr const char* kInvalidDistributionWeight = "A weight is invalid in distribution";

}  // namespace trekora::common::system_texts

// The system's own wording, not to be changed: the documentation link that
// ends haversine_m_batch's documentation (a macro, so that the function
// table joins it to the rest of the literal).
#define TREKORA_HAVERSINE_M_BATCH_DOC_LINK "[`trekora_core::utils::haversine::haversine_m_batch`]"
