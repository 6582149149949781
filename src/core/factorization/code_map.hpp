// Maps from a key to its code, the tables every hashed pass fills.
//
// Fixed-width keys have a table of their own: open addressing with linear
// probing, the key and its code side by side in one 16-byte (or smaller)
// slot. A lookup in a table larger than the caches then costs one memory
// round trip, where a Swiss table pays two (its control bytes, then the
// slot), and the slot of a key can be prefetched some rows ahead, which
// overlaps those round trips; on columns with millions of distinct values
// the round trips are nearly all of the time. The probe starts from the top
// bits of the keyed hash, so a shard's keys (all alike in the hash modulo
// the shard count) still spread over the whole table.
//
// Byte strings keep Abseil's Swiss table: their hash reads the bytes, so a
// prefetch would hash every string twice, and the table compares a control
// byte before touching the string.
//
// Both offer one interface: `find_or_insert(key, code_if_new)` -> (code,
// inserted), `find(key)` -> the code if present, and `size()`;
// `prefetch_row` below asks a fixed-width map for a row's slot ahead of use.
#pragma once

#include "core/common/zeroed_table.hpp"
#include "core/factorization/hashing.hpp"

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace trekora::factorization {

// A hint to bring the cache line holding `address` in. GCC 12 was seen to
// drop __builtin_prefetch from the filling loops of a local map, so on
// x86-64 the instruction is written out.
inline void fetch_line(const void* address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address, 0, 3);
#endif
}

template <class Key>
class FixedKeyCodeMap {
 public:
  // Room for `expected` keys before the table grows.
  explicit FixedKeyCodeMap(std::uint64_t expected = 0) { rebuild(capacity_for(expected)); }

  std::pair<std::uint32_t, bool> find_or_insert(Key key, std::uint32_t code_if_new) {
    if (size_ >= grow_at_) rebuild(slots_.size() * 2);
    for (std::uint64_t i = start_of(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.code_plus_one == 0) {
        slot = {key, code_if_new + 1};
        ++size_;
        return {code_if_new, true};
      }
      if (slot.key == key) return {slot.code_plus_one - 1, false};
    }
  }

  std::optional<std::uint32_t> find(Key key) const {
    for (std::uint64_t i = start_of(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.code_plus_one == 0) return std::nullopt;
      if (slot.key == key) return slot.code_plus_one - 1;
    }
  }

  static constexpr bool kPrefetches = true;
  void prefetch(Key key) const { fetch_line(&slots_[start_of(key)]); }

  std::uint64_t size() const { return size_; }

 private:
  // All zero bits is the empty slot, so a fresh table needs no fill; codes
  // stay below 0xFFFFFFFF, so code + 1 never wraps.
  struct Slot {
    Key key;
    std::uint32_t code_plus_one;
  };

  // At most 3 slots in 4 taken: probe runs stay short with a keyed hash,
  // and the table holds 1.33 to 2.67 slots per key.
  static std::uint64_t capacity_for(std::uint64_t keys) {
    return std::bit_ceil(std::max<std::uint64_t>(keys + keys / 3 + 1, 16));
  }

  std::uint64_t start_of(Key key) const { return static_cast<std::uint64_t>(FixedKeyHash{}(key)) >> shift_; }

  void rebuild(std::uint64_t capacity) {
    common::ZeroedTable<Slot> old =
        std::exchange(slots_, common::ZeroedTable<Slot>(capacity, "a factorization hash table"));
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    grow_at_ = capacity / 4 * 3;
    for (const Slot& slot : old) {
      if (slot.code_plus_one == 0) continue;
      std::uint64_t i = start_of(slot.key);
      while (slots_[i].code_plus_one != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  common::ZeroedTable<Slot> slots_;
  std::uint64_t mask_ = 0;
  unsigned shift_ = 64;
  std::uint64_t grow_at_ = 0;
  std::uint64_t size_ = 0;
};

// Byte strings: a Swiss table whose hasher draws a fresh key per map.
class ByteKeyCodeMap {
 public:
  explicit ByteKeyCodeMap(std::uint64_t expected = 0) : map_(expected) {}

  std::pair<std::uint32_t, bool> find_or_insert(std::string_view key, std::uint32_t code_if_new) {
    const auto [entry, inserted] = map_.try_emplace(key, code_if_new);
    return {entry->second, inserted};
  }

  std::optional<std::uint32_t> find(std::string_view key) const {
    const auto found = map_.find(key);
    if (found == map_.end()) return std::nullopt;
    return found->second;
  }

  static constexpr bool kPrefetches = false;

  std::uint64_t size() const { return map_.size(); }

 private:
  absl::flat_hash_map<std::string_view, std::uint32_t, ByteKeyHash> map_;
};

template <class Key>
struct CodeMapFor {
  using type = FixedKeyCodeMap<Key>;
};
template <>
struct CodeMapFor<std::string_view> {
  using type = ByteKeyCodeMap;
};

// The map a hashed pass over `Key`s fills.
template <class Key>
using CodeMap = typename CodeMapFor<Key>::type;

// How many keys ahead a pass asks for its slots: enough round trips in
// flight to cover one, few enough that the lines are still cached when used.
inline constexpr std::uint64_t kPrefetchDistance = 16;

// Starts fetching the slot of the key at `row` (a fixed-width map; nothing for
// byte strings). The row may be null: its stored bits are as good a guess as
// any, and they lie inside the column.
template <class Map, class Column>
void prefetch_row(const Map& map, const Column& column, std::uint64_t row) {
  if constexpr (Map::kPrefetches) map.prefetch(column.key(row));
}

}  // namespace trekora::factorization
