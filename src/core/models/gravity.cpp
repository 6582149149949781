#include "core/models/gravity.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"
#include "core/models/distance_matrix.hpp"
#include "core/models/simulation_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace trekora::models {

namespace {

// Per-location maps run in chunks of this many locations.
constexpr std::size_t kLocationsPerChunk = 4096;

// A task holds enough rows for about this many pairs: each pair is a few
// transcendental calls, so a task of a few microseconds is worth handing out.
constexpr std::size_t kPairsPerTask = 1 << 14;

std::size_t rows_per_task(std::size_t n) { return std::max<std::size_t>(1, kPairsPerTask / std::max<std::size_t>(n, 1)); }

common::Status check_matrix_lengths(const GravityFlowInputs& in) {
  return check_coordinate_lengths({{"longitudes", in.longitudes.size()},
                                   {"relevances", in.relevances.size()},
                                   {"tot_outflows", in.tot_outflows.size()},
                                   {"latitudes", in.latitudes.size()}});
}

// What the pair loop of the matrix needs of each location, computed once:
// radians, the cosine of the latitude, both weights.
class GravityPairs {
 public:
  explicit GravityPairs(const GravityFlowInputs& in)
      : exponential_(in.deterrence_type == "exponential"), deterrence_arg_(in.deterrence_arg) {
    const std::size_t n = in.longitudes.size();
    phi_.resize(n);
    lambda_.resize(n);
    cos_phi_.resize(n);
    origin_weights_.resize(n);
    destination_weights_.resize(n);
    common::parallel_for_chunks(n, kLocationsPerChunk, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        phi_[i] = in.latitudes[i] * geo::kDegreesToRadians;
        lambda_[i] = in.longitudes[i] * geo::kDegreesToRadians;
        cos_phi_[i] = std::cos(phi_[i]);
        origin_weights_[i] = std::pow(in.relevances[i], in.origin_exp);
        destination_weights_[i] = std::pow(in.relevances[i], in.destination_exp);
      }
    });
  }

  std::size_t size() const { return phi_.size(); }

  // f(d_ij), the same bits for (i, j) and (j, i).
  double deterrence(std::size_t i, std::size_t j) const {
    const double d_km = geo::central_angle_from_radians(phi_[i], lambda_[i], cos_phi_[i], phi_[j], lambda_[j],
                                                        cos_phi_[j]) *
                        kGravityMatrixEarthRadiusKm;
    return gravity_deterrence(d_km, exponential_, deterrence_arg_);
  }

  // v_ij from f(d_ij).
  double value(double deterrence, std::size_t origin, std::size_t destination) const {
    return gravity_pair_weight(deterrence, destination_weights_[destination], origin_weights_[origin]);
  }

  // The raw values v_ij of row i into `row` (n entries); returns their sum,
  // taken in destination order.
  double fill_row(std::size_t i, std::span<double> row) const {
    const std::size_t n = size();
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double v = j == i ? 0.0 : value(deterrence(i, j), i, j);
      row[j] = v;
      sum += v;
    }
    return sum;
  }

 private:
  std::vector<double> phi_;
  std::vector<double> lambda_;
  std::vector<double> cos_phi_;
  std::vector<double> origin_weights_;
  std::vector<double> destination_weights_;
  bool exponential_;
  double deterrence_arg_;
};

// The normalisation of the matrix, once the row sums are known.
class Normalisation {
 public:
  Normalisation(const GravityFlowInputs& in, std::span<const double> row_sums)
      : global_(in.gravity_type == "globally constrained"),
        flows_(in.out_format == "flows"),
        row_sums_(row_sums),
        tot_outflows_(in.tot_outflows) {
    if (global_) {
      for (double s : row_sums) total_ += s;
      if (flows_) {
        outflow_total_ = common::parallel_reduce(
            tot_outflows_.size(), 1 << 16, 0.0,
            [&](std::size_t begin, std::size_t end) {
              double s = 0.0;
              for (std::size_t i = begin; i < end; ++i) s += tot_outflows_[i];
              return s;
            },
            [](double a, double b) { return a + b; });
      }
    }
  }

  // Entry v of row i, normalised.
  double operator()(std::size_t i, double v) const {
    if (global_) {
      if (total_ != 0.0) v = v / total_;
      return flows_ ? v * outflow_total_ : v;
    }
    const double s = row_sums_[i];
    if (s == 0.0) return 0.0;
    return flows_ ? (v / s) * tot_outflows_[i] : v / s;
  }

 private:
  bool global_;
  bool flows_;
  std::span<const double> row_sums_;
  std::span<const double> tot_outflows_;
  double total_ = 0.0;
  double outflow_total_ = 0.0;
};

}  // namespace

common::Result<common::UninitializedVector<double>> gravity_flow_matrix(const GravityFlowInputs& in) {
  TREKORA_TRY(check_matrix_lengths(in));
  const std::size_t n = in.longitudes.size();
  if (n == 0) return common::UninitializedVector<double>();
  common::ensure_allocatable(n, n * sizeof(double), "the gravity matrix");
  common::UninitializedVector<double> matrix(n * n);
  const GravityPairs pairs(in);
  // Each f(d) once, for the pair's two entries.
  for_each_upper_tile(n, [&](std::size_t i_begin, std::size_t i_end, std::size_t j_begin, std::size_t j_end) {
    for (std::size_t i = i_begin; i < i_end; ++i) {
      if (i >= j_begin) matrix[i * n + i] = 0.0;
      for (std::size_t j = std::max(j_begin, i + 1); j < j_end; ++j) {
        const double f = pairs.deterrence(i, j);
        matrix[i * n + j] = pairs.value(f, i, j);
        matrix[j * n + i] = pairs.value(f, j, i);
      }
    }
  });
  const auto row_sum = [&](std::size_t i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += matrix[i * n + j];
    return sum;
  };
  const bool global = in.gravity_type == "globally constrained";
  std::vector<double> row_sums(n);
  if (global) {
    common::parallel_for(n, rows_per_task(n), [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) row_sums[i] = row_sum(i);
    });
  }
  // Row by row, a row's own sum is taken just before it is normalised.
  const Normalisation normalise(in, row_sums);
  common::parallel_for(n, rows_per_task(n), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      if (!global) row_sums[i] = row_sum(i);
      double* row = matrix.data() + i * n;
      for (std::size_t j = 0; j < n; ++j) row[j] = normalise(i, row[j]);
    }
  });
  return matrix;
}

common::Result<OdTriplets> gravity_flow_triplets(const GravityFlowInputs& in) {
  TREKORA_TRY(check_matrix_lengths(in));
  const std::size_t n = in.longitudes.size();
  if (n == 0) return OdTriplets();
  // At the peak every entry is held twice: as a kept entry of its row and in
  // the joined columns. (The bound also keeps destinations within 32 bits.)
  common::ensure_allocatable(n, n * (sizeof(std::uint32_t) + 2 * sizeof(double) + 2 * sizeof(std::uint64_t)),
                             "the gravity flows");
  const GravityPairs pairs(in);
  std::vector<double> row_sums(n);
  std::vector<OdRow> rows(n);
  // Row by row the normalisation needs only the row's own sum, and a row
  // keeps its positive entries at once; globally, the non-zero raw entries
  // wait for the total.
  const bool global = in.gravity_type == "globally constrained";
  const Normalisation by_row(in, row_sums);
  common::parallel_for(n, rows_per_task(n), [&](std::size_t first, std::size_t last) {
    std::vector<double> scratch(n);
    for (std::size_t i = first; i < last; ++i) {
      row_sums[i] = pairs.fill_row(i, scratch);
      OdRow& entries = rows[i];
      if (global) {
        const auto kept =
            static_cast<std::size_t>(std::count_if(scratch.begin(), scratch.end(), [](double v) { return v != 0.0; }));
        entries.destinations.reserve(kept);
        entries.values.reserve(kept);
        for (std::size_t j = 0; j < n; ++j) {
          if (scratch[j] != 0.0) entries.push(j, scratch[j]);
        }
      } else {
        for (std::size_t j = 0; j < n; ++j) scratch[j] = by_row(i, scratch[j]);
        const auto kept =
            static_cast<std::size_t>(std::count_if(scratch.begin(), scratch.end(), [](double v) { return v > 0.0; }));
        entries.destinations.reserve(kept);
        entries.values.reserve(kept);
        for (std::size_t j = 0; j < n; ++j) {
          if (scratch[j] > 0.0) entries.push(j, scratch[j]);
        }
      }
    }
  });
  if (!global) return join_od_rows<std::uint64_t>(rows, "the gravity flows");

  const Normalisation normalise(in, row_sums);
  common::parallel_for(n, rows_per_task(n), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      OdRow& entries = rows[i];
      std::size_t out = 0;
      for (std::size_t k = 0; k < entries.values.size(); ++k) {
        const double value = normalise(i, entries.values[k]);
        if (value > 0.0) {
          entries.destinations[out] = entries.destinations[k];
          entries.values[out] = value;
          ++out;
        }
      }
      entries.destinations.resize(out);
      entries.values.resize(out);
    }
  });
  return join_od_rows<std::uint64_t>(rows, "the gravity flows");
}

common::Result<std::vector<double>> gravity_od_row(std::uint64_t origin, std::span<const double> latitudes,
                                                   std::span<const double> longitudes,
                                                   std::span<const double> relevances,
                                                   std::string_view deterrence_type, double deterrence_arg,
                                                   double origin_exp, double destination_exp) {
  TREKORA_TRY(check_coordinate_lengths({{"longitudes", longitudes.size()},
                                        {"relevances", relevances.size()},
                                        {"latitudes", latitudes.size()}}));
  if (origin >= latitudes.size()) return common::refuse("origin must be within coordinate bounds");
  const GravityContext context(latitudes, longitudes, relevances, deterrence_type, deterrence_arg, origin_exp,
                               destination_exp);
  return context.probability_row(origin);
}

}  // namespace trekora::models
