#include "engine/endgame_table.hpp"

#include <algorithm>
#include <new>

#include "engine/table_memory.hpp"

namespace kestomi {

namespace {

// data: lower + 64 in bits 0-7, upper + 64 in bits 8-15, the move in bits
// 16-23, the empty squares in bits 24-31 and bit 32 set, so that a used
// entry is never 0.
constexpr std::uint64_t USED = std::uint64_t{1} << 32;

std::uint64_t pack(int lower, int upper, int move, int empties) {
  return static_cast<std::uint64_t>(lower + 64) | static_cast<std::uint64_t>(upper + 64) << 8 |
         static_cast<std::uint64_t>(move) << 16 | static_cast<std::uint64_t>(empties) << 24 | USED;
}
int lower_of(std::uint64_t data) { return static_cast<int>(data & 0xFF) - 64; }
int upper_of(std::uint64_t data) { return static_cast<int>(data >> 8 & 0xFF) - 64; }
int move_of(std::uint64_t data) { return static_cast<int>(data >> 16 & 0xFF); }
int empties_of(std::uint64_t data) { return static_cast<int>(data >> 24 & 0xFF); }

}  // namespace

EndgameTable::EndgameTable(int bucket_bits) : mask_((std::size_t{1} << bucket_bits) - 1) {
  BlockRelease release;
  void* memory = allocate_block((mask_ + 1) * sizeof(Bucket), true, release);
  // The table lives until the process ends; its memory is never released.
  buckets_ = static_cast<Bucket*>(memory);
  for (std::size_t i = 0; i <= mask_; ++i) new (&buckets_[i]) Bucket();
}

const EndgameTable::Bucket& EndgameTable::bucket_of(std::uint64_t own, std::uint64_t opp) const {
  return buckets_[bucket_index(own, opp)];
}

namespace {

// Reads an entry whole: false if it is being written, was written while it
// was read, or holds another position.
bool read_entry(const std::atomic<std::uint32_t>& sequence,
                const std::atomic<std::uint64_t>& own_field,
                const std::atomic<std::uint64_t>& opp_field,
                const std::atomic<std::uint64_t>& data_field, std::uint64_t own, std::uint64_t opp,
                std::uint64_t& data) {
  const std::uint32_t before = sequence.load(std::memory_order_acquire);
  if (before & 1) return false;
  const std::uint64_t stored_own = own_field.load(std::memory_order_relaxed);
  const std::uint64_t stored_opp = opp_field.load(std::memory_order_relaxed);
  data = data_field.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence.load(std::memory_order_relaxed) != before) return false;
  return data != 0 && stored_own == own && stored_opp == opp;
}

}  // namespace

bool EndgameTable::probe(std::uint64_t own, std::uint64_t opp, EndgameBounds& out) const {
  const Bucket& bucket = bucket_of(own, opp);
  std::uint64_t data;
  for (const Entry* entry : {&bucket.deep, &bucket.recent}) {
    if (read_entry(entry->sequence, entry->own, entry->opp, entry->data, own, opp, data)) {
      out = {lower_of(data), upper_of(data), move_of(data)};
      return true;
    }
  }
  return false;
}

void EndgameTable::store(std::uint64_t own, std::uint64_t opp, int empties, int lower, int upper,
                         int move) {
  Bucket& bucket = const_cast<Bucket&>(bucket_of(own, opp));
  // The entry that holds this position already, else the deep one if this
  // position took at least as much work as the one it holds, else the
  // recent one.
  std::uint64_t data;
  Entry* target = nullptr;
  for (Entry* entry : {&bucket.deep, &bucket.recent}) {
    if (read_entry(entry->sequence, entry->own, entry->opp, entry->data, own, opp, data)) {
      target = entry;
      lower = std::max(lower, lower_of(data));
      upper = std::min(upper, upper_of(data));
      if (move == EndgameBounds::NO_MOVE) move = move_of(data);
      break;
    }
  }
  if (target == nullptr) {
    const std::uint64_t deep = bucket.deep.data.load(std::memory_order_relaxed);
    target = empties_of(deep) <= empties ? &bucket.deep : &bucket.recent;
  }
  std::uint32_t before = target->sequence.load(std::memory_order_relaxed);
  if ((before & 1) ||
      !target->sequence.compare_exchange_strong(before, before + 1, std::memory_order_acquire)) {
    return;  // another thread is writing it
  }
  // A probe that reads any of the fields below also sees the count odd.
  std::atomic_thread_fence(std::memory_order_release);
  target->own.store(own, std::memory_order_relaxed);
  target->opp.store(opp, std::memory_order_relaxed);
  target->data.store(pack(lower, upper, move, empties), std::memory_order_relaxed);
  target->sequence.store(before + 2, std::memory_order_release);
}

void EndgameTable::clear() {
  for (std::size_t i = 0; i <= mask_; ++i) {
    for (Entry* entry : {&buckets_[i].deep, &buckets_[i].recent}) {
      entry->data.store(0, std::memory_order_relaxed);
    }
  }
}

EndgameTable& endgame_table() {
  // 2^19 buckets: 32 MiB.
  static EndgameTable table(19);
  return table;
}

}  // namespace kestomi
