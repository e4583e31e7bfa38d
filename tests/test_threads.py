"""Several Python threads calling minimax_moves, init and save at once, for a
few seconds: no crash, every answer made of legal moves, every file whole."""

import math
import random
import threading
import time
from collections import Counter

import pytest
import reference
from ai_file_format import read_records
from conftest import BLACK, WHITE
from test_differential import random_game

import _kestomi

hooks = _kestomi._testing
SECONDS = 3.0


def search_and_check(rng):
    board, player = random_game(rng), rng.choice([BLACK, WHITE])
    depth = rng.choice([1, 2, 3, 4])
    alpha, beta = rng.choice([(-math.inf, math.inf), (-5.0, 5.0), (0.0, 0.0), (2.0, math.inf)])
    result = _kestomi.minimax_moves(board, player, depth, alpha, beta)
    legal = {(x, y) for x, y, _ in reference.legal_moves(board, player)}
    moves = result["moves"]
    assert set(moves) <= legal and len(set(moves)) == len(moves), (board, player, result)
    assert bool(moves) == bool(legal), (board, player, result)
    assert not math.isnan(result["val"])


def check_file(path):
    """The file as it is on disk now: whole, if there is one yet."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return
    read_records(data)


@pytest.mark.filterwarnings("error::RuntimeWarning")  # a file that init cannot load
def test_threads_searching_loading_and_saving_at_once(tmp_path):
    paths = [tmp_path / "a.bin", tmp_path / "b.bin"]
    _kestomi.init(str(paths[0]))  # fresh keys, so that searches fill the table
    deadline = time.monotonic() + SECONDS
    done: Counter[str] = Counter()
    errors: list[BaseException] = []

    def worker(kind, seed):
        rng = random.Random(seed)
        try:
            while time.monotonic() < deadline:
                path = rng.choice(paths)
                if kind == "search":
                    search_and_check(rng)
                elif kind == "save":
                    _kestomi.save(str(path))
                elif kind == "init":
                    if path.exists():
                        _kestomi.init(str(path))
                else:
                    check_file(path)
                done[kind] += 1
        except BaseException as error:  # the test reports it
            errors.append(error)

    kinds = ["search", "search", "search", "save", "save", "init", "read"]
    threads = [threading.Thread(target=worker, args=(k, n)) for n, k in enumerate(kinds)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert errors == []
    assert set(done) == set(kinds), done
    for path in paths:
        records = read_records(path.read_bytes())
        _kestomi.init(str(path))
        assert records and all(hooks.table_entry(k) == r for k, r in records.items())
