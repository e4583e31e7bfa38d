"""A mistake a player can believe: a loss on estimates is stated only once
the best move and the move played are searched again deeper, and a mistake
comes with its better line."""

from types import SimpleNamespace

import pytest

from kestomi import Board, Score, parse_square
from kestomi.review.moves import Judging, Reviewed
from kestomi.runs.jobs import analyse_game

PLAYED, BETTER = "e6", "d3"


class Searcher:
    """Answers as the engine would, from the values it is given: the first
    search's (`first`, by move, from black's side), and the deeper ones of
    the positions after a move (`deeper`, by the board's transcript); its
    best reply is the first legal move."""

    def __init__(self, first, deeper, solved=False):
        self.first, self.deeper, self.solved = first, deeper, solved
        self.plays = []

    def analyse(self, board, limit, *, exact_from=None, evaluation):
        answer = Analysis({parse_square(m): v for m, v in self.first.items()})
        answer.depth = 60 - len(board.move_stack) if self.solved else limit.depth
        answer.solved = self.solved
        return answer

    def play(self, board, limit, *, exact_from=None, evaluation):
        self.plays.append((board.transcript(), limit.depth))
        score = self.deeper.get(board.transcript(), Score(0.0, False))
        return SimpleNamespace(moves=board.legal_moves()[:1], score=score, depth=limit.depth)


class Analysis(dict):
    """Values by move, with the depth and whether they are solved."""


def estimates(**values):
    return {m: Score(v, False) for m, v in values.items()}


def review_first_move(searcher, judging):
    """The line of a game's first move, e6, reviewed at depth 4."""
    (line,) = analyse_game(
        searcher, 0, Board.from_moves(PLAYED), frozenset({1}), 4, None, None, judging
    )
    return line, Reviewed.from_line(line)


FIRST = estimates(d3=10.0, c4=0.0, f5=0.0, e6=-10.0)  # e6 loses 20 units at depth 4


@pytest.mark.parametrize(
    "first, deeper, judging, named, checked, stated",
    [
        # Deeper, the loss shrinks under the threshold: no mistake, no line.
        (FIRST, {"d3": Score(8.0, False), "e6": Score(3.0, False)}, Judging(), False,
         True, 5.0),
        # Deeper, it stands: a mistake, its loss the deeper one.
        (FIRST, {"d3": Score(20.0, False), "e6": Score(-5.0, False)}, Judging(), True,
         True, 25.0),
        # Deeper, the move played is better: no loss at all.
        (FIRST, {"d3": Score(1.0, False), "e6": Score(4.0, False)}, Judging(), False,
         True, 0.0),
        # Under the threshold at first: nothing searched again.
        (estimates(d3=4.0, c4=0.0, f5=0.0, e6=-1.0), {}, Judging(), False, False, 5.0),
        # Without the check, the first search names it.
        (FIRST, {}, Judging(check_plies=0), True, False, 20.0),
    ],
)  # fmt: skip
def test_a_loss_on_estimates_is_stated_after_a_deeper_search(
    first, deeper, judging, named, checked, stated
):
    searcher = Searcher(first, deeper)
    line, move = review_first_move(searcher, judging)
    assert (line["check"] is not None) == checked
    if checked:
        # The better move and the move played, each a ply less deep than the check.
        assert searcher.plays[:2] == [(BETTER, 5), (PLAYED, 5)]
        assert line["check"]["depth"] == 6 and move.sureness() == "estimates checked at depth 6"
    assert move.loss_units == pytest.approx(stated)
    assert judging.names(move) == named
    if named:
        # The better line: the better move, then the best replies, each a ply less deep.
        assert line["line"][0] == BETTER and len(line["line"]) == judging.line_plies
        board = Board()
        for name in line["line"]:
            board.push(parse_square(name))  # a legal line from the position
        depths = [d for _, d in searcher.plays[2 if checked else 0 :]]
        assert depths == sorted(depths, reverse=True)
    else:
        assert line["line"] == []


def test_an_exact_loss_is_not_searched_again_but_gets_its_line():
    first = {"d3": Score.from_discs(10), "c4": Score.from_discs(2), "f5": Score.from_discs(2),
             "e6": Score.from_discs(4)}  # fmt: skip
    searcher = Searcher(first, {}, solved=True)
    line, move = review_first_move(searcher, Judging())
    assert line["check"] is None and move.loss_discs == 6 and move.sureness() == "exact"
    assert line["line"][0] == BETTER and all(d is not None for _, d in searcher.plays)
    assert move.loss_words() == (
        "lost 6 discs (from black wins by 10 discs to black wins by 4 discs, exact)"
    )


def test_a_move_names_its_phase():
    def move(ply, exact):
        score = Score.from_discs(2) if exact else Score(1.0, False)
        return Reviewed(0, ply, 1, (2, 3), ((2, 3),), score, score, 4)

    assert [move(p, e).phase for p, e in [(1, False), (20, False), (21, False), (45, True)]] == [
        "opening", "opening", "middle game", "endgame",
    ]  # fmt: skip
