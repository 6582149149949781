// The fixed-width numeric element types that columns are read as and built
// from, in one list. The per-type templates (extractors, Arrow and NumPy
// builders) are instantiated by applying a macro to it, so they cannot drift
// apart; a type added here also needs its entry in each type mapping
// (`arrow::type_id_of`, the NumPy type numbers), which fail to compile
// without one.
#pragma once

#include <cstdint>

#define TREKORA_NUMERIC_ELEMENT_TYPES(X) \
  X(std::int8_t)                         \
  X(std::int16_t)                        \
  X(std::int32_t)                        \
  X(std::int64_t)                        \
  X(std::uint8_t)                        \
  X(std::uint16_t)                       \
  X(std::uint32_t)                       \
  X(std::uint64_t)                       \
  X(float)                               \
  X(double)
