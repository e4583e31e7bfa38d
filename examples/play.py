"""Plays one game in the terminal: a human or the engine on each side.

    python3 examples/play.py [--black human|engine] [--white human|engine]
                             [--depth N] [--data PATH] [--seed N]

Both sides are the engine unless told otherwise. A human enters a move as a
column letter and a row number, "d3" for column d, row 3, and "quit" (or
Ctrl-D) to stop. Squares marked * are the legal moves of the side to move.

With --data, the engine loads what earlier games taught it from PATH before
the game (a missing file starts afresh) and saves it there afterwards, also
when the game is left unfinished. Among equally good moves the engine plays
the first it found, or with --seed a random one.
"""

import argparse
import math
import random
import sys
import time

from rules import BLACK, EMPTY, WHITE, count, play, start_board, turns

import _kestomi

COLUMNS = "abcdefgh"
SYMBOLS = {EMPTY: ".", BLACK: "X", WHITE: "O"}
NAMES = {BLACK: "black (X)", WHITE: "white (O)"}


class Quit(Exception):
    """The human stopped the game."""


def square_name(move):
    x, y = move
    return f"{COLUMNS[x]}{y + 1}"


def parse_square(text):
    """(x, y) for a square written like "d3", or None."""
    text = text.strip().lower()
    if len(text) == 2 and text[0] in COLUMNS and text[1] in "12345678":
        return COLUMNS.index(text[0]), int(text[1]) - 1
    return None


def draw(board, marked):
    print("  " + " ".join(COLUMNS))
    for y, row in enumerate(board):
        cells = ["*" if (x, y) in marked else SYMBOLS[cell] for x, cell in enumerate(row)]
        print(f"{y + 1} " + " ".join(cells))


def human_move(player, legal):
    while True:
        try:
            text = input(f"{NAMES[player]} to move: ")
        except EOFError, KeyboardInterrupt:
            print()
            raise Quit from None
        if not sys.stdin.isatty():
            print(text)  # so that a transcript of piped input reads like a game
        if text.strip().lower() == "quit":
            raise Quit
        move = parse_square(text)
        if move in legal:
            return move
        listing = " ".join(square_name(m) for m in legal)
        if move is None:
            print(
                f"enter a column a-h and a row 1-8, like {square_name(legal[0])}, or quit; "
                f"legal moves: {listing}"
            )
        else:
            print(f"{square_name(move)} is not a legal move; legal moves: {listing}")


def engine_move(board, player, depth, rng):
    started = time.perf_counter()
    result = _kestomi.minimax_moves(board, player, depth, -math.inf, math.inf)
    seconds = time.perf_counter() - started
    best = result["moves"]
    move = rng.choice(best) if rng else best[0]
    took = f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"
    print(
        f"{NAMES[player]} plays {square_name(move)} in {took} "
        f"(value {result['val']:.3f}, {len(best)} equally good)"
    )
    return move


def play_game(board, sides, depth, rng):
    """Plays on `board` until neither side can move; raises Quit if a human stops."""
    for player, legal in turns(board):
        if not legal:
            print(f"{NAMES[player]} has no move and passes")
            continue
        print()
        draw(board, legal)
        if sides[player] == "human":
            move = human_move(player, legal)
        else:
            move = engine_move(board, player, depth, rng)
        if move not in legal:
            raise RuntimeError(f"the engine chose {square_name(move)}, which is not a legal move")
        play(board, player, *move)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for colour in ("black", "white"):
        parser.add_argument(
            f"--{colour}",
            choices=["human", "engine"],
            default="engine",
            help=f"who plays {colour} (default engine)",
        )
    parser.add_argument(
        "--depth", type=int, default=4, help="plies the engine searches (default 4)"
    )
    parser.add_argument("--data", metavar="PATH", help="AI data file to load before and save after")
    parser.add_argument("--seed", type=int, help="pick among equally good engine moves at random")
    args = parser.parse_args()
    if args.depth < 1:
        parser.error("--depth must be at least 1")

    if args.data:
        _kestomi.init(args.data)
    board = start_board()
    rng = random.Random(args.seed) if args.seed is not None else None
    try:
        play_game(board, {BLACK: args.black, WHITE: args.white}, args.depth, rng)
    except Quit, KeyboardInterrupt:  # KeyboardInterrupt: Ctrl-C while the engine thinks
        black, white = count(board)
        print(f"game left unfinished at black {black}, white {white}")
    else:
        print()
        draw(board, [])
        black, white = count(board)
        print(f"final count: black {black}, white {white}")
        print("draw" if black == white else ("black wins" if black > white else "white wins"))
    if args.data:
        try:
            _kestomi.save(args.data)
        except OSError as error:
            sys.exit(f"could not save the AI data: {error}")
        print(f"AI data saved to {args.data}")


if __name__ == "__main__":
    main()
