// Position keys (Zobrist hashing of board and side to move) and the
// process-wide transposition table that remembers search results.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/board.hpp"
#include "engine/table_memory.hpp"

namespace kestomi {

// Zero at load; set only through init (a file or init_zobrist_random).
extern std::array<std::uint64_t, SQUARE_COUNT> g_zob_b;  // a black disc on square s
extern std::array<std::uint64_t, SQUARE_COUNT> g_zob_w;  // a white disc on square s
extern std::uint64_t g_zob_player_b;                     // black to move
extern std::uint64_t g_zob_player_w;                     // any other side to move

// Fills the four key tables with 130 draws of MT19937-64 seeded by one
// 32-bit value from the platform's random device. Leaves `tt` alone.
void init_zobrist_random();

// True while all 130 key values are zero. Every position then has key 0, so
// the search keeps away from the table rather than mixing unrelated positions.
bool keys_are_zero();

std::uint64_t position_key(const Board& board, std::int32_t player);
// The same for the discs of each side as masks (bit y*8+x).
std::uint64_t position_key(std::uint64_t black, std::uint64_t white, std::int32_t player);

// Bound kinds, stored as the byte itself (the data file keeps it unchanged).
inline constexpr std::uint8_t EXACT = 'E';
inline constexpr std::uint8_t LOWER = 'L';  // true value >= value
inline constexpr std::uint8_t UPPER = 'U';  // true value <= value

// One stored entry as the table keeps it: 24 bytes. A best list of at most
// INLINE_MOVES on-board squares sits in `squares` (square indices); any other
// list (longer, or with a square off the board, which only a loaded file can
// hold) lives in the table's overflow store and `count` is SPILLED.
struct TTRecord {
  static constexpr std::size_t INLINE_MOVES = 2;
  static constexpr std::uint8_t SPILLED = 0xFF;

  std::uint64_t key;
  double value;
  std::int32_t depth;
  std::uint8_t flag;
  std::uint8_t count;
  std::uint8_t squares[INLINE_MOVES];
};
static_assert(sizeof(TTRecord) == 24);

// The moves of an entry, read in place: size() and operator[] as on a
// MoveList. Valid until the table next changes.
class TTMoves {
 public:
  TTMoves() = default;
  explicit TTMoves(const MoveList* spilled) : spilled_(spilled) {}
  TTMoves(const std::uint8_t* squares, std::size_t count) : squares_(squares), count_(count) {}

  std::size_t size() const { return spilled_ ? spilled_->size() : count_; }
  bool empty() const { return size() == 0; }
  Square operator[](std::size_t i) const {
    if (spilled_) return (*spilled_)[i];
    return {squares_[i] % BOARD_SIZE, squares_[i] / BOARD_SIZE};
  }
  MoveList to_list() const;

 private:
  const MoveList* spilled_ = nullptr;
  const std::uint8_t* squares_ = nullptr;
  std::size_t count_ = 0;
};

// What the table holds for one key, as seen from outside: iteration and
// find() hand these out by value.
struct TTEntry {
  double value = 0.0;
  std::uint8_t flag = EXACT;
  std::int32_t depth = 0;
  TTMoves moves;
};

// The transposition table: one entry per 64-bit key, no size limit and no
// eviction. Records lie in insertion order in segments that never move; an
// open-addressing index of 32-bit slots (linear probing, at most three
// quarters full, doubled when it would be more) finds them by key: each
// slot holds a record number and, in the bits the number leaves free, a tag
// of the key.
class TranspositionTable {
 public:
  using value_type = std::pair<std::uint64_t, TTEntry>;

  class iterator {
   public:
    using value_type = TranspositionTable::value_type;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(const TranspositionTable* table, std::size_t index) : table_(table), index_(index) {}
    value_type operator*() const {
      const TTRecord& r = table_->record(index_);
      return {r.key, table_->entry_of(r)};
    }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    const TranspositionTable* table_ = nullptr;
    std::size_t index_ = 0;
  };

  TranspositionTable() = default;
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Removes every entry. Like a vector's, the memory stays for the entries
  // to come; shrink_to_fit() gives back what the entries do not use.
  void clear();
  void shrink_to_fit();

  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

  // Fibonacci hashing: the key times an odd constant (2^64 over the golden
  // ratio). Bit j of the product depends on the key's bits 0 to j, so its
  // top bits, which pick the home slot, depend on all of them: keys that
  // differ only in their low bits, or only in their high bits, still spread
  // over the index. One multiplication, since the search works it out for
  // every move it scores; it hands it on to the prefetches, the probe and
  // the store.
  static std::uint64_t hash(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

  // Where a probe left off: the record it found, or the free index slot
  // where the key would go. A store given it goes on from there.
  struct Place {
    std::uint64_t hash = 0;        // hash(key)
    std::size_t slot = 0;          // the last slot the probe read
    std::uint64_t generation = 0;  // the index's generation at the probe
    std::uint32_t number = 0;      // record number + 1 of the record found, or 0
  };

  // Stores the entry of one key where its probe looked, so that the store
  // after a search does not probe again. Other stores may come between the
  // probe and this one (a node's children store before the node does).
  // Those only ever add records and fill free index slots, and records
  // never move, so while the index is the one probed (same generation):
  //  - a record the probe found is still the key's;
  //  - the free slot where the probe stopped, if still free, is still
  //    where the key goes: the slots before it on the key's path still hold
  //    other keys. If it has been filled since (by another key, or by this
  //    one through another writer), the probe goes on from there.
  // A rebuilt or cleared index (another generation) makes both stale: the
  // key is then probed afresh.
  class Writer {
   public:
    Writer() = default;

    // Makes the key's entry hold these fields, creating it if absent.
    // `squares` are on-board square indices.
    void store(double value, std::uint8_t flag, std::int32_t depth, const std::uint8_t* squares,
               std::size_t count) {
      TranspositionTable& t = *table_;
      // Inline the common cases: a short list into the record found, or
      // into a new record in the free slot where the probe stopped.
      if (count <= TTRecord::INLINE_MOVES && place_.generation == t.generation_) {
        TTRecord* r = nullptr;
        if (place_.number != 0) {
          r = &t.record(place_.number - 1);
          if (r->count == TTRecord::SPILLED) r = nullptr;
        } else if (t.size_ < t.room_ && t.index_[place_.slot] == 0) {
          r = &t.append(key_, place_.hash, place_.slot);
        }
        if (r != nullptr) {
          fill(*r, value, flag, depth, squares, count);
          return;
        }
      }
      t.store_rest(key_, place_, value, flag, depth, squares, count);
    }

   private:
    friend class TranspositionTable;
    Writer(TranspositionTable* table, std::uint64_t key) : table_(table), key_(key) {}

    TranspositionTable* table_ = nullptr;
    std::uint64_t key_ = 0;
    Place place_;
  };

  // What a probe found: whether the key has an entry, a copy of its
  // record (which later stores leave as it is), and the writer for the
  // key's entry.
  struct Probe {
    bool found = false;
    TTRecord entry{};
    Writer writer;
  };

  // The probe of `key` (whose hash is `h`). A slot whose tag differs from
  // the key's is passed over without reading its record, so a miss reads
  // only the index.
  Probe probe(std::uint64_t key, std::uint64_t h) {
    Probe result{false, {}, Writer(this, key)};
    if (const TTRecord* r = look_up(key, h, result.writer.place_)) {
      result.found = true;
      result.entry = *r;
    }
    return result;
  }
  Probe probe(std::uint64_t key) { return probe(key, hash(key)); }

  // Asks for the index slot where the probe of a key of hash `h` starts,
  // so that the probe finds it in the cache. In an index too big for the
  // caches, also for the slot 15 further on (in the next line, unless the
  // home slot starts its own): the probe reads on to the first free slot,
  // which at a big index's fill often lies in the next line.
  void prefetch_slot(std::uint64_t h) const {
    if (mask_ != 0) {
      __builtin_prefetch(&index_[home(h)]);
      if (big_index_) __builtin_prefetch(&index_[(home(h) + 15) & mask_]);
    }
  }

  std::optional<TTEntry> find(std::uint64_t key) const {
    Place place;
    const TTRecord* r = look_up(key, hash(key), place);
    if (!r) return std::nullopt;
    return entry_of(*r);
  }
  TTEntry entry_of(const TTRecord& r) const;
  // The moves of a record that a probe copied out: its own squares, or a
  // spilled list as the table holds it for the record's key now (none if
  // the key no longer has one).
  MoveList moves_of(const TTRecord& copy) const;

  // Makes the entry of `key` hold these four fields, creating it if
  // absent, for any list of squares (files, tests).
  void store(std::uint64_t key, double value, std::uint8_t flag, std::int32_t depth,
             std::span<const Square> moves);

  // Memory the table holds: segments, index and overflow store.
  std::size_t bytes_used() const;

 private:
  // Segments grow 64, 64, 128, ..., 2048 records, 4096 in all; then each
  // fills a huge page.
  static constexpr std::size_t FIRST_SEGMENT = 64;  // records in segments 0 and 1
  static constexpr int GROWING_SEGMENTS = 7;
  static constexpr std::size_t GROWN = FIRST_SEGMENT << (GROWING_SEGMENTS - 1);
  static constexpr std::size_t HUGE_SEGMENT = HUGE_PAGE / sizeof(TTRecord);
  // The growing segments come from operator new, the others are mapped.
  static_assert(GROWN / 2 * sizeof(TTRecord) < MAPPED_BLOCK);

  // The top bits of the hash pick the home slot; the bits below them give
  // the tag, which fills the bits of an index slot that the record number
  // leaves (the high ones).
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h >> shift_); }
  std::uint32_t tag_of(std::uint64_t h) const {
    return static_cast<std::uint32_t>((h >> 32) << (64 - shift_)) & ~number_mask_;
  }

  static std::pair<std::size_t, std::size_t> locate(std::size_t index) {
    if (index < GROWN) {
      const std::size_t segment = std::bit_width(index / FIRST_SEGMENT);
      const std::size_t base = segment == 0 ? 0 : FIRST_SEGMENT << (segment - 1);
      return {segment, index - base};
    }
    return {GROWING_SEGMENTS + (index - GROWN) / HUGE_SEGMENT, (index - GROWN) % HUGE_SEGMENT};
  }
  static std::size_t segment_size(std::size_t segment) {
    if (segment >= GROWING_SEGMENTS) return HUGE_SEGMENT;
    return segment == 0 ? FIRST_SEGMENT : FIRST_SEGMENT << (segment - 1);
  }

  const TTRecord& record(std::size_t index) const {
    const auto [segment, offset] = locate(index);
    return segments_[segment][offset];
  }
  TTRecord& record(std::size_t index) {
    const auto [segment, offset] = locate(index);
    return segments_[segment][offset];
  }

  // The records an index of `slots` slots holds at most. Every 16 slots
  // share a cache line and a tag spares a probe the records it passes, so
  // an index three quarters full still probes one or two lines a miss, in
  // two thirds of the memory of one kept half full.
  static std::size_t max_records(std::size_t slots) { return slots / 4 * 3; }

  // The record of `key` (of hash `h`), or nullptr; `place` says where the
  // probe left off.
  const TTRecord* look_up(std::uint64_t key, std::uint64_t h, Place& place) const {
    place.hash = h;
    place.generation = generation_;
    place.number = 0;
    if (mask_ == 0) return nullptr;  // no index yet
    return probe_from(key, home(h), place);
  }

  // The probe from `slot` on, which is on the probe path of `key` and
  // after every slot of that path that holds another key.
  const TTRecord* probe_from(std::uint64_t key, std::size_t slot, Place& place) const {
    const std::uint32_t tag = tag_of(place.hash);
    for (;; slot = (slot + 1) & mask_) {
      const std::uint32_t entry = index_[slot];
      place.slot = slot;
      if (entry == 0) return nullptr;
      if ((entry & ~number_mask_) != tag) continue;
      const std::uint32_t number = entry & number_mask_;
      const TTRecord& r = record(number - 1);
      if (r.key == key) {
        place.number = number;
        return &r;
      }
    }
  }

  // The first free index slot from `slot` on.
  std::size_t free_slot_from(std::size_t slot) const {
    while (index_[slot] != 0) slot = (slot + 1) & mask_;
    return slot;
  }
  // Makes a record that holds no spilled list hold these fields and a
  // short list (at most INLINE_MOVES squares).
  static void fill(TTRecord& r, double value, std::uint8_t flag, std::int32_t depth,
                   const std::uint8_t* squares, std::size_t count) {
    r.value = value;
    r.flag = flag;
    r.depth = depth;
    r.count = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) r.squares[i] = squares[i];
  }

  // The record of `key`, appended (with only its key set) if absent.
  TTRecord& slot_for(std::uint64_t key);
  TTRecord& slot_for(std::uint64_t key, const Place& place);
  // Appends a record for `key` (of hash `h`), which is absent, at the free
  // index slot `slot` on its probe path; needs size_ < room_.
  TTRecord& append(std::uint64_t key, std::uint64_t h, std::size_t slot) {
    index_[slot] = tag_of(h) | static_cast<std::uint32_t>(size_ + 1);
    TTRecord& r = record(size_++);
    r.key = key;
    r.count = 0;
    return r;
  }
  // Makes room for one record more: a segment, a bigger index. Returns
  // the free slot for `key` (of hash `h`), which is absent.
  std::size_t grow(std::uint64_t h);
  void store_rest(std::uint64_t key, const Place& place, double value, std::uint8_t flag,
                  std::int32_t depth, const std::uint8_t* squares, std::size_t count);
  void update_room();
  // A fresh index of `slots` slots (a power of two) for the records.
  void rebuild_index(std::size_t slots);
  void set_moves(TTRecord& r, std::span<const Square> moves);

  std::vector<Block<TTRecord>> segments_;
  // Each slot holds a tag of the key (the bits above number_mask_) and the
  // record number + 1 (the bits of number_mask_); 0 is a free slot. An index
  // of 2^k slots holds fewer than 2^k records, so k bits hold the number.
  Block<std::uint32_t> index_;
  std::size_t mask_ = 0;  // index slots - 1
  // Whether the index has BIG_INDEX slots or more (see prefetch_slot).
  bool big_index_ = false;
  static constexpr std::size_t BIG_INDEX = std::size_t{1} << 20;
  std::uint32_t number_mask_ = 0;
  int shift_ = 64;  // 64 - log2(index slots)
  std::size_t size_ = 0;
  // How many records fit before grow() is due: in the segments, in the
  // index (max_records), and below the limit of record numbers.
  std::size_t room_ = 0;
  std::uint64_t generation_ = 0;                         // counts the index's rebuilds and clears
  std::unordered_map<std::uint64_t, MoveList> spilled_;  // by key
};

// One entry per key, no size limit, no eviction; lives until process exit.
extern TranspositionTable tt;

}  // namespace kestomi
