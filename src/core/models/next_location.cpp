/*
 * Builds per-user context tries for next-location prediction and answers queries from them.
 * NextLocationModels::fit checks its inputs and then runs one NextLocationFitter per parallel
 * chunk of users. Each fitter reuses its hash tables from user to user and calls code_locally,
 * count_contexts and lay_out in that order, since each step reads the members the previous one
 * filled. The resulting UserTrie values are copied in parallel, at prefix-summed offsets, into the
 * shared flat arrays, and each trie is released once it is copied. predict walks those arrays
 * through answering_node, one user at a time, and divides each ranked count by its node's total.
 */
#include "core/models/next_location.hpp"

#include "core/common/allocation.hpp"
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

// Counts and node totals are u32, and the root's total equals the user's number of positions, so
// that number must stay at or below 2^32 - 1.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
// new_node stops handing out numbers at this value, so the highest node index used is kMaxNodes -
// 1 and nodes_ itself never wraps.
constexpr std::uint64_t kMaxNodes = std::numeric_limits<std::uint32_t>::max();

// A fitting loop looks at Ctrl-C once per this many steps down the trie (a
// position takes up to `order` of them) or nodes laid out.
constexpr std::uint64_t kStepsPerCancellationCheck = std::uint64_t{1} << 16;

// How many nodes a user's trie gets is known only once it is built (a
// repetitive sequence of any length may need a handful, one without repeats
// up to length x order), so its growth is checked as it goes: every time its
// tables have gained this many entries (edges and counts below the root) ...
constexpr std::uint64_t kEntriesPerMemoryCheck = std::uint64_t{1} << 20;
// ... the memory to lay out all of them once more is asked for: about what
// the layout allocates afresh per entry (a record, its grouped copy and its
// place in the fitted arrays), which also covers the next doubling of the
// larger hash table (under 40 bytes per entry held).
constexpr std::uint64_t kBytesPerTrieEntry = 48;

// A (node, 16-bit label) pair as one hash key.
constexpr std::uint64_t node_key(std::uint32_t node, std::uint16_t label) {
  // A node index takes at most 48 bits once shifted, so it never overlaps the 16-bit label and
  // distinct pairs give distinct keys. For example, node 3 with label 5 gives 3 x 65536 + 5 =
  // 196613; lay_out splits it back with key >> 16 and key & 0xffff.
  return (std::uint64_t{node} << 16) | label;
}

// Scatters `items` into groups by `group_of(item)` (groups 0 .. groups-1,
// their order kept) and returns the groups' starts (groups + 1 values).
template <class Offset, class Item, class GroupOf>
std::vector<Offset> group_by(std::vector<Item>& items, std::size_t groups, GroupOf group_of) {
  // A counting sort. Each item first adds 1 to starts[group + 1], and the running sum then turns
  // these counts into starts. For example, items in groups [1, 0, 1] with 2 groups give counts [0,
  // 1, 2] and starts [0, 1, 3].
  std::vector<Offset> starts(groups + 1, 0);
  for (const Item& item : items) ++starts[group_of(item) + 1];
  for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  // Each group's write cursor begins at its start. Items are read in their original order, so the
  // items within a group keep their relative order (the sort is stable).
  std::vector<Offset> next(starts.begin(), starts.end() - 1);
  std::vector<Item> grouped(items.size());
  for (const Item& item : items) grouped[next[group_of(item)]++] = item;
  // The old buffer is dropped here, and only the grouped copy is kept.
  items = std::move(grouped);
  return starts;
}

// One user's fitted trie, before the users are laid out together.
struct UserTrie {
  std::vector<TrieLocalCode> local_codes;      // sorted by location code
  std::vector<std::uint32_t> child_starts;     // per node, into edges (node count + 1)
  std::vector<TrieEdge> edges;                 // each node's children by label
  std::vector<std::uint64_t> candidate_starts;  // per node, into candidates (node count + 1)
  std::vector<TrieCandidate> candidates;       // each node's counts, ranked
  std::vector<std::uint32_t> totals;           // per node: sum of its counts
};

}  // namespace

// ------------------------------------------------------------------ fitting --

// Fits users one after another, reusing its tables.
class NextLocationFitter {
 public:
  explicit NextLocationFitter(std::uint64_t order) : order_(order) {}

  // Returns the trie of one user whose rows index `location_codes` in time order. It leaves the
  // member tables filled, and the next call clears them before reusing them.
  common::Result<UserTrie> fit(std::span<const std::uint32_t> location_codes,
                                            std::span<const std::uint64_t> rows);

 private:
  common::Status code_locally(std::span<const std::uint32_t> location_codes, std::span<const std::uint64_t> rows);
  common::Status count_contexts();
  UserTrie lay_out() const;

  std::uint64_t order_;
  // The inverse of distinct_: a location code maps to the local code that code_locally gave it on
  // first sight.
  absl::flat_hash_map<std::uint32_t, std::uint16_t> local_of_;
  std::vector<std::uint32_t> distinct_;   // location code of each local code
  std::vector<std::uint16_t> sequence_;   // the user's codes, local, read once
  std::vector<std::uint32_t> root_counts_;    // per local code
  std::vector<std::uint32_t> root_children_;  // per local code, 0 when absent
  absl::flat_hash_map<std::uint64_t, std::uint32_t> child_of_;  // (node, label) -> child, below the root
  absl::flat_hash_map<std::uint64_t, std::uint32_t> count_of_;  // (node, local code) -> count, below the root
  // This is both the next node number to hand out and the node count. The root is node 0 and is
  // never anyone's child, which is why 0 can mark a missing root child.
  std::uint32_t nodes_ = 1;
};

common::Status NextLocationFitter::code_locally(std::span<const std::uint32_t> location_codes,
                                                std::span<const std::uint64_t> rows) {
  // The tables hold the previous user's data, so they are cleared here. sequence_ is only resized,
  // because every slot is written below.
  local_of_.clear();
  distinct_.clear();
  sequence_.resize(rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    // NextLocationModels::fit has already checked every row index against `location_codes`.
    const std::uint32_t code = location_codes[rows[j]];
    auto found = local_of_.find(code);
    if (found == local_of_.end()) {
      // The check comes before insertion, so local codes 0 to 65535 all fit in u16 and only the
      // 65537th distinct code is refused.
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

// For every position j, the code s_j is counted at the root and at each node on the path s_(j-1),
// s_(j-2), and so on. A position therefore creates at most one node per level and adds at most
// depth + 1 counts.
common::Status NextLocationFitter::count_contexts() {
  child_of_.clear();
  count_of_.clear();
  // The root and its children are indexed by local code directly: every
  // position counts at the root, and most walks start with its children.
  root_counts_.assign(distinct_.size(), 0);
  root_children_.assign(distinct_.size(), 0);  // 0: no child yet (the root is never a child)
  nodes_ = 1;
  // Returns no value once kMaxNodes numbers have been handed out, and the caller turns that into a
  // refusal.
  const auto new_node = [&]() -> std::optional<std::uint32_t> {
    if (nodes_ == kMaxNodes) return std::nullopt;
    return nodes_++;
  };
  const auto too_many_nodes = [] {
    return common::refuse("user's context trie needs more than " + std::to_string(kMaxNodes) +
                          " nodes; fit with a lower order");
  };
  const std::size_t length = sequence_.size();
  // The counter starts at the threshold, so cancellation is checked at the very first position.
  std::uint64_t steps_since_check = kStepsPerCancellationCheck;
  std::uint64_t next_memory_check = kEntriesPerMemoryCheck;
  for (std::size_t j = 0; j < length; ++j) {
    // Position j has only j earlier codes. With order 3 and j = 1, the depth is 1: the root and
    // the child labelled s_0.
    const std::uint64_t depth = std::min<std::uint64_t>(order_, j);
    // The +1 covers the root count, which happens even when depth is 0.
    steps_since_check += depth + 1;
    if (steps_since_check >= kStepsPerCancellationCheck) {
      steps_since_check = 0;
      common::throw_if_cancelled();
    }
    // The memory check runs whenever the tables have gained another 2^20 entries since the last
    // check. It asks whether entries x kBytesPerTrieEntry bytes can still be allocated and throws
    // if they cannot.
    const std::uint64_t entries = child_of_.size() + count_of_.size();
    if (entries >= next_memory_check) {
      common::ensure_allocatable(entries, kBytesPerTrieEntry, "a user's context trie");
      // The next threshold is set from the current size, so after a check it lies 2^20 entries
      // further on.
      next_memory_check = entries + kEntriesPerMemoryCheck;
    }
    const std::uint16_t x = sequence_[j];
    ++root_counts_[x];
    // Depth is 0 at j = 0, or at every position when order is 0. Such positions count only at the
    // root, which makes an order-0 model a plain frequency count.
    if (depth == 0) continue;
    // A reference, so a newly created depth-1 node is stored straight into root_children_.
    std::uint32_t& first = root_children_[sequence_[j - 1]];
    if (first == 0) {
      const auto created = new_node();
      if (!created) return too_many_nodes();
      first = *created;
    }
    std::uint32_t node = first;
    ++count_of_[node_key(node, x)];
    for (std::uint64_t d = 2; d <= depth; ++d) {
      // The label at depth d is s_(j-d), the d-th code before j. On insertion, the placeholder 0
      // is replaced by a fresh node number.
      const auto [edge, inserted] = child_of_.try_emplace(node_key(node, sequence_[j - d]), 0);
      if (inserted) {
        const auto created = new_node();
        if (!created) return too_many_nodes();
        edge->second = *created;
      }
      node = edge->second;
      ++count_of_[node_key(node, x)];
    }
  }
  return common::Status::success();
}

// Turns the hash tables, whose order is arbitrary, into sorted compressed rows. It only reads the
// state that count_contexts left behind.
UserTrie NextLocationFitter::lay_out() const {
  UserTrie model;
  model.local_codes.reserve(distinct_.size());
  for (std::size_t l = 0; l < distinct_.size(); ++l) {
    model.local_codes.push_back({distinct_[l], static_cast<std::uint16_t>(l)});
  }
  // The codes are sorted by location code so that answering_node can binary-search a context code
  // into its local code.
  std::sort(model.local_codes.begin(), model.local_codes.end(),
            [](const auto& a, const auto& b) { return a.location_code < b.location_code; });

  // Children of each node, by label.
  struct ParentEdge {
    std::uint32_t parent;
    TrieEdge edge;
  };
  std::vector<ParentEdge> edges;
  edges.reserve(child_of_.size() + distinct_.size());
  for (std::size_t l = 0; l < root_children_.size(); ++l) {
    // Root edges come from root_children_, with parent 0. Entries that are still 0 mark labels the
    // root has no child for.
    if (root_children_[l] != 0) edges.push_back({0, {static_cast<std::uint16_t>(l), root_children_[l]}});
  }
  for (const auto& [key, child] : child_of_) {
    // The key is split back into its parent node (the upper bits) and its label (the low 16 bits).
    edges.push_back({static_cast<std::uint32_t>(key >> 16), {static_cast<std::uint16_t>(key & 0xffff), child}});
  }
  // The edges are grouped by parent, and each group is then sorted by label because hash order is
  // arbitrary. answering_node binary-searches a node's edges by label.
  model.child_starts = group_by<std::uint32_t>(edges, nodes_, [](const ParentEdge& e) { return e.parent; });
  model.edges.reserve(edges.size());
  for (std::uint32_t node = 0; node < nodes_; ++node) {
    // Cancellation is checked once per 2^16 nodes.
    if (node % kStepsPerCancellationCheck == 0) common::throw_if_cancelled();
    const auto first = edges.begin() + model.child_starts[node];
    const auto last = edges.begin() + model.child_starts[node + 1];
    std::sort(first, last, [](const ParentEdge& a, const ParentEdge& b) { return a.edge.label < b.edge.label; });
  }
  // The parent field is dropped. The grouped, label-sorted order is kept, and it matches
  // child_starts.
  for (const ParentEdge& e : edges) model.edges.push_back(e.edge);

  // Counts of each node, ranked: count descending, then location code.
  struct NodeCandidate {
    std::uint32_t node;
    TrieCandidate candidate;
  };
  std::vector<NodeCandidate> counts;
  counts.reserve(count_of_.size() + distinct_.size());
  for (std::size_t l = 0; l < root_counts_.size(); ++l) {
    if (root_counts_[l] != 0) counts.push_back({0, {distinct_[l], root_counts_[l]}});
  }
  for (const auto& [key, count] : count_of_) {
    // The low 16 bits are a local code, which is translated back through distinct_ so that
    // candidates carry the caller's location codes.
    counts.push_back({static_cast<std::uint32_t>(key >> 16), {distinct_[key & 0xffff], count}});
  }
  const auto starts = group_by<std::uint64_t>(counts, nodes_, [](const NodeCandidate& c) { return c.node; });
  model.candidate_starts = starts;
  model.totals.assign(nodes_, 0);
  for (std::uint32_t node = 0; node < nodes_; ++node) {
    if (node % kStepsPerCancellationCheck == 0) common::throw_if_cancelled();
    const auto first = counts.begin() + static_cast<std::ptrdiff_t>(starts[node]);
    const auto last = counts.begin() + static_cast<std::ptrdiff_t>(starts[node + 1]);
    // The location code breaks ties, so the ranking is deterministic. For example, counts {9: 5,
    // 7: 3, 2: 3} rank as 9, 2, 7.
    std::sort(first, last, [](const NodeCandidate& a, const NodeCandidate& b) {
      return a.candidate.count != b.candidate.count ? a.candidate.count > b.candidate.count
                                                    : a.candidate.location_code < b.candidate.location_code;
    });
    std::uint32_t total = 0;  // at most the user's positions, which fit
    for (auto c = first; c != last; ++c) total += c->candidate.count;
    model.totals[node] = total;
  }
  model.candidates.reserve(counts.size());
  // The node field is dropped, and the grouped order matches candidate_starts.
  for (const NodeCandidate& c : counts) model.candidates.push_back(c.candidate);
  return model;
}

common::Result<UserTrie> NextLocationFitter::fit(std::span<const std::uint32_t> location_codes,
                                                              std::span<const std::uint64_t> rows) {
  // Refused before any table is touched, because both counts and totals are u32.
  if (rows.size() > kMaxCount) {
    return common::refuse("user has more than " + std::to_string(kMaxCount) +
                          " positions, exceeding the u32 counts of the context trie");
  }
  // The order of these calls matters: count_contexts reads sequence_ and distinct_, and lay_out
  // reads every table.
  TREKORA_TRY(code_locally(location_codes, rows));
  TREKORA_TRY(count_contexts());
  return lay_out();
}

common::Result<NextLocationModels> NextLocationModels::fit(std::span<const std::uint32_t> location_codes,
                                                           std::span<const std::uint64_t> sorted_indices,
                                                           std::span<const std::uint64_t> ends, std::uint64_t order,
                                                           bool backoff) {
  const std::uint64_t n_codes = location_codes.size();
  // Every index is checked, in parallel chunks of 2^16 indices. Any index at or beyond the number
  // of codes is refused.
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

  const std::size_t users = ends.size();
  // Pre-sized so that each task writes only its own users' slots, without locking.
  std::vector<UserTrie> tries(users);
  std::mutex failure_mutex;
  std::optional<common::Refusal> failure;
  // The mutex guards `failure`, which keeps the first refusal stored. The relaxed flag only lets
  // the other tasks stop at their next user.
  std::atomic<bool> failed{false};
  // Aims for about 64 chunks per thread. For example, 10000 users on 8 threads gives 10000 / 512 =
  // 19 users per chunk, and never fewer than 1.
  const std::size_t grain = std::max<std::size_t>(1, users / (64 * common::thread_count()));
  common::parallel_for(users, grain, [&](std::size_t first, std::size_t last) {
    // One fitter per chunk, so its hash tables keep their capacity across the chunk's users.
    NextLocationFitter fitter(order);
    for (std::size_t u = first; u < last; ++u) {
      if (failed.load(std::memory_order_relaxed)) return;
      // User u owns sorted_indices[ends[u - 1], ends[u]), and user 0 starts at 0.
      const std::uint64_t start = u == 0 ? 0 : ends[u - 1];
      auto trie = fitter.fit(location_codes, sorted_indices.subspan(start, ends[u] - start));
      if (!trie.ok()) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::move(trie).refusal();
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      tries[u] = std::move(trie).value();
    }
  });
  // On a refusal, every trie fitted so far is discarded with `tries`.
  if (failure) return std::move(*failure);

  // All users together, user after user.
  NextLocationModels models;
  models.order_ = order;
  models.backoff_ = backoff;
  // These are prefix sums over users. For example, two users with 3 and 5 nodes give node_offsets_
  // = [0, 3, 8].
  std::vector<std::uint64_t> edge_offsets(users + 1, 0);
  std::vector<std::uint64_t> candidate_offsets(users + 1, 0);
  models.code_offsets_.assign(users + 1, 0);
  models.node_offsets_.assign(users + 1, 0);
  for (std::size_t u = 0; u < users; ++u) {
    models.code_offsets_[u + 1] = models.code_offsets_[u] + tries[u].local_codes.size();
    // A user's totals hold one value per node, so their size is that user's node count.
    models.node_offsets_[u + 1] = models.node_offsets_[u] + tries[u].totals.size();
    edge_offsets[u + 1] = edge_offsets[u] + tries[u].edges.size();
    candidate_offsets[u + 1] = candidate_offsets[u] + tries[u].candidates.size();
  }
  const std::uint64_t nodes = models.node_offsets_[users];
  // The users' tries are still held while they are copied together (the
  // counts are of vectors that exist, so the sum cannot overflow).
  common::ensure_allocatable(nodes * (2 * sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
                                 edge_offsets[users] * sizeof(TrieEdge) +
                                 candidate_offsets[users] * sizeof(TrieCandidate) +
                                 models.code_offsets_[users] * sizeof(TrieLocalCode),
                             1, "the next-location models");
  models.local_codes_.resize(models.code_offsets_[users]);
  models.child_starts_.resize(nodes + 1);
  models.edges_.resize(edge_offsets[users]);
  models.candidate_starts_.resize(nodes + 1);
  models.candidates_.resize(candidate_offsets[users]);
  models.totals_.resize(nodes);
  // The per-user loop writes only the starts of the nodes it copies, so the final bound of each
  // starts array is set here.
  models.child_starts_[nodes] = edge_offsets[users];
  models.candidate_starts_[nodes] = candidate_offsets[users];
  common::parallel_for(users, grain, [&](std::size_t first, std::size_t last) {
    for (std::size_t u = first; u < last; ++u) {
      UserTrie& trie = tries[u];
      std::copy(trie.local_codes.begin(), trie.local_codes.end(),
                models.local_codes_.begin() + static_cast<std::ptrdiff_t>(models.code_offsets_[u]));
      std::copy(trie.edges.begin(), trie.edges.end(),
                models.edges_.begin() + static_cast<std::ptrdiff_t>(edge_offsets[u]));
      std::copy(trie.candidates.begin(), trie.candidates.end(),
                models.candidates_.begin() + static_cast<std::ptrdiff_t>(candidate_offsets[u]));
      const std::uint64_t base = models.node_offsets_[u];
      for (std::size_t k = 0; k < trie.totals.size(); ++k) {
        // A user's edge and candidate starts are shifted by that user's base. The child numbers
        // inside the edges stay local to the user, and answering_node adds the root.
        models.child_starts_[base + k] = edge_offsets[u] + trie.child_starts[k];
        models.candidate_starts_[base + k] = candidate_offsets[u] + trie.candidate_starts[k];
        models.totals_[base + k] = trie.totals[k];
      }
      // Each user's trie is released as soon as it is copied, so memory is handed back while the
      // copy is still running.
      trie = UserTrie();
    }
  });
  return models;
}

// --------------------------------------------------------------- prediction --

std::optional<std::uint64_t> NextLocationModels::answering_node(std::size_t u,
                                                                std::span<const std::uint32_t> context) const {
  const auto codes_first = local_codes_.begin() + static_cast<std::ptrdiff_t>(code_offsets_[u]);
  const auto codes_last = local_codes_.begin() + static_cast<std::ptrdiff_t>(code_offsets_[u + 1]);
  const std::uint64_t root = node_offsets_[u];
  // Only the newest `order` codes of a longer context are walked.
  const std::uint64_t steps = std::min<std::uint64_t>(context.size(), order_);
  std::uint64_t node = root;
  for (std::uint64_t d = 1; d <= steps; ++d) {
    // The d-th newest code is walked first, matching how count_contexts labelled its levels.
    const std::uint32_t code = context[context.size() - d];
    // A code the user never visited is absent from its local codes, which ends the walk below.
    const auto local = std::lower_bound(codes_first, codes_last, code,
                                        [](const TrieLocalCode& a, std::uint32_t c) { return a.location_code < c; });
    bool found = false;
    if (local != codes_last && local->location_code == code) {
      const auto edges_first = edges_.begin() + static_cast<std::ptrdiff_t>(child_starts_[node]);
      const auto edges_last = edges_.begin() + static_cast<std::ptrdiff_t>(child_starts_[node + 1]);
      const auto edge = std::lower_bound(edges_first, edges_last, local->local,
                                         [](const TrieEdge& e, std::uint16_t label) { return e.label < label; });
      if (edge != edges_last && edge->label == local->local) {
        // Edge children are numbered within the user, so the user's root index is added to get the
        // global node.
        node = root + edge->child;
        found = true;
      }
    }
    if (!found) {
      // With backoff, the deepest node reached so far answers. A failure at d = 1 therefore
      // returns the root.
      if (backoff_) return node;
      return std::nullopt;
    }
  }
  // Also reached with an empty context or with order 0, and in both cases the root answers.
  return node;
}

common::Result<NextLocationPredictions> NextLocationModels::predict(std::span<const std::uint32_t> context_codes,
                                                                    std::span<const std::uint64_t> context_starts,
                                                                    std::span<const std::uint64_t> context_ends,
                                                                    std::uint64_t top_k) const {
  const std::size_t users = size();
  if (context_starts.size() != users || context_ends.size() != users) {
    return common::refuse("models, context_starts, and context_ends must have the same length");
  }
  NextLocationPredictions out;
  // A capacity guess of at most 4 candidates per user. The vectors grow past it as needed.
  out.codes.reserve(std::min<std::uint64_t>(top_k, 4) * users);
  out.probs.reserve(out.codes.capacity());
  out.user_starts.resize(users);
  out.user_ends.resize(users);
  for (std::size_t i = 0; i < users; ++i) {
    if (i % 4096 == 0) common::throw_if_cancelled();
    const std::uint64_t start = context_starts[i];
    const std::uint64_t end = context_ends[i];
    // A reversed range, or one that ends beyond `context_codes`, is refused. Users earlier in the
    // batch have already been processed, but only the refusal is returned.
    if (end < start || end > context_codes.size()) {
      return common::refuse("context_starts/context_ends must be within context_codes bounds");
    }
    out.user_starts[i] = out.codes.size();
    // A top_k of 0 skips the walk, so the user gets an empty range.
    const std::optional<std::uint64_t> node =
        top_k == 0 ? std::nullopt : answering_node(i, context_codes.subspan(start, end - start));
    if (node) {
      const std::uint64_t first = candidate_starts_[*node];
      const std::uint64_t kept = std::min<std::uint64_t>(top_k, candidate_starts_[*node + 1] - first);
      // A node is created only just before a count lands on it, so any node with candidates has a
      // positive total. A user with no positions has a root with no candidates, so no division
      // happens for it.
      const auto total = static_cast<double>(totals_[*node]);
      for (std::uint64_t k = first; k < first + kept; ++k) {
        out.codes.push_back(candidates_[k].location_code);
        // The kept probabilities add up to 1 only when every candidate of the node is kept.
        out.probs.push_back(static_cast<double>(candidates_[k].count) / total);
      }
    }
    // User i's range is empty when no node answers.
    out.user_ends[i] = out.codes.size();
  }
  return out;
}

}  // namespace trekora::models
