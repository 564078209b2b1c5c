"""The real window under a private X server, driven by WebKitGTK's WebDriver server.

Each test gets its own Xvfb (found through -displayfd, so parallel runs never collide), its own
WebKitWebDriver and a fresh configuration folder; the program is started by the driver in
automation mode and inherits the environment given here. The D-Bus session comes from
dbus-run-session around the whole run.
"""

import contextlib
import glob
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

PROGRAM = os.environ.get("CORVALEN_PROGRAM", "")
CLIENT_TIMEOUT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=15.0, step=0.05, what="the condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


class Display:
    """An Xvfb of its own, stopped at the end. It never resets when its last client goes (Xvfb's
    default), so a program started just after another was killed never meets a reset."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten",
             "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Driver:
    """WebKitWebDriver on a free port, stopped at the end."""

    def __init__(self, environment, log):
        self.environment = environment
        self.log = log  # the driver's output and the program's, which it starts

    def __enter__(self):
        self.port = free_port()
        with open(self.log, "wb") as output:
            self.process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}"], env=self.environment,
                stdout=output, stderr=subprocess.STDOUT)
        url = f"http://127.0.0.1:{self.port}/status"

        def ready():
            try:
                with urllib.request.urlopen(url, timeout=1) as answer:
                    return answer.status == 200
            except OSError:
                return False

        try:
            wait_for(ready, what="WebKitWebDriver")
        except AssertionError:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class WindowTest(unittest.TestCase):
    """Starts the program for each test; `self.window` is the Selenium session."""

    # Extra environment for the program, set by a test class before setUp.
    extra_environment = {}
    # The program to start, when a test sets it in prepare(); CORVALEN_PROGRAM otherwise.
    program = None

    def prepare(self):
        """Called before the program starts, with self.config and self.scratch made."""

    def setUp(self):
        self.assertTrue(PROGRAM, "CORVALEN_PROGRAM names the program under test")
        self.stack = contextlib.ExitStack()
        self.addCleanup(self.stack.close)
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="corvalen-window-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.config = os.path.join(self.scratch, "config")
        os.makedirs(self.config)
        self.prepare()
        display = self.stack.enter_context(Display())
        self.display = display.name
        environment = dict(os.environ)
        environment.update({"DISPLAY": display.name, "CORVALEN_CONFIG_DIR": self.config})
        environment.pop("WAYLAND_DISPLAY", None)
        environment.update(self.extra_environment)
        RemoteConnection.set_timeout(CLIENT_TIMEOUT)
        options = ArgOptions()
        options.set_capability("browserName", "Corvalen")
        options.set_capability("webkitgtk:browserOptions",
                               {"binary": self.program or PROGRAM, "args": ["--automation"]})
        # Among parallel tests a start can now and then miss: the driver's port, free when
        # picked, is taken before the driver binds it; or two drivers pick one port for their
        # programs' inspector servers, and a session reaches the other test's program while this
        # one sits idle (each about once in 1,800 starts). Such a start is told, ended and made
        # once more.
        for attempt in (1, 2):
            session = contextlib.ExitStack()
            driver = None
            try:
                driver = session.enter_context(
                    Driver(environment, os.path.join(self.scratch, f"driver-{attempt}.log")))
                self.window = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver.port}",
                                               options=options)
                self.window.set_script_timeout(30)
                wait_for(self.page_started, what="the page")
                if not shows_its_own_page(driver):
                    # Ended without a quit, which would close the other test's window.
                    raise RuntimeError("the session reached another test's program")
                session.callback(self.end_session)
            except Exception:
                if driver is not None:
                    tell_why_the_start_failed(driver)
                    end_programs_of(driver)
                session.close()
                if attempt == 2:
                    raise
                print("-- the session did not start; starting once more", file=sys.stderr)
                continue
            self.stack.enter_context(session)
            break

    def page_started(self):
        """The time origin of the page once it has loaded and has its bridge; None before."""
        return self.window.execute_script(
            "return document.readyState === 'complete' && window.__CORVALEN__ !== undefined"
            " ? performance.timeOrigin : null")

    def reload(self, how=None):
        """Reloads the page (or lets `how` make it reload) and waits for the new one. Until the
        new page is in place the driver may still run scripts in the old one, so the new page is
        the one whose time origin differs."""
        old = self.page_started()
        if how is None:
            self.window.refresh()
        else:
            how()
        wait_for(lambda: (lambda started: started is not None and started != old)(
            self.page_started()), what="the page again")

    def end_session(self):
        with contextlib.suppress(Exception):
            self.window.quit()

    def run_async(self, body, *args):
        """Runs `body` (script text using `args` and ending with done(value)) in the page."""
        return self.window.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, -1);" + body, *args)

    def invoke(self, name, args=None):
        """The command's answer as {"ok": result} or {"error": text}."""
        return self.run_async(
            "window.__CORVALEN__.invoke(args[0], args[1] === null ? undefined : args[1])"
            ".then((ok) => done({ok}), (error) => done({error}));", name, args)

    def mcp_connection(self):
        """Once the MCP server listens: its status, a kept-alive connection to it and the path."""
        status = wait_for(
            lambda: (lambda s: s if s.get("listening") else None)(self.invoke("mcp_status")["ok"]),
            what="the MCP server to listen")
        url = urllib.parse.urlsplit(status["url"])
        client = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        self.addCleanup(client.close)
        return status, client, url.path

    def call_tool(self, tool, arguments):
        """A tool call through the program's own MCP server, as an agent makes it; its result."""
        status, client, path = self.mcp_connection()
        code, reply = post_tool_call(client, path, status["token"], 1, tool, arguments)
        self.assertEqual(code, 200)
        self.assertNotIn("error", reply)
        self.assertFalse(reply["result"].get("isError"), reply)
        return reply["result"]

    def write_json(self, path, value):
        with open(path, "w", encoding="utf-8") as out:
            json.dump(value, out)


def programs_of(driver):
    """The processes the driver started (the program), by their ids."""
    driver_pid = driver.process.pid
    try:
        with open(f"/proc/{driver_pid}/task/{driver_pid}/children", encoding="ascii") as listed:
            return [int(pid) for pid in listed.read().split()]
    except OSError:
        return []


def shows_its_own_page(driver):
    """Whether the program the driver started has a web process: the page the session reached
    is then its own."""
    for pid in programs_of(driver):
        for thread in glob.glob(f"/proc/{pid}/task/*/children"):
            with contextlib.suppress(OSError):
                with open(thread, encoding="ascii") as listed:
                    children = listed.read().split()
                for child in children:
                    with contextlib.suppress(OSError):
                        with open(f"/proc/{child}/comm", encoding="utf-8") as name:
                            if name.read().startswith("WebKitWebProces"):
                                return True
    return False


def tell_why_the_start_failed(driver):
    """What the program said and where its threads are, for a start that did not come to a page."""
    with open(driver.log, encoding="utf-8", errors="replace") as said:
        print("-- the driver's and the program's output:\n" + said.read()[-6000:], file=sys.stderr)
    for pid in programs_of(driver):
        with contextlib.suppress(OSError, subprocess.SubprocessError):
            print(f"-- the threads of process {pid}:\n{stacks(pid)[-20000:]}", file=sys.stderr)


def stacks(pid):
    """Every thread's stack of a live process, as gdb gives them."""
    taken = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                           capture_output=True, text=True, timeout=120, check=False)
    return taken.stdout + taken.stderr


def end_programs_of(driver):
    """Kills what the driver started and waits until it is gone, so a new start meets no
    running instance of the program."""
    started = programs_of(driver)
    for pid in started:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not any(running(pid) for pid in started), what="the program to end")


def running(pid):
    """Whether the process is there and not only waiting to be reaped."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    return False


def post_tool_call(client, path, token, number, name, arguments):
    """One JSON-RPC tools/call posted on `client` with the bearer token: its status and reply."""
    body = json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}})
    client.request("POST", path, body=body.encode(),
                   headers={"Authorization": "Bearer " + token,
                            "Content-Type": "application/json",
                            "Accept": "application/json, text/event-stream"})
    answer = client.getresponse()
    return answer.status, json.load(answer)


def run(classes, what):
    """Lists the tests of `classes` (--list), or runs those named on the command line, or all."""
    loader = unittest.TestLoader()
    cases = [(case, name) for case in classes for name in loader.getTestCaseNames(case)]
    if sys.argv[1:] == ["--list"]:
        print("\n".join(f"{case.__name__}.{name}" for case, name in cases))
        return 0
    suite = unittest.TestSuite()
    wanted = set(sys.argv[1:])
    for case, name in cases:
        if not wanted or f"{case.__name__}.{name}" in wanted:
            suite.addTest(case(name))
    if suite.countTestCases() == 0:
        print(f"no such {what}", file=sys.stderr)
        return 2
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1
