"""kestomi.svg: the picture parsed back, disc by disc and mark by mark."""

import random
import xml.etree.ElementTree as ET

import pytest

import kestomi
from kestomi import BLACK, WHITE, Board, parse_square

SVG = "{http://www.w3.org/2000/svg}"


def read(picture, size):
    """The squares under each kind of mark, found from the drawn coordinates."""
    root = ET.fromstring(picture)
    assert root.tag == f"{SVG}svg" and root.get("width") == root.get("height") == f"{size:g}"
    unit = size / 8.5

    def square(x, y):
        col, row = float(x) / unit - 0.5, float(y) / unit - 0.5
        assert 0 <= col < 8 and 0 <= row < 8
        return int(col), int(row)

    found: dict[str, set] = {"disc black": set(), "disc white": set(), "legal": set()}
    rings = []
    for circle in root.iter(f"{SVG}circle"):
        where = square(circle.attrib["cx"], circle.attrib["cy"])
        if circle.attrib["class"] == "last-move":
            # A ring around the disc: drawn unfilled, wider than the disc.
            assert circle.attrib["fill"] == "none" and float(circle.attrib["r"]) > 0.42 * unit
            rings.append(where)
        else:
            found[circle.attrib["class"]].add(where)
    labels = [t.text for t in root.iter(f"{SVG}text") if t.get("class") == "coordinate"]
    return found, rings, labels


def squares_of(board, cell):
    return {(x, y) for y, row in enumerate(board.cells) for x, c in enumerate(row) if c == cell}


@pytest.mark.parametrize("seed, plies, size", [(1, 0, 400), (2, 9, 240), (3, 30, 512.5)])
def test_discs_dots_and_the_last_move_are_on_their_squares(seed, plies, size):
    rng = random.Random(seed)
    board = Board()
    for _ in range(plies):
        board.push(rng.choice(board.legal_moves()))
    found, rings, labels = read(kestomi.svg(board, size=size), size)
    assert found["disc black"] == squares_of(board, BLACK)
    assert found["disc white"] == squares_of(board, WHITE)
    assert found["legal"] == set(board.legal_moves())
    assert rings == board.move_stack[-1:]
    assert sorted(labels) == sorted("abcdefgh12345678")


def test_the_marks_can_be_left_out_and_a_pass_has_none():
    board = Board()
    for name in ["d3", "c3", "b3", "b2", "f5", "a3", "a1", "c1"]:
        board.push(parse_square(name))
    found, rings, _ = read(kestomi.svg(board, legal=False, last_move=False), 400)
    assert found["legal"] == set() and rings == []
    assert found["disc black"] == squares_of(board, BLACK)
    board.push_pass()
    found, rings, _ = read(board._repr_svg_(), 400)
    assert rings == [] and found["legal"] == set(board.legal_moves()) != set()


@pytest.mark.parametrize("size", [0, -5, "400", True, float("nan")])
def test_size_is_a_positive_number(size):
    with pytest.raises(ValueError, match="svg: size must be a positive number of pixels"):
        kestomi.svg(Board(), size=size)


@pytest.mark.parametrize("board", [Board().cells, "---" * 22, None])
def test_only_a_board_is_drawn(board):
    with pytest.raises(
        TypeError, match=f"svg: expected a kestomi.Board, got {type(board).__name__}"
    ):
        kestomi.svg(board)
