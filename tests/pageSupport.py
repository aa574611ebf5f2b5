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


# The stream's format facts that a monitor's first message may not carry yet, with the values the pipeline
# writes: the 24-bit sample range in counts and the longest step between two rows that is no gap. The page
# itself has no value of its own for them; start_chromium hands these to it for a monitor that leaves them out.
FORMAT_FALLBACK = {"range": [-8388608, 8388607], "gap_ms": 1000}

# Run in the page before its own scripts: a full message of /events without FORMAT_FALLBACK's fields gets them.
FORMAT_FALLBACK_SCRIPT = """
(() => {
  const Real = window.EventSource, fallback = %s;
  window.EventSource = class extends Real {
    set onmessage(handler) {
      super.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.full) for (const key of Object.keys(fallback)) if (!(key in message)) message[key] = fallback[key];
        handler(new MessageEvent('message', { data: JSON.stringify(message) }));
      };
    }
  };
})();
""" % json.dumps(FORMAT_FALLBACK)


def start_chromium(root, width, height):
    """Headless Chromium through chromedriver in a window of `width` x `height`, its profile in root/chromium;
    without the sandbox only when run as root, where Chromium refuses it. Every page it opens gets the format
    facts of FORMAT_FALLBACK that its monitor leaves out."""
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
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FORMAT_FALLBACK_SCRIPT})
    return driver


def set_viewport(driver, width, height):
    """Makes the page's viewport `width` x `height` CSS pixels at one device pixel each, as on a desktop."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


def canvas_pixels(driver, canvas):
    """The canvas element's pixels as a data URL, to compare two moments."""
    return driver.execute_script("return arguments[0].toDataURL()", canvas)
