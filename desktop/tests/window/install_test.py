"""The install: `cmake --install` into a scratch prefix puts the program, its desktop entry and
its icon where desktops look for them, and the program the entry starts opens its window and
answers.

Run one test by name (install_test.py test_name) inside a D-Bus session; --list names them all.
"""

import configparser
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

ENTRY = "share/applications/com.corvalen.studio.desktop"
ICONS = ["scalable/apps/com.corvalen.studio.svg"] + [
    f"{size}x{size}/apps/com.corvalen.studio.png" for size in (16, 24, 32, 48, 64, 128, 256, 512)]


class Install(harness.WindowTest):
    def prepare(self):
        self.prefix = os.path.join(self.scratch, "prefix")
        build = os.path.dirname(harness.PROGRAM)
        done = subprocess.run(
            [shutil.which("cmake") or "cmake", "--install", build, "--prefix", self.prefix],
            capture_output=True, text=True, timeout=120, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        entries = configparser.ConfigParser(interpolation=None)
        entries.optionxform = str
        entries.read(os.path.join(self.prefix, ENTRY), encoding="utf-8")
        self.entry = entries["Desktop Entry"]
        # The window is started as the menu entry starts it.
        self.program = self.entry["Exec"]

    def window_class(self):
        tree = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"],
                              capture_output=True, text=True, check=True).stdout
        window = re.search(r"^\s*(0x[0-9a-f]+) \"Corvalen\"", tree, re.MULTILINE)
        self.assertIsNotNone(window, tree)
        answer = subprocess.run(
            ["xprop", "-display", self.display, "-id", window.group(1), "WM_CLASS"],
            capture_output=True, text=True, check=True).stdout
        return re.findall(r"\"([^\"]*)\"", answer)

    def test_the_menu_entry_starts_the_installed_window(self):
        validated = subprocess.run(["desktop-file-validate", os.path.join(self.prefix, ENTRY)],
                                   capture_output=True, text=True, check=False)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        self.assertEqual(self.program, os.path.join(self.prefix, "bin", "corvalen"))
        self.assertEqual(self.entry["Icon"], "com.corvalen.studio")
        for icon in ICONS:
            path = os.path.join(self.prefix, "share/icons/hicolor", icon)
            self.assertTrue(os.path.isfile(path), path)

        self.assertEqual(self.invoke("project_current"), {"ok": None})
        # The desktop knows the window as the entry's by its class.
        self.assertEqual(self.window_class(), ["corvalen", self.entry["StartupWMClass"]])


if __name__ == "__main__":
    sys.exit(harness.run((Install,), "install test"))
