"""The descriptors of the real program under Xvfb, started as a person starts it: the web
processes it starts hold none of its sockets, and every descriptor it holds is close-on-exec.

Run one test by name (descriptors_test.py Class.test_name) inside a D-Bus session; --list names
them all.
"""

import contextlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


def tcp_socket_inodes():
    """The inodes of every TCP socket on the machine, listening or connected."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as rows:
            next(rows)
            inodes.update(row.split()[9] for row in rows)
    return inodes


def socket_inodes(pid):
    """The inodes of the sockets among a process's descriptors."""
    found = set()
    folder = f"/proc/{pid}/fd"
    for name in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue  # closed meanwhile
        if target.startswith("socket:["):
            found.add(target[len("socket:["):-1])
    return found


def inherited_by_children(pid):
    """What `pid` holds that a child would inherit: every descriptor not close-on-exec beyond
    the standard three, by number, with its target."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/fdinfo/{name}", encoding="ascii") as info:
                flags = int(info.read().split("flags:")[1].split()[0], 8)
            if int(name) > 2 and not flags & os.O_CLOEXEC:
                found[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
    return found


def descendants(program):
    """The command name of each live process below `program`, by pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if fields[0] != "Z":
                    parents[int(entry)] = int(fields[1])
    names, frontier = {}, [program]
    while frontier:
        parent = frontier.pop()
        for pid in [pid for pid, of in parents.items() if of == parent]:
            with contextlib.suppress(OSError):
                with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as comm:
                    names[pid] = comm.read().strip()
                frontier.append(pid)
    return names


class Descriptors(unittest.TestCase):
    def test_web_processes_hold_none_of_the_programs_sockets(self):
        with contextlib.ExitStack() as stack:
            scratch = tempfile.mkdtemp(prefix="corvalen-descriptors-")
            stack.callback(shutil.rmtree, scratch, ignore_errors=True)
            display = stack.enter_context(harness.Display())
            environment = dict(os.environ, DISPLAY=display.name, CORVALEN_CONFIG_DIR=scratch)
            environment.pop("WAYLAND_DISPLAY", None)
            program = subprocess.Popen([harness.PROGRAM], env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            stack.callback(program.wait, timeout=30)
            stack.callback(program.terminate)

            def endpoint():
                with contextlib.suppress(OSError, ValueError):
                    with open(os.path.join(scratch, "mcp.json"), encoding="utf-8") as file:
                        return json.load(file)
                return None

            written = harness.wait_for(endpoint, what="the MCP server to listen")
            harness.wait_for(lambda: "WebKitWebProces" in descendants(program.pid).values(),
                             what="the web process")
            # A connection the server keeps open, beside its listener and the media server's.
            port = int(written["url"].split(":")[2].split("/")[0])
            client = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            stack.callback(client.close)
            client.request("POST", "/mcp", body=b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
                           headers={"Authorization": "Bearer " + written["token"]})
            self.assertEqual(json.load(client.getresponse()),
                             {"id": 1, "jsonrpc": "2.0", "result": {}})

            # Every descriptor of the program is close-on-exec, but for the random device that
            # WebKit's allocator keeps open, which reveals nothing.
            self.assertEqual({number: target
                              for number, target in inherited_by_children(program.pid).items()
                              if target != "/dev/urandom"}, {})
            own = socket_inodes(program.pid) & tcp_socket_inodes()
            self.assertGreaterEqual(len(own), 3, "the two listeners and the kept connection")
            for pid, name in descendants(program.pid).items():
                with self.subTest(child=name):
                    self.assertEqual(socket_inodes(pid) & own, set())


if __name__ == "__main__":
    sys.exit(harness.run((Descriptors,), "descriptors test"))
