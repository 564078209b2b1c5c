"""What a newcomer met in a small window, mended: the question before an agent's change is reverted,
the review marks of the folders above a file deep in the tree, and empty timelines and galleries.
Run one test by name inside a D-Bus session; --list names them all. With CORVALEN_SHOTS naming a
folder, each test leaves a screenshot there.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from recordings_media_test import Project, timeline, write  # noqa: E402

# Which control has the focus, and whether it is the Revert… button.
FOCUS = """
    const active = document.activeElement;
    return {asking: !!document.querySelector('.revert-question'),
            focus: active?.textContent.trim() ?? null,
            inQuestion: !!active?.closest('.revert-question')};"""


class Polish(Project):
    size = (900, 560)

    def shot(self, name):
        folder = os.environ.get("CORVALEN_SHOTS")
        if folder:
            self.frames()
            self.window.save_screenshot(os.path.join(folder, f"{name}.png"))

    def press(self, key):
        self.script("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
                    "{key: arguments[0], bubbles: true, cancelable: true}))", key)

    def show_review(self, path):
        """Shows the file an agent changed, with its review bar (through the bar that says it
        changed, when it was open already)."""
        self.call_tool("show_in_app", {"path": path})
        self.wait_script("""
            const arrived = document.querySelector('.arrived-bar button');
            if (arrived) arrived.click();
            return !!document.querySelector('.review-bar');""", what=f"the review of {path}")

    def review_bar_button(self, label):
        self.wait_script("""
            const b = [...document.querySelectorAll('.review-bar button')]
                .find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
            if (!b) return false;
            b.focus(); b.click(); return true;""", label, what=f"the button {label!r}")

    def review_tags(self):
        return self.script("return [...document.querySelectorAll('.files-panel [data-row]')]"
                           ".filter((r) => r.querySelector('.review-tag'))"
                           ".map((r) => r.dataset.row)")


class RevertQuestion(Polish):
    def files(self, root):
        write(root, {"corvalen/Overview.md": "# Overview\n\nThe first cut.\n"})

    def test_the_question_fits_one_line_takes_the_focus_and_escape_closes_it(self):
        self.call_tool("write_text_file", {"path": "corvalen/Overview.md",
                                           "content": "# Overview\n\nThe second cut.\n"})
        self.show_review("corvalen/Overview.md")
        self.review_bar_button("Revert…")
        self.assertEqual(self.wait_script(f"const s = (() => {{{FOCUS}}})();"
                                          "return s.asking && s;", what="the question"),
                         {"asking": True, "focus": "Revert", "inQuestion": True})
        # Question, Revert and Cancel stand on one line, inside the bar.
        layout = self.script("""
            const bar = document.querySelector('.review-bar').getBoundingClientRect();
            const parts = [...document.querySelectorAll('.revert-question > *')]
                .map((e) => e.getBoundingClientRect());
            return {parts: parts.length,
                    tops: new Set(parts.map((r) => Math.round(r.top + r.height / 2))).size,
                    inside: parts.every((r) => r.left >= bar.left && r.right <= bar.right)};""")
        self.assertEqual(layout, {"parts": 3, "tops": 1, "inside": True})
        self.shot("revert-question")
        # Tab stays within the question; Escape closes it and the focus is back on Revert….
        self.press("Tab")
        self.assertEqual(self.script(FOCUS)["focus"], "Cancel")
        self.press("Escape")
        self.assertEqual(self.wait_script(f"const s = (() => {{{FOCUS}}})();"
                                          "return !s.asking && s;", what="the question to close"),
                         {"asking": False, "focus": "Revert…", "inQuestion": False})
        # The page is still in review, untouched.
        self.assertTrue(self.script("return !!document.querySelector('.review-bar')"))
        with open(os.path.join(self.project, "corvalen", "Overview.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "# Overview\n\nThe second cut.\n")


class DeepReview(Polish):
    def files(self, root):
        write(root, {"a/b/c/page.md": "# Page\n\nBefore.\n", "a/b/other.md": "# Other\n",
                     "z/elsewhere.md": "# Elsewhere\n"})

    def test_the_folders_above_a_reviewed_file_are_marked_then_cleared(self):
        for folder in ("a", "a/b", "a/b/c", "z"):
            self.wait_script("const c = document.querySelector("
                             "`[data-row=\"${arguments[0]}\"] .chevron`);"
                             "if (!c) return false; if (!c.classList.contains('open')) c.click();"
                             "return true;", folder, what=f"the folder {folder}")
        self.wait_script("return !!document.querySelector('[data-row=\"a/b/c/page.md\"]')"
                         " && !!document.querySelector('[data-row=\"z/elsewhere.md\"]')",
                         what="the tree open")
        marked = ["a", "a/b", "a/b/c", "a/b/c/page.md"]
        for verdict, content in (("Keep", "# Page\n\nAfter.\n"), ("Revert", "# Page\n\nAgain.\n")):
            self.call_tool("write_text_file", {"path": "a/b/c/page.md", "content": content})
            harness.wait_for(lambda: self.review_tags() == marked,
                             what=f"the review marks up the tree before {verdict}")
            if verdict == "Keep":
                self.shot("deep-review")
            self.show_review("a/b/c/page.md")
            self.review_bar_button("Keep" if verdict == "Keep" else "Revert…")
            if verdict == "Revert":
                self.review_bar_button("Revert")
            harness.wait_for(lambda: self.review_tags() == [],
                             what=f"the review marks to clear after {verdict}")


class EmptyBlocks(Polish):
    def files(self, root):
        write(root, {"corvalen/Video.md": "# Video\n\n```corvalen\nvideo: ../Video\n```\n\n"
                     "```corvalen\ngallery: Opening pictures\n```\n",
                     "Video/metadata.json": timeline([])})

    def test_an_empty_timeline_and_gallery_say_so_once(self):
        self.call_tool("show_in_app", {"path": "corvalen/Video.md"})
        seen = self.wait_script("""
            const page = document.querySelector('article.page');
            const poster = page?.querySelector('.block-video .poster-text');
            if (!poster || poster.textContent.includes('Loading')) return null;
            return {poster: poster.innerText.trim(),
                    gallery: page.querySelector('.block-gallery').innerText.split('\\n').filter((l) => l.trim()),
                    videos: page.innerText.split(/\\b/).filter((w) => w === 'Video').length};""",
                                what="the empty blocks")
        # The heading and the caption name the timeline; nothing else repeats it.
        self.assertEqual(seen, {"poster": "No scenes yet",
                                "gallery": ["OPENING PICTURES", "No pictures yet"], "videos": 2})
        self.shot("empty-blocks")


if __name__ == "__main__":
    sys.exit(harness.run((RevertQuestion, DeepReview, EmptyBlocks), "polish test"))
