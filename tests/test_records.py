"""Game records: transcripts on a board, transcript files and .wtb databases,
written and read back, with damaged records named and skipped."""

import dataclasses
import datetime
import os
import random
import re
import socket
import struct

import pytest
from positions import random_game

import _kestomi_rules
from kestomi import Board, IllegalMoveError, parse_square, records

# Black has no move after these eight moves and passes; white plays e3 next.
BLACK_MUST_PASS = "d3c3b3b2f5a3a1c1"


@pytest.mark.parametrize(
    "text",
    ["f5d6c3d3c4", "F5 D6 c3 D3 c4", " f5d6\tc3 d3c4\n", "f5 d6c3d 3c4"],
)
def test_transcripts_read_in_either_case_with_or_without_spaces(text):
    board = Board.from_moves(text)
    expected = Board()
    for name in ["f5", "d6", "c3", "d3", "c4"]:
        expected.push(parse_square(name))
    assert board == expected
    assert board.transcript() == "f5d6c3d3c4"


def test_passes_are_implied_and_left_out_of_the_transcript():
    board = Board.from_moves(BLACK_MUST_PASS + "e3")
    assert board.move_stack[-2:] == [None, parse_square("e3")]
    assert board.transcript() == BLACK_MUST_PASS + "e3"


def test_random_games_round_trip_through_transcripts():
    rng = random.Random(7)
    for _ in range(20):
        board = random_game(rng)
        assert Board.from_moves(board.transcript()) == board
        assert Board.from_moves(board.transcript()).move_stack == board.move_stack


@pytest.mark.parametrize(
    "text, message",
    [
        ("f5d6z9", r"move 3 'z9' is not a square"),
        ("f5d6c3d3c", r"move 5 'c' is not a square"),
        ("f5f5", r"move 2 f5 is not a legal move for white; legal moves: "),
        ("d3c3b3d2e1d6d7e3f4a1", r"move 10 a1 .*the game is over"),
    ],
)
def test_an_illegal_move_is_named_with_its_number(text, message):
    with pytest.raises(IllegalMoveError, match=message):
        Board.from_moves(text)


@pytest.fixture
def games():
    rng = random.Random(3)
    full = [random_game(rng) for _ in range(3)]
    return [*full, Board.from_moves(BLACK_MUST_PASS + "e3"), random_game(rng, plies=9)]


@pytest.mark.parametrize("name", ["games.txt", "games.wtb", "GAMES.WTB"])
def test_files_written_read_back_the_same_games(tmp_path, games, name):
    path = tmp_path / name
    assert records.write(path, games) == len(games)
    read = list(records.read(path))
    assert [g.error for g in read] == [None] * len(games)
    assert [g.number for g in read] == list(range(len(games)))
    assert [g.board() for g in read] == games
    assert [g.transcript() for g in read] == [b.transcript() for b in games]


def test_a_database_keeps_its_game_fields_and_header(tmp_path, games):
    path = tmp_path / "games.wtb"
    game = records.Game(
        moves=tuple(m for m in games[0].move_stack if m),
        tournament=513,
        black_player=1000,
        white_player=7,
        black_discs=40,
        theoretical_score=36,
    )
    records.write_wthor(path, [game, games[1]], year=1999)
    data = path.read_bytes()
    assert len(data) == 16 + 2 * 68
    assert struct.unpack_from("<IHH4B", data, 4) == (2, 0, 1999, 8, 0, 0, 0)
    first, second = records.read(path)
    assert (first.tournament, first.black_player, first.white_player) == (513, 1000, 7)
    assert (first.black_discs, first.theoretical_score) == (40, 36)
    assert second.black_discs == second.theoretical_score == games[1].count()[0]


def test_the_first_move_f5_is_stored_as_56(tmp_path):
    path = tmp_path / "one.wtb"
    records.write(path, [Board.from_moves("f5d6")])
    assert path.read_bytes()[16 + 8 : 16 + 11] == bytes([56, 64, 0])


def test_transcript_files_skip_blank_lines_and_comments(tmp_path):
    path = tmp_path / "games.txt"
    path.write_text("# an archive\n\nf5d6 # the opening\n   \nd3c3  \n#f5\n")
    read = list(records.read(path))
    assert [(g.number, g.transcript(), g.error) for g in read] == [
        (0, "f5d6", None),
        (1, "d3c3", None),
    ]


def test_a_damaged_transcript_is_named_and_the_rest_still_read(tmp_path):
    path = tmp_path / "games.txt"
    path.write_text("f5d6\nf5d6d6\nf5q1\nd3\n")
    read = list(records.read(path))
    assert [g.transcript() for g in read] == ["f5d6", "f5d6", "f5", "d3"]
    assert read[0].error is None and read[3].error is None
    assert read[1].error == f"{path} line 2 (game 1): move 3 d6 is not a legal move for black"
    assert read[2].error == f"{path} line 3 (game 2): move 2 'q1' is not a square"


def put_move(data, game, ply, code):
    data[16 + 68 * game + 8 + ply - 1] = code


@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda d: put_move(d, 1, 3, 99), "game 1: move 3 is 99, not a square (11 to 88)"),
        (lambda d: put_move(d, 1, 3, 44), "game 1: move 3 d4 is not a legal move for black"),
        (lambda d: put_move(d, 1, 10, 0), "game 1: a move follows the end of the moves at move 10"),
    ],
)
def test_a_damaged_database_game_is_named_and_the_rest_still_read(tmp_path, games, damage, message):
    path = tmp_path / "games.wtb"
    records.write(path, games)
    data = bytearray(path.read_bytes())
    damage(data)
    path.write_bytes(data)
    read = list(records.read(path))
    assert [g.number for g in read] == list(range(len(games)))
    assert read[1].error == f"{path} {message}"
    assert [g.board() for i, g in enumerate(read) if i != 1] == games[:1] + games[2:]
    assert all(g.error is None for i, g in enumerate(read) if i != 1)


def test_a_cut_database_names_what_is_missing(tmp_path, games):
    path = tmp_path / "games.wtb"
    records.write(path, games)
    whole = path.read_bytes()
    path.write_bytes(whole[: 16 + 68 * 2 + 30])
    read = list(records.read(path))
    assert [g.error for g in read[:2]] == [None, None]
    assert read[2].error == f"{path} game 2: cut short: 30 bytes of 68"
    path.write_bytes(whole[: 16 + 68 * 2])
    read = list(records.read(path))
    assert (
        read[2].error
        == f"{path} game 2: the header counts {len(games)} games, the file ends after 2"
    )


@pytest.mark.parametrize(
    "header, message",
    [
        (b"\x14\x1a\x01\x01", "the header is cut short: 4 bytes of 16"),
        (struct.pack("<4BIHH4B", 20, 26, 1, 1, 0, 0, 2026, 10, 0, 0, 0), "a board size of 10"),
    ],
)
def test_a_damaged_database_header_is_refused(tmp_path, header, message):
    path = tmp_path / "games.wtb"
    path.write_bytes(header)
    with pytest.raises(records.RecordFileError, match=message):
        records.read(path)


def test_a_game_without_moves_is_kept_by_a_database_only(tmp_path):
    records.write(tmp_path / "empty.wtb", [Board()])
    assert [g.board() for g in records.read(tmp_path / "empty.wtb")] == [Board()]
    with pytest.raises(ValueError, match="game 1 has no moves"):
        records.write(tmp_path / "empty.txt", [Board.from_moves("f5"), Board()])
    assert not (tmp_path / "empty.txt").exists()


def test_a_damaged_game_is_not_written(tmp_path):
    with pytest.raises(ValueError, match="a damaged game cannot be written: bad"):
        records.write(tmp_path / "out.txt", [records.Game(moves=(), error="bad")])
    assert not (tmp_path / "out.txt").exists()


def names_file(path, names, size, count=None):
    """A players' (20-byte records) or tournaments' (26) file, as the archive's."""
    count = len(names) if count is None else count
    # The date, no games, the names' count; year and board size 0 in a names file.
    header = struct.pack("<4BIHH4B", 20, 25, 1, 1, 0, count, 0, 0, 0, 0, 0)
    path.write_bytes(header + b"".join(n.ljust(size, b"\0") for n in names))


@pytest.fixture
def named_database(tmp_path, games):
    """Two games of players 1 and 2 and 2 and 0 at tournaments 1 and 0, with
    names files beside them named as the archive names them."""
    first, second = (tuple(m for m in g.move_stack if m) for g in games[:2])
    records.write_wthor(
        tmp_path / "WTH_2005.wtb",
        [records.Game(moves=first, tournament=1, black_player=1, white_player=2),
         records.Game(moves=second, tournament=0, black_player=2, white_player=0)],
        year=2005,
    )  # fmt: skip
    names_file(tmp_path / "WTHOR.JOU", [b"Vinar Matt", "Öberg Åsa".encode("latin-1"), b"Low"], 20)
    names_file(tmp_path / "wthor.trn", [b"Open de Paris", b"Australian National"], 26)
    return tmp_path / "WTH_2005.wtb"


def test_a_database_reads_the_names_beside_it(named_database):
    first, second = records.read(named_database)
    assert (first.black_name, first.white_name, first.event) == (
        "Öberg Åsa",
        "Low",
        "Australian National",
    )
    assert (second.black_name, second.white_name, second.event) == (
        "Low",
        "Vinar Matt",
        "Open de Paris",
    )
    assert first.date == "2005" and first.year == 2005


def test_names_files_can_be_named_and_a_number_beyond_them_has_no_name(tmp_path, named_database):
    names_file(tmp_path / "others.jou", ["Ünal".encode(), b"B"], 20)
    first, second = records.read(named_database, players=tmp_path / "others.jou")
    assert (first.black_name, first.white_name, second.white_name) == ("B", None, "Ünal")
    assert first.event == "Australian National"  # still the one beside it
    (tmp_path / "WTHOR.JOU").unlink()
    (tmp_path / "wthor.trn").unlink()
    assert {g.black_name for g in records.read(named_database)} == {None}


@pytest.mark.parametrize(
    "content, message",
    [
        (lambda p: p.write_bytes(b"\x14\x19"), "the header is cut short: 2 bytes of 16"),
        (
            lambda p: names_file(p, [b"A", b"B"], 20, count=3),
            "the header counts 3 players, the file holds 2 whole records of 20 bytes",
        ),
    ],
)
def test_a_damaged_names_file_is_refused_by_name(named_database, content, message):
    content(named_database.parent / "WTHOR.JOU")
    with pytest.raises(records.RecordFileError, match=f"WTHOR.JOU: {message}"):
        records.read(named_database)


def names_of(path, size):
    """The names file at `path`: its header's count and its records, cut at their zeros."""
    data = path.read_bytes()
    records = [data[i : i + size] for i in range(16, len(data), size)]
    return struct.unpack_from("<H", data, 8)[0], [r.split(b"\0", 1)[0] for r in records]


def test_a_database_written_beside_names_files_adds_its_names_and_keeps_theirs(
    tmp_path, named_database, games
):
    """The archive's layout: one players' and one tournaments' file for the
    databases of every year in the directory."""
    players, tournaments = tmp_path / "WTHOR.JOU", tmp_path / "wthor.trn"
    before = players.read_bytes()
    first, second = (tuple(m for m in g.move_stack if m) for g in games[2:4])
    new = [
        records.Game(0, first, black_name="Low", white_name="Nyström Per", event="Paris Open"),
        records.Game(1, second, white_name="Öberg Åsa", event="Australian National"),
    ]
    path = tmp_path / "WTH_2006.wtb"
    assert records.write(path, new) == 2
    assert names_of(players, 20) == (
        5,
        [
            b"Vinar Matt",
            "Öberg Åsa".encode("latin-1"),
            b"Low",
            "Nyström Per".encode("latin-1"),
            b"",
        ],
    )
    assert players.read_bytes()[16:].startswith(before[16:])
    assert names_of(tournaments, 26) == (
        3,
        [b"Open de Paris", b"Australian National", b"Paris Open"],
    )
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "WTHOR.JOU", "WTH_2005.wtb", "WTH_2006.wtb", "wthor.trn"
    ]  # fmt: skip
    read = list(records.read(path))
    assert [(g.black_player, g.white_player, g.tournament) for g in read] == [(2, 3, 2), (4, 1, 1)]
    assert [(g.black_name, g.white_name, g.event) for g in read] == [
        (n.black_name, n.white_name, n.event) for n in new
    ]
    assert [g.moves for g in read] == [first, second]
    # The older year reads the same names, and writing again adds none.
    assert [g.black_name for g in records.read(named_database)] == ["Öberg Åsa", "Low"]
    after = players.read_bytes(), tournaments.read_bytes()
    records.write_wthor(path, read, date=datetime.date(2030, 1, 1))
    assert (players.read_bytes(), tournaments.read_bytes()) == after


def test_names_files_can_be_named_when_written(tmp_path, games):
    moves = tuple(m for m in games[0].move_stack if m)
    game = records.Game(0, moves, black_name="A", white_name="B", event="C")
    named = {"players": tmp_path / "p.jou", "tournaments": tmp_path / "t.trn"}
    records.write_wthor(tmp_path / "games.wtb", [game], **named)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["games.wtb", "p.jou", "t.trn"]
    (read,) = records.read(tmp_path / "games.wtb", **named)
    assert (read.black_name, read.white_name, read.event) == ("A", "B", "C")


LONGEST_PLAYER = "Ö" * 20  # 20 bytes in Latin-1, a record's whole width


NOT_WRITTEN = "cannot be written to WTHOR"


@pytest.mark.parametrize(
    "names, message",
    [
        ({"black_name": "Łukasz"}, f"black's name 'Łukasz' {NOT_WRITTEN}.JOU: 'Ł' is not in Latin-1, the single-byte encoding of the archive's names files"),
        ({"white_name": LONGEST_PLAYER + "x"}, f"white's name '{LONGEST_PLAYER}x' {NOT_WRITTEN}.JOU: it takes 21 bytes, and a record of players holds 20"),
        ({"event": "E" * 27}, f"the event '{'E' * 27}' {NOT_WRITTEN}.TRN: it takes 27 bytes, and a record of tournaments holds 26"),
        ({"black_name": "Low "}, f"black's name 'Low ' {NOT_WRITTEN}.JOU: it would read back as 'Low'"),
        ({"black_name": "a\0b"}, f"black's name 'a\\x00b' {NOT_WRITTEN}.JOU: it would read back as 'a'"),
        # Its bytes read as UTF-8, which the reader tries first.
        ({"black_name": "Ã©"}, f"black's name 'Ã©' {NOT_WRITTEN}.JOU: it would read back as 'é'"),
    ],
)  # fmt: skip
def test_a_name_the_names_files_cannot_hold_is_refused_and_nothing_written(
    tmp_path, games, names, message
):
    # Names as wide as their records are written, with no zero after them.
    fine = records.Game(0, black_name=LONGEST_PLAYER, white_name="B", event="E" * 26)
    moves = tuple(m for m in games[0].move_stack if m)
    bad = dataclasses.replace(fine, number=1, moves=moves, **names)
    with pytest.raises(ValueError, match=re.escape(f"game 1: {message}") + "$"):
        records.write(tmp_path / "games.wtb", [fine, bad])
    assert list(tmp_path.iterdir()) == []
    records.write(tmp_path / "games.wtb", [fine])
    (read,) = records.read(tmp_path / "games.wtb")
    assert (read.black_name, read.event) == (LONGEST_PLAYER, "E" * 26)


def test_a_database_takes_its_games_year_and_refuses_several(tmp_path):
    path = tmp_path / "games.wtb"
    records.write(
        path, [records.Game(date="1999.05.01"), records.Game(), records.Game(date="1999")]
    )
    assert {g.date for g in records.read(path)} == {"1999"}
    with pytest.raises(
        ValueError, match="the games are of 3 years, 1998 to 2001, .* give the year"
    ):
        records.write(path, [records.Game(date=d) for d in ("2001", "1998.1.1", "2000", "1998")])
    records.write_wthor(path, [records.Game(date="2001"), records.Game(date="1998")], year=2001)
    assert {g.year for g in records.read(path)} == {2001}


# Black takes every disc in nine moves: 13-0 with 51 squares empty.
WIPEOUT = "f5d6c5f4e7f6g5e6e3"


@pytest.mark.parametrize(
    "black, white, archive",
    [(13, 0, 64), (20, 30, 20), (30, 30, 32), (31, 31, 32), (40, 24, 40), (0, 9, 0)],
)
def test_the_archive_gives_the_empty_squares_to_the_winner(black, white, archive):
    from kestomi.records.game import archive_count

    assert archive_count(black, white) == archive


def test_a_database_written_from_boards_counts_a_finished_game_as_the_archive(tmp_path):
    boards = [Board.from_moves(WIPEOUT), Board.from_moves("f5d6")]
    records.write(tmp_path / "games.wtb", boards)
    finished, going_on = records.read(tmp_path / "games.wtb")
    assert (finished.black_discs, finished.theoretical_score) == (64, 64)
    assert going_on.black_discs == 3  # a game not over keeps the discs on its board


@pytest.mark.parametrize(
    "asked, wanted",
    [
        ({}, [0, 1, 2]),
        ({"player": "vinar"}, [0, 2]),
        ({"player": "  LOW  "}, [1, 2]),
        ({"player": "Nobody"}, []),
        ({"event": "australian"}, [0, 1]),
        ({"year": 2005}, [0]),
        ({"player": "low", "event": "open"}, [2]),
    ],
)
def test_games_are_picked_by_player_event_and_year(asked, wanted):
    games = [
        records.Game(0, black_name="Vinar Matt", white_name="X", event="Australian", date="2005"),
        records.Game(1, black_name="Low Gene", event="Australian National", date="2004.1.2"),
        records.Game(2, black_name="Low  Gene", white_name="Vinar Matt", event="Open"),
    ]
    assert [g.number for g in games if records.matches(g, **asked)] == wanted


def replayed_in_python(codes):
    """A record's moves as the rules read them square by square, or None."""
    board, moves = Board(), list[tuple[int, int]]()
    for ply, code in enumerate(codes):
        if code == 0:
            return None if any(codes[ply:]) else tuple(moves)
        row, column = divmod(code, 10)
        if not (1 <= row <= 8 and 1 <= column <= 8):
            return None
        if board.must_pass():
            board.push_pass()
        if not board.is_legal((column - 1, row - 1)):
            return None
        board.push((column - 1, row - 1))
        moves.append((column - 1, row - 1))
    return tuple(moves)


def test_the_engines_replay_of_a_record_agrees_with_the_rules():
    rng = random.Random(11)
    for _ in range(400):
        game = random_game(rng, plies=rng.choice([5, 30, 60]))
        moves = [m for m in game.move_stack if m is not None]
        codes = bytearray(10 * (y + 1) + x + 1 for x, y in moves)
        codes = codes.ljust(60, b"\0")
        if rng.random() < 0.7:  # damage a code: no square, another square, an early end
            codes[rng.randrange(len(codes))] = rng.choice([0, rng.randrange(100), 11, 88])
        assert _kestomi_rules.replay_record(bytes(codes)) == replayed_in_python(codes)


def make_fifo(path):
    os.mkfifo(path)
    return "a FIFO"


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(str(path))
    return "a socket"


def make_device_link(path):
    path.symlink_to(os.devnull)
    return "a character device"


@pytest.mark.parametrize("make", [make_fifo, make_socket, make_device_link])
@pytest.mark.parametrize(
    "name, use",
    [
        ("games.pgn", lambda path, wtb: list(records.read(path))),
        ("games.ggf", lambda path, wtb: list(records.read(path))),
        ("games.txt", lambda path, wtb: list(records.read(path))),
        ("games.wtb", lambda path, wtb: list(records.read(path))),
        ("WTHOR.JOU", lambda path, wtb: list(records.read(wtb))),
        ("wthor.trn", lambda path, wtb: list(records.read(wtb))),
        ("given.jou", lambda path, wtb: list(records.read(wtb, players=path))),
        ("given.trn", lambda path, wtb: list(records.read(wtb, tournaments=path))),
        ("names.jou", lambda path, wtb: records.read_names(path, 20, "players")),
        # A writer reads the names files it adds to.
        ("WTHOR.JOU", lambda path, wtb: records.write(wtb, [records.Game(black_name="A")])),
    ],
)
def test_a_record_file_that_is_no_regular_file_is_refused_by_name(tmp_path, name, use, make):
    """Opening a FIFO would wait for a writer for good; a device would be read blind."""
    wtb = tmp_path / "sound.wtb"
    records.write(wtb, [Board.from_moves("f5d6")])
    path = tmp_path / name
    kind = make(path)
    with pytest.raises(OSError, match=f"is {kind}, not a regular file") as raised:
        use(path, wtb)
    assert raised.value.filename == str(path)
