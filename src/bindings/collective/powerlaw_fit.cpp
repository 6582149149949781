// The truncated power-law fit of a positive sample.
#include "core/collective/powerlaw_fit.hpp"
#include "bindings/binding.hpp"

#include <span>
#include <utility>
#include <vector>

namespace trekora::py::bodies {

PyObject* fit_truncated_powerlaw_grid(Args& a) {
  // The values come from a NumPy array and the bin count from argument 1.
  const auto values = a.numpy<double>(0);
  const auto n_bins = a.scalar<std::uint64_t>(1);
  const std::span<const double> borrowed = values.values();
  // Copied while the lock is held, because the fit reads the sample after the lock is released.
  const std::vector<double> sample(borrowed.begin(), borrowed.end());
  collective::PowerlawFit fit =
      unwrap(without_gil([&] { return collective::fit_truncated_powerlaw_grid(sample, n_bins); }));
  const auto float_list = [](const std::vector<double>& v) {
    return list_from(v, [](double x) { return PyFloat_FromDouble(x); });
  };
  // Returns ((c, r0, beta, kappa), bin_centres, bin_densities), with the bins as lists of Python
  // floats.
  return tuple_of(owned(tuple_of(owned(to_python(fit.c)), owned(to_python(fit.r0)), owned(to_python(fit.beta)),
                                 owned(to_python(fit.kappa)))),
                  owned(float_list(fit.bin_centres)), owned(float_list(fit.bin_densities)));
}

}  // namespace trekora::py::bodies
