"""Screenshots of the real window over a small demo project, for the README.

Run inside a D-Bus session with CORVALEN_PROGRAM naming the program:
    dbus-run-session -- env CORVALEN_PROGRAM=build/corvalen /usr/bin/python3 \
        desktop/tests/window/screenshots.py docs
It writes window.png (a page with its components) and timeline.png (the timeline player).
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

OUT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "docs")

OVERVIEW = """# The lighthouse keeper

A two-minute history film about the last keeper of the Skerry light, told in six scenes.

```corvalen
status: Cutting scene 4
needs-you:
- Choose the opening shot of scene 2
- Record the narration for scene 5
spec: Delivery
- Length: 2 min
- Format: 16:9, 1080p
- Voice: the user's own
scenes: ../media/Film
```

## Where it stands

The first cut plays through. Scene 2 has three candidate shots; the agent prefers the second,
but the choice is yours. Narration for scenes 1 to 4 is recorded.
"""


def picture(path, colour, label):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:s=640x360", "-vf",
                    f"drawbox=x=40:y=260:w=560:h=60:color=black@0.4:t=fill", "-frames:v", "1",
                    path], check=True)


def demo_project(root):
    os.makedirs(os.path.join(root, "corvalen"))
    with open(os.path.join(root, "corvalen", "Overview.md"), "w") as out:
        out.write(OVERVIEW)
    with open(os.path.join(root, "corvalen", "project.json"), "w") as out:
        json.dump({"title": "The lighthouse keeper", "group": "History videos"}, out)
    scenes = []
    colours = ["#28435a", "#6b4f3a", "#3f6b5c", "#7a6a43", "#514a72", "#2f3d4a"]
    titles = ["The light on the skerry", "Storm season", "The keeper's log", "Supply boat",
              "The last night", "Automation"]
    option = 0
    for index, title in enumerate(titles):
        options = []
        for take in range(3 if index == 1 else 1):
            option += 1
            name = f"media/Film/media/scene-{index + 1}-{take + 1}.png"
            picture(os.path.join(root, name), colours[(index + take) % len(colours)], title)
            options.append({"id": f"option-{option}", "path": name, "label": f"Take {take + 1}",
                            "prompt": f"{title.lower()}, 1930s photograph", "model": "image-2"})
        scenes.append({"id": f"scene-{index + 1}", "title": title, "duration": 4.0,
                       "script": "The keeper climbed the hundred steps every evening.",
                       "parts": [{"id": f"part-{index + 1}", "name": "Visuals",
                                  "options": options,
                                  "selectedOptionId": options[-1]["id"]}]})
    film = os.path.join(root, "media", "Film")
    with open(os.path.join(film, "metadata.json"), "w") as out:
        json.dump({"type": "timeline", "version": 4, "id": "timeline-0c0ffee0",
                   "scenes": scenes}, out)


class Screenshots(harness.WindowTest):
    def prepare(self):
        self.project = os.path.join(self.scratch, "The lighthouse keeper")
        demo_project(self.project)

    def shoot(self, name):
        self.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        self.window.save_screenshot(os.path.join(OUT, name))

    def test_screens(self):
        os.makedirs(OUT, exist_ok=True)
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.window.refresh()
        harness.wait_for(lambda: self.window.execute_script(
            "return document.body.innerText.includes('Where it stands')"), what="the page")
        self.shoot("window.png")
        # A scene card opens the timeline at that scene.
        self.window.execute_script("""
            const cards = [...document.querySelectorAll('button, a, [role=button], li, div')];
            const card = cards.reverse().find((e) => e.textContent.trim().includes('Storm season')
                                                  && e.textContent.length < 80);
            card.click();""")
        self.run_async("setTimeout(() => done(1), 1500);")
        self.shoot("timeline.png")


if __name__ == "__main__":
    unittest.main()
