"""The rules of the game, written plainly for the example hosts.

Boards are 8 rows of 8 cells, board[y][x]; squares are (x, y) = (column, row).
"""

EMPTY, BLACK, WHITE = 0, 1, 2
DIRECTIONS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]


def start_board():
    board = [[EMPTY] * 8 for _ in range(8)]
    board[3][3] = board[4][4] = WHITE
    board[3][4] = board[4][3] = BLACK
    return board


def opponent(player):
    return WHITE if player == BLACK else BLACK


def flips(board, player, x, y):
    """The discs that `player` turns by playing on (x, y); empty if it is no move."""
    if board[y][x] != EMPTY:
        return []
    other = opponent(player)
    turned = []
    for dx, dy in DIRECTIONS:
        run = []
        cx, cy = x + dx, y + dy
        while 0 <= cx < 8 and 0 <= cy < 8 and board[cy][cx] == other:
            run.append((cx, cy))
            cx, cy = cx + dx, cy + dy
        if run and 0 <= cx < 8 and 0 <= cy < 8 and board[cy][cx] == player:
            turned += run
    return turned


def legal_moves(board, player):
    return [(x, y) for y in range(8) for x in range(8) if flips(board, player, x, y)]


def play(board, player, x, y):
    """Plays a legal move in place."""
    for fx, fy in flips(board, player, x, y):
        board[fy][fx] = player
    board[y][x] = player


def count(board):
    """(black discs, white discs)."""
    return sum(r.count(BLACK) for r in board), sum(r.count(WHITE) for r in board)


def turns(board):
    """The turns of a game on `board`, black first, as (player, legal moves).

    The caller plays one of the moves on `board` before asking for the next
    turn. A side without a move passes: its turn comes with no moves. The
    game is over when both sides have passed one after the other.
    """
    player, passes = BLACK, 0
    while passes < 2:
        moves = legal_moves(board, player)
        passes = 0 if moves else passes + 1
        yield player, moves
        player = opponent(player)
