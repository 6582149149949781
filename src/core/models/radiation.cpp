#include "core/models/radiation.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/rng.hpp"
#include "core/common/system_texts.hpp"
#include "core/geo/haversine.hpp"
#include "core/models/od_rows.hpp"
#include "core/models/simulation_frame.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace trekora::models {

namespace {

constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

// Entries a sampling batch builds ahead (about 12 MB): enough rows to keep
// the pool busy while the draws of the batch before are made, while the
// memory held stays small whatever the number of locations.
constexpr std::size_t kSampledEntriesPerBatch = std::size_t{1} << 20;

// Rows whose size is known only once built are checked against the memory
// left every time they have grown by this many bytes.
constexpr std::uint64_t kMemoryCheckStep = std::uint64_t{256} << 20;

// A draw loop looks at Ctrl-C this often.
constexpr std::uint64_t kDrawsPerCancellationCheck = std::uint64_t{1} << 16;

// A destination and its distance from the origin of the row being built,
// the distance as the bits of a non-negative double: their unsigned order is
// the order of the distances.
struct Ranked {
  std::uint64_t distance_bits;
  std::uint32_t destination;
};

// Radix sorting a row: 8 bits a pass, least significant digit first.
constexpr int kDigitBits = 8;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr int kDigits = 64 / kDigitBits;

// Sorts `items` by distance, stably, so that equal distances keep the
// ascending destination order they were collected in: the distance order of
// the model. A least-significant-digit radix sort: one counting pass for all
// digits, then one scatter per digit, skipping the digits every item shares
// (the exponent bits of distances within a region mostly agree).
void sort_by_distance(std::vector<Ranked>& items, std::vector<Ranked>& buffer) {
  const std::size_t n = items.size();
  if (n < 64) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Ranked& a, const Ranked& b) { return a.distance_bits < b.distance_bits; });
    return;
  }
  std::array<std::array<std::uint32_t, kBuckets>, kDigits> counts{};
  for (const Ranked& item : items) {
    for (int d = 0; d < kDigits; ++d) ++counts[d][(item.distance_bits >> (d * kDigitBits)) & (kBuckets - 1)];
  }
  buffer.resize(n);
  for (int d = 0; d < kDigits; ++d) {
    auto& count = counts[d];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;  // one bucket holds every item
    std::uint32_t next = 0;
    for (auto& c : count) {
      const std::uint32_t size = c;
      c = next;
      next += size;
    }
    for (const Ranked& item : items) buffer[count[(item.distance_bits >> (d * kDigitBits)) & (kBuckets - 1)]++] = item;
    items.swap(buffer);
  }
}

// What a task reuses from row to row.
struct RowScratch {
  std::vector<Ranked> ranked;
  std::vector<Ranked> buffer;
};

// The checked inputs, copied once, with what every row needs.
class RadiationLocations {
 public:
  static common::Result<RadiationLocations> prepare(const RadiationInputs& in);

  std::size_t size() const { return latitudes_.size(); }
  bool has_row(std::size_t i) const { return tot_outflows_[i] > 0.0; }
  double tot_outflow(std::size_t i) const { return tot_outflows_[i]; }
  std::size_t row_count() const { return row_count_; }

  // sink(destination, probability) for every destination of origin i, in
  // distance order, with the task's scratch.
  template <class Sink>
  void for_each_entry(std::size_t i, RowScratch& scratch, Sink&& sink) const;

  // The row of origin i.
  void build_row(std::size_t i, RowScratch& scratch, OdRow& row) const {
    row.destinations.reserve(size() - 1);
    row.values.reserve(size() - 1);
    for_each_entry(i, scratch, [&](std::size_t j, double p) { row.push(j, p); });
  }

 private:
  std::vector<double> latitudes_;
  std::vector<double> longitudes_;
  std::vector<double> cos_latitudes_;
  std::vector<double> relevances_;
  std::vector<double> tot_outflows_;
  std::vector<double> f_;  // 1 / (1 - m_i / M)
  std::size_t row_count_ = 0;
};

common::Status check_finite(const char* name, std::span<const double> values) {
  const bool bad = common::parallel_any(common::chunk_count(values.size(), 1 << 16), [&](std::size_t c) {
    const std::size_t end = std::min(values.size(), (c + 1) << 16);
    for (std::size_t i = c << 16; i < end; ++i) {
      if (!std::isfinite(values[i])) return true;
    }
    return false;
  });
  if (bad) return common::refuse(std::string(name) + " must be finite");
  return common::Status::success();
}

common::Result<RadiationLocations> RadiationLocations::prepare(const RadiationInputs& in) {
  TREKORA_TRY(check_coordinate_lengths({{"longitudes", in.longitudes.size()},
                                        {"relevances", in.relevances.size()},
                                        {"tot_outflows", in.tot_outflows.size()},
                                        {"latitudes", in.latitudes.size()}}));
  const std::size_t n = in.longitudes.size();
  common::ensure_allocatable(n, 6 * sizeof(double), "the locations");
  RadiationLocations locations;
  locations.latitudes_.assign(in.latitudes.begin(), in.latitudes.end());
  locations.longitudes_.assign(in.longitudes.begin(), in.longitudes.end());
  locations.relevances_.assign(in.relevances.begin(), in.relevances.end());
  locations.tot_outflows_.assign(in.tot_outflows.begin(), in.tot_outflows.end());
  TREKORA_TRY(check_finite("latitudes", locations.latitudes_));
  TREKORA_TRY(check_finite("longitudes", locations.longitudes_));
  TREKORA_TRY(check_finite("relevances", locations.relevances_));
  TREKORA_TRY(check_finite("tot_outflows", locations.tot_outflows_));

  for (std::size_t i = 0; i < n; ++i) locations.row_count_ += locations.has_row(i) ? 1 : 0;
  if (locations.row_count_ > 0 && n - 1 > kMaxIndex) {
    return common::refuse("location indices must fit in 32 bits: at most " + std::to_string(kMaxIndex + 1) +
                          " locations");
  }

  double total = -0.0;
  for (double m : locations.relevances_) total += m;
  locations.f_.resize(n);
  locations.cos_latitudes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    locations.f_[i] = 1.0 / (1.0 - locations.relevances_[i] / total);
    locations.cos_latitudes_[i] = std::cos(locations.latitudes_[i] * geo::kDegreesToRadians);
    // A lone location holds all the relevance too, but its row is empty.
    if (n > 1 && locations.has_row(i) && !std::isfinite(locations.f_[i])) {
      return common::refuse("origin " + std::to_string(i) +
                            " holds all the relevance: its radiation probabilities are not finite");
    }
  }
  return locations;
}

template <class Sink>
void RadiationLocations::for_each_entry(std::size_t i, RowScratch& scratch, Sink&& sink) const {
  const std::size_t n = size();
  std::vector<Ranked>& ranked = scratch.ranked;
  ranked.clear();
  const double lat_i = latitudes_[i];
  const double lng_i = longitudes_[i];
  const double cos_i = cos_latitudes_[i];
  for (std::size_t j = 0; j < n; ++j) {
    if (j == i) continue;
    const double d = geo::haversine_distance_km_with_cosines(lat_i, lng_i, cos_i, latitudes_[j], longitudes_[j],
                                                             cos_latitudes_[j]);
    // Distances are finite (checked coordinates) and not negative; + 0.0
    // makes a zero positive, so that the bits order them.
    ranked.push_back({std::bit_cast<std::uint64_t>(d + 0.0), static_cast<std::uint32_t>(j)});
  }
  sort_by_distance(ranked, scratch.buffer);
  const double m_i = relevances_[i];
  const double f_i = f_[i];
  double s = 0.0;
  for (const Ranked& r : ranked) {
    const double m_j = relevances_[r.destination];
    const double a = m_i + s;
    const double numerator = m_i * m_j;
    s = s + m_j;
    const double denominator = a * (a + m_j);
    sink(r.destination, (f_i * numerator) / denominator);
  }
}

// T clamped below at 0 and truncated toward zero; nullopt when that count
// does not fit in 64 bits.
std::optional<std::uint64_t> draw_count(double tot_outflow) {
  if (!(tot_outflow > 0.0)) return 0;
  if (tot_outflow >= 0x1.0p64) return std::nullopt;
  return static_cast<std::uint64_t>(tot_outflow);
}

// Draws the counts of one row (m entries, probabilities p) into `counts`
// (m zeros), with as many draws from `generator` as `tot_outflow` asks for.
common::Status draw_row(std::span<const double> p, double tot_outflow, common::Xoshiro256pp& generator,
                        std::vector<double>& cumulative, std::vector<std::uint32_t>& guide_scratch,
                        std::span<std::uint64_t> counts) {
  const std::size_t m = p.size();
  double sum = -0.0;
  for (double v : p) sum += v;
  if (!(sum > 0.0 && std::isfinite(sum))) return common::Status::success();
  // m - 1 running sums; the last weight only closes the total.
  cumulative.clear();
  double running = 0.0;
  double total = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double w = p[k] / sum;
    if (!(w >= 0.0)) return common::refuse(common::system_texts::kInvalidDistributionWeight);
    if (k == 0) {
      running = w;
    } else {
      running = running + w;
    }
    if (k + 1 < m) cumulative.push_back(running);
    total = running;
  }
  // Only a row that is drawn from is refused for its outflow: the count
  // would saturate, and the draws not end.
  const std::optional<std::uint64_t> count = draw_count(tot_outflow);
  if (!count) return common::refuse("tot_outflows must be below 2^64 to be sampled");
  const std::uint64_t draws = *count;
  // The largest scale whose products with uniforms in [0, 1) stay below the
  // total: the total itself unless it is subnormal.
  double scale = total;
  while (scale * 0.9999999999999998 >= total) scale = std::nextafter(scale, -std::numeric_limits<double>::infinity());
  const auto next_x = [&] { return static_cast<double>(generator.next_u64() >> 12) * 0x1.0p-52 * scale; };
  // k = the number of cumulative weights <= x. With many draws a guide
  // table of the row's length starts each search next to its answer (the
  // count at the bucket's lower edge), and a short walk in either direction
  // lands on the same k a bisection finds; with few, the table would cost
  // more than it saves.
  const std::size_t buckets = cumulative.size();
  const double per_bucket = static_cast<double>(buckets) / scale;
  if (draws < buckets / 8 || buckets == 0 || !std::isfinite(per_bucket)) {
    for (std::uint64_t d = 0; d < draws; ++d) {
      if (d % kDrawsPerCancellationCheck == 0) common::throw_if_cancelled();
      const double x = next_x();
      counts[static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin())] += 1;
    }
    return common::Status::success();
  }
  std::vector<std::uint32_t>& guide = guide_scratch;
  guide.resize(buckets);
  for (std::size_t b = 0, k = 0; b < buckets; ++b) {
    const double edge = static_cast<double>(b) / per_bucket;
    while (k < buckets && cumulative[k] <= edge) ++k;
    guide[b] = static_cast<std::uint32_t>(k);
  }
  for (std::uint64_t d = 0; d < draws; ++d) {
    if (d % kDrawsPerCancellationCheck == 0) common::throw_if_cancelled();
    const double x = next_x();
    std::size_t k = guide[std::min(buckets - 1, static_cast<std::size_t>(x * per_bucket))];
    while (k > 0 && cumulative[k - 1] > x) --k;
    while (k < buckets && cumulative[k] <= x) ++k;
    counts[k] += 1;
  }
  return common::Status::success();
}

}  // namespace

common::Result<RadiationTriplets> radiation_model(const RadiationInputs& in) {
  auto prepared = RadiationLocations::prepare(in);
  if (!prepared.ok()) return std::move(prepared).refusal();
  const RadiationLocations& locations = prepared.value();
  const std::size_t n = locations.size();
  RadiationTriplets triplets;
  if (locations.row_count() == 0) return triplets;
  const std::size_t per_row = n - 1;
  common::ensure_allocatable(locations.row_count(), per_row * (2 * sizeof(std::uint32_t) + sizeof(double)),
                             "the radiation probabilities");
  // Every row has n - 1 entries: each origin writes its own slice in place.
  std::vector<std::size_t> slot(n, 0);
  for (std::size_t i = 0, next = 0; i < n; ++i) {
    slot[i] = next;
    next += locations.has_row(i) ? 1 : 0;
  }
  const std::size_t total = locations.row_count() * per_row;
  triplets.origins.resize(total);
  triplets.destinations.resize(total);
  triplets.values.resize(total);
  common::parallel_for(n, 1, [&](std::size_t first, std::size_t last) {
    RowScratch scratch;
    for (std::size_t i = first; i < last; ++i) {
      if (!locations.has_row(i)) continue;
      std::size_t at = slot[i] * per_row;
      std::fill_n(triplets.origins.begin() + static_cast<std::ptrdiff_t>(at), per_row, static_cast<std::uint32_t>(i));
      locations.for_each_entry(i, scratch, [&](std::size_t j, double p) {
        triplets.destinations[at] = static_cast<std::uint32_t>(j);
        triplets.values[at] = p;
        ++at;
      });
    }
  });
  return triplets;
}

common::Result<RadiationTriplets> radiation_flows(const RadiationInputs& in, bool as_flows) {
  auto prepared = RadiationLocations::prepare(in);
  if (!prepared.ok()) return std::move(prepared).refusal();
  const RadiationLocations& locations = prepared.value();
  const std::size_t n = locations.size();
  std::vector<OdRow> rows(n);
  // How many rows survive is known only once they are built: the memory
  // they hold is checked as it grows, a step at a time, so that a request
  // the machine cannot hold fails as an allocation instead of filling it.
  std::atomic<std::uint64_t> kept_bytes{0};
  common::parallel_for(n, 1, [&](std::size_t first, std::size_t last) {
    RowScratch scratch;
    for (std::size_t i = first; i < last; ++i) {
      if (!locations.has_row(i)) continue;
      const double t = locations.tot_outflow(i);
      OdRow& row = rows[i];
      locations.for_each_entry(i, scratch, [&](std::size_t j, double p) {
        const double value = as_flows ? std::round(t * p) : p;
        if (value > 0.0) row.push(j, value);
      });
      const std::uint64_t bytes = row.size() * (sizeof(std::uint32_t) + sizeof(double));
      const std::uint64_t before = kept_bytes.fetch_add(bytes, std::memory_order_relaxed);
      if ((before + bytes) / kMemoryCheckStep != before / kMemoryCheckStep) {
        common::ensure_allocatable(kMemoryCheckStep, 1, "the radiation flows");
      }
    }
  });
  return join_od_rows<std::uint32_t>(rows, "the radiation flows");
}

common::Result<RadiationTriplets> radiation_sampled_flows(const RadiationInputs& in, std::uint64_t seed) {
  auto prepared = RadiationLocations::prepare(in);
  if (!prepared.ok()) return std::move(prepared).refusal();
  const RadiationLocations& locations = prepared.value();
  const std::size_t n = locations.size();
  RadiationTriplets sampled;
  if (locations.row_count() == 0) return sampled;

  std::vector<std::uint32_t> origins;  // the origins with a row
  origins.reserve(locations.row_count());
  for (std::size_t i = 0; i < n; ++i) {
    if (locations.has_row(i)) origins.push_back(static_cast<std::uint32_t>(i));
  }
  // Batches of rows: while the draws of one batch are made, in origin
  // order, the pool builds the next.
  const std::size_t batch = std::max<std::size_t>(2 * common::thread_count(), kSampledEntriesPerBatch / n);
  const std::size_t batches = common::chunk_count(origins.size(), batch);
  const auto build = [&](std::size_t b, std::vector<OdRow>& rows) {
    const std::size_t first = b * batch;
    const std::size_t last = std::min(origins.size(), first + batch);
    rows.assign(last - first, OdRow());
    common::parallel_for(last - first, 1, [&](std::size_t begin, std::size_t end) {
      RowScratch scratch;
      for (std::size_t r = begin; r < end; ++r) locations.build_row(origins[first + r], scratch, rows[r]);
    });
  };
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(seed);
  std::vector<double> cumulative;
  std::vector<std::uint32_t> guide;
  std::vector<std::uint64_t> counts;
  const auto draw = [&](std::size_t b, const std::vector<OdRow>& rows) -> common::Status {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t origin = origins[b * batch + r];
      const OdRow& row = rows[r];
      counts.assign(row.size(), 0);
      TREKORA_TRY(draw_row(row.values, locations.tot_outflow(origin), generator, cumulative, guide, counts));
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (counts[k] == 0) continue;
        sampled.origins.push_back(static_cast<std::uint32_t>(origin));
        sampled.destinations.push_back(row.destinations[k]);
        sampled.values.push_back(static_cast<double>(counts[k]));
      }
    }
    return common::Status::success();
  };
  std::vector<OdRow> current;
  std::vector<OdRow> next;
  build(0, current);
  for (std::size_t b = 0; b < batches; ++b) {
    common::Status drawn;
    if (b + 1 < batches) {
      common::parallel_invoke([&] { build(b + 1, next); }, [&] { drawn = draw(b, current); });
    } else {
      drawn = draw(b, current);
    }
    TREKORA_TRY(std::move(drawn));
    current.swap(next);
  }
  return sampled;
}

}  // namespace trekora::models
