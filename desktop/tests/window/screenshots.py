"""Screenshots of the real window over a small demo project, for the README.

Run inside a D-Bus session with CORVALEN_PROGRAM naming the program:
    dbus-run-session -- env CORVALEN_PROGRAM=build/corvalen /usr/bin/python3 \
        desktop/tests/window/screenshots.py docs
It writes window.png (a page with its components), timeline.png (the timeline player),
recording.png (a script with its marks, the live meter and takes) and damaged.png (a timeline whose
metadata.json was cut short).
"""

import json
import os
import subprocess
import sys
import tempfile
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
    """A 640x360 picture of one colour with its label written on a band, as a placeholder shot."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as text:
        text.write(label)  # drawtext reads it from a file, so no quote or colon needs escaping
    try:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"color=c={colour}:s=640x360", "-vf",
                        "drawbox=x=40:y=260:w=560:h=60:color=black@0.4:t=fill,"
                        f"drawtext=textfile={text.name}:x=60:y=274:fontsize=30:fontcolor=white",
                        "-frames:v", "1", path], check=True)
    finally:
        os.unlink(text.name)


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


class Shots(harness.WindowTest):
    """The program over a demo project that `make(root)` writes."""

    make = None

    def prepare(self):
        self.project = os.path.join(self.scratch, "The lighthouse keeper")
        type(self).make(self.project)

    def shoot(self, name):
        self.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        self.window.save_screenshot(os.path.join(OUT, name))


class Screenshots(Shots):
    make = demo_project

    def test_screens(self):
        os.makedirs(OUT, exist_ok=True)
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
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


LINES = [
    ("The light", "Low, as if telling a secret",
     "For ninety years / the light on the skerry *never* went out."),
    ("The keeper", None, "Every evening // the keeper climbed *one hundred* steps."),
    ("Storm season", "Faster; the wind is rising",
     "In the winter of 1953 / the sea came over the *top* of the rock."),
    ("The last night", "Slow. Let it land.", "Then, one night in 1987, // the lamp was left *on* / "
                                                 "and nobody climbed the stairs."),
]


def take(root, name, seconds, frequency):
    path = os.path.join(root, "corvalen", "Narration", "takes", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:duration={seconds}", "-af",
                    "volume='0.2+0.6*abs(sin(t*3))':eval=frame", "-ar", "48000", "-c:a",
                    "pcm_s24le", path], check=True)


def peaks(seed):
    return [int(12 + 60 * abs(((i * 7 + seed * 13) % 23) / 23 - 0.4)) for i in range(48)]


def recording_project(root):
    os.makedirs(os.path.join(root, "corvalen"))
    with open(os.path.join(root, "corvalen", "project.json"), "w") as out:
        json.dump({"title": "The lighthouse keeper", "group": "History videos",
                   "pages": ["Narration"]}, out)
    lines = []
    for number, (title, direction, text) in enumerate(LINES, start=1):
        line = {"id": f"line-{number}", "title": title, "text": text, "takes": []}
        if direction:
            line["direction"] = direction
        if number <= 2:
            for n, kept in enumerate((False, True) if number == 1 else (True,), start=1):
                name = f"line-{number}/take-{n:02}.wav"
                take(root, name, 3 + n, 220 + 40 * n)
                line["takes"].append({"id": f"take-{number}{n}", "path": f"takes/{name}",
                                      "duration": 3.0 + n, "recordedAt": "2027-01-04T09:00:00Z",
                                      "text": text, "kept": kept, "peaks": peaks(number + n)})
        lines.append(line)
    with open(os.path.join(root, "corvalen", "Narration", "metadata.json"), "w") as out:
        json.dump({"type": "recording", "version": 1, "id": "recording-1a2b3c4d",
                   "nextLine": len(LINES) + 1, "lines": lines}, out)
    os.makedirs(os.path.join(root, "Film"))
    with open(os.path.join(root, "Film", "metadata.json"), "w") as out:
        out.write('{\n  "type": "timeline",\n  "version": 4,\n  "id": "timeline-0c0ffee0",\n'
                  '  "scenes": [\n    {"id": "scene-1", "title": "The light on the sk')


class MediaScreenshots(Shots):
    make = recording_project

    def wait_script(self, body, what):
        return harness.wait_for(lambda: self.window.execute_script(body), what=what, timeout=20)

    def test_screens(self):
        os.makedirs(OUT, exist_ok=True)
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
        self.wait_script("return Number(document.querySelector('.mic-state [role=meter]')"
                         "?.getAttribute('aria-valuenow')) > 20", what="the meter to move")
        self.shoot("recording.png")
        self.window.execute_script("document.querySelector('[data-row=\"Film\"]').click()")
        self.wait_script("return !!document.querySelector('.damaged-card')", what="the damage")
        self.shoot("damaged.png")



if __name__ == "__main__":
    unittest.main()
