"""The formats players and engines share games in: PGN in the archive's form
and GGF, read with their headers, damaged games named and the rest read,
and written back the same."""

import dataclasses
import datetime
import math
import pathlib
import random
import re

import pytest
from positions import random_game

from kestomi import Board, records

SAMPLE = pathlib.Path(__file__).parent / "data" / "sample-games.pgn"
# Black has no move after these eight moves and passes; white plays e3 next.
BLACK_MUST_PASS = "d3c3b3b2f5a3a1c1"
# Black takes every disc in nine moves: 13-0 with 51 squares empty.
WIPEOUT = "f5d6c5f4e7f6g5e6e3"


def seeded_game(seed, plies=60):
    return random_game(random.Random(seed), plies)


def moves(transcript):
    return Board.from_moves(transcript).move_stack


def as_tuple(game):
    return tuple(m for m in moves(game) if m) if isinstance(game, str) else game


def assert_only_the_middle_game_damaged(path, message, first, last):
    """Of the three games of `path`, the second is damaged as `message` begins
    and the others, transcripts `first` and `last`, read whole."""
    read = list(records.read(path))
    assert [g.number for g in read] == [0, 1, 2]
    assert (read[1].error or "").startswith(message)
    assert [(g.transcript(), g.error) for g in (read[0], read[2])] == [
        (first, None),
        (last, None),
    ]


@pytest.fixture
def headed_games():
    """Games with the headers a format keeps: names, an event, a date, odd
    characters in them, a result, a pass, an odd number of moves, no moves."""
    full = seeded_game(1)
    return [
        records.Game(
            0,
            tuple(m for m in full.move_stack if m),
            black_discs=40,
            event='The "Open" \\ 2024',
            date="2024.05.01",
            black_name="Åsa Öberg",
            white_name="Low Gene",
        ),
        records.Game(1, as_tuple(BLACK_MUST_PASS + "e3"), black_name="a]b", white_name="c"),
        records.Game(2, tuple(m for m in seeded_game(2, plies=9).move_stack if m)),
        records.Game(3, ()),
    ]


def test_the_archives_pgn_reads_with_its_headers_and_writes_back_byte_for_byte(tmp_path):
    games = list(records.read(SAMPLE))
    assert len(games) == 12 and all(g.error is None for g in games)
    first = games[0]
    assert (first.event, first.date, first.year) == ("Australian National - 2005", "2005", 2005)
    assert (first.black_name, first.white_name, first.result) == (
        "Vinar Matt",
        "Lindholt Jonas",
        "32-32",
    )
    assert games[7].black_discs == 0 and games[11].black_discs == 42
    for game in games:  # every game of the archive ends on its recorded count
        board = game.board()
        assert board.is_game_over() and board.count()[0] == game.black_discs
    assert records.write(tmp_path / "copy.pgn", games) == 12
    assert (tmp_path / "copy.pgn").read_bytes() == SAMPLE.read_bytes()


def test_the_archives_pgn_written_as_a_database_reads_back_with_its_names(tmp_path):
    games = list(records.read(SAMPLE))
    path = tmp_path / "WTH_2005.wtb"
    assert records.write(path, games) == 12
    assert sorted(p.name for p in tmp_path.iterdir()) == ["WTHOR.JOU", "WTHOR.TRN", "WTH_2005.wtb"]
    read = list(records.read(path))
    fields = ("moves", "black_name", "white_name", "event", "year", "black_discs")
    assert [tuple(getattr(g, f) for f in fields) for g in read] == [
        tuple(getattr(g, f) for f in fields) for g in games
    ]
    # A player's number is the same in every game: nine players, one tournament.
    numbers = {(g.black_name, g.black_player) for g in read} | {
        (g.white_name, g.white_player) for g in read
    }
    assert len(numbers) == len({name for name, _ in numbers}) == 9
    assert {g.tournament for g in read} == {0}


@pytest.mark.parametrize("name", ["games.pgn", "GAMES.GGF", "games.ggf"])
def test_games_with_headers_round_trip(tmp_path, headed_games, name):
    path = tmp_path / name
    assert records.write(path, headed_games) == len(headed_games)
    read = list(records.read(path))
    assert [g.error for g in read] == [None] * 4
    fields = ("number", "moves", "black_discs", "event", "date", "black_name", "white_name")
    for was, now in zip(headed_games, read, strict=True):
        assert {f: getattr(now, f) for f in fields} == {f: getattr(was, f) for f in fields}
    # written again, the same text
    records.write(tmp_path / ("again" + path.suffix), read)
    assert (tmp_path / ("again" + path.suffix)).read_bytes() == path.read_bytes()


@pytest.mark.parametrize(
    "name, expected",
    [
        ("g.pgn", ['[Result "13-51"]', '[Result "64-0"]', '[Result "*"]\n1. F5\n']),
        ("g.ggf", ["RE[-38]", "RE[+64]", "(;GM[Othello]BO[8 "]),  # no result, no RE
    ],
)
def test_a_written_result_counts_the_empty_squares_for_the_winner(tmp_path, name, expected):
    path = tmp_path / name
    games: list[records.Game | Board] = [
        records.Game(black_discs=13),
        Board.from_moves(WIPEOUT),
        Board.from_moves("f5"),
    ]
    records.write(path, games)
    text = path.read_text()
    assert all(result in text for result in expected)
    assert [g.black_discs for g in records.read(path)] == [13, 64, None]


def test_pgn_in_other_hands_reads_too(tmp_path):
    """Import-format PGN as the standard allows it: headers sharing a line,
    comments over lines, annotations, numbers with the dots of a second move,
    an escape line, and a result that ends the moves with a header after it."""
    path = tmp_path / "other.pgn"
    path.write_text(
        '[Event "club"] [White "w"]\n[Result "33-30"]\n[Round "4"]\n\n'
        "1.d3 c3 {a comment\nover two lines} 2. b3 $1 b2!? ; the rest of the line\n"
        "% a line for other programs\n"
        "3. F5 A3 4. a1 4... c1 -- e3 33-30\n"
        '[Event "next"]\nF5D6 *\n'
    )
    first, second = records.read(path)
    assert first.error is None and second.error is None
    assert first.transcript() == BLACK_MUST_PASS + "e3"
    assert first.board().move_stack[-2] is None  # the pass
    assert first.black_discs == 34  # the one empty square to the winner
    assert (first.white_name, first.tags) == ("w", (("Round", "4"),))
    assert (second.event, second.transcript(), second.result) == ("next", "f5d6", None)
    records.write(tmp_path / "back.pgn", [first])
    assert (
        '[White "w"]\n[Result "33-30"]\n[Round "4"]\n1. D3 C3'
        in (tmp_path / "back.pgn").read_text()
    )


@pytest.mark.parametrize(
    "text, errors",
    [
        # A header inside the moves: the game it cuts and the rest both named.
        (
            '[Event "a"]\n1. F5 D6\n[Black "x"]\n2. C5 F4\n',
            [
                "line 3 (game 0): the header [Black ...] follows the moves with no result "
                "or blank line between them",
                "line 4 (game 1): the move number 2. comes after move 0, where 1. is due",
            ],
        ),
        # After a result, a header begins the next game, as the standard has it.
        ('[Event "a"]\n1. F5 D6 *\n[Black "x"]\n1. D3\n', [None, None]),
        ("1. F5 {open to the end", ["line 1 (game 0): the comment opened with { is not closed before the end of the file"]),
        ("{a comment}\n\n1. F5 32-32\n", [None]),
        # The moves of a game damaged in its headers still end at a blank line.
        ('[Black "x"\n1. F5\n\n1. D3\n', ['line 1 (game 0): a header is not [Name "value"]', None]),
    ],
)  # fmt: skip
def test_where_a_pgn_game_ends(tmp_path, text, errors):
    path = tmp_path / "games.pgn"
    path.write_text(text)
    read = list(records.read(path))
    assert len(read) == len(errors)
    for game, error in zip(read, errors, strict=True):
        if error is None:
            assert game.error is None
        else:
            assert (game.error or "").startswith(f"{path} {error}")


def test_a_result_after_the_moves_is_the_games_when_the_headers_give_none(tmp_path):
    path = tmp_path / "games.pgn"
    path.write_text(f"1. F5 D6\n\n{' '.join(WIPEOUT[i : i + 2] for i in range(0, 18, 2))} 64-0\n")
    first, second = records.read(path)
    assert (first.result, first.black_discs) == (None, None)
    assert (second.error, second.result, second.black_discs) == (None, "64-0", 64)


@pytest.mark.parametrize(
    "text, message",
    [
        ("1. F5 Z9", "line 5 (game 1): 'Z9' after move 1 is not a move"),
        ("1. F5\n1. F5", "line 6 (game 1): move 2 f5 is not a legal move for white"),
        ("1. F5 --", "line 5 (game 1): a pass after move 1, where white has a move"),
        ('[Black "x"\n1. F5', 'line 5 (game 1): a header is not [Name "value"]'),
        ('[Result "40-40"]\n1. F5', 'line 5 (game 1): the result "40-40" is not a count'),
        ('[TheoreticalScore "x"]', 'line 5 (game 1): the theoretical score "x" is not a count'),
        # A { never closed would swallow the moves after it: the game is damaged.
        ("1. F5 {never closed\n2. D6", "line 5 (game 1): the comment opened with { is not closed before the blank line"),
        ("1. F5 (1. D3) D6", "line 5 (game 1): a variation ( after move 1: the archive's form has none"),
        ("1. F5 D6\n5. C3", "line 6 (game 1): the move number 5. comes after move 2, where 2. is due"),
        ("1. F5 2. D6", "line 5 (game 1): the move number 2. comes after move 1, where 1. is due"),
        ('[Black "x"]\n[Black "y"]\n1. F5', "line 6 (game 1): the header Black is given twice (first on line 5)"),
        ('[Result "33-31"]\n1. F5 D6 32-32', "line 6 (game 1): the result 32-32 after the moves is not the header's \"33-31\""),
        ("1. F5 32-32 D6", "line 5 (game 1): 'D6' comes after the result 32-32 that ends the moves"),
        ("1. F5 D6 40-40", 'line 5 (game 1): the result 40-40 is not a count such as "34-30"'),
        ("1. F5 " + "x" * 100, "line 5 (game 1): '" + "x" * 80 + "... (100 characters)' after move 1"),
    ],
)  # fmt: skip
def test_a_damaged_pgn_game_is_named_and_the_rest_still_read(tmp_path, text, message):
    path = tmp_path / "games.pgn"
    path.write_text(f'[Event "a"]\n1. F5 D6\n\n[Event "b"]\n{text}\n\n[Event "c"]\n1. D3 C3\n')
    read = list(records.read(path))
    assert [g.number for g in read] == [0, 1, 2]
    assert (read[1].error or "").startswith(f"{path} {message}")
    assert [(g.transcript(), g.error) for g in (read[0], read[2])] == [
        ("f5d6", None),
        ("d3c3", None),
    ]


GGF_GAMES = (
    "(;GM[Othello]PC[NIOS]DT[2003.07.12_03:24:21.GMT]PB[one]PW[two\\]s]RE[+4.000]TI[15:00]\n"
    "TY[8]BO[8 -------- -------- -------- ---O*--- ---*O--- -------- -------- -------- *]\n"
    + "".join(f"{'BW'[i % 2]}[{m}//0.0{i}]" for i, m in enumerate(["f5", "D6", "c3", "d3", "c4"]))
    + ";)"
    # two games on a line, the second with a pass written out
    + "(;GM[Othello]PB[x]PW[y]RE[-2:r]"
    + "".join(f"{'BW'[i % 2]}[{BLACK_MUST_PASS[2 * i : 2 * i + 2]}]" for i in range(8))
    + "B[PA]W[e3];)\n"
)


def test_ggf_games_read_with_their_properties(tmp_path):
    path = tmp_path / "games.ggf"
    path.write_text(GGF_GAMES)
    first, second = records.read(path)
    assert first.error is None and second.error is None
    assert first.transcript() == "f5d6c3d3c4"
    assert (first.black_name, first.white_name, first.event) == ("one", "two]s", "NIOS")
    assert (first.date, first.year, first.result, first.black_discs) == (
        "2003.07.12_03:24:21.GMT",
        2003,
        "+4.000",
        34,
    )
    assert first.tags == (("TI", "15:00"), ("TY", "8"))
    assert first.move_times == (0.0, 0.01, 0.02, 0.03, 0.04)
    assert second.transcript() == BLACK_MUST_PASS + "e3"
    assert (second.result, second.black_discs, second.move_times) == ("-2:r", None, ())
    records.write(tmp_path / "back.ggf", [first, second])
    text = (tmp_path / "back.ggf").read_text()
    assert "PW[two\\]s]RE[+4.000]TI[15:00]TY[8]BO[8 " in text
    assert "B[f5//0]W[d6//0.01]B[c3//0.02]" in text
    assert "W[c1]B[PA]W[e3];)\n" in text
    back = list(records.read(tmp_path / "back.ggf"))
    assert [(g.moves, g.move_times) for g in back] == [
        (first.moves, first.move_times),
        (second.moves, ()),
    ]


@pytest.mark.parametrize(
    "time, seconds",
    [
        ("//1.23", 1.23),
        ("/-2.00/5.31", 5.31),  # after an evaluation
        ("//1:05", 65.0),
        ("//1:00:00.5", 3600.5),
        ("//.5", 0.5),
        ("/+4", None),  # an evaluation only
        ("", None),
        ("//abc", None),
        ("//-1", None),
        ("//nan", None),
        ("//1" + "0" * 400, None),  # no count of seconds a float holds
        ("//1:2:3:4", None),
    ],
)
def test_ggf_move_times_read_as_seconds_and_write_back(tmp_path, time, seconds):
    path = tmp_path / "times.ggf"
    path.write_text(f"(;GM[Othello]B[f5{time}]W[d6//2];)\n")
    (game,) = records.read(path)
    assert (game.error, game.transcript(), game.move_times) == (None, "f5d6", (seconds, 2.0))
    records.write(tmp_path / "back.ggf", [game])
    assert [g.move_times for g in records.read(tmp_path / "back.ggf")] == [(seconds, 2.0)]


@pytest.mark.parametrize("written", ["PA", "pass", "pa", "Pass"])
def test_a_pass_keeps_its_time_in_the_place_of_the_pass(tmp_path, written):
    path = tmp_path / "pass.ggf"
    plies = [BLACK_MUST_PASS[i : i + 2] for i in range(0, 16, 2)]
    path.write_text(
        "(;GM[Othello]"
        + "".join(f"{'BW'[i % 2]}[{m}//{i}.5]" for i, m in enumerate(plies))
        + f"B[{written}//1e3]W[e3//0.25];)"
    )
    (game,) = records.read(path)
    assert game.error is None and game.board().move_stack[8] is None
    assert game.move_times == (*(i + 0.5 for i in range(8)), None, 0.25)
    game = dataclasses.replace(game, move_times=(*game.move_times[:8], 1e-05, 12.0))
    records.write(tmp_path / "back.ggf", [game])
    assert "B[PA//0.00001]W[e3//12];)" in (tmp_path / "back.ggf").read_text()
    assert next(records.read(tmp_path / "back.ggf")).move_times == game.move_times


@pytest.mark.parametrize(
    "end, times",
    [
        ("W[e3//9]", (None, 9.0)),  # the pass left out: no time in its place
        ("B[PA//8]", ()),  # a pass with no move after it is not in the game
        ("B[PA//8]W[z9//9]", ()),  # nor one before the damage
    ],
)
def test_move_times_stay_beside_the_moves_around_passes(tmp_path, end, times):
    path = tmp_path / "pass.ggf"
    plies = [BLACK_MUST_PASS[i : i + 2] for i in range(0, 16, 2)]
    path.write_text(
        "(;GM[Othello]"
        + "".join(f"{'BW'[i % 2]}[{m}//{i}]" for i, m in enumerate(plies))
        + end
        + ";)"
    )
    (game,) = records.read(path)
    assert game.move_times == (*map(float, range(8)), *times)
    assert len(game.move_times) == len(game.board().move_stack)


@pytest.mark.parametrize(
    "times, message",
    [
        ((1.0,), "game 0: 1 move times for its 2 moves (passes included)"),
        ((1.0, -0.5), "game 0: the move time -0.5 is not a count of seconds"),
        ((math.inf, None), "game 0: the move time inf is not a count of seconds"),
    ],
)
def test_move_times_that_do_not_fit_the_moves_are_refused(tmp_path, times, message):
    game = records.Game(0, as_tuple("f5d6"), move_times=times)
    with pytest.raises(ValueError, match=re.escape(message)):
        records.write(tmp_path / "out.ggf", [game])
    assert not (tmp_path / "out.ggf").exists()


START_BOARD = "8 -------- -------- -------- ---O*--- ---*O--- -------- -------- -------- *"


@pytest.mark.parametrize(
    "game, message",
    [
        ("(;GM[Othello]B[f5]W[z9];)", "move 2 W[z9] is not a square"),
        ("(;GM[Othello]B[f5]B[d6];)", "move 2 B[d6] is black's, but white is to move"),
        ("(;GM[Othello]B[f5]W[f5];)", "move 2 f5 is not a legal move for white"),
        ("(;GM[Othello]B[f5]W[PA];)", "W[PA] after move 1: white cannot pass there"),
        ("(;GM[Chess]B[f5];)", "GM[Chess] is another game"),
        (f"(;BO[{START_BOARD[:-1]}O]W[f5];)", f"BO[{START_BOARD[:-1]}O] is not the usual start"),
        ("(;GM[Othello]B[f5] w[d6];)", "'w[d6];)' after 2 properties is not NAME[value]"),
        ("(;GM[Othello]RE[lots]B[f5];)", "RE[lots] is not a result: black's margin, such as +4"),
        ("(;GM[Othello]RE[+66]B[f5];)", "RE[+66] is a margin beyond the board's 64 discs"),
        ("(;GM[Othello]RE[+3]B[f5];)", "RE[+3] is an odd margin"),
        ("(;GM[Othello]RE[+2:x]B[f5];)", "RE[+2:x] is not a result"),
        ("(;GM[Othello]B[f5" + ";" * 100 + "];)", "move 1 B[f5" + ";" * 78 + "... (102 characters)] is not a square"),
    ],
)  # fmt: skip
def test_a_damaged_ggf_game_is_named_and_the_rest_still_read(tmp_path, game, message):
    path = tmp_path / "games.ggf"
    path.write_text(f"(;GM[Othello]B[f5];)\n{game}\n(;GM[Othello]B[d3];)\n")
    assert_only_the_middle_game_damaged(path, f"{path} game 1: {message}", "f5", "d3")


def test_a_ggf_file_cut_inside_a_game_names_it(tmp_path):
    path = tmp_path / "games.ggf"
    path.write_text("(;GM[Othello]B[f5];)\n(;GM[Othello]B[f5]W[d6")
    first, cut = records.read(path)
    assert first.error is None
    assert cut.error == f"{path} game 1: cut short by the end of the file"


def test_a_long_ggf_file_reads_across_its_buffer(tmp_path):
    games = [seeded_game(seed) for seed in range(40)]
    path = tmp_path / "many.ggf"
    records.write(path, games * 25)  # about 700 kB, many reads of the stream
    read = list(records.read(path))
    assert len(read) == 1000 and all(g.error is None for g in read)
    assert [g.board() for g in read[:40]] == games and [g.board() for g in read[-40:]] == games


@pytest.mark.parametrize(
    "properties, black_discs",
    [
        ("RE[+4.000]", 34),
        ("RE[-64]", 0),
        ("RE[+0]", 32),
        ("RE[+10:s]", 37),  # a score both sides agreed
        ("RE[-2:r]", None),  # a resignation: the margin is no count of the board
        ("RE[+12.00:t]", None),  # a time-out likewise
        ("RE[?]", None),
        ("KM[0.5]RE[+1.500]", None),  # with a komi: no count of discs
        ("KM[1]RE[+3]", None),
        ("", None),
    ],
)
def test_a_ggf_result_gives_black_discs_where_it_counts_them(tmp_path, properties, black_discs):
    path = tmp_path / "games.ggf"
    path.write_text(f"(;GM[Othello]{properties}B[f5];)")
    (game,) = records.read(path)
    assert (game.error, game.black_discs) == (None, black_discs)


@pytest.mark.parametrize(
    "date, played, day, year",
    [
        ("2005", "2005", None, 2005),
        ("2005.06.12", "2005-06-12", datetime.date(2005, 6, 12), 2005),
        ("2005.06.??", "2005-06", None, 2005),
        ("2005.??.??", "2005", None, 2005),
        ("2005.??.12", "2005", None, 2005),  # a day of no known month
        ("1999.5.1", "1999-05-01", datetime.date(1999, 5, 1), 1999),
        ("2003.11.05_12:04:48.GMT", "2003-11-05 12:04:48 GMT", datetime.date(2003, 11, 5), 2003),
        ("2004.09.18_05:54:38.MDT", "2004-09-18 05:54:38 MDT", datetime.date(2004, 9, 18), 2004),
        ("1068033888", "2003-11-05 12:04:48 UTC", datetime.date(2003, 11, 5), 2003),  # seconds
        ("945277754.5", "1999-12-15 17:09:14.500000 UTC", datetime.date(1999, 12, 15), 1999),
        # Of no form read: no day, but the year a date begins with.
        ("2005.02.30", None, None, 2005),
        ("2005.13.01", None, None, 2005),
        ("2005.06.12_25:00:00", None, None, 2005),
        ("2005 Paris", None, None, 2005),
        ("????.??.??", None, None, None),
        ("20050612", None, None, None),
        ("lots", None, None, None),
    ],
)
def test_a_records_date_reads_into_a_date_where_its_form_allows(date, played, day, year):
    game = records.Game(date=date)
    assert (None if game.played is None else str(game.played)) == played
    assert (game.played and game.played.date) == day
    assert game.year == year


TIME = datetime.time(12, 4, 48)


def test_dates_read_from_the_files_as_written(tmp_path):
    (tmp_path / "g.ggf").write_text("(;GM[Othello]DT[1068033888]B[f5];)")
    (tmp_path / "g.pgn").write_text('[Date "2005.06.??"]\n1. F5\n')
    (ggf,), (pgn,) = records.read(tmp_path / "g.ggf"), records.read(tmp_path / "g.pgn")
    assert (ggf.date, ggf.played) == ("1068033888", records.Played(2003, 11, 5, TIME, "UTC"))
    assert (pgn.date, pgn.played) == ("2005.06.??", records.Played(2005, 6))


@pytest.mark.parametrize(
    "clock, times, left",
    [
        ("TI[15:00]", [1, 2, 3, 4], [899, 898, 896, 894]),
        ("TB[1:00]TW[2:00]", [1, 2, 3, 4, 5], [59, 118, 56, 114, 51]),
        ("TB[1:00]", [1, 2, 3], [59, None, 56]),  # white's clock not given
        # An increment of 5 s a move, and the extension once the time is out.
        ("TI[0:10/0:05/1:00]", [6, 1, 20, 1], [9, 14, 54, 18]),
        # With N, an increment of no more than the move took.
        ("TI[0:10/0:05,N1]", [2, 1, 9], [10, 10, 6]),
        # 10 s for 2 moves, then the clock set to 30 s each 2 moves.
        ("TI[0:10,2//0:30,N2]", [1, 1, 2, 2, 3, 3, 4, 4], [9, 9, 30, 30, 27, 27, 30, 30]),
        ("TI[0:10]", [4, 1, None, 1, 4], [6, 9, None, 8, None]),  # unknown from an unknown time
        ("TI[0:05]", [6, 1], [-1, 4]),  # over time, and no extension
        ("TI[never]", [1, 2], None),
        ("", [1, 2], None),
    ],
)
def test_time_left_follows_the_clock_and_the_times_the_moves_took(clock, times, left):
    game = records.Game(
        0, tags=tuple(re.findall(r"([A-Z]+)\[([^]]*)\]", clock)), move_times=tuple(times)
    )
    assert game.time_left == (() if left is None else tuple(left))


def test_a_ggf_games_clock_is_read_beside_its_move_times(tmp_path):
    path = tmp_path / "clock.ggf"
    plies = [BLACK_MUST_PASS[i : i + 2] for i in range(0, 16, 2)] + ["PA", "e3"]
    path.write_text(
        "(;GM[Othello]TI[5:00//2:00]"
        + "".join(f"{'BW'[i % 2]}[{m}//{i + 1}]" for i, m in enumerate(plies))
        + ";)"
    )
    (game,) = records.read(path)
    assert game.move_times == tuple(float(i + 1) for i in range(10))
    # Black's moves took 1, 3, 5, 7, 9 (the pass too); white's 2, 4, 6, 8, 10.
    assert game.time_left == (299, 298, 296, 294, 291, 288, 284, 280, 275, 270)


@pytest.mark.parametrize(
    "name, text",
    [
        ("games.pgn", '[Event "a"]\n1. F5 D6\n'),
        ("games.txt", "f5d6\n"),
        ("games.ggf", "(;B[f5]W[d6];)"),
    ],
)
def test_a_file_that_begins_with_a_byte_order_mark_reads_as_without_it(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(b"\xef\xbb\xbf" + text.encode())
    (game,) = records.read(path)
    assert (game.error, game.transcript()) == (None, "f5d6")
    # A mark's first byte alone is a damaged line, not nothing.
    path.write_bytes(b"\xef")
    assert [g.error is not None for g in records.read(path)] == (
        [] if name.endswith("ggf") else [True]
    )
