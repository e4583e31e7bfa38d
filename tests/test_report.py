"""python -m kestomi.analyse --report: a player's year and its games' pages,
opened in a real headless Chromium from the disk as a player opens them;
what records say shown as text wherever it stands; and a folder that the
review writes as it writes its data file."""

import html.parser
import json
import os
import shutil
import tempfile

import pytest
from tool_runs import kill_session, random_transcript, run, start, wait_for_lines

from kestomi import Board, records, square_name
from kestomi.review.moves import Reviewed, by_game

SAMPLE = os.path.join(os.path.dirname(__file__), "data", "sample-games.pgn")
PLAYER = "Vinar Matt"  # six of the twelve games of 2005, three with each colour


def reviews(path):
    with open(path) as stream:
        return by_game(Reviewed.from_line(json.loads(line)) for line in stream)


@pytest.fixture(scope="module")
def year(tmp_path_factory):
    """The federation's files for the sample's real games of 2005 (a .wtb
    with WTHOR.JOU and WTHOR.TRN beside it), and one player's review of them."""
    where = tmp_path_factory.mktemp("year")
    records.write_wthor(where / "WTH_2005.wtb", records.read(SAMPLE))
    status, out, err = run(
        "kestomi.analyse", "WTH_2005.wtb", "-o", "me.jsonl", "--player", "vinar matt",
        "--depth", "3", "--workers", "2", "--report", "pages", cwd=where,
    )  # fmt: skip
    assert status == 0, err
    return where, reviews(where / "me.jsonl"), out, err


@pytest.fixture(scope="module")
def browser():
    webdriver = pytest.importorskip("selenium.webdriver")
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if chromium is None or driver is None:
        pytest.skip("needs Debian's chromium and chromium-driver (tools/toolchain has them)")
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="kestomi-chromium-")
    for argument in (
        "--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
        "--window-size=1280,1600",
    ):  # fmt: skip
        options.add_argument(argument)
    if os.geteuid() == 0:  # Chromium will not start as root with its sandbox
        options.add_argument("--no-sandbox")
    options.binary_location = chromium
    # Not the sanitizer runtime the suite may be preloaded with: the browser
    # is no program of ours, and it will not start under it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    service = webdriver.ChromeService(driver, env=env)
    browser = webdriver.Chrome(options=options, service=service)
    yield browser
    browser.quit()
    shutil.rmtree(profile, ignore_errors=True)


def open_page(browser, path):
    browser.get(path.as_uri())
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == [], errors
    # Nothing fetched from anywhere: no stylesheet, script, font or picture.
    assert browser.execute_script("return performance.getEntriesByType('resource').length") == 0


def by_css(element, selector):
    from selenium.webdriver.common.by import By

    return element.find_elements(By.CSS_SELECTOR, selector)


def test_the_year_names_the_player_their_results_and_worst_moves(browser, year):
    where, games, out, _ = year
    open_page(browser, where / "pages" / "index.html")
    (heading,) = by_css(browser, "h1")
    assert heading.text == f"{PLAYER}: 2005"
    facts = by_css(browser, "p.facts")[0].text
    assert facts.startswith("6 games: ") and " won" in facts and " lost" in facts
    # Only the player's moves were judged: three games as black, three as white.
    assert len(games) == 6
    sides = {n: {m.side for m in moves} for n, moves in games.items()}
    assert sorted(map(tuple, map(sorted, sides.values()))) == [(1,)] * 3 + [(2,)] * 3
    assert sum(1 for line in out.splitlines() if line.startswith(f"{PLAYER} (")) == 6
    # The worst moves, by discs lost, each with its board and a link to its game.
    worst = by_css(browser, 'figure[id^="worst-"]')
    ranked = sorted(
        (m for moves in games.values() for m in moves if m.loss_discs),
        key=lambda m: -m.loss_discs,
    )[:20]
    assert [f.get_attribute("id") for f in worst] == [
        f"worst-{n}" for n in range(1, len(ranked) + 1)
    ]
    assert len(worst) > 5  # a fixture that ranks
    for figure, move in zip(worst, ranked, strict=True):
        picture = by_css(figure, "svg")[0]
        assert picture.is_displayed() and picture.size == {"width": 280, "height": 280}
        assert len(by_css(picture, "rect.best")) == len(move.best)  # the better moves framed
        assert len(by_css(picture, "line.played")) == 2  # the move played crossed
        assert len(by_css(picture, "circle.disc")) == 3 + move.ply  # the board before the move
        caption = by_css(figure, "figcaption")[0].text
        assert caption.split(".")[0] == f"{worst.index(figure) + 1}"
        assert f"lost {move.loss_discs} disc" in caption and "exact" in caption
        assert f"Better: {', '.join(map(square_name, move.best))}." in caption
        assert "The line: " in caption
    # The biggest mistakes on estimates, ranked by what they lose, with boards too.
    estimated = sorted(
        (
            m
            for moves in games.values()
            for m in moves
            if m.is_mistake(None, 2) and m.loss_units is not None and not m.exact
        ),
        key=lambda m: -m.loss_units,
    )[:10]
    figures = by_css(browser, 'figure[id^="estimated-"]')
    assert len(figures) == len(estimated) > 0
    for figure, move in zip(figures, estimated, strict=True):
        picture = by_css(figure, "svg")[0]
        assert picture.is_displayed()
        assert len(by_css(picture, "rect.best")) == len(move.best)
        assert len(by_css(picture, "line.played")) == 2
        assert (
            f"Better: {', '.join(map(square_name, move.best))}."
            in by_css(figure, "figcaption")[0].text
        )
    # Each ranked move's link reaches its game's page and its row there.
    link = by_css(worst[0], "a")[0]
    target = link.get_attribute("href")
    link.click()
    assert browser.current_url == target and "#move-" in target
    open_page(browser, where / "pages" / target.split("/")[-1].split("#")[0])
    row = by_css(browser, f"tr#{target.split('#')[1]}")
    assert row and "mistake" in row[0].get_attribute("class")


def test_the_year_counts_results_by_opening_and_links_every_game(browser, year):
    where, games, _, _ = year
    open_page(browser, where / "pages" / "index.html")
    counts = {
        row[0].text: [int(c.text) for c in row[1:]]
        for row in (by_css(tr, "td") for tr in by_css(browser, "table.openings tr"))
        if row
    }
    assert sum(n for n, *_ in counts.values()) == 6
    assert all(n == won + drawn + lost for n, won, drawn, lost in counts.values())
    names = set()
    for read in records.read(where / "WTH_2005.wtb"):
        if PLAYER in (read.black_name, read.white_name):
            opening = read.board().opening()
            names.add(opening.name if opening else "none of the named lines")
    assert set(counts) == names
    links = by_css(browser, "table.games a")
    assert len(links) == 6
    for n in range(len(links)):
        link = by_css(browser, "table.games a")[n]
        title = link.text
        link.click()
        assert by_css(browser, "h1")[0].text == title  # both players, the event, the file
        assert PLAYER in title and "Australian National - 2005" in title
        browser.back()


def test_a_game_page_shows_the_opening_graph_boards_and_every_move(browser, year):
    where, games, _, _ = year
    number, moves = next(iter(games.items()))
    open_page(browser, where / "pages" / f"game-{number}.html")
    facts = by_css(browser, "p.facts")[0].text
    assert facts.startswith("Opening: ") and "Result: " in facts
    graph = by_css(browser, ".graph svg")[0]
    assert graph.is_displayed() and graph.size["width"] > 600
    mistakes = [m for m in moves if m.is_mistake(None, 2)]  # the review's defaults
    boards = by_css(browser, "figure.board")
    assert [b.get_attribute("id") for b in boards] == [f"mistake-{m.ply}" for m in mistakes]
    for board, mistake in zip(boards, mistakes, strict=True):
        assert len(by_css(board, "circle.disc")) == 3 + mistake.ply  # the board before the move
        assert len(by_css(board, "rect.best")) == len(mistake.best)
    # A row for every move of the game, the opponent's too, and one a pass.
    record = list(records.read(where / "WTH_2005.wtb"))[number]
    expected = [f"move-{ply}" for ply in range(1, len(record.moves) + 1)]
    rows = [r.get_attribute("id") for r in by_css(browser, "table.moves tr[id]")]
    assert [r for r in rows if r.startswith("move-")] == expected
    judged = {f"move-{m.ply}" for m in moves}
    others = {r.get_attribute("id") for r in by_css(browser, "table.moves tr.other")}
    assert others == set(expected) - judged


def test_pages_are_written_with_a_line_a_page_off_a_terminal(year):
    where, games, _, err = year
    lines = err.splitlines()
    assert len(lines) == len(games) + 1  # the games' pages, then the index
    assert all(line.startswith("python -m kestomi.analyse: page ") for line in lines)
    assert lines[-1].endswith(f"page {len(lines)} of {len(lines)}: pages/index.html")


HOSTILE = '<b>Evil</b> & "Co" \'</script><script>alert(1)</script>'


class Parsed(html.parser.HTMLParser):
    """A page's elements and the text each holds, as a browser reads them."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.texts, self.open, self.rows, self.tables = [], [], [], {}, {}
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.open.append(tag)
        if tag == "table":
            self.table = self.tables.setdefault(dict(attrs).get("class"), [])
        elif tag == "tr":
            self.row: list[str] = []
            self.rows[dict(attrs).get("id")] = self.row
            self.table.append(self.row)
        elif tag in ("td", "th"):
            self.row.append("")

    def handle_endtag(self, tag):
        while self.open and self.open.pop() != tag:
            pass

    def handle_data(self, data):
        self.texts.append((tuple(self.open), data))
        if "td" in self.open or "th" in self.open:
            self.row[-1] += data

    def rows_of(self, table):
        """The rows of the tables of class `table`, each its cells' text."""
        return self.tables[table]

    def text_in(self, tag):
        return "".join(data for where, data in self.texts if tag in where)


def test_what_a_record_says_is_shown_as_text_wherever_it_stands(tmp_path):
    game = records.Game(
        moves=tuple(m for m in Board.from_moves(random_transcript(4)).move_stack if m),
        black_name=HOSTILE, white_name="Low Gene", event=f"Open {HOSTILE}", date="2005",
    )  # fmt: skip
    records.write(tmp_path / "games.pgn", [game])
    status, out, err = run(
        "kestomi.analyse", "games.pgn", "-o", "out.jsonl", "--depth", "2", "--workers", "1",
        "--threshold", "0", "--report", "pages", cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    pages = {
        name: (tmp_path / "pages" / name).read_text() for name in os.listdir(tmp_path / "pages")
    }
    assert set(pages) == {"index.html", "game-0.html", "player-0.html", "player-1.html"}
    for name, text in pages.items():
        parsed = Parsed(text)
        assert "script" not in parsed.tags, name
        assert parsed.tags.count("b") == text.count("<b>"), name  # none but the page's own
        if name in ("game-0.html", "player-0.html"):  # the players in name order: "<" first
            assert HOSTILE in parsed.text_in("title") and HOSTILE in parsed.text_in("h1"), name
    game_page = Parsed(pages["game-0.html"])
    for where in ("figcaption", "li"):  # the boards' captions, the losses
        assert HOSTILE in game_page.text_in(where), where
    index = Parsed(pages["index.html"])
    assert HOSTILE in index.text_in("a") and HOSTILE in index.text_in("td")
    assert HOSTILE in Parsed(pages["player-0.html"]).text_in("td")


def ggf_game(date, clock, pass_as):
    """A club game of GGF with each move's time, the white side over its
    clock at move 10 (a minute, 2 s a move, a minute more once it runs out),
    and black's pass written `pass_as`."""
    return (
        f"(;GM[Othello]PC[Club]DT[{date}]PB[Hobo Jean]PW[Low Gene]{clock}"
        "BO[8 -------- -------- -------- ---O*--- ---*O--- -------- -------- -------- *]"
        "B[c4//3]W[c3/0.5/4]B[f5//12]W[b4//58]B[a4//2]W[a5//1]B[c2//5]W[a3//7]"
        f"B[{pass_as}//1]W[d2//1:10]B[b2//20];)"
    )


# The times spent, and the clock after each move: black's 60 s less its time
# and 2 s more a move; white runs out at move 8 (2 s left, 7 spent), takes its
# minute more and oversteps it at move 10.
SPENT = ["3.0 s", "4.0 s", "12.0 s", "58.0 s", "2.0 s", "1.0 s", "5.0 s", "7.0 s", "1:10", "20.0 s"]
LEFT = ["0:59", "0:58", "0:49", "0:02", "0:49", "0:03", "0:46", "0:58", "-0:10", "0:29"]


@pytest.mark.parametrize(
    ("date", "clock", "pass_as", "shown"),
    [
        ("2019.03.02_14:05:00.GMT", "TI[1:00/0:02/1:00]", "PA", "2019-03-02"),
        ("1551535500", "TB[1:00/0:02/1:00]TW[1:00/0:02/1:00]", "pass", "2019-03-02"),
        ("2019", "", "pa", "2019"),  # no clock: the times spent alone
        ("2019.03.??", "TI[1:00/0:02/1:00]", "Pass", "2019"),
    ],
)
def test_a_game_page_shows_each_moves_time_and_the_clock_and_the_pages_the_day(
    tmp_path, date, clock, pass_as, shown
):
    (tmp_path / "game.ggf").write_text(ggf_game(date, clock, pass_as))
    status, _, err = run(
        "kestomi.analyse", "game.ggf", "-o", "out.jsonl", "--depth", "1", "--workers", "1",
        "--player", "hobo", "--both-sides", "--report", "pages", cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    page = Parsed((tmp_path / "pages" / "game-0.html").read_text())
    rows = page.rows
    timed = ["time spent", "time left"] if clock else ["time spent"]
    assert rows[None][: 4 + len(timed)] == ["#", "side", "move", *timed, "best moves"]
    moves = [rows[f"move-{n}"] for n in range(1, 11)]
    assert [r[2] for r in moves] == "c4 c3 f5 b4 a4 a5 c2 a3 d2 b2".split()
    assert [r[3] for r in moves] == SPENT
    if clock:
        assert [r[4] for r in moves] == LEFT
    # Black's pass has a row of its own, between a3 and d2, with its time.
    (passed,) = (r for key, r in rows.items() if key and key.startswith("pass-"))
    assert passed[1:3] == ["black", "passes: no legal move"]
    assert passed[3 : 3 + len(timed)] == ["1.0 s", "0:47"][: len(timed)]
    title = f"Hobo Jean - Low Gene, Club, {shown} (game.ggf game 0)"
    assert page.text_in("h1") == title
    year = Parsed((tmp_path / "pages" / "index.html").read_text())
    assert year.text_in("h1") == "Hobo Jean: 2019"
    assert year.rows_of("games")[1][0] == title  # the game's link, with its day


def test_the_report_needs_no_matplotlib(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(5) + "\n")
    program = (
        "import sys\nsys.modules['matplotlib'] = None\n"
        "from kestomi import analyse\n"
        "sys.exit(analyse.main(['games.txt', '-o', 'out.jsonl', '--depth', '2', '--report', 'p']))\n"
    )
    status, _, err = run_python(program, tmp_path)
    assert status == 0, err
    assert (tmp_path / "p" / "game-0.html").read_text().count("<svg") >= 2


def run_python(program, cwd):
    import subprocess
    import sys

    done = subprocess.run(
        [sys.executable, "-c", program], cwd=cwd, capture_output=True, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=300,
    )  # fmt: skip
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize(
    "prepare, message",
    [
        (lambda p: os.symlink(p / "outside.html", p / "pages" / "game-0.html"),
         "pages/game-0.html: is a symbolic link, not a regular file; it is left as it is"),
        (lambda p: os.symlink(p / "outside.html", p / "pages" / "index.html"),
         "pages/index.html: is a symbolic link, not a regular file"),
        (lambda p: os.mkfifo(p / "pages" / "index.html"), "pages/index.html: is a FIFO"),
        (lambda p: os.mkdir(p / "pages" / "game-0.html"), "pages/game-0.html: is a directory"),
        (lambda p: (p / "pages").rmdir() or (p / "pages").write_text(""),
         "pages: File exists; --report names a folder"),
    ],
)  # fmt: skip
def test_a_page_name_that_is_no_regular_file_is_refused_before_the_review(
    tmp_path, prepare, message
):
    (tmp_path / "games.txt").write_text(random_transcript(6) + "\n")
    (tmp_path / "outside.html").write_text("mine")
    (tmp_path / "pages").mkdir()
    prepare(tmp_path)
    status, _, err = run(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "2", "--report", "pages",
        cwd=tmp_path, timeout=120,
    )  # fmt: skip
    assert status == 2 and err.count("\n") == 1 and message in err, err
    assert (tmp_path / "outside.html").read_text() == "mine"
    assert not (tmp_path / "out.jsonl").exists()  # refused before any search


def test_a_second_review_into_a_folder_in_use_is_refused(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(7) + "\n")
    first = start(
        "kestomi.analyse", "games.txt", "-o", "first.jsonl", "--depth", "7", "--workers", "1",
        "--report", "pages", cwd=tmp_path,
    )  # fmt: skip
    try:
        wait_for_lines(tmp_path / "first.jsonl", 1, first)
        status, _, err = run(
            "kestomi.analyse", "games.txt", "-o", "second.jsonl", "--depth", "1",
            "--report", "pages", cwd=tmp_path,
        )  # fmt: skip
        assert status == 2
        assert err == (
            "python -m kestomi.analyse: pages: another review is writing its pages there; "
            "wait for it to end, or give another --report\n"
        )
    finally:
        kill_session(first)
        first.communicate()


def test_a_full_disk_names_the_page_and_leaves_it_as_it_was(tmp_path):
    import resource

    (tmp_path / "games.txt").write_text(random_transcript(8) + "\n")
    args = ["games.txt", "-o", "out.jsonl", "--depth", "2", "--report", "pages"]
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path)
    assert status == 0, err
    before = {n: (tmp_path / "pages" / n).read_bytes() for n in os.listdir(tmp_path / "pages")}
    size = min(map(len, before.values())) // 2  # OUT is whole already; no page fits
    status, _, err = run(
        "kestomi.analyse", *args, cwd=tmp_path,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size)),
    )  # fmt: skip
    assert status == 1
    assert err.startswith("python -m kestomi.analyse: pages/game-0.html: ") and err.count("\n") == 1
    assert err.endswith("; the page is as it was before\n")
    after = {n: (tmp_path / "pages" / n).read_bytes() for n in os.listdir(tmp_path / "pages")}
    assert after == before  # no page torn, no temporary left beside them
