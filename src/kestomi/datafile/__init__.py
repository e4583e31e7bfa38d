"""The AI data file: its format read as a stream, merging files within a
size, and its life around a block of play (`ai_data`: loaded before, saved
after, a damaged file kept aside).

Imports `kestomi.system` only.
"""
