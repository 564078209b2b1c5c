"""The real program under load from agents while its window runs: a few hundred tool calls
through the MCP server, each answered, with the window alive and its page still answering. In the
sanitizer tree this is where a report inside the window program would end it.

Run one test by name (sanitizer_load_test.py Class.test_name) inside a D-Bus session; --list
names them all.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

CALLS = 300


class Load(harness.WindowTest):
    def prepare(self):
        self.root = os.path.join(self.scratch, "Trip")
        os.makedirs(os.path.join(self.root, "corvalen"))
        with open(os.path.join(self.root, "corvalen", "overview.md"), "w") as page:
            page.write("# Trip\n")
        os.makedirs(os.path.join(self.root, "media"))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=64x36",
                        "-frames:v", "1", os.path.join(self.root, "media", "red.png")], check=True)
        self.write_json(os.path.join(self.config, "projects.json"), [self.root])

    def call(self, client, path, token, number, name, arguments):
        status, reply = harness.post_tool_call(client, path, token, number, name, arguments)
        self.assertEqual(status, 200)
        self.assertEqual(reply["id"], number)
        self.assertIn("result", reply, reply)
        return reply["result"]

    def test_hundreds_of_tool_calls_while_the_window_runs(self):
        status, client, path = self.mcp_connection()
        # Reads, and writes whose events the window receives while the calls go on.
        self.call(client, path, status["token"], -1, "create_timeline", {"name": "Video"})
        calls = [("list_projects", {}), ("get_project", {}), ("list_pages", {}),
                 ("mark_project", {"path": self.root, "pinned": True}),
                 ("write_text_file", {"path": "corvalen/overview.md", "content": "# Trip\n"}),
                 ("show_in_app", {"path": "corvalen/overview.md"}),
                 ("add_scene", {"timeline": "Video", "title": "A scene"}),
                 ("get_timeline", {"timeline": "Video"}),
                 ("undo_timeline", {"timeline": "Video"}),
                 ("show_in_app", {"path": "Video"}),
                 ("show_in_app", {"path": "media/red.png", "full_screen": True}),
                 ("mark_project", {"path": self.root, "pinned": False}),
                 ("get_settings", {})]
        for number in range(CALLS):
            name, arguments = calls[number % len(calls)]
            with self.subTest(call=number, tool=name):
                result = self.call(client, path, status["token"], number, name, arguments)
                self.assertFalse(result.get("isError"), result)
        self.assertEqual(self.invoke("window_is_maximized"), {"ok": False})


if __name__ == "__main__":
    sys.exit(harness.run((Load,), "sanitizer load test"))
