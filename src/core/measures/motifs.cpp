/*
 * Computes canonical codes of small directed graphs and, for each user and day, the code of the
 * graph of that day's moves between (location, purpose) nodes. A user's home node is chosen once
 * from home-purpose stays. Each day's rows, taken in row order, become a node list starting at
 * home, with consecutive repeats merged and a closing node added when the day ends away from a
 * home-purpose node. Node numbers follow first appearance, so home is always node 0, matching
 * canonical_adjacency_code keeping node 0 fixed. Per-worker memos cache codes by mask and node
 * count, and results are flattened in user order.
 */
#include "core/measures/motifs.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/grouping/user_ranges.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace trekora::measures {

// ------------------------------------------------------ canonical code --

std::int64_t canonical_adjacency_code(unsigned nodes, std::uint64_t mask) {
  if (nodes == 0) return 0;
  // Bit n² - 1 - (i·n + j) holds edge i->j, so the row-major adjacency matrix reads from the top
  // of the low n² bits.
  const unsigned bits = nodes * nodes;
  std::array<std::pair<unsigned, unsigned>, kMaxMotifNodes * kMaxMotifNodes> edges{};
  std::size_t edge_count = 0;
  for (unsigned b = 0; b < bits; ++b) {
    if (((mask >> b) & 1U) == 0) continue;
    const unsigned k = bits - 1 - b;
    // Recovers (from, to) from the bit position: with n = 2, bit 2 gives k = 1, which is the edge
    // 0->1.
    edges[edge_count++] = {k / nodes, k % nodes};
  }
  // Node 0 stays home; the others take every order in turn.
  std::array<unsigned, kMaxMotifNodes> p{0, 1, 2, 3, 4, 5};
  std::uint64_t best = 0;
  do {
    std::uint64_t renumbered = 0;
    for (std::size_t e = 0; e < edge_count; ++e) {
      // Rebuilds the mask with every node i renamed p[i].
      renumbered |= std::uint64_t{1} << (bits - 1 - (p[edges[e].first] * nodes + p[edges[e].second]));
    }
    // The largest renumbered mask is the code, so all numberings that agree on node 0 give the
    // same value.
    best = std::max(best, renumbered);
  } while (std::next_permutation(p.begin() + 1, p.begin() + nodes));
  // For n ≤ 6, n² ≤ 36, so the mask fits below bit 36 and the node count sits above it; n = 2 with
  // edge 0->1 gives 4 | (2 << 36).
  return static_cast<std::int64_t>(best | (static_cast<std::uint64_t>(nodes) << 36));
}

common::Result<std::int64_t> canonical_adjacency_form(std::uint32_t nodes, std::span<const NodePair> edges) {
  // Also keeps nodes within the six-entry permutation array used by canonical_adjacency_code.
  if (nodes > kMaxMotifNodes) return common::refuse("This optimized function supports at most 6 nodes");
  std::uint64_t mask = 0;
  for (const NodePair& edge : edges) {
    if (edge.from >= nodes || edge.to >= nodes) return common::refuse("edge endpoint must be below n_nodes");
    // A repeated edge sets the same bit, so duplicates count once.
    mask |= std::uint64_t{1} << (nodes * nodes - 1 - (edge.from * nodes + edge.to));
  }
  return canonical_adjacency_code(nodes, mask);
}

// ------------------------------------------------------ purpose lookup --

MotifPurposeLookup::MotifPurposeLookup(std::span<const std::uint32_t> user_positions,
                                       std::span<const std::uint32_t> location_codes,
                                       std::span<const std::uint16_t> purpose_codes) {
  purposes_.reserve(user_positions.size());
  for (std::size_t i = 0; i < user_positions.size(); ++i) {
    // All three spans are read with the first one's length; a repeated (user, location) pair keeps
    // the last purpose given.
    purposes_.insert_or_assign(key(user_positions[i], location_codes[i]), purpose_codes[i]);
  }
}

// -------------------------------------------------------- daily motifs --

namespace {

constexpr std::int64_t kHourUs = 3'600'000'000;

bool is_night(std::int64_t t_us) {
  const std::int64_t t = time_of_day_us(t_us);
  // Night is every time of day outside [6 h, 22 h).
  return t < 6 * kHourUs || t >= 22 * kHourUs;
}

bool is_early_morning(std::int64_t t_us) { return time_of_day_us(t_us) < 3 * kHourUs; }

// A place of a day: (location, purpose).
struct Node {
  std::uint32_t location = 0;
  std::uint16_t purpose = 0;

  friend bool operator==(const Node&, const Node&) = default;
  // The purpose fills the low 16 bits, so distinct nodes give distinct keys.
  std::uint64_t key() const { return (static_cast<std::uint64_t>(location) << 16) | purpose; }
};

// A home candidate with its score, in the order first seen.
struct Candidate {
  Node node;
  double duration_sum = 0.0;
  std::uint64_t count = 0;
};

// Codes already computed, keyed by mask | (n << 36): one memo per share of
// users, since few distinct daily graphs occur.
using CodeMemo = absl::flat_hash_map<std::uint64_t, std::int64_t>;

struct MotifRecord {
  std::int32_t day;
  std::int64_t code;
};

class UserMotifs {
 public:
  UserMotifs(const MotifColumns& columns, std::uint64_t user, grouping::UserRows rows, CodeMemo& memo)
      : c_(columns), user_(user), rows_(rows), memo_(memo) {}

  std::vector<MotifRecord> run() {
    std::vector<MotifRecord> records;
    const std::optional<Node> home = home_node();
    // Without a home node the user contributes no days.
    if (!home) return records;
    std::vector<Node> list;
    std::size_t a = 0;
    while (a < rows_.size()) {
      // A day is a run of consecutive rows with the same day_number of their start, so a day that
      // appears in two separate runs yields two records.
      const std::int64_t day = day_number(c_.start_us[rows_[a]]);
      std::size_t b = a + 1;
      while (b < rows_.size() && day_number(c_.start_us[rows_[b]]) == day) ++b;
      list.clear();
      // Every list starts at home, which therefore gets node number 0 in code().
      list.push_back(*home);
      for (std::size_t k = a; k < b; ++k) append(list, node(rows_[k]));
      // Home H with the day's stays A, A, B of other purposes gives H, A, B, and then the closing
      // node H.
      if (list.back().purpose != c_.home_purpose) append(list, closing_node(*home, b));
      records.push_back({static_cast<std::int32_t>(day), code(list)});
      a = b;
    }
    return records;
  }

 private:
  std::uint16_t purpose(std::uint64_t row) const {
    // A purpose column, when present, is used instead of the lookup.
    if (c_.purpose_codes) return (*c_.purpose_codes)[row];
    return c_.lookup->purpose(static_cast<std::uint32_t>(user_), c_.location_codes[row], c_.unmatched_purpose);
  }
  Node node(std::uint64_t row) const { return {c_.location_codes[row], purpose(row)}; }

  static void append(std::vector<Node>& list, const Node& next) {
    // Merges consecutive repeats, so no list holds a move from a node to itself.
    if (!(list.back() == next)) list.push_back(next);
  }

  // The home of the user, or none without any home-purpose stay.
  std::optional<Node> home_node() const {
    std::vector<Candidate> candidates;
    absl::flat_hash_map<std::uint64_t, std::size_t> position;
    const auto candidate = [&](const Node& n) -> Candidate& {
      const auto [it, inserted] = position.try_emplace(n.key(), candidates.size());
      if (inserted) candidates.push_back({n, 0.0, 0});
      return candidates[it->second];
    };
    for (const std::uint64_t r : rows_) {
      // The first pass counts only home-purpose stays that start at night.
      if (purpose(r) != c_.home_purpose || !is_night(c_.start_us[r])) continue;
      Candidate& night = candidate(node(r));
      if (c_.durations) night.duration_sum += (*c_.durations)[r];
      night.count += 1;
    }
    // Computed before the fallback, so fallback candidates are always ranked by count.
    const bool by_duration = !candidates.empty() && c_.durations.has_value();
    if (candidates.empty()) {
      // Fallback: every home-purpose stay, whatever its hour, counted by occurrences.
      for (const std::uint64_t r : rows_) {
        if (purpose(r) == c_.home_purpose) candidate(node(r)).count += 1;
      }
    }
    if (candidates.empty()) return std::nullopt;
    // Strictly larger replaces: ties (and any comparison with NaN) keep the
    // node seen first.
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const bool larger = by_duration ? candidates[i].duration_sum > candidates[best].duration_sum
                                      : candidates[i].count > candidates[best].count;
      if (larger) best = i;
    }
    return candidates[best].node;
  }

  // Where a day that ends away from a home-purpose node returns: the next
  // stay when it starts early the next morning with the home purpose, else
  // home.
  Node closing_node(const Node& home, std::size_t next) const {
    // next is the index of the following day's first row; after the last day it equals
    // rows_.size(), and home is used.
    if (next < rows_.size()) {
      const std::uint64_t r = rows_[next];
      if (is_early_morning(c_.start_us[r]) && purpose(r) == c_.home_purpose) return node(r);
    }
    return home;
  }

  std::int64_t code(const std::vector<Node>& list) {
    std::array<Node, kMaxMotifNodes> distinct{};
    unsigned n = 0;
    numbers_.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      unsigned number = 0;
      while (number < n && !(distinct[number] == list[i])) ++number;
      if (number == n) {
        // A seventh distinct node returns the sentinel at once, with no mask built.
        if (n == kMaxMotifNodes) return kTooManyMotifNodes;
        distinct[n++] = list[i];
      }
      numbers_[i] = number;
    }
    std::uint64_t mask = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      // Each consecutive pair sets its edge bit: H, A, B, H are numbered 0, 1, 2, 0 with n = 3,
      // which sets bits 7, 3 and 2, giving mask 140.
      mask |= std::uint64_t{1} << (n * n - 1 - (numbers_[i - 1] * n + numbers_[i]));
    }
    const std::uint64_t key = mask | (static_cast<std::uint64_t>(n) << 36);
    // Inserting a placeholder first costs a single hash lookup on both hit and miss.
    const auto [it, inserted] = memo_.try_emplace(key, 0);
    if (inserted) it->second = canonical_adjacency_code(n, mask);
    return it->second;
  }

  const MotifColumns& c_;
  std::uint64_t user_;
  grouping::UserRows rows_;
  CodeMemo& memo_;
  // Reused across days so each day does not allocate a fresh buffer.
  std::vector<unsigned> numbers_;
};

common::Status check_motif_columns(const MotifColumns& c) {
  const std::size_t rows = c.location_codes.size();
  // Optional columns are compared only when present.
  const bool equal = (!c.purpose_codes || c.purpose_codes->size() == rows) && c.start_us.size() == rows &&
                     c.end_us.size() == rows && (!c.durations || c.durations->size() == rows);
  if (!equal) return common::refuse("All input column vectors must have the same length");
  if (!c.purpose_codes && c.lookup == nullptr) return common::refuse("a purpose column or lookup is required");
  return {};
}

}  // namespace

common::Result<MotifRecords> daily_motifs_core(const MotifColumns& columns,
                                               std::optional<std::span<const std::uint64_t>> indices,
                                               std::span<const std::uint64_t> ends) {
  TREKORA_TRY(check_motif_columns(columns));
  const std::uint64_t rows = columns.location_codes.size();
  if (indices) {
    // Indices are checked against the row count; in the presorted layout the ends must convert to
    // ranges, and the last end must not exceed the row count.
    TREKORA_TRY(grouping::validate_indexed_ranges(rows, *indices, ends));
  } else {
    if (auto ranges = grouping::ends_to_ranges(ends); !ranges.ok()) return std::move(ranges).refusal();
    if (!ends.empty() && ends.back() > rows) return common::refuse("range end must be within input array bounds");
  }
  const grouping::UserRanges ranges =
      indices ? grouping::UserRanges::indexed_by(*indices, ends) : grouping::UserRanges::presorted(ends);
  // Timing starts after validation and covers processing and output.
  const auto started = std::chrono::steady_clock::now();

  const std::size_t users = ranges.user_count();
  common::ensure_allocatable(users, sizeof(std::vector<MotifRecord>), "the motifs of every user");
  std::vector<std::vector<MotifRecord>> per_user(users);
  // With a grain of 1, the memo lives for one call of the body and is shared only by the users of
  // that call.
  common::parallel_for(users, 1, [&](std::size_t begin, std::size_t end) {
    CodeMemo memo;
    // The user index u is also what purpose() passes to the lookup, as a 32-bit position.
    for (std::size_t u = begin; u < end; ++u) per_user[u] = UserMotifs(columns, u, ranges.rows(u), memo).run();
  });

  std::uint64_t total = 0;
  for (const auto& records : per_user) total += records.size();
  MotifRecords out;
  out.users.reserve(total);
  out.days.reserve(total);
  out.codes.reserve(total);
  for (std::size_t u = 0; u < users; ++u) {
    for (const MotifRecord& record : per_user[u]) {
      out.users.push_back(u);
      out.days.push_back(record.day);
      out.codes.push_back(record.code);
    }
    // Releases each user's records once they are copied.
    std::vector<MotifRecord>().swap(per_user[u]);
  }

  // Any value of the variable, even an empty one, turns on the timing line.
  if (std::getenv("TREKORA_PROFILE_MOTIFS") != nullptr) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "trekora native daily motifs: users=%zu outputs=%llu process_and_output=%.6fs\n", users,
                 static_cast<unsigned long long>(total), elapsed.count());
    std::fflush(stderr);
  }
  return out;
}

}  // namespace trekora::measures
