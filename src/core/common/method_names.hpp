// Lookup of a closed method enumeration by its name.
//
// A configuration names its algorithm as text but stores a one-byte code, so
// kernels dispatch on a value that cannot be misspelt. Names are matched byte
// for byte: no case folding, no trimming.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace trekora::common {

// `names[code]` is the name of the code; the result is the code of `name`.
template <class Method, std::size_t N>
constexpr std::optional<Method> method_from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t code = 0; code < N; ++code) {
    if (names[code] == name) return static_cast<Method>(code);
  }
  return std::nullopt;
}

}  // namespace trekora::common
