/*
 * Gives a position a 64-bit key by XORing random parts for its discs and the side to move, and
 * keeps search results under such keys. Records are appended to segments and numbered in order;
 * the index holds those numbers, and move lists that do not fit in a record go to a map by key. A
 * store resumes from the place its probe left, appends a record if the key is absent, and grows
 * the segments or the index first when room_ is used up. The generation counter tells a store
 * whether its place still refers to the current index.
 */
#include "engine/keys_table.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

#include "engine/bitboard.hpp"

namespace kestomi {

std::array<std::uint64_t, SQUARE_COUNT> g_zob_b{};
std::array<std::uint64_t, SQUARE_COUNT> g_zob_w{};
std::uint64_t g_zob_player_b = 0;
std::uint64_t g_zob_player_w = 0;

TranspositionTable tt;

// Entries already in the table stay under keys made from the old values, so positions hashed after
// this call no longer lead to them.
void init_zobrist_random() {
  std::random_device device;
  const std::uint32_t seed = static_cast<std::uint32_t>(device());
  std::mt19937_64 generator(static_cast<std::uint64_t>(seed));
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    g_zob_b[s] = generator();
    g_zob_w[s] = generator();
  }
  g_zob_player_b = generator();
  g_zob_player_w = generator();
}

bool keys_are_zero() {
  // OR keeps every set bit, whereas XOR could cancel equal values and report zero for keys that
  // are not.
  std::uint64_t any = g_zob_player_b | g_zob_player_w;
  for (int s = 0; s < SQUARE_COUNT; ++s) any |= g_zob_b[s] | g_zob_w[s];
  return any == 0;
}

std::uint64_t position_key(const Board& board, std::int32_t player) {
  // Any player other than BLACK takes the second part. XOR order does not matter and a part XORed
  // twice drops out, which lets child_key update a key without a new scan.
  std::uint64_t key = player == BLACK ? g_zob_player_b : g_zob_player_w;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] == BLACK)
        key ^= g_zob_b[square_index(x, y)];
      else if (board[y][x] == WHITE)
        key ^= g_zob_w[square_index(x, y)];
    }
  }
  return key;
}

std::uint64_t position_key(std::uint64_t black, std::uint64_t white, std::int32_t player) {
  std::uint64_t key = player == BLACK ? g_zob_player_b : g_zob_player_w;
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    if ((black >> s) & 1) key ^= g_zob_b[s];
    if ((white >> s) & 1) key ^= g_zob_w[s];
  }
  return key;
}

// ---- the table -----------------------------------------------------------

MoveList TTMoves::to_list() const {
  if (spilled_) return *spilled_;
  MoveList list;
  list.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) list.push_back((*this)[i]);
  return list;
}

void TranspositionTable::clear() {
  if (index_) std::fill_n(index_.get(), mask_ + 1, 0u);
  // Places handed out earlier may name records that are gone; the new generation makes their
  // stores probe again. room_ stands, since segments and index keep their size.
  ++generation_;
  size_ = 0;
  spilled_.clear();
}

void TranspositionTable::shrink_to_fit() {
  // The segment of the last record is the last one kept; size 0 is handled apart because size_ - 1
  // would wrap around.
  segments_.resize(size_ == 0 ? 0 : locate(size_ - 1).first + 1);
  segments_.shrink_to_fit();
  // Finds the smallest index that holds the records: 100 of them exceed the 96 allowed in 128
  // slots, so 256 are used.
  std::size_t slots = 2 * FIRST_SEGMENT;
  while (size_ > max_records(slots)) slots *= 2;
  if (size_ == 0) {
    index_.reset();
    mask_ = 0;
    big_index_ = false;
    shift_ = 64;
    number_mask_ = 0;
    ++generation_;
  } else if (slots != mask_ + 1) {
    rebuild_index(slots);
  }
  update_room();
}

void TranspositionTable::update_room() {
  const std::size_t segments = segments_.size();
  std::size_t records = 0;
  if (segments > GROWING_SEGMENTS) {
    records = GROWN + (segments - GROWING_SEGMENTS) * HUGE_SEGMENT;
  } else if (segments > 0) {
    // The first n growing segments hold 64 << (n - 1) records together: 64, 128, 256 and so on.
    records = FIRST_SEGMENT << (segments - 1);
  }
  // Slots store record number + 1 in 32 bits, so the count is capped to keep that sum from
  // wrapping to 0, the free mark.
  const std::size_t numbers = std::numeric_limits<std::uint32_t>::max() - 1;
  room_ = std::min({records, max_records(mask_ + 1), numbers});
  if (mask_ == 0) room_ = 0;
}

TTEntry TranspositionTable::entry_of(const TTRecord& r) const {
  TTEntry entry{r.value, r.flag, r.depth, {}};
  if (r.count == TTRecord::SPILLED) {
    // Relies on a SPILLED record always having its list in the map; the result points at that list
    // and does not copy it.
    entry.moves = TTMoves(&spilled_.find(r.key)->second);
  } else {
    entry.moves = TTMoves(r.squares, r.count);
  }
  return entry;
}

MoveList TranspositionTable::moves_of(const TTRecord& copy) const {
  if (copy.count != TTRecord::SPILLED) return TTMoves(copy.squares, copy.count).to_list();
  // The copy may be older than the table, so a missing list is an expected case here.
  const auto spilled = spilled_.find(copy.key);
  return spilled == spilled_.end() ? MoveList{} : spilled->second;
}

void TranspositionTable::rebuild_index(std::size_t slots) {
  // A mapped index fills whole huge pages: a bigger one grows into them
  // while it fits, without a new mapping for the system to clear.
  const bool fits = index_ && slots > mask_ + 1 &&
                    index_.get_deleter().mapped_bytes >= slots * sizeof(std::uint32_t);
  if (fits) {
    std::fill_n(index_.get(), slots, 0u);  // all free
  } else {
    index_ = make_block<std::uint32_t>(slots, true);  // all free
  }
  ++generation_;
  mask_ = slots - 1;
  big_index_ = slots >= BIG_INDEX;
  const int bits = std::countr_zero(slots);
  shift_ = 64 - bits;
  // With 128 slots, shift_ is 57 and the low 7 bits hold the number, leaving 25 for the tag. From
  // 2^32 slots on no tag bits remain, and shifting a 32-bit value by 32 would be undefined.
  number_mask_ = bits >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bits) - 1;
  // Segment by segment, a batch of records at a time: the batch's home
  // slots are all asked for before the first is written, so that the
  // writes rarely wait on memory.
  constexpr std::size_t BATCH = 16;
  std::array<std::uint64_t, BATCH> hashes;
  std::size_t placed = 0;
  for (std::size_t segment = 0; placed < size_; ++segment) {
    const TTRecord* records = segments_[segment].get();
    const std::size_t in_segment = std::min(segment_size(segment), size_ - placed);
    for (std::size_t first = 0; first < in_segment; first += BATCH) {
      const std::size_t batch = std::min(BATCH, in_segment - first);
      for (std::size_t j = 0; j < batch; ++j) {
        hashes[j] = hash(records[first + j].key);
        __builtin_prefetch(&index_[home(hashes[j])], 1);
      }
      for (std::size_t j = 0; j < batch; ++j) {
        // Keys are distinct, so the first free slot will do and no key needs comparing.
        const std::size_t slot = free_slot_from(home(hashes[j]));
        index_[slot] = tag_of(hashes[j]) | static_cast<std::uint32_t>(placed + first + j + 1);
      }
    }
    placed += in_segment;
  }
}

TTRecord& TranspositionTable::slot_for(std::uint64_t key) {
  Place place;
  look_up(key, hash(key), place);
  return slot_for(key, place);
}

TTRecord& TranspositionTable::slot_for(std::uint64_t key, const Place& place) {
  // While the index is the one probed, a record found is still the key's
  // (records never move) and the probe goes on where it stopped; else it
  // starts again.
  Place again = place;
  if (place.generation == generation_) {
    if (place.number != 0) return record(place.number - 1);
    if (mask_ != 0 && probe_from(key, place.slot, again) != nullptr) {
      return record(again.number - 1);
    }
  } else if (look_up(key, place.hash, again) != nullptr) {
    return record(again.number - 1);
  }
  std::size_t slot = again.slot;
  // Growing may replace the index, so the slot found above is dropped for the one grow returns. An
  // empty table has room_ 0 and always comes this way.
  if (size_ == room_) slot = grow(place.hash);
  return append(key, place.hash, slot);
}

std::size_t TranspositionTable::grow(std::uint64_t h) {
  if (size_ == std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("transposition table is full");
  }
  const std::size_t segment = locate(size_).first;
  if (segment == segments_.size()) {
    segments_.push_back(make_block<TTRecord>(segment_size(segment), false));
  }
  // At 96 records in 128 slots, the next one doubles the index to 256. Segments and index fill up
  // at different sizes, so one call may enlarge only one of them.
  if (size_ + 1 > max_records(mask_ + 1)) {
    rebuild_index(mask_ == 0 ? 2 * FIRST_SEGMENT : 2 * (mask_ + 1));
  }
  update_room();
  return free_slot_from(home(h));
}

void TranspositionTable::store_rest(std::uint64_t key, const Place& place, double value,
                                    std::uint8_t flag, std::int32_t depth,
                                    const std::uint8_t* squares, std::size_t count) {
  TTRecord& r = slot_for(key, place);
  if (count > TTRecord::INLINE_MOVES) {
    MoveList list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) list.push_back(square_of(squares[i]));
    r.value = value;
    r.flag = flag;
    r.depth = depth;
    set_moves(r, list);
    return;
  }
  // fill overwrites the count, the only sign that a list is in the map, so the list has to go
  // first.
  if (r.count == TTRecord::SPILLED) spilled_.erase(key);
  fill(r, value, flag, depth, squares, count);
}

void TranspositionTable::store(std::uint64_t key, double value, std::uint8_t flag,
                               std::int32_t depth, std::span<const Square> moves) {
  TTRecord& r = slot_for(key);
  r.value = value;
  r.flag = flag;
  r.depth = depth;
  set_moves(r, moves);
}

void TranspositionTable::set_moves(TTRecord& r, std::span<const Square> moves) {
  bool fits = moves.size() <= TTRecord::INLINE_MOVES;
  // A single square off the board sends even a short list to the map, since a square index cannot
  // express it.
  for (const Square& s : moves) fits = fits && on_board(s.x, s.y);
  if (fits) {
    if (r.count == TTRecord::SPILLED) spilled_.erase(r.key);
    r.count = static_cast<std::uint8_t>(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
      r.squares[i] = static_cast<std::uint8_t>(square_index(moves[i].x, moves[i].y));
    }
  } else {
    // The list is in place before the count says SPILLED, so a failed allocation cannot leave a
    // newly marked record without one.
    spilled_[r.key].assign(moves.begin(), moves.end());
    r.count = TTRecord::SPILLED;
  }
}

std::size_t TranspositionTable::bytes_used() const {
  std::size_t bytes = sizeof(*this);
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    bytes += block_bytes(segment_size(s) * sizeof(TTRecord));
  }
  if (index_) bytes += block_bytes((mask_ + 1) * sizeof(std::uint32_t));
  bytes += spilled_.bucket_count() * sizeof(void*);
  for (const auto& [key, list] : spilled_) {
    // A node holds the key, the list and a link; the list its squares.
    bytes += sizeof(key) + sizeof(list) + sizeof(void*) + list.capacity() * sizeof(Square);
  }
  return bytes;
}

}  // namespace kestomi
