/*
 * Supplies the process's hash keys: one fixed-width key drawn per call, and per-map byte-string
 * keys made from one process key and a shared counter.
 */
#include "core/factorization/hashing.hpp"

#include <sys/random.h>

#include <atomic>
#include <random>

namespace trekora::factorization {

namespace {

std::uint64_t draw_from_the_system() {
  std::uint64_t key = 0;
  // A short or failed read falls back to two std::random_device draws.
  if (getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

}  // namespace

std::uint64_t draw_fixed_hash_key() { return draw_from_the_system(); }

std::uint64_t next_byte_hash_key() {
  // Drawn once per process from the operating system's random source.
  static const std::uint64_t process_key = draw_from_the_system();
  static std::atomic<std::uint64_t> maps{0};
  // The constant is odd, so distinct counter values give distinct sums, and mix64 keeps them
  // distinct.
  return mix64(process_key + 0x9e3779b97f4a7c15ull * (maps.fetch_add(1, std::memory_order_relaxed) + 1));
}

}  // namespace trekora::factorization
