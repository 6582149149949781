#include "core/hierarchy/trips.hpp"

#include "core/geo/haversine.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <string>
#include <utility>

namespace trekora::hierarchy {

namespace {

template <class... Spans>
bool same_length(std::size_t n, const Spans&... spans) {
  return ((spans.size() == n) && ...);
}

}  // namespace

common::Result<Trips> build_trips_from_timeline(const TimelineColumns& t) {
  const std::size_t n = t.uid_codes.size();
  if (!same_length(n, t.kind_codes, t.activity, t.staypoint_ids, t.tripleg_ids, t.started_at_us, t.finished_at_us)) {
    return common::refuse("trip timeline input arrays must have the same length");
  }
  // A user's rows in two places would give two runs with the same trip keys,
  // silently merging their triplegs into one trip.
  absl::flat_hash_set<std::uint32_t> finished_users;
  for (std::size_t j = 1; j < n; ++j) {
    if (t.uid_codes[j] == t.uid_codes[j - 1]) continue;
    finished_users.insert(t.uid_codes[j - 1]);
    if (finished_users.contains(t.uid_codes[j])) {
      return common::refuse("trip timeline rows of each user must be adjacent (user code " +
                            std::to_string(t.uid_codes[j]) + " appears in separate runs)");
    }
  }
  auto is_activity = [&](std::size_t j) { return t.kind_codes[j] == 0 && t.activity[j] != 0; };

  // The activity staypoints around each row, within its run, and the number
  // of activities before it: the trip key is (user, that number).
  std::vector<std::int64_t> previous(n), next(n);
  std::vector<std::uint64_t> counter(n);
  std::int64_t v = kMissingId;
  std::uint64_t c = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j > 0 && t.uid_codes[j] != t.uid_codes[j - 1]) {
      v = kMissingId;
      c = 0;
    }
    counter[j] = c;
    if (is_activity(j)) {
      v = t.staypoint_ids[j];
      ++c;
    }
    previous[j] = v;
  }
  v = kMissingId;
  for (std::size_t j = n; j-- > 0;) {
    if (j + 1 < n && t.uid_codes[j] != t.uid_codes[j + 1]) v = kMissingId;
    if (is_activity(j)) v = t.staypoint_ids[j];
    next[j] = v;
  }

  // Within a run the counter never decreases and runs of one user never
  // recur (refused above), so a trip's triplegs are the tripleg rows between
  // two changes of the key: no table of keys is needed.
  Trips out;
  out.tripleg_offsets.push_back(0);
  bool open = false;
  std::uint32_t open_user = 0;
  std::uint64_t open_counter = 0;
  for (std::size_t l = 0; l < n; ++l) {
    if (t.kind_codes[l] != 1) continue;
    if (!open || t.uid_codes[l] != open_user || counter[l] != open_counter) {
      if (open) out.tripleg_offsets.push_back(out.tripleg_ids.size());
      open = true;
      open_user = t.uid_codes[l];
      open_counter = counter[l];
      out.user.push_back(open_user);
      out.started_us.push_back(t.started_at_us[l]);
      out.finished_us.push_back(t.finished_at_us[l]);
      out.origin_staypoint.push_back(previous[l]);
      out.destination_staypoint.push_back(next[l]);
    }
    out.started_us.back() = std::min(out.started_us.back(), t.started_at_us[l]);
    out.finished_us.back() = std::max(out.finished_us.back(), t.finished_at_us[l]);
    out.tripleg_ids.push_back(t.tripleg_ids[l]);
  }
  if (open) out.tripleg_offsets.push_back(out.tripleg_ids.size());
  return out;
}

common::Result<Tours> build_tours_from_trips(const TripColumns& t) {
  const std::size_t n = t.uid_codes.size();
  if (!same_length(n, t.trip_ids, t.started_at_us, t.finished_at_us, t.origin_location_ids,
                   t.destination_location_ids)) {
    return common::refuse("tour input arrays must have the same length");
  }
  Tours out;
  out.trip_offsets.push_back(0);
  // The closing trip of an opener is the first row from it on whose
  // destination is the opener's origin. Each run's rows are listed per
  // destination in row order, so that search is a binary search instead
  // of a walk over the rest of the run.
  absl::flat_hash_map<std::int64_t, std::vector<std::size_t>> rows_by_destination;
  std::size_t run_start = 0;
  while (run_start < n) {
    std::size_t run_end = run_start + 1;
    while (run_end < n && t.uid_codes[run_end] == t.uid_codes[run_start]) ++run_end;
    rows_by_destination.clear();
    for (std::size_t j = run_start; j < run_end; ++j) rows_by_destination[t.destination_location_ids[j]].push_back(j);

    std::size_t i = run_start;
    while (i < run_end) {
      const std::int64_t origin = t.origin_location_ids[i];
      if (origin == kMissingId) {
        ++i;
        continue;
      }
      const auto candidates = rows_by_destination.find(origin);
      if (candidates == rows_by_destination.end()) {
        ++i;
        continue;
      }
      const auto close = std::lower_bound(candidates->second.begin(), candidates->second.end(), i);
      if (close == candidates->second.end()) {
        ++i;
        continue;
      }
      const std::size_t j = *close;
      out.user.push_back(t.uid_codes[i]);
      out.started_us.push_back(t.started_at_us[i]);
      out.finished_us.push_back(t.finished_at_us[j]);
      out.origin_location.push_back(origin);
      out.trip_ids.insert(out.trip_ids.end(), t.trip_ids.begin() + static_cast<std::ptrdiff_t>(i),
                          t.trip_ids.begin() + static_cast<std::ptrdiff_t>(j + 1));
      out.trip_offsets.push_back(out.trip_ids.size());
      i = j + 1;
    }
    run_start = run_end;
  }
  return out;
}

common::Result<SegmentLengths> tripleg_lengths_attributed(const PointColumns& p) {
  const std::size_t n = p.uid_codes.size();
  if (!same_length(n, p.segment_ids, p.is_stop, p.latitudes, p.longitudes)) {
    return common::refuse("tripleg length input arrays must have the same length");
  }
  // Sums accumulate in row order whatever the table; the key order is
  // imposed afterwards. Consecutive steps mostly credit the same segment, so
  // the last key's slot is remembered instead of hashed again.
  absl::flat_hash_map<std::pair<std::uint32_t, std::int64_t>, std::size_t> slot_of;
  std::vector<std::pair<std::pair<std::uint32_t, std::int64_t>, double>> entries;
  std::pair<std::uint32_t, std::int64_t> last_key{};
  std::size_t last_slot = 0;
  bool have_last = false;
  for (std::size_t j = 1; j < n; ++j) {
    if (p.uid_codes[j] != p.uid_codes[j - 1]) continue;
    const bool enters_stop = p.segment_ids[j] != p.segment_ids[j - 1] && p.is_stop[j] != 0;
    const std::pair<std::uint32_t, std::int64_t> key{p.uid_codes[j],
                                                     enters_stop ? p.segment_ids[j - 1] : p.segment_ids[j]};
    if (!have_last || key != last_key) {
      auto [found, inserted] = slot_of.try_emplace(key, entries.size());
      if (inserted) entries.push_back({key, 0.0});
      last_key = key;
      last_slot = found->second;
      have_last = true;
    }
    entries[last_slot].second +=
        geo::haversine_distance_km(p.latitudes[j - 1], p.longitudes[j - 1], p.latitudes[j], p.longitudes[j]);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  SegmentLengths out;
  out.user.reserve(entries.size());
  out.segment.reserve(entries.size());
  out.length_km.reserve(entries.size());
  for (const auto& [key, km] : entries) {
    out.user.push_back(key.first);
    out.segment.push_back(key.second);
    out.length_km.push_back(km);
  }
  return out;
}

}  // namespace trekora::hierarchy
