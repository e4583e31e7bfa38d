"""What the package's search left in an AI data file."""

import warnings

import _kestomi_rules
from kestomi import evaluation as learned_weights

# The search by the game's rules keeps its entries under the position key
# with this mixed in, apart from the seed search's.
RULES_KEY_SALT = 0x6A09E667F3BCC909


def learned_salt():
    """What the learned search mixes into the position key (its constant
    and the loaded weights' digest): read off the one entry a search of
    depth 1 of the start leaves, under the module's keys as they stand."""
    hooks = _kestomi_rules._testing
    learned_weights.load()
    board = [[0] * 8 for _ in range(8)]
    board[3][3] = board[4][4] = 2
    board[3][4] = board[4][3] = 1
    black, white = (1 << 28 | 1 << 35), (1 << 27 | 1 << 36)
    hooks.table_clear()
    _kestomi_rules.search(black, white, 1, 1, evaluation="learned")
    (key,) = hooks.table_keys()
    hooks.table_clear()
    return key ^ hooks.position_key(board, 1)


def stored_entry(path, board, evaluation="learned"):
    """The entry of `board` in the AI data file at `path`, as the package's
    search over `evaluation` stored it; None when there is none. The file
    must load without a warning."""
    hooks = _kestomi_rules._testing
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi_rules.init(str(path))  # the file's keys
        salt = RULES_KEY_SALT if evaluation == "seed" else learned_salt()
        _kestomi_rules.init(str(path))  # its entries, in the table the salt took
    return hooks.table_entry(hooks.position_key(board.cells, board.turn) ^ salt)
