// The rules search's table: a fixed number of buckets, sized once from a
// byte budget, each bucket a few entries side by side. A store that finds
// its bucket full takes the place of the entry that took the least work
// (the shallowest, a bound before an exact value at the same depth), so the
// table keeps its deeper and its exact entries however long it runs, and
// never allocates once it is made. Values are kept as the AI data file
// keeps them, from black's side.
//
// One thread at a time: the module's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/keys_table.hpp"
#include "engine/table_memory.hpp"

namespace kestomi {

// One entry: 24 bytes, four to a bucket (two cache lines).
struct RulesEntry {
  static constexpr std::uint8_t FREE = 0;  // no entry in the slot (fresh memory is all free)
  static constexpr std::uint8_t HELD = 1;
  static constexpr std::uint8_t NO_MOVE = 0xFF;

  std::uint64_t key;
  double value;        // from black's side
  std::int32_t depth;  // as stored; the game search's sure entries hold INT32_MAX
  std::uint8_t flag;   // EXACT, LOWER, UPPER, or whatever byte a file held
  std::uint8_t state;  // FREE or HELD
  std::uint8_t move;   // the first best move (a square index), or NO_MOVE
  std::uint8_t unused;
};
static_assert(sizeof(RulesEntry) == 24);

class RulesTable {
 public:
  static constexpr std::size_t WAYS = 4;
  // A big table's buckets start on a huge page, so each lies on exactly two
  // cache lines.
  struct Bucket {
    RulesEntry entries[WAYS];
  };
  static_assert(sizeof(Bucket) == 96);

  // What a table of no other size holds: 64 MiB.
  static constexpr std::size_t DEFAULT_BYTES = std::size_t{64} << 20;
  // The smallest table: one bucket.
  static constexpr std::size_t MIN_BYTES = sizeof(Bucket);

  // How a store treats a full bucket. A search always stores what it
  // found, in place of the entry that took the least work; a table filled
  // from a file or from another table keeps what took the most, so that
  // an entry takes a place only from one that took no more work.
  enum class Fill { always, keep_most_work };

  explicit RulesTable(std::size_t bytes = DEFAULT_BYTES) : bytes_(bytes) {}
  RulesTable(const RulesTable&) = delete;
  RulesTable& operator=(const RulesTable&) = delete;

  // The memory the table takes once made: its buckets, as many as `bytes`
  // holds (at least one).
  std::size_t bytes() const { return bucket_count_for(bytes_) * sizeof(Bucket); }
  std::size_t capacity() const { return bucket_count_for(bytes_) * WAYS; }
  // Entries held.
  std::size_t size() const { return size_; }

  // Makes the buckets if they are not made yet (a table takes no memory
  // until it is first used). Throws std::bad_alloc.
  void make() {
    if (!buckets_) allocate();
  }

  // A table of `bytes` bytes (at least MIN_BYTES) holding the entries of
  // this one that fit, the most work first; the old memory is given back.
  void resize(std::size_t bytes);

  // Forgets every entry and gives the memory back; the next use makes it
  // afresh, all free.
  void clear();

  // The entry of `key` (whose hash is `h`, the table's hash of it), or
  // nullptr. Valid until the next store.
  const RulesEntry* find(std::uint64_t key, std::uint64_t h) const {
    const Bucket& b = buckets_[bucket_of(h)];
    for (const RulesEntry& e : b.entries) {
      if (e.state == RulesEntry::FREE) break;
      if (e.key == key) return &e;
    }
    return nullptr;
  }

  // Stores the entry of `key`: in place of its old one, else in a free
  // slot of its bucket, else as `fill` says. `move` is a square index or
  // RulesEntry::NO_MOVE.
  void store(std::uint64_t key, std::uint64_t h, double value, std::uint8_t flag,
             std::int32_t depth, std::uint8_t move, Fill fill = Fill::always) {
    Bucket& b = buckets_[bucket_of(h)];
    // Slots fill from the front and are freed only all at once, so the
    // first free slot ends the bucket's entries.
    RulesEntry* target = nullptr;
    RulesEntry* least = nullptr;
    for (RulesEntry& e : b.entries) {
      if (e.state == RulesEntry::FREE) {
        target = &e;
        ++size_;
        break;
      }
      if (e.key == key) {
        target = &e;
        break;
      }
      if (least == nullptr || rank(e.depth, e.flag) < rank(least->depth, least->flag)) least = &e;
    }
    if (target == nullptr) {
      if (fill == Fill::keep_most_work && rank(depth, flag) < rank(least->depth, least->flag)) {
        return;
      }
      target = least;
    }
    *target = {key, value, depth, flag, RulesEntry::HELD, move, 0};
  }

  // Asks for the bucket of a key of hash `h`, so that its probe finds it in
  // the cache.
  void prefetch(std::uint64_t h) const {
    const char* line = reinterpret_cast<const char*>(&buckets_[bucket_of(h)]);
    __builtin_prefetch(line);
    __builtin_prefetch(line + sizeof(Bucket) - 1);
  }

  // Calls `visit(entry)` for every entry held, in the order of the buckets.
  template <typename Visit>
  void each(Visit visit) const {
    if (!buckets_) return;
    for (std::size_t i = 0; i < bucket_count_; ++i) {
      for (const RulesEntry& e : buckets_[i].entries) {
        if (e.state != RulesEntry::FREE) visit(e);
      }
    }
  }

  // The table's hash of a key, as the search works it out for every move
  // it scores (the same as TranspositionTable::hash).
  static std::uint64_t hash(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

  // An entry's claim to its place: its depth, and at the same depth an
  // exact value before a bound.
  static std::int64_t rank(std::int32_t depth, std::uint8_t flag) {
    return std::int64_t{depth} * 2 + (flag == EXACT);
  }

 private:
  static std::size_t bucket_count_for(std::size_t bytes) {
    return bytes < sizeof(Bucket) ? 1 : bytes / sizeof(Bucket);
  }
  // The bucket of hash `h`: its top bits scaled to the bucket count.
  __extension__ using Wide = unsigned __int128;
  std::size_t bucket_of(std::uint64_t h) const {
    return static_cast<std::size_t>((static_cast<Wide>(h) * bucket_count_) >> 64);
  }
  void allocate();

  std::size_t bytes_;
  std::size_t bucket_count_ = 0;
  std::size_t size_ = 0;
  Block<Bucket> buckets_;
};

// The process's rules table; it takes no memory until a search or a load
// first uses it.
RulesTable& rules_table();

}  // namespace kestomi
