"""The move rule, the evaluation and the search written plainly, square by
square: the oracle that the engine's bitboard code is checked against."""

EMPTY, BLACK, WHITE = 0, 1, 2
DX = [1, 1, 0, -1, -1, -1, 0, 1]
DY = [0, 1, 1, 1, 0, -1, -1, -1]
SCORES = [
    [100, -20, 10, 5, 5, 10, -20, 100],
    [-20, -50, -2, -2, -2, -2, -50, -20],
    [10, -2, -1, -1, -1, -1, -2, 10],
    [5, -2, -1, -1, -1, -1, -2, 5],
    [5, -2, -1, -1, -1, -1, -2, 5],
    [10, -2, -1, -1, -1, -1, -2, 10],
    [-20, -50, -2, -2, -2, -2, -50, -20],
    [100, -20, 10, 5, 5, 10, -20, 100],
]
INT32_MIN = -(2**31)


def opponent(player):
    return WHITE if player == BLACK else BLACK


def flips(board, player, x, y):
    """The discs `player` turns on (x, y): by direction, each run outward."""
    if board[y][x] != EMPTY:
        return []
    other = opponent(player)
    turned = []
    for dx, dy in zip(DX, DY, strict=True):
        run = []
        cx, cy = x + dx, y + dy
        while 0 <= cx < 8 and 0 <= cy < 8 and board[cy][cx] == other:
            run.append((cx, cy))
            cx, cy = cx + dx, cy + dy
        if run and 0 <= cx < 8 and 0 <= cy < 8 and board[cy][cx] == player:
            turned += run
    return turned


def legal_moves(board, player):
    """[(x, y, flips)] in row-major order."""
    moves = []
    for y in range(8):
        for x in range(8):
            turned = flips(board, player, x, y)
            if turned:
                moves.append((x, y, turned))
    return moves


def play(board, player, x, y, turned):
    after = [row[:] for row in board]
    after[y][x] = player
    for fx, fy in turned:
        after[fy][fx] = player
    return after


def evaluate(board, side):
    black = white = black_weight = white_weight = 0
    for y in range(8):
        for x in range(8):
            if board[y][x] == BLACK:
                black += 1
                black_weight += SCORES[y][x]
            elif board[y][x] == WHITE:
                white += 1
                white_weight += SCORES[y][x]
    black_mobility = len(legal_moves(board, BLACK))
    white_mobility = len(legal_moves(board, WHITE))
    if side != 0 and (black_mobility if side == BLACK else white_mobility) == 0:
        if black > white:
            return float(black - white) + 100000.0
        if black < white:
            return float(black - white) - 100000.0
        return 0.0
    # Python floats are IEEE doubles: the same rounded operations in order.
    t = float(black - white) * float(black + white)
    t = t * float(black + white)
    t = t / 1000.0
    t = t + float(black_weight - white_weight)
    t = t + float(black_mobility - white_mobility)
    return t


def search(board, player, depth, alpha, beta):
    """Alpha-beta without the table: (value, best moves)."""
    if depth == 0:
        return evaluate(board, player), []
    other = opponent(player)
    candidates = []
    for x, y, turned in legal_moves(board, player):
        after = play(board, player, x, y, turned)
        candidates.append((evaluate(after, other), x, y, after))
    if not candidates:
        return evaluate(board, player), []
    maximising = player == BLACK
    candidates.sort(key=lambda c: -c[0] if maximising else c[0])  # stable
    child_depth = depth if depth == INT32_MIN else depth - 1
    best, best_moves = (-float("inf") if maximising else float("inf")), []
    for _score, x, y, after in candidates:
        v, _ = search(after, other, child_depth, alpha, beta)
        if (v > best) if maximising else (v < best):
            best, best_moves = v, [(x, y)]
        elif v == best:
            best_moves.append((x, y))
        if maximising and v > alpha:
            alpha = v
        if not maximising and v < beta:
            beta = v
        if alpha >= beta:
            break
    return best, best_moves
