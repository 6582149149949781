/*
 * Seeds and unreproducible draws: seed_from_os reads the system random device directly, while
 * os_seeded_u64 keys one ChaCha12 generator per thread from that device and then draws from its
 * stream, whose blocks come from chacha_block.
 */
#include "core/common/rng.hpp"

#include <bit>
#include <random>

namespace trekora::common {

std::uint64_t seed_from_os() {
  std::random_device source;
  const auto high = static_cast<std::uint64_t>(source());
  const auto low = static_cast<std::uint64_t>(source());
  // The first draw fills the high half; with 32-bit draws the two halves do not overlap.
  return (high << 32) ^ low;
}

namespace {

inline void quarter_round(ChaChaBlock& w, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  w[a] += w[b];
  w[d] = std::rotl(w[d] ^ w[a], 16);
  w[c] += w[d];
  w[b] = std::rotl(w[b] ^ w[c], 12);
  w[a] += w[b];
  w[d] = std::rotl(w[d] ^ w[a], 8);
  w[c] += w[d];
  w[b] = std::rotl(w[b] ^ w[c], 7);
}

}  // namespace

ChaChaBlock chacha_block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                         const std::array<std::uint32_t, 3>& nonce, int rounds) {
  const ChaChaBlock input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0],   key[1],
                          key[2],      key[3],      key[4],      key[5],      key[6],   key[7],
                          counter,     nonce[0],    nonce[1],    nonce[2]};
  ChaChaBlock w = input;
  // Each pass does one column and one diagonal round, so 12 rounds take 6 passes; an odd last
  // round is dropped.
  for (int round = 0; round + 1 < rounds; round += 2) {
    quarter_round(w, 0, 4, 8, 12);
    quarter_round(w, 1, 5, 9, 13);
    quarter_round(w, 2, 6, 10, 14);
    quarter_round(w, 3, 7, 11, 15);
    quarter_round(w, 0, 5, 10, 15);
    quarter_round(w, 1, 6, 11, 12);
    quarter_round(w, 2, 7, 8, 13);
    quarter_round(w, 3, 4, 9, 14);
  }
  // Adding the input word by word wraps modulo 2^32.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] += input[i];
  return w;
}

std::uint32_t ChaCha12::next_u32() {
  // used_ starts at the block size, so the first call makes block 0.
  if (used_ == block_.size()) {
    block_ = chacha_block(key_, counter_++, {0, 0, 0}, 12);
    used_ = 0;
  }
  return block_[used_++];
}

std::uint64_t ChaCha12::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return low | (high << 32);
}

std::uint64_t os_seeded_u64() {
  // The generator is built on a thread's first call, so threads never share one.
  thread_local ChaCha12 generator = [] {
    std::random_device source;
    std::array<std::uint32_t, 8> key{};
    for (auto& word : key) word = static_cast<std::uint32_t>(source());
    return ChaCha12(key);
  }();
  return generator.next_u64();
}

}  // namespace trekora::common
