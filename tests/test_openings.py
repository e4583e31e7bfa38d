"""The opening a game follows: the longest named line, under the board's symmetries."""

import pytest

from kestomi import Board
from kestomi.game.openings import SYMMETRIES, named_lines
from kestomi.game.squares import parse_square, square_name


def mapped(line, first):
    """A line from c4 as a game opened on `first` plays it."""
    symmetry = SYMMETRIES[first]
    squares = (parse_square(line[i : i + 2]) for i in range(0, len(line), 2))
    return "".join(square_name(symmetry(*square)) for square in squares)


@pytest.mark.parametrize(
    "moves, opening",
    [
        ("c4e3f6e6f5", ("Tiger", 5)),
        ("f5d6c3d3c4", ("Tiger", 5)),  # half a turn
        ("d3c5f6f5e6", ("Tiger", 5)),  # the a1-h8 diagonal
        ("e6f4c3c4d3", ("Tiger", 5)),  # the h1-a8 diagonal
        ("f5d6c3d3c4f4c5b3c2", ("Rose-Bill", 9)),
        ("f5d6c3d3c4f4c5b3c2e3", ("Rose-Bill", 9)),  # beyond the line: still the line
        ("f5d6c3d3c4f4c5b3c2e6", ("Tamenori", 10)),  # a longer line that goes on from it
        ("c4e3f6e6", ("Perpendicular Opening", 2)),  # short of Tiger: the line before
        ("c4c3d3c5b3", ("Snake/Peasant", 5)),  # several names, as the list gives them
        ("c4", None),
        ("", None),
    ],
)
def test_a_game_is_named_by_the_longest_line_it_follows(moves, opening):
    assert Board.from_moves(moves).opening() == opening


def test_every_listed_line_is_named_as_itself_from_each_first_move():
    lines = named_lines()
    assert len(lines) == 77
    for line, name in lines.items():
        for first in SYMMETRIES:
            board = Board.from_moves(mapped(line, first))  # legal under the symmetry too
            assert board.opening() == (name, len(line) // 2), (line, first)


def test_a_board_made_from_a_position_names_no_opening():
    board = Board.from_string(str(Board.from_moves("c4e3f6e6f5")))
    assert board.opening() is None
