"""The engine's own directory for its checkpoints.

Each engine holds a directory `kestomi-engine-XXXXXXXX` in the temporary
directory as long as it lives (see `_held`); an engine that starts removes
those of the same user whose engines are gone, whatever ended them.
"""

import tempfile
from typing import Final

from kestomi.system.held import HeldDirectory

PREFIX: Final = "kestomi-engine-"


class ScratchDirectory(HeldDirectory):
    """A directory of this engine's own, locked while it lives."""

    def __init__(self) -> None:
        super().__init__(tempfile.gettempdir(), PREFIX)
