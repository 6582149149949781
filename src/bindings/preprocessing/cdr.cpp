// Call-detail-record helpers: Python lists in and out, the lock held.
#include "core/preprocessing/cdr.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

namespace {

PyObject* int_list(const std::vector<std::uint64_t>& values) { return uint64_vec_to_python_list(values); }

}  // namespace

// Argument 0 is a sequence of per-row departure flags and argument 1 holds the group ends. The
// ends are turned into row ranges over as many rows as there are flags, and the result is a tuple
// of two int lists: origin rows and destination rows.
PyObject* cdr_trip_indices(Args& a) {
  const std::vector<bool> flags = a.sequence<bool>(0);
  const std::vector<grouping::RowRange> groups =
      unwrap(grouping::group_ends_to_ranges(a.index_column(1), flags.size()));
  // std::vector<bool> is packed, and the kernel takes one byte per row, so each flag is widened to
  // 0 or 1.
  const std::vector<std::uint8_t> has_departure(flags.begin(), flags.end());
  const preprocessing::RowPairs pairs = preprocessing::cdr_trip_indices(has_departure, groups);
  return tuple_of(owned(int_list(pairs.origins)), owned(int_list(pairs.destinations)));
}

// The groups are checked against the venue count before the two lengths are compared, so a bad
// group end is reported ahead of a length mismatch.
PyObject* cdr_visitation_stays(Args& a) {
  const std::vector<std::int64_t> venues = a.sequence<std::int64_t>(0);
  const std::vector<double> times = a.sequence<double>(1);
  const std::vector<grouping::RowRange> groups =
      unwrap(grouping::group_ends_to_ranges(a.index_column(2), venues.size()));
  if (times.size() != venues.size()) refuse_value("venue_codes and timestamps_s must have the same length");
  const preprocessing::VenueStays stays = preprocessing::cdr_visitation_stays(venues, times, groups);
  // The result is four lists of equal length: start rows, end rows, leave times as floats, and
  // has-leave flags as the bool singletons, each of which gets a new reference.
  return tuple_of(owned(int_list(stays.start_rows)), owned(int_list(stays.end_rows)),
                  owned(list_from(stays.leave_times_s, [](double t) { return PyFloat_FromDouble(t); })),
                  owned(list_from(stays.has_leave, [](bool flag) { return Py_NewRef(flag ? Py_True : Py_False); })));
}

// Takes four coordinate sequences followed by the mean speed and the circuity factor. Any error
// the kernel reports is raised through unwrap, and the minutes are returned as a list of floats.
PyObject* cdr_approx_travel_minutes(Args& a) {
  const std::vector<double> origin_lats = a.sequence<double>(0);
  const std::vector<double> origin_lons = a.sequence<double>(1);
  const std::vector<double> destination_lats = a.sequence<double>(2);
  const std::vector<double> destination_lons = a.sequence<double>(3);
  const double avg_speed_kmh = a.scalar<double>(4);
  const double circuity = a.scalar<double>(5);
  // The lock stays held; the pairs still run on the pool meanwhile.
  const std::vector<double> minutes = unwrap(preprocessing::cdr_approx_travel_minutes(
      origin_lats, origin_lons, destination_lats, destination_lons, avg_speed_kmh, circuity));
  return list_from(minutes, [](double m) { return PyFloat_FromDouble(m); });
}

}  // namespace trekora::py::bodies
