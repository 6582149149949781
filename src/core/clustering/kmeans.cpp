#include "core/clustering/kmeans.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::clustering {

namespace {

// Rows per task of the parallel steps; fixed, so chunk boundaries (and with
// them every result) are the same whatever the pool size.
constexpr std::size_t kRowChunk = 4096;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double squared_distance(const float* a, const float* b, std::size_t features) {
  double total = 0.0;
  for (std::size_t f = 0; f < features; ++f) {
    const double delta = static_cast<double>(a[f]) - static_cast<double>(b[f]);
    total += delta * delta;
  }
  return total;
}

// Nearest centroid of rows [begin, end) and its squared distance, ties to
// the lower index. A NaN distance is never "smaller", so a row whose
// distances are all NaN keeps label 0.
void nearest_centroids(const SampleMatrix& samples, std::span<const float> centroids, std::size_t clusters,
                       std::size_t begin, std::size_t end, std::uint64_t* labels, double* distances) {
  const std::size_t d = samples.features;
  std::size_t i = begin;
  if (d == 1) {
    // One feature (the value clustering): a block of rows at a time, with
    // the centroids in the outer loop and the rows in the inner one, so that
    // the comparisons run side by side; the same result row by row.
    constexpr std::size_t kLanes = 16;
    for (; i + kLanes <= end; i += kLanes) {
      double x[kLanes], best[kLanes];
      std::uint64_t label[kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        x[lane] = static_cast<double>(samples.values[i + lane]);
        best[lane] = kInfinity;
        label[lane] = 0;
      }
      for (std::size_t c = 0; c < clusters; ++c) {
        const double centre = static_cast<double>(centroids[c]);
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
          const double delta = x[lane] - centre;
          const double distance = delta * delta;
          const bool closer = distance < best[lane];
          best[lane] = closer ? distance : best[lane];
          label[lane] = closer ? c : label[lane];
        }
      }
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        labels[i + lane] = label[lane];
        distances[i + lane] = best[lane];
      }
    }
  }
  for (; i < end; ++i) {
    std::uint64_t best_label = 0;
    double best = kInfinity;
    for (std::size_t c = 0; c < clusters; ++c) {
      const double distance = squared_distance(samples.row(i), centroids.data() + c * d, d);
      if (distance < best) {
        best = distance;
        best_label = c;
      }
    }
    labels[i] = best_label;
    distances[i] = best;
  }
}

// Nearest centroid of every row and its squared distance.
void assign(const SampleMatrix& samples, std::span<const float> centroids, std::size_t clusters,
            std::vector<std::uint64_t>& labels, std::vector<double>& distances) {
  common::parallel_for_chunks(samples.rows, kRowChunk, [&](std::size_t, std::size_t begin, std::size_t end) {
    nearest_centroids(samples, centroids, clusters, begin, end, labels.data(), distances.data());
  });
}

// Rows per chunk of the fused assignment: enough rows that the per-chunk
// totals (k x d sums and k counts) stay small next to the rows they total.
// A function of k and d only, never of the pool size.
std::size_t totals_chunk(std::size_t clusters, std::size_t features) {
  return std::max(kRowChunk, 4 * clusters * std::max<std::size_t>(features, 1));
}

// Per-cluster sums of the rows (k x d) and row counts (k).
struct ClusterTotals {
  std::vector<double> sums;
  std::vector<std::uint64_t> counts;
};

// The assignment step fused with the totals of the update step: each chunk
// labels its rows and totals them by label, and the chunk totals are added
// in chunk order, so the totals do not depend on the pool size.
ClusterTotals assign_and_total(const SampleMatrix& samples, std::span<const float> centroids, std::size_t clusters,
                               std::vector<std::uint64_t>& labels, std::vector<double>& distances) {
  const std::size_t d = samples.features;
  const ClusterTotals zero{std::vector<double>(clusters * d, 0.0), std::vector<std::uint64_t>(clusters, 0)};
  return common::parallel_reduce(
      samples.rows, totals_chunk(clusters, d), zero,
      [&](std::size_t begin, std::size_t end) {
        ClusterTotals totals = zero;
        nearest_centroids(samples, centroids, clusters, begin, end, labels.data(), distances.data());
        for (std::size_t i = begin; i < end; ++i) {
          const std::uint64_t label = labels[i];
          ++totals.counts[label];
          for (std::size_t f = 0; f < d; ++f) totals.sums[label * d + f] += samples.row(i)[f];
        }
        return totals;
      },
      [](ClusterTotals total, const ClusterTotals& part) {
        for (std::size_t j = 0; j < total.sums.size(); ++j) total.sums[j] += part.sums[j];
        for (std::size_t c = 0; c < total.counts.size(); ++c) total.counts[c] += part.counts[c];
        return total;
      });
}

double sum_in_row_order(std::span<const double> values) {
  return common::parallel_reduce(
      values.size(), kRowChunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double total = 0.0;
        for (std::size_t i = begin; i < end; ++i) total += values[i];
        return total;
      },
      [](double a, double b) { return a + b; });
}

// k-means++: the first centroid is a uniform sample; each further one is
// drawn with probability proportional to its squared distance D(i) from the
// nearest centroid so far. When no mass is left (duplicates only) or the
// mass is not a finite number, the draw is uniform instead.
std::vector<float> seed_centroids(const SampleMatrix& samples, std::size_t clusters, common::Xoshiro256pp& generator) {
  const std::size_t n = samples.rows;
  const std::size_t d = samples.features;
  std::vector<float> centroids;
  centroids.reserve(clusters * d);
  auto append = [&](std::size_t row) { centroids.insert(centroids.end(), samples.row(row), samples.row(row) + d); };

  append(generator.uniform_index(n));
  std::vector<double> nearest(n, kInfinity);
  std::vector<double> chunk_mass(common::chunk_count(n, kRowChunk));
  while (centroids.size() < clusters * d) {
    const float* last = centroids.data() + centroids.size() - d;
    // D(i) against the newest centroid, and each chunk's share of the mass.
    common::parallel_for_chunks(n, kRowChunk, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      double total = 0.0;
      for (std::size_t i = begin; i < end; ++i) {
        const double distance = squared_distance(samples.row(i), last, d);
        if (distance < nearest[i]) nearest[i] = distance;
        total += nearest[i];
      }
      chunk_mass[chunk] = total;
    });
    double mass = 0.0;
    for (double share : chunk_mass) mass += share;
    if (!(mass > 0.0) || !std::isfinite(mass)) {
      append(generator.uniform_index(n));
      continue;
    }
    const double target = generator.uniform_f64() * mass;
    // The first row whose running total passes the target carries positive
    // mass; the running total steps over whole chunks until the chunk that
    // holds the target. Rounding may leave the walk short, then the last
    // row with positive mass wins.
    std::size_t chosen = n;
    double running = 0.0;
    for (std::size_t chunk = 0; chunk < chunk_mass.size() && chosen == n; ++chunk) {
      if (!(running + chunk_mass[chunk] > target)) {
        running += chunk_mass[chunk];
        continue;
      }
      const std::size_t end = std::min(n, (chunk + 1) * kRowChunk);
      for (std::size_t i = chunk * kRowChunk; i < end; ++i) {
        if (!(nearest[i] > 0.0)) continue;
        running += nearest[i];
        if (running > target) {
          chosen = i;
          break;
        }
      }
    }
    if (chosen == n) {
      chosen = 0;
      for (std::size_t i = n; i-- > 0;) {
        if (nearest[i] > 0.0) {
          chosen = i;
          break;
        }
      }
    }
    append(chosen);
  }
  return centroids;
}

// One run: seeding, then Lloyd iterations until the centroids move by at
// most the tolerance (summed squared shift) or the iterations run out. An
// empty cluster keeps its centroid. The inertia is taken against the final
// centroids.
KMeansModel run_once(const SampleMatrix& samples, const KMeansSettings& settings, common::Xoshiro256pp& generator) {
  const std::size_t n = samples.rows;
  const std::size_t d = samples.features;
  const auto clusters = static_cast<std::size_t>(settings.n_clusters);
  KMeansModel model{d, seed_centroids(samples, clusters, generator), 0.0};

  std::vector<std::uint64_t> labels(n, 0);
  std::vector<double> distances(n, 0.0);
  const double tolerance = settings.tolerance;
  for (std::uint64_t iteration = 0; iteration < settings.max_iterations; ++iteration) {
    const ClusterTotals totals = assign_and_total(samples, model.centroids, clusters, labels, distances);
    const std::vector<double>& sums = totals.sums;
    const std::vector<std::uint64_t>& counts = totals.counts;
    double shift = 0.0;
    for (std::size_t c = 0; c < clusters; ++c) {
      if (counts[c] == 0) continue;
      for (std::size_t f = 0; f < d; ++f) {
        float& centroid = model.centroids[c * d + f];
        const auto updated = static_cast<float>(sums[c * d + f] / static_cast<double>(counts[c]));
        const double delta = static_cast<double>(updated) - static_cast<double>(centroid);
        shift += delta * delta;
        centroid = updated;
      }
    }
    if (shift <= tolerance) break;
  }
  assign(samples, model.centroids, clusters, labels, distances);
  model.inertia = sum_in_row_order(distances);
  return model;
}

}  // namespace

common::Status check_kmeans_settings(const KMeansSettings& settings) {
  const char* text = nullptr;
  if (settings.n_clusters == 0) {
    text = "n_clusters cannot be 0";
  } else if (settings.tolerance <= 0.0f) {  // NaN is let through
    text = "tolerance must be greater than 0";
  } else if (settings.max_iterations == 0) {
    text = "max_n_iterations cannot be 0";
  }
  if (text == nullptr) return {};
  return common::refuse(std::string("Invalid hyperparameter: ") + text);
}

common::Result<KMeansModel> fit_kmeans(const SampleMatrix& samples, const KMeansSettings& settings,
                                       common::Xoshiro256pp& generator) {
  TREKORA_TRY(check_kmeans_settings(settings));
  KMeansModel best;
  bool found = false;
  if (samples.rows > 0 && samples.features > 0) {
    for (std::uint64_t run = 0; run < settings.n_runs; ++run) {
      KMeansModel model = run_once(samples, settings, generator);
      if (std::isfinite(model.inertia) && (!found || model.inertia < best.inertia)) {
        best = std::move(model);
        found = true;
      }
    }
  }
  if (!found) return common::refuse("Fitting failed: No inertia improvement (-inf)");
  return best;
}

std::vector<std::uint64_t> predict_kmeans(const KMeansModel& model, const SampleMatrix& samples) {
  std::vector<std::uint64_t> labels(samples.rows, 0);
  std::vector<double> distances(samples.rows, 0.0);
  assign(samples, model.centroids, model.cluster_count(), labels, distances);
  return labels;
}

}  // namespace trekora::clustering
