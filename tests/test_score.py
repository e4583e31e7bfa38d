"""Scores: what a value is (exact, a proven bound, an estimate), in words,
from either side, in order, and as JSON."""

import json
import math

import pytest

from kestomi import BLACK, WHITE, Score, describe_value
from kestomi.game.score import disc_loss


@pytest.mark.parametrize(
    "value, exact, discs, bound, black_words, white_words",
    [
        (100036.0, True, 36, None, "black wins by 36 discs", "black wins by 36 discs"),
        (-100001.0, True, -1, None, "white wins by 1 disc", "white wins by 1 disc"),
        (0.0, True, 0, None, "a draw", "a draw"),
        (-0.0, True, 0, None, "a draw", "a draw"),
        (
            100006.0,
            False,
            None,
            6,
            "black wins by at least 6 discs",
            "black wins by at least 6 discs",
        ),
        (
            -100064.0,
            False,
            None,
            -64,
            "white wins by at least 64 discs",
            "white wins by at least 64 discs",
        ),
        (3.5, False, None, None, "+3.50 for black", "-3.50 for white"),
        (-12.345, False, None, None, "-12.35 for black", "+12.35 for white"),
        (0.0, False, None, None, "+0.00 for black", "+0.00 for white"),  # even, not a draw
        (-0.0, False, None, None, "+0.00 for black", "+0.00 for white"),  # no "-0.00"
        (99999.5, False, None, None, "+99999.50 for black", "-99999.50 for white"),
    ],
)
def test_what_a_score_is_and_reads(value, exact, discs, bound, black_words, white_words):
    score = Score.from_search(value, exact)  # the seed's words without an evaluation named
    assert (score.value, score.exact, score.discs, score.bound) == (value, exact, discs, bound)
    assert score.side == BLACK
    assert str(score) == describe_value(score, BLACK) == black_words
    seen = score.pov(WHITE)
    assert (seen.value, seen.exact, seen.discs, seen.side) == (value, exact, discs, WHITE)
    assert str(seen) == describe_value(score, WHITE) == white_words
    assert seen.relative == -score.relative


@pytest.mark.parametrize(
    "value, exact, black_words, white_words, evaluation",
    [
        (3.625, False, "+3.6 discs for black (estimate)", "-3.6 discs for white (estimate)",
         "learned"),
        (-12.375, False, "-12.4 discs for black (estimate)", "+12.4 discs for white (estimate)",
         "learned"),
        (0.0, False, "+0.0 discs for black (estimate)", "+0.0 discs for white (estimate)",
         "learned"),
        # Rounds to nothing: no "-0.0" from either side.
        (-0.03125, False, "+0.0 discs for black (estimate)", "+0.0 discs for white (estimate)",
         "learned"),
        # An exact value or a proven bound reads alike from either evaluation, and has none.
        (100036.0, True, "black wins by 36 discs", "black wins by 36 discs", None),
        (0.0, True, "a draw", "a draw", None),
        (-100006.0, False, "white wins by at least 6 discs", "white wins by at least 6 discs",
         None),
    ],
)  # fmt: skip
def test_the_learned_evaluations_estimates_read_in_discs(
    value, exact, black_words, white_words, evaluation
):
    score = Score.from_search(value, exact, "learned")
    assert score.evaluation == evaluation and score.pov(WHITE).evaluation == evaluation
    assert str(score) == describe_value(score, BLACK) == black_words
    assert str(score.pov(WHITE)) == describe_value(score, WHITE) == white_words
    assert Score(value, exact, evaluation="learned") == score
    seed = Score.from_search(value, exact, "seed")
    # Exact values are equal whichever search found them; estimates are not.
    assert (seed == score) == (evaluation is None)
    assert seed.evaluation == (None if evaluation is None else "seed")


def test_an_estimate_needs_an_evaluation_of_the_two():
    with pytest.raises(ValueError, match="the estimate 1.5 needs its evaluation"):
        Score(1.5, False, evaluation=None)
    with pytest.raises(ValueError, match="Score: evaluation must be 'learned' or 'seed'"):
        Score(1.5, False, evaluation="pattern")
    assert Score(100002.0, True, evaluation=None).evaluation is None


def test_from_discs_is_the_exact_count():
    assert Score.from_discs(36) == Score.from_search(100036.0, True)
    assert Score.from_discs(-2).value == -100002.0
    assert Score.from_discs(0) == Score.from_search(0.0, True)


@pytest.mark.parametrize(
    "value, exact, error",
    [
        (3.5, True, "an exact value is a finished game's count"),
        (100000.0, True, "margin of 1 to 64"),
        (100065.0, False, "margin of 1 to 64"),
        (100002.5, True, "margin of 1 to 64"),
        (math.nan, False, "finite"),
        (math.inf, True, "finite"),
    ],
)
def test_a_value_no_search_gives_is_refused(value, exact, error):
    with pytest.raises(ValueError, match=error):
        Score.from_search(value, exact)


@pytest.mark.parametrize(
    "args, error",
    [
        (("3.5", False), "value must be a float"),
        ((True, False), "value must be a float"),
        ((1.0, 1), "exact must be a bool"),
    ],
)
def test_arguments_of_the_wrong_type_are_refused(args, error):
    with pytest.raises(TypeError, match=error):
        Score.from_search(*args)


@pytest.mark.parametrize("side", [0, 3, None, True])
def test_a_side_that_is_no_side_is_refused(side):
    with pytest.raises(ValueError, match=r"side is 1 \(black\) or 2 \(white\), got"):
        Score.from_discs(2).pov(side)
    with pytest.raises(ValueError, match=r"side is 1 \(black\) or 2 \(white\), got"):
        describe_value(Score.from_discs(2), side)


def test_scores_order_as_the_side_of_view_prefers_them():
    # From black's best to black's worst: any win above any estimate above
    # any loss; at equal values a proven win above the exact count, a proven
    # loss below it.
    best_first = [
        Score.from_discs(64),
        Score.from_search(100006.0, False),
        Score.from_discs(6),
        Score.from_discs(1),
        Score.from_search(250.0, False),
        Score.from_discs(0),
        Score.from_search(0.0, False),
        Score.from_search(-250.0, False),
        Score.from_discs(-1),
        Score.from_search(-100001.0, False),
        Score.from_discs(-64),
    ]
    shuffled = best_first[5:] + best_first[:5]
    assert sorted(shuffled, reverse=True) == best_first
    # White prefers the reverse, but for the tie of a draw and an estimate
    # of 0, which each side ranks below the draw.
    for_white = [score.pov(WHITE) for score in best_first]
    draw, even = for_white[5:7]
    assert sorted(for_white) == for_white[:5] + [even, draw] + for_white[7:]
    assert max(best_first) is best_first[0] and min(for_white) is for_white[0]


def test_scores_seen_from_different_sides_do_not_compare():
    with pytest.raises(TypeError, match="compare a.pov"):
        _ = Score.from_discs(2) < Score.from_discs(3).pov(WHITE)
    with pytest.raises(TypeError, match="not supported between Score and float"):
        _ = Score.from_discs(2) < 3.0
    assert Score.from_discs(2) != Score.from_discs(2).pov(WHITE)
    assert Score.from_discs(2) != 100002.0


def test_equal_scores_hash_alike():
    assert (
        len(
            {Score.from_discs(2), Score.from_search(100002.0, True), Score.from_discs(2).pov(WHITE)}
        )
        == 2
    )


@pytest.mark.parametrize(
    "score",
    [
        Score.from_discs(-7),
        Score.from_discs(0),
        Score.from_search(100003.0, False),
        Score.from_search(-2.25, False),
        Score.from_search(-2.25, False, "learned"),
        Score.from_search(0.0, False, "learned"),
    ],
)
def test_json_round_trip(score):
    line = json.dumps(score.to_json())
    data = json.loads(line)
    assert data["exact"] == score.exact and data["discs"] == score.discs
    assert data["text"] == str(score) and data["evaluation"] == score.evaluation
    assert Score.from_json(data) == score


@pytest.mark.parametrize(
    "data, score",
    [
        # As written before there was a choice of evaluation: the seed's.
        ({"value": -2.25, "exact": False, "discs": None, "text": "-2.25 for black"},
         Score.from_search(-2.25, False, "seed")),
        ({"value": 100004.0, "exact": True}, Score.from_discs(4)),
        ({"value": 1.5, "exact": False, "evaluation": "learned"},
         Score.from_search(1.5, False, "learned")),
        # A finished game's value from any search is the same score.
        ({"value": 100004.0, "exact": True, "evaluation": "seed"}, Score.from_discs(4)),
    ],
)  # fmt: skip
def test_json_is_read_with_its_evaluation_and_without_one_as_the_seeds(data, score):
    assert Score.from_json(data) == score


@pytest.mark.parametrize(
    "data",
    [
        {"value": 1.0},
        {"value": "1", "exact": False},
        {"value": 100002.0, "exact": True, "discs": 3},
        {"value": 1.0, "exact": False, "evaluation": "pattern"},
        {"value": 1.0, "exact": False, "evaluation": None},
        {"value": 1.0, "exact": False, "evaluation": 1},
        [1.0, False],
        None,
    ],
)
def test_json_that_is_no_score_is_refused(data):
    with pytest.raises(ValueError, match="Score.from_json"):
        Score.from_json(data)


@pytest.mark.parametrize(
    "best, played, side, loss",
    [
        (Score.from_discs(10), Score.from_discs(-4), BLACK, 14),
        (Score.from_discs(-10), Score.from_discs(4), WHITE, 14),
        (Score.from_discs(0), Score.from_discs(0), WHITE, 0),
        (Score.from_discs(10), Score.from_search(100004.0, False), BLACK, None),
        (Score.from_search(3.0, False), Score.from_discs(-4), BLACK, None),
    ],
)
def test_a_moves_loss_in_discs_needs_both_scores_exact(best, played, side, loss):
    assert disc_loss(best, played, side) == loss
