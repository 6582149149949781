// Common part of two origin-destination flow sets: links, commuters, and
// commuters by distance.
#include "core/collective/common_part.hpp"
#include "bindings/binding.hpp"

#include <optional>
#include <string>
#include <utility>

namespace trekora::py {

namespace {

// Packs a column's values with its validity bitmap and that bitmap's bit offset; the offset is
// kept because row i's null bit sits at position offset + i of the bitmap, not at i.
template <class T>
collective::NullableValues<T> nullable_values(const ArrowColumn<T>& column) {
  return {column.span(), column.validity.bits, column.validity.offset};
}

// The optional weight column of a side: None, or a Float64 array with its
// nulls.
std::optional<ArrowColumn<double>> weight_column(std::optional<ImportedArray>&& imported, const char* name) {
  // A None weight gives an unweighted side, and check_side below then compares only the origin and
  // destination lengths.
  if (!imported) return std::nullopt;
  // The type is checked before column_view, so any non-float64 array is refused with a message
  // naming the parameter.
  if (imported->type().id != arrow::TypeId::Float64)
    refuse_value(std::string(name) + " must be an Arrow float64 array");
  return column_view<double>(std::move(*imported));
}

// None is caught before import, so an omitted weight never reaches the Arrow importer.
std::optional<ImportedArray> optional_column(const Args& a, std::size_t i) {
  if (a.is_none(i)) return std::nullopt;
  return a.imported(i);
}

// Imports and checks both sides in the documented order, then scores them.
template <class Id, class Score>
PyObject* flow_score(Args& a, Score&& score) {
  // All six arguments are imported in argument order before any is narrowed, so an argument that
  // cannot be imported is reported before a type mismatch in an earlier one.
  ImportedArray origin_a = a.imported(0);
  ImportedArray destination_a = a.imported(1);
  std::optional<ImportedArray> weight_a = optional_column(a, 2);
  ImportedArray origin_b = a.imported(3);
  ImportedArray destination_b = a.imported(4);
  std::optional<ImportedArray> weight_b = optional_column(a, 5);
  // Nulls::Kept lets null ids through; their validity bits travel to the scorer inside each
  // FlowSide.
  const auto oa = extract_column<Id>(std::move(origin_a), a.name(0), Nulls::Kept);
  const auto da = extract_column<Id>(std::move(destination_a), a.name(1), Nulls::Kept);
  const auto ob = extract_column<Id>(std::move(origin_b), a.name(3), Nulls::Kept);
  const auto db = extract_column<Id>(std::move(destination_b), a.name(4), Nulls::Kept);
  const auto wa = weight_column(std::move(weight_a), a.name(2));
  const auto wb = weight_column(std::move(weight_b), a.name(5));
  // The message names a side's three parameters, the weight even when the
  // side has none.
  const auto check_side = [&a](const auto& o, const auto& d, const auto& w, std::size_t first) {
    // Example: origins and destinations of length 5 with a weight of length 4 are refused; with no
    // weight, 5 and 5 pass.
    if (o.length != d.length || (w && o.length != w->length)) {
      refuse_value(std::string(a.name(first)) + ", " + a.name(first + 1) + ", and " + a.name(first + 2) +
                   " must have equal lengths");
    }
  };
  // Side a uses parameters 0 to 2 and side b uses 3 to 5, so check_side(…, 3) names argument 3,
  // argument 4 and argument 5 in its message.
  check_side(oa, da, wa, 0);
  check_side(ob, db, wb, 3);
  const auto side = [](const auto& o, const auto& d, const auto& w) {
    // Weights start empty and are filled only when the side has a weight column.
    collective::FlowSide<Id> flows{nullable_values(o), nullable_values(d), std::nullopt};
    if (w) flows.weights = nullable_values(*w);
    return flows;
  };
  // The score runs with the lock held; its result is unwrapped before conversion to a Python
  // object.
  return to_python(unwrap(score(side(oa, da, wa), side(ob, db, wb))));
}

}  // namespace

namespace bodies {

// 32-bit ids; the _u64 variants below take the same path with 64-bit ids.
PyObject* common_part_of_links(Args& a) {
  return flow_score<std::uint32_t>(a,
                                   [](const auto& x, const auto& y) { return collective::common_links_ratio(x, y); });
}

PyObject* common_part_of_commuters(Args& a) {
  return flow_score<std::uint32_t>(
      a, [](const auto& x, const auto& y) { return collective::common_commuters_ratio(x, y); });
}

PyObject* common_part_of_links_u64(Args& a) {
  return flow_score<std::uint64_t>(a,
                                   [](const auto& x, const auto& y) { return collective::common_links_ratio(x, y); });
}

PyObject* common_part_of_commuters_u64(Args& a) {
  return flow_score<std::uint64_t>(
      a, [](const auto& x, const auto& y) { return collective::common_commuters_ratio(x, y); });
}

// Unlike the flow scores, this takes two bare float64 samples with no ids or weights.
PyObject* common_part_of_commuters_distance(Args& a) {
  ImportedArray values_a = a.imported(0);
  ImportedArray values_b = a.imported(1);
  // The type is checked first so that a wrongly typed sample gets this short message instead of
  // the extraction's.
  if (values_a.type().id != arrow::TypeId::Float64) refuse_value(std::string(a.name(0)) + " must be float64");
  if (values_b.type().id != arrow::TypeId::Float64) refuse_value(std::string(a.name(1)) + " must be float64");
  // The slots under a null hold no defined value: they are refused rather
  // than read.
  const auto sample_a = extract_column<double>(std::move(values_a), a.name(0), Nulls::Refused);
  const auto sample_b = extract_column<double>(std::move(values_b), a.name(1), Nulls::Refused);
  return to_python(collective::common_part_of_commuters_distance(sample_a.span(), sample_b.span()));
}

}  // namespace bodies

}  // namespace trekora::py
