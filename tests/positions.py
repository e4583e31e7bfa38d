"""Positions of random games, by the number of empty squares: the engine
tests and the solve benchmark use them; and random games for the record
files' tests."""

import random

from kestomi import Board


def reached(rng: random.Random, empties: int) -> Board:
    """A position of a random game with `empties` empty squares and a move to play."""
    while True:
        board = Board()
        while 64 - sum(board.count()) > empties and not board.is_game_over():
            if board.must_pass():
                board.push_pass()
            else:
                board.push(rng.choice(board.legal_moves()))
        if 64 - sum(board.count()) == empties and board.legal_moves():
            return board


def random_game(rng: random.Random, plies: int = 60) -> Board:
    """A random game of at most `plies` moves, passes played where they fall."""
    board = Board()
    while not board.is_game_over() and len(board.transcript()) < 2 * plies:
        if board.must_pass():
            board.push_pass()
        else:
            board.push(rng.choice(board.legal_moves()))
    return board
