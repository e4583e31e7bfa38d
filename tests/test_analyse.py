"""python -m kestomi.analyse: a line for every move with the engine's values,
the summary, the plots, and runs that resume after Ctrl-C, kill -9 or a
killed engine worker without repeating a line."""

import json
import os
import signal
import struct
import sys

import pytest
from tool_runs import (
    children,
    kill_session,
    moves_of,
    random_transcript,
    read_lines,
    run,
    run_on_terminal,
    run_until,
    status_of,
)

from kestomi import Board, Score, analyse, square_name
from kestomi import records as record_files
from kestomi.review.course import Course
from kestomi.review.games import ReviewedGame
from kestomi.review.moves import Judging, Reviewed, by_game


def reviews(lines):
    return by_game(Reviewed.from_line(line) for line in lines)


def first_search(line):
    """A line without what the check of a mistake adds to it."""
    return {k: v for k, v in line.items() if k not in ("check", "line")}


# A pass for black before white's e3, move 9.
PASS_GAME = "d3c3b3b2f5a3a1c1e3"
SHORT_GAME = "f5d6c3d3c4f4"


def expected_lines(game, transcript, depth, evaluation="learned"):
    """The lines of a game from the package's own searches, with the table off."""
    lines, board = [], Board()
    for ply, move in enumerate(moves_of(transcript), 1):
        if board.must_pass():
            board.push_pass()
        values = board.move_values(depth, evaluation=evaluation)
        pick = max if board.turn == 1 else min
        best = pick(v.value for v in values.values())
        best_score = next(v for v in values.values() if v.value == best)
        played = values[move]
        lines.append(
            {
                "game": game,
                "ply": ply,
                "side": "black" if board.turn == 1 else "white",
                "move": square_name(move),
                "best": [square_name(m) for m, v in values.items() if v.value == best],
                "value": best_score.pov(board.turn).to_json(),
                "played_value": played.pov(board.turn).to_json(),
                "loss": abs(best - played.value),
                "loss_discs": (
                    None
                    if best_score.discs is None or played.discs is None
                    else abs(best_score.discs - played.discs)
                ),
                "depth": depth,
            }
        )
        board.push(move)
    return lines


# The line of SHORT_GAME's first move at depth 2.
LINE = {
    "game": 0, "ply": 1, "side": "black", "move": "f5", "best": ["f5", "e6", "c4", "d3"],
    "value": {"value": 0.0, "exact": False}, "played_value": {"value": 0.0, "exact": False},
    "loss": 0.0, "loss_discs": None, "depth": 2,
}  # fmt: skip


def by_move(lines):
    lines = list(lines)
    keys = [(line["game"], line["ply"]) for line in lines]
    assert len(keys) == len(set(keys)), "a move has two lines"
    return dict(zip(keys, lines, strict=True))


@pytest.mark.parametrize("evaluation", [None, "learned", "seed"])  # None: the default
def test_every_move_gets_the_values_of_its_position(tmp_path, capsys, evaluation):
    records = tmp_path / "games.txt"
    records.write_text(f"# two games and a damaged one\n{SHORT_GAME}\nf5f5\n{PASS_GAME}\n")
    out = tmp_path / "out.jsonl"
    chosen = ["--evaluation", evaluation] if evaluation else []
    status = analyse.main([str(records), "-o", str(out), "--depth", "3", "--workers", "2", *chosen])
    assert status == 0
    lines = read_lines(out)
    used = evaluation or "learned"
    expected = expected_lines(0, SHORT_GAME, 3, used) + expected_lines(2, PASS_GAME, 3, used)
    assert by_move(map(first_search, lines)) == by_move(expected)
    assert all(list(line) == list(analyse.FIELDS) for line in lines)
    for line in lines:
        assert line["loss"] >= 0 and (line["loss"] == 0) == (line["move"] in line["best"])
    assert by_move(lines)[2, 9]["side"] == "white"  # after black's pass
    captured = capsys.readouterr()
    assert "skipped: " in captured.err and "line 3 (game 1): move 2 f5" in captured.err
    assert captured.out.splitlines()[0].startswith(
        "black (games.txt game 0): 3 moves, average loss "
    )
    assert [line.split(":")[0] for line in captured.out.splitlines()] == [
        "black (games.txt game 0)", "white (games.txt game 0)",
        "black (games.txt game 2)", "white (games.txt game 2)",
    ]  # fmt: skip


def test_a_time_limit_gives_each_move_the_depth_it_reached(tmp_path):
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    status = analyse.main(
        [str(tmp_path / "games.txt"), "-o", str(tmp_path / "out.jsonl"), "--time", "0.05"]
    )
    assert status == 0
    lines = read_lines(tmp_path / "out.jsonl")
    assert sorted(x["ply"] for x in lines) == list(range(1, len(moves_of(SHORT_GAME)) + 1))
    for x in lines:
        assert x["depth"] >= 1
        assert x["loss"] >= 0 and (x["loss"] == 0) == (x["move"] in x["best"])


PLAYERS_GAMES = [
    ("Vinar Matt", "Lindholt Jonas", "2005"),
    ("Low Gene", "Vinar Matt", "2004"),
    ("Cairns Phil", "Cairns Nathan", "2005"),
    ("L\u00e9vy Ben", "Low Gene", "2005"),
]


@pytest.mark.parametrize(
    "asked, judged",
    [
        (["--player", "vinar matt"], {(0, "black"), (1, "white")}),
        (["--player", "VINAR"], {(0, "black"), (1, "white")}),  # a part only one name holds
        (["--player", "levy  BEN"], {(3, "black")}),  # accents, case and spaces aside
        (["--player", "cairns", "--every-match"], {(2, "black"), (2, "white")}),
        (["--player", "gene", "--year", "2005"], {(3, "white")}),
        (
            ["--player", "vinar", "--both-sides"],
            {(0, "black"), (0, "white"), (1, "black"), (1, "white")},
        ),  # fmt: skip
        (["--event", "Australian"], {(0, "black"), (0, "white")}),
        (
            ["--player", "cairns"],
            "--player cairns: 2 players match: Cairns Nathan (1 game), "
            "Cairns Phil (1 game); give a whole name, or --every-match for all of them",
        ),  # fmt: skip
        (
            ["--player", "vin"],
            "--player vin: no player of these games has that name; names that "
            "hold it: Vinar Matt (2 games)",
        ),  # fmt: skip
        (["--player", "vinar", "--year", "2003"], "--player vinar: no player of these games"),
        (["--event", "Open"], "no game of RECORDS is of the --player, --event and --year asked"),
        (["--every-match"], "--every-match goes with --player"),
    ],
)
def test_a_player_is_asked_for_by_whole_name_and_only_their_moves_are_judged(
    tmp_path, monkeypatch, capsys, asked, judged
):
    monkeypatch.chdir(tmp_path)
    games = [
        record_files.Game(
            moves=tuple(moves_of(SHORT_GAME)),
            black_name=black,
            white_name=white,
            date=date,
            event="Australian National" if n == 0 else "Club",
        )  # fmt: skip
        for n, (black, white, date) in enumerate(PLAYERS_GAMES)
    ]
    record_files.write("games.pgn", games)
    args = ["games.pgn", "-o", "out.jsonl", "--depth", "1", "--workers", "1", *asked]
    if isinstance(judged, str):
        assert status_of(analyse.main, args) == 2
        err = capsys.readouterr().err
        assert judged in err and err.count("\n") == 1, err
        return
    assert analyse.main(args) == 0
    lines = read_lines("out.jsonl")
    assert {(line["game"], line["side"]) for line in lines} == judged
    # Every move of the sides asked for.
    assert len(lines) == sum(
        len([p for p in range(1, 7) if (p % 2 == 1) == (side == "black")]) for _, side in judged
    )
    out = capsys.readouterr().out
    # Each side's summary names its player, the opponent and the event.
    if (0, "black") in judged:
        assert (
            "Vinar Matt (black) against Lindholt Jonas, Australian National, 2005 "
            "(games.pgn game 0): 3 moves, " in out
        )


def test_a_databases_names_files_can_be_named(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "names").mkdir()
    header = struct.pack("<4BIHH4B", 20, 25, 1, 1, 0, 2, 0, 0, 0, 0, 0)  # two names
    (tmp_path / "names" / "players.jou").write_bytes(
        header + b"Low Gene".ljust(20, b"\0") + b"Vinar Matt".ljust(20, b"\0")
    )
    (tmp_path / "names" / "events.trn").write_bytes(header + b"Open".ljust(26, b"\0") * 2)
    record_files.write_wthor(
        "games.wtb",
        [record_files.Game(moves=tuple(moves_of(SHORT_GAME)), black_player=1),
         record_files.Game(moves=tuple(moves_of("f5f6")), black_player=5)],
    )  # fmt: skip
    args = ["games.wtb", "-o", "out.jsonl", "--depth", "1", "--workers", "1", "--player", "vinar"]
    names = ["--players", "names/players.jou", "--tournaments", "names/events.trn"]
    assert analyse.main([*args, *names]) == 0
    assert {line["game"] for line in read_lines("out.jsonl")} == {0}
    capsys.readouterr()
    assert status_of(analyse.main, [*args, "--players", "names/none.jou"]) == 2
    assert "names/none.jou: No such file or directory" in capsys.readouterr().err
    os.mkfifo(tmp_path / "names" / "fifo.jou")  # refused, never opened to wait for a writer
    assert status_of(analyse.main, [*args, "--players", "names/fifo.jou"]) == 2
    assert "names/fifo.jou: is a FIFO, not a regular file" in capsys.readouterr().err


def exact(discs):
    return Score.from_discs(discs).to_json()


def estimate(value, evaluation="seed"):
    return Score(value, False, evaluation=evaluation).to_json()


def learned(value):
    return estimate(value, "learned")


def line(game, ply, side, move, value, played, best=None):
    """A line with its values as scores (from black's side)."""
    return {
        "game": game, "ply": ply, "side": side, "move": move, "best": best or [move],
        "value": value, "played_value": played, "loss": None, "depth": 4,
    }  # fmt: skip


@pytest.mark.parametrize(
    "lines, text",
    [
        (  # exact: the loss in discs, and a result given away
            [
                line(0, 41, "black", "c2", exact(4), exact(-2), ["a1"]),
                line(0, 43, "black", "b7", exact(2), exact(1), ["a8"]),  # below 2 discs
                line(0, 42, "white", "d1", exact(-4), exact(-4)),
            ],
            "black (games.txt game 0): 2 moves, average loss 3.50 discs over 2 exact moves; "
            "biggest mistakes: 41 c2 lost 6 discs, gives away the win (from black wins by 4 discs "
            "to white wins by 2 discs, exact)\n"
            "white (games.txt game 0): 1 move, average loss 0.00 discs over 1 exact move; biggest mistakes: none",
        ),
        (  # estimates: the values before and after, from the mover's side
            [
                line(0, 1, "black", "f5", estimate(0.5), estimate(0.5)),
                line(0, 2, "white", "d6", estimate(-3.0), estimate(12.0), ["f6"]),
                line(0, 3, "black", "c3", estimate(2.0), estimate(-8.5), ["c4"]),
            ],
            "black (games.txt game 0): 2 moves, average loss 5.25 evaluation units over 2 "
            "estimated moves; biggest mistakes: 3 c3 from +2.00 for black to -8.50 for black "
            "(estimates at depth 4)\n"
            "white (games.txt game 0): 1 move, average loss 15.00 evaluation units over 1 "
            "estimated move; biggest mistakes: 2 d6 from +3.00 for white to -12.00 for white "
            "(estimates at depth 4)",
        ),
        (  # the learned evaluation's estimates: losses in discs, mistakes from 2 discs
            [
                line(0, 1, "black", "f5", learned(0.5), learned(0.5)),
                line(0, 2, "white", "d6", learned(-3.0), learned(-0.5), ["f6"]),
                line(0, 3, "black", "c3", learned(2.0), learned(-8.5), ["c4"]),
            ],
            "black (games.txt game 0): 2 moves, average loss 5.25 discs over 2 estimated "
            "moves; biggest mistakes: 3 c3 from +2.0 discs for "
            "black (estimate) to -8.5 discs for black (estimate) (estimates at depth 4)\n"
            "white (games.txt game 0): 1 move, average loss 2.50 discs over 1 estimated move; "
            "biggest mistakes: 2 d6 from +3.0 discs for white (estimate) to +0.5 discs for "
            "white (estimate) (estimates at depth 4)",
        ),
        (  # proven results: a win turned into a loss is a mistake; a proven win
            # against an estimate is in no average and no mistake, since the
            # win may still be there
            [
                line(1, 50, "white", "a2", estimate(-100012.0), estimate(100002.0), ["b2"]),
                line(1, 52, "white", "h8", exact(0), estimate(4.0), ["g8"]),
                line(1, 54, "white", "b1", estimate(-100020.0), estimate(-300.0), ["c1"]),
            ],
            "white (games.txt game 1): 3 moves, average loss 4.00 evaluation units over 1 "
            "estimated move (2 moves valued by a proven result, in neither); biggest mistakes: "
            "50 a2 from white wins by at least 12 discs to black wins by at least 2 discs, gives "
            "away the win (estimates at depth 4)",
        ),
    ],
)
def test_the_summary_speaks_in_discs_and_words(lines, text):
    assert summary_of(lines) == text


def summary_of(lines):
    games = [
        ReviewedGame(
            n,
            f"games.txt game {n}",
            record_files.Game(n),
            Course(Board()),
            moves,
            frozenset({1, 2}),
            Judging(),
        )  # fmt: skip
        for n, moves in reviews(lines).items()
    ]
    return analyse.summary(games)


def test_the_summary_names_the_biggest_mistakes_of_each_kind():
    lines = [
        line(0, 2 * n + 1, "black", "c3", estimate(0), estimate(-20 - n), ["c4"]) for n in range(5)
    ]
    lines += [
        line(0, 20 + 2 * n, "black", "a1", exact(8), exact(8 - 2 - n), ["b1"]) for n in range(4)
    ]
    text = summary_of(lines)
    named = text.split("biggest mistakes: ")[1].split("; ")
    # The three biggest of each kind, in the order they were played.
    assert [x.split(" ")[0] for x in named] == ["5", "7", "9", "22", "24", "26"]


def test_a_run_resumes_after_a_torn_line_and_never_repeats_one(tmp_path):
    records = tmp_path / "games.wtb"
    record_files.write(records, [Board.from_moves(SHORT_GAME), Board.from_moves(PASS_GAME)])
    out = tmp_path / "out.jsonl"
    args = [records, "-o", out, "--depth", "2", "--workers", "1"]
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path)
    assert (status, err) == (0, "")  # no bar without a terminal
    whole = out.read_bytes()
    lines = whole.splitlines(keepends=True)
    out.write_bytes(b"".join(lines[:4]) + lines[4][:20])  # killed in the middle of a line
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    assert by_move(read_lines(out)) == by_move([json.loads(x) for x in lines])
    again = out.read_bytes()
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    assert out.read_bytes() == again  # nothing left to do, nothing written


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGKILL])
def test_a_run_stopped_by_ctrl_c_or_kill_9_goes_on_where_it_stopped(tmp_path, sig):
    transcript = random_transcript(11)
    (tmp_path / "games.txt").write_text(transcript + "\n")
    out = tmp_path / "out.jsonl"
    args = ["games.txt", "-o", "out.jsonl", "--depth", "6", "--workers", "1"]
    # To the whole session, as a terminal's Ctrl-C is.
    status, _ = run_until(
        "kestomi.analyse", *args, cwd=tmp_path, lines=3, act=lambda p: kill_session(p, sig)
    )
    assert status == (130 if sig == signal.SIGINT else -signal.SIGKILL)
    first = out.read_bytes()
    if sig == signal.SIGINT:
        read_lines(out)  # whole
    assert first.count(b"\n") < len(moves_of(transcript))
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    final = read_lines(out)
    assert sorted(by_move(final)) == [(0, p) for p in range(1, len(moves_of(transcript)) + 1)]


def test_a_killed_engine_worker_costs_no_line(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(12) + "\n" + SHORT_GAME + "\n")
    out = tmp_path / "out.jsonl"
    status, err = run_until(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "6", "--workers", "2",
        cwd=tmp_path, lines=2, act=lambda p: os.kill(children(p.pid)[0], signal.SIGKILL),
    )  # fmt: skip
    assert status == 0, err
    total = len(moves_of(random_transcript(12))) + len(moves_of(SHORT_GAME))
    assert len(by_move(read_lines(out))) == total


@pytest.mark.parametrize(
    "picked, drawn", [([], ["game-0.png", "game-2.png"]), (["--plot-games", "2"], ["game-2.png"])]
)
def test_plots_draw_a_picture_a_game_or_of_the_games_picked(tmp_path, picked, drawn):
    (tmp_path / "games.txt").write_text(f"{random_transcript(3)}\nf5f5\n{PASS_GAME}\n")
    status, _, err = run(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "3", "--plot", "plots",
        *picked, cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    assert sorted(os.listdir(tmp_path / "plots")) == drawn
    assert (tmp_path / "plots" / drawn[0]).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "text, picked",
    [("2", {2}), ("0,2-4", {0, 2, 4}), (" 4 , 1-3", {2, 4}), ("0-100", {0, 2, 4})],
)
def test_games_are_picked_by_numbers_and_ranges_among_those_reviewed(text, picked):
    # A range picks the games reviewed in it; a number named alone must be one.
    assert analyse.picked_games(analyse.game_numbers(text), [0, 2, 4]) == picked


@pytest.mark.parametrize(
    "prepare, args, message",
    [
        (lambda p: None, ["missing.txt"], "missing.txt: No such file or directory"),
        (lambda p: None, ["games.txt", "--depth", "0"], "--depth: expected a number of 1 or more"),
        (lambda p: None, ["games.txt", "--depth", "3", "--time", "1"], "not allowed with"),
        (
            lambda p: (p / "out.jsonl").write_text(
                '{"game": 0, "ply": 1, "side": "black", "move": "d3", "best": ["d3"], '
                '"value": {"value": 0.5, "exact": false}, '
                '"played_value": {"value": 0.5, "exact": false}, "loss": 0, "loss_discs": null, '
                '"depth": 2}\n'
            ),
            ["games.txt"],
            "out.jsonl line 1: game 0 move 1 is d3 there and f5 in these records",
        ),
        (
            # A line of the search without passes, whose values were bare numbers.
            lambda p: (p / "out.jsonl").write_text(
                '{"game": 0, "ply": 1, "side": "black", "move": "f5", "best": ["f5"], '
                '"value": 0, "played_value": 0, "loss": 0, "depth": 2}\n'
            ),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (
            lambda p: (p / "out.jsonl").write_text(
                '{"game": 0, "ply": 1, "side": "black", "move": "f5", "best": ["f5"], '
                '"value": {"value": 100070.0, "exact": true}, '
                '"played_value": {"value": 0.5, "exact": false}, "loss": 0, "loss_discs": null, '
                '"depth": 2}\n'
            ),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (
            lambda p: (p / "out.jsonl").write_text("{}\n"),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (lambda p: None, ["games.txt", "--plot", "p", "--plot-games", "1-0"], "ranges low-high"),
        (lambda p: None, ["games.txt", "--plot", "p", "--plot-games", "a"], "like 0,3,10-12"),
        (
            lambda p: None,
            ["games.txt", "--plot", "p", "--plot-games", "0,4"],
            "game 4 is not reviewed",
        ),
        (lambda p: None, ["games.txt", "--report", "p", "--plot-games", "3-9"], "no game picked"),
        (
            lambda p: None,
            ["games.txt", "--plot-games", "0"],
            "picks the games of --plot or --report",
        ),
        (
            lambda p: (p / "out.jsonl").write_text(json.dumps({**LINE, "loss": "x"}) + "\n"),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (
            lambda p: (p / "out.jsonl").write_text("[" * 100_000 + "]" * 100_000 + "\n"),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (
            lambda p: (p / "out.jsonl").write_text((json.dumps(LINE) + "\n") * 2),
            ["games.txt"],
            "out.jsonl line 2: game 0 move 1 is there twice (also on line 1)",
        ),
        (
            lambda p: os.mkfifo(p / "out.jsonl"),
            ["games.txt"],
            "out.jsonl: not a regular file",
        ),
        (
            lambda p: os.mkfifo(p / "ai.bin"),
            ["games.txt", "--data", "ai.bin"],
            "ai.bin: is a FIFO, not a regular file",
        ),
        (
            lambda p: (p / "ai.bin").write_bytes(b"KSTMI\0\1"),
            ["games.txt", "--data", "ai.bin"],
            "ai.bin: not a whole AI data file (file ends inside the key tables)",
        ),
    ],
)
def test_bad_input_gets_a_message_and_status_2(
    tmp_path, monkeypatch, capsys, prepare, args, message
):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    prepare(tmp_path)
    assert status_of(analyse.main, [*args, "-o", "out.jsonl"]) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1


@pytest.mark.parametrize(
    "module, args, message",
    [
        ("matplotlib", ["--plot", "plots"], "--plot needs matplotlib"),
        ("distributed", ["--scheduler", "127.0.0.1:1"], "--scheduler needs Dask's distributed"),
    ],
)
def test_a_missing_optional_package_is_named(tmp_path, monkeypatch, capsys, module, args, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    monkeypatch.setitem(sys.modules, module, None)  # import fails as if not installed
    assert analyse.main(["games.txt", "-o", "out.jsonl", "--depth", "2", *args]) == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize(
    "terminal, tqdm_missing, shows",
    [(True, False, True), (False, False, False), (True, True, False)],
)
def test_a_bar_shows_on_a_terminal_only_and_only_with_tqdm(
    monkeypatch, capsys, terminal, tqdm_missing, shows
):
    monkeypatch.setattr(sys.stderr, "isatty", lambda: terminal)
    if tqdm_missing:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    bar = analyse.progress_bar(10, 4)
    assert (bar is not None) == shows
    if bar is not None:
        bar.update()
        bar.close()
        assert "5/10" in capsys.readouterr().err


@pytest.mark.parametrize("size", [None, (50, 10)])
def test_a_run_on_a_terminal_shows_its_bar_for_the_moves_and_the_pages(tmp_path, size):
    # None: a pty that was never given a size reports 0 by 0, where tqdm
    # alone would draw nothing at all.
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    status, shown = run_on_terminal(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "2", "--workers", "1",
        "--report", "pages", cwd=tmp_path, size=size,
    )  # fmt: skip
    assert status == 0, shown
    states = [s for line in shown.split("\r\n") for s in line.split("\r") if "%|" in s]
    assert any("100%" in state and "6/6" in state for state in states), shown
    # Then the pages: the game's and the index.
    assert any("100%" in state and "2/2" in state and "page" in state for state in states), shown
    width = (size or (80, 24))[0]
    assert all(len(state) < width for state in states), shown  # never wraps a line


@pytest.mark.parametrize("game", [0, 7])  # a draw; a wipe-out with passes at its end
def test_exact_values_agree_along_a_game_and_with_its_final_count(tmp_path, game):
    # Where both are exact, the value of the move played is the best value of
    # the position it leads to, and after the last move it is the count.
    sample = record_files.read(os.path.join(os.path.dirname(__file__), "data", "sample-games.pgn"))
    record = list(sample)[game]
    record_files.write(tmp_path / "game.txt", [record.board()])
    out = tmp_path / "out.jsonl"
    status = analyse.main(
        [str(tmp_path / "game.txt"), "-o", str(out), "--depth", "6", "--workers", "1"]
    )
    assert status == 0
    moves = reviews(read_lines(out))[0]
    exact = [m for m in moves if m.played.exact]
    assert len(exact) >= 6  # depth 6 reaches the end over the last six moves at least
    for before, after in zip(moves, moves[1:], strict=False):
        if before.played.exact and after.value.exact:
            assert before.played == after.value, (before.ply, before.played, after.value)
    black, white = record.board().count()
    margin = black - white
    margin += (64 - black - white) * (margin > 0) - (64 - black - white) * (margin < 0)
    assert moves[-1].played == Score.from_discs(margin)
    assert moves[-1].played.discs == 2 * record.black_discs - 64  # as the record counts it


@pytest.mark.parametrize(
    "depths_and_exact, title",
    [
        ([(8, False), (8, False)], "game 3: searched up to depth 8"),
        ([(8, False), (19, True), (18, True)], "game 3: searched up to depth 8, exact from move 2"),
        ([(19, True)], "game 3: exact from move 1"),
    ],
)
def test_a_graph_title_gives_the_searches_depth_and_where_the_exact_part_begins(
    depths_and_exact, title
):
    from kestomi.review.graph import graph_title

    def score(exact):
        return Score.from_discs(4) if exact else Score.from_search(1.5, False)

    moves = [
        Reviewed(3, ply, 1, (2, 3), ((2, 3),), score(exact), score(exact), depth)
        for ply, (depth, exact) in enumerate(depths_and_exact, 1)
    ]
    assert graph_title("game 3", moves) == title


@pytest.mark.parametrize(
    "evaluation, labels, widths",
    [
        # The learned evaluation's estimates share the exact counts' disc axis:
        # one label, no second scale, exact runs thick and estimated ones thin.
        ("learned", ["discs for black: the final margin, exact or estimated"], {"1.1", "2.6"}),
        ("seed", ["estimate, evaluation units", "exact: final disc margin"], {"1.6"}),
    ],
)
def test_the_graph_has_one_disc_axis_with_the_learned_evaluation(evaluation, labels, widths):
    import re

    from kestomi.review.graph import value_graph

    def score(exact, value):
        return Score.from_discs(value) if exact else Score.from_search(value, False, evaluation)

    steps = [(False, 30.0), (False, 12.5), (True, 20), (True, 24)]
    moves = [
        Reviewed(0, ply, 1, (2, 3), ((2, 3),), score(exact, v), score(exact, v), 8)
        for ply, (exact, v) in enumerate(steps, 1)
    ]
    svg = value_graph(moves, [], len(moves), "game 0")
    axis_labels = re.findall(r'rotate\(-?90\)" text-anchor="middle" [^>]*>([^<]*)<', svg)
    assert [label.split(" (")[0] for label in axis_labels] == labels
    lines = re.findall(r'<polyline points="([^"]*)"[^>]*stroke-width="([0-9.]+)"', svg)
    assert {width for _, width in lines} == widths
    if evaluation == "learned":
        # On one scale a 30-disc estimate stands above an exact 24-disc margin.
        heights = {w: [float(p.split(",")[1]) for p in pts.split()] for pts, w in lines}
        assert min(heights["1.1"]) < min(heights["2.6"])
