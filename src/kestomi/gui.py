"""The game in a window: `python -m kestomi.gui [OPTIONS]` (see kestomi.window.app)."""

from kestomi.window.app import main

if __name__ == "__main__":
    main()
