"""The game in a window: the course of a game apart from any window
(`flow`), and the tkinter window drawn over it (`app`, `python -m kestomi.gui`).

Imports `kestomi.engine`, `kestomi.game` and `kestomi.system`.
"""
