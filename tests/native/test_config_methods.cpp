// Method names of the configuration classes select fixed one-byte codes,
// which the kernels dispatch on: every name must give its documented code,
// and only the exact name does.
#include "core/preprocessing/config.hpp"
#include "core/trajectory/config.hpp"
#include "native/check.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace trekora;

using namespace trekora::testing;

namespace {

// Table-driven. Each Case pairs a name with the code its lookup must return, or with -1 when the
// lookup must return no value, and check_table reports every name as its own check. main gives the
// segment, outlier, simplify and interpolation lookups tables that mix every valid name with near
// misses: changed case, a surrounding space, a prefix, an extra letter, a trailing newline, a
// hyphen for an underscore. It then returns finish().
struct Case {
  std::string_view name;
  int code;  // -1: no such method
};

template <class Lookup>
void check_table(Lookup lookup, std::initializer_list<Case> cases, const char* what) {
  for (const Case& c : cases) {
    auto method = lookup(c.name);
    // A negative code demands an empty result. Any other code demands a value whose integer form
    // equals it, so an enum result compares with the plain numbers in the tables.
    bool ok = c.code < 0 ? !method.has_value() : method.has_value() && static_cast<int>(*method) == c.code;
    check(ok, std::string(what) + " '" + std::string(c.name) + "'");
  }
}

}  // namespace

int main() {
  check_table(preprocessing::segment_method_from_name,
              {{"angle_change", 0},
               {"observation_gap", 1},
               {"speed", 2},
               {"stop", 3},
               {"value_change", 4},
               {"Stop", -1},
               {"stop ", -1},
               {" speed", -1},
               {"", -1},
               {"value-change", -1}},
              "segment method");
  check_table(preprocessing::outlier_method_from_name,
              {{"hampel", 0}, {"greedy", 1}, {"smart_greedy", 2}, {"zheng", 3}, {"Hampel", -1}, {"smart", -1}},
              "outlier method");
  check_table(preprocessing::simplify_method_from_name,
              {{"douglas_peucker", 0},
               {"top_down_time_ratio", 1},
               {"min_distance", 2},
               {"min_time_delta", 3},
               {"max_distance", 4},
               {"chan_chin", 5},
               {"imai_iri", 6},
               {"imai_iri\n", -1},
               {"douglas", -1}},
              "simplify method");
  check_table(trajectory::interpolation_method_from_name,
              {{"linear", 0},
               {"cubic_spline", 1},
               {"kinematic", 2},
               {"random_walk", 3},
               {"Linear", -1},
               {"linea", -1},
               {"linearr", -1}},
              "interpolation method");
  // A name with an embedded NUL is not its prefix.
  check(!preprocessing::segment_method_from_name(std::string_view("stop\0x", 6)).has_value(),
        "embedded NUL 'stop\\0x'");

  return finish();
}
