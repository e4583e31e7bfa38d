"""The game for host programs: a board with the rules, the engine's answer,
a picture of the board, and the AI data file's life.

    import kestomi
    board = kestomi.Board()
    board.push(kestomi.parse_square("d3"))
"""

from kestomi._version import __version__
from kestomi.datafile.ai_data import AIData, ai_data
from kestomi.datafile.format import DEFAULT_MAX_FILE_SIZE
from kestomi.engine.service import (
    Analysis,
    AsyncEngine,
    Engine,
    EngineError,
    EngineTerminatedError,
    Limit,
    PlayResult,
)
from kestomi.game.board import Board, IllegalMoveError, Outcome
from kestomi.game.picture import svg
from kestomi.game.score import Score
from kestomi.game.search import BestMoves
from kestomi.game.squares import BLACK, EMPTY, WHITE, Square, parse_square, square_name
from kestomi.game.words import describe_value

__all__ = [
    "AIData",
    "Analysis",
    "AsyncEngine",
    "BLACK",
    "BestMoves",
    "DEFAULT_MAX_FILE_SIZE",
    "EMPTY",
    "WHITE",
    "Board",
    "Engine",
    "EngineError",
    "EngineTerminatedError",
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
