// The solver's own table: bounds on the exact value of positions met in
// earlier searches, with the move that was best. A bound on an exact value is
// a fact about the position alone, so the table is shared by every solve in
// the process and by every thread of one, and is never saved.
//
// Several threads probe and store at once. Each entry is guarded by a
// sequence count: a store takes the entry by making the count odd and
// releases it even; a probe that sees the count odd or changed while it read
// misses. A probe therefore returns a whole entry or nothing, never a mix of
// two stores, and a store that finds the entry taken is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestomi {

// What the table knows of one position: its value, from the side to move,
// lies in [lower, upper].
struct EndgameBounds {
  int lower;
  int upper;
  int move;  // the best move found, or NO_MOVE
  static constexpr int NO_MOVE = 64;
};

class EndgameTable {
 public:
  // 2^bucket_bits buckets of two entries (64 bytes each).
  explicit EndgameTable(int bucket_bits);

  // The bounds stored for the position, if any.
  bool probe(std::uint64_t own, std::uint64_t opp, EndgameBounds& out) const;

  // Narrows the position's bounds to [lower, upper] with `move` as its best
  // move; `empties` ranks entries for replacement (a position with more empty
  // squares took more work).
  void store(std::uint64_t own, std::uint64_t opp, int empties, int lower, int upper, int move);

  // Starts loading the position's bucket into the cache, so that a probe of
  // it soon after need not wait for memory.
  void prefetch(std::uint64_t own, std::uint64_t opp) const {
    __builtin_prefetch(&buckets_[bucket_index(own, opp)]);
  }

  // Forgets every entry (for benchmarks that time solves from nothing). Not
  // to be called while a solve runs.
  void clear();

 private:
  struct alignas(32) Entry {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> own{0};
    std::atomic<std::uint64_t> opp{0};
    std::atomic<std::uint64_t> data{0};  // packed bounds, move and empties; 0: unused
  };
  struct alignas(64) Bucket {
    Entry deep;    // keeps the entry with the most empty squares
    Entry recent;  // takes every other store
  };

  // The bucket index: the high bits of a multiplicative mix of both masks.
  std::size_t bucket_index(std::uint64_t own, std::uint64_t opp) const {
    std::uint64_t h =
        own * 0x9E3779B97F4A7C15ull ^ (opp + 0x632BE59BD9B4E019ull) * 0xD6E8FEB86659FD93ull;
    return (h ^ (h >> 29)) & mask_;
  }
  const Bucket& bucket_of(std::uint64_t own, std::uint64_t opp) const;

  std::size_t mask_;
  Bucket* buckets_;
};

// The process's table, made on first use.
EndgameTable& endgame_table();

}  // namespace kestomi
