"""Plays one whole game, engine against engine, printing the board as it goes.

    python3 examples/selfplay.py [--depth N] [--data PATH]

With --data, the engine loads what earlier games taught it from PATH before
the game (a missing file starts afresh) and saves it there afterwards.
"""

import argparse
import math

from rules import BLACK, WHITE, count, legal_moves, opponent, play, start_board

import _kestomi

SYMBOLS = {0: ".", BLACK: "X", WHITE: "O"}
NAMES = {BLACK: "black (X)", WHITE: "white (O)"}


def show(board):
    print("  " + " ".join("abcdefgh"))
    for y, row in enumerate(board):
        print(f"{y + 1} " + " ".join(SYMBOLS[c] for c in row))


def play_game(depth):
    board = start_board()
    player, passes = BLACK, 0
    while passes < 2:
        legal = legal_moves(board, player)
        if not legal:
            print(f"{NAMES[player]} has no move and passes")
            passes += 1
        else:
            passes = 0
            result = _kestomi.minimax_moves(board, player, depth, -math.inf, math.inf)
            # The engine's best moves are legal; fall back for safety all the same.
            x, y = next((m for m in result["moves"] if m in legal), legal[0])
            play(board, player, x, y)
            print(f"{NAMES[player]} plays {'abcdefgh'[x]}{y + 1} (value {result['val']:.3f})")
            show(board)
        player = opponent(player)
    black, white = count(board)
    print(f"final count: black {black}, white {white}")
    return black, white


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--depth", type=int, default=4, help="plies the engine searches (default 4)"
    )
    parser.add_argument("--data", metavar="PATH", help="AI data file to load before and save after")
    args = parser.parse_args()
    if args.data:
        _kestomi.init(args.data)
    play_game(args.depth)
    if args.data:
        _kestomi.save(args.data)


if __name__ == "__main__":
    main()
