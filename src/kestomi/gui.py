"""The game in a window: `python -m kestomi.gui [OPTIONS]` (see kestomi.window.app).

The options are read before the window and the engine are imported, so
that --help and a wrong option answer at once.
"""

import argparse

from kestomi._command import evaluation_option
from kestomi.window import ENGINE, HUMAN

DESCRIPTION = "The game in a window: click a square to play it, against the engine or a person."


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="python -m kestomi.gui", description=DESCRIPTION)
    for colour, default in (("black", HUMAN), ("white", ENGINE)):
        parser.add_argument(
            f"--{colour}",
            choices=[HUMAN, ENGINE],
            default=default,
            help=f"who plays {colour} (default {default})",
        )
    parser.add_argument(
        "--depth", type=int, default=4, help="plies the engine searches (default 4)"
    )
    parser.add_argument(
        "--time",
        type=float,
        metavar="S",
        help="seconds the engine thinks per move, in place of the depth",
    )
    parser.add_argument(
        "--data", metavar="PATH", help="AI data file to load at the start and save at quit"
    )
    parser.add_argument("--seed", type=int, help="pick among equally good engine moves at random")
    evaluation_option(parser)
    args = parser.parse_args(argv)
    if not 1 <= args.depth <= 60:
        parser.error(f"--depth must be from 1 to 60, got {args.depth}")
    if args.time is not None and not 0 < args.time < float("inf"):
        parser.error(f"--time must be a positive number of seconds, got {args.time}")
    return args


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    from kestomi.window.app import run

    run(args)


if __name__ == "__main__":
    main()
