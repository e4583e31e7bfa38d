"""The game in a window: the course of a game apart from any window
(`flow`), and the tkinter window drawn over it (`app`, `python -m kestomi.gui`).

Imports `kestomi.engine`, `kestomi.game` and `kestomi.system`.
"""

from typing import Final

HUMAN: Final = "human"
ENGINE: Final = "engine"
"""Who plays a side: the two words of the window's menus and of `python -m kestomi.gui`."""
