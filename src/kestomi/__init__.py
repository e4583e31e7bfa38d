"""The game for host programs: a board with the rules, the engine's answer,
a picture of the board, and the AI data file's life.

    import kestomi
    board = kestomi.Board()
    board.push(kestomi.parse_square("d3"))
"""

from ._board import Board, IllegalMoveError, Outcome
from ._data import AIData, ai_data
from ._engine import BestMoves
from ._picture import svg
from ._score import Score
from ._service import Analysis, AsyncEngine, Engine, EngineError, Limit, PlayResult
from ._squares import BLACK, EMPTY, WHITE, Square, parse_square, square_name
from ._values import describe_value
from ._version import __version__

__all__ = [
    "AIData",
    "Analysis",
    "AsyncEngine",
    "BLACK",
    "BestMoves",
    "EMPTY",
    "WHITE",
    "Board",
    "Engine",
    "EngineError",
    "IllegalMoveError",
    "Limit",
    "Outcome",
    "PlayResult",
    "Score",
    "Square",
    "__version__",
    "ai_data",
    "describe_value",
    "parse_square",
    "square_name",
    "svg",
]
