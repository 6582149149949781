// Factorization: any supported Arrow column to dense u32 codes and the first
// row of each code.
#include "core/factorization/factorization.hpp"
#include "bindings/binding.hpp"

#include <utility>

namespace trekora::py::bodies {

PyObject* factorize_arrow(Args& a) {
  const bool sort = a.scalar<bool>(1);
  const ImportedArray values = a.imported(0);
  factorization::Factorization result =
      unwrap(without_gil([&] { return factorization::factorize_array(*values.array, sort); }));
  return tuple_of(owned(vec_to_arrow_object(std::move(result.codes))),
                  owned(vec_to_arrow_object(std::move(result.representatives))));
}

}  // namespace trekora::py::bodies
