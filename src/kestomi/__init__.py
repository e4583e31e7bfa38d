"""The game for host programs: a board with the rules, the engine's answer,
a picture of the board, and the AI data file's life.

    import kestomi
    board = kestomi.Board()
    board.push(kestomi.parse_square("d3"))
"""

from ._board import Board, IllegalMoveError, Outcome
from ._data import ai_data
from ._engine import BestMoves
from ._picture import svg
from ._squares import BLACK, EMPTY, WHITE, Square, parse_square, square_name
from ._version import __version__

__all__ = [
    "BLACK",
    "BestMoves",
    "EMPTY",
    "WHITE",
    "Board",
    "IllegalMoveError",
    "Outcome",
    "Square",
    "__version__",
    "ai_data",
    "parse_square",
    "square_name",
    "svg",
]
