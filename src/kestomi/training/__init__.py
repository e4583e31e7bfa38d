"""The learned evaluation's training: the archive's games, their positions
labelled by the exact solver, the fit of the pattern weights and the
weights file. `python -m kestomi.train` runs it (kestomi/train.py).

Imports numpy and the extension module `_kestomi_rules` only.
"""
