"""The training positions and their labels, computed by the engine itself.

Each game is replayed; from its first position with `solve_empties` empty
squares or fewer on, every position is solved exactly (`_kestomi_rules.solve`):
its label is its exact value. An earlier position is labelled with the exact
value of that first solved position, the value the game reached from it.
A game that ends with more empty squares than that gives no labels.

Labels are black's final margin, the empty squares counted for the winner.
The work goes by chunks of games, each written to the work directory once
solved, so that a run that stops resumes where it was.
"""

from __future__ import annotations

import dataclasses
import multiprocessing
import os
import time
from collections.abc import Callable, Sequence
from typing import Any, Final

import numpy as np

import _kestomi_rules
from kestomi.training.archive import BLACK, ArchiveGame, positions_of

CHUNK_GAMES: Final = 1000
FIELDS: Final = ("black", "white", "player", "label", "exact", "game")


@dataclasses.dataclass
class ChunkResult:
    path: str
    damaged: list[int]  # games whose moves do not replay
    unfinished: int  # games that end before the solved part
    seconds: float  # solving time, on the worker
    nodes: int
    cached: bool


def _final_margin(black: int, white: int) -> int:
    b = black.bit_count()
    w = white.bit_count()
    empties = 64 - b - w
    return b - w + (empties if b > w else -empties if w > b else 0)


def label_games(
    games: Sequence[ArchiveGame], solve_empties: int
) -> tuple[dict[str, np.ndarray], list[int], int, int]:
    """The labelled positions of `games` (arrays of FIELDS), the numbers of
    those that did not replay, the count of those that ended too early, and
    the solver's nodes."""
    rows: list[tuple[int, int, int, int, bool, int]] = []
    damaged: list[int] = []
    unfinished = 0
    nodes = 0
    for game in games:
        positions = positions_of(game.moves)
        if positions is None:
            damaged.append(game.number)
            continue
        first = next(
            (
                i
                for i, (b, w, _) in enumerate(positions)
                if 64 - (b | w).bit_count() <= solve_empties
            ),
            None,
        )
        if first is None:
            unfinished += 1
            continue
        values: list[int] = []
        for b, w, p in positions[first:]:
            if _kestomi_rules.is_game_over(b, w):
                values.append(_final_margin(b, w))
                continue
            _, value, n = _kestomi_rules.solve(b, w, p)
            values.append(value)
            nodes += n
        for i, (b, w, p) in enumerate(positions):
            if _kestomi_rules.is_game_over(b, w):
                continue
            exact = i >= first
            rows.append((b, w, p, values[i - first] if exact else values[0], exact, game.number))
    columns = list(zip(*rows, strict=True)) if rows else [()] * len(FIELDS)
    dtypes = (np.uint64, np.uint64, np.uint8, np.int8, np.bool_, np.int32)
    arrays: dict[str, np.ndarray] = {
        name: np.array(col, dtype=dtype)
        for name, col, dtype in zip(FIELDS, columns, dtypes, strict=True)
    }
    return arrays, damaged, unfinished, nodes


def chunk_path(work: str, solve_empties: int, index: int) -> str:
    return os.path.join(work, f"labels-solve{solve_empties}", f"chunk-{index:04d}.npz")


def _label_chunk(args: tuple[Sequence[ArchiveGame], int, str]) -> ChunkResult:
    games, solve_empties, path = args
    start = time.perf_counter()
    arrays, damaged, unfinished, nodes = label_games(games, solve_empties)
    seconds = time.perf_counter() - start
    tmp = path + ".tmp.npz"
    fields: dict[str, Any] = {
        "damaged": np.array(damaged, dtype=np.int32),
        "unfinished": np.int32(unfinished),
        "seconds": np.float64(seconds),
        "nodes": np.uint64(nodes),
        **arrays,
    }
    np.savez(tmp, **fields)
    os.replace(tmp, path)
    return ChunkResult(path, damaged, unfinished, seconds, nodes, cached=False)


def _cached(path: str) -> ChunkResult:
    with np.load(path) as f:
        return ChunkResult(
            path,
            [int(x) for x in f["damaged"]],
            int(f["unfinished"]),
            float(f["seconds"]),
            int(f["nodes"]),
            cached=True,
        )


def label_archive(
    games: Sequence[ArchiveGame],
    solve_empties: int,
    work: str,
    jobs: int,
    progress: Callable[[str], None],
) -> list[ChunkResult]:
    """Labels every game by chunks on `jobs` processes, each chunk's file
    reused when the work directory already holds it."""
    os.makedirs(os.path.dirname(chunk_path(work, solve_empties, 0)), exist_ok=True)
    chunks = [games[i : i + CHUNK_GAMES] for i in range(0, len(games), CHUNK_GAMES)]
    results: list[ChunkResult | None] = [None] * len(chunks)
    todo = []
    for i, chunk in enumerate(chunks):
        path = chunk_path(work, solve_empties, i)
        if os.path.exists(path):
            results[i] = _cached(path)
        else:
            todo.append((i, (chunk, solve_empties, path)))
    if len(todo) < len(chunks):
        progress(f"labels: {len(chunks) - len(todo)} of {len(chunks)} chunks already solved")
    start = time.perf_counter()
    if todo:
        context = multiprocessing.get_context("forkserver")
        with context.Pool(jobs) as pool:
            done = 0
            for (i, _), result in zip(
                todo, pool.imap(_label_chunk, [args for _, args in todo]), strict=True
            ):
                results[i] = result
                done += 1
                elapsed = time.perf_counter() - start
                left = elapsed / done * (len(todo) - done)
                progress(
                    f"labels: chunk {done}/{len(todo)} solved ({result.seconds:.1f} s of "
                    f"solving, {result.nodes / 1e6:.0f} M nodes); {elapsed:.0f} s so far, "
                    f"about {left:.0f} s left"
                )
    return [r for r in results if r is not None]


def load_labels(results: Sequence[ChunkResult]) -> dict[str, np.ndarray]:
    parts: dict[str, list[np.ndarray]] = {name: [] for name in FIELDS}
    for r in results:
        with np.load(r.path) as f:
            for name in FIELDS:
                parts[name].append(f[name])
    return {name: np.concatenate(parts[name]) for name in FIELDS}


def side_to_move_view(labels: dict[str, np.ndarray]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Each position's own and opponent's discs and its label for the side to move."""
    black_moves = labels["player"] == BLACK
    own = np.where(black_moves, labels["black"], labels["white"])
    opp = np.where(black_moves, labels["white"], labels["black"])
    target = np.where(black_moves, labels["label"], -labels["label"].astype(np.int16))
    return own, opp, target.astype(np.float64)
