"""Plays one game in the terminal: a human or the engine on each side.

    python3 examples/play.py [--black human|engine] [--white human|engine]
                             [--depth N] [--time S] [--data PATH] [--seed N]
                             [--evaluation learned|seed]

Both sides are the engine unless told otherwise. A human enters a move as a
column letter and a row number, "d3" for column d, row 3, and "quit" (or
Ctrl-D) to stop. Squares marked * are the legal moves of the side to move.

The engine searches --depth plies deep, or for at most --time seconds a
move, or both, whichever ends first; it runs in a worker process, so Ctrl-C
(or SIGTERM) while it thinks stops it at once and leaves the game. With
--data, the engine loads what earlier games taught it from PATH before the
game (a missing file starts afresh) and saves it there afterwards, also
when the game is left unfinished (quit, Ctrl-C or SIGTERM). Among equally
good moves the engine plays the first it found, or with --seed a random one.
The engine judges the positions its search stops at with the learned
evaluation (in discs), or with --evaluation seed the seed's.
"""

import argparse
import random
import sys
import time

import kestomi
from kestomi import BLACK, WHITE, Board, Square, parse_square, square_name

SYMBOLS = {0: ".", BLACK: "X", WHITE: "O"}
NAMES = {BLACK: "black (X)", WHITE: "white (O)"}


class Quit(Exception):
    """The human stopped the game."""


def draw(board: Board, marked: list[Square]) -> None:
    print("  " + " ".join("abcdefgh"))
    for y, row in enumerate(board.cells):
        cells = ["*" if (x, y) in marked else SYMBOLS[cell] for x, cell in enumerate(row)]
        print(f"{y + 1} " + " ".join(cells))


def human_move(board: Board) -> Square:
    legal = board.legal_moves()
    while True:
        try:
            text = input(f"{NAMES[board.turn]} to move: ")
        except EOFError, KeyboardInterrupt:
            print()
            raise Quit from None
        if not sys.stdin.isatty():
            print(text)  # so that a transcript of piped input reads like a game
        if text.strip().lower() == "quit":
            raise Quit
        listing = " ".join(square_name(m) for m in legal)
        try:
            move = parse_square(text.strip())
        except ValueError:
            print(
                f"enter a column a-h and a row 1-8, like {square_name(legal[0])}, or quit; "
                f"legal moves: {listing}"
            )
            continue
        if board.is_legal(move):
            return move
        print(f"{square_name(move)} is not a legal move; legal moves: {listing}")


def engine_move(
    engine: kestomi.Engine, board: Board, limit: kestomi.Limit, rng: random.Random | None
) -> Square:
    started = time.perf_counter()
    best, score, depth, _ = engine.play(board, limit)
    seconds = time.perf_counter() - started
    move = rng.choice(best) if rng else best[0]
    took = f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"
    if limit.time is not None:
        took += f" at depth {depth}"
    print(
        f"{NAMES[board.turn]} plays {square_name(move)} in {took} "
        f"({kestomi.describe_value(score, board.turn)}, "
        f"{len(best)} equally good)"
    )
    return move


def play_game(
    board: Board,
    sides: dict[int, str],
    engine: kestomi.Engine,
    limit: kestomi.Limit,
    rng: random.Random | None,
) -> None:
    """Plays on `board` until neither side can move; raises Quit if a human stops."""
    while not board.is_game_over():
        if board.must_pass():
            print(f"{NAMES[board.turn]} has no move and passes")
            board.push_pass()
            continue
        print()
        draw(board, board.legal_moves())
        if sides[board.turn] == "human":
            board.push(human_move(board))
        else:
            board.push(engine_move(engine, board, limit, rng))
    # Neither side can move: each passes in turn, and that ends the game.
    for player in (board.turn, 3 - board.turn):
        print(f"{NAMES[player]} has no move and passes")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for colour in ("black", "white"):
        parser.add_argument(
            f"--{colour}",
            choices=["human", "engine"],
            default="engine",
            help=f"who plays {colour} (default engine)",
        )
    parser.add_argument(
        "--depth", type=int, help="plies the engine searches (default 4 without --time)"
    )
    parser.add_argument(
        "--time", type=float, metavar="S", help="seconds the engine may think a move at most"
    )
    parser.add_argument("--data", metavar="PATH", help="AI data file to load before and save after")
    parser.add_argument("--seed", type=int, help="pick among equally good engine moves at random")
    parser.add_argument(
        "--evaluation", choices=kestomi.EVALUATIONS, default="learned",
        help="learned (estimates in discs, the default) or seed (the seed's evaluation)",
    )  # fmt: skip
    args = parser.parse_args()
    try:
        limit = kestomi.Limit(
            depth=4 if args.depth is None and args.time is None else args.depth, time=args.time
        )
    except ValueError as error:
        parser.error(str(error).replace("Limit: depth", "--depth").replace("Limit: time", "--time"))

    board = Board()
    rng = random.Random(args.seed) if args.seed is not None else None
    sides = {BLACK: args.black, WHITE: args.white}
    try:
        # SIGTERM (kill) and SIGHUP (a closed terminal) end the game as Ctrl-C does.
        engine = kestomi.Engine(
            data=args.data, save_on=("SIGTERM", "SIGHUP"), evaluation=args.evaluation
        )
        with engine:
            try:
                play_game(board, sides, engine, limit, rng)
            except Quit:
                black, white = board.count()
                print(f"game left unfinished at black {black}, white {white}")
            except KeyboardInterrupt:  # Ctrl-C or SIGTERM while the engine thinks
                black, white = board.count()
                print(f"game left unfinished at black {black}, white {white}")
                raise  # leaving the block saves, and says so; Ctrl-C again quits the save
            else:
                print()
                draw(board, [])
                black, white = board.count()
                print(f"final count: black {black}, white {white}")
                print(
                    "draw" if black == white else ("black wins" if black > white else "white wins")
                )
    except KeyboardInterrupt:
        sys.exit(130)
    except OSError as error:  # a path where the file cannot be saved, or a failed save
        sys.exit(f"AI data file: {error}")
    if args.data:
        print(f"AI data saved to {args.data}")


if __name__ == "__main__":
    main()
