// The fixed-width element types that columns are read as and built from,
// with everything the layers need to know of each, in one place:
// `ElementTraits<T>` gives the Arrow type, the name used in messages
// ("expected float64 Arrow array for {}") and the NumPy type number. The
// per-type templates (extractors, Arrow and NumPy builders) are instantiated
// by applying a macro to the list below, so they cannot drift apart.
#pragma once

#include "arrow/c_data.hpp"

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

namespace trekora::arrow {

template <class T>
struct ElementTraits;

// numpy_type: NumPy's type numbers (NPY_BOOL, NPY_INT8, ...), fixed by its
// ABI; the NumPy layer checks them against its headers at compile time.
#define TREKORA_ELEMENT(T, ID, NAME, NUMPY)       \
  template <>                                     \
  struct ElementTraits<T> {                       \
    static constexpr TypeId type_id = TypeId::ID; \
    static constexpr const char* name = NAME;     \
    static constexpr int numpy_type = NUMPY;      \
  };
TREKORA_ELEMENT(bool, Boolean, "bool", 0)
TREKORA_ELEMENT(std::int8_t, Int8, "int8", 1)
TREKORA_ELEMENT(std::uint8_t, UInt8, "uint8", 2)
TREKORA_ELEMENT(std::int16_t, Int16, "int16", 3)
TREKORA_ELEMENT(std::uint16_t, UInt16, "uint16", 4)
TREKORA_ELEMENT(std::int32_t, Int32, "int32", 5)
TREKORA_ELEMENT(std::uint32_t, UInt32, "uint32", 6)
TREKORA_ELEMENT(std::int64_t, Int64, "int64", 7)
TREKORA_ELEMENT(std::uint64_t, UInt64, "uint64", 8)
TREKORA_ELEMENT(float, Float32, "float32", 11)
TREKORA_ELEMENT(double, Float64, "float64", 12)
#undef TREKORA_ELEMENT

template <class T>
constexpr TypeId type_id_of() {
  return ElementTraits<T>::type_id;
}

}  // namespace trekora::arrow
