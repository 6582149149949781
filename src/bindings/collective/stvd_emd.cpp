// The entropic earth mover's distance between space-time distributions.
#include "core/collective/stvd_emd.hpp"
#include "bindings/binding.hpp"

#include <vector>

namespace trekora::py::bodies {

PyObject* stvd_emd(Args& a) {
  // Columns 0 to 3 form set A and 4 to 7 form set B; arguments 8 to 12 are alpha, period, reg,
  // max_iter and an optional tol.
  auto imported = a.imported_columns(8);
  const double alpha = a.scalar<double>(8);
  const double period = a.scalar<double>(9);
  collective::SinkhornConfig config;
  config.reg = a.scalar<double>(10);
  config.max_iter = a.scalar<std::uint64_t>(11);
  // tol may be None, which leaves the config's tolerance empty.
  config.tol = a.optional<double>(12);
  std::vector<ArrowColumn<double>> columns;
  for (std::size_t i = 0; i < 8; ++i) {
    columns.push_back(a.column<double>(i, imported));
  }
  const collective::WeightedPoints set_a{columns[0].span(), columns[1].span(), columns[2].span(), columns[3].span()};
  const collective::WeightedPoints set_b{columns[4].span(), columns[5].span(), columns[6].span(), columns[7].span()};
  const double cost = unwrap(without_gil([&]() -> common::Result<double> {
    // A failed validation returns its refusal at once, so Sinkhorn never runs on invalid sets.
    TREKORA_TRY(collective::validate_stvd_inputs(set_a, set_b, alpha, period, config));
    return collective::stvd_emd_sinkhorn(set_a, set_b, alpha, period, config);
  }));
  return to_python(cost);
}

}  // namespace trekora::py::bodies
