// The seeded random generators every stochastic kernel draws from.
//
// Xoshiro256++ (256-bit state, 64-bit outputs) seeded from one 64-bit value
// through SplitMix64: the four state words are the first four SplitMix64
// outputs started at the seed, mix(seed + k * G) for k = 1..4 with the golden
// gamma G = 0x9e3779b97f4a7c15. Reproducibility from a seed is part of the
// results of the models and clusterings, so every draw below is defined down
// to the bit and consumes a fixed, documented number of outputs; kernels
// must draw only through these members.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace trekora::common {

inline constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 finaliser: a bijection of 64-bit words with full avalanche.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// SplitMix64: a Weyl sequence of step G passed through the finaliser.
class SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t seed) : state_(seed) {}

  constexpr std::uint64_t next_u64() {
    state_ += kGoldenGamma;
    return splitmix64_mix(state_);
  }

 private:
  std::uint64_t state_;
};

class Xoshiro256pp {
 public:
  using State = std::array<std::uint64_t, 4>;

  // The state is taken as given; an all-zero state would only ever output 0.
  explicit constexpr Xoshiro256pp(const State& state) : s_(state) {}

  // Standard 64-bit seeding. The all-zero state cannot come out of four
  // consecutive SplitMix64 outputs (the finaliser maps only 0 to 0), but it
  // is replaced by the state of seed 0 all the same.
  static constexpr Xoshiro256pp from_seed(std::uint64_t seed) {
    SplitMix64 expand(seed);
    State state{};
    for (auto& word : state) word = expand.next_u64();
    if ((state[0] | state[1] | state[2] | state[3]) == 0) return from_seed(0);
    return Xoshiro256pp(state);
  }

  constexpr const State& state() const { return s_; }

  constexpr std::uint64_t next_u64() {
    const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
  }

  // u in [0, 1) with 53 random bits: (x >> 11) * 2^-53. One output.
  constexpr double uniform_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // u in [0, 1) with 52 random bits: the double with the exponent of 1.0 and
  // the top 52 bits of x as mantissa, minus 1.0. One output.
  constexpr double uniform_f64_52() { return std::bit_cast<double>((next_u64() >> 12) | 0x3ff0000000000000ULL) - 1.0; }

  // u in [0, bound) for a finite bound > 0: the 52-bit fraction times the
  // bound, drawn again while rounding lands on the bound itself. Any other
  // bound (which no caller passes) gives u * bound from a single output
  // rather than a loop that could never end.
  double uniform_below(double bound) {
    const bool rejectable = bound > 0.0 && bound < 0x1.fffffffffffffp+1023;
    for (;;) {
      const double u = uniform_f64_52();
      const double value = bound == 1.0 ? u : u * bound;
      if (value < bound || !rejectable) return value;
    }
  }

  // An index in [0, n), n >= 1, without modulo bias: the high word of the
  // 128-bit product x * n, rejecting x whose low word falls above the largest
  // multiple-aligned zone (n << leading_zeros(n)) - 1. At least one output.
  // Callers never pass n = 0 (an empty range has no index); it gives 0
  // without drawing instead of an undefined shift.
  std::uint64_t uniform_index(std::uint64_t n) {
    if (n == 0) return 0;
    const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
      if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
    }
  }

 private:
  State s_;
};

// A seed from the operating system's random source, for runs that need no
// reproducibility (no seed given).
std::uint64_t seed_from_os();

// The ChaCha block function (32-bit words, little-endian layout): the state
// is the four constants of "expand 32-byte k", eight key words, one block
// counter word and three nonce words; `rounds` (even) rounds of alternating
// column and diagonal quarter-rounds, then the input added word by word.
// 20 rounds is the RFC 7539 cipher; the generators below use 12.
using ChaChaBlock = std::array<std::uint32_t, 16>;
ChaChaBlock chacha_block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                         const std::array<std::uint32_t, 3>& nonce, int rounds);

// A ChaCha12 stream generator: key words given, nonce zero, blocks 0, 1, ...
// of the counter, each block's sixteen words handed out in order; a 64-bit
// value is two consecutive words, the first one low.
class ChaCha12 {
 public:
  explicit ChaCha12(const std::array<std::uint32_t, 8>& key) : key_(key) {}
  std::uint64_t next_u64();

 private:
  std::uint32_t next_u32();

  std::array<std::uint32_t, 8> key_;
  ChaChaBlock block_{};
  std::uint32_t counter_ = 0;
  std::size_t used_ = block_.size();  // no block made yet
};

// One 64-bit value from the calling thread's ChaCha12 generator, keyed once
// per thread from the operating system: what a run without a seed draws its
// seed from. Not reproducible by design.
std::uint64_t os_seeded_u64();

}  // namespace trekora::common
