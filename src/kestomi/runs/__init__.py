"""Runs of many independent jobs (a game to review, a game to play) on local
engine workers or on a Dask cluster: the runner on the driver's side, the
engine pool and the jobs on a worker's side.

Imports `kestomi.engine`, `kestomi.game`, `kestomi.datafile` and
`kestomi.system`; nothing of the command-line tools.
"""
