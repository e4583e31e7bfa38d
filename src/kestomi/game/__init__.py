"""The game itself: squares and their names, the `Board` with its rules,
the engine's answer for a position in this process, the `Score` that says
what a value is and its words, and the picture of a board.

Imports `kestomi.system` only, and the extension module `_kestomi_rules`.
"""
