"""Recordings and media in the real window, each on a small project of its own: a script drawn
with its marks and the microphone live before Record; missing, refused and damaged files told
apart; a shown scene in view; options chosen from the keyboard. Run one test by name
(recordings_media_test.py Name.test) inside a D-Bus session; --list names them all.
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


def run_ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def picture(path, colour="#2f7f8f", size="320x180"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run_ffmpeg("-f", "lavfi", "-i", f"color=c={colour}:s={size}", "-frames:v", "1", path)


def sound(path, seconds=2):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run_ffmpeg("-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}", "-ar", "48000", path)


def write(root, files):
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(content if isinstance(content, str) else json.dumps(content, indent=2))


def timeline(scenes):
    return {"type": "timeline", "version": 4, "id": "timeline-00c0ffee", "scenes": scenes}


def scene(number, path, duration=1.0, **more):
    return {"id": f"scene-{number}", "title": f"Scene {number}", "duration": duration, "parts": [
        {"id": f"part-{number}", "name": "Visuals", "selectedOptionId": f"option-{number}",
         "options": [{"id": f"option-{number}", "path": path}]}], **more}


class Project(harness.WindowTest):
    """A project written by `files(root)`, open in a 1440x900 window."""

    size = (1440, 900)

    def files(self, root):
        raise NotImplementedError

    def prepare(self):
        self.project = os.path.join(self.scratch, "Project")
        os.makedirs(self.project)
        self.files(self.project)
        # Remembered, so the program opens it as it starts: the window's first page is its only
        # one, and no script can meet a page on its way out.
        self.write_json(os.path.join(self.config, "projects.json"), [self.project])

    def setUp(self):
        super().setUp()
        self.window.set_window_size(*self.size)
        self.wait_script("return !!document.querySelector('.files-panel [data-row]')",
                         what="the project")

    def script(self, body, *args):
        return self.window.execute_script(body, *args)

    def wait_script(self, body, *args, what="the page", timeout=15.0):
        return harness.wait_for(lambda: self.script(body, *args), what=what, timeout=timeout)

    def open_row(self, path):
        self.wait_script("const row = document.querySelector(`[data-row=\"${arguments[0]}\"]`);"
                         "if (!row) return false; row.click(); return true;", path,
                         what=f"the files panel row {path}")

    def frames(self):
        self.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")


class Recording(Project):
    def files(self, root):
        write(root, {"Notes.md": "# Notes\n\nNothing here.\n", "Voice/metadata.json": {
            "type": "recording", "version": 1, "id": "recording-0f0f0f0f", "nextLine": 3,
            "lines": [{"id": "line-1", "title": "Opening", "direction": "Warm, unhurried",
                       "text": "Every *launch* starts / before sunrise. // Then we go.",
                       "takes": []},
                      {"id": "line-2", "text": "The team arrives.", "takes": []}]}})

    def test_lines_read_as_a_script_and_the_meter_runs_before_record(self):
        # Every capture the page opens, to see that leaving the page ends it; on the prototype,
        # so it holds for any MediaDevices object the page is handed.
        self.script("""
            window.__streams = [];
            window.__asked = [];
            const open = MediaDevices.prototype.getUserMedia;
            MediaDevices.prototype.getUserMedia = function (c) {
                window.__asked.push("asked");
                return open.call(this, c).then((s) => (window.__streams.push(s), s),
                    (e) => (window.__asked.push(String(e)), Promise.reject(e)));
            };""")
        self.open_row("Voice")
        line = self.wait_script("""
            const line = document.querySelector('#line-line-1');
            const text = line?.querySelector('.line-text');
            if (!text) return null;
            const direction = line.querySelector('.direction');
            return {stress: [...text.querySelectorAll('.stress')].map((e) => e.textContent),
                    pauses: [...text.querySelectorAll('.pause')].map(
                        (e) => [e.getAttribute('aria-label'), e.getBoundingClientRect().width > 0]),
                    words: text.textContent,
                    directionAbove: direction.getBoundingClientRect().bottom
                                    <= text.getBoundingClientRect().top + 1};""",
                                what="the script line")
        self.assertEqual(line["stress"], ["launch"])
        self.assertEqual(line["pauses"], [["pause", True], ["long pause", True]])
        self.assertEqual(line["words"], "Every launch startsbefore sunrise.Then we go.")
        self.assertTrue(line["directionAbove"])
        # The meter moves from the mock microphone before anything is recorded.
        self.wait_script("return Number(document.querySelector('.mic-state [role=meter]')"
                         "?.getAttribute('aria-valuenow')) > 0", what="the meter to move",
                         timeout=20)
        self.assertFalse(os.path.exists(os.path.join(self.project, "Voice", "takes")))
        self.assertFalse(self.script("return !!document.querySelector('.script-line.live')"))
        # Leaving the page lets the microphone go.
        self.open_row("Notes.md")
        released = "return window.__streams.length > 0 && window.__streams.every(" \
                   "(s) => s.getTracks().every((t) => t.readyState === 'ended'))"
        try:
            self.wait_script(released, what="the microphone to be released")
        except AssertionError:
            seen = self.script(
                "return JSON.stringify({asked: window.__asked, streams: window.__streams.map("
                "(s) => s.getTracks().map((t) => t.readyState)),"
                " page: document.querySelector('.main')?.innerText.slice(0, 100)})")
            raise AssertionError(f"the microphone was not released: {seen}") from None


# Every picture the window drew that did not load: the engine's broken-image glyph.
BROKEN_PICTURES = """
    return [...document.querySelectorAll(arguments[0] + ' img')]
        .filter((img) => img.complete && img.naturalWidth === 0)
        .map((img) => decodeURIComponent(img.src));"""


class Missing(Project):
    GALLERY = """# Pictures

A picture in the text: ![The old map](../media/gone-map.png), a link to [these
pictures](Pictures.md) and one to [notes that are gone](Notes.md).

```corvalen
gallery: Candidates
- ../media/here.png | Here
- ../media/gone.png | Gone
upload: Published
  title: The film
  thumbnail: ../media/gone-thumb.png
links: Files
- A picture that is there | ../media/here.png
- A picture that is not | ../media/nowhere.png
```
"""

    def files(self, root):
        picture(os.path.join(root, "media/here.png"))
        sound(os.path.join(root, "media/voice.wav"), seconds=8)
        write(root, {"corvalen/Pictures.md": self.GALLERY, "Film/metadata.json": timeline([
            {**scene(1, "media/gone.png", duration=8.0), "parts": [
                {"id": "part-1", "name": "Visuals", "selectedOptionId": "option-1", "options": [
                    {"id": "option-1", "path": "media/gone.png", "label": "Gone"},
                    {"id": "option-2", "path": "media/here.png", "label": "Here"}]},
                {"id": "part-2", "name": "Narration", "selectedOptionId": "option-3",
                 "options": [{"id": "option-3", "path": "media/voice.wav", "label": "Voice"}]}]},
            scene(2, "media/here.png", duration=3.0)])})

    def test_a_missing_picture_looks_missing_in_the_text_gallery_upload_links_and_tiles(self):
        # The only page, shown first.
        shown = self.wait_script("""
            const body = document.querySelector('.page-body');
            const missing = [...(body?.querySelectorAll('[data-missing]') ?? [])]
                .map((e) => e.getAttribute('data-missing'));
            const here = body?.querySelector('.block-gallery img');
            if (missing.length < 5 || !here?.complete) return null;
            return {missing, here: here.naturalWidth,
                    links: [...body.querySelectorAll('.link-row')].map(
                        (e) => e.classList.contains('missing-target'))};""",
                                 what="the missing pictures")
        self.assertEqual(sorted(shown["missing"]), [
            "corvalen/Notes.md", "media/gone-map.png", "media/gone-thumb.png", "media/gone.png",
            "media/nowhere.png"])
        self.assertEqual(shown["here"], 320)
        self.assertEqual(shown["links"], [False, True])
        self.assertEqual(self.script(BROKEN_PICTURES, ".page-body"), [])

        self.open_row("Film")
        self.wait_script("return document.querySelectorAll("
                         "'.scene-row [data-missing=\"media/gone.png\"]').length === 1"
                         " && document.querySelector('.stage [data-missing=\"media/gone.png\"]')",
                         what="the tile and the stage to show the missing look")
        self.frames()
        self.assertEqual(self.script(BROKEN_PICTURES, ".timeline-view"), [])

    def test_a_sound_the_engine_refuses_to_start_waits_for_a_click(self):
        self.open_row("Film")
        self.wait_script("return !!document.querySelector('.play-button')", what="the timeline")
        # Started by script, not by the person: WebKit refuses the sound.
        self.script("""
            window.__plays = 0; window.__started = 0;
            const play = HTMLMediaElement.prototype.play;
            HTMLMediaElement.prototype.play = function () {
                window.__plays++;
                const started = play.call(this);
                started.then(() => window.__started++, () => {});
                return started;
            };
            document.querySelector('.play-button').click();""")
        self.wait_script("return !!document.querySelector('.waiting-for-click')",
                         what="the sound to wait for a click")
        attempts = self.script("return window.__plays")
        self.run_async("setTimeout(() => done(1), 500);")
        self.assertEqual(self.script("return window.__plays"), attempts, "no retry loop")
        self.assertFalse(self.script(
            "return !!document.querySelector('[data-missing=\"media/voice.wav\"]')"))
        # The person's own click starts it.
        self.window.find_element("css selector", ".waiting-for-click").click()
        self.wait_script("return !document.querySelector('.waiting-for-click')"
                         " && window.__started > 0", what="the sound to start")


class Damaged(Project):
    CUT_SHORT = '{\n  "type": "timeline",\n  "version": 4,\n  "scenes": [\n    {"id": "sc'
    MESSAGE = "the timeline file cannot be read: EOF while parsing a string at line 5 column 15"

    def files(self, root):
        write(root, {"corvalen/Overview.md": "# Overview\n\n```corvalen\nscenes: ../Film\n"
                                             "video: ../Newer\n```\n",
                     "Film/metadata.json": self.CUT_SHORT,
                     "Newer/metadata.json": {"type": "timeline", "version": 9, "id": "t"}})

    def test_a_cut_short_metadata_json_is_said_to_be_damaged_with_the_readers_message(self):
        page = self.wait_script("""
            const damaged = document.querySelector('.page-body .block-scenes .damaged-card');
            const newer = document.querySelector('.page-body .block-video .unreadable-card');
            if (!damaged || !newer) return null;
            const lines = (card, a, b) => {
                const [top, bottom] = [card.querySelector(a), card.querySelector(b)];
                return {title: top.textContent.trim(), message: bottom.textContent,
                        ownLines: top.getBoundingClientRect().bottom
                                  <= bottom.getBoundingClientRect().top,
                        size: parseFloat(getComputedStyle(bottom).fontSize)};
            };
            return {damaged: lines(damaged, '.damaged-title', '.damaged-message'),
                    newer: lines(newer, '.unreadable-title', '.unreadable-message')};""",
                                what="the page's blocks")
        self.assertEqual(page["damaged"]["title"], "Film is a damaged timeline")
        self.assertEqual(page["damaged"]["message"], self.MESSAGE)
        self.assertEqual(page["newer"]["title"], "Newer")
        self.assertEqual(page["newer"]["message"],
                         "this timeline was written by a newer Corvalen (version 9)")
        for card in page.values():
            self.assertTrue(card["ownLines"], card)
            self.assertGreaterEqual(card["size"], 13, card)

        tag = self.wait_script("return document.querySelector('[data-row=\"Film\"] .damaged-tag')"
                               "?.getAttribute('title')", what="the files panel's mark")
        self.assertEqual(tag, f"Film is a damaged timeline: {self.MESSAGE}")
        self.open_row("Film")
        shown = self.wait_script("return document.querySelector('.folder-view .damaged-message')"
                                 "?.textContent", what="the folder's own view")
        self.assertEqual(shown, self.MESSAGE)
        self.assertTrue(self.script(
            "return [...document.querySelectorAll('.folder-view .damaged-card button')]"
            ".some((b) => b.textContent === 'Show metadata.json in the file manager')"))
        with open(os.path.join(self.project, "Film", "metadata.json"), encoding="utf-8") as text:
            self.assertEqual(text.read(), self.CUT_SHORT, "nothing is written to it")


class ShownScene(Project):
    def files(self, root):
        colours = ["#28435a", "#6b4f3a", "#3f6b5c", "#7a6a43"]
        for n in range(1, 13):
            picture(os.path.join(root, f"media/{n}.png"), colours[n % 4])
        write(root, {"Film/metadata.json": timeline(
            [scene(n, f"media/{n}.png", script="The keeper climbed the steps.")
             for n in range(1, 13)]), "Voice/metadata.json": {
            "type": "recording", "version": 1, "id": "recording-0f0f0f0f", "nextLine": 13,
            "lines": [{"id": f"line-{n}", "title": f"Line {n}", "text": "The sea came over.",
                       "takes": []} for n in range(1, 13)]}})

    # Where the stage and scene 6's row stand in the scrolling area, in pixels from its top.
    WHERE = """
        const scroller = document.querySelector('.main-scroll').getBoundingClientRect();
        const stage = document.querySelector('.stage').getBoundingClientRect();
        const row = document.querySelector('#scene-row-5').getBoundingClientRect();
        const area = document.querySelector('.player-area').getBoundingClientRect();
        return {stageTop: stage.top - scroller.top, stageBottom: stage.bottom - scroller.top,
                areaBottom: area.bottom - scroller.top, rowTop: row.top - scroller.top,
                height: scroller.height,
                title: document.querySelector('.now-showing h2')?.textContent};"""

    def test_a_shown_scene_comes_up_under_the_stage_which_stays_in_view(self):
        self.open_row("Film")
        self.wait_script("return document.querySelectorAll('.scene-row').length === 12",
                         what="the scenes")
        self.call_tool("show_in_app", {"path": "Film", "scene_id": "scene-6"})
        self.wait_script("return document.querySelector('.now-showing h2')?.textContent"
                         " === 'Scene 6'", what="scene 6 shown")
        self.frames()
        where = self.wait_script(f"const w = (() => {{{self.WHERE}}})();"
                                 "return Math.abs(w.rowTop - w.areaBottom) < 12 && w;",
                                 what="scene 6's row at the top of the scenes")
        self.assertGreaterEqual(where["stageTop"], 0, where)
        self.assertLessEqual(where["stageBottom"], where["height"], where)
        self.assertEqual(where["title"], "Scene 6")
        # Scrolling on through the scenes keeps the stage where it is.
        self.script("document.querySelector('.main-scroll').scrollTop += 300")
        self.frames()
        after = self.script(self.WHERE)
        self.assertAlmostEqual(after["stageTop"], where["stageTop"], delta=1)
        self.assertLess(after["rowTop"], where["rowTop"] - 250)

    def test_a_shown_recording_line_comes_up_under_the_recordings_header(self):
        self.call_tool("show_in_app", {"path": "Voice", "line_id": "line-6"})
        where = self.wait_script("""
            const line = document.querySelector('#line-line-6');
            const header = document.querySelector('.recording-header');
            if (!line?.classList.contains('highlighted')) return null;
            const scroller = document.querySelector('.main-scroll').getBoundingClientRect();
            const w = {lineTop: line.getBoundingClientRect().top - scroller.top,
                       headerBottom: header.getBoundingClientRect().bottom - scroller.top};
            return w.lineTop < w.headerBottom + 40 && w;""", what="line 6 at the top")
        self.assertGreaterEqual(where["lineTop"], where["headerBottom"] - 1, where)


class Options(Project):
    def files(self, root):
        for n, colour in enumerate(["#28435a", "#6b4f3a", "#3f6b5c"], start=1):
            picture(os.path.join(root, f"media/{n}.png"), colour)
        sound(os.path.join(root, "media/voice.wav"))
        write(root, {"Film/metadata.json": timeline([
            {"id": "scene-1", "title": "Dawn", "duration": 2.0, "parts": [
                {"id": "part-1", "name": "Visuals", "selectedOptionId": "option-1", "options": [
                    {"id": f"option-{n}", "path": f"media/{n}.png", "label": f"Take {n}"}
                    for n in (1, 2, 3)]},
                {"id": "part-2", "name": "Narration", "selectedOptionId": "option-4",
                 "options": [{"id": "option-4", "path": "media/voice.wav", "label": "Voice"}]}]}])})

    def selected(self):
        with open(os.path.join(self.project, "Film", "metadata.json"), encoding="utf-8") as text:
            return json.load(text)["scenes"][0]["parts"][0]["selectedOptionId"]

    def focused(self):
        return self.script("return document.activeElement?.getAttribute('data-option')")

    def test_arrow_keys_move_between_a_parts_options_and_enter_chooses(self):
        self.open_row("Film")
        self.wait_script("return !!document.querySelector('[data-option=\"option-1\"]')",
                         what="the options")
        # One Tab stop per part: the chosen option.
        self.assertEqual(self.script("return [...document.querySelectorAll('.option')]"
                                     ".map((o) => o.tabIndex)"), [0, -1, -1, 0])
        self.script("document.querySelector('[data-option=\"option-1\"]').focus()")
        for key, expected in (("\ue014", "option-2"), ("\ue014", "option-3"),
                              ("\ue014", "option-3"), ("\ue012", "option-2")):
            self.window.switch_to.active_element.send_keys(key)  # right, right, right, left
            self.assertEqual(self.focused(), expected)
        self.assertEqual(self.selected(), "option-1", "moving does not choose")
        self.window.switch_to.active_element.send_keys("\ue007")  # Enter
        harness.wait_for(lambda: self.selected() == "option-2", what="the choice on disk")
        self.wait_script("return document.querySelector('[data-option=\"option-2\"]')"
                         ".classList.contains('chosen')", what="the choice shown")
        self.assertEqual(self.focused(), "option-2")

    def test_a_sound_option_shows_its_waveform(self):
        self.open_row("Film")
        bars = self.wait_script("return document.querySelectorAll("
                                "'[data-option=\"option-4\"] .waveform rect').length",
                                what="the sound's waveform")
        self.assertEqual(bars, 48)


class ExportFailure(Project):
    def files(self, root):
        picture(os.path.join(root, "media/1.png"))
        write(root, {"Film/metadata.json": timeline(
            [scene(1, "media/1.png"), scene(2, "media/gone-2.png"), scene(3, "media/gone-3.png")])})

    def test_an_export_names_every_missing_file_with_its_scene_and_the_toolbar_stays(self):
        self.open_row("Film")
        before = self.wait_script("return document.querySelector('.export-control button')"
                                  "?.getBoundingClientRect().toJSON()", what="the Export button")
        self.window.find_element("css selector", ".export-control button").click()
        missing = self.wait_script(
            "const items = [...document.querySelectorAll('.export-missing li')];"
            "return items.length === 2 && items.map((e) => e.textContent);",
            what="the missing files")
        self.assertEqual(missing, ["media/gone-2.png, in scene 2 “Scene 2”",
                                   "media/gone-3.png, in scene 3 “Scene 3”"])
        self.assertIn("media/gone-2.png", self.script(
            "return document.querySelector('.export-failure').textContent"))
        after = self.script("return document.querySelector('.export-control button')"
                            ".getBoundingClientRect().toJSON()")
        self.assertEqual((after["top"], after["left"]), (before["top"], before["left"]))
        self.assertFalse(os.path.exists(os.path.join(self.project, "Exports")) and os.listdir(
            os.path.join(self.project, "Exports")), "nothing was exported")


if __name__ == "__main__":
    sys.exit(harness.run((Recording, Missing, Damaged, ShownScene, Options, ExportFailure),
                         "recordings and media test"))
