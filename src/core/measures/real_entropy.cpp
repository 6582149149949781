/*
 * Estimates the Lempel-Ziv entropy and the Fano predictability of token sequences, per user range
 * and in parallel. A suffix automaton is fed one token at a time, and after each step the length
 * of the state its last state links to is Λ[j] - 1. lempel_ziv_match_sum adds these values up, and
 * lempel_ziv_entropy turns the sum into bits. predictability_record clamps the entropy and solves
 * Fano's equation by bisection only when the entropy lies strictly inside (0, log2 N). Both
 * per-range entry points validate every range first, and each worker writes only its own result
 * slots.
 */
#include "core/measures/real_entropy.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace trekora::measures {

namespace {

// A suffix automaton over u32 tokens. Transitions live in one hash map keyed
// by (state, token); each state also threads the tokens of its transitions
// through a list, which is all a clone needs to copy them.
class SuffixAutomaton {
 public:
  // The limit is 2^30 - 1 tokens, so the roughly 2n states and 3n transitions keep 32-bit indices
  // below the kNone sentinel. The reservations cover the state bound plus the root, and the
  // transition bound.
  explicit SuffixAutomaton(std::size_t tokens) {
    // At most 2n - 1 states and 3n - 4 transitions.
    if (tokens > (std::numeric_limits<std::uint32_t>::max() >> 2)) {
      throw common::AllocationFailure("a sequence of " + std::to_string(tokens) +
                                      " tokens is too long for one entropy estimate");
    }
    common::ensure_allocatable(2 * tokens + 1, sizeof(State) + 3 * (sizeof(Edge) + 16), "the match automaton");
    states_.reserve(2 * tokens + 1);
    edges_.reserve(3 * tokens);
    next_.reserve(3 * tokens);
    // State 0 is the root: it has length 0, no suffix link and an empty edge list.
    states_.push_back({0, kNone, kNone});
  }

  // Appends `token` and returns the length of the longest suffix of the
  // sequence so far that also ends at an earlier position.
  std::uint32_t extend(std::uint32_t token) {
    // Walks the suffix-link chain from the previous last state. Each state on it that has no
    // transition on `token` gets one to the new state.
    const std::uint32_t current = new_state(states_[last_].length + 1, kNone);
    std::uint32_t p = last_;
    while (p != kNone && !next_.contains(key(p, token))) {
      add_edge(p, token, current);
      p = states_[p].link;
    }
    // No state on the chain had a transition, so the token has not occurred before. The longest
    // repeated suffix is then empty, and the new state links to the root.
    if (p == kNone) {
      states_[current].link = 0;
    } else {
      const std::uint32_t q = next_.at(key(p, token));
      // q's length is exactly p's length + 1, so q stands for the matching suffix itself and can
      // be the link target without a split.
      if (states_[p].length + 1 == states_[q].length) {
        states_[current].link = q;
      } else {
        // Otherwise q is split. The clone takes length(p) + 1 and q's old link, and copies q's
        // transitions by walking q's edge list and looking each target up in the map.
        const std::uint32_t clone = new_state(states_[p].length + 1, states_[q].link);
        for (std::uint32_t e = states_[q].first_edge; e != kNone; e = edges_[e].next) {
          const std::uint32_t target = next_.at(key(q, edges_[e].token));
          add_edge(clone, edges_[e].token, target);
        }
        // Redirects to the clone every transition on `token` that pointed to q, from p and its
        // suffix ancestors. The walk stops at the first transition that points elsewhere, because
        // those further up the chain differ too.
        while (p != kNone) {
          auto found = next_.find(key(p, token));
          if (found == next_.end() || found->second != q) break;
          found->second = clone;
          p = states_[p].link;
        }
        states_[q].link = clone;
        states_[current].link = clone;
      }
    }
    last_ = current;
    // Returns the length of the link target. For example, after a, b, a the last state links to
    // the state of "a", so the result is 1.
    return states_[states_[current].link].length;
  }

 private:
  // kNone marks both a missing suffix link and the end of an edge list.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // first_edge heads a singly linked list through edges_, newest edge first.
  struct State {
    std::uint32_t length;
    std::uint32_t link;
    std::uint32_t first_edge;
  };
  struct Edge {
    std::uint32_t token;
    std::uint32_t next;
  };

  static std::uint64_t key(std::uint32_t state, std::uint32_t token) {
    return (static_cast<std::uint64_t>(state) << 32) | token;
  }

  std::uint32_t new_state(std::uint32_t length, std::uint32_t link) {
    states_.push_back({length, link, kNone});
    return static_cast<std::uint32_t>(states_.size() - 1);
  }

  void add_edge(std::uint32_t state, std::uint32_t token, std::uint32_t target) {
    next_.emplace(key(state, token), target);
    edges_.push_back({token, states_[state].first_edge});
    states_[state].first_edge = static_cast<std::uint32_t>(edges_.size() - 1);
  }

  std::vector<State> states_;
  std::vector<Edge> edges_;
  // The transition function. edges_ only records which tokens each state has, so a clone can copy
  // them.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> next_;
  // The state of the whole sequence appended so far.
  std::uint32_t last_ = 0;
};

// Empty ranges (start == end) pass the check and yield 0.0 or an empty record later.
common::Status check_ranges(std::size_t token_count, std::span<const grouping::RowRange> ranges) {
  for (const grouping::RowRange& range : ranges) {
    if (range.start > range.end || range.end > token_count) {
      return common::refuse("ranges must be valid half-open intervals into tokens");
    }
  }
  return {};
}

std::span<const std::uint32_t> slice(std::span<const std::uint32_t> tokens, const grouping::RowRange& range) {
  return tokens.subspan(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.size()));
}

std::uint64_t distinct_count(std::span<const std::uint32_t> tokens) {
  absl::flat_hash_set<std::uint32_t> seen;
  for (const std::uint32_t token : tokens) seen.insert(token);
  return seen.size();
}

}  // namespace

// The first token is appended without using the result, because Λ[2] looks at x[0..1]. For
// example, with a, b, a, b the sum starts at 2. Appending b adds 1 + 0, and appending a adds 1 +
// 1, giving 5.
std::uint64_t lempel_ziv_match_sum(std::span<const std::uint32_t> tokens) {
  const std::size_t n = tokens.size();
  if (n < 2) return 0;
  // Λ[j] for j >= 2 looks at the prefix x[0..j-1], so the last token is
  // never appended.
  SuffixAutomaton automaton(n - 1);
  automaton.extend(tokens[0]);
  std::uint64_t sum = 2;  // Λ[0] + Λ[1]
  for (std::size_t b = 1; b + 1 < n; ++b) sum += 1 + static_cast<std::uint64_t>(automaton.extend(tokens[b]));
  return sum;
}

double lempel_ziv_entropy(std::span<const std::uint32_t> tokens) {
  const std::size_t n = tokens.size();
  if (n < 2) return 0.0;
  const std::uint64_t sum = lempel_ziv_match_sum(tokens);
  if (sum == 0) return 0.0;
  const double length = static_cast<double>(n);
  // For a, b, a, b this gives 4/5 · log2 4 = 1.6 bits.
  return (length / static_cast<double>(sum)) * std::log2(length);
}

double fano_max_predictability(double entropy, std::uint64_t distinct) {
  // c = log2(N - 1), which is 0 for N = 2. On [1/N, 1] the Fano left side falls from log2 N to 0,
  // so f > 0 means the root lies above mid. u is clamped so that log2 never sees 0. The loop stops
  // at |f| < 1e-8 or after 100 halvings.
  const double c = std::log2(static_cast<double>(distinct - 1));
  double lo = 1.0 / static_cast<double>(distinct);
  double hi = 1.0;
  for (int evaluation = 0; evaluation < 100; ++evaluation) {
    const double mid = (lo + hi) * 0.5;
    const double u = std::clamp(mid, 1e-12, 0.999999999999);
    const double f = c * (1.0 - u) - (u * std::log2(u) + (1.0 - u) * std::log2(1.0 - u)) - entropy;
    if (std::fabs(f) < 1e-8) return mid;
    if (f > 0.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) * 0.5;
}

// An empty sequence keeps the defaults, including predictability 1, and so does a single distinct
// location. The stored entropy stays unclamped. Near 0 and near log2 N the bisection endpoints 1
// and 1/N are used directly. For example, N = 2 with S = 1 gives 1/2.
PredictabilityRecord predictability_record(std::span<const std::uint32_t> tokens) {
  PredictabilityRecord record;
  record.length = tokens.size();
  if (tokens.empty()) return record;
  record.distinct = distinct_count(tokens);
  record.entropy = lempel_ziv_entropy(tokens);
  if (record.distinct < 2) return record;
  const double limit = std::log2(static_cast<double>(record.distinct));
  const double clamped = std::clamp(record.entropy, 0.0, limit);
  if (std::fabs(clamped) <= 1e-8) {
    record.predictability = 1.0;
  } else if (std::fabs(clamped - limit) <= limit * 1e-5 + 1e-8) {
    record.predictability = 1.0 / static_cast<double>(record.distinct);
  } else {
    record.predictability = fano_max_predictability(clamped, record.distinct);
  }
  return record;
}

common::Result<std::vector<double>> real_entropy_per_range(std::span<const std::uint32_t> tokens,
                                                           std::span<const grouping::RowRange> ranges,
                                                           bool normalized) {
  TREKORA_TRY(check_ranges(tokens.size(), ranges));
  common::ensure_allocatable(ranges.size(), sizeof(double), "one entropy per user");
  std::vector<double> values(ranges.size());
  common::parallel_for(ranges.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) {
      const auto sequence = slice(tokens, ranges[u]);
      const double entropy = lempel_ziv_entropy(sequence);
      if (!normalized) {
        values[u] = entropy;
      } else if (sequence.size() < 2) {
        values[u] = 0.0;
      } else {
        // Normalizing divides by log2 of the length. For example, 1.6 / log2 4 = 0.8 for a, b, a,
        // b.
        values[u] = std::clamp(entropy / std::log2(static_cast<double>(sequence.size())), 0.0, 1.0);
      }
    }
  });
  return values;
}

common::Result<std::vector<PredictabilityRecord>> predictability_per_range(std::span<const std::uint32_t> tokens,
                                                                           std::span<const grouping::RowRange> ranges) {
  TREKORA_TRY(check_ranges(tokens.size(), ranges));
  common::ensure_allocatable(ranges.size(), sizeof(PredictabilityRecord), "one record per user");
  std::vector<PredictabilityRecord> records(ranges.size());
  common::parallel_for(ranges.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) records[u] = predictability_record(slice(tokens, ranges[u]));
  });
  return records;
}

}  // namespace trekora::measures
