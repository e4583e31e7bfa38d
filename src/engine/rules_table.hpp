// The rules search's table: a fixed number of buckets, sized once from a
// byte budget, each bucket one cache line of three entries. A store that
// finds its bucket full takes the place of the entry that took the least
// work (the shallowest, a bound before an exact value at the same depth),
// so the table keeps its deeper and its exact entries however long it
// runs, and never allocates once it is made. Values are kept as the AI data
// file keeps them, from black's side.
//
// A probe reads one line, as the solver's table's does (endgame_table.hpp):
// buckets of four entries on two lines, both fetched ahead for every
// child, took the depth-8 searches more time than these (measured).
//
// One thread at a time: the module's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/keys_table.hpp"
#include "engine/table_memory.hpp"

namespace kestomi {

// One entry as the table hands it out.
struct RulesEntry {
  static constexpr std::uint8_t NO_MOVE = 0xFF;

  std::uint64_t key;
  double value;        // from black's side
  std::int32_t depth;  // the game search's sure entries hold INT32_MAX
  std::uint8_t flag;   // EXACT, LOWER, UPPER, or whatever byte a file held
  std::uint8_t move;   // the first best move (a square index), or NO_MOVE
};

class RulesTable {
 public:
  static constexpr std::size_t WAYS = 3;
  // A bucket's entries field by field, so that three fit a line. The depth
  // takes 16 bits: every depth a search stores fits, and the sure depth
  // has a value of its own (see pack_depth).
  struct alignas(64) Bucket {
    std::uint64_t keys[WAYS];
    double values[WAYS];
    std::int16_t depths[WAYS];
    std::uint8_t flags[WAYS];
    // The table's generation when the entry was stored: an entry of
    // another generation (0 in fresh memory) is a free slot.
    std::uint8_t generations[WAYS];
    std::uint8_t moves[WAYS];
  };
  static_assert(sizeof(Bucket) == 64);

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

  // Forgets every entry at once: a new generation, the memory kept (it is
  // cleared only when the generations come round again).
  void clear();

  // Whether `key` (whose hash is `h`, the table's hash of it) has an entry;
  // if so, `found` becomes it.
  bool find(std::uint64_t key, std::uint64_t h, RulesEntry& found) const {
    const Bucket& b = buckets_[bucket_of(h)];
    for (std::size_t i = 0; i < WAYS; ++i) {
      if (b.generations[i] != generation_) break;
      if (b.keys[i] == key) {
        found = {key, b.values[i], unpack_depth(b.depths[i]), b.flags[i], b.moves[i]};
        return true;
      }
    }
    return false;
  }

  // Stores the entry of `key`: in place of its old one (with keep_most_work
  // only if it took no less work), else in a free slot of its bucket, else
  // as `fill` says. `move` is a square index or
  // RulesEntry::NO_MOVE.
  void store(std::uint64_t key, std::uint64_t h, double value, std::uint8_t flag,
             std::int32_t depth, std::uint8_t move, Fill fill = Fill::always) {
    Bucket& b = buckets_[bucket_of(h)];
    const std::int16_t packed = pack_depth(depth);
    // Slots fill from the front and are freed only all at once, so the
    // first free slot ends the bucket's entries.
    std::size_t target = WAYS;
    std::size_t least = 0;
    for (std::size_t i = 0; i < WAYS; ++i) {
      if (b.generations[i] != generation_) {
        target = i;
        ++size_;
        break;
      }
      if (b.keys[i] == key) {
        // A fill keeps the key's entry of most work; at equal work the
        // later one, as a merge of files keeps the later file's.
        if (fill == Fill::keep_most_work && rank(packed, flag) < rank(b.depths[i], b.flags[i])) {
          return;
        }
        target = i;
        break;
      }
      if (rank(b.depths[i], b.flags[i]) < rank(b.depths[least], b.flags[least])) least = i;
    }
    if (target == WAYS) {
      if (fill == Fill::keep_most_work &&
          rank(packed, flag) < rank(b.depths[least], b.flags[least])) {
        return;
      }
      target = least;
    }
    b.keys[target] = key;
    b.values[target] = value;
    b.depths[target] = packed;
    b.flags[target] = flag;
    b.generations[target] = generation_;
    b.moves[target] = move;
  }

  // Asks for the bucket of a key of hash `h`, so that its probe finds it in
  // the cache.
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&buckets_[bucket_of(h)]); }

  // Calls `visit(entry)` for every entry held, in the order of the buckets.
  template <typename Visit>
  void each(Visit visit) const {
    if (!buckets_) return;
    for (std::size_t n = 0; n < bucket_count_; ++n) {
      const Bucket& b = buckets_[n];
      for (std::size_t i = 0; i < WAYS && b.generations[i] == generation_; ++i) {
        visit(
            RulesEntry{b.keys[i], b.values[i], unpack_depth(b.depths[i]), b.flags[i], b.moves[i]});
      }
    }
  }

  // The table's hash of a key, as the search works it out for every move
  // it scores (the same as TranspositionTable::hash).
  static std::uint64_t hash(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

  // The depth as a bucket keeps it: the sure depth (INT32_MAX) as INT16_MAX,
  // and any other depth within the 16 bits less that value. A search
  // stores depths of at most 2^20 (a search to the end) and never one
  // beyond INT16_MAX that is not sure, so only an edited file's entry loses
  // its depth's size, keeping its order among the others.
  static constexpr std::int16_t pack_depth(std::int32_t depth) {
    constexpr std::int32_t top = std::numeric_limits<std::int16_t>::max();
    if (depth == std::numeric_limits<std::int32_t>::max()) return top;
    if (depth >= top) return top - 1;
    if (depth < std::numeric_limits<std::int16_t>::min()) {
      return std::numeric_limits<std::int16_t>::min();
    }
    return static_cast<std::int16_t>(depth);
  }
  static constexpr std::int32_t unpack_depth(std::int16_t packed) {
    return packed == std::numeric_limits<std::int16_t>::max()
               ? std::numeric_limits<std::int32_t>::max()
               : packed;
  }

  // An entry's claim to its place: its depth, and at the same depth an
  // exact value before a bound.
  static std::int32_t rank(std::int16_t depth, std::uint8_t flag) {
    return std::int32_t{depth} * 2 + (flag == EXACT);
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
  std::uint8_t generation_ = 1;  // never 0, the generation of fresh memory
  Block<Bucket> buckets_;
};

// The process's rules table; it takes no memory until a search or a load
// first uses it.
RulesTable& rules_table();

}  // namespace kestomi
