/*
 * Turns visitation rows into a binned density-over-distance curve, plus a parallel row-by-row
 * great-circle distance helper. ring_points drops rows with non-positive or non-finite r or f,
 * sorts the rest so each (location, ring centre, f) key forms one run, and makes one (x, density)
 * point per run. bin_visitation_law sorts those points by x and walks them in a single pass.
 * LogEdges places each run of points in a logarithmic bin, so only bins that hold points are ever
 * visited.
 */
#include "core/collective/visitation_law.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

namespace trekora::collective {

common::Result<std::vector<double>> visitation_distances_km(std::span<const double> home_latitudes,
                                                            std::span<const double> home_longitudes,
                                                            std::span<const double> location_latitudes,
                                                            std::span<const double> location_longitudes) {
  if (home_latitudes.size() != home_longitudes.size()) {
    return common::refuse("home_latitudes and home_longitudes must have the same length");
  }
  if (location_latitudes.size() != location_longitudes.size()) {
    return common::refuse("location_latitudes and location_longitudes must have the same length");
  }
  if (home_latitudes.size() != location_latitudes.size()) {
    return common::refuse("home and location coordinate arrays must have the same length");
  }
  std::vector<double> distances(home_latitudes.size());
  // Each index writes only its own slot, so the result does not depend on how the range is split.
  common::parallel_for(distances.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      distances[i] = geo::haversine_distance_km(home_latitudes[i], home_longitudes[i], location_latitudes[i],
                                                location_longitudes[i]);
    }
  });
  return distances;
}

namespace {

// One row's place in a ring: the key (location, ring centre, f) by bit
// pattern, and the visitor.
struct RingVisit {
  std::uint32_t location;
  std::uint32_t user;
  std::uint64_t centre_bits;
  std::uint64_t f_bits;

  // Both doubles are compared by bit pattern; since only positive finite values reach here, equal
  // bits mean equal values.
  auto key() const { return std::tie(location, centre_bits, f_bits); }
};

struct Point {
  double x;
  double density;
};

// w/2 + w·floor(r / w), the quotient truncated to a signed 64-bit integer
// (saturating at its largest value).
double ring_centre(double r, double w) {
  const double quotient = r / w;
  constexpr double two_to_63 = 9223372036854775808.0;
  // An infinite or huge quotient saturates instead of overflowing the cast. Example: r = 7.3, w =
  // 2 gives quotient 3.65, whole 3, centre 1 + 6 = 7.
  const std::int64_t whole =
      quotient >= two_to_63 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(quotient);
  return (w * 0.5) + (w * static_cast<double>(whole));
}

// The density points, one per ring key that passes the positivity tests.
std::vector<Point> ring_points(const VisitationObservations& rows, double w) {
  std::vector<RingVisit> visits;
  for (std::size_t i = 0; i < rows.r_km.size(); ++i) {
    const double r = rows.r_km[i];
    const double f = rows.f[i];
    // Written as a negation so that NaN in r or f also drops the row.
    if (!(std::isfinite(r) && r > 0.0 && std::isfinite(f) && f > 0.0)) continue;
    visits.push_back({rows.location_codes[i], rows.user_codes[i], std::bit_cast<std::uint64_t>(ring_centre(r, w)),
                      std::bit_cast<std::uint64_t>(f)});
  }
  // Grouped by (centre, f, location), visitors ascending inside each key.
  radix_sort_by_key<3>(visits, [](const RingVisit& v, std::size_t word) {
    // Location sits in the high half and user in the low half, so one word orders both, and runs
    // of equal key() are contiguous.
    return word == 0 ? v.centre_bits : word == 1 ? v.f_bits : (std::uint64_t{v.location} << 32) | v.user;
  });

  std::vector<Point> points;
  for (std::size_t i = 0; i < visits.size();) {
    std::size_t visitors = 0;
    std::size_t j = i;
    for (; j < visits.size() && visits[j].key() == visits[i].key(); ++j) {
      // Visitors are ascending inside a key, so a user seen several times under the same key
      // counts once.
      if (j == i || visits[j].user != visits[j - 1].user) ++visitors;
    }
    const double c = std::bit_cast<double>(visits[i].centre_bits);
    const double f = std::bit_cast<double>(visits[i].f_bits);
    const double area = w * (c * 6.283185307179586);
    const double x = c * f;
    const double density = static_cast<double>(visitors) / area;
    // An area that overflows to infinity yields density 0, and such points are dropped.
    if (area > 0.0 && x > 0.0 && density > 0.0) points.push_back({x, density});
    i = j;
  }
  return points;
}

// The logarithmic edges, evaluated on demand.
class LogEdges {
 public:
  // lowest is positive after ring_points' filters, so both logarithms are finite.
  LogEdges(double lowest, double highest, std::uint64_t n_bins)
      : lowest_(lowest),
        highest_(highest),
        low_(std::log10(lowest)),
        high_(std::log10(highest)),
        n_(static_cast<double>(n_bins)),
        n_bins_(n_bins) {}

  double operator()(std::uint64_t i) const {
    if (i == 0) return lowest_;
    if (i == n_bins_) return highest_;
    return std::pow(10.0, low_ + (static_cast<double>(i) * (high_ - low_)) / n_);
  }

  // The bin of x (lowest ≤ x ≤ highest): the largest b < n_bins with
  // edge b ≤ x. The edges never decrease, so a guess from the logarithm is
  // corrected by galloping, then bisecting, whatever n_bins is.
  std::uint64_t bin_of(double x) const {
    const std::uint64_t last = n_bins_ - 1;
    if (x >= highest_) return last;
    const double guess = (std::log10(x) - low_) * n_ / (high_ - low_);
    // A NaN guess fails the first test and starts at bin 0.
    std::uint64_t b = !(guess >= 0.0)                      ? 0
                      : guess >= static_cast<double>(last) ? last
                                                           : static_cast<std::uint64_t>(guess);
    std::uint64_t below;  // edge(below) <= x
    std::uint64_t above;  // edge(above) > x, or above = n_bins
    // Example: lowest 1, highest 100, n_bins 4 gives edges 1, 3.16, 10, 31.6, 100. For x = 10 the
    // guess is 2, edge(2) = 10 ≤ x, the probe at 3 gives 31.6 > x, and the result is 2.
    if ((*this)(b) <= x) {
      below = b;
      above = n_bins_;
      for (std::uint64_t step = 1; below < last; step *= 2) {
        const std::uint64_t probe = below + std::min(step, last - below);
        if ((*this)(probe) <= x) {
          below = probe;
        } else {
          above = probe;
          break;
        }
      }
    } else {
      above = b;
      below = 0;
      // This terminates because edge(0) is lowest, which is ≤ x.
      for (std::uint64_t step = 1;; step *= 2) {
        const std::uint64_t probe = above - std::min(step, above);
        if ((*this)(probe) <= x) {
          below = probe;
          break;
        }
        above = probe;
      }
    }
    // The loop keeps edge(below) ≤ x < edge(above) (or above = n_bins) until the two are adjacent.
    while (above - below > 1) {
      const std::uint64_t middle = below + (above - below) / 2;
      if ((*this)(middle) <= x) below = middle;
      else above = middle;
    }
    return below;
  }

 private:
  double lowest_;
  double highest_;
  double low_;
  double high_;
  double n_;
  std::uint64_t n_bins_;
};

}  // namespace

common::Result<VisitationLawBins> bin_visitation_law(const VisitationObservations& rows, std::uint64_t n_bins,
                                                     double distance_bin_width_km) {
  const double w = distance_bin_width_km;
  if (!(w > 0.0)) return common::refuse("distance_bin_width_km must be positive");
  if (n_bins == 0) return common::refuse("n_bins must be positive");
  const std::size_t n = rows.user_codes.size();
  if (rows.location_codes.size() != n || rows.r_km.size() != n || rows.f.size() != n) {
    return common::refuse("all visitation-law columns must have the same length");
  }

  VisitationLawBins bins;
  std::vector<Point> points = ring_points(rows, w);
  if (points.empty()) return bins;
  // Positive, non-NaN values: their bit patterns sort as unsigned integers
  // in the total order of the values.
  radix_sort_by_key<2>(points, [](const Point& p, std::size_t word) {
    return std::bit_cast<std::uint64_t>(word == 0 ? p.x : p.density);
  });

  const double lowest = points.front().x;
  const double highest = points.back().x;
  // Equal extremes would give a zero logarithmic range and a division by zero in bin_of, so every
  // point is averaged into one bin at that x.
  if (lowest == highest) {
    double sum = 0.0;
    for (const Point& p : points) sum += p.density;
    bins.x.push_back(lowest);
    bins.density.push_back(sum / static_cast<double>(points.size()));
    return bins;
  }

  const LogEdges edge(lowest, highest, n_bins);
  // Each pass takes one bin's run: points are sorted by x and the first lies at or above edge(b).
  // Because its x is below the upper edge, or equal to highest in the last bin, every run holds at
  // least one point and q − p is never zero.
  for (std::size_t p = 0; p < points.size();) {
    const std::uint64_t b = edge.bin_of(points[p].x);
    const bool last = b == n_bins - 1;
    const double lo = edge(b);
    const double hi = edge(b + 1);
    double sum = 0.0;
    std::size_t q = p;
    for (; q < points.size() && (last ? points[q].x <= hi : points[q].x < hi); ++q) sum += points[q].density;
    // The bin is reported at the geometric mean of its edges, its centre on the logarithmic axis.
    bins.x.push_back(std::sqrt(lo * hi));
    bins.density.push_back(sum / static_cast<double>(q - p));
    p = q;
  }
  return bins;
}

}  // namespace trekora::collective
