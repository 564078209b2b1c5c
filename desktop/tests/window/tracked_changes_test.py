"""An agent's changes as tracked changes on the page, in the real window: an edit arriving while
the person reads, the marks on the rendered page, stepping through them, Keep on disk; the
minimap; a paragraph of pictures laid out as a row. Run one test by name inside a D-Bus session;
--list names them all.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from front_end_test import FrontEnd  # noqa: E402

LONG = "# Field notes\n\n" + "\n\n".join(
    f"## Day {day}\n\n" + "\n\n".join(
        f"Day {day}, note {n}: the tide came in over the slipway and the boats waited."
        for n in range(6))
    for day in range(1, 7)) + "\n\n![Dawn](../media/dawn.png) ![Dusk](../media/dusk.png)\n"

SCRIPT_BY_AGENT = ("# Script\n\n1. Every launch starts long before sunrise.\n"
                   "2. The team arrives.\n3. Lift-off.\n")


class TrackedChanges(FrontEnd):
    def prepare(self):
        super().prepare()
        with open(os.path.join(self.project, "corvalen", "Notes.md"), "w") as out:
            out.write(LONG)

    def test_an_edit_of_the_open_page_waits_behind_a_bar_then_shows_marked(self):
        self.open_page("Script")
        self.wait_text("Every launch starts before sunrise.")
        before = self.script("return document.querySelector('.page-body').innerHTML")
        self.agent_writes("corvalen/Script.md", SCRIPT_BY_AGENT)
        self.wait_script("return !!document.querySelector('.arrived-bar')", what="the bar")
        self.assertEqual(self.script("return document.querySelector('.page-body').innerHTML"),
                         before, "what the person reads stays as it was")
        self.click_button("Show the changes", within="document.querySelector('.arrived-bar')")
        marks = self.wait_script("""
            const texts = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim());
            const ins = texts('.page-body ins');
            return ins.length ? {ins, del: texts('.page-body del'),
                                 added: texts('.page-body li.block-inserted'),
                                 source: !!document.querySelector('.tracked')} : null;""",
                                 what="the marks on the page")
        self.assertEqual(marks, {"ins": ["long"], "del": [], "added": ["Lift-off."],
                                 "source": False})
        # n outlines the first change, then the next one.
        for index in (0, 1):
            self.script("document.body.dispatchEvent(new KeyboardEvent('keydown', "
                        "{key: 'n', bubbles: true}))")
            self.wait_script("return [...document.querySelectorAll('.page-body .changed')]"
                             ".findIndex((e) => e.classList.contains('current-change'))"
                             " === arguments[0]", index, what=f"change {index + 1} outlined")
        self.click_button("Keep", within="document.querySelector('.review-bar')")
        self.wait_script("return !document.querySelector('.review-bar')"
                         " && !document.querySelector('.page-body ins')", what="the review to end")
        harness.wait_for(lambda: not self.page_row_marked("Script")["review"],
                         what="the review tag to go")
        self.assertEqual(self.on_disk("corvalen/Script.md"), SCRIPT_BY_AGENT)
        self.assertEqual(self.invoke("project_request", {"request": {
            "request": "readReview", "path": "corvalen/Script.md"}}), {"ok": None})

    def test_the_minimap_lists_the_headings_and_a_click_scrolls_there(self):
        self.open_page("Notes")
        entries = self.wait_script(
            "const e = [...document.querySelectorAll('.minimap-entry')].map((b) => b.textContent);"
            "return e.length >= 7 ? e : null;", what="the minimap")
        self.assertEqual(entries, ["Field notes"] + [f"Day {d}" for d in range(1, 7)])
        self.script("[...document.querySelectorAll('.minimap-entry')]"
                    ".find((b) => b.textContent === 'Day 5').click()")
        offset = self.wait_script("""
            const heading = [...document.querySelectorAll('.page-body h2')]
                .find((h) => h.textContent === 'Day 5');
            const area = document.querySelector('.main-scroll');
            if (area.scrollTop < 100) return null;
            return heading.getBoundingClientRect().top - area.getBoundingClientRect().top;""",
                                  what="the page to scroll")
        self.assertLess(abs(offset), 40)
        self.wait_script("return document.querySelector('.minimap-entry.in-view')?.textContent"
                         " === 'Day 5'", what="the part in view marked")

    def test_a_paragraph_of_pictures_lays_out_as_a_captioned_row(self):
        self.open_page("Notes")
        row = self.wait_script("""
            const items = [...document.querySelectorAll('.media-row .media-item')];
            if (items.length !== 2 || !items.every((f) => f.querySelector('img').complete))
                return null;
            return items.map((f) => {
                const box = f.querySelector('img').getBoundingClientRect();
                return {top: Math.round(box.top), left: Math.round(box.left),
                        height: Math.round(box.height),
                        caption: f.querySelector('figcaption').textContent};
            });""", what="the media row")
        self.assertEqual([r["caption"] for r in row], ["Dawn", "Dusk"])
        self.assertEqual(row[0]["top"], row[1]["top"], "side by side")
        self.assertEqual(row[0]["height"], row[1]["height"], "at one height")
        self.assertLess(row[0]["left"], row[1]["left"])


if __name__ == "__main__":
    sys.exit(harness.run((TrackedChanges,), "tracked changes test"))
