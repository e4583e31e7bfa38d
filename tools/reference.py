"""Writes docs/reference.md, the reference of what a host programs against,
from the code's own docstrings and signatures: the package `kestomi` (its
public names and its `records` module) and the extension modules
`_kestomi` and `_kestomi_rules` (from their type stubs, read as text).

    python3.14 tools/reference.py [--check]

`--check` writes nothing and exits with 1 when docs/reference.md is not
what the code says (tests/test_docs.py runs it so).
"""

import annotationlib
import ast
import enum
import inspect
import os
import sys
import types
from collections.abc import Iterator

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(CHECKOUT, "docs", "reference.md")
STUBS = {
    "_kestomi": os.path.join(CHECKOUT, "src", "_kestomi", "_kestomi.pyi"),
    "_kestomi_rules": os.path.join(CHECKOUT, "src", "_kestomi_rules", "_kestomi_rules.pyi"),
}
HEAD = """# Reference

What a host programs against, built from the docstrings and signatures of
the code by `tools/reference` (do not edit by hand: the tests check that it
is current). The guides of `docs/` say how the parts work together.

"""


def doc_of(thing: object) -> str:
    return inspect.cleandoc(inspect.getdoc(thing) or "(no docstring)")


class Source:
    """An annotation shown as its source text, without quotes."""

    def __init__(self, text: str) -> None:
        self.text = text

    def __repr__(self) -> str:
        return self.text


def signature_of(thing: object) -> str:
    try:
        signature = inspect.signature(
            thing,  # type: ignore[arg-type]
            annotation_format=annotationlib.Format.STRING,
        )
    except TypeError, ValueError:
        return "(...)"

    def shown(annotation: object) -> object:
        return Source(annotation) if isinstance(annotation, str) else annotation

    return str(
        signature.replace(
            parameters=[
                p.replace(annotation=shown(p.annotation)) for p in signature.parameters.values()
            ],
            return_annotation=shown(signature.return_annotation),
        )
    )


def is_own(owner: type, name: str) -> bool:
    """Whether `name` is defined on `owner` itself or on a base of the package's."""
    for base in owner.__mro__:
        if name in vars(base):
            return base.__module__.startswith("kestomi")
    return False


def members(cls: type) -> Iterator[tuple[str, object]]:
    for name, member in vars(cls).items():
        if name.startswith("_") or not is_own(cls, name):
            continue
        yield name, member


def describe_class(qualified: str, cls: type) -> list[str]:
    if issubclass(cls, enum.Enum):
        lines = [f"### class `{qualified}`", "", doc_of(cls), ""]
        lines += [f"- `{cls.__name__}.{m.name}` = `{m.value!r}`" for m in cls]
        return [*lines, ""]
    lines = [f"### class `{qualified}{signature_of(cls)}`", "", doc_of(cls), ""]
    for name, member in members(cls):
        title = f"{cls.__name__}.{name}"
        if isinstance(member, property):
            lines += [f"#### `{title}` (property)", "", doc_of(member), ""]
        elif isinstance(member, (classmethod, staticmethod)):
            function = member.__func__
            lines += [f"#### `{title}{signature_of(function)}`", "", doc_of(function), ""]
        elif isinstance(member, types.FunctionType):
            if member.__doc__ is None and name in getattr(cls, "_fields", ()):
                continue
            lines += [f"#### `{title}{signature_of(member)}`", "", doc_of(member), ""]
    return lines


def describe(qualified: str, thing: object) -> list[str]:
    if isinstance(thing, type):
        return describe_class(qualified, thing)
    if callable(thing):
        return [f"### `{qualified}{signature_of(thing)}`", "", doc_of(thing), ""]
    return [f"### `{qualified}` = `{thing!r}`", ""]


def describe_module(module: types.ModuleType, names: list[str]) -> list[str]:
    lines = [f"## `{module.__name__}`", "", doc_of(module), ""]
    for name in names:
        lines += describe(f"{module.__name__}.{name}", getattr(module, name))
    return lines


def public_names(module: types.ModuleType) -> list[str]:
    names = getattr(module, "__all__", None)
    if names is None:
        names = [
            n
            for n, v in vars(module).items()
            if not n.startswith("_")
            and getattr(v, "__module__", module.__name__) == module.__name__
            and not isinstance(v, types.ModuleType)
        ]
    return sorted((n for n in names if n != "__version__"), key=str.lower)


def describe_stub(name: str, path: str) -> list[str]:
    """A stub's functions and classes, with their docstrings, read as text."""
    with open(path) as stream:
        tree = ast.parse(stream.read(), path)
    lines = [f"## `{name}`", ""]
    if (doc := ast.get_docstring(tree)) is not None:
        lines += [doc, ""]
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = ast.unparse(node.args)
            returns = f" -> {ast.unparse(node.returns)}" if node.returns else ""
            lines += [f"### `{name}.{node.name}({arguments}){returns}`", ""]
            lines += [ast.get_docstring(node) or "(no docstring)", ""]
        elif isinstance(node, ast.ClassDef):
            lines += [f"### class `{name}.{node.name}`", ""]
            lines += [ast.get_docstring(node) or "(no docstring)", ""]
            for field in node.body:
                if isinstance(field, ast.AnnAssign):
                    lines.append(
                        f"- `{ast.unparse(field.target)}: {ast.unparse(field.annotation)}`"
                    )
            lines.append("")
    return lines


def reference() -> str:
    import kestomi
    from kestomi import records

    lines = describe_module(kestomi, public_names(kestomi))
    lines += describe_module(records, public_names(records))
    for name, path in STUBS.items():
        lines += describe_stub(name, path)
    return HEAD + "\n".join(lines).rstrip("\n") + "\n"


def main() -> int:
    text = reference()
    if sys.argv[1:] == ["--check"]:
        with open(OUT) as stream:
            if stream.read() == text:
                return 0
        print(f"{OUT} is not what the code says: run tools/reference", file=sys.stderr)
        return 1
    with open(OUT, "w") as stream:
        stream.write(text)
    print(os.path.relpath(OUT, CHECKOUT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
