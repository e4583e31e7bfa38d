// A position as the search carries it from a node to its children. Hot
// code: compiled once per instruction-set target (target.hpp).
#pragma once

#include <cstdint>

#include "engine/bitboard.hpp"
#include "engine/board.hpp"
#include "engine/evaluate.hpp"
#include "engine/keys_table.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// One legal move of the side to move, as candidate generation makes it:
// with what the child's search needs that scoring the move found.
struct MoveCandidate {
  std::uint64_t key;    // position key after the move, opponent to move
  std::uint64_t hash;   // TranspositionTable::hash(key)
  Bits flips;           // the discs the move turns
  Bits child_moves;     // the opponent's legal moves after it
  Material child;       // material after it
  std::int32_t square;  // where the disc goes
};

// A position to search: the discs, the side to move and what the search
// knows of it before looking (its legal moves, material, key and the key's
// hash). A parent finds all of these while scoring its moves, so a child
// comes from a candidate without working any of them out again.
struct Node {
  Discs discs;
  bool black_to_move;
  Bits moves;  // the legal moves of the side to move
  Material material;
  std::uint64_t key;   // position key
  std::uint64_t hash;  // TranspositionTable::hash(key)

  // A board's position with `player` to move; `key` is
  // position_key(board, player).
  static Node of_board(const Board& board, std::int32_t player, std::uint64_t key) {
    return of_discs(discs_of(board, BLACK), discs_of(board, WHITE), player, key);
  }

  // The same for each side's discs as masks.
  static Node of_discs(Bits black, Bits white, std::int32_t player, std::uint64_t key) {
    const bool black_to_move = player == BLACK;
    const Discs discs = black_to_move ? Discs{black, white} : Discs{white, black};
    return {discs,
            black_to_move,
            legal_moves(discs.own, discs.opp),
            kestomi::material(black, white),
            key,
            TranspositionTable::hash(key)};
  }

  std::int32_t player() const { return black_to_move ? BLACK : WHITE; }

  // The same discs with the other side to move, once the side to move has
  // passed: `replies` are the other side's legal moves, and `side_change`
  // the key part of the change of side.
  Node passed(Bits replies, std::uint64_t side_change) const {
    const std::uint64_t passed_key = key ^ side_change;
    return {{discs.opp, discs.own},
            !black_to_move,
            replies,
            material,
            passed_key,
            TranspositionTable::hash(passed_key)};
  }

  // The position after one of its moves.
  Node after(const MoveCandidate& move) const {
    return {discs.after(move.square, move.flips),
            !black_to_move,
            move.child_moves,
            move.child,
            move.key,
            move.hash};
  }
};

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
