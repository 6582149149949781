// The visitation law: home-to-location distances, the binned visitor
// densities, and the per-(user, cell) staypoint aggregates that feed them.
#include "core/collective/visitation_law.hpp"
#include "bindings/binding.hpp"
#include "core/collective/visitation_cells.hpp"
#include "core/factorization/factorization.hpp"

#include <utility>
#include <vector>

namespace trekora::py {

namespace {

// Builds a Python list of floats from a vector of doubles.
PyObject* float_list(const std::vector<double>& values) {
  return list_from(values, [](double v) { return PyFloat_FromDouble(v); });
}

}  // namespace

namespace bodies {

// The Arrow form: the four float64 columns are narrowed with nulls refused and then copied; the
// distances are computed with the lock held.
PyObject* visitation_distances(Args& a) {
  auto columns = a.imported_columns(4);
  const std::vector<double> hl = a.column<double>(0, columns, Nulls::Refused).copy();
  const std::vector<double> hg = a.column<double>(1, columns, Nulls::Refused).copy();
  const std::vector<double> ll = a.column<double>(2, columns, Nulls::Refused).copy();
  const std::vector<double> lg = a.column<double>(3, columns, Nulls::Refused).copy();
  return float_list(unwrap(collective::visitation_distances_km(hl, hg, ll, lg)));
}

// The same computation, taking the four inputs as Python sequences.
PyObject* visitation_distances_km(Args& a) {
  const std::vector<double> hl = a.sequence<double>(0);
  const std::vector<double> hg = a.sequence<double>(1);
  const std::vector<double> ll = a.sequence<double>(2);
  const std::vector<double> lg = a.sequence<double>(3);
  return float_list(unwrap(collective::visitation_distances_km(hl, hg, ll, lg)));
}

// The user and location ids are only imported here; they are reduced to integer codes later,
// without the lock.
PyObject* bin_visitation_law_arrow(Args& a) {
  ImportedArray user_ids = a.imported(0);
  ImportedArray location_ids = a.imported(1);
  ImportedArray r_km_array = a.imported(2);
  ImportedArray f_array = a.imported(3);
  // The scalars are read after the imports and before the float columns are narrowed, so argument
  // errors come out in argument order.
  const auto n_bins = a.scalar<std::uint64_t>(4);
  const auto width = a.scalar<double>(5);
  // Nulls are refused in the distances and in f, so every row carries a value.
  const auto r_km = extract_column<double>(std::move(r_km_array), a.name(2), Nulls::Refused);
  const auto f = extract_column<double>(std::move(f_array), a.name(3), Nulls::Refused);
  collective::VisitationLawBins bins = unwrap(without_gil([&]() -> common::Result<collective::VisitationLawBins> {
    // The imported array is moved into the factorization, and user_ids no longer holds it
    // afterwards.
    auto users = factorization::factorize_codes_only(std::move(user_ids.array));
    if (!users.ok()) return std::move(users).refusal();
    auto locations = factorization::factorize_codes_only(std::move(location_ids.array));
    if (!locations.ok()) return std::move(locations).refusal();
    // The bins receive the factor codes of users and locations together with the distances and f.
    return collective::bin_visitation_law({users.value(), locations.value(), r_km.span(), f.span()}, n_bins, width);
  }));
  // Returns (x, density) as Arrow objects.
  return tuple_of(owned(vec_to_arrow_object(std::move(bins.x))), owned(vec_to_arrow_object(std::move(bins.density))));
}

// Five columns: user codes (u32), cells (u64), times (i64), latitudes and longitudes, all with
// nulls refused.
PyObject* aggregate_visitation_cells_arrow(Args& a) {
  auto columns = a.imported_columns(5);
  const auto user_codes = a.column<std::uint32_t>(0, columns, Nulls::Refused);
  const auto cells = a.column<std::uint64_t>(1, columns, Nulls::Refused);
  const auto times = a.column<std::int64_t>(2, columns, Nulls::Refused);
  const auto lats = a.column<double>(3, columns, Nulls::Refused);
  const auto lngs = a.column<double>(4, columns, Nulls::Refused);
  collective::VisitationCells out = unwrap(without_gil([&] {
    return collective::aggregate_visitation_cells(
        {user_codes.span(), cells.span(), times.span(), lats.span(), lngs.span()});
  }));
  // Six Arrow outputs, one row per aggregate: user code, cell, staypoint count, f, and the
  // location's latitude and longitude.
  return tuple_of(
      owned(vec_to_arrow_object(std::move(out.user_codes))), owned(vec_to_arrow_object(std::move(out.h3_cells))),
      owned(vec_to_arrow_object(std::move(out.n_staypoints))), owned(vec_to_arrow_object(std::move(out.f))),
      owned(vec_to_arrow_object(std::move(out.loc_lat))), owned(vec_to_arrow_object(std::move(out.loc_lng))));
}

}  // namespace bodies

}  // namespace trekora::py
