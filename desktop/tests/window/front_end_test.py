"""The front end in the real window, end to end, over a fixture project the test makes.

A person's path through it: reading pages, the change marks, the files panel, an agent's change
to keep or revert, a setting; then a timeline played, chosen, undone and exported, and a take
recorded from WebKit's mock capture device. Run one test by name (front_end_test.py Name.test)
inside a D-Bus session; --list names them all.
"""

import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

OVERVIEW = """# Harbour film

A short film about the harbour at dawn.

```corvalen
status: Cutting the first scene
needs-you: Choose the opening picture
```

## The cut so far

```corvalen
video: ../Film
scenes: ../Film
```

```corvalen
gallery: Opening pictures
  chosen: ../media/dawn.png
- ../media/dawn.png | Dawn, warm
- ../media/dusk.png | Dusk
```
"""

NOTES = "# Notes\n\nKeep the logo off the first scene.\n"
SCRIPT = "# Script\n\n1. Every launch starts before sunrise.\n2. The team arrives.\n"
SCRIPT_BY_AGENT = "# Script\n\n1. Every launch starts long before sunrise.\n2. The team arrives.\n"


def run_ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def picture(path, colour):
    run_ffmpeg("-f", "lavfi", "-i", f"color=c={colour}:s=320x180", "-frames:v", "1", path)


def fixture_project(root):
    """Pages of each kind the tests read, a timeline of a picture, a video and a picture with
    narration, and a recording with two lines."""
    for folder in ("corvalen/Voice", "media", "Film"):
        os.makedirs(os.path.join(root, folder))
    files = {"corvalen/Overview.md": OVERVIEW, "corvalen/Notes.md": NOTES,
             "corvalen/Script.md": SCRIPT, "media/notes.txt": "loose notes\n",
             "media/old.txt": "an old draft\n"}
    for name, text in files.items():
        with open(os.path.join(root, name), "w", encoding="utf-8") as out:
            out.write(text)
    with open(os.path.join(root, "corvalen", "project.json"), "w") as out:
        json.dump({"title": "Harbour film",
                   "pages": ["Overview.md", "Notes.md", "Script.md", "Voice"]}, out)
    picture(os.path.join(root, "media/dawn.png"), "#f6a04d")
    picture(os.path.join(root, "media/dusk.png"), "#2b3a67")
    picture(os.path.join(root, "media/city.png"), "#2f7f8f")
    run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", os.path.join(root, "media/harbour.mp4"))
    run_ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ar", "48000",
               os.path.join(root, "media/line1.wav"))
    timeline = {"type": "timeline", "version": 4, "id": "timeline-0a1b2c3d", "scenes": [
        {"id": "scene-1", "title": "Dawn over the harbour", "duration": 1.0, "parts": [
            {"id": "part-1", "name": "Visuals", "selectedOptionId": "option-1", "options": [
                {"id": "option-1", "path": "media/dawn.png", "label": "Warm"},
                {"id": "option-2", "path": "media/city.png", "label": "Cool"}]}]},
        {"id": "scene-2", "title": "The drone shot", "duration": 1.0, "parts": [
            {"id": "part-2", "name": "Visuals", "selectedOptionId": "option-3", "options": [
                {"id": "option-3", "path": "media/harbour.mp4", "label": "Drone"}]}]},
        {"id": "scene-3", "title": "Dusk", "duration": 1.0, "parts": [
            {"id": "part-3", "name": "Visuals", "selectedOptionId": "option-4", "options": [
                {"id": "option-4", "path": "media/dusk.png", "label": "Dusk"}]},
            {"id": "part-4", "name": "Narration", "selectedOptionId": "option-5", "options": [
                {"id": "option-5", "path": "media/line1.wav", "label": "Take 1"}]}]}]}
    with open(os.path.join(root, "Film", "metadata.json"), "w") as out:
        json.dump(timeline, out, indent=2)
    recording = {"type": "recording", "version": 1, "id": "recording-0f0f0f0f", "nextLine": 3,
                 "lines": [{"id": "line-1", "title": "Opening",
                            "text": "Every launch starts before sunrise.", "takes": []},
                           {"id": "line-2", "text": "The team arrives.", "takes": []}]}
    with open(os.path.join(root, "corvalen", "Voice", "metadata.json"), "w") as out:
        json.dump(recording, out, indent=2)


def read_json(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)


class FrontEnd(harness.WindowTest):
    """The program with the fixture project open and its first page shown."""

    def prepare(self):
        self.project = os.path.join(self.scratch, "Harbour film")
        fixture_project(self.project)

    def setUp(self):
        super().setUp()
        self.window.set_window_size(1440, 900)
        self.assertIn("ok", self.invoke("project_open", {"path": self.project}))
        self.reload()
        self.wait_text("The cut so far", what="the first page")

    # What the page shows, read in one script so a re-render between steps cannot intervene.
    def script(self, body, *args):
        return self.window.execute_script(body, *args)

    def wait_text(self, text, what=None):
        harness.wait_for(lambda: self.script(
            "return document.body.innerText.includes(arguments[0])", text),
            what=what or f"the text {text!r}")

    def wait_script(self, body, *args, what="the page", timeout=15.0):
        return harness.wait_for(lambda: self.script(body, *args), what=what, timeout=timeout)

    def click_button(self, label, within="document"):
        """Clicks the first button whose text starts with `label`, once it is there and enabled."""
        self.wait_script(
            f"const root = {within} ?? document;"
            "const b = [...root.querySelectorAll('button')].find("
            "  (b) => b.textContent.trim().startsWith(arguments[0]) && !b.disabled);"
            "if (!b) return false; b.click(); return true;", label,
            what=f"the button {label!r}")

    def page_row_marked(self, name):
        return self.script(
            "const row = [...document.querySelectorAll('.page-row')].find("
            "  (r) => r.querySelector('.page-name').textContent === arguments[0]);"
            "return row ? {dot: !!row.querySelector('.dot'),"
            "              review: !!row.querySelector('.review-tag')} : null;", name)

    def open_page(self, name):
        self.wait_script(
            "const row = [...document.querySelectorAll('.page-row')].find("
            "  (r) => r.querySelector('.page-name').textContent === arguments[0]);"
            "if (!row) return false; row.click(); return true;", name, what=f"the page {name}")
        self.wait_script("return document.querySelector('.page-row.selected .page-name')"
                         "?.textContent === arguments[0]", name, what=f"{name} selected")

    def open_tree_row(self, path):
        self.wait_script("const row = document.querySelector(`[data-row=\"${arguments[0]}\"]`);"
                         "if (!row) return false; row.click(); return true;", path,
                         what=f"the files panel row {path}")

    def open_folder(self, path):
        self.wait_script("const chevron = document.querySelector("
                         "  `[data-row=\"${arguments[0]}\"] .chevron`);"
                         "if (!chevron) return false;"
                         "if (!chevron.classList.contains('open')) chevron.click(); return true;",
                         path, what=f"the folder {path}")

    def row_action(self, path, action):
        self.wait_script("const row = document.querySelector(`[data-row=\"${arguments[0]}\"]`);"
                         "if (!row) return false; row.querySelector('.row-more').click();"
                         "return true;", path, what=f"the actions of {path}")
        self.wait_script(
            "const row = document.querySelector(`[data-row=\"${arguments[0]}\"]`);"
            "const b = [...(row?.querySelectorAll('.menu button') ?? [])].find("
            "  (b) => b.textContent.trim() === arguments[1]);"
            "if (!b) return false; b.click(); return true;", path, action,
            what=f"{action} in the menu of {path}")

    def agent_writes(self, path, content):
        """write_text_file through the program's own MCP server, as an agent would."""
        self.call_tool("write_text_file", {"path": path, "content": content})

    def on_disk(self, name):
        path = os.path.join(self.project, name)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as text:
            return text.read()


class Pages(FrontEnd):
    def test_a_page_shows_its_timeline_and_gallery(self):
        seen = self.wait_script("""
            const body = document.querySelector('.page-body');
            const scenes = [...body.querySelectorAll('.block-scenes .scene-title')].map(
                (e) => e.textContent.replace(e.querySelector('.scene-number').textContent, '').trim());
            const pictures = [...body.querySelectorAll('.block-video img, .block-gallery img')];
            if (scenes.length < 3 || pictures.length < 3) return null;
            if (!pictures.every((img) => img.complete && img.naturalWidth === 320)) return null;
            return {scenes,
                    video: body.querySelector('.block-video .poster-text').textContent,
                    chosen: [...body.querySelectorAll('.gallery-item.chosen figcaption')]
                        .map((e) => e.textContent),
                    status: document.querySelector('.status-pill')?.textContent};""",
            what="the scenes, the video block and the gallery's pictures")
        self.assertEqual(seen["scenes"], ["Dawn over the harbour", "The drone shot", "Dusk"])
        self.assertEqual(seen["video"], "Film3 scenes, not exported yet")
        self.assertEqual(seen["chosen"], ["Dawn, warm"])
        self.assertEqual(seen["status"], "Cutting the first scene")
        # A scene card opens the timeline at that scene.
        self.script("document.querySelectorAll('.block-scenes .scene-card')[1].click()")
        self.wait_script("return document.querySelector('.timeline-view .now-showing h2')"
                         "?.textContent === 'The drone shot'", what="the timeline at scene 2")

    def test_a_page_rewritten_on_disk_is_marked_until_it_is_viewed(self):
        self.open_page("Notes")
        self.wait_script("return !document.querySelector('.page-row.selected .dot')",
                         what="Notes seen")
        self.open_page("Overview")
        self.assertFalse(self.page_row_marked("Notes")["dot"])
        with open(os.path.join(self.project, "corvalen/Notes.md"), "w") as out:
            out.write(NOTES + "\nA line the agent added.\n")
        harness.wait_for(lambda: self.page_row_marked("Notes")["dot"], what="the change mark")
        self.open_page("Notes")
        self.wait_text("A line the agent added.")
        harness.wait_for(lambda: not self.page_row_marked("Notes")["dot"],
                         what="the mark to go")
        # Seen is remembered: another page and back leaves it unmarked.
        self.open_page("Overview")
        self.assertFalse(self.page_row_marked("Notes")["dot"])


class Files(FrontEnd):
    def test_rename_and_archive_from_the_files_panel(self):
        self.open_folder("media")
        self.row_action("media/notes.txt", "Rename…")
        field = self.wait_script("return document.querySelector('#file-dialog-form input')",
                                 what="the name field")
        field.clear()
        field.send_keys("harbour notes.txt")
        self.click_button("Rename", within="document.querySelector('.dialog, [role=dialog]')")
        harness.wait_for(lambda: self.on_disk("media/harbour notes.txt") == "loose notes\n",
                         what="the renamed file")
        self.assertIsNone(self.on_disk("media/notes.txt"))
        self.wait_script("return !!document.querySelector('[data-row=\"media/harbour notes.txt\"]')",
                         what="the renamed row")

        self.row_action("media/old.txt", "Archive")
        harness.wait_for(lambda: self.on_disk(".archive/media/old.txt") == "an old draft\n",
                         what="the archived file")
        self.assertIsNone(self.on_disk("media/old.txt"))
        self.wait_script("return !document.querySelector('[data-row=\"media/old.txt\"]')",
                         what="the row to leave the folder")


class AgentChanges(FrontEnd):
    def review(self, change):
        self.agent_writes("corvalen/Script.md", change)
        harness.wait_for(lambda: self.page_row_marked("Script")["review"], what="the review tag")
        self.open_page("Script")
        inserted = self.wait_script(
            "const ins = [...document.querySelectorAll('.page-body ins')].map((e) => e.textContent);"
            "return ins.length ? ins : null;", what="the tracked changes")
        self.assertEqual([word.strip() for word in inserted], ["long"])

    def test_keep_an_agent_change(self):
        self.review(SCRIPT_BY_AGENT)
        self.click_button("Keep", within="document.querySelector('.review-bar')")
        self.wait_script("return !document.querySelector('.review-bar')", what="the review to end")
        harness.wait_for(lambda: not self.page_row_marked("Script")["review"],
                         what="the review tag to go")
        self.assertEqual(self.on_disk("corvalen/Script.md"), SCRIPT_BY_AGENT)

    def test_revert_an_agent_change(self):
        self.review(SCRIPT_BY_AGENT)
        self.click_button("Revert…", within="document.querySelector('.review-bar')")
        self.wait_text("Put back the text from before?")  # "Revert…" starts with "Revert" too
        self.assertEqual(self.on_disk("corvalen/Script.md"), SCRIPT_BY_AGENT)
        self.click_button("Revert", within="document.querySelector('.review-bar')")
        harness.wait_for(lambda: self.on_disk("corvalen/Script.md") == SCRIPT,
                         what="the text from before")
        self.wait_script("return !document.querySelector('.review-bar')", what="the review to end")
        self.wait_text("Every launch starts before sunrise.")


class Settings(FrontEnd):
    def test_flip_a_setting(self):
        settings_file = os.path.join(self.config, "settings.json")
        self.open_folder("media")
        self.row_action("media/old.txt", "Archive")
        harness.wait_for(lambda: self.on_disk(".archive/media/old.txt"), what="the archive")
        self.click_button("Settings")
        switch = "document.querySelector('#setting-show_archive')"
        before = self.wait_script(f"return {switch}?.getAttribute('aria-checked')",
                                  what="the archive switch")
        self.script(f"{switch}.click()")
        flipped = "false" if before == "true" else "true"
        self.wait_script(f"return {switch}.getAttribute('aria-checked') === arguments[0]",
                         flipped, what="the switch to flip")
        harness.wait_for(lambda: os.path.exists(settings_file) and read_json(settings_file).get(
            "show_archive") == (flipped == "true"), what="settings.json to change")
        # The files panel follows the setting at once, and back again.
        archive_shown = "return !!document.querySelector('[data-row=\".archive\"]') === arguments[0]"
        self.wait_script(archive_shown, flipped == "true", what="the files panel to follow")
        self.script(f"{switch}.click()")
        self.wait_script(archive_shown, flipped != "true", what="the files panel to follow back")
        harness.wait_for(lambda: read_json(settings_file).get("show_archive") == (before == "true"),
                         what="settings.json to change back")


class Timeline(FrontEnd):
    def setUp(self):
        super().setUp()
        self.open_tree_row("Film")
        self.wait_script("return document.querySelector('.now-showing h2')?.textContent === "
                         "'Dawn over the harbour'", what="the timeline page")

    def metadata(self):
        return read_json(os.path.join(self.project, "Film", "metadata.json"))

    def test_playing_moves_through_picture_video_and_narration(self):
        self.script("""
            window.__seen = [document.querySelector('.now-showing h2').textContent];
            const note = () => {
                const title = document.querySelector('.now-showing h2')?.textContent;
                if (title && window.__seen.at(-1) !== title) window.__seen.push(title);
            };
            new MutationObserver(note).observe(document.body, {subtree: true, childList: true,
                                                               characterData: true});""")
        # Which media the player starts, and whether they do start. A start cut short by the
        # scene moving on (AbortError) is what the player itself counts as overtaken.
        self.script("""
            window.__played = [];
            const play = HTMLMediaElement.prototype.play;
            HTMLMediaElement.prototype.play = function () {
                const source = decodeURIComponent(this.currentSrc || this.src);
                const started = play.call(this);
                started.then(() => window.__played.push(source),
                             (e) => window.__played.push(e.name === 'AbortError'
                                 ? `overtaken ${source}` : `failed ${source}: ${e}`));
                return started;
            };""")
        # A real click: WebKit lets sound start only after the person's own gesture.
        self.window.find_element("css selector", ".play-button").click()
        self.wait_script("return window.__seen.includes('Dusk')", what="the third scene",
                         timeout=30)
        played = self.wait_script(
            "return window.__played.some((s) => s.endsWith('line1.wav')) && window.__played",
            what="the narration to start")
        self.assertFalse([s for s in played if s.startswith("failed")], played)
        self.assertTrue([s for s in played if s.endswith("media/harbour.mp4")], played)
        self.assertEqual(self.script("return window.__seen"),
                         ["Dawn over the harbour", "The drone shot", "Dusk"])
        current = self.script("return [...document.querySelectorAll('.scene-row')]"
                              ".findIndex((r) => r.classList.contains('current'))")
        self.assertEqual(current, 2)

    def test_choose_an_option_and_undo_it(self):
        self.wait_script("return !!document.querySelector('[data-option=\"option-2\"]')",
                         what="the options")
        self.script("document.querySelector('[data-option=\"option-2\"]').click()")
        harness.wait_for(lambda: self.metadata()["scenes"][0]["parts"][0]["selectedOptionId"]
                         == "option-2", what="the choice on disk")
        self.wait_script("return document.querySelector('[data-option=\"option-2\"]')"
                         ".classList.contains('chosen')", what="the choice shown")
        self.click_button("Undo 1")
        harness.wait_for(lambda: self.metadata()["scenes"][0]["parts"][0]["selectedOptionId"]
                         == "option-1", what="the choice undone on disk")
        self.wait_script("return document.querySelector('[data-option=\"option-1\"]')"
                         ".classList.contains('chosen')", what="the undone choice shown")

    def test_export_shows_progress_to_the_end_and_writes_an_mp4(self):
        # Every value the progress bars show, and every fraction the native side sends.
        self.script("""
            window.__bars = []; window.__fractions = [];
            window.__CORVALEN__.listen('export-progress', (e) => window.__fractions.push(e.fraction));
            const note = () => document.querySelectorAll('progress').forEach(
                (p) => p.hasAttribute('value') && window.__bars.push(p.value));
            new MutationObserver(note).observe(document.body, {subtree: true, childList: true,
                                                               attributes: true});""")
        self.click_button("Export", within="document.querySelector('.export-control')")
        self.wait_script("return [...document.querySelectorAll('.export-control button')]"
                         ".some((b) => b.textContent === 'Play the export')",
                         what="the export to finish", timeout=60)
        fractions = self.script("return window.__fractions")
        self.assertTrue(fractions, "export progress was reported")
        self.assertEqual(fractions, sorted(fractions))
        self.assertEqual(fractions[-1], 1)
        self.assertEqual(self.script("return Math.max(...window.__bars)"), 1,
                         "the progress bar reached its end")
        exports = os.path.join(self.project, "Exports")
        videos = [name for name in os.listdir(exports) if name.endswith(".mp4")]
        self.assertEqual(len(videos), 1, videos)
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
             "-of", "json", os.path.join(exports, videos[0])],
            check=True, capture_output=True, text=True).stdout)
        self.assertIn("video", [s["codec_type"] for s in probe["streams"]])
        self.assertAlmostEqual(float(probe["format"]["duration"]), 3.0, delta=0.25)


def wav_format(path):
    """(channels, rate, bits, seconds) of a PCM WAV, read from its chunks."""
    with open(path, "rb") as wav:
        data = wav.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV"
    at, fmt, frames_bytes = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif kind == b"data":
            frames_bytes = size
            assert at + 8 + size <= len(data), "data runs past the file"
        at += 8 + size + (size & 1)
    tag, channels, rate, _, block, bits = fmt
    assert tag == 1, "not PCM"
    return channels, rate, bits, frames_bytes / block / rate


class Recording(FrontEnd):
    def test_record_a_take_from_the_mock_microphone(self):
        self.open_page("Voice")
        self.click_button("Record", within="document.querySelector('[aria-label=\"Record line 1\"]')"
                          "?.parentElement")
        self.wait_script("return !!document.querySelector('[aria-label=\"Stop recording\"]')",
                         what="the recorder")
        # Stop once the page has counted a second of samples.
        self.wait_script("const t = document.querySelector('.elapsed')?.textContent ?? '';"
                         "return /^0:0[1-9]/.test(t);", what="a second recorded")
        self.script("document.querySelector('[aria-label=\"Stop recording\"]').click()")
        folder = os.path.join(self.project, "corvalen", "Voice")
        take = os.path.join(folder, "takes", "line-1", "take-01.wav")
        harness.wait_for(lambda: os.path.exists(take)
                         and read_json(os.path.join(folder, "metadata.json"))["lines"][0]["takes"],
                         what="the take on disk")
        channels, rate, bits, seconds = wav_format(take)
        self.assertEqual((channels, bits), (1, 24))
        self.assertIn(rate, (44100, 48000))
        stored = read_json(os.path.join(folder, "metadata.json"))["lines"][0]["takes"][0]
        self.assertEqual(stored["path"], "takes/line-1/take-01.wav")
        self.assertAlmostEqual(stored["duration"], seconds, delta=0.01)
        self.assertGreaterEqual(seconds, 1.0)
        self.assertEqual(len(stored["peaks"]), 48)
        self.assertTrue(any(peak > 0 for peak in stored["peaks"]), stored["peaks"])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,bits_per_sample", "-of", "json", take],
                               check=True, capture_output=True, text=True).stdout
        self.assertEqual(json.loads(probe)["streams"][0]["codec_name"], "pcm_s24le")
        self.wait_script("return [...document.querySelectorAll('.take-name')]"
                         ".some((e) => e.textContent === 'Take 1')", what="the take listed")



if __name__ == "__main__":
    sys.exit(harness.run((Pages, Files, AgentChanges, Settings, Timeline, Recording), "front end test"))
