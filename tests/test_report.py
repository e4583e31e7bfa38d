"""python -m kestomi.analyse --report: the pages opened in a real headless
Chromium, from the disk, as a player opens them."""

import json
import os
import shutil

import pytest
from tool_runs import random_transcript

from kestomi import Board, analyse, records, square_name
from kestomi.review.moves import reviews

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402

# A pass for black before white's e3, move 9.
PASS_GAME = "d3c3b3b2f5a3a1c1e3"
ARCHIVE_HEADERS = (
    '[Event "Australian National - 2005"]\n[Date "2005"]\n'
    '[Black "Vinar Matt"]\n[White "Lindholt Jonas"]'
)
PASS_GAME_TITLE = "game 0: Vinar Matt - Lindholt Jonas, Australian National - 2005"


@pytest.fixture(scope="module")
def browser():
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if chromium is None or driver is None:
        pytest.skip("needs Debian's chromium and chromium-driver (tools/toolchain has them)")
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1600"):
        options.add_argument(argument)
    options.binary_location = chromium
    # Not the sanitizer runtime the suite may be preloaded with: the browser
    # is no program of ours, and it will not start under it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    service = webdriver.ChromeService(driver, env=env)
    browser = webdriver.Chrome(options=options, service=service)
    yield browser
    browser.quit()


@pytest.fixture(scope="module")
def review(tmp_path_factory):
    """A review of three games (one damaged, one with the archive's headers),
    every move that is not best a mistake: the pages, and the output's lines
    by game."""
    where = tmp_path_factory.mktemp("review")
    (where / "games.pgn").write_text(
        f"{ARCHIVE_HEADERS}\n{PASS_GAME}\n\nf5f5\n\n{random_transcript(5)}\n"
    )
    status = analyse.main(
        [str(where / "games.pgn"), "-o", str(where / "out.jsonl"), "--depth", "2",
         "--workers", "2", "--threshold", "0", "--report", str(where / "pages")]
    )  # fmt: skip
    assert status == 0
    lines = [json.loads(raw) for raw in (where / "out.jsonl").read_text().splitlines()]
    return where / "pages", reviews(lines)


def open_page(browser, path):
    browser.get(path.as_uri())
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == [], errors
    # Nothing fetched from anywhere: no stylesheet, script, font or picture.
    assert browser.execute_script("return performance.getEntriesByType('resource').length") == 0


def test_the_index_lists_the_games_and_its_links_reach_them(browser, review):
    pages, _ = review
    open_page(browser, pages / "index.html")
    links = browser.find_elements(By.CSS_SELECTOR, "table.games a")
    assert [link.text for link in links] == [PASS_GAME_TITLE, "game 2"]  # the damaged one left out
    links[1].click()
    assert browser.current_url == (pages / "game-2.html").as_uri()
    assert browser.find_element(By.TAG_NAME, "h1").text == "game 2"
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []
    browser.find_element(By.LINK_TEXT, "all games").click()
    assert browser.current_url == (pages / "index.html").as_uri()


@pytest.mark.parametrize("game", [0, 2])
def test_a_game_page_shows_its_graph_its_boards_and_every_move(browser, review, game):
    pages, games = review
    open_page(browser, pages / f"game-{game}.html")
    assert browser.find_element(By.TAG_NAME, "h1").text == (
        PASS_GAME_TITLE if game == 0 else "game 2"
    )
    graph = browser.find_element(By.CSS_SELECTOR, ".graph svg")
    assert graph.is_displayed() and graph.size["width"] > 600
    mistakes = [m for m in games[game] if m.is_mistake(0, 2)]
    assert mistakes, "the fixture shows no board"
    boards = browser.find_elements(By.CSS_SELECTOR, "figure.board")
    assert [b.get_attribute("id") for b in boards] == [f"mistake-{m.ply}" for m in mistakes]
    for board, mistake in zip(boards, mistakes, strict=True):
        picture = board.find_element(By.TAG_NAME, "svg")
        assert picture.is_displayed() and picture.size == {"width": 280, "height": 280}
        assert len(picture.find_elements(By.CSS_SELECTOR, "rect.best")) == len(mistake.best)
        assert len(picture.find_elements(By.CSS_SELECTOR, "line.played")) == 2  # one cross
        caption = board.find_element(By.TAG_NAME, "figcaption").text
        side = "black" if mistake.side == 1 else "white"
        assert caption.startswith(f"{mistake.ply}. {side} {mistake.move_name}:")
        assert f"Best: {', '.join(map(square_name, mistake.best))}." in caption
    rows = browser.find_elements(By.CSS_SELECTOR, "table.moves tr[id]")
    board, expected = Board(), []
    for m in games[game]:  # a row a move, and one for each pass before the move after it
        if board.must_pass():
            board.push_pass()
            expected.append(f"pass-{m.ply}")
        board.push(m.move)
        expected.append(f"move-{m.ply}")
    assert [r.get_attribute("id") for r in rows] == expected
    assert game != 0 or "pass-9" in expected  # the fixture's pass
    # A mistake's move in the table leads to its board.
    first = mistakes[0]
    browser.find_element(By.CSS_SELECTOR, f"#move-{first.ply} a").click()
    assert browser.current_url.endswith(f"#mistake-{first.ply}")


@pytest.mark.parametrize(
    "headers, title",
    [
        ({"event": "Australian National - 2005", "date": "2005"}, ": Australian National - 2005"),
        ({"event": "Australian National", "date": "2005"}, ": Australian National, 2005"),
        ({"event": "Paris (2005)", "date": "2005"}, ": Paris (2005)"),
        ({"event": "Open 20056", "date": "2005"}, ": Open 20056, 2005"),
        ({"event": "Open - 2005", "date": "2005.06.12"}, ": Open - 2005, 2005.06.12"),
        ({"date": "2005"}, ": 2005"),
        ({"black_name": "Low Gene"}, ": Low Gene - ?"),
        ({}, ""),
    ],
)
def test_a_title_gives_the_event_and_its_year_once(headers, title):
    assert analyse.game_title(3, records.Game(3, **headers)) == f"game 3{title}"
