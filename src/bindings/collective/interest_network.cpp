// The interest network of catalogue locations.
#include "core/collective/interest_network.hpp"
#include "bindings/binding.hpp"

#include <utility>

namespace trekora::py::bodies {

PyObject* interest_network(Args& a) {
  auto columns = a.imported_columns(2);
  const auto users = a.column<std::uint32_t>(0, columns, Nulls::Kept);
  const auto locations = a.column<std::uint32_t>(1, columns, Nulls::Kept);
  // Nulls are kept during narrowing so that the refusal can name both parameters in a single
  // message.
  if (users.has_nulls() || locations.has_nulls()) refuse_value("user_codes and location_ranks must not contain nulls");
  collective::InterestNetwork network =
      unwrap(without_gil([&] { return collective::interest_network(users.span(), locations.span()); }));
  // Returns (first, second, users) as Arrow objects.
  return tuple_of(owned(vec_to_arrow_object(std::move(network.first))),
                  owned(vec_to_arrow_object(std::move(network.second))),
                  owned(vec_to_arrow_object(std::move(network.users))));
}

}  // namespace trekora::py::bodies
