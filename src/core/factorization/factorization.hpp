// Factorization: one column of values in, one dense u32 code per row out.
//
// Two rows share a code exactly when they hold the same value; null is one
// more value with a code of its own. `representatives[c]` is the first row
// holding code c. With sort false the codes follow first occurrence (the
// c-th distinct value met reading rows upward gets c, null counted at its
// first null row), so the representatives rise strictly; with sort true the
// non-null values take 0, 1, ... in ascending value order and null the last
// code. Which values are equal and how they order, per type:
//   Boolean                     false < true
//   Int*, UInt*, Date*, Timestamp   the stored integer, signed or unsigned as
//                               the type is (unit and time zone play no part)
//   Float32, Float64            ±0.0 is one value, every NaN is one value;
//                               -inf < ... < +inf < NaN (Float32 widened)
//   Utf8/Binary and their Large and View forms   the bytes, compared as
//                               unsigned bytes, a prefix first
//   Dictionary<int, Utf8 | LargeUtf8>   the decoded strings
//
// Codes never take 0xFFFFFFFF (tables use it as "no code"), so a column holds
// at most 4294967295 distinct values; one more stops the call with
// `CodeLimitExceeded`, an internal failure.
//
// Nothing here touches Python: the entries run with the interpreter lock
// released and answer a type they cannot factorize with a refusal text.
#pragma once

#include "arrow/c_data.hpp"
#include "core/common/refusal.hpp"
#include "core/common/system_texts.hpp"
#include "core/common/uninitialized.hpp"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace trekora::factorization {

// One code per row; a pass that writes every row leaves it unset before.
using CodeVector = common::UninitializedVector<std::uint32_t>;

// One first row per code.
using RowVector = common::UninitializedVector<std::uint64_t>;

struct Factorization {
  CodeVector codes;           // one per row
  RowVector representatives;  // one per code: its first row
};

inline constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;

// A column with more distinct values than codes.
class CodeLimitExceeded : public std::runtime_error {
 public:
  CodeLimitExceeded() : std::runtime_error(common::system_texts::kFactorizationCodeLimit) {}
};

// Issues the next code: appends `row` as its representative and returns the
// position it took.
inline std::uint32_t push_representative(RowVector& representatives, std::uint64_t row) {
  if (representatives.size() >= kNoCode) throw CodeLimitExceeded();
  representatives.push_back(row);
  return static_cast<std::uint32_t>(representatives.size() - 1);
}

// Whether a phase over `entries` rows (or dictionary entries, or codes) runs
// on the worker pool: from 100000 entries, when the pool serving the calling
// thread has at least 2 threads. Below that the pool's hand-offs cost more
// than they save. No result depends on the answer.
bool parallel_mode(std::uint64_t entries);

// The factorization of `column` (any offset; row 0 is its first element).
// Refusals (ValueError texts): "unsupported Arrow dtype for factorization: {}"
// with the whole type's display text, "unsupported dictionary key dtype for
// factorization: {}" with the key type's, and a dictionary key outside its
// dictionary on a valid row, named by its row. Throws CodeLimitExceeded, and
// AllocationFailure when the codes cannot be held.
common::Result<Factorization> factorize_array(const arrow::ArrayData& column, bool sort);

// The codes alone (sort false), for kernels that need no first rows. Takes
// over `column` and drops it before returning.
common::Result<CodeVector> factorize_codes_only(arrow::ArrayHandle column);

}  // namespace trekora::factorization
