"""What the package's search left in an AI data file."""

import warnings

import _kestomi_rules

# The search by the game's rules keeps its entries under the position key
# with this mixed in, apart from the seed search's.
RULES_KEY_SALT = 0x6A09E667F3BCC909


def stored_entry(path, board):
    """The entry of `board` in the AI data file at `path`, as the package's
    search stored it; None when there is none. The file must load without a
    warning."""
    hooks = _kestomi_rules._testing
    hooks.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi_rules.init(str(path))
    return hooks.table_entry(hooks.position_key(board.cells, board.turn) ^ RULES_KEY_SALT)
