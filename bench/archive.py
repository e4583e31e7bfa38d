"""A year of the archive reviewed: moves per second and the driver's processor time a move.

    tools/bench bench/archive.py [--games 2000] [--depth 8] [--skip-local] [--skip-cluster]

Reviews --games seeded random legal games played to their end (a stand-in
for one year of the archive, about 2,000 games; the same games every run)
at --depth (the review's default, exact from 19 empty squares as the review
is by default), with no AI data file, on 2 local engine
workers and on a Dask cluster of a scheduler and 2 workers of one thread
each on 127.0.0.1, and prints for each the moves per second and the
driver's processor time a move. The tool runs in this process: its engine
workers and the Dask workers are processes of their own, so this process's
own usage is the driver's (its threads and, on the cluster, Dask's client).
"""

import argparse
import os
import tempfile

from analyse import driver_cost, games, start_cluster  # the review benchmark's, beside this one


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=2000)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--skip-local", action="store_true")
    parser.add_argument("--skip-cluster", action="store_true")
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start")
    with tempfile.TemporaryDirectory() as directory:
        records = os.path.join(directory, "games.txt")
        with open(records, "w") as stream:
            stream.write("\n".join(games(args.games, 60)) + "\n")
        cases = [] if args.skip_local else [("2 local workers", ["--workers", "2"])]
        processes = []
        try:
            if not args.skip_cluster:
                address, processes = start_cluster(directory)
                cases.append(("Dask, 2 workers", ["--scheduler", address]))
            for name, where in cases:
                cpu, wall, moves = driver_cost(directory, records, args.depth, where)
                print(
                    f"{args.games} games, depth {args.depth}, {name}: {moves} moves in "
                    f"{wall:.1f} s, {moves / wall:.1f} moves/s; driver {1e3 * cpu / moves:.2f} ms "
                    f"of processor time a move ({cpu:.1f} s); load average "
                    f"{os.getloadavg()[0]:.2f} at the end",
                    flush=True,
                )
        finally:
            for process in processes:
                os.killpg(process.pid, 9)
                process.wait()


if __name__ == "__main__":
    main()
