"""The descriptors of the real program under Xvfb: its web processes hold none of its sockets.

Run one test by name (descriptors_test.py Class.test_name) inside a D-Bus session; --list names
them all.
"""

import json
import os
import sys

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


def children():
    """Each process's parent, by pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return parents


def command_name(pid):
    with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as comm:
        name = comm.read().strip()
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
        if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
            return name + " (ended)"
    return name


class Descriptors(harness.WindowTest):
    def program_pid(self):
        """The program under test: the process of PROGRAM whose configuration folder is ours."""
        wanted = os.path.realpath(harness.PROGRAM)
        for pid in children():
            try:
                if os.path.realpath(f"/proc/{pid}/exe") != wanted:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    variables = environ.read().split(b"\0")
            except OSError:
                continue
            if f"CORVALEN_CONFIG_DIR={self.config}".encode() in variables:
                return pid
        self.fail("the program's process was not found")

    @staticmethod
    def descendants(program):
        """The command name of each process below `program`, by pid."""
        parents = children()
        names, frontier = {}, [program]
        while frontier:
            parent = frontier.pop()
            for pid in [pid for pid, of in parents.items() if of == parent]:
                try:
                    names[pid] = command_name(pid)
                except OSError:
                    continue  # ended meanwhile
                frontier.append(pid)
        return names

    def test_web_processes_hold_none_of_the_programs_sockets(self):
        # A connection the server keeps open, beside its listener and the media server's.
        status, client, path = self.mcp_connection()
        client.request("POST", path, body=b'{"jsonrpc":"2.0","id":1,"method":"ping"}',
                       headers={"Authorization": "Bearer " + status["token"]})
        self.assertEqual(json.load(client.getresponse()), {"id": 1, "jsonrpc": "2.0", "result": {}})

        program = self.program_pid()
        tcp = tcp_socket_inodes()
        own = socket_inodes(program) & tcp
        self.assertGreaterEqual(len(own), 3, "the two listeners and the kept connection")
        names = self.descendants(program)
        self.assertIn("WebKitWebProces", names.values())
        for pid, name in names.items():
            with self.subTest(child=name):
                self.assertEqual(socket_inodes(pid) & own, set())


if __name__ == "__main__":
    sys.exit(harness.run((Descriptors,), "descriptors test"))
