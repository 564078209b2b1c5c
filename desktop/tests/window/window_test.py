"""Tests of the real window: the page's bridge, the schemes, the policy and the permissions.

Run one test by name (window_test.py test_name) inside a D-Bus session; --list names them all.
"""

import contextlib
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


class RequestCounter:
    """A web server on 127.0.0.1 that counts what it is asked for."""

    def __enter__(self):
        counter = self
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                counter.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.end_headers()
                self.wfile.write(b"GIF89a")

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()


class Bridge(harness.WindowTest):
    def test_invoke_answers_and_rejects_with_the_failure_text(self):
        self.assertEqual(self.invoke("window_is_maximized"), {"ok": False})
        self.assertEqual(self.invoke("no_such_command", {}),
                         {"error": "the command no_such_command was not found"})
        self.assertEqual(self.invoke("opener_open_url", {}),
                         {"error": "invalid argument `url` of command `opener_open_url`: "
                                   "missing field `url`"})
        self.assertEqual(self.invoke("opener_open_url", {"url": 4}),
                         {"error": "invalid argument `url` of command `opener_open_url`: "
                                   "invalid type: integer `4`, expected a string"})
        self.assertEqual(self.invoke("opener_open_url", {"url": "file:///etc/passwd"}),
                         {"error": "file:///etc/passwd is not a web, mail or phone link"})

    def test_large_arguments_are_carried(self):
        # A ten-minute take travels as about 115 MB of Base64.
        answer = self.run_async("""
            const audio = "A".repeat(120 * 1024 * 1024);
            window.__CORVALEN__.invoke("no_such_command", {audio}).then(
                () => done("answered"), (error) => done(error));""")
        self.assertEqual(answer, "the command no_such_command was not found")

    def test_answers_to_a_page_being_left_run_nothing_in_the_next_one(self):
        # Answers still on their way when the page reloads would otherwise resume the old page's
        # code, and the old page's `window` is by then the new page's.
        for _ in range(5):
            self.reload(lambda: self.window.execute_script("""
                for (let i = 0; i < 20; i++)
                    setTimeout(() => window.__CORVALEN__.invoke("mcp_status").then(
                        () => (window.__late = (window.__late || 0) + 1)), i * 5);
                setTimeout(() => location.reload(), 40);"""))
            time.sleep(0.3)
            self.assertIsNone(self.window.execute_script("return window.__late"))
        self.assertEqual(self.invoke("window_is_maximized"), {"ok": False})

    def test_window_commands(self):
        # Xvfb runs no window manager, so the window's state itself does not change here.
        self.assertEqual(self.invoke("window_is_maximized"), {"ok": False})
        self.assertEqual(self.invoke("window_toggle_maximize"), {"ok": None})
        self.assertEqual(self.invoke("window_minimize"), {"ok": None})
        self.assertIn(self.invoke("window_is_maximized")["ok"], (True, False))

    def test_page_interface(self):
        self.assertEqual(self.window.execute_script("return window.__CORVALEN__.platform"),
                         "linux")
        self.assertEqual(
            self.window.execute_script(
                "return window.__CORVALEN__.convertFileSrc('/home/me/My clip #1.mp4')"),
            "asset://localhost/%2Fhome%2Fme%2FMy%20clip%20%231.mp4")
        self.assertEqual(self.window.execute_script("return document.title"), "Corvalen")
        self.assertEqual(self.window.title, "Corvalen")
        size = self.window.get_window_size()
        self.assertEqual((size["width"], size["height"]), (1440, 900))

    def test_unknown_listener_events_and_unlisten(self):
        # The page's listeners are called with the parsed payload until unlisten.
        self.assertEqual(self.run_async("""
            const seen = [];
            const stop = window.__CORVALEN__.listen("x-test", (p) => seen.push(p));
            window.__CORVALEN_EVENT__("x-test", '{"a":[1,2]}');
            stop();
            window.__CORVALEN_EVENT__("x-test", '{"a":3}');
            done(seen);"""), [{"a": [1, 2]}])


class Policy(harness.WindowTest):
    def test_content_security_policy_blocks_inline_script_and_remote_images(self):
        with RequestCounter() as web:
            outcome = self.run_async("""
                const result = {};
                document.addEventListener("securitypolicyviolation",
                    (e) => { (result.violations ||= []).push(e.effectiveDirective); });
                const inline = document.createElement("script");
                inline.textContent = "window.inlineRan = true;";
                document.body.appendChild(inline);
                const image = new Image();
                image.onload = () => { result.image = "loaded"; finish(); };
                image.onerror = () => { result.image = "blocked"; finish(); };
                image.src = args[0] + "/pixel.gif";
                function finish() {
                  setTimeout(() => { result.inline = window.inlineRan === true; done(result); },
                             100);
                }""", web.url)
            self.assertEqual(outcome["image"], "blocked")
            self.assertFalse(outcome["inline"])
            self.assertIn("script-src-elem", outcome["violations"])
            self.assertEqual(web.paths, [])

    def test_front_end_files_carry_their_types_and_the_policy(self):
        answer = self.run_async("""
            const urls = ["index.html",
                          ...Array.from(document.scripts, (s) => s.src).filter(Boolean),
                          ...Array.from(document.querySelectorAll("link[rel=stylesheet]"),
                                        (l) => l.href)];
            Promise.all(urls.map((url) => fetch(url).then((r) => ({
              type: r.headers.get("content-type"),
              policy: r.headers.get("content-security-policy"),
              sniffing: r.headers.get("x-content-type-options")})))).then(
              (answers) => done({answers, styles: document.styleSheets.length}),
              (error) => done(String(error)));""")
        self.assertIsInstance(answer, dict, answer)
        page, *files = answer["answers"]
        self.assertEqual(page["type"], "text/html")
        self.assertTrue(page["policy"].startswith("default-src 'self'; script-src 'self'"))
        self.assertEqual(page["sniffing"], "nosniff")
        for file in files:
            self.assertIn(file["type"], ("text/javascript", "text/css"))
            self.assertEqual(file["policy"], page["policy"])
        # Every style sheet of the page loaded under that policy.
        self.assertEqual(answer["styles"], sum(1 for f in files if f["type"] == "text/css"))

    def test_navigation_stays_on_the_own_scheme(self):
        with RequestCounter() as web:
            start = self.window.current_url
            self.window.execute_script("location.href = arguments[0] + '/away';", web.url)
            self.window.execute_script("window.open(arguments[0] + '/popup');", web.url)
            self.window.execute_script(
                "const f = document.createElement('iframe'); f.src = arguments[0] + '/frame';"
                "document.body.appendChild(f);", web.url)
            self.window.execute_script("location.href = 'file:///etc/hostname';")
            harness.time.sleep(1)
            self.assertEqual(self.window.current_url, start)
            self.assertEqual(len(self.window.window_handles), 1)
            self.assertEqual(web.paths, [])

    def test_microphone_records_from_the_mock_device(self):
        # Under automation WebKit grants capture itself; which requests the window grants is
        # tested without a display (grants_capture).
        answer = self.run_async("""
            navigator.mediaDevices.getUserMedia({audio: true}).then((stream) => {
              const context = new AudioContext();
              const source = context.createMediaStreamSource(stream);
              const analyser = context.createAnalyser();
              source.connect(analyser);
              const kinds = stream.getTracks().map((t) => t.kind);
              setTimeout(() => {
                const samples = new Float32Array(analyser.fftSize);
                analyser.getFloatTimeDomainData(samples);
                stream.getTracks().forEach((t) => t.stop());
                done({kinds, sound: samples.some((v) => v !== 0), secure: isSecureContext});
              }, 500);
            }, (error) => done({error: error.name}));""")
        self.assertEqual(answer, {"kinds": ["audio"], "sound": True, "secure": True})


class Opener(harness.WindowTest):
    """Web links reach the desktop's default handler: here a recording .desktop entry."""

    def prepare(self):
        data = os.path.join(self.scratch, "data")
        applications = os.path.join(data, "applications")
        os.makedirs(applications)
        self.opened = os.path.join(self.scratch, "opened.txt")
        recorder = os.path.join(self.scratch, "record-url")
        with open(recorder, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(applications, "recorder.desktop"), "w", encoding="utf-8") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                      f"Exec={recorder} %u\n"
                      "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                      "x-scheme-handler/mailto;\n")
        config_home = os.path.join(self.scratch, "xdg-config")
        os.makedirs(config_home)
        with open(os.path.join(config_home, "mimeapps.list"), "w", encoding="utf-8") as out:
            out.write("[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                      "x-scheme-handler/https=recorder.desktop\n"
                      "x-scheme-handler/mailto=recorder.desktop\n")
        self.extra_environment = {"XDG_DATA_HOME": data, "XDG_DATA_DIRS": data + ":/usr/local/share:/usr/share",
                                  "XDG_CONFIG_HOME": config_home}

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, encoding="utf-8") as got:
            return got.read().split()

    def test_clicked_links_go_to_the_default_handler(self):
        start = self.window.current_url
        self.window.execute_script("""
            for (const [id, href, target] of [["blank", "https://example.com/new", "_blank"],
                                              ["plain", "https://example.com/plain", ""],
                                              ["mail", "mailto:someone@example.com", "_blank"]]) {
              const a = document.createElement("a");
              a.id = id; a.href = href; a.target = target; a.textContent = id;
              a.style = "display:block;font-size:40px";
              document.body.appendChild(a);
            }""")
        for anchor in ("blank", "plain", "mail"):
            self.window.find_element("id", anchor).click()
        harness.wait_for(lambda: len(self.opened_urls()) == 3, what="three opened links")
        self.assertEqual(sorted(self.opened_urls()),
                         ["https://example.com/new", "https://example.com/plain",
                          "mailto:someone@example.com"])
        self.assertEqual(self.window.current_url, start)
        self.assertEqual(self.invoke("opener_open_url", {"url": "HTTPS://example.com/caps"}),
                         {"ok": None})
        harness.wait_for(lambda: "HTTPS://example.com/caps" in self.opened_urls(),
                         what="the link opened by command")


def make_media(path, *args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args, path],
                   check=True)


class Project(harness.WindowTest):
    """A remembered project, reopened at start, whose files the page loads through the scheme."""

    def prepare(self):
        self.root = os.path.join(self.scratch, "Trip")
        os.makedirs(os.path.join(self.root, "corvalen"))
        os.makedirs(os.path.join(self.root, "media"))
        with open(os.path.join(self.root, "corvalen", "overview.md"), "w") as page:
            page.write("# Trip\n")
        make_media(os.path.join(self.root, "media", "red.png"), "-f", "lavfi", "-i",
                   "color=c=red:s=64x36", "-frames:v", "1")
        make_media(os.path.join(self.root, "media", "clip.mp4"), "-f", "lavfi", "-i",
                   "testsrc=s=160x90:r=30:d=4", "-c:v", "libx264", "-preset", "ultrafast",
                   "-g", "15", "-pix_fmt", "yuv420p")
        outside = os.path.join(self.scratch, "outside")
        os.makedirs(outside)
        make_media(os.path.join(outside, "blue.png"), "-f", "lavfi", "-i",
                   "color=c=blue:s=8x8", "-frames:v", "1")
        os.symlink(os.path.join(outside, "blue.png"), os.path.join(self.root, "media", "link.png"))
        self.outside = outside
        self.write_json(os.path.join(self.config, "projects.json"),
                        [os.path.join(self.scratch, "gone"), self.root])
        self.endpoint = os.path.join(self.config, "mcp.json")
        self.write_json(self.endpoint, {"url": "http://127.0.0.1:1/mcp", "token": "t" * 40})

    def image(self, path, query=""):
        return self.run_async("""
            const image = new Image();
            image.onload = () => done([image.naturalWidth, image.naturalHeight]);
            image.onerror = () => done("refused");
            image.src = window.__CORVALEN__.convertFileSrc(args[0]) + args[1];""", path, query)

    def test_the_reopened_project_is_the_first_commands_answer(self):
        self.assertEqual(self.invoke("project_current")["ok"],
                         {"name": "Trip", "root": self.root, "setUp": False, "updated": False,
                          "pinned": False, "done": False})

    def test_assets_in_scope_are_served_and_others_refused(self):
        media = os.path.join(self.root, "media")
        self.assertEqual(self.image(os.path.join(media, "red.png")), [64, 36])
        self.assertEqual(self.image(os.path.join(self.outside, "blue.png")), "refused")
        self.assertEqual(self.image(os.path.join(media, "link.png")), "refused")
        self.assertEqual(self.image(os.path.join(media, "..", "..", "outside", "blue.png")),
                         "refused")
        self.assertEqual(self.image(os.path.join(media, "missing.png")), "refused")
        # A changed file is loaded again under a new "?v=".
        self.assertEqual(self.image(os.path.join(media, "red.png"), "?v=1"), [64, 36])
        make_media(os.path.join(media, "red.png"), "-f", "lavfi", "-i", "color=c=red:s=32x18",
                   "-frames:v", "1")
        self.assertEqual(self.image(os.path.join(media, "red.png"), "?v=2"), [32, 18])

    def play(self, path):
        return self.run_async("""
            const video = document.createElement("video");
            video.muted = true;
            video.onerror = () => done({error: video.error && video.error.code, src: video.src});
            video.onloadedmetadata = () => { video.currentTime = 3; };
            video.onseeked = () => done({time: video.currentTime, duration: video.duration,
                                         width: video.videoWidth, src: video.src});
            video.src = window.__CORVALEN__.convertFileSrc(args[0]);
            document.body.appendChild(video);""", path)

    def test_a_video_plays_and_seeks(self):
        answer = self.play(os.path.join(self.root, "media", "clip.mp4"))
        self.assertIn("width", answer, answer)
        self.assertEqual(answer["width"], 160)
        self.assertAlmostEqual(answer["duration"], 4, delta=0.1)
        self.assertAlmostEqual(answer["time"], 3, delta=0.1)
        # The media server answers only the page: without its token, or named by another host,
        # nothing is served.
        media = answer["src"]
        self.assertTrue(media.startswith("http://127.0.0.1:"), media)
        origin, token, rest = media.split("/", 3)[2], media.split("/")[3], media.split("/", 4)[4]
        for url, host in ((f"http://{origin}/{rest}", origin),
                          (f"http://{origin}/{'0' * 32}/{rest}", origin),
                          (media, "example.com")):
            request = urllib.request.Request(url, headers={"Host": host})
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(request, timeout=10)
            self.assertEqual(refused.exception.code, 403)
        ranged = urllib.request.Request(media, headers={"Range": "bytes=0-9"})
        with urllib.request.urlopen(ranged, timeout=10) as answer:
            self.assertEqual(answer.status, 206)
            self.assertEqual(len(answer.read()), 10)
        self.assertTrue(token)
        outside = self.play(os.path.join(self.outside, "blue.png"))
        self.assertIn("error", outside)

    def test_events_from_worker_threads_reach_listeners(self):
        timeline = os.path.join(self.root, "Video")
        os.makedirs(timeline)
        self.write_json(os.path.join(timeline, "metadata.json"), {
            "type": "timeline", "version": 4, "id": "timeline-00000001",
            "scenes": [{"id": "scene-1", "duration": 1, "parts": [
                {"id": "part-1", "name": "Visuals", "selectedOptionId": "option-1",
                 "options": [{"id": "option-1", "path": "media/red.png"}]}]}]})
        answer = self.run_async("""
            const seen = {progress: [], opened: []};
            const stops = [
              window.__CORVALEN__.listen("export-progress", (p) => seen.progress.push(p)),
              window.__CORVALEN__.listen("project-opened", (p) => seen.opened.push(p.name)),
            ];
            window.__CORVALEN__.invoke("export_timeline", {path: "Video"}).then((video) => {
              seen.video = video;
              return window.__CORVALEN__.invoke("project_open", {path: args[0]});
            }).then(() => setTimeout(() => { stops.forEach((stop) => stop()); done(seen); }, 200),
                    (error) => done({error}));""", self.root)
        self.assertEqual(answer.get("error"), None)
        self.assertEqual(answer["video"], "Exports/Video.mp4")
        self.assertTrue(answer["progress"])
        self.assertTrue(all(p["path"] == "Video" for p in answer["progress"]))
        self.assertEqual(answer["progress"][-1]["fraction"], 1)
        self.assertEqual(answer["opened"], ["Trip"])

    def test_the_mcp_server_starts_and_tells_the_window(self):
        status = harness.wait_for(
            lambda: (lambda s: s if s.get("listening") else None)(self.invoke("mcp_status")["ok"]),
            what="the MCP server to listen")
        with open(self.endpoint, encoding="utf-8") as written:
            endpoint = json.load(written)
        self.assertEqual(endpoint, {"url": status["url"], "token": status["token"]})
        self.assertTrue(status["url"].startswith("http://127.0.0.1:"))
        request = urllib.request.Request(
            status["url"], method="POST", data=b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
            headers={"Content-Type": "application/json", "Accept": "application/json",
                     "Authorization": "Bearer " + status["token"]})
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(json.load(answer), {"id": 1, "jsonrpc": "2.0", "result": {}})

    def test_closing_the_window_deletes_the_endpoint_file(self):
        self.assertTrue(os.path.exists(self.endpoint))
        with contextlib.suppress(Exception):
            self.window.set_script_timeout(2)
            self.invoke("window_close")
        harness.wait_for(lambda: not os.path.exists(self.endpoint),
                         what="mcp.json to be deleted")


class Instance(unittest.TestCase):
    """One program per user: a second start hands over to the first and ends."""

    def bus_has(self, name):
        found = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            capture_output=True, text=True, check=False)
        return "boolean true" in found.stdout

    def test_a_second_start_ends_and_a_signal_ends_the_first_normally(self):
        with contextlib.ExitStack() as stack:
            scratch = stack.enter_context(tempfile.TemporaryDirectory(prefix="corvalen-one-"))
            display = stack.enter_context(harness.Display())
            endpoint = os.path.join(scratch, "mcp.json")
            with open(endpoint, "w") as out:
                out.write("{}")
            environment = dict(os.environ, DISPLAY=display.name, CORVALEN_CONFIG_DIR=scratch)
            first = subprocess.Popen([harness.PROGRAM], env=environment,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            stack.callback(first.kill)
            harness.wait_for(lambda: self.bus_has("com.corvalen.studio"),
                             what="the first program on the bus")
            second = subprocess.run([harness.PROGRAM], env=environment, timeout=30,
                                    capture_output=True, check=False)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIsNone(first.poll())
            self.assertTrue(os.path.exists(endpoint))
            first.send_signal(signal.SIGTERM)
            self.assertEqual(first.wait(timeout=30), 0)
            self.assertFalse(os.path.exists(endpoint))



if __name__ == "__main__":
    sys.exit(harness.run((Bridge, Policy, Opener, Project, Instance), "window test"))
