// The choices of the socially coupled simulators on hand-worked cases: the
// cumulative pick's handling of a target equal to a running sum (where it
// differs from the frame's weighted choice), the k-th unvisited location of
// the uniform exploration, the similarity of visit histories, the social
// choice's refresh and candidates, and the saturating time arithmetic.
#include "core/models/social_state.hpp"
#include "native/check.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace trekora::models;
using namespace trekora::testing;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A generator whose first 52-bit uniform is u (with s0 = 0 the first output
// of Xoshiro256++ is rotl(s3, 23)).
Xoshiro256pp first_uniform(double u) {
  const std::uint64_t output = static_cast<std::uint64_t>(std::ldexp(u, 52)) << 12;
  return Xoshiro256pp({0, 1, 0, std::rotr(output, 23)});
}

// An agent that visited `visits` in order (its first entry is its start).
SocialAgentState agent_with(std::size_t n, const std::vector<std::size_t>& visits) {
  SocialAgentState state(visits.front(), n);
  for (std::size_t i = 1; i < visits.size(); ++i) state.move_to(visits[i]);
  return state;
}

void cumulative_pick() {
  struct Case {
    const char* what;
    std::vector<double> sums;
    double u;
    std::size_t expected;
  };
  const std::vector<std::size_t> candidates = {10, 20, 30, 40};
  const Case cases[] = {
      {"a target equal to a running sum passes over it", {1, 2, 3, 4}, 0.25, 20},
      {"u = 0 passes over a leading zero weight", {0, 0, 3, 4}, 0.0, 30},
      {"target inside the first step", {1, 2, 3, 4}, 0.1, 10},
      {"target inside the last step", {1, 2, 3, 4}, 0.9, 40},
      {"a zero-weight step is never chosen", {1, 1, 1, 4}, 0.25, 40},
      {"one candidate", {5}, 0.999, 10},
  };
  for (const Case& c : cases) {
    Xoshiro256pp generator = first_uniform(c.u);
    const std::size_t got = pick_by_cumulative_weight(
        generator, std::span<const std::size_t>(candidates).first(c.sums.size()), c.sums);
    check(got == c.expected, std::string(c.what) + ": got " + std::to_string(got));
  }
  // The frame's weighted choice stops at the equal sum instead.
  Xoshiro256pp generator = first_uniform(0.25);
  const std::vector<double> sums = {1, 2, 3, 4};
  check(weighted_choice(generator, sums) == 0, "weighted choice keeps the equal sum's own index");
}

void uniform_exploration() {
  // Visited 5, 0, 2 of 7: the unvisited are 1, 3, 4, 6 in ascending order.
  const SocialAgentState agent = agent_with(7, {5, 0, 2});
  const std::size_t expected[] = {1, 3, 4, 6};
  for (std::size_t k = 0; k < 4; ++k) {
    // An index in [0, 4) from one output x is the high word of x * 4.
    const std::uint64_t output = static_cast<std::uint64_t>(k) << 62;
    Xoshiro256pp generator({0, 1, 0, std::rotr(output, 23)});
    const auto got = uniform_exploration_choice(agent, 7, generator);
    check(got && *got == expected[k], "the k-th unvisited location, k = " + std::to_string(k));
  }
  const SocialAgentState everywhere = agent_with(3, {2, 0, 1});
  Xoshiro256pp generator = first_uniform(0.5);
  check(!uniform_exploration_choice(everywhere, 3, generator), "nothing left to explore fails");
}

void similarity() {
  // a: {0: 2, 1: 1}; b: {1: 3, 2: 4}: dot 3, |a| sqrt 5, |b| 5.
  const SocialAgentState a = agent_with(4, {0, 1, 0});
  const SocialAgentState b = agent_with(4, {1, 2, 1, 2, 1, 2, 2});
  check_near(mobility_similarity(a, b), 3.0 / (std::sqrt(5.0) * 5.0), 1e-15, "cosine of the visit counts");
  check_near(mobility_similarity(b, a), mobility_similarity(a, b), 1e-15, "symmetric");
  const SocialAgentState c = agent_with(4, {3});
  check(mobility_similarity(a, c) == 0.0, "no common location gives 0");
  check_near(mobility_similarity(a, a), 1.0, 1e-15, "itself gives 1");
}

void social_choices() {
  // Agent 0 knows {0, 1}; its contacts: agent 1 knows {1, 2} (similar),
  // agent 2 knows {3} (no overlap).
  std::vector<SocialAgentState> states = {agent_with(5, {0, 1}), agent_with(5, {1, 2, 2}), agent_with(5, {3})};
  const std::vector<std::int64_t> contacts = {1, 2};
  std::vector<double> similarity = {0.0, 0.0};
  std::vector<std::int64_t> refresh_at = {100, 200};
  ContactList list{contacts, similarity, refresh_at};
  ChoiceScratch scratch;

  // At t = 150 only the first entry is stale: it is refreshed, to t + 60;
  // the second keeps 0. The contact is then agent 1 whatever the draw, and
  // its only location unknown to agent 0 is 2.
  Xoshiro256pp generator = first_uniform(0.9);
  auto got = social_choice(0, states, list, /*explore=*/true, generator, 150, 60, scratch);
  check(got && *got == 2, "exploration copies an unknown location of the similar contact");
  check(refresh_at[0] == 210 && refresh_at[1] == 200, "only stale entries are refreshed");
  check(similarity[0] > 0.0 && similarity[1] == 0.0, "the similarity of the refreshed entry");

  // A return copies a location both know: 1.
  got = social_choice(0, states, list, /*explore=*/false, generator, 150, 60, scratch);
  check(got && *got == 1, "return copies a common location");

  // A contact whose history holds nothing new fails, without a second contact.
  const std::vector<std::int64_t> only_same = {0};
  std::vector<double> s1 = {0.0};
  std::vector<std::int64_t> r1 = {0};
  got = social_choice(0, states, ContactList{only_same, s1, r1}, true, generator, 0, 0, scratch);
  check(!got, "exploration of a contact with nothing new fails");
  check(!social_choice(0, states, ContactList{}, true, generator, 0, 0, scratch), "no contacts fail");

  // The refresh time saturates instead of wrapping.
  std::vector<double> s2 = {0.0};
  std::vector<std::int64_t> r2 = {kMax - 5};
  const std::vector<std::int64_t> one = {1};
  (void)social_choice(0, states, ContactList{one, s2, r2}, false, generator, kMax - 1, 100, scratch);
  check(r2[0] == kMax, "refresh_at saturates");
}

void time_arithmetic() {
  check(saturating_add(kMax - 1, 5) == kMax, "sum saturates up");
  check(saturating_add(kMin + 1, -5) == kMin, "sum saturates down");
  check(saturating_add(-10, 3) == -7, "sum before 1970");
  check(saturating_sub(kMin + 1, 5) == kMin, "difference saturates down");
  check(saturating_sub(5, kMin) == kMax, "difference saturates up");
  check(saturating_sub(100, -50) == 150, "negative window");
}

void neighbor_starts_messages() {
  check_error(check_neighbor_starts_length(3, 4), nullptr, "n_agents + 1 entries pass");
  check_error(check_neighbor_starts_length(0, 0), "neighbor_starts must have length n_agents+1=1, got 0", "empty");
  check_error(check_neighbor_starts_length(std::numeric_limits<std::uint64_t>::max(), 0),
              "neighbor_starts must have length n_agents+1=18446744073709551616, got 0", "the largest n_agents");
}

}  // namespace

int main() {
  cumulative_pick();
  uniform_exploration();
  similarity();
  social_choices();
  time_arithmetic();
  neighbor_starts_messages();
  return finish();
}
