// Next-location models: per user, an order-k Markov model of the next
// visited location, with optional backoff to shorter contexts.
//
// Fitting (once, users in parallel on the pool). A user's time-ordered codes
// s_0 .. s_(L-1) are first given local codes 0, 1, ... in first-seen order
// (16 bits: at most 65536 distinct codes per user). Then every position j
// counts its code x = s_j in the context trie:
//
//   root (the empty context)                        count x
//   child of the root labelled s_(j-1)              count x
//   its child labelled s_(j-2), ... down to depth min(order, j)
//
// so the node reached from the root by s_(j-1), s_(j-2), ..., s_(j-d)
// (newest first) counts what followed those d codes. Once fitted, each
// node's children are sorted by label and its counts ranked (count
// descending, then location code ascending), and all users' nodes are laid
// out in shared flat arrays (compressed rows), user after user: the models
// never change again, so any number of readers may query them at once.
//
// Prediction (one user after another). The context's newest codes, at most
// `order` of them, are walked from the root; a code the user never visited,
// or a missing child, stops the walk: with backoff the node reached so far
// answers (the root when the first step fails), without it the user has no
// candidates. The answer is the node's first `top_k` ranked codes, each
// with its count divided by the node's total.
//
// Limits. A node is numbered in 32 bits: fitting refuses a user whose trie
// would need more nodes, and `order` is capped at kMaxNextLocationOrder (the
// nodes a position adds, and the steps of its walk, are at most `order`).
// Counts are 32 bits: a user holds at most 2^32 - 1 positions. A trie may
// need up to length x order nodes, which is checked against the memory left
// while it grows rather than refused beforehand: most sequences repeat, and
// need far fewer.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trekora::models {

// The largest `order` a model is fitted with.
inline constexpr std::uint64_t kMaxNextLocationOrder = 65535;

// Most distinct codes of one user (local codes are 16 bits).
inline constexpr std::uint64_t kMaxLocalCodes = 65536;

// The pieces of a fitted trie.
struct TrieEdge {
  std::uint16_t label;  // local code
  std::uint32_t child;  // node index within the user's trie
};
struct TrieCandidate {
  std::uint32_t location_code;
  std::uint32_t count;
};
struct TrieLocalCode {
  std::uint32_t location_code;
  std::uint16_t local;
};

// What `predict` returns: flat candidates, user i's at [user_starts[i],
// user_ends[i]).
struct NextLocationPredictions {
  std::vector<std::uint32_t> codes;
  std::vector<double> probs;
  std::vector<std::uint64_t> user_starts;
  std::vector<std::uint64_t> user_ends;
};

class NextLocationModels {
 public:
  // Fits one model per entry of `ends` over the rows `sorted_indices` orders.
  // Refuses: an index not below the number of codes ("index must be within
  // location_codes bounds", every index checked); decreasing ends or an end
  // beyond `sorted_indices`; an order above kMaxNextLocationOrder; a user
  // with more than 65536 distinct codes, more than 2^32 - 1 positions or a
  // trie of more than 2^32 - 1 nodes. Throws AllocationFailure when a trie
  // outgrows the memory left. Stops on Ctrl-C.
  static common::Result<NextLocationModels> fit(std::span<const std::uint32_t> location_codes,
                                                std::span<const std::uint64_t> sorted_indices,
                                                std::span<const std::uint64_t> ends, std::uint64_t order,
                                                bool backoff);

  std::size_t size() const { return node_offsets_.size() - 1; }
  std::uint64_t order() const { return order_; }
  bool backoff() const { return backoff_; }

  // The top_k candidates of every user from its context, `context_codes` at
  // [context_starts[i], context_ends[i]) for user i. Refuses offsets whose
  // count differs from the number of models, and a context outside
  // `context_codes`.
  common::Result<NextLocationPredictions> predict(std::span<const std::uint32_t> context_codes,
                                                  std::span<const std::uint64_t> context_starts,
                                                  std::span<const std::uint64_t> context_ends,
                                                  std::uint64_t top_k) const;

 private:
  // The node of user u (global index) that answers a context, or none.
  std::optional<std::uint64_t> answering_node(std::size_t u, std::span<const std::uint32_t> context) const;

  // Every user's trie in one set of flat arrays, user after user, so that a
  // batch of predictions walks forward through memory. User u owns local
  // codes [code_offsets_[u], code_offsets_[u + 1]) (sorted by location code)
  // and nodes [node_offsets_[u], node_offsets_[u + 1]) (its root first);
  // node g owns edges [child_starts_[g], child_starts_[g + 1]) (by label,
  // children numbered within the user) and candidates [candidate_starts_[g],
  // candidate_starts_[g + 1]) (ranked), whose counts add up to totals_[g].
  std::vector<std::uint64_t> code_offsets_{0};
  std::vector<std::uint64_t> node_offsets_{0};
  std::vector<TrieLocalCode> local_codes_;
  std::vector<std::uint64_t> child_starts_{0};
  std::vector<TrieEdge> edges_;
  std::vector<std::uint64_t> candidate_starts_{0};
  std::vector<TrieCandidate> candidates_;
  std::vector<std::uint32_t> totals_;
  std::uint64_t order_ = 1;
  bool backoff_ = true;
};

}  // namespace trekora::models
