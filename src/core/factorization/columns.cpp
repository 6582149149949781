/*
 * Builds an array's NullMask: empty without a bitmap, with a zero null count, or when an unknown
 * (-1) count finds no clear bit.
 */
#include "core/factorization/columns.hpp"

namespace trekora::factorization {

NullMask null_mask_of(const arrow::ArrayData& array) {
  const std::uint8_t* bits = array.validity();
  if (bits == nullptr || array.null_count == 0) return {};
  const auto offset = static_cast<std::uint64_t>(array.offset);
  if (array.null_count < 0 && arrow::count_nulls(bits, array.offset, array.length) == 0) return {};
  return {bits, offset};
}

}  // namespace trekora::factorization
