"""The game by its own rules written plainly, for the search of
_kestomi_rules: a brute force over kestomi.Board (passes as the board plays
them), and a depth-limited minimax with passes over the evaluation of
reference.py or another one."""

from reference import BLACK, WHITE, evaluate, legal_moves, opponent, play

from kestomi import Board


def masks(cells):
    """(black, white) as bit masks, bit y*8+x, of rows of cells."""
    black = white = 0
    for y, row in enumerate(cells):
        for x, cell in enumerate(row):
            if cell == BLACK:
                black |= 1 << (y * 8 + x)
            elif cell == WHITE:
                white |= 1 << (y * 8 + x)
    return black, white


def final_value(black, white):
    """A finished game with these counts: the empty squares go to the winner."""
    if black > white:
        return 100000.0 + 64 - 2 * white
    if white > black:
        return -(100000.0 + 64 - 2 * black)
    return 0.0


def game_value(board: Board, memo: dict) -> float:
    """The exact value of the game from `board`, played out in full."""
    text = str(board)
    if text not in memo:
        if board.is_game_over():
            memo[text] = final_value(*board.count())
        elif board.must_pass():
            board.push_pass()
            memo[text] = game_value(board, memo)
            board.pop()
        else:
            values = []
            for move in board.legal_moves():
                board.push(move)
                values.append(game_value(board, memo))
                board.pop()
            memo[text] = max(values) if board.turn == BLACK else min(values)
    return memo[text]


def solved(board: Board):
    """(value, every best move as y*8+x in row-major order) by the brute force."""
    memo: dict = {}
    values = {}
    for x, y in board.legal_moves():
        board.push((x, y))
        values[y * 8 + x] = game_value(board, memo)
        board.pop()
    if not values:
        return game_value(board, memo), []
    best = max(values.values()) if board.turn == BLACK else min(values.values())
    return best, sorted(s for s, v in values.items() if v == best)


def minimax(cells, player, depth, static=evaluate):
    """(value, every best move as y*8+x in row-major order) of a plain
    minimax by the game's rules: a pass does not count against the depth,
    and a leaf whose side must pass is evaluated for the other side, by
    `static(cells, side)` from black's side (the seed's evaluation unless
    another is given)."""
    moves = legal_moves(cells, player)
    if not moves and not legal_moves(cells, opponent(player)):
        return final_value(*counts(cells)), []
    if depth == 0:
        return static(cells, player if moves else opponent(player)), []
    if not moves:
        return minimax(cells, opponent(player), depth, static)[0], []
    values = {
        y * 8 + x: minimax(play(cells, player, x, y, turned), opponent(player), depth - 1, static)[
            0
        ]
        for x, y, turned in moves
    }
    best = max(values.values()) if player == BLACK else min(values.values())
    return best, sorted(s for s, v in values.items() if v == best)


def counts(cells):
    flat = [cell for row in cells for cell in row]
    return flat.count(BLACK), flat.count(WHITE)
