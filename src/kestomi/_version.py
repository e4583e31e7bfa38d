"""The package's version, the one in pyproject.toml: read from there when the
package runs from a checkout (src/kestomi beside pyproject.toml), else as the
installed distribution records it."""

import tomllib
from importlib import metadata
from pathlib import Path


def _version() -> str:
    package = Path(__file__).resolve().parent
    pyproject = package.parent.parent / "pyproject.toml"
    if package.parent.name == "src" and pyproject.is_file():
        with pyproject.open("rb") as f:
            version: str = tomllib.load(f)["project"]["version"]
        return version
    return metadata.version("kestomi")


__version__ = _version()
