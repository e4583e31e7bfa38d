"""What the package asks of the operating system: signals taken as Ctrl-C,
the cores it may use, files that must be regular, files replaced whole, and
directories held while their process lives.

The bottom room: it imports nothing of the package.
"""
