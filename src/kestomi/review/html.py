"""The pieces every page of the report is made of. Whatever a record or a
user gave (a name, an event, a date) reaches a page through `text`, the one
place it is escaped, so that it shows as text wherever it stands."""

from __future__ import annotations

import html
from typing import Final

STYLE: Final = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 72em; color: #222; padding: 0 1em; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.number { text-align: right; white-space: nowrap; }
td.game { min-width: 16em; }
tr.mistake td { background: #fdecea; }
tr.pass td, tr.other td { color: #777; }
tr.pass td { font-style: italic; }
tr.white td:first-child { border-left: 3px solid #bbb; }
tr.black td:first-child { border-left: 3px solid #222; }
.graph svg { width: 100%; height: auto; }
.boards { display: flex; flex-wrap: wrap; gap: 1.2em; }
figure.board { margin: 0; width: 280px; }
figure.board figcaption { font-size: 0.85em; margin-top: 0.3em; }
.key { font-size: 0.85em; color: #555; }
.facts { font-size: 1.05em; }
.phases { display: flex; flex-wrap: wrap; gap: 1.5em; }
.phases figure { margin: 0; }
.phases svg { width: 22em; height: auto; }
"""


def text(value: object) -> str:
    """`value` as text in a page, its markup characters escaped."""
    return html.escape(str(value), quote=True)


def page(title: str, body: str) -> str:
    """A whole page: `title` as text, `body` as markup."""
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>{text(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
        f"<body>\n{body}\n</body>\n</html>\n"
    )


def row(cells: list[str], attributes: str = "") -> str:
    """A table row of cells already made (`cell`, `number`)."""
    return f"<tr{attributes}>{''.join(cells)}</tr>"


def cell(value: object) -> str:
    return f"<td>{text(value)}</td>"


def number(value: object) -> str:
    return f'<td class="number">{text(value)}</td>'


def heads(*names: str) -> str:
    return "<tr>" + "".join(f"<th>{text(n)}</th>" for n in names) + "</tr>"


def link(href: str, label: str) -> str:
    return f'<a href="{text(href)}">{text(label)}</a>'


def table(kind: str, head: str, rows: list[str]) -> str:
    return f'<table class="{kind}">\n{head}\n' + "\n".join(rows) + "\n</table>"
