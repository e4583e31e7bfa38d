"""How well the searches choose and estimate on real positions the training
never saw, every move solved exactly; and what one evaluation costs.

    tools/bench bench/evaluation.py ARCHIVE [--empties 20 24] [--positions 200 100]
        [--depth 8] [--jobs 4] [--work DIR] [--weights FILE]

ARCHIVE is the training's (one game a line). The positions are the held-out
games' (line number divisible by 20), in file order: in each, the position
with exactly E empty squares, if the side to move has two moves or more
there; the first --positions of them at each E. Every legal move's exact
value is solved once (on --jobs processes) and kept in DIR as each
position is done, for later runs and for a run that stopped.

For each way of choosing a move (the depth --depth rules search with the
seed's evaluation, the same with the learned one, the best of each
evaluation's move values as Board.move_values(--depth) finds them, and the
players of the game), the share of positions where its move is exact-best, the mean loss
of its move in discs against the best, and for the searches the mean
absolute error of their value against the exact value (the seed's value
is in its own units: its error is given after the best linear rescaling,
as a fit of the exact values would rescale it). When the rules search
takes no evaluation="learned" (before that search exists), the learned
line comes from a plain alpha-beta search of this script's own with
passes, to the same depth, over the learned evaluation.
"""

import argparse
import json
import multiprocessing
import os
import sys
import time

import numpy as np

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

import _kestomi_rules  # noqa: E402
from kestomi.evaluation import WEIGHTS  # noqa: E402
from kestomi.training import archive  # noqa: E402

WIN = 100000.0


def held_out_positions(games, empties, count):
    """(game number, black, white, player, the square played) of the first
    `count` held-out games that reach `empties` with two moves or more."""
    found = []
    for game in games:
        if not archive.is_held_out(game.number):
            continue
        positions = archive.positions_of(game.moves)
        if positions is None:
            continue
        for i, (b, w, p) in enumerate(positions[:-1]):
            if 64 - (b | w).bit_count() == empties:
                if len(_kestomi_rules.legal_squares(b, w, p)) >= 2:
                    found.append((game.number, b, w, p, game.moves[i]))
                break
        if len(found) == count:
            break
    return found


def move_values(position):
    """Each legal move's exact value for the side to move."""
    _, b, w, p, _ = position
    sign = 1 if p == 1 else -1
    values = {}
    for x, y in _kestomi_rules.legal_squares(b, w, p):
        nb, nw = _kestomi_rules.play(b, w, p, (x, y))[:2]
        values[y * 8 + x] = sign * _kestomi_rules.solve(nb, nw, 3 - p)[1]
    return values


def _save(path, cached):
    """Writes the cache whole, then moves it in place: a run stopped while
    writing keeps the last full file."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "w") as f:
        json.dump(cached, f)
    os.replace(path + ".part", path)


def exact_values(positions, empties, work, jobs):
    path = os.path.join(work, f"exact-{empties}.json")
    cached = {}
    if os.path.exists(path):
        with open(path) as f:
            cached = {int(k): {int(s): v for s, v in m.items()} for k, m in json.load(f).items()}
    todo = [pos for pos in positions if pos[0] not in cached]
    if todo:
        print(
            f"solving every move of {len(todo)} positions at {empties} empties on {jobs} "
            f"processes ({len(positions) - len(todo)} kept from {path})",
            flush=True,
        )
        start = time.perf_counter()
        # Each position is kept as soon as it is solved, so that a run that
        # stops goes on where it was.
        with multiprocessing.get_context("forkserver").Pool(jobs) as pool:
            results = pool.imap_unordered(_numbered_move_values, todo, chunksize=1)
            for done, (number, values) in enumerate(results, start=1):
                cached[number] = values
                _save(path, cached)
                if done % 10 == 0 or done == len(todo):
                    print(
                        f"  {done}/{len(todo)} solved, {time.perf_counter() - start:.0f} s",
                        flush=True,
                    )
        print(
            f"solved every move of {len(todo)} positions at {empties} empties in "
            f"{time.perf_counter() - start:.0f} s on {jobs} processes"
        )
    return [cached[pos[0]] for pos in positions]


def _numbered_move_values(position):
    return position[0], move_values(position)


def _final(own, opp):
    a, b = own.bit_count(), opp.bit_count()
    empties = 64 - a - b
    return float(a - b + (empties if a > b else -empties if b > a else 0))


def _learned(own, opp):
    return _kestomi_rules.evaluate(own, opp, 1)


def negamax(own, opp, depth, alpha, beta):
    """The learned search of this script: alpha-beta with passes (a pass
    does not count against the depth), children ordered by their static
    value; a leaf whose side must pass is valued for the other side."""
    moves = _kestomi_rules.legal_squares(own, opp, 1)
    if not moves:
        if not _kestomi_rules.legal_squares(opp, own, 1):
            return _final(own, opp)
        if depth == 0:
            return -_learned(opp, own)
        return -negamax(opp, own, depth, -beta, -alpha)
    if depth == 0:
        return _learned(own, opp)
    children = [_kestomi_rules.play(own, opp, 1, m)[:2] for m in moves]
    if depth >= 3:
        children.sort(key=lambda c: _learned(c[1], c[0]))
    best = -np.inf
    for child_own, child_opp in children:
        v = -negamax(child_opp, child_own, depth - 1, -beta, -alpha)
        if v > best:
            best = v
            alpha = max(alpha, v)
            if alpha >= beta:
                break
    return best


def learned_choice(b, w, p, depth):
    """(move, value for the side to move) of the learned search."""
    try:
        moves, value, _ = _kestomi_rules.search(b, w, p, depth, evaluation="learned")
        value = value if p == 1 else -value
        return moves[0], value
    except TypeError:
        pass
    own, opp = (b, w) if p == 1 else (w, b)
    best_move, best = None, -np.inf
    for x, y in _kestomi_rules.legal_squares(own, opp, 1):
        child = _kestomi_rules.play(own, opp, 1, (x, y))[:2]
        v = -negamax(child[1], child[0], depth - 1, -np.inf, -best)
        if v > best:
            best_move, best = y * 8 + x, v
    return best_move, best


def seed_choice(b, w, p, depth):
    moves, value, _ = _kestomi_rules.search(b, w, p, depth)
    return moves[0], value if p == 1 else -value


def move_values_choice(b, w, p, depth, evaluation):
    """(move, value for the side to move) as the best of
    Board.move_values(depth): each move's position searched depth - 1 plies
    for its value alone, the first best move in row-major order."""
    sign = 1 if p == 1 else -1
    options = {} if evaluation == "seed" else {"evaluation": evaluation}
    best_move, best = None, -np.inf
    for x, y in _kestomi_rules.legal_squares(b, w, p):
        nb, nw = _kestomi_rules.play(b, w, p, (x, y))[:2]
        v = sign * _kestomi_rules.search_value(nb, nw, 3 - p, depth - 1, **options)[0]
        if v > best:
            best_move, best = y * 8 + x, v
    return best_move, best


def learned_search_exists():
    try:
        _kestomi_rules.search_value(0x810000000, 0x1008000000, 1, 1, evaluation="learned")
    except TypeError:
        return False
    return True


def disc_value(v):
    """A finished game's search value in discs."""
    if v > WIN / 2:
        return v - WIN
    if v < -WIN / 2:
        return v + WIN
    return v


def report(name, choices, exact, estimates=None, rescale=False):
    best = np.array([max(v.values()) for v in exact])
    chosen = np.array([v[m] for v, m in zip(exact, choices, strict=True)])
    loss = best - chosen
    line = f"{name:<34} {100 * np.mean(loss == 0):6.1f} %  {loss.mean():7.2f}"
    if estimates is not None:
        est = np.array([disc_value(e) for e in estimates])
        if rescale:
            slope, intercept = np.polyfit(est, best, 1)
            est = slope * est + intercept
        line += f"  {np.abs(est - best).mean():8.2f}" + (" (rescaled)" if rescale else "")
    print(line)


def evaluation_cost(games, rounds=5):
    """ns a call of each evaluation over arrays of real positions, of every phase."""
    own, opp = [], []
    for game in games[::50][:2000]:
        for b, w, p in archive.positions_of(game.moves) or []:
            own.append(b if p == 1 else w)
            opp.append(w if p == 1 else b)
    own_a = np.array(own, dtype=np.uint64)
    opp_a = np.array(opp, dtype=np.uint64)
    costs = {}
    for ev in ("seed", "learned"):
        best = np.inf
        for _ in range(rounds):
            start = time.perf_counter()
            _kestomi_rules.evaluate_many(own_a, opp_a, ev)
            best = min(best, time.perf_counter() - start)
        costs[ev] = best / len(own_a) * 1e9
    return costs, len(own_a)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("archive")
    parser.add_argument("--empties", type=int, nargs="+", default=[20, 24])
    parser.add_argument("--positions", type=int, nargs="+", default=[200, 100])
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--work", default=os.path.join(CHECKOUT, "build", "bench-evaluation"))
    parser.add_argument("--weights", default=WEIGHTS)
    args = parser.parse_args()
    _kestomi_rules.load_evaluation(args.weights)
    games = archive.read_archive(args.archive).games
    print(f"load average at the start: {os.getloadavg()[0]:.1f}")

    costs, n = evaluation_cost(games)
    print(
        f"one evaluation ({n} positions of every phase, best of 5): seed {costs['seed']:.1f} ns, "
        f"learned {costs['learned']:.1f} ns"
    )

    counts = args.positions + [args.positions[-1]] * (len(args.empties) - len(args.positions))
    for empties, count in zip(args.empties, counts, strict=False):
        positions = held_out_positions(games, empties, count)
        exact = exact_values(positions, empties, args.work, args.jobs)
        d = args.depth
        times = {}
        start = time.perf_counter()
        seed = [seed_choice(b, w, p, d) for _, b, w, p, _ in positions]
        times["seed"] = time.perf_counter() - start
        start = time.perf_counter()
        learned = [learned_choice(b, w, p, d) for _, b, w, p, _ in positions]
        times["learned"] = time.perf_counter() - start
        # What Board.move_values(depth) would choose, over either evaluation.
        by_values = {}
        for ev in ("seed", "learned") if learned_search_exists() else ("seed",):
            start = time.perf_counter()
            by_values[ev] = [move_values_choice(b, w, p, d, ev) for _, b, w, p, _ in positions]
            times[f"{ev} values"] = time.perf_counter() - start
        print(
            f"\n{len(positions)} held-out positions at {empties} empty squares "
            f"(load average {os.getloadavg()[0]:.1f})"
        )
        print(f"{'who chooses':<34} exact-best  mean loss  mean abs error of the value (discs)")
        report(
            f"seed, depth {d} ({times['seed']:.1f} s)",
            [m for m, _ in seed],
            exact,
            [v for _, v in seed],
            rescale=True,
        )
        report(
            f"learned, depth {d} ({times['learned']:.1f} s)",
            [m for m, _ in learned],
            exact,
            [v for _, v in learned],
        )
        for ev, chosen in by_values.items():
            report(
                f"{ev}, move_values({d}) ({times[f'{ev} values']:.1f} s)",
                [m for m, _ in chosen],
                exact,
                [v for _, v in chosen],
                rescale=ev == "seed",
            )
        static = [
            _kestomi_rules.evaluate(b, w, p) * (1 if p == 1 else -1) for _, b, w, p, _ in positions
        ]
        best = np.array([max(v.values()) for v in exact])
        print(
            f"{'learned, static evaluation':<34} {'':>8}  {'':>9}  "
            f"{np.abs(np.array(static) - best).mean():8.2f}"
        )
        report("the players", [m for *_, m in positions], exact)


if __name__ == "__main__":
    main()
