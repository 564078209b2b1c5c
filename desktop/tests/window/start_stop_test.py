"""Starts and stops of the real program as a person makes them, many at once, each with its own X
server, session bus and configuration remembering one large project: every start must publish
its MCP endpoint or end with its message, and none may sit there.

The starts run in parallel batches, each one bounded; CORVALEN_STARTS sets how many (300 by
default, about 20 s here in either build).
"""

import concurrent.futures
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness

BATCH = 8
START_LIMIT = 60  # seconds for one start to publish its endpoint
STOP_LIMIT = 30


def make_large_project(root):
    """20,000 files in 100 folders, one folder in ten a timeline."""
    for area in range(10):
        for part in range(10):
            folder = os.path.join(root, f"Area {area}", f"Part {part}")
            os.makedirs(folder)
            for clip in range(200):
                with open(os.path.join(folder, f"Clip {clip}.mp4"), "w") as out:
                    out.write("x")
            if part == 0:
                with open(os.path.join(folder, "metadata.json"), "w") as out:
                    out.write('{"type":"timeline","version":4,"id":"t","scenes":[]}')


class SessionBus:
    """A session bus of its own, stopped at the end."""

    def __enter__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        return self

    def __exit__(self, *_):
        self.process.kill()
        self.process.wait(timeout=10)


def start(environment, config):
    """A program started in its own process group; it publishes into `config`."""
    return subprocess.Popen([harness.PROGRAM], env=dict(environment, CORVALEN_CONFIG_DIR=config),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)


def wait_published(program, config, limit):
    """'published', 'ended' (with its status) or 'sat there'."""
    endpoint = os.path.join(config, "mcp.json")
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(endpoint):
            return "published"
        if program.poll() is not None:
            return f"ended with status {program.returncode}"
        time.sleep(0.02)
    return "sat there"


def end_group(program):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(program.pid, signal.SIGKILL)
    return program.communicate(timeout=STOP_LIMIT)[1].decode(errors="replace")


class StartStop(unittest.TestCase):

    def setUp(self):
        self.assertTrue(harness.PROGRAM, "CORVALEN_PROGRAM names the program under test")
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="corvalen-starts-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.project = os.path.join(self.scratch, "Large project")
        make_large_project(self.project)

    def config(self, name):
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "projects.json"), "w") as out:
            json.dump([self.project], out)
        return folder

    def start_and_stop(self, number):
        """One start as a person makes it: what it came to, then its stop."""
        config = self.config(f"config-{number}")
        with harness.Display() as display, SessionBus() as bus:
            environment = dict(os.environ, DISPLAY=display.name,
                               DBUS_SESSION_BUS_ADDRESS=bus.address)
            environment.pop("WAYLAND_DISPLAY", None)
            program = start(environment, config)
            outcome = wait_published(program, config, START_LIMIT)
            if outcome != "published":
                return outcome, end_group(program)
            # Every third start is killed outright, the others end as a signal ends them.
            if number % 3 == 2:
                end_group(program)
                return outcome, ""
            program.send_signal(signal.SIGTERM)
            try:
                status = program.wait(timeout=STOP_LIMIT)
            except subprocess.TimeoutExpired:
                return "did not stop", end_group(program)
            end_group(program)  # the web processes, should any be left
            if status != 0 or os.path.exists(os.path.join(config, "mcp.json")):
                return f"stopped with status {status}, endpoint left: " + str(
                    os.path.exists(os.path.join(config, "mcp.json"))), ""
            return outcome, ""

    def test_every_start_with_a_remembered_large_project_publishes_its_endpoint(self):
        starts = int(os.environ.get("CORVALEN_STARTS", 300))
        with concurrent.futures.ThreadPoolExecutor(BATCH) as pool:
            outcomes = list(pool.map(self.start_and_stop, range(starts)))
        failed = [(number, outcome, message.strip()[-300:])
                  for number, (outcome, message) in enumerate(outcomes) if outcome != "published"]
        published = starts - len(failed)
        print(f"{published} of {starts} starts published their endpoint", file=sys.stderr)
        self.assertEqual(failed, [])

    def test_a_start_beside_one_that_does_not_answer_ends_with_its_message(self):
        with harness.Display() as display, SessionBus() as bus:
            environment = dict(os.environ, DISPLAY=display.name,
                               DBUS_SESSION_BUS_ADDRESS=bus.address)
            environment.pop("WAYLAND_DISPLAY", None)
            first = start(environment, self.config("first"))
            self.addCleanup(end_group, first)
            self.assertEqual(wait_published(first, os.path.join(self.scratch, "first"),
                                            START_LIMIT), "published")
            os.killpg(first.pid, signal.SIGSTOP)
            try:
                began = time.monotonic()
                second = start(environment, self.config("second"))
                outcome = wait_published(second, os.path.join(self.scratch, "second"),
                                         START_LIMIT)
                took = time.monotonic() - began
                message = end_group(second)
            finally:
                os.killpg(first.pid, signal.SIGCONT)
        self.assertEqual(outcome, "ended with status 1")
        self.assertLess(took, 30)
        self.assertIn("the Corvalen window failed to start: another Corvalen is running and did "
                      "not answer within 10 seconds", message)


if __name__ == "__main__":
    sys.exit(harness.run((StartStop,), "start and stop test"))
