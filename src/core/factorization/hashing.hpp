// Hashes of factorization keys. They only place keys in maps: no code and no
// representative ever depends on a hash value.
//
// Fixed-width keys (integers, the float key) go through a 64-bit mixer keyed
// once per process: a bijection, so distinct keys never share a full hash,
// and keyed, so a column cannot be crafted to crowd one probe sequence.
// Byte strings go through a keyed multiply-mix hash whose 64-bit key is drawn
// from the operating system's random source once per process and varied for
// every map, so colliding strings chosen for one map are worth nothing in the
// next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace trekora::factorization {

// A bijective avalanche of 64 bits (xor-shift-multiply, both halves feed the
// low bits that the maps use first).
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

// The process's key for fixed-width hashing: drawn from the operating
// system's random source once per process (hashing.cpp).
std::uint64_t draw_fixed_hash_key();
inline const std::uint64_t kFixedHashKey = draw_fixed_hash_key();

// The mixer is a bijection, so anyone who knew it could pick keys whose
// hashes share the bits a Swiss table probes with and make every insertion
// walk one long probe sequence. Folding in a key the column cannot see
// first keeps that out of reach; the key is the same for every table, chunk
// and shard of the process, so all phases still hash a key alike.
struct FixedKeyHash {
  template <class Key>
  std::size_t operator()(Key key) const {
    if constexpr (sizeof(Key) == 8) return mix64(static_cast<std::uint64_t>(key) ^ kFixedHashKey);
    else return mix64(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Key>>(key)) ^ kFixedHashKey);
  }
};

namespace hashing_detail {

inline std::uint64_t multiply_fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
inline std::uint64_t read64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t read32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline constexpr std::uint64_t kMix0 = 0xa0761d6478bd642full;
inline constexpr std::uint64_t kMix1 = 0xe7037ed1a0b428dbull;
inline constexpr std::uint64_t kMix2 = 0x8ebc6af09c88c6e3ull;

}  // namespace hashing_detail

// Keyed hash of a byte string: 16 bytes per multiply-fold, the tail read by
// overlapping words so that no byte is read twice into the same lane.
inline std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t key) {
  using namespace hashing_detail;
  const char* p = bytes.data();
  std::size_t length = bytes.size();
  std::uint64_t state = key ^ multiply_fold(key ^ kMix0, kMix1);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (length <= 16) {
    if (length >= 4) {
      const std::size_t step = (length >> 3) << 2;
      a = (read32(p) << 32) | read32(p + step);
      b = (read32(p + length - 4) << 32) | read32(p + length - 4 - step);
    } else if (length > 0) {
      a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[length >> 1])) << 8) |
          static_cast<unsigned char>(p[length - 1]);
    }
  } else {
    std::size_t left = length;
    while (left > 16) {
      state = multiply_fold(read64(p) ^ kMix1, read64(p + 8) ^ state);
      p += 16;
      left -= 16;
    }
    a = read64(p + left - 16);
    b = read64(p + left - 8);
  }
  a ^= kMix1;
  b ^= state;
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  a = static_cast<std::uint64_t>(product);
  b = static_cast<std::uint64_t>(product >> 64);
  return multiply_fold(a ^ kMix0 ^ length, b ^ kMix2);
}

// The key of a new byte-string map: the process key varied by a counter.
std::uint64_t next_byte_hash_key();

struct ByteKeyHash {
  std::uint64_t key = next_byte_hash_key();
  std::size_t operator()(std::string_view bytes) const { return hash_bytes(bytes, key); }
};

// The hash a map of `Key` uses.
template <class Key>
struct HashOf {
  using type = FixedKeyHash;
};
template <>
struct HashOf<std::string_view> {
  using type = ByteKeyHash;
};

}  // namespace trekora::factorization
