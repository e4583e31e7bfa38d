"""A reviewed game as a player reads it: each move's scores and loss, the
mistakes, the value graph and the report's pages.

Imports `kestomi.game` and `kestomi.system`.
"""
