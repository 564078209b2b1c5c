"""The README against what it describes: its usage is the program's own --help, its commands name
scripts and options that exist, its install puts the files where it says, its keys are the front
end's and its paths are in the tree. Run it with CORVALEN_PROGRAM naming the built program.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.environ.get("CORVALEN_PROGRAM", "")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def section(text, title):
    """The text under the heading `title`, up to the next heading of its level or above."""
    start = text.index(f"\n## {title}\n") + len(title) + 5
    end = text.find("\n## ", start)
    return text[start:end if end >= 0 else len(text)]


def commands(text):
    """The README's command lines: its lines indented by four spaces, outside the usage block."""
    usage = section(text, "The command line")
    return [line[4:] for line in text.replace(usage, "").split("\n")
            if line.startswith("    ") and not line.startswith("     ")]


def run_program(*args):
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([PROGRAM, *args], env=environment, capture_output=True, text=True,
                          timeout=60, check=False)


class Readme(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM, "CORVALEN_PROGRAM names the program")
        self.readme = read("README.md")

    def test_the_usage_is_the_programs_help(self):
        lines = section(self.readme, "The command line").split("\n")
        first = next(i for i, line in enumerate(lines) if line.startswith("    "))
        shown = textwrap.dedent("\n".join(lines[first:])).strip("\n") + "\n"
        helped = run_program("--help")
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertEqual(shown, helped.stdout)

    def test_the_commands_name_what_exists(self):
        helped = run_program("--help").stdout
        lines = commands(self.readme)
        self.assertTrue(any("./scripts/setup.sh" in line for line in lines), lines)
        for line in lines:
            words = shlex.split(line)
            while words and re.match(r"^[A-Z_]+=", words[0]):
                self.assertIn(words[0].split("=")[0], helped, line)
                words.pop(0)
            if words[0].startswith("./scripts/"):
                self.assertTrue(os.access(os.path.join(ROOT, words[0]), os.X_OK), line)
            elif os.path.basename(words[0]) == "corvalen":
                for option in (w for w in words[1:] if w.startswith("-")):
                    self.assertIn(option, helped, line)
            else:
                self.assertEqual(words[:2], ["cmake", "--install"], line)

    def test_the_install_puts_the_files_where_it_says(self):
        install = next(line for line in commands(self.readme) if line.startswith("cmake --install"))
        self.assertEqual(shlex.split(install)[-2:], ["--prefix", "~/.local"])
        said = section(self.readme, "Install it for one user")
        named = set(re.findall(r"`(~/\.local/[^`*]+)`", said))
        self.assertGreaterEqual(len(named), 3, named)
        with tempfile.TemporaryDirectory() as prefix:
            done = subprocess.run(["cmake", "--install", os.path.dirname(PROGRAM), "--prefix",
                                   prefix], capture_output=True, text=True, timeout=120,
                                  check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            for path in named:
                self.assertTrue(os.path.exists(path.replace("~/.local", prefix, 1)), path)

    def test_the_keys_are_the_front_ends(self):
        self.assertEqual(section(self.readme, "Keys").strip(),
                         section(read("ui/README.md"), "Keys").strip())

    def test_the_paths_are_in_the_tree(self):
        images = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", self.readme)
        self.assertGreaterEqual(len(images), 2)
        quoted = re.findall(r"`((?:core|mcp|desktop|ui|bench|scripts|docs)/[A-Za-z0-9_./-]*)`",
                            self.readme)
        for path in images + quoted:
            self.assertTrue(os.path.exists(os.path.join(ROOT, path)), path)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
