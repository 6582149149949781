// The seeded generators against the published reference sequences and
// against values worked out from the published algorithms (an independent
// big-integer rendering of SplitMix64 / Xoshiro256++ and of the draws).
#include "core/common/rng.hpp"
#include "native/check.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace trekora::common;
using namespace trekora::testing;

namespace {

void splitmix_reference() {
  // The published first outputs of SplitMix64 started at 0.
  SplitMix64 expand(0);
  const std::uint64_t expected[] = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                    0xf88bb8a8724c81ecULL};
  bool same = true;
  for (std::uint64_t value : expected) same = same && expand.next_u64() == value;
  check(same, "SplitMix64(0) reproduces the reference outputs");
}

void xoshiro_reference() {
  // The published reference sequence of Xoshiro256++ from state {1, 2, 3, 4};
  // the first is rotl(1 + 4, 23) + 1 = 41943041 by hand.
  Xoshiro256pp generator({1, 2, 3, 4});
  const std::uint64_t expected[] = {
      41943041ULL,           58720359ULL, 3588806011781223ULL, 3591011842654386ULL, 9228616714210784205ULL,
      9973669472204895162ULL};
  bool same = true;
  for (std::uint64_t value : expected) same = same && generator.next_u64() == value;
  check(same, "Xoshiro256++ from {1,2,3,4} reproduces the reference sequence");
}

void seeding() {
  // The state of a seed is the first four SplitMix64 outputs of that seed.
  const Xoshiro256pp zero = Xoshiro256pp::from_seed(0);
  check(zero.state() == Xoshiro256pp::State{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                            0xf88bb8a8724c81ecULL},
        "seed 0 takes the first four SplitMix64 outputs as state");

  Xoshiro256pp g0 = Xoshiro256pp::from_seed(0);
  const std::uint64_t expected0[] = {0x53175d61490b23dfULL, 0x61da6f3dc380d507ULL, 0x5c0fdf91ec9a7bfcULL,
                                     0x02eebf8c3bbe5e1aULL};
  bool same = true;
  for (std::uint64_t value : expected0) same = same && g0.next_u64() == value;
  check(same, "outputs after seeding from 0");

  Xoshiro256pp g42 = Xoshiro256pp::from_seed(42);
  const std::uint64_t expected42[] = {0xd0764d4f4476689fULL, 0x519e4174576f3791ULL, 0xfbe07cfb0c24ed8cULL,
                                      0xb37d9f600cd835b8ULL};
  same = true;
  for (std::uint64_t value : expected42) same = same && g42.next_u64() == value;
  check(same, "outputs after seeding from 42");

  // Usable at compile time: the whole seeding is constexpr.
  static_assert(Xoshiro256pp::from_seed(0).state()[0] == 0xe220a8397b1dcdafULL);
  static_assert(trekora::common::splitmix64_mix(0) == 0);
}

void fractions() {
  // (x >> 11) * 2^-53 and the 52-bit form differ only in the last bit.
  Xoshiro256pp a = Xoshiro256pp::from_seed(123);
  const double expected53[] = {0.6458487040291082, 0.8381542123147958, 0.665849804579045};
  bool same = true;
  for (double value : expected53) same = same && a.uniform_f64() == value;
  check(same, "53-bit uniform fractions");

  Xoshiro256pp b = Xoshiro256pp::from_seed(123);
  const double expected52[] = {0.6458487040291081, 0.8381542123147958, 0.6658498045790449};
  same = true;
  for (double value : expected52) same = same && b.uniform_f64_52() == value;
  check(same, "52-bit uniform fractions");

  Xoshiro256pp c = Xoshiro256pp::from_seed(123);
  Xoshiro256pp d = Xoshiro256pp::from_seed(123);
  check(c.uniform_below(360.0) == d.uniform_f64_52() * 360.0 && c.state() == d.state(),
        "uniform_below scales the 52-bit fraction and consumes one output");

  // Bounds that could never be met do not loop.
  Xoshiro256pp e = Xoshiro256pp::from_seed(5);
  (void)e.uniform_below(0.0);
  (void)e.uniform_below(-3.0);
  (void)e.uniform_below(NAN);
  (void)e.uniform_below(INFINITY);
  check(true, "degenerate bounds return");
}

void indices() {
  // Index and output count per draw, in sequence from seed 7; 2^63 + 1
  // rejects three outputs before accepting the fourth.
  struct Case {
    std::uint64_t n;
    std::uint64_t index;
    int outputs;
  };
  const Case cases[] = {{1, 0, 1},
                        {2, 0, 1},
                        {3, 2, 1},
                        {10, 4, 1},
                        {(1ULL << 63) + 1, 3042231771186918036ULL, 4},
                        {0xffffffffffffffffULL, 18120654544720102364ULL, 1},
                        {6, 0, 1}};
  Xoshiro256pp generator = Xoshiro256pp::from_seed(7);
  Xoshiro256pp shadow = Xoshiro256pp::from_seed(7);
  bool same = true;
  for (const Case& c : cases) {
    same = same && generator.uniform_index(c.n) == c.index;
    for (int i = 0; i < c.outputs; ++i) shadow.next_u64();
    same = same && generator.state() == shadow.state();
  }
  check(same, "uniform indices and the outputs they consume");

  Xoshiro256pp untouched = Xoshiro256pp::from_seed(9);
  const auto before = untouched.state();
  check(untouched.uniform_index(0) == 0 && untouched.state() == before, "an empty range draws nothing");

  // Every index is in range over many draws of an awkward bound.
  Xoshiro256pp g = Xoshiro256pp::from_seed(11);
  bool in_range = true;
  std::vector<int> seen(7, 0);
  for (int i = 0; i < 7000; ++i) {
    const std::uint64_t index = g.uniform_index(7);
    in_range = in_range && index < 7;
    if (index < 7) ++seen[index];
  }
  bool all_seen = true;
  for (int count : seen) all_seen = all_seen && count > 800 && count < 1200;
  check(in_range && all_seen, "indices in [0, 7) roughly uniform");
}

void chacha_blocks() {
  // The RFC 7539 test vector of the block function (20 rounds) checks the
  // word layout and the quarter-round; the 12-round blocks were worked out
  // with an independent rendering of the same block function in Python.
  std::array<std::uint32_t, 8> key{};
  for (std::uint32_t i = 0; i < 8; ++i) key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  const std::array<std::uint32_t, 3> nonce{0x09000000u, 0x4a000000u, 0u};
  struct Case {
    const char* what;
    std::array<std::uint32_t, 8> key;
    std::uint32_t counter;
    std::array<std::uint32_t, 3> nonce;
    int rounds;
    ChaChaBlock expected;
  };
  const Case cases[] = {
      {"RFC 7539 block, 20 rounds", key, 1, nonce, 20,
       {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3, 0x466482d2,
        0x09aa9f07, 0x05d7c214, 0xa2028bd9, 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2}},
      {"RFC 7539 key and nonce, 12 rounds", key, 1, nonce, 12,
       {0x66138b7f, 0x9937c777, 0x7d77e7e3, 0xccd8e616, 0x39ce87c7, 0xc6904969, 0x0287e028, 0x0b19e99c, 0x1ae34bda,
        0x0221fec3, 0x7c73ada9, 0xb0a32ff8, 0x33b6686e, 0x825cc671, 0x0a049972, 0xa0a81bde}},
      {"zero key, counter 0, 12 rounds", {}, 0, {0, 0, 0}, 12,
       {0x6a9af49b, 0x53f95507, 0x12ce1f81, 0xd583265f, 0xbbc32904, 0x1474e049, 0xa589007e, 0x5f15ae2e, 0x79f86405,
        0xc0e37ad2, 0x3428e82c, 0x798cfaac, 0x2c9f623a, 0x1969dea0, 0x2fe80b61, 0xbe261341}},
  };
  for (const Case& c : cases) check(chacha_block(c.key, c.counter, c.nonce, c.rounds) == c.expected, c.what);

  // The stream: block 0 then block 1, two words per value, the first low.
  ChaCha12 stream({});
  const ChaChaBlock first = chacha_block({}, 0, {0, 0, 0}, 12);
  const ChaChaBlock second = chacha_block({}, 1, {0, 0, 0}, 12);
  bool same = true;
  for (std::size_t i = 0; i < 8; ++i) {
    same = same && stream.next_u64() == (first[2 * i] | static_cast<std::uint64_t>(first[2 * i + 1]) << 32);
  }
  same = same && stream.next_u64() == (second[0] | static_cast<std::uint64_t>(second[1]) << 32);
  check(same, "ChaCha12 stream hands out the blocks in counter order");

  // Without a seed, successive values differ (a repeat has odds 2^-64).
  check(os_seeded_u64() != os_seeded_u64(), "the operating-system-seeded generator moves on");
}

}  // namespace

int main() {
  splitmix_reference();
  xoshiro_reference();
  seeding();
  fractions();
  indices();
  chacha_blocks();
  return finish();
}
