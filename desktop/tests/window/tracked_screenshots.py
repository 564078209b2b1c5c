"""Screenshots of an agent's change marked on the page and of the page's minimap, for the README.

Run inside a D-Bus session with CORVALEN_PROGRAM naming the program:
    dbus-run-session -- env CORVALEN_PROGRAM=build/corvalen /usr/bin/python3 \
        desktop/tests/window/tracked_screenshots.py docs
It writes tracked-changes.png (the page with the agent's edit marked in it) and minimap.png (the
same page further down, its outline beside it).
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import screenshots  # noqa: E402  (takes the output folder from the command line)
from front_end_test import FrontEnd  # noqa: E402

REWRITE = screenshots.OVERVIEW.replace(
    "A two-minute history film about the last keeper of the Skerry light, told in six scenes.",
    "A three-minute history film about the last keeper of the Skerry light, told in six scenes"
    " from his own log.\n\n"
    "![The light on the skerry](../media/Film/media/scene-1-1.png)"
    " ![Storm season](../media/Film/media/scene-2-2.png)"
    " ![The keeper's log](../media/Film/media/scene-3-1.png)",
).replace(
    "status: Cutting scene 4", "status: Recording the narration",
).replace(
    "- Record the narration for scene 5\n",
    "- Record the narration for scene 5\n- Approve the new ending\n",
).replace(
    "- Length: 2 min", "- Length: 3 min",
).replace(
    "scenes: ../media/Film\n```\n",
    "```\n\n## The scenes\n\n```corvalen\nscenes: ../media/Film\n```\n",
).replace(
    "The first cut plays through. Scene 2 has three candidate shots; the agent prefers the second,\n"
    "but the choice is yours.",
    "The first cut plays through. Scene 2 has three candidate shots; the agent now prefers the third,\n"
    "but the choice is yours.",
) + """
## Next steps

1. Record the narration for scenes 5 and 6.
2. Cut the new ending around the automation scene.
3. Export a review copy.

## Sources

The keeper's log, 1931 to 1968, and the lighthouse board's letters.
"""


class TrackedScreenshots(screenshots.Screenshots):
    agent_writes = FrontEnd.agent_writes

    def test_screens(self):
        os.makedirs(screenshots.OUT, exist_ok=True)
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
        screenshots.harness.wait_for(lambda: self.window.execute_script(
            "return document.body.innerText.includes('Where it stands')"), what="the page")
        self.agent_writes("corvalen/Overview.md", REWRITE)
        screenshots.harness.wait_for(lambda: self.window.execute_script(
            "const b = document.querySelector('.arrived-bar button');"
            "if (!b) return false; b.click(); return true;"), what="the bar")
        screenshots.harness.wait_for(lambda: self.window.execute_script(
            "return [...document.querySelectorAll('.media-row img')].length === 3"
            " && [...document.querySelectorAll('.media-row img')].every((i) => i.complete)"
            " && document.querySelectorAll('.scene-card img').length >= 6"),
            what="the marked page")
        # Past the highlight that fades in on a fresh mark.
        self.run_async("setTimeout(() => done(1), 4600);")
        self.shoot("tracked-changes.png")
        self.window.execute_script(
            "[...document.querySelectorAll('.minimap-entry')]"
            ".find((b) => b.textContent === 'Where it stands').click()")
        self.run_async("setTimeout(() => done(1), 400);")
        self.shoot("minimap.png")


if __name__ == "__main__":
    suite = unittest.TestSuite([TrackedScreenshots("test_screens")])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
