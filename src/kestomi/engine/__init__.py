"""The engine in worker processes (`kestomi.Engine`): the service a host
calls, its workers and what they say to each other, the deepening schedule
of a call, when it solves exactly, and the life of the workers' tables.

Imports `kestomi.game`, `kestomi.datafile` and `kestomi.system`.
"""
