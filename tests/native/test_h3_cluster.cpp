// Pieces of the H3 component labels that the Python function only reaches
// indirectly: path compression, the coordinate text of the error message,
// and the internal failure for an index that is not a cell.
#include "core/geo/h3_components.hpp"
#include "native/check.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace h3 = trekora::geo;

using namespace trekora::testing;

namespace {

void root_compresses_paths() {
  // A chain 4 -> 3 -> 2 -> 1 -> 0.
  std::vector<std::size_t> parent = {0, 0, 1, 2, 3, 5};
  check(h3::union_find_root(parent, 4) == 0, "root of the chain's end");
  check(parent == std::vector<std::size_t>({0, 0, 0, 0, 0, 5}), "every node on the way points at the root");
  check(h3::union_find_root(parent, 5) == 5, "a singleton is its own root");
}

void coordinate_text() {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {45.0, "45"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {12.345678901234567, "12.345678901234567"},
  };
  for (const Case& c : cases) {
    const std::string got = h3::format_coordinate(c.value);
    if (got != c.text) std::printf("  %s != %s\n", got.c_str(), c.text);
    check(got == c.text, "shortest round-trip decimal without exponent");
  }
}

void invalid_cell_is_reported() {
  const std::vector<std::uint64_t> cells = {0, 0};
  std::vector<std::int32_t> labels(2);
  check_error(h3::h3_connected_component_labels(cells, 0, 1, labels), "internal error: generated an invalid H3 cell",
              "a dense non-cell is an internal error");
}

}  // namespace

int main() {
  root_compresses_paths();
  coordinate_text();
  invalid_cell_is_reported();
  return finish();
}
