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


def review_marks(picture, size):
    """The squares framed as best, and those crossed as played (the centre of
    each stroke)."""
    root = ET.fromstring(picture)
    unit = size / 8.5

    def square(element, *pairs):
        x, y = (sum(float(element.attrib[k]) * w for k, w in pair) for pair in pairs)
        return int(x / unit - 0.5), int(y / unit - 0.5)

    best = [
        square(r, (("x", 1), ("width", 0.5)), (("y", 1), ("height", 0.5)))
        for r in root.iter(f"{SVG}rect")
        if r.get("class") == "best"
    ]
    played = [
        square(s, (("x1", 0.5), ("x2", 0.5)), (("y1", 0.5), ("y2", 0.5)))
        for s in root.iter(f"{SVG}line")
        if s.get("class") == "played"
    ]
    return sorted(best), played


def test_a_review_frames_the_best_moves_and_crosses_the_one_played():
    board = Board.from_moves("f5d6c3")
    best, played = board.legal_moves()[:2], board.legal_moves()[-1]
    picture = kestomi.svg(board, size=300, best=iter(best), played=played)
    assert review_marks(picture, 300) == (sorted(best), [played, played])
    found, rings, _ = read(picture, 300)  # the rest of the picture as without them
    assert found["legal"] == set(board.legal_moves()) and rings == [parse_square("c3")]
    assert review_marks(kestomi.svg(board), 400) == ([], [])


@pytest.mark.parametrize(
    "marks, error, message",
    [
        ({"best": (3, 2)}, ValueError, r"squares \(x, y\) with x and y from 0 to 7, got 3"),
        ({"best": "d3"}, TypeError, "best must be squares"),
        ({"best": [(8, 0)]}, ValueError, r"got \(8, 0\)"),
        ({"played": (0, -1)}, ValueError, r"got \(0, -1\)"),
    ],
)
def test_review_marks_are_squares_on_the_board(marks, error, message):
    with pytest.raises(error, match=f"svg: .*{message}"):
        kestomi.svg(Board(), **marks)
