"""How long the package takes to start: `import kestomi`, and `--help` of
each tool, each a fresh interpreter, beside a bare interpreter.

    tools/bench bench/startup.py [--runs 15] [--against REV]

Prints the median and the fastest of --runs runs of each, in milliseconds
of wall time, and the load average at the start and the end. With
--against REV the same runs use that revision's tree (built there first).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)

COMMANDS = {
    "bare interpreter": ["-c", "pass"],
    "import kestomi": ["-c", "import kestomi"],
    "analyse --help": ["-m", "kestomi.analyse", "--help"],
    "selfplay --help": ["-m", "kestomi.selfplay", "--help"],
    "aidata --help": ["-m", "kestomi.aidata", "--help"],
    "gui --help": ["-m", "kestomi.gui", "--help"],
}


def timings(arguments: list[str], runs: int, env: dict[str, str]) -> list[float]:
    seconds = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run([sys.executable, *arguments], env=env, check=True, stdout=subprocess.DEVNULL)
        seconds.append(time.perf_counter() - started)
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--against", help=argparse.SUPPRESS)
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    args = parser.parse_args()
    tree = args.against_tree or CHECKOUT
    built = subprocess.run(
        [os.path.join(tree, "tools", "build"), "release"],
        check=True, capture_output=True, text=True,
    )  # fmt: skip
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([built.stdout.strip(), f"{tree}/src"]))
    print(f"{args.against or 'this tree'}: {args.runs} runs each, "
          f"load average {os.getloadavg()[0]:.2f} at the start")  # fmt: skip
    for name, arguments in COMMANDS.items():
        seconds = timings(arguments, args.runs, env)
        print(f"{name:>18}: median {statistics.median(seconds) * 1000:6.1f} ms, "
              f"fastest {min(seconds) * 1000:6.1f} ms", flush=True)  # fmt: skip
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
