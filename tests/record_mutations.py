"""Seeded mutations of real game records, read by every reader of
kestomi.records: PGN, GGF, a .wtb with its names files, transcript files.

Each input is a seed (the archive's games in tests/data/sample-games.pgn,
written in each format, and a few records that use what each format allows)
with one to three mutations: bytes changed, spans deleted, repeated or moved,
a format's tokens put in, the file cut. Whatever an input holds, reading it
either raises records.RecordFileError naming the file, or gives games of
which each

- is numbered in file order and has no error, or an error naming the file;
- has moves that a plain replay of the rules (tests/reference.py's, square
  by square) plays from the start, passes where they fall, to the board
  `game.board()` gives; a damaged game's moves are those before the damage;
- in a transcript file or a .wtb, has the moves and the error (or none)
  that an independent reading of its line or record gives;
- in PGN and GGF, writes back in its format and reads back the same, or
  is refused by the writer with a ValueError;
- reads its date, clock and times without an exception.

Run longer than the suite does:

    tools/toolchain python3.14 tests/record_mutations.py [--inputs N] [--seed S] [--format F]
                                                         [--keep DIR]

which prints what came of the inputs of each format and keeps each that
failed in DIR (default here), with its mutations named.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import pathlib
import random
import re
import shutil
import sys
import tempfile
from collections import Counter
from collections.abc import Callable
from typing import Final

HERE = pathlib.Path(__file__).resolve().parent
if __name__ == "__main__":  # run as a program from the checkout: its build and package
    sys.path[:0] = [str(HERE.parent / "build" / "test"), str(HERE.parent / "src"), str(HERE)]

from reference import BLACK, WHITE, flips, legal_moves, opponent, play  # noqa: E402

from kestomi import Board, records  # noqa: E402
from kestomi.records.game import final_discs  # noqa: E402
from kestomi.records.ggf import ggf_text  # noqa: E402
from kestomi.records.pgn import pgn_text  # noqa: E402

SAMPLE: Final = HERE / "data" / "sample-games.pgn"
FORMATS: Final = ("pgn", "ggf", "wtb", "txt")
NAMES_FILES: Final = ("WTHOR.JOU", "WTHOR.TRN")
# Black has no move after these eight moves and passes; white plays e3 next.
BLACK_MUST_PASS: Final = "d3c3b3b2f5a3a1c1"

# Tokens a mutation puts in, for each format: what its readers look for.
TOKENS: Final = {
    "pgn": [b"{", b"}", b"(", b")", b"[", b"]", b'"', b"\\", b";", b"\n", b"\n\n", b"--", b" pass ",
            b"1.", b"5.", b"31...", b"*", b" 32-32", b" 64-0", b"$1", b"!?", b"%", b"\r",
            b'[Black "x"]', b'[Result "33-31"]', b'[TheoreticalScore "70"]', b'[Date "2005.02.30"]',
            b"F5", b"a1", b"\xff", b"\x00", b"\xc3\xa9", b"\xef\xbb\xbf"],
    "ggf": [b"(;", b";)", b")", b"[", b"]", b"\\", b"/", b"//", b":", b";", b"B[", b"W[", b"PA",
            b"pass", b"RE[", b"RE[+3]", b"RE[lots]", b"KM[0.5]", b"TI[", b"TI[1:00/0:05/2:00]",
            b"TB[0:10,N2]", b"DT[1068033888]", b"DT[2003.11.05_12:04:48.GMT]", b"GM[Chess]",
            b"BO[8 ", b"//1e9", b"//99999999999999", b"f5", b"\xff", b"\x00", b"\n"],
    "txt": [b"#", b"\n", b"\r", b" ", b"\t", b"f5", b"F5", b"a1", b"z9", b"\xff", b"\x00",
            b"\xc2\xa0", b"\xe2\x80\xa8", b"\xef\xbb\xbf"],
}  # fmt: skip


# ---- seeds -----------------------------------------------------------------------


def sample_games() -> list[records.Game]:
    return list(records.read(SAMPLE))


def seeds(directory: pathlib.Path) -> dict[str, list[dict[str, bytes]]]:
    """The seed inputs of each format, each a set of files by name: the
    archive's games a few to a file, written as each format writes them,
    and records in the forms other programs write."""
    games = sample_games()
    chunks = [games[i : i + 4] for i in range(0, len(games), 4)]
    passing = Board.from_moves(BLACK_MUST_PASS + "e3")
    timed = [
        dataclasses.replace(
            game,
            move_times=tuple(float(i % 7) + 0.25 for i in range(len(game.board().move_stack))),
            tags=(("TI", "5:00/0:02/1:00"),),
        )
        for game in games[:3]
    ]
    found: dict[str, list[dict[str, bytes]]] = {f: [] for f in FORMATS}
    for number, chunk in enumerate([*chunks, [*timed, records.Game(moves=moves_of(passing))]]):
        for fmt in FORMATS:
            files = directory / f"seed{number}"
            files.mkdir(exist_ok=True)
            path = files / f"games.{fmt}"
            records.write(path, chunk)
            found[fmt].append({p.name: p.read_bytes() for p in sorted(files.iterdir())})
            for p in files.iterdir():
                p.unlink()
    found["pgn"].append(
        {
            "games.pgn": b'[Event "club"] [White "w"]\n[Result "33-30"]\n\n'
            b"1.d3 c3 {a comment\nover two lines} 2. b3 $1 b2!? ; the rest\n"
            b"% an escape line\n3. F5 A3 4. a1 4... c1 -- e3 33-30\n"
            b'[Event "next"]\n[Date "2005.06.??"]\nF5D6 *\n\n1. F5 (1. D3) D6\n'
        }
    )
    found["ggf"].append(
        {
            "games.ggf": b"junk (;GM[Othello]PC[NIOS]DT[2003.07.12_03:24:21.GMT]PB[a\\]b]"
            b"RE[-2:r]TB[1:00]TW[2:00,N10/0:01]"
            + b"".join(
                f"{'BW'[i % 2]}[{m}/{i}/{i}.5]".encode()
                for i, m in enumerate([BLACK_MUST_PASS[j : j + 2] for j in range(0, 16, 2)])
            )
            + b"B[pass//1:02]W[e3];)(;GM[Othello]DT[945277754]RE[+64]B[f5]W[d6];)\n"
        }
    )
    found["txt"].append({"games.txt": b"# games\n\nf5d6 # an opening\nF5 D6 c3\r\nd3c3z9\n"})
    return found


def moves_of(board: Board) -> tuple[tuple[int, int], ...]:
    return tuple(m for m in board.move_stack if m is not None)


# ---- mutations -------------------------------------------------------------------


def mutate(rng: random.Random, data: bytes, tokens: list[bytes]) -> tuple[bytes, str]:
    """`data` changed once, and what was done."""
    size = len(data)
    at = rng.randrange(size + 1)
    span = min(size - at, rng.choice([1, 2, 5, 20, 100]))
    kind = rng.choice(
        ["byte", "digit", "delete", "repeat", "token", "tokens", "move", "cut", "lines"]
    )
    if kind == "byte" and size:
        at = min(at, size - 1)
        return data[:at] + bytes([rng.randrange(256)]) + data[at + 1 :], f"byte {at}"
    if kind == "digit":
        digits = [m.start() for m in re.finditer(rb"[0-9]", data)]
        if digits:
            at = rng.choice(digits)
            return data[:at] + rng.choice(b"0123456789").to_bytes() + data[at + 1 :], f"digit {at}"
    if kind == "delete":
        return data[:at] + data[at + span :], f"delete {at}+{span}"
    if kind == "repeat":
        times = rng.choice([2, 3, 50, 2000])
        return data[:at] + data[at : at + span] * times + data[at + span :], f"repeat {at}+{span}"
    if kind in ("token", "tokens") and tokens:
        token = rng.choice(tokens) * (1 if kind == "token" else rng.choice([2, 30, 3000]))
        return data[:at] + token + data[at:], f"insert {token[:20]!r} at {at}"
    if kind == "move" and size:
        piece = data[at : at + span]
        rest = data[:at] + data[at + span :]
        to = rng.randrange(len(rest) + 1)
        return rest[:to] + piece + rest[to:], f"move {at}+{span} to {to}"
    if kind == "lines":
        lines = data.split(b"\n")
        if len(lines) > 1:
            i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
            return b"\n".join(lines), f"swap lines {i} {j}"
    return data[:at], f"cut at {at}"


def mutate_database(rng: random.Random, name: str, data: bytes) -> tuple[bytes, str]:
    """A .wtb or a names file changed where its fields lie, or as bytes."""
    kind = rng.choice(["field", "move", "count", "bytes"])
    if kind == "count" and len(data) >= 16:  # the header's counts of games and names
        at = rng.choice([4, 8])
        count = rng.choice([0, 1, 3, 1000, 0xFFFF])
        return data[:at] + count.to_bytes(2, "little") + data[at + 2 :], f"count at {at} = {count}"
    if kind in ("field", "move") and name.endswith(".wtb") and len(data) > 16:
        game = rng.randrange((len(data) - 16) // 68 + 1)
        at = 16 + 68 * game + (rng.randrange(8, 68) if kind == "move" else rng.randrange(8))
        if at < len(data):
            code = rng.choice([0, 0, 11, 88, 44, 45, 99, 255, rng.randrange(256)])
            return data[:at] + bytes([code]) + data[at + 1 :], f"byte {at} = {code}"
    tokens = [b"\x00", b"\xff", "Ö".encode("latin-1"), "Ö".encode(), b"\x00" * 20]
    return mutate(rng, data, tokens)


def mutated(rng: random.Random, fmt: str, seed: dict[str, bytes]) -> tuple[dict[str, bytes], str]:
    files = dict(seed)
    done = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        name = rng.choice(sorted(files))
        if fmt == "wtb":
            files[name], what = mutate_database(rng, name, files[name])
        else:
            files[name], what = mutate(rng, files[name], TOKENS[fmt])
        done.append(f"{name}: {what}")
    return files, "; ".join(done)


# ---- the checks ------------------------------------------------------------------


def start_cells() -> list[list[int]]:
    cells = [[0] * 8 for _ in range(8)]
    cells[3][3] = cells[4][4] = WHITE
    cells[3][4] = cells[4][3] = BLACK
    return cells


type Position = tuple[list[list[int]], int]  # cells, the side to move
START: Final[Position] = (start_cells(), BLACK)


def step(position: Position, move: tuple[int, int]) -> Position | None:
    """The position after `move` by the plain rules, a pass played first
    where the side to move has no move; None when it is not legal there."""
    cells, player = position
    x, y = move
    turned = flips(cells, player, x, y)
    if not turned:
        if legal_moves(cells, player):
            return None  # the side to move has a move, and this is not one
        player = opponent(player)
        turned = flips(cells, player, x, y)
        if not turned:
            return None
    return play(cells, player, x, y, turned), opponent(player)


_replayed: dict[tuple[tuple[int, int], ...], Position | None] = {}


def reference_replay(moves: tuple[tuple[int, int], ...]) -> Position | None:
    """The position after `moves` from the start by the plain rules, or None
    when one of them is not legal."""
    if moves not in _replayed:
        if len(_replayed) > 100_000:
            _replayed.clear()
        position: Position | None = START
        for move in moves:
            position = step(position, move) if position is not None else None
        _replayed[moves] = position
    return _replayed[moves]


def legal_prefix(moves: list[tuple[int, int] | None]) -> tuple[tuple[tuple[int, int], ...], bool]:
    """The moves before the first that is no square (None) or not legal, and
    whether there is none such."""
    position = START
    legal: list[tuple[int, int]] = []
    for move in moves:
        after = None if move is None else step(position, move)
        if move is None or after is None:
            return tuple(legal), False
        position = after
        legal.append(move)
    return tuple(legal), True


def board_cells(board: Board) -> list[list[int]]:
    black, white = board.bitboards
    return [
        [BLACK if black >> (8 * y + x) & 1 else WHITE if white >> (8 * y + x) & 1 else 0
         for x in range(8)]
        for y in range(8)
    ]  # fmt: skip


def transcript_lines(data: bytes) -> list[str]:
    """The game lines of a transcript file, read independently: lines as
    text files end them, a # and what follows left out, blank ones skipped."""
    text = data.decode("utf-8", errors="replace").removeprefix("\ufeff")
    lines = re.split(r"\r\n|\r|\n", text)
    if lines and lines[-1] == "":
        lines.pop()
    texts = (line.split("#", 1)[0] for line in lines)
    return [text for text in texts if text.strip()]


def transcript_moves(text: str) -> tuple[tuple[tuple[int, int], ...], bool]:
    """The legal moves of a transcript line before any damage, and whether it has none."""
    letters = "".join(text.split())
    moves: list[tuple[int, int] | None] = []
    for i in range(0, len(letters), 2):
        name = letters[i : i + 2]
        sound = len(name) == 2 and name[0].lower() in "abcdefgh" and name[1] in "12345678"
        moves.append(("abcdefgh".index(name[0].lower()), int(name[1]) - 1) if sound else None)
        if not sound:
            break
    return legal_prefix(moves)


def record_moves(codes: bytes) -> tuple[tuple[tuple[int, int], ...], bool]:
    """The legal moves of a .wtb record's codes before any damage, and whether it has none."""
    moves: list[tuple[int, int] | None] = []
    for ply, code in enumerate(codes):
        if code == 0:
            prefix, sound = legal_prefix(moves)
            return prefix, sound and not any(codes[ply:])
        row, column = divmod(code, 10)
        sound = 1 <= row <= 8 and 1 <= column <= 8
        moves.append((column - 1, row - 1) if sound else None)
        if not sound:
            break
    return legal_prefix(moves)


def check_game(
    fmt: str, path: pathlib.Path, files: dict[str, bytes], lines: list[str], game: records.Game
) -> None:
    """Checks one game read from `path`, the input `files` (a transcript file's
    game `lines`)."""
    assert game.error is None or (
        isinstance(game.error, str) and game.error.startswith(f"{path} ")
    ), f"game {game.number}: an error that does not name the file: {game.error!r}"
    replayed = reference_replay(game.moves)
    assert replayed is not None, f"game {game.number}: moves the rules refuse: {game.transcript()}"
    board = game.board()
    assert (board_cells(board), board.turn) == replayed, f"game {game.number}: another board"
    assert len(game.move_times) in (0, len(board.move_stack)), f"game {game.number}: times"
    assert len(game.time_left) in (0, len(game.move_times))
    assert game.played is None or game.year == game.played.year
    if fmt == "txt":
        assert game.number < len(lines), f"game {game.number}: no such line"
        expected = transcript_moves(lines[game.number])
        assert (game.moves, game.error is None) == expected, f"game {game.number}: another game"
    if fmt == "wtb":
        data = files["games.wtb"]
        codes = data[16 + 68 * game.number + 8 : 16 + 68 * (game.number + 1)]
        if len(codes) == 60:
            expected = record_moves(codes)
            assert (game.moves, game.error is None) == expected, f"game {game.number}"
        else:  # cut short, or beyond the file's end
            assert game.error is not None and game.moves == ()
    if fmt in ("pgn", "ggf") and game.error is None:
        again = path.with_name("again." + fmt)
        try:  # the writer's text, without its replacing of the file whole
            text = pgn_text(game) if fmt == "pgn" else ggf_text(game) + "\n"
        except ValueError:
            return  # refused by the writer, by name
        again.write_bytes(text.encode())
        (back,) = records.read(again)
        fields = ("moves", "black_name", "white_name", "event", "date", "error")
        assert [getattr(back, f) for f in fields] == [getattr(game, f) for f in fields], (
            f"game {game.number}: read back otherwise"
        )
        # A writer gives a finished game without a result the board's count.
        assert back.black_discs == final_discs(game), f"game {game.number}: another result"


def check(fmt: str, directory: pathlib.Path, files: dict[str, bytes]) -> Counter[str]:
    """Reads the input `files` written in `directory`, and counts what came
    of it; AssertionError says what is wrong."""
    for name, data in files.items():
        (directory / name).write_bytes(data)
    path = directory / f"games.{fmt}"
    try:
        games = list(records.read(path))
    except records.RecordFileError as error:
        assert any(str(error).startswith(f"{directory / n}: ") for n in files), str(error)
        return Counter(["files refused"])
    assert [g.number for g in games] == list(range(len(games))), "games out of order"
    lines = transcript_lines(files["games.txt"]) if fmt == "txt" else []
    if fmt == "txt":
        assert len(games) == len(lines), "games lost or added"
    for game in games:
        check_game(fmt, path, files, lines, game)
    return Counter("sound games" if g.error is None else "damaged games" for g in games)


def run(
    fmt: str,
    inputs: int,
    seed: int,
    keep: pathlib.Path,
    report: Callable[[str], None],
) -> Counter[str]:
    """Checks `inputs` mutated inputs of `fmt` and counts what came of them;
    each that failed is reported with its mutations and kept in `keep` for a
    rerun. The inputs are written in memory where the machine has a place
    for it, as they are many small files."""
    rng = random.Random(f"{fmt} {seed}")
    memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    counts: Counter[str] = Counter()
    with tempfile.TemporaryDirectory(dir=memory, prefix="record-mutations-") as directory:
        seed_files = seeds(pathlib.Path(directory))[fmt]
        work = pathlib.Path(directory) / "input"
        for number in range(inputs):
            files, what = mutated(rng, fmt, rng.choice(seed_files))
            work.mkdir()
            try:
                counts += check(fmt, work, files)
            except Exception as error:  # any other exception is a failure of the readers
                counts["failed"] += 1
                kept = keep / f"failed-{fmt}-{number}"
                shutil.copytree(work, kept)
                report(
                    f"{fmt} input {number} ({what}), kept in {kept}: "
                    f"{type(error).__name__}: {error}"
                )
            shutil.rmtree(work)
    return counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--inputs", type=int, default=100_000, help="inputs a format")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--format", choices=[*FORMATS, "all"], default="all")
    parser.add_argument("--keep", metavar="DIR", default=".", help="where failed inputs go")
    options = parser.parse_args()
    formats = FORMATS if options.format == "all" else (options.format,)
    failed = 0
    for fmt in formats:
        counts = run(fmt, options.inputs, options.seed, pathlib.Path(options.keep), print)
        outcome = ", ".join(f"{counts[k]:,} {k}" for k in sorted(counts))
        print(f"{fmt}: {options.inputs:,} inputs, seed {options.seed}: {outcome}", flush=True)
        failed += counts["failed"]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
