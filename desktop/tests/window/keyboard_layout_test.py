"""Keyboard and focus, and a layout a person can read, in the real window.

Dialogs and menus take the focus, keep Tab inside, close on Escape and give the focus back; an
archived file comes back with Undo; selected rows are legible in both colour schemes (measured
from the computed colours); nothing runs out of its card at 900x560; project titles are not cut
off; a folder that is not a project yet says so once. Each test builds its own small fixture.
Run one test by name (keyboard_layout_test.py Name.test) inside a D-Bus session.
"""

import json
import os
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

LONG_TITLE = "Tidewater: the lost harbours of the northern coast"
LONG_STATUS = "Waiting for your choice of the opening shot"
LONG_LINK = "https://video.example.org/watch/tidewater-the-lost-harbours-of-the-northern-coast"
LONG_NAME = "the harbour at dawn, a long take from the pier.txt"

OVERVIEW = f"""# {LONG_TITLE}

```corvalen
status: {LONG_STATUS}
upload: Scheduled
  title: {LONG_TITLE}, part one
  link: {LONG_LINK}
spec: Delivery
- Length: 2 min
- Format: 16:9, 1080p
```
"""

# The script that measures, shared by the tests: `describe(el)` names an element for a message.
DESCRIBE = "const describe = (e) => e.tagName.toLowerCase() + (e.className ? '.' + " \
           "String(e.className).trim().split(/\\s+/).join('.') : '') + ' \"' + " \
           "(e.textContent || '').trim().slice(0, 40) + '\"';"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def project(root, title=LONG_TITLE, overview=OVERVIEW):
    """A project with one page and a folder of two small files."""
    write(os.path.join(root, "corvalen", "Overview.md"), overview)
    write(os.path.join(root, "corvalen", "project.json"), json.dumps({"title": title}))
    write(os.path.join(root, "notes", "draft.txt"), "a first draft\n")
    write(os.path.join(root, "notes", LONG_NAME), ("x" * 59 + "\n") * 2500)


class Window(harness.WindowTest):
    """The program with one project open at 1440x900."""

    def prepare(self):
        self.project = os.path.join(self.scratch, "Tidewater")
        project(self.project)

    def setUp(self):
        super().setUp()
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
        self.wait("return document.body.innerText.includes('Scheduled')", what="the first page")

    def script(self, body, *args):
        return self.window.execute_script(body, *args)

    def wait(self, body, *args, what="the page", timeout=15.0):
        return harness.wait_for(lambda: self.script(body, *args), what=what, timeout=timeout)

    def keys(self, *keys):
        """Real key presses, delivered to whatever has the focus."""
        ActionChains(self.window).send_keys(*keys).perform()

    def shifted(self, key):
        ActionChains(self.window).key_down(Keys.SHIFT).send_keys(key).key_up(Keys.SHIFT).perform()

    def focused(self):
        """What has the focus: its row path, its label or its text, and whether it is in a
        dialog or a menu."""
        return self.script("""
            const e = document.activeElement;
            return {row: e.dataset?.row ?? null, label: e.getAttribute('aria-label'),
                    text: e.textContent.trim(), tag: e.tagName.toLowerCase(),
                    value: e.value ?? null,
                    inside: e.closest('[role=dialog]') ? 'dialog'
                          : e.closest('[role=menu]') ? 'menu' : null};""")

    def focus_row(self, path):
        """Opens the folders down to `path` and puts the focus on its row, as a person would
        with the arrow keys."""
        folder = os.path.dirname(path)
        self.wait("const c = document.querySelector(`[data-row=\"${arguments[0]}\"] .chevron`);"
                  "if (!c) return false;"
                  "if (!c.classList.contains('open')) c.click(); return true;",
                  folder, what=f"the folder {folder}")
        self.wait("const row = document.querySelector(`[data-row=\"${arguments[0]}\"]`);"
                  "if (!row) return false; row.focus(); return document.activeElement === row;",
                  path, what=f"the row {path}")

    def on_disk(self, name):
        return os.path.exists(os.path.join(self.project, name))


class Keyboard(Window):
    def test_a_menu_opened_by_keyboard_closes_on_escape_and_gives_the_focus_back(self):
        self.focus_row("notes/draft.txt")
        self.shifted(Keys.F10)
        menu = self.wait("return document.activeElement.closest('[role=menu]') && "
                         "document.activeElement.textContent", what="the focus in the menu")
        self.assertEqual(menu, "Open")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused()["text"], "Rename…")
        # Tab goes round the menu's items, never behind it.
        for _ in range(8):
            self.keys(Keys.TAB)
            self.assertEqual(self.focused()["inside"], "menu")
        self.keys(Keys.ESCAPE)
        self.wait("return !document.querySelector('[role=menu]')", what="the menu to close")
        self.assertEqual(self.focused()["row"], "notes/draft.txt")

    def test_a_dialog_keeps_the_focus_inside_and_escape_gives_it_back(self):
        self.focus_row("notes/draft.txt")
        self.keys(Keys.F2)
        field = self.wait("const e = document.activeElement;"
                          "return e.closest('[role=dialog]') && e.tagName === 'INPUT' && e.value",
                          what="the focus in the rename field")
        self.assertEqual(field, "draft.txt")
        # Tab goes round the field and the two buttons; Shift+Tab goes back.
        ring = ["input", "Cancel", "Rename"]
        seen = set()
        for _ in range(6):
            self.keys(Keys.TAB)
            now = self.focused()
            self.assertEqual(now["inside"], "dialog", now)
            seen.add(now["text"] or now["tag"])
        self.assertEqual(seen, set(ring))
        at = self.focused()["text"] or "input"
        self.shifted(Keys.TAB)
        self.assertEqual(self.focused()["text"] or "input", ring[ring.index(at) - 1])
        self.keys(Keys.ESCAPE)
        self.wait("return !document.querySelector('[role=dialog]')", what="the dialog to close")
        self.assertEqual(self.focused()["row"], "notes/draft.txt")
        self.assertTrue(self.on_disk("notes/draft.txt"))

    def test_a_rename_by_keyboard_leaves_the_focus_on_the_renamed_row(self):
        self.focus_row("notes/draft.txt")
        self.keys(Keys.F2)
        self.wait("return document.activeElement.closest('[role=dialog]') && "
                  "document.activeElement.tagName === 'INPUT'", what="the rename field")
        self.keys(Keys.END, Keys.BACKSPACE * len("draft.txt"), "second draft.txt", Keys.ENTER)
        harness.wait_for(lambda: self.on_disk("notes/second draft.txt"), what="the renamed file")
        self.wait("return document.activeElement.dataset.row === arguments[0]",
                  "notes/second draft.txt", what="the focus on the renamed row")
        # and the arrow keys go on from there
        self.keys(Keys.ARROW_UP)
        self.wait("return document.activeElement.dataset.row === 'notes'",
                  what="the focus on the folder above")

    def test_the_path_field_opens_focused_and_empty(self):
        self.script("[...document.querySelectorAll('.drop-zone button')][0].click()")
        self.wait("return document.activeElement.classList.contains('path-input')",
                  what="the focus in the path field")
        self.keys(os.path.join(self.scratch, "nothing here"), Keys.ENTER)
        self.wait("return !!document.querySelector('.notice')", what="the failure notice")
        notice = self.script("return document.querySelector('.notice span').textContent")
        self.assertNotRegex(notice, r"os error")
        self.keys(Keys.ESCAPE)
        self.wait("return document.activeElement.matches('.drop-zone button')",
                  what="the focus back on the link")
        self.keys(Keys.ENTER)
        self.wait("return document.activeElement.classList.contains('path-input')",
                  what="the focus in the field again")
        self.assertEqual(self.focused()["value"], "")


class Archive(Window):
    def archive_draft(self):
        self.focus_row("notes/draft.txt")
        self.keys(Keys.DELETE)
        harness.wait_for(lambda: self.on_disk(".archive/notes/draft.txt"), what="the archived file")
        self.assertFalse(self.on_disk("notes/draft.txt"))
        self.wait("return [...document.querySelectorAll('.notice button')]"
                  ".some((b) => b.textContent === 'Undo')", what="Undo in the notice")

    def assert_back(self):
        harness.wait_for(lambda: self.on_disk("notes/draft.txt"), what="the file back")
        self.assertFalse(self.on_disk(".archive/notes/draft.txt"))
        with open(os.path.join(self.project, "notes/draft.txt"), encoding="utf-8") as text:
            self.assertEqual(text.read(), "a first draft\n")
        self.wait("return !!document.querySelector('[data-row=\"notes/draft.txt\"]')",
                  what="the row back in the files panel")

    def test_archive_then_undo_puts_the_file_back(self):
        self.archive_draft()
        # The focus goes on to the next row, so the keyboard is not left behind.
        self.wait("return document.activeElement.dataset.row === arguments[0]",
                  f"notes/{LONG_NAME}", what="the focus on the next row")
        self.script("[...document.querySelectorAll('.notice button')]"
                    ".find((b) => b.textContent === 'Undo').click()")
        self.assert_back()
        # Ctrl+Z in the files panel does the same.
        self.archive_draft()
        ActionChains(self.window).key_down(Keys.CONTROL).send_keys("z").key_up(
            Keys.CONTROL).perform()
        self.assert_back()


# The contrast of text on its own background, both from the computed colours; a background
# that is transparent is the one drawn behind it, and a translucent one is blended over that.
CONTRAST = """
const parse = (c) => { const n = c.match(/[\\d.]+/g).map(Number);
                       return [n[0], n[1], n[2], n.length > 3 ? n[3] : 1]; };
const over = (top, under) => top.map((v, i) => i < 3 ? v * top[3] + under[i] * (1 - top[3]) : 1);
const background = (e) => {
  const layers = [];
  for (let at = e; at; at = at.parentElement) {
    const c = parse(getComputedStyle(at).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] === 1) break;
  }
  return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
};
const luminance = ([r, g, b]) => [r, g, b].map((v) => { v /= 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const contrast = (e) => { const bg = background(e);
  const fg = over(parse(getComputedStyle(e).color), bg);
  const [a, b] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05); };
"""

# The selected rows of every list, each with the text inside it.
SELECTED_TEXT = [".page-row.selected .page-name", ".tree-row.selected .tree-name",
                 ".project.open .project-title", ".project.open .project-status",
                 ".project.open .project-time"]


class Contrast(Window):
    scheme = "light"

    def measure(self, selectors):
        ratios = self.wait(CONTRAST + """
            const found = arguments[0].map((s) => [s, document.querySelector(s)]);
            if (found.some(([, e]) => !e)) return null;
            return Object.fromEntries(found.map(([s, e]) => [s, contrast(e)]));""",
                           selectors, what="the selected rows")
        low = {s: round(r, 2) for s, r in ratios.items() if r < 4.5}
        self.assertEqual(low, {}, f"below 4.5:1 in the {self.scheme} scheme")

    def test_selected_rows_are_legible(self):
        # The open page is selected in the page list and, its folder open, in the files panel.
        self.focus_row("corvalen/Overview.md")
        dark = self.script("return matchMedia('(prefers-color-scheme: dark)').matches")
        self.assertEqual(dark, self.scheme == "dark")
        self.measure(SELECTED_TEXT)
        # A search result's folder, in the lighter text, on its selected row.
        self.window.find_element("css selector", "#file-search").send_keys("draft")
        self.wait("const row = document.querySelector('[data-row=\"notes/draft.txt\"]');"
                  "if (!row) return false; row.click(); return true;", what="the search result")
        self.measure([".tree-row.selected .tree-path"])


class DarkContrast(Contrast):
    scheme = "dark"
    # WebKitGTK follows the GTK theme's variant for prefers-color-scheme.
    extra_environment = {"GTK_THEME": "Adwaita:dark"}


class Layout(Window):
    def prepare(self):
        super().prepare()
        for index, (title, status) in enumerate([
                ("Recipe shorts for the winter season", "Cutting scene 4 of 12 with new music"),
                ("Launch", "Exported")]):
            root = os.path.join(self.scratch, f"other-{index}")
            project(root, title, f"# {title}\n\n```corvalen\nstatus: {status}\n```\n")
        self.others = [os.path.join(self.scratch, f"other-{i}") for i in range(2)]

    def setUp(self):
        super().setUp()
        for root in self.others:
            self.assertIn("ok", self.invoke("project_open", {"path": root}))
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
        self.wait("return document.body.innerText.includes('Scheduled') && "
                  "document.querySelectorAll('.project').length === 3", what="the projects")

    def overflowing(self, within):
        """Elements under `within` whose box or content runs past the card or panel they sit
        in, or past the window."""
        return self.script(DESCRIBE + """
            const boxes = '.card, .block, .file-header, .settings-section, .facts > div, '
                        + '.project, .page-row, .tree-row, .drop-zone, .notice, .dialog';
            const out = [];
            for (const e of document.querySelectorAll(arguments[0] + ' *')) {
              const r = e.getBoundingClientRect();
              if (!r.width || getComputedStyle(e).visibility === 'hidden') continue;
              const box = e.parentElement.closest(boxes);
              const limit = box ? box.getBoundingClientRect()
                                : {left: 0, right: innerWidth, top: 0};
              if (r.right > limit.right + 0.5 || r.left < limit.left - 0.5)
                out.push(describe(e) + ' runs out of ' + (box ? describe(box) : 'the window'));
              else if (e.scrollWidth > e.clientWidth + 1
                       && getComputedStyle(e).overflowX !== 'visible'
                       && !e.matches('.tree, .main-scroll, .project-sections, .page-list'))
                out.push(describe(e) + ' cuts its text off');
            }
            return out;""", within)

    def test_titles_and_statuses_in_the_sidebar_are_whole(self):
        for width, height in ((1440, 900), (900, 560)):
            self.window.set_window_size(width, height)
            rows = self.wait("""
                const rows = [...document.querySelectorAll('.project-main')];
                if (!rows.length) return null;
                const cut = (e) => !!e && (e.scrollWidth > e.clientWidth + 1
                                           || e.scrollHeight > e.clientHeight + 1);
                return rows.map((r) => ({
                    title: r.querySelector('.project-title').textContent,
                    status: r.querySelector('.project-status')?.textContent ?? null,
                    hover: r.title,
                    cut: cut(r.querySelector('.project-title'))
                         || cut(r.querySelector('.project-meta'))}));""",
                             what="the project rows")
            self.assertIn((LONG_TITLE, LONG_STATUS), [(r["title"], r["status"]) for r in rows])
            for row in rows:
                self.assertIn(row["title"], row["hover"], "the whole title on hover")
                self.assertIn(row["status"], row["hover"], "the whole status on hover")
                self.assertFalse(row["cut"], f"{row['title']} cut off at {width}")

    def test_nothing_runs_out_of_its_card_at_900_by_560(self):
        self.window.set_window_size(900, 560)
        self.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        self.assertEqual(self.overflowing(".main-scroll"), [], "the page")
        self.assertEqual(self.overflowing(".sidebar"), [], "the sidebar")
        self.focus_row(f"notes/{LONG_NAME}")
        self.script("document.activeElement.click()")
        self.wait("return document.querySelector('.file-header h1')?.textContent === arguments[0]",
                  LONG_NAME, what="the long-named file")
        self.assertEqual(self.overflowing(".main-scroll"), [], "the file")
        size = self.script("const r = document.querySelector('.file-size').getClientRects();"
                           "return r.length")
        self.assertEqual(size, 1, "the size on one line")
        self.script("document.querySelector('.settings-entry').click()")
        self.wait("return !!document.querySelector('.token')", what="the token")
        # Show can land before the server's status report, which hides the token again: ask
        # until it shows.
        self.wait("if (!document.querySelector('.token').textContent.includes('•')) return true;"
                  "[...document.querySelectorAll('button')].find("
                  "  (b) => b.textContent === 'Show')?.click(); return false;",
                  what="the token shown")
        self.assertEqual(self.overflowing(".main-scroll"), [], "the settings")
        # The shown token keeps to its own column, beside its buttons, never under them.
        token_right, button_lefts = self.script("""
            const token = document.querySelector('.token');
            return [token.getBoundingClientRect().right,
                    [...token.parentElement.querySelectorAll('button')].map(
                        (b) => b.getBoundingClientRect().left)];""")
        self.assertEqual(len(button_lefts), 2, "Hide and Copy")
        for left in button_lefts:
            self.assertGreaterEqual(left, token_right - 0.5)


class NotAProject(harness.WindowTest):
    def prepare(self):
        self.folder = os.path.join(self.scratch, "Loose folder")
        write(os.path.join(self.folder, "footage", "pier.txt"), "notes\n")
        write(os.path.join(self.folder, "list.txt"), "shots\n")

    def test_a_folder_that_is_not_a_project_says_so_once_and_shows_its_files(self):
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.folder}))
        self.reload()
        # What the project's own column and the main area say, once the folder is shown.
        text = harness.wait_for(lambda: self.window.execute_script(
            "return document.querySelector('.main .folder-grid li')"
            "  && document.querySelector('.page-list').innerText + '\\n'"
            "   + document.querySelector('.main').innerText;"), what="the folder's own view")
        self.assertEqual(text.lower().count("not a project yet"), 1, text)
        for contradiction in ("No pages", "Choose a page", "Not set up"):
            self.assertNotIn(contradiction, text)
        shown = self.window.execute_script(
            "return [...document.querySelectorAll('.main .folder-item')]"
            ".map((e) => e.textContent.trim())")
        self.assertEqual(shown, ["footage", "list.txt"])


if __name__ == "__main__":
    sys.exit(harness.run((Keyboard, Archive, Contrast, DarkContrast, Layout, NotAProject),
                         "keyboard and layout test"))
