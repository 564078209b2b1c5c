"""Keyboard and focus in the real window.

Dialogs and menus take the focus, keep Tab inside, close on Escape and give the focus back; the
path field opens focused and empty; an archived file comes back with Undo. Each test builds its
own small fixture. Run one test by name (keyboard_layout_test.py Name.test) inside a D-Bus
session.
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
        self.window.refresh()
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
                  "if (!c) return false; if (!c.classList.contains('open')) c.click(); return true;",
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

    def test_the_path_field_opens_focused_and_empty(self):
        self.script("[...document.querySelectorAll('.drop-zone button')][0].click()")
        self.wait("return document.activeElement.classList.contains('path-input')",
                  what="the focus in the path field")
        self.keys(os.path.join(self.scratch, "nothing here"), Keys.ENTER)
        self.wait("return !!document.querySelector('.notice')", what="the failure notice")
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
        ActionChains(self.window).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        self.assert_back()


if __name__ == "__main__":
    sys.exit(harness.run((Keyboard, Archive), "keyboard and layout test"))
