// The daily distinct-location histogram.
#include "core/collective/daily_locations.hpp"
#include "bindings/binding.hpp"
#include "core/factorization/factorization.hpp"

#include <utility>
#include <vector>

namespace trekora::py::bodies {

namespace {

// The Arrow offset is signed; it is cast so that it matches the histogram's unsigned bitmap
// offset.
collective::ValidityBitmap bitmap_of(const arrow::ArrayData& array) {
  return {array.validity(), static_cast<std::uint64_t>(array.offset)};
}

}  // namespace

PyObject* daily_unique_location_histogram_arrow(Args& a) {
  const ImportedArray users = a.imported(0);
  const ImportedArray locations = a.imported(1);
  ImportedArray times_array = a.imported(2);
  // Only the type id and unit are checked: a timestamp in seconds or nanoseconds is refused, and
  // any time zone is accepted.
  if (times_array.type().id != arrow::TypeId::Timestamp || times_array.type().unit != arrow::TimeUnit::Microsecond) {
    refuse_value("expected timestamp[us] Arrow array for timestamps");
  }
  const auto times = column_view<std::int64_t>(std::move(times_array));
  // One UTC day per row, computed with the lock held; rows under a null are converted too, and the
  // times' bitmap is passed along with the days.
  std::vector<std::int64_t> days(times.length);
  for (std::uint64_t i = 0; i < times.length; ++i) days[i] = collective::utc_day_of_us(times[i]);

  collective::DailyLocationHistogram histogram =
      unwrap(without_gil([&]() -> common::Result<collective::DailyLocationHistogram> {
        // Both factorizations run without the lock, and a refusal from either returns before the
        // histogram is built.
        auto user_codes = factorization::factorize_array(*users.array, false);
        if (!user_codes.ok()) return std::move(user_codes).refusal();
        auto location_codes = factorization::factorize_array(*locations.array, false);
        if (!location_codes.ok()) return std::move(location_codes).refusal();
        return collective::daily_unique_location_histogram({user_codes->codes,
                                                            location_codes->codes,
                                                            days,
                                                            bitmap_of(*users.array),
                                                            bitmap_of(*locations.array),
                                                            {times.validity.bits, times.validity.offset}});
      }));
  // The result is the tuple (k, user_days), each as an Arrow object.
  return tuple_of(owned(vec_to_arrow_object(std::move(histogram.k))),
                  owned(vec_to_arrow_object(std::move(histogram.user_days))));
}

}  // namespace trekora::py::bodies
