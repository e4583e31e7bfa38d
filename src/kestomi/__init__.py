"""The game for host programs: a board with the rules, the engine's answer,
a picture of the board, and the AI data file's life.

    import kestomi
    board = kestomi.Board()
    board.push(kestomi.parse_square("d3"))
"""

import importlib

# Type checkers take a name TYPE_CHECKING for true, as they take typing's;
# importing typing itself would cost the start-up a few milliseconds.
TYPE_CHECKING = False
if TYPE_CHECKING:  # what type checkers and editors see; at run time each name comes when first used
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
    from kestomi.evaluation.choice import EVALUATIONS
    from kestomi.game.board import Board, IllegalMoveError, Outcome
    from kestomi.game.picture import svg
    from kestomi.game.score import Score
    from kestomi.game.search import BestMoves
    from kestomi.game.squares import BLACK, EMPTY, WHITE, Square, parse_square, square_name
    from kestomi.game.words import describe_value

# Where each public name lives. The engine, the records and the tools pull in
# a good deal; a program that imports the package for a Board should not wait
# for them.
_HOMES = {
    "__version__": "kestomi._version",
    "AIData": "kestomi.datafile.ai_data",
    "ai_data": "kestomi.datafile.ai_data",
    "DEFAULT_MAX_FILE_SIZE": "kestomi.datafile.format",
    "EVALUATIONS": "kestomi.evaluation.choice",
    "Analysis": "kestomi.engine.service",
    "AsyncEngine": "kestomi.engine.service",
    "Engine": "kestomi.engine.service",
    "EngineError": "kestomi.engine.service",
    "EngineTerminatedError": "kestomi.engine.service",
    "Limit": "kestomi.engine.service",
    "PlayResult": "kestomi.engine.service",
    "Board": "kestomi.game.board",
    "IllegalMoveError": "kestomi.game.board",
    "Outcome": "kestomi.game.board",
    "svg": "kestomi.game.picture",
    "Score": "kestomi.game.score",
    "BestMoves": "kestomi.game.search",
    "BLACK": "kestomi.game.squares",
    "EMPTY": "kestomi.game.squares",
    "WHITE": "kestomi.game.squares",
    "Square": "kestomi.game.squares",
    "parse_square": "kestomi.game.squares",
    "square_name": "kestomi.game.squares",
    "describe_value": "kestomi.game.words",
}


def __getattr__(name: str) -> object:
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module 'kestomi' has no attribute {name!r}")
    value = getattr(importlib.import_module(home), name)
    globals()[name] = value  # once found, an attribute like any other
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *__all__})


__all__ = [
    "AIData",
    "Analysis",
    "AsyncEngine",
    "BLACK",
    "BestMoves",
    "DEFAULT_MAX_FILE_SIZE",
    "EMPTY",
    "EVALUATIONS",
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
