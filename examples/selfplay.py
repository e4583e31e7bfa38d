"""Plays one whole game, engine against engine, printing the board as it goes.

    python3 examples/selfplay.py [--depth N] [--data PATH] [--evaluation learned|seed]

With --data, the engine loads what earlier games taught it from PATH before
the game (a missing file starts afresh) and saves it there afterwards, also
when Ctrl-C or SIGTERM (`kill`) ends the game early.
"""

import argparse
import contextlib
import sys

import kestomi
from kestomi import BLACK, WHITE, Board, square_name
from kestomi.system.signals import terminate_as_interrupt

SYMBOLS = {0: ".", BLACK: "X", WHITE: "O"}
NAMES = {BLACK: "black (X)", WHITE: "white (O)"}


def show(board: Board) -> None:
    print("  " + " ".join("abcdefgh"))
    for y, row in enumerate(board.cells):
        print(f"{y + 1} " + " ".join(SYMBOLS[c] for c in row))


def play_game(depth: int, evaluation: str) -> tuple[int, int]:
    board = Board()
    while not board.is_game_over():
        if board.must_pass():
            print(f"{NAMES[board.turn]} has no move and passes")
            board.push_pass()
            continue
        player = board.turn
        best, score = board.best_moves(depth, evaluation=evaluation)
        board.push(best[0])
        words = kestomi.describe_value(score, player)
        print(f"{NAMES[player]} plays {square_name(best[0])} ({words})")
        show(board)
    print("neither side can move: the game is over")
    black, white = board.count()
    print(f"final count: black {black}, white {white}")
    return black, white


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--depth", type=int, default=4, help="plies the engine searches (default 4)"
    )
    parser.add_argument("--data", metavar="PATH", help="AI data file to load before and save after")
    parser.add_argument(
        "--evaluation", choices=kestomi.EVALUATIONS, default="learned",
        help="learned (estimates in discs, the default) or seed (the seed's evaluation)",
    )  # fmt: skip
    args = parser.parse_args()
    if args.depth < 1:
        parser.error("--depth must be at least 1")
    try:
        with terminate_as_interrupt():
            with kestomi.ai_data(args.data) if args.data else contextlib.nullcontext():
                play_game(args.depth, args.evaluation)
    except KeyboardInterrupt:
        saved = f"; AI data saved to {args.data}" if args.data else ""
        print(f"game left unfinished{saved}")
        sys.exit(130)
    except OSError as error:
        sys.exit(f"AI data file: {error}")


if __name__ == "__main__":
    main()
