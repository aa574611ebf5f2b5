"""What the monitor's Python tests and benchmarks share.

The checks and their outcome (check, skip, finish), a scratch session
(Workspace), frames for the pipeline's standard input, a monitor on a free
port and its event stream (Monitor, Stream), and headless Chromium on the
monitor's page. The tests import it from their own directory; the benchmarks
put tests/ on sys.path first.
"""
import http.client
import importlib.util
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TASKSET = shutil.which("taskset")
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync"]

# The checks that failed so far, by what they check.
failures = []


def check(condition, what):
    """Prints whether the check named `what` held; a failed one is added to `failures`."""
    print("ok:" if condition else "FAILED:", what, flush=True)
    if not condition:
        failures.append(what)


def skip(reason):
    """Ends the script as skipped (status 77), printing `reason`, what is missing. In CI, or once a check has
    failed, it ends with status 1 instead, so that a skip hides neither."""
    print("skipped:", reason, flush=True)
    sys.exit(1 if os.environ.get("CI") == "true" or failures else 77)


def finish(passed):
    """Ends the script: status 1 with the number of failed checks, or status 0 printing `passed`."""
    if failures:
        print(len(failures), "checks failed")
        sys.exit(1)
    print(passed)


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(condition, seconds=10):
    """Whether `condition()` holds within `seconds`, asked every 50 ms."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


class Workspace:
    """A scratch session under a new temporary folder `root`: work/ and RawDataFiles/ side by side. As a context
    manager it removes itself at the end."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.work = os.path.join(self.root, "work")
        self.raw = os.path.join(self.root, "RawDataFiles")
        os.makedirs(self.work)
        os.makedirs(self.raw)

    def remove(self):
        """Removes the folder and all in it."""
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.remove()


def leave_run_mark(raw, started_ms):
    """The mark a run leaves in the raw data directory `raw` when it takes it: raw data files written by a test
    are then a run's, as the pipeline's are, and not files copied there while no run held it."""
    with open(os.path.join(raw, "run.txt"), "w") as f:
        f.write(f"{started_ms} {os.getpid()}\n")


def moving_count(i, channel):
    """Channel `channel`'s count in row `i` of a stream that moves on every channel, within +-100000."""
    return (i * (channel + 3) * 977) % 200000 - 100000


def encode_frame(counts):
    """The 26-byte frame that carries the eight counts, each as 24 bits, most significant byte first, from byte 1."""
    data = bytearray(26)
    for c, value in enumerate(counts, start=1):
        u = value & 0xFFFFFF
        data[3 * c - 2:3 * c + 1] = bytes([u >> 16, (u >> 8) & 0xFF, u & 0xFF])
    return bytes(data)


class Monitor:
    """sensor-monitor at `binary` on a free port with `args`, started in `cwd`, under taskset on `cores` where
    taskset is found; its first line, the URL, read. As a context manager it stops at the end."""

    def __init__(self, binary, *args, cwd=None, cores=None):
        self.port = free_port()
        command = [binary, "--port", str(self.port), *args]
        if cores and TASKSET:
            command = [TASKSET, "-c", cores, *command]
        self.process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, text=True)
        self.url_line = self.process.stdout.readline().strip()

    def get(self, path, host=None, timeout=5):
        """(status, body) of GET `path` with the Host header given, by default 127.0.0.1 and the port."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.putrequest("GET", path, skip_host=True)
            conn.putheader("Host", host if host is not None else f"127.0.0.1:{self.port}")
            conn.endheaders()
            response = conn.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            conn.close()

    def status(self):
        """/api/status as a dict; empty when it does not answer 200."""
        code, body = self.get("/api/status")
        return json.loads(body) if code == 200 else {}

    def stop(self, sig=signal.SIGTERM):
        """Sends `sig` unless it has ended, and its exit status; killed after 10 s."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class Stream:
    """An /events stream on `port` read message by message, with the Host header given."""

    def __init__(self, port, host=None, timeout=5):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        self.conn.putrequest("GET", "/events", skip_host=True)
        self.conn.putheader("Host", host or f"127.0.0.1:{port}")
        self.conn.endheaders()
        self.response = self.conn.getresponse()

    def message(self):
        """The next message as a dict; None at the end of the stream."""
        while True:
            line = self.response.readline()
            if not line:
                return None
            if line.startswith(b"data: "):
                self.response.readline()
                return json.loads(line[6:])

    def close(self):
        """Closes the connection."""
        self.conn.close()


def require_chromium():
    """Skips, naming what is missing, unless python3-selenium, chromium and chromedriver are all here."""
    if importlib.util.find_spec("selenium") is None:
        skip("python3-selenium is missing")
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        skip("chromium or chromium-driver is missing")


# The stream's format facts that the test generator (Feed) sends, as the monitor sends them for the
# pipeline's stream: the 24-bit sample range in counts and the longest step between two rows that is no gap.
FORMAT = {"range": [-8388608, 8388607], "gap_ms": 1000}

# Run in the page before its own scripts when its address asks for "?feed": the page's /events stream is
# replaced by window.pageFeed, whose push(message) hands the page one message as the server would.
FEED_SCRIPT = """
if (new URLSearchParams(location.search).has('feed')) {
  window.EventSource = class {
    constructor() { this.onmessage = null; window.pageFeed = this; }
    push(message) { this.onmessage({ data: JSON.stringify(message) }); }
    close() {}
  };
}
"""


def start_chromium(root, width, height):
    """Headless Chromium through chromedriver in a window of `width` x `height`, its profile in root/chromium;
    without the sandbox only when run as root, where Chromium refuses it. A page it opens at "?feed" takes its
    stream's messages from a Feed."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = shutil.which("chromium")
    profile = os.path.join(root, "chromium")
    for flag in CHROMIUM_FLAGS + [f"--window-size={width},{height}", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FEED_SCRIPT})
    return driver


def set_viewport(driver, width, height):
    """Makes the page's viewport `width` x `height` CSS pixels at one device pixel each, as on a desktop."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


def canvas_pixels(driver, canvas):
    """The canvas element's pixels as a data URL, to compare two moments."""
    return driver.execute_script("return arguments[0].toDataURL()", canvas)


def page_version(driver):
    """The number of the page's last drawing of its traces (data-version of the charts), 0 before any."""
    return int(driver.execute_script(
        "return document.querySelector('[data-charts]').getAttribute('data-version') || '0'"))


def wait_drawn(driver, after, seconds=10):
    """Whether the page draws its traces again after drawing number `after`, within `seconds`."""
    return eventually(lambda: page_version(driver) > after, seconds)


def stamp32(ms):
    """The low 32 bits of the wall-clock `ms`, as a signed number: the stamp of a raw data row."""
    low = int(ms) & 0xFFFFFFFF
    return low - (1 << 32) if low >= 1 << 31 else low


class Feed:
    """The messages of a monitor's /events stream, made by the test, for a page opened at "/?feed": a full
    first message, then each later one with what it adds. Rows are [sequence, stamp, ch1..ch8], stamped with
    the wall clock in ms as the pipeline stamps them. The format facts are the pipeline's (FORMAT)."""

    def __init__(self, driver, rate=250, window_rows=5000, history_lines=600, recent_events=50, labels=None):
        self.driver = driver
        self.rate = rate
        self.constants = {"rate": rate, "window_rows": window_rows, "history_lines": history_lines,
                          "recent_events": recent_events, "labels": labels or [f"ch{c}" for c in range(1, 9)],
                          **FORMAT}
        self.sequence = 0
        self.tick = 0

    def rows(self, samples, count, end_ms=None, steps=None):
        """`count` rows of `samples(i)` (eight counts for row i of the batch), the last one stamped `end_ms`
        (now by default), a sample period apart unless `steps(i)` gives the ms from row i-1 to row i."""
        steps = steps or (lambda i: 1000 / self.rate)
        end_ms = time.time() * 1000 if end_ms is None else end_ms
        stamps = [0.0] * count
        for i in range(count - 1, 0, -1):
            stamps[i - 1] = stamps[i] - steps(i)
        out = []
        for i in range(count):
            self.sequence += 1
            out.append([self.sequence, stamp32(end_ms + stamps[i]), *samples(i)])
        return out

    @staticmethod
    def status(**fields):
        """A status as the monitor sends it, `fields` in place of its defaults."""
        s = {"state": "recording", "recording": True, "unit": "counts", "scale": None, "file": "RawData1.csv",
             "run": 1, "rows": 0, "rows_per_second": 250.0, "last_row_age_ms": 0, "stalled_ms": None, "gaps": 0,
             "blocks": 0, "unreadable_lines": 0, "events": 0, "unreadable_events": 0, "power": [], "average": [],
             "power_text": [], "average_text": [], "run_started_ms": None, "elapsed_ms": None,
             "bytes_written": None, "disk_free_bytes": None, "seconds_left": None, "marks": False}
        s.update(fields)
        return s

    def push(self, rows=(), events=(), power=(), status=None, full=False, reset=False):
        """Hands the page one message: `rows`, `events` ({ms, text}), `power` lines ({block, values}) and the
        status; a full one (or one that resets) makes the page drop what it holds. Waits until the page has
        taken it and drawn what it changed (its body's data-tick), and returns the number of the page's
        last drawing."""
        self.tick += 1
        message = {"tick": self.tick, "full": full, "status": status or self.status(),
                   "rows_reset": full or reset, "rows": list(rows),
                   "power": {"reset": full or reset, "lines": list(power)},
                   "average": {"reset": full or reset, "lines": []},
                   "marks": {"reset": full or reset, "events": list(events)}}
        if full:
            message.update(self.constants)
        self.driver.execute_script("pageFeed.push(arguments[0])", message)
        taken = f"return document.body.getAttribute('data-tick') === '{self.tick}'"
        eventually(lambda: self.driver.execute_script(taken), 10)
        return page_version(self.driver)
