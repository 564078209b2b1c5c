"""Starting and stopping the program many times over, as a person's desktop does, with a large
project remembered: every start publishes mcp.json with a server that answers, or ends with its
message; none hangs.

Starts run in lanes side by side on one X server; each lane has its own D-Bus session (the
program is one per session) and its own configuration folder, and starts the program again and
again, ending it in turn with SIGTERM, with SIGKILL once it serves, and with SIGKILL at a random
moment of its start-up, so that later starts meet what a killed one left behind. A start that
neither serves nor ends within its bound is a hang: its threads' stacks are printed. A display
or a message bus that takes the connection and never answers ends the start with its message.

CORVALEN_STARTS (default 96) and CORVALEN_START_LANES (default 8) set the size of the run; run
one test by name (startup_test.py Name.test) inside a D-Bus session; --list names them all.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

STARTS = int(os.environ.get("CORVALEN_STARTS", "96"))
LANES = int(os.environ.get("CORVALEN_START_LANES", "8"))
PROJECT_FILES = 20000
# Far above a slow start on a loaded machine (a few seconds), far below a hang's "forever".
START_BOUND = 40.0
STOP_BOUND = 20.0


def big_project(root):
    """A project of PROJECT_FILES files in 200 folders, with one page."""
    os.makedirs(os.path.join(root, "corvalen"))
    with open(os.path.join(root, "corvalen", "Overview.md"), "w", encoding="utf-8") as page:
        page.write("# Overview\n\nMany clips.\n")
    per_folder = PROJECT_FILES // 200
    for folder in range(200):
        place = os.path.join(root, f"scene-{folder:03}")
        os.makedirs(place)
        for n in range(per_folder):
            open(os.path.join(place, f"clip-{n:03}.png"), "wb").close()


def stacks(pid):
    """Every thread's stack of a live process, as gdb gives them."""
    taken = subprocess.run(
        ["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
        capture_output=True, text=True, timeout=120, check=False)
    return taken.stdout + taken.stderr


def file_stamp(path):
    with contextlib.suppress(OSError):
        return os.stat(path).st_mtime_ns
    return None


def serving(url, token):
    """Whether an MCP server answers a ping with this token at url."""
    request = urllib.request.Request(
        url, method="POST", data=b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
        headers={"Content-Type": "application/json", "Accept": "application/json",
                 "Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return json.load(answer).get("result") == {}
    except (OSError, ValueError):
        return False


class Bus:
    """A D-Bus session of its own, ended with whatever it started."""

    def __enter__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        return self

    def __exit__(self, *_):
        # Services it started (the accessibility bus among them) are in its session.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=10)


class Outcome:
    """What the starts of one lane came to."""

    def __init__(self):
        self.published = 0
        self.interrupted = 0
        self.faults = []  # one text per start that did not publish, or stop that did not end
        self.times = []  # seconds from start to a serving mcp.json


class Lane:
    def __init__(self, scratch, number, display, project):
        self.config = os.path.join(scratch, f"config-{number}")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "projects.json"), "w", encoding="utf-8") as out:
            json.dump([project], out)
        self.endpoint = os.path.join(self.config, "mcp.json")
        self.log = os.path.join(scratch, f"stderr-{number}")
        self.display = display
        self.random = random.Random(number)

    def start(self, bus):
        environment = dict(os.environ, DISPLAY=self.display, CORVALEN_CONFIG_DIR=self.config,
                           DBUS_SESSION_BUS_ADDRESS=bus.address)
        environment.pop("WAYLAND_DISPLAY", None)
        with open(self.log, "wb") as log:
            return subprocess.Popen([harness.PROGRAM], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=log)

    def message(self):
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return log.read().strip()[-2000:]

    def wait_published(self, program, stale):
        """Seconds until a fresh mcp.json names a server that answers; else a fault's text."""
        began = time.monotonic()
        while time.monotonic() - began < START_BOUND:
            if program.poll() is not None:
                return f"ended with status {program.returncode} before serving: {self.message()}"
            stamp = file_stamp(self.endpoint)
            if stamp is not None and stamp != stale:
                with contextlib.suppress(OSError, ValueError):
                    with open(self.endpoint, encoding="utf-8") as written:
                        endpoint = json.load(written)
                    if serving(endpoint["url"], endpoint["token"]):
                        return time.monotonic() - began
            time.sleep(0.02)
        return f"hung: no mcp.json after {START_BOUND:.0f} s; its threads:\n{stacks(program.pid)}"

    def stop(self, program, how):
        """Ends the program; a fault's text when a SIGTERM does not end it cleanly."""
        if how == "kill":
            program.kill()
            program.wait()
            return None
        program.send_signal(signal.SIGTERM)
        try:
            status = program.wait(timeout=STOP_BOUND)
        except subprocess.TimeoutExpired:
            fault = f"hung on SIGTERM; its threads:\n{stacks(program.pid)}"
            program.kill()
            program.wait()
            return fault
        if status != 0 or os.path.exists(self.endpoint):
            return f"SIGTERM ended it with status {status}, mcp.json left: {self.message()}"
        return None

    def run(self, starts, outcome):
        with Bus() as bus:
            for n in range(starts):
                stale = file_stamp(self.endpoint)
                program = self.start(bus)
                try:
                    if n % 3 == 2:
                        # Killed somewhere in its start-up, perhaps while writing a file.
                        lately = outcome.times[-1] if outcome.times else 0.5
                        time.sleep(self.random.uniform(0.0, 1.2 * lately))
                        self.stop(program, "kill")
                        outcome.interrupted += 1
                        continue
                    published = self.wait_published(program, stale)
                    if isinstance(published, str):
                        outcome.faults.append(f"{self.config} start {n}: {published}")
                        continue
                    outcome.published += 1
                    outcome.times.append(published)
                    fault = self.stop(program, "term" if n % 3 == 0 else "kill")
                    if fault:
                        outcome.faults.append(f"{self.config} stop {n}: {fault}")
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()


class Starts(unittest.TestCase):
    def test_every_start_with_a_large_remembered_project_serves(self):
        scratch = os.path.realpath(tempfile.mkdtemp(prefix="corvalen-starts-"))
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        project = os.path.join(scratch, "Big")
        big_project(project)
        display = self.enterContext(harness.Display())
        lanes = [Lane(scratch, n, display.name, project) for n in range(LANES)]
        outcomes = [Outcome() for _ in lanes]
        with concurrent.futures.ThreadPoolExecutor(len(lanes)) as pool:
            shares = [STARTS // LANES + (n < STARTS % LANES) for n in range(LANES)]
            for done in [pool.submit(lane.run, share, outcome)
                         for lane, share, outcome in zip(lanes, shares, outcomes)]:
                done.result()

        published = sum(o.published for o in outcomes)
        interrupted = sum(o.interrupted for o in outcomes)
        faults = [fault for o in outcomes for fault in o.faults]
        times = sorted(t for o in outcomes for t in o.times)
        print(f"{STARTS} starts in {LANES} lanes: {published} published mcp.json, "
              f"{interrupted} killed while starting, {len(faults)} faults; start to serving "
              f"median {times[len(times) // 2] if times else 0:.2f} s, "
              f"max {times[-1] if times else 0:.2f} s", file=sys.stderr)
        self.assertEqual(faults, [])
        self.assertEqual(published + interrupted, STARTS)

    def test_a_display_or_bus_that_never_answers_ends_the_start_with_its_message(self):
        # Stopped, each still takes connections and never answers them.
        cases = {
            "display": lambda display, _: (
                display.process, f"the display {display.name} did not answer within 30 s"),
            "bus": lambda _, bus: (
                bus.process, "the session's message bus (D-Bus) or its accessibility bus did not "
                "answer within 30 s"),
        }

        def start(silent):
            with contextlib.ExitStack() as stack:
                config = stack.enter_context(tempfile.TemporaryDirectory(prefix="corvalen-mute-"))
                display = stack.enter_context(harness.Display())
                bus = stack.enter_context(Bus())
                stopped, message = cases[silent](display, bus)
                stopped.send_signal(signal.SIGSTOP)
                stack.callback(stopped.send_signal, signal.SIGCONT)
                environment = dict(os.environ, DISPLAY=display.name, CORVALEN_CONFIG_DIR=config,
                                   DBUS_SESSION_BUS_ADDRESS=bus.address)
                environment.pop("WAYLAND_DISPLAY", None)
                program = subprocess.Popen([harness.PROGRAM], env=environment, text=True,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    _, errors = program.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    fault = f"hung; its threads:\n{stacks(program.pid)}"
                    program.kill()
                    program.communicate()
                    return fault
                lines = errors.strip().splitlines()
                return (program.returncode, lines[-1] if lines else "",
                        "the Corvalen window failed to start: " + message)

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            for silent, ended in zip(cases, pool.map(start, cases)):
                with self.subTest(silent=silent):
                    if isinstance(ended, str):
                        self.fail(ended)
                    status, last_line, expected = ended
                    self.assertEqual((status, last_line), (1, expected))


if __name__ == "__main__":
    sys.exit(harness.run((Starts,), "start-up test"))
