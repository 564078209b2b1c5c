"""Benchmarks of the real window under Xvfb, each beside a plain baseline in the same run.

  dbus-run-session -- /usr/bin/python3 bench/window/window_bench.py build/corvalen

- start-up: from the program's process start to its page loaded plus its first command's answer,
  with a remembered project of 1,000 files reopened; beside the bare WebKit view (MiniBrowser)
  from its process start to its empty start page loaded (the driver's session set-up is in
  neither);
- command round trip: project_current invoked from the page 1,000 times, median and 99th
  percentile;
- asset scheme: a 200 MB file read through the scheme by the page (an image element), and the
  same file through the media server that the page's video elements use, beside reading it
  plainly.
"""

import os
import shutil
import statistics
import struct
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "desktop", "tests", "window"))

import harness  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.common.options import ArgOptions  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RUNS = 5


def session(port, browser, binary, args):
    options = ArgOptions()
    options.set_capability("browserName", browser)
    options.set_capability("webkitgtk:browserOptions", {"binary": binary, "args": args})
    return webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)


def first_answer_script():
    return ("const done = arguments[arguments.length - 1]; const start = performance.now();"
            "window.__CORVALEN__.invoke('project_current').then("
            "(info) => done({info, took: performance.now() - start}), (e) => done(String(e)));")


def process_start(driver, binary):
    """When the driver's child running `binary` started, in seconds since 1970 (10 ms steps)."""
    with open("/proc/uptime") as uptime:
        boot = time.time() - float(uptime.read().split()[0])
    ticks = os.sysconf("SC_CLK_TCK")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != os.path.realpath(binary):
                continue
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == driver.process.pid:
            return boot + int(fields[19]) / ticks
    raise RuntimeError(f"no running {binary}")


def page_ready(window):
    """When the page in the view finished loading its document, in seconds since 1970."""
    return window.execute_script(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return (performance.timeOrigin + (n ? n.domContentLoadedEventEnd : 0)) / 1000;")


def wait_for_bridge(window):
    harness.wait_for(lambda: window.execute_script(
        "return window.__CORVALEN__ !== undefined"), step=0.002, what="the bridge")


def bmp(path, width, height):
    """An uncompressed 24-bit BMP: a valid image of width x height x 3 bytes."""
    row = width * 3
    size = 54 + row * height
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height, 2835,
                              2835, 0, 0))
        chunk = bytes(range(256)) * (1 << 12)
        left = row * height
        while left:
            n = min(left, len(chunk))
            out.write(chunk[:n])
            left -= n


def main():
    program = os.path.abspath(sys.argv[1])
    scratch = os.path.realpath(tempfile.mkdtemp(prefix="corvalen-bench-"))
    try:
        config = os.path.join(scratch, "config")
        root = os.path.join(scratch, "Project")
        os.makedirs(config)
        os.makedirs(os.path.join(root, "corvalen"))
        for i in range(1000):
            folder = os.path.join(root, f"media/batch-{i // 100}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"file-{i}.txt"), "w") as out:
                out.write(f"file {i}\n")
        with open(os.path.join(root, "corvalen", "overview.md"), "w") as out:
            out.write("# Project\n")
        big = os.path.join(root, "big.bmp")
        bmp(big, 8192, 8192)  # 201,326,646 bytes
        with open(os.path.join(config, "projects.json"), "w") as out:
            out.write(f'["{root}"]')

        RemoteConnection.set_timeout(120)
        with harness.Display() as display:
            environment = dict(os.environ, DISPLAY=display.name, CORVALEN_CONFIG_DIR=config)
            with harness.Driver(environment) as driver:
                bare, ours = [], []
                for _ in range(RUNS):
                    window = session(driver.port, "MiniBrowser", MINIBROWSER, ["--automation"])
                    bare.append(page_ready(window) - process_start(driver, MINIBROWSER))
                    window.quit()

                    window = session(driver.port, "Corvalen", program, ["--automation"])
                    wait_for_bridge(window)
                    ready = page_ready(window)
                    answer = window.execute_async_script(first_answer_script())
                    assert isinstance(answer, dict) and answer["info"]["root"] == root, answer
                    ours.append(ready + answer["took"] / 1000 - process_start(driver, program))
                    window.quit()
                print(f"start-up to the first command answered: corvalen median "
                      f"{statistics.median(ours) * 1000:.0f} ms; bare WebKit view to an empty "
                      f"page loaded: median {statistics.median(bare) * 1000:.0f} ms; ratio "
                      f"{statistics.median(ours) / statistics.median(bare):.2f}")

                window = session(driver.port, "Corvalen", program, ["--automation"])
                wait_for_bridge(window)
                window.set_script_timeout(120)
                times = window.execute_async_script("""
                    const done = arguments[arguments.length - 1];
                    (async () => {
                      const times = [];
                      for (let i = 0; i < 1000; i++) {
                        const start = performance.now();
                        await window.__CORVALEN__.invoke("project_current");
                        times.push(performance.now() - start);
                      }
                      return times;
                    })().then(done);""")
                times.sort()
                print(f"round trip of project_current x1000 (the page's clock counts whole "
                      f"milliseconds): mean {sum(times) / len(times):.3f} ms, median "
                      f"{times[499]:.0f} ms, p99 {times[989]:.0f} ms")

                plain = []
                for _ in range(3):
                    start = time.monotonic()
                    with open(big, "rb", buffering=0) as source:
                        while source.read(1 << 20):
                            pass
                    plain.append(time.monotonic() - start)
                page = []
                for i in range(3):
                    seconds = window.execute_async_script("""
                        const done = arguments[arguments.length - 1];
                        const image = new Image();
                        const start = performance.now();
                        image.onload = () => done((performance.now() - start) / 1000);
                        image.onerror = () => done("refused");
                        image.src = window.__CORVALEN__.convertFileSrc(arguments[0]) +
                                    "?v=" + arguments[1];""", big, i)
                    assert not isinstance(seconds, str), seconds
                    page.append(seconds)
                media = window.execute_script(
                    "const v = document.createElement('video');"
                    "v.src = window.__CORVALEN__.convertFileSrc(arguments[0]); return v.src;", big)
                served = []
                for _ in range(3):
                    start = time.monotonic()
                    with urllib.request.urlopen(media, timeout=60) as answer:
                        while answer.read(1 << 20):
                            pass
                    served.append(time.monotonic() - start)
                window.quit()
                size = os.path.getsize(big) / 1e6
                print(f"media server, {size:.0f} MB read by an HTTP client: "
                      f"{min(served) * 1000:.0f} ms ({size / min(served):.0f} MB/s), ratio to the "
                      f"plain read {min(served) / min(plain):.2f}")
                print(f"asset scheme, {size:.0f} MB: page {min(page) * 1000:.0f} ms "
                      f"({size / min(page):.0f} MB/s), plain read {min(plain) * 1000:.0f} ms "
                      f"({size / min(plain):.0f} MB/s), ratio {min(page) / min(plain):.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
