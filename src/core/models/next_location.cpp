#include "core/models/next_location.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/grouping/user_ranges.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace trekora::models {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxNodes = std::numeric_limits<std::uint32_t>::max();

// A fitting loop looks at Ctrl-C once per this many positions.
constexpr std::size_t kPositionsPerCancellationCheck = std::size_t{1} << 16;

// A (node, 16-bit label) pair as one hash key.
constexpr std::uint64_t node_key(std::uint32_t node, std::uint16_t label) {
  return (std::uint64_t{node} << 16) | label;
}

// Scatters `items` into groups by `group_of(item)` (groups 0 .. groups-1,
// their order kept) and returns the groups' starts (groups + 1 values).
template <class Offset, class Item, class GroupOf>
std::vector<Offset> group_by(std::vector<Item>& items, std::size_t groups, GroupOf group_of) {
  std::vector<Offset> starts(groups + 1, 0);
  for (const Item& item : items) ++starts[group_of(item) + 1];
  for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  std::vector<Offset> next(starts.begin(), starts.end() - 1);
  std::vector<Item> grouped(items.size());
  for (const Item& item : items) grouped[next[group_of(item)]++] = item;
  items = std::move(grouped);
  return starts;
}

}  // namespace

// ------------------------------------------------------------------ fitting --

// Fits users one after another, reusing its tables.
class NextLocationFitter {
 public:
  explicit NextLocationFitter(std::uint64_t order) : order_(order) {}

  common::Result<UserNextLocationModel> fit(std::span<const std::uint32_t> location_codes,
                                            std::span<const std::uint64_t> rows);

 private:
  common::Status code_locally(std::span<const std::uint32_t> location_codes, std::span<const std::uint64_t> rows);
  common::Status count_contexts();
  UserNextLocationModel lay_out() const;

  std::uint64_t order_;
  absl::flat_hash_map<std::uint32_t, std::uint16_t> local_of_;
  std::vector<std::uint32_t> distinct_;   // location code of each local code
  std::vector<std::uint16_t> sequence_;   // the user's codes, local, read once
  absl::flat_hash_map<std::uint64_t, std::uint32_t> child_of_;  // (node, label) -> child
  absl::flat_hash_map<std::uint64_t, std::uint32_t> count_of_;  // (node, local code) -> count
  std::uint32_t nodes_ = 1;
};

common::Status NextLocationFitter::code_locally(std::span<const std::uint32_t> location_codes,
                                                std::span<const std::uint64_t> rows) {
  local_of_.clear();
  distinct_.clear();
  sequence_.resize(rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::uint32_t code = location_codes[rows[j]];
    auto found = local_of_.find(code);
    if (found == local_of_.end()) {
      if (distinct_.size() == kMaxLocalCodes) {
        return common::refuse("user has more than " + std::to_string(kMaxLocalCodes) +
                              " distinct locations, exceeding the u16 dense-coding limit used by the context-trie "
                              "backend");
      }
      found = local_of_.emplace(code, static_cast<std::uint16_t>(distinct_.size())).first;
      distinct_.push_back(code);
    }
    sequence_[j] = found->second;
  }
  return common::Status::success();
}

common::Status NextLocationFitter::count_contexts() {
  child_of_.clear();
  count_of_.clear();
  nodes_ = 1;
  const std::size_t length = sequence_.size();
  for (std::size_t j = 0; j < length; ++j) {
    if (j % kPositionsPerCancellationCheck == 0) common::throw_if_cancelled();
    const std::uint16_t x = sequence_[j];
    ++count_of_[node_key(0, x)];
    std::uint32_t node = 0;
    const std::uint64_t depth = std::min<std::uint64_t>(order_, j);
    for (std::uint64_t d = 1; d <= depth; ++d) {
      const auto [edge, created] = child_of_.try_emplace(node_key(node, sequence_[j - d]), nodes_);
      if (created) {
        if (nodes_ == kMaxNodes) {
          return common::refuse("user's context trie needs more than " + std::to_string(kMaxNodes) +
                                " nodes; fit with a lower order");
        }
        ++nodes_;
      }
      node = edge->second;
      ++count_of_[node_key(node, x)];
    }
  }
  return common::Status::success();
}

UserNextLocationModel NextLocationFitter::lay_out() const {
  UserNextLocationModel model;
  model.local_codes_.reserve(distinct_.size());
  for (std::size_t l = 0; l < distinct_.size(); ++l) {
    model.local_codes_.push_back({distinct_[l], static_cast<std::uint16_t>(l)});
  }
  std::sort(model.local_codes_.begin(), model.local_codes_.end(),
            [](const auto& a, const auto& b) { return a.location_code < b.location_code; });

  // Children of each node, by label.
  struct ParentEdge {
    std::uint32_t parent;
    UserNextLocationModel::Edge edge;
  };
  std::vector<ParentEdge> edges;
  edges.reserve(child_of_.size());
  for (const auto& [key, child] : child_of_) {
    edges.push_back({static_cast<std::uint32_t>(key >> 16), {static_cast<std::uint16_t>(key & 0xffff), child}});
  }
  model.child_starts_ = group_by<std::uint32_t>(edges, nodes_, [](const ParentEdge& e) { return e.parent; });
  model.edges_.reserve(edges.size());
  for (std::uint32_t node = 0; node < nodes_; ++node) {
    const auto first = edges.begin() + model.child_starts_[node];
    const auto last = edges.begin() + model.child_starts_[node + 1];
    std::sort(first, last, [](const ParentEdge& a, const ParentEdge& b) { return a.edge.label < b.edge.label; });
  }
  for (const ParentEdge& e : edges) model.edges_.push_back(e.edge);

  // Counts of each node, ranked: count descending, then location code.
  struct NodeCandidate {
    std::uint32_t node;
    UserNextLocationModel::Candidate candidate;
  };
  std::vector<NodeCandidate> counts;
  counts.reserve(count_of_.size());
  for (const auto& [key, count] : count_of_) {
    counts.push_back({static_cast<std::uint32_t>(key >> 16), {distinct_[key & 0xffff], count}});
  }
  const auto starts = group_by<std::uint64_t>(counts, nodes_, [](const NodeCandidate& c) { return c.node; });
  model.candidate_starts_ = starts;
  model.totals_.assign(nodes_, 0);
  for (std::uint32_t node = 0; node < nodes_; ++node) {
    const auto first = counts.begin() + static_cast<std::ptrdiff_t>(starts[node]);
    const auto last = counts.begin() + static_cast<std::ptrdiff_t>(starts[node + 1]);
    std::sort(first, last, [](const NodeCandidate& a, const NodeCandidate& b) {
      return a.candidate.count != b.candidate.count ? a.candidate.count > b.candidate.count
                                                    : a.candidate.location_code < b.candidate.location_code;
    });
    std::uint32_t total = 0;  // at most the user's positions, which fit
    for (auto c = first; c != last; ++c) total += c->candidate.count;
    model.totals_[node] = total;
  }
  model.candidates_.reserve(counts.size());
  for (const NodeCandidate& c : counts) model.candidates_.push_back(c.candidate);
  return model;
}

common::Result<UserNextLocationModel> NextLocationFitter::fit(std::span<const std::uint32_t> location_codes,
                                                              std::span<const std::uint64_t> rows) {
  if (rows.size() > kMaxCount) {
    return common::refuse("user has more than " + std::to_string(kMaxCount) +
                          " positions, exceeding the u32 counts of the context trie");
  }
  TREKORA_TRY(code_locally(location_codes, rows));
  TREKORA_TRY(count_contexts());
  return lay_out();
}

common::Result<NextLocationModels> NextLocationModels::fit(std::span<const std::uint32_t> location_codes,
                                                           std::span<const std::uint64_t> sorted_indices,
                                                           std::span<const std::uint64_t> ends, std::uint64_t order,
                                                           bool backoff) {
  const std::uint64_t n_codes = location_codes.size();
  const bool index_beyond = common::parallel_any(common::chunk_count(sorted_indices.size(), 1 << 16), [&](std::size_t c) {
    const std::size_t end = std::min(sorted_indices.size(), (c + 1) << 16);
    for (std::size_t i = c << 16; i < end; ++i) {
      if (sorted_indices[i] >= n_codes) return true;
    }
    return false;
  });
  if (index_beyond) return common::refuse("index must be within location_codes bounds");
  TREKORA_TRY(grouping::validate_presorted_ends(sorted_indices.size(), ends,
                                                {.end_beyond = "range end must be within index array bounds"}));
  if (order > kMaxNextLocationOrder) {
    return common::refuse("order must be at most " + std::to_string(kMaxNextLocationOrder));
  }

  NextLocationModels models;
  models.order_ = order;
  models.backoff_ = backoff;
  const std::size_t users = ends.size();
  models.users_.resize(users);
  std::mutex failure_mutex;
  std::optional<common::Refusal> failure;
  std::atomic<bool> failed{false};
  const std::size_t grain = std::max<std::size_t>(1, users / (64 * common::thread_count()));
  common::parallel_for(users, grain, [&](std::size_t first, std::size_t last) {
    NextLocationFitter fitter(order);
    for (std::size_t u = first; u < last; ++u) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::uint64_t start = u == 0 ? 0 : ends[u - 1];
      auto model = fitter.fit(location_codes, sorted_indices.subspan(start, ends[u] - start));
      if (!model.ok()) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::move(model).refusal();
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      models.users_[u] = std::move(model).value();
    }
  });
  if (failure) return std::move(*failure);
  return models;
}

// --------------------------------------------------------------- prediction --

std::optional<std::uint16_t> UserNextLocationModel::local_code(std::uint32_t location_code) const {
  const auto it = std::lower_bound(local_codes_.begin(), local_codes_.end(), location_code,
                                   [](const LocalCode& a, std::uint32_t code) { return a.location_code < code; });
  if (it == local_codes_.end() || it->location_code != location_code) return std::nullopt;
  return it->local;
}

std::optional<std::uint32_t> UserNextLocationModel::child(std::uint32_t node, std::uint16_t label) const {
  const auto first = edges_.begin() + child_starts_[node];
  const auto last = edges_.begin() + child_starts_[node + 1];
  const auto it = std::lower_bound(first, last, label, [](const Edge& e, std::uint16_t l) { return e.label < l; });
  if (it == last || it->label != label) return std::nullopt;
  return it->child;
}

std::optional<std::uint32_t> UserNextLocationModel::answering_node(std::span<const std::uint32_t> context,
                                                                   std::uint64_t order, bool backoff) const {
  const std::uint64_t steps = std::min<std::uint64_t>(context.size(), order);
  std::uint32_t node = 0;
  for (std::uint64_t d = 1; d <= steps; ++d) {
    const std::optional<std::uint16_t> label = local_code(context[context.size() - d]);
    const std::optional<std::uint32_t> next = label ? child(node, *label) : std::nullopt;
    if (!next) {
      if (backoff) return node;
      return std::nullopt;
    }
    node = *next;
  }
  return node;
}

common::Result<NextLocationPredictions> NextLocationModels::predict(std::span<const std::uint32_t> context_codes,
                                                                    std::span<const std::uint64_t> context_starts,
                                                                    std::span<const std::uint64_t> context_ends,
                                                                    std::uint64_t top_k) const {
  const std::size_t users = users_.size();
  if (context_starts.size() != users || context_ends.size() != users) {
    return common::refuse("models, context_starts, and context_ends must have the same length");
  }
  NextLocationPredictions out;
  out.user_starts.resize(users);
  out.user_ends.resize(users);
  for (std::size_t i = 0; i < users; ++i) {
    if (i % 4096 == 0) common::throw_if_cancelled();
    const std::uint64_t start = context_starts[i];
    const std::uint64_t end = context_ends[i];
    if (end < start || end > context_codes.size()) {
      return common::refuse("context_starts/context_ends must be within context_codes bounds");
    }
    out.user_starts[i] = out.codes.size();
    const UserNextLocationModel& model = users_[i];
    const std::optional<std::uint32_t> node =
        top_k == 0 ? std::nullopt : model.answering_node(context_codes.subspan(start, end - start), order_, backoff_);
    if (node) {
      const auto candidates = model.candidates(*node);
      const auto total = static_cast<double>(model.total(*node));
      const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, candidates.size()));
      for (std::size_t k = 0; k < kept; ++k) {
        out.codes.push_back(candidates[k].location_code);
        out.probs.push_back(static_cast<double>(candidates[k].count) / total);
      }
    }
    out.user_ends[i] = out.codes.size();
  }
  return out;
}

}  // namespace trekora::models
