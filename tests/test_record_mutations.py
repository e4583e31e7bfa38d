"""Every reader of game records on seeded mutations of real records: each
input gives games that a plain replay of the rules agrees with, or errors
that name the file (see record_mutations.py, which runs longer too)."""

import pytest
from record_mutations import FORMATS, run


@pytest.mark.parametrize("fmt", FORMATS)
def test_mutated_records_read_as_the_rules_replay_them_or_fail_by_name(tmp_path, fmt):
    failures: list[str] = []
    counts = run(fmt, 1500, seed=1, keep=tmp_path, report=failures.append)
    assert failures == []
    # The mutations reach the readers' checks: damaged games and sound ones both.
    assert counts["damaged games"] > 100 and counts["sound games"] > 100, counts
