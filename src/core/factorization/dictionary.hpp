// Dictionary-encoded string columns: the same factorization as the decoded
// column, with each string hashed once per dictionary entry instead of once
// per row.
//
//   1. The m entries are factorized as byte strings (value codes; with sort in
//      byte order, a null entry last).
//   2. h, the value code null rows take: that of the first null entry, or a
//      code of its own (e) when no entry is null. A null key and a key naming
//      a null entry thus meet one value.
//   3. Row pass, in row order: each row's value code gets its final code at
//      the first row that uses it (sort false), or the first row is only noted
//      and used values are numbered in value order afterwards, h last (sort
//      true). Entries that no row uses get no code.
//   4. Row codes through a per-entry table, in chunks.
//
// A valid row whose key is not an entry is refused in the row pass, before a
// single code is written; the writer checks each key again where it uses it,
// since the keys are borrowed and may change in between.
#pragma once

#include "core/factorization/factorization.hpp"

namespace trekora::factorization {

// `column` is a Dictionary array of integer keys over Utf8 or LargeUtf8
// values (the caller checked both types).
common::Result<Factorization> factorize_dictionary(const arrow::ArrayData& column, bool sort);

}  // namespace trekora::factorization
