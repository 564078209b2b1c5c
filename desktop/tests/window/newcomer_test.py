"""What a person meets in their first hour, in the real window: the first screen pointing to the
link that lets an agent in, a script readable in a small window, the settings' facts on their own
lines. Run one test by name (newcomer_test.py Name.test) inside a D-Bus session; --list names them
all.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from recordings_media_test import (  # noqa: E402
    Project, picture, run_ffmpeg, scene, sound, timeline, write)


class ScratchHome(harness.WindowTest):
    def prepare(self):
        # The agent apps' settings live under HOME: a scratch one, so that no real app's link
        # changes what the window says, and a link touches no real app.
        self.home = os.path.join(self.scratch, "home")
        os.makedirs(self.home)
        self.extra_environment = {"HOME": self.home}


class FirstStart(ScratchHome):
    def test_the_first_screen_leads_to_the_link_in_settings(self):
        self.window.set_window_size(1440, 900)
        harness.wait_for(lambda: self.window.execute_script(
            "return !!document.querySelector('.welcome')"), what="the first screen")
        # With nothing linked, an agent cannot make the project the screen talks of: it says
        # where the link is, and its button goes there.
        self.assertIn("press Link", self.window.execute_script(
            "return document.querySelector('.welcome').textContent"))
        # The button is a word of the sentence: the comma after it follows it closely.
        gap = self.window.execute_script("""
            const button = [...document.querySelectorAll('.welcome button')]
                .find((b) => b.textContent.trim() === 'Settings');
            const range = document.createRange();
            range.setStart(button.nextSibling, 0);
            range.setEnd(button.nextSibling, 1);
            return range.getBoundingClientRect().left - button.getBoundingClientRect().right;""")
        self.assertLess(abs(gap), 2)
        self.window.execute_script(
            "[...document.querySelectorAll('.welcome button')]"
            ".find((b) => b.textContent.trim() === 'Settings').click()")
        harness.wait_for(lambda: self.window.execute_script(
            "return [...document.querySelectorAll('h2')].some("
            "(h) => h.textContent === 'Agent apps')"), what="the agent apps in Settings")


class LinkedStart(ScratchHome):
    def test_the_first_screen_says_which_app_is_linked(self):
        self.assertIn("ok", self.invoke("agent_link", {"agent": "claudeCode"}))
        self.reload()
        text = harness.wait_for(lambda: self.window.execute_script(
            "const w = document.querySelector('.welcome');"
            "return w && w.textContent.includes('Linked to') && w.textContent;"),
            what="the first screen with the link")
        self.assertIn("Linked to Claude Code: ask an agent there for a project.", text)
        self.assertNotIn("press Link", text)


class NarrowScript(Project):
    size = (900, 560)

    def files(self, root):
        write(root, {"Voice/metadata.json": {
            "type": "recording", "version": 1, "id": "recording-0f0f0f0f", "nextLine": 3,
            "lines": [{"id": "line-1", "title": "Opening", "direction": "Warm, unhurried",
                       "text": "In 1280, / Dunwich was *one* of the busiest ports in England.",
                       "takes": []},
                      {"id": "line-2", "text": "Then, // the sea *came*.", "takes": [
                          {"id": "take-1", "path": "takes/line-2/take-01.wav", "duration": 2.0,
                           "recordedAt": "2027-01-04T09:00:00Z", "text": "Then, the sea came.",
                           "kept": True}]}]}})
        sound(os.path.join(root, "Voice", "takes", "line-2", "take-01.wav"))

    def test_the_words_take_the_lines_width_beside_record(self):
        self.open_row("Voice")
        # The words to read aloud get the whole card, not a strip left between the number and the
        # Record button; the button stays clear of them.
        for line, takes in (("line-1", 0), ("line-2", 1)):
            shape = self.wait_script("""
                const line = document.querySelector(`#line-${arguments[0]}`);
                const text = line?.querySelector('.line-text');
                const button = line?.querySelector('button.record');
                if (!text || !button) return null;
                const box = (e) => e.getBoundingClientRect();
                const style = getComputedStyle(line);
                const inner = box(line).width - parseFloat(style.paddingLeft)
                              - parseFloat(style.paddingRight);
                const take = line.querySelector('.take');
                return {share: box(text).width / inner,
                        takes: line.querySelectorAll('.take').length,
                        aligned: !take || Math.abs(box(take).left - box(text).left) < 2,
                        clear: box(button).bottom <= box(text).top + 1
                               || box(button).left >= box(text).right - 1};""", line,
                                     what=f"the script line {line}")
            self.assertGreater(shape["share"], 0.85, line)
            self.assertTrue(shape["clear"], line)
            # Its takes start where its words start.
            self.assertEqual(shape["takes"], takes, line)
            self.assertTrue(shape["aligned"], line)


class NarrowSettings(Project):
    size = (900, 560)

    def files(self, root):
        write(root, {"Notes.md": "# Notes\n"})

    def test_the_hidden_token_stays_on_one_line(self):
        self.mcp_connection()
        self.window.execute_script(
            "document.querySelector('.settings-entry').click()")
        lines = harness.wait_for(lambda: self.window.execute_script("""
            const token = document.querySelector('code.token');
            if (!token) return null;
            const height = parseFloat(getComputedStyle(token).lineHeight)
                           || parseFloat(getComputedStyle(token).fontSize) * 1.2;
            return token.getBoundingClientRect().height / height;"""), what="the token")
        self.assertLess(lines, 1.6)


class FolderTiles(Project):
    def files(self, root):
        picture(os.path.join(root, "Clips", "wide.png"), size="640x160")
        run_ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x180:d=1", "-pix_fmt", "yuv420p",
                   os.path.join(root, "Clips", "clip.mp4"))

    def test_pictures_and_videos_show_whole_in_a_folder(self):
        self.open_row("Clips")
        # A video's tile shows its first frame, as a picture's shows the picture; neither is cut
        # to fill the tile.
        tiles = self.wait_script("""
            const video = document.querySelector('.folder-item video.folder-thumb');
            const image = document.querySelector('.folder-item img.folder-thumb');
            if (!video || !image || video.readyState < 2 || !image.complete) return null;
            return [video.videoWidth, ...[video, image].map((e) => getComputedStyle(e).objectFit)];
            """, what="the folder's tiles")
        self.assertEqual(tiles, [320, "contain", "contain"])


class NarrowLinks(Project):
    size = (900, 560)

    def files(self, root):
        write(root, {"corvalen/Sources.md": "# Sources\n\n```corvalen\nlinks: Sources\n"
                     "- https://en.wikipedia.org/wiki/Lighthouse_of_Alexandria_and_its_keepers\n"
                     "- Archive | https://archive.example.org/collections/maritime/lighthouses\n"
                     "- The keeper's logbook, scanned | ../research/keepers-logbook-1931-1987.pdf"
                     "\n```\n"})

    def test_every_link_stays_inside_its_card(self):
        self.call_tool("show_in_app", {"path": "corvalen/Sources.md"})
        overflow = self.wait_script("""
            const list = document.querySelector('.block-links ul');
            const rows = list ? [...list.querySelectorAll('.link-row')] : [];
            if (rows.length !== 3) return null;
            const right = list.getBoundingClientRect().right;
            return {over: rows.flatMap((row) => [...row.children])
                              .map((e) => e.getBoundingClientRect().right - right)
                              .filter((over) => over > 0.5)};""", what="the links")
        self.assertEqual(overflow["over"], [])


class LongTitle(Project):
    title = "Tidewater: the lost harbour of Dunwich and the sea that took it"

    def files(self, root):
        write(root, {"corvalen/project.json": {"title": self.title},
                     "corvalen/Overview.md": "# Overview\n"})

    def test_the_open_projects_title_is_read_whole(self):
        for size in ((1440, 900), (900, 560)):
            self.window.set_window_size(*size)
            self.frames()
            shown = self.wait_script("""
                const name = document.querySelector('.page-list .project-name');
                return name && {text: name.textContent,
                                whole: name.scrollWidth <= name.clientWidth + 1
                                       && name.scrollHeight <= name.clientHeight + 1};""",
                                     what="the page list's title")
            self.assertEqual(shown, {"text": self.title, "whole": True}, size)


class FilesInReview(Project):
    def files(self, root):
        write(root, {"corvalen/Overview.md": "# Overview\n", "corvalen/Video.md": "# Video\n"})

    def test_a_file_in_review_keeps_its_name_readable(self):
        # An agent's rewrite puts the page in review; shown, its row is the selected one, with the
        # row's actions beside the review mark.
        self.call_tool("write_text_file", {"path": "corvalen/Overview.md",
                                           "content": "# Overview\n\nThe first cut.\n"})
        self.call_tool("show_in_app", {"path": "corvalen/Overview.md"})
        for size in ((1440, 900), (900, 560)):
            self.window.set_window_size(*size)
            self.frames()
            row = self.wait_script("""
                const row = document.querySelector('.tree-row.selected');
                const name = row?.querySelector('.tree-name');
                const mark = row?.querySelector('.review-tag');
                if (!name || name.textContent !== 'Overview.md' || !mark) return null;
                return {cut: name.scrollWidth > name.clientWidth,
                        marked: mark.getBoundingClientRect().width > 0};""",
                                   what="the selected row in review")
            self.assertEqual(row, {"cut": False, "marked": True}, size)


class ShownAfterFullScreen(Project):
    def files(self, root):
        picture(os.path.join(root, "media", "shot.png"))
        write(root, {"corvalen/Overview.md": "# Overview\n\nThe plan.\n"})

    def test_a_page_shown_after_a_full_screen_picture_is_seen(self):
        self.call_tool("show_in_app", {"path": "media/shot.png", "full_screen": True})
        self.wait_script("return !!document.querySelector('.full-screen')",
                         what="the picture full screen")
        self.call_tool("show_in_app", {"path": "corvalen/Overview.md"})
        self.wait_script("return !document.querySelector('.full-screen') && [...document"
                         ".querySelectorAll('.page p')].some((p) => p.textContent === 'The plan.')",
                         what="the page in place of the picture")


class ShortWindowScene(Project):
    size = (900, 560)

    def files(self, root):
        for n in range(1, 4):
            picture(os.path.join(root, f"media/{n}.png"))
        write(root, {"Film/metadata.json": timeline(
            [scene(n, f"media/{n}.png", script="The sea came over the top of the rock.")
             for n in range(1, 4)])})

    def test_the_last_scene_shown_comes_to_the_top(self):
        self.open_row("Film")
        self.wait_script("return document.querySelectorAll('.scene-row').length === 3",
                         what="the scenes")
        self.call_tool("show_in_app", {"path": "Film", "scene_id": "scene-3"})
        self.frames()
        # In a window too short for a fixed stage, the shown scene comes to the top of the view,
        # the last one too.
        self.wait_script("""
            const scroller = document.querySelector('.main-scroll').getBoundingClientRect();
            const row = document.querySelector('#scene-row-2').getBoundingClientRect();
            return Math.abs(row.top - scroller.top) < 40;""", what="scene 3 at the top")


if __name__ == "__main__":
    sys.exit(harness.run((FirstStart, LinkedStart, NarrowScript, NarrowSettings, FolderTiles,
                          NarrowLinks, LongTitle, FilesInReview, ShownAfterFullScreen,
                          ShortWindowScene), "newcomer test"))
