"""Starts and stops of the real program as a person makes them, many at once, each with its own X
server, session bus and configuration remembering one large project: every start must publish
its MCP endpoint or end with its message, and none may sit there.

The starts run in parallel batches, each one bounded; CORVALEN_STARTS sets how many (300 by
default, about 20 s here in either build). A start that sits there is shown with its threads'
stacks.
"""

import concurrent.futures
import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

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


def endpoint_stamp(config):
    """When mcp.json was last written, None when there is none."""
    with contextlib.suppress(OSError):
        return os.stat(os.path.join(config, "mcp.json")).st_mtime_ns
    return None


def serving(endpoint):
    """Whether the MCP server that mcp.json names answers a ping with its token."""
    request = urllib.request.Request(
        endpoint["url"], method="POST", data=b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
        headers={"Content-Type": "application/json", "Accept": "application/json",
                 "Authorization": "Bearer " + endpoint["token"]})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return json.load(answer).get("result") == {}
    except (OSError, ValueError):
        return False


def wait_published(program, config, limit, stale=None):
    """'published' (an mcp.json written since `stale` naming a server that answers), 'ended'
    (with its status) or 'sat there' (with its threads' stacks)."""
    endpoint = os.path.join(config, "mcp.json")
    end = time.monotonic() + limit
    while time.monotonic() < end:
        stamp = endpoint_stamp(config)
        if stamp is not None and stamp != stale:
            with contextlib.suppress(OSError, ValueError, KeyError):
                with open(endpoint, encoding="utf-8") as written:
                    if serving(json.load(written)):
                        return "published"
        if program.poll() is not None:
            return f"ended with status {program.returncode}"
        time.sleep(0.02)
    return "sat there; its threads:\n" + harness.stacks(program.pid)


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
            began = time.monotonic()
            program = start(environment, config)
            outcome = wait_published(program, config, START_LIMIT)
            if outcome != "published":
                return outcome, end_group(program)
            # Every third start is killed outright, and the starts after it meet what it left
            # (its endpoint and token among them): one killed again at some moment of its own
            # start-up, perhaps while writing a file, then one that must publish afresh.
            if number % 3 == 2:
                took = time.monotonic() - began
                end_group(program)
                interrupted = start(environment, config)
                time.sleep(random.Random(number).uniform(0, 1.5 * took))
                end_group(interrupted)
                program = start(environment, config)
                outcome = wait_published(program, config, START_LIMIT, endpoint_stamp(config))
                if outcome != "published":
                    return "after a kill, " + outcome, end_group(program)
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
        restarts = len(range(2, starts, 3))
        published = starts + restarts - len(failed)
        print(f"{published} of {starts + restarts} starts published their endpoint, {restarts} of "
              f"them restarts after a SIGKILL; {restarts} more were killed while starting",
              file=sys.stderr)
        for number, outcome, message in failed:
            print(f"start {number}: {outcome}\n{message}", file=sys.stderr)  # stacks in full
        self.assertEqual([(number, outcome.splitlines()[0]) for number, outcome, _ in failed], [])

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

    def test_a_display_or_bus_that_never_answers_ends_the_start_with_its_message(self):
        # Stopped, each still takes connections and never answers them.
        cases = {
            "display": lambda display, _: (
                display.process, f"the display {display.name} did not answer within 30 s"),
            "bus": lambda _, bus: (
                bus.process, "the session's message bus (D-Bus) or its accessibility bus did not "
                "answer within 30 s"),
        }

        def start_beside(silent):
            with harness.Display() as display, SessionBus() as bus:
                stopped, message = cases[silent](display, bus)
                stopped.send_signal(signal.SIGSTOP)
                try:
                    environment = dict(os.environ, DISPLAY=display.name,
                                       DBUS_SESSION_BUS_ADDRESS=bus.address)
                    environment.pop("WAYLAND_DISPLAY", None)
                    program = start(environment, self.config(silent))
                    outcome = wait_published(program, os.path.join(self.scratch, silent),
                                             START_LIMIT)
                    lines = end_group(program).strip().splitlines()
                finally:
                    stopped.send_signal(signal.SIGCONT)
            return (outcome, lines[-1] if lines else "",
                    "the Corvalen window failed to start: " + message)

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            for silent, (outcome, last_line, expected) in zip(cases,
                                                              pool.map(start_beside, cases)):
                with self.subTest(silent=silent):
                    if outcome != "ended with status 1":
                        self.fail(outcome)  # with its stacks in full
                    self.assertEqual(last_line, expected)


if __name__ == "__main__":
    sys.exit(harness.run((StartStop,), "start and stop test"))
