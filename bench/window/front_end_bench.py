"""The front end's figures in the real window under Xvfb, each beside a plain baseline in the
same run:

  dbus-run-session -- env CORVALEN_PROGRAM=build/corvalen /usr/bin/python3 \
      bench/window/front_end_bench.py

- a timeline of 500 scenes, from its "loadTimeline" answer reaching the page to every scene row
  drawn with the play button ready; beside 500 plain rows of the same titles put in by hand;
- a page of 300 component blocks, from its "readText" answer to its first screen drawn (the
  page's body reaching the bottom of the window) and to all its blocks drawn (the status blocks
  show in the page's head, so 270 of them are in the body); then the same page with 30 of its
  blocks changed on disk, opened again, so its changes since the last look are marked (timed
  from the first answer holding its text, the "seePage" answer); beside a page of 300 plain
  paragraphs;
- a project whose top folder holds 20,000 files, from the "list" answer of its top folder to the
  files panel's first rows drawn (and how many it draws); beside a top folder of 20 files.

An answer's arrival is when the bridge parses it (the page's JSON.parse, watched for the answer's
own text), so the figures are the page's own work; each ends at the next animation frame.
"""

import json
import os
import statistics
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "desktop", "tests", "window"))

import harness  # noqa: E402

RUNS = 5
# The block kinds the harness's 300-block page repeats.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "dev",
                       "block-kinds.json"), encoding="utf-8") as kinds:
    KINDS = json.load(kinds)

# Watches for the answer whose text holds `marker`, then for `ready()` to hold; the time between,
# to the next animation frame, lands in window.__took.
WATCH = """
    const [marker, kind] = args;
    const count = (selector) => document.querySelectorAll(selector).length;
    const ready = {
        files: () => count('.tree-row') >= 10 && count('.tree-row'),
        blocks: () => count('.page-body .block') >= 260 && count('.page-body .block'),
        plain: () => count('.page-body p') >= 300 && count('.page-body p'),
        timeline: () => count('.scene-row') >= 500
            && document.querySelector('.play-button')?.disabled === false && count('.scene-row'),
    }[kind];
    // The first screen: the page's drawn body reaches past the bottom of the window.
    const screenFull = () => {
        const body = document.querySelector('.page-body');
        return !!body && body.childElementCount > 0
            && body.getBoundingClientRect().bottom >= window.innerHeight && count('.page-body *');
    };
    window.__took = null;
    window.__screen = null;
    let answered = 0;
    const parse = JSON.parse;
    JSON.parse = function (text, ...rest) {
        if (!answered && typeof text === 'string' && text.includes(marker)) answered = performance.now();
        return parse.call(this, text, ...rest);
    };
    const watch = new MutationObserver(() => {
        if (answered && window.__screen === null && kind !== 'files' && kind !== 'timeline') {
            const shown = screenFull();
            if (shown) {
                window.__screen = 0;
                requestAnimationFrame(() => { window.__screen = [performance.now() - answered, shown]; });
            }
        }
        if (!answered || !ready()) return;
        watch.disconnect();
        requestAnimationFrame(() => { window.__took = [performance.now() - answered, ready()]; });
    });
    watch.observe(document.documentElement, {subtree: true, childList: true, attributes: true});
    done(1);
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def big_project(root, files):
    write(os.path.join(root, "corvalen", "Overview.md"), "# Overview\n\nA short first page.\n")
    write(os.path.join(root, "corvalen", "Notes.md"), "# Notes\n\nKeep the logo off.\n")
    blocks = "\n".join(KINDS[n % len(KINDS)].replace("{n}", str(n)) for n in range(300))
    write(os.path.join(root, "corvalen", "Blocks.md"),
          f"# Three hundred blocks\n\n```corvalen\n{blocks}\n```\n")
    paragraphs = "\n\n".join(f"Paragraph {n} with a few *words* in it." for n in range(300))
    write(os.path.join(root, "corvalen", "Plain.md"), f"# Three hundred paragraphs\n\n{paragraphs}\n")
    write(os.path.join(root, "corvalen", "project.json"),
          json.dumps({"pages": ["Overview.md", "Notes.md", "Blocks.md", "Plain.md"]}))
    os.makedirs(os.path.join(root, "media"))
    for name, colour in (("dawn", "#f6a04d"), ("dusk", "#2b3a67"), ("city", "#2f7f8f")):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"color=c={colour}:s=320x180", "-frames:v", "1",
                        os.path.join(root, "media", f"{name}.png")], check=True)
    scenes = [{"id": f"scene-{n + 1}", "title": f"Scene {n + 1}", "duration": 2 + n % 5,
               "script": f"Line {n + 1} of the voice-over.",
               "parts": [{"id": f"part-{n + 1}", "name": "Visuals",
                          "selectedOptionId": f"option-{3 * n + 1}",
                          "options": [{"id": f"option-{3 * n + k + 1}", "path": f"media/{p}.png",
                                       "label": f"Take {k + 1}"}
                                      for k, p in enumerate(("dawn", "dusk", "city"))]}]}
              for n in range(500)]
    write(os.path.join(root, "Long", "metadata.json"),
          json.dumps({"type": "timeline", "version": 4, "id": "timeline-00000500",
                      "scenes": scenes}))
    # The blocks' own timeline is a short one, as a page's usually is.
    write(os.path.join(root, "Film", "metadata.json"),
          json.dumps({"type": "timeline", "version": 4, "id": "timeline-00000004",
                      "scenes": scenes[:4]}))
    for n in range(files):
        open(os.path.join(root, f"clip-{n:05}.png"), "wb").close()


class Figures(harness.WindowTest):
    files = 20000

    def prepare(self):
        self.project = os.path.join(self.scratch, "Big")
        big_project(self.project, self.files)

    def watch(self, marker, ready):
        self.run_async(WATCH, marker, ready)

    def took(self):
        return harness.wait_for(lambda: self.window.execute_script("return window.__took"),
                                timeout=60, what="the figure")

    def first_screen(self):
        return harness.wait_for(lambda: self.window.execute_script(
            "return Array.isArray(window.__screen) && window.__screen"),
            timeout=60, what="the first screen's figure")

    def open_project(self):
        self.watch(f"clip-{self.files - 1:05}.png",
                   "files")
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        return self.took()

    def click(self, script):
        harness.wait_for(lambda: self.window.execute_script(script), what="the row to click")

    def open_page(self, name, marker, ready):
        """The figures to the first screen drawn and to the whole page drawn."""
        self.watch(marker, ready)
        self.click("const row = [...document.querySelectorAll('.page-row')].find("
                   f"  (r) => r.textContent.includes('{name}'));"
                   "if (!row) return false; row.click(); return true;")
        whole = self.took()
        return self.first_screen(), whole

    def change_blocks(self):
        """Changes 30 of the Blocks page's 300 blocks on disk, as an agent's rewrite would, and
        waits for the page list to mark it."""
        path = os.path.join(self.project, "corvalen", "Blocks.md")
        with open(path, encoding="utf-8") as page:
            text = page.read()
        for n in range(0, 300, 10):
            text = text.replace(f"{KINDS[n % len(KINDS)].replace('{n}', str(n))}\n",
                                f"{KINDS[(n + 3) % len(KINDS)].replace('{n}', f'{n} changed')}\n", 1)
        write(path, text)
        harness.wait_for(lambda: self.window.execute_script(
            "return [...document.querySelectorAll('.page-row')].some("
            "  (r) => r.textContent.includes('Blocks') && r.querySelector('.dot'))"),
            what="the Blocks page marked as changed")

    def back_to_overview(self):
        self.click("const row = [...document.querySelectorAll('.page-row')].find("
                   "  (r) => r.textContent.includes('Overview'));"
                   "if (!row) return false; row.click(); return true;")
        harness.wait_for(lambda: self.window.execute_script(
            "return document.body.innerText.includes('A short first page')"), what="Overview")

    def test_figures(self):
        self.window.set_window_size(1440, 900)
        folder = self.open_project()
        self.figures.setdefault(f"files {self.files}", []).append(folder)
        if self.files != 20000:
            return
        for _ in range(1):
            screen, whole = self.open_page("Blocks", "Three hundred blocks", "blocks")
            self.figures.setdefault("blocks screen", []).append(screen)
            self.figures.setdefault("blocks", []).append(whole)
            self.back_to_overview()
            self.change_blocks()
            screen, whole = self.open_page("Blocks", "Three hundred blocks", "blocks")
            self.figures.setdefault("tracked screen", []).append(screen)
            self.figures.setdefault("tracked", []).append(whole)
            self.back_to_overview()
            screen, whole = self.open_page("Plain", "Three hundred paragraphs", "plain")
            self.figures.setdefault("plain screen", []).append(screen)
            self.figures.setdefault("plain", []).append(whole)
            self.back_to_overview()
            self.watch("timeline-00000500", "timeline")
            self.click("const row = document.querySelector('[data-row=\"Long\"]');"
                       "if (!row) return false; row.click(); return true;")
            self.figures.setdefault("timeline", []).append(self.took())
            self.figures.setdefault("rows", []).append(self.run_async("""
                const started = performance.now();
                const list = document.createElement('ol');
                for (let n = 0; n < 500; n++) {
                    const li = document.createElement('li');
                    li.textContent = `Scene ${n + 1} — Line ${n + 1} of the voice-over.`;
                    list.appendChild(li);
                }
                const host = document.createElement('div');
                document.body.appendChild(host);
                host.replaceChildren(list);
                requestAnimationFrame(() => { host.remove();
                    done([performance.now() - started, 500]); });"""))
            self.back_to_overview()


class SmallFolder(Figures):
    files = 20


def main():
    Figures.figures = {}
    # Each run is a program of its own, so every figure includes a first time.
    for case in (Figures, SmallFolder):
        for _ in range(RUNS):
            result = unittest.TextTestRunner(verbosity=0).run(case("test_figures"))
            if not result.wasSuccessful():
                return 1
    names = {"timeline": "500-scene timeline, loadTimeline answer to playable",
             "rows": "baseline: 500 plain rows drawn",
             "blocks screen": "300-block page, readText answer to its first screen drawn",
             "blocks": "300-block page, readText answer to every block drawn",
             "tracked screen": "the same page with 30 blocks changed, marked: first screen drawn",
             "tracked": "the same page with 30 blocks changed, marked: every block drawn",
             "plain screen": "baseline: 300-paragraph page, readText answer to first screen drawn",
             "plain": "baseline: 300-paragraph page, readText answer to every paragraph drawn",
             "files 20000": "20,000-file folder, list answer to first level drawn",
             "files 20": "baseline: 20-file folder, list answer to first level drawn"}
    for key, label in names.items():
        runs = Figures.figures.get(key, [])
        if runs:
            times = [t for t, _ in runs]
            print(f"{label}: median {statistics.median(times):.1f} ms "
                  f"(min {min(times):.1f}, max {max(times):.1f}, {len(times)} runs), "
                  f"{runs[-1][1]} drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
