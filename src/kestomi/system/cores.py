"""The cores a process may use, which its engine workers are counted from."""

import os
from typing import Final

WORKERS_PER_CORE: Final = 4
"""The most engine workers for each usable core: more only share the cores
and take memory, and a number gone wrong (10**9) would start processes
until the machine ran out of memory."""


def usable_cores() -> int:
    """The cores this process may run on: its affinity mask (taskset, a
    container's CPU set), not the machine's count."""
    return os.process_cpu_count() or 1


def most_workers() -> int:
    return WORKERS_PER_CORE * usable_cores()
