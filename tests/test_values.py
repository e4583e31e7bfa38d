"""Engine values in the words every host shows them in."""

import math

import pytest

from kestomi import BLACK, WHITE, describe_value


@pytest.mark.parametrize(
    "value, side, to_the_end, words",
    [
        (100034.0, BLACK, False, "black wins by 34 discs"),
        (100034.0, WHITE, False, "black wins by 34 discs"),  # a win names the winner
        (-100034.0, BLACK, True, "white wins by 34 discs"),
        (100001.0, WHITE, False, "black wins by 1 disc"),
        (-100064.0, WHITE, False, "white wins by 64 discs"),
        (3.5, BLACK, False, "+3.50 for black"),
        (3.5, WHITE, False, "-3.50 for white"),  # seen from the side that moved
        (-12.345, WHITE, False, "+12.35 for white"),
        (99999.5, BLACK, False, "+99999.50 for black"),  # just short of a finished line
        (0.0, WHITE, False, "+0.00 for white"),  # no "-0.00"
        (-0.0, BLACK, False, "+0.00 for black"),
        (0.0, BLACK, True, "a draw"),
        (-0.0, WHITE, True, "a draw"),
    ],
)
def test_values_in_words(value, side, to_the_end, words):
    assert describe_value(value, side, to_the_end=to_the_end) == words


@pytest.mark.parametrize("side", [0, 3, None])
def test_a_side_that_is_no_side_is_refused(side):
    with pytest.raises(ValueError, match=r"side is 1 \(black\) or 2 \(white\), got"):
        describe_value(1.0, side)


def test_a_value_that_is_no_number_still_reads():
    assert describe_value(math.nan, BLACK) == "+nan for black"
