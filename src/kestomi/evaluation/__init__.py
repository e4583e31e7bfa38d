"""The learned evaluation's weights that ship with the package
(weights.bin beside this file, made by `python -m kestomi.train`), loaded
into the engine once, when a caller first needs them.

    from kestomi import evaluation
    evaluation.load()        # idempotent; raises if the file is missing or damaged

Imports the extension module `_kestomi_rules` only.
"""

from __future__ import annotations

import os
import threading
from typing import Final

import _kestomi_rules

WEIGHTS: Final = os.path.join(os.path.dirname(os.path.abspath(__file__)), "weights.bin")
_lock = threading.Lock()


def load() -> None:
    """Loads the shipped weights into the engine unless weights are loaded
    already. Raises OSError or ValueError (naming the file and the fault)
    when the shipped file is missing or damaged."""
    if _kestomi_rules.evaluation_loaded():
        return
    with _lock:
        if not _kestomi_rules.evaluation_loaded():
            _kestomi_rules.load_evaluation(WEIGHTS)
