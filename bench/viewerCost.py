#!/usr/bin/python3
"""What the monitor's page costs the browser, beside a minimal strip-chart page drawing the same rows.

A stream paced at 250 frames a second goes into the pipeline and sensor-monitor --scale 0.02 --unit uV
follows it. Two headless Chromiums at 1280 x 800 run side by side, each with one page: the monitor's page
with its spectrum on, and the minimal page written below, which takes the same event stream (through a
small proxy that serves it from its own address) and, at each message, draws the eight channels' rows of the
time base as one min-max stroke a pixel column, on canvases the size of the monitor's charts, at the next
animation frame. For each time base, both pages are read over the same SECONDS (default 20):
  - the renderer main thread's busy time (DevTools Performance.getMetrics, TaskDuration), per drawing of
    the traces (the monitor's data-version, the minimal page's own count) and per second;
  - the CPU time of each browser's renderer processes (/proc, user and system).
It prints each figure for both pages and the ratio, the monitor's page over the minimal one.

    viewerCost.py SENSOR_MONITOR SENSOR_PIPELINE SENSOR_STREAM [SECONDS]
"""
import http.client
import http.server
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from pageSupport import Monitor, Workspace, free_port, require_chromium, set_viewport, start_chromium  # noqa: E402

require_chromium()
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

monitor_bin, pipeline_bin, stream_bin = (os.path.abspath(a) for a in sys.argv[1:4])
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
TIMEBASES = [2, 10, 20]

# The minimal strip chart: the rows of the stream in a ring, and at each message that brings rows, at the
# next animation frame, each channel's rows of the time base as one vertical min-max stroke a pixel column.
MINIMAL_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>minimal</title>
<style>body { margin: 0; } canvas { display: block; margin-bottom: 4px; }</style></head>
<body><script>
const p = new URLSearchParams(location.search);
const W = Number(p.get('w')), H = Number(p.get('h')), timebase = Number(p.get('timebase'));
let rate = 250, kept = 5000, count = 0, start = 0, last = 0, pending = false;
let ring = Array.from({ length: 8 }, () => new Float64Array(kept));
const canvases = Array.from({ length: 8 }, () => {
  const c = document.createElement('canvas');
  c.width = W; c.height = H;
  document.body.append(c);
  return c.getContext('2d');
});
window.drawings = 0;
function draw() {
  pending = false;
  window.drawings++;
  const n = Math.min(count, Math.round(timebase * rate));
  for (let c = 0; c < 8; c++) {
    const g = canvases[c], v = ring[c];
    g.fillStyle = '#fff';
    g.fillRect(0, 0, W, H);
    let low = Infinity, high = -Infinity;
    for (let i = count - n; i < count; i++) {
      const x = v[(start + i) % kept];
      if (x < low) low = x;
      if (x > high) high = x;
    }
    const k = H / Math.max(high - low, 1);
    g.strokeStyle = '#8e44ad';
    g.beginPath();
    let column = -1, lo = 0, hi = 0;
    for (let i = 0; i < n; i++) {
      const x = v[(start + count - n + i) % kept];
      const col = Math.floor(i * W / (timebase * rate));
      if (col !== column) {
        if (column >= 0) { g.moveTo(column + 0.5, H - (hi - low) * k); g.lineTo(column + 0.5, H - (lo - low) * k + 1); }
        column = col; lo = hi = x;
      } else {
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
    }
    if (column >= 0) { g.moveTo(column + 0.5, H - (hi - low) * k); g.lineTo(column + 0.5, H - (lo - low) * k + 1); }
    g.stroke();
  }
}
new EventSource('/events').onmessage = (event) => {
  const m = JSON.parse(event.data);
  if (m.full) {
    rate = m.rate; kept = m.window_rows; count = 0; start = 0;
    ring = Array.from({ length: 8 }, () => new Float64Array(kept));
  }
  let fresh = 0;
  for (const row of m.rows) {
    if (row[0] <= last) continue;
    last = row[0];
    fresh++;
    const at = (start + count) % kept;
    if (count < kept) count++; else start = (start + 1) % kept;
    for (let c = 0; c < 8; c++) ring[c][at] = row[c + 2];
  }
  if (fresh > 0 && !pending) { pending = true; requestAnimationFrame(draw); }
};
</script></body></html>
"""


def serve_minimal(monitor_port):
    """Serves MINIMAL_PAGE at /minimal.html on a free port, with the monitor's /events passed through as it
    comes; returns the port."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            if self.path.startswith("/minimal.html"):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(MINIMAL_PAGE)))
                self.end_headers()
                self.wfile.write(MINIMAL_PAGE)
                return
            upstream = http.client.HTTPConnection("127.0.0.1", monitor_port, timeout=30)
            upstream.request("GET", "/events", headers={"Host": f"127.0.0.1:{monitor_port}"})
            answer = upstream.getresponse()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            try:
                while True:
                    chunk = answer.read1(65536)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    self.wfile.flush()
            except OSError:
                pass
            finally:
                upstream.close()

    port = free_port()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return port


def descendants(pid):
    """The processes under `pid`, children first found through /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def renderer_seconds(driver):
    """The CPU seconds, user and system, that the renderer processes of `driver`'s browser have used."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in descendants(driver.service.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / ticks


def busy(driver):
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


ws = Workspace("viewer-cost-")
monitor = Monitor(monitor_bin, "--scale", "0.02", "--unit", "uV", cwd=ws.work)
frames = int(250 * (30 + len(TIMEBASES) * (seconds + 10)))
stream = subprocess.Popen([stream_bin, str(frames), "--rate", "250"], stdout=subprocess.PIPE)
pipeline = subprocess.Popen([pipeline_bin], cwd=ws.work, stdin=stream.stdout, stderr=subprocess.DEVNULL)
stream.stdout.close()
minimal_port = serve_minimal(monitor.port)
page = start_chromium(os.path.join(ws.root, "page"), 1280, 800)
minimal = start_chromium(os.path.join(ws.root, "minimal"), 1280, 800)
try:
    for driver in (page, minimal):
        set_viewport(driver, 1280, 800)
        driver.execute_cdp_cmd("Performance.enable", {"timeDomain": "timeTicks"})
    page.get(f"http://127.0.0.1:{monitor.port}/#timebase=2")
    assert page.find_element(By.CSS_SELECTOR, "[data-spectrum-on]").is_selected()
    chart = page.find_element(By.CSS_SELECTOR, '[data-channel="1"] canvas')
    width, height = chart.size["width"] - 48, chart.size["height"]
    print(f"traces of {width} x {height} CSS pixels, {seconds:.0f} s a time base, both pages side by side", flush=True)
    # The window fills its 20 s of rows first.
    time.sleep(20)
    page_drawings = lambda: int(page.find_element(By.CSS_SELECTOR, "[data-charts]").get_attribute("data-version"))
    minimal_drawings = lambda: minimal.execute_script("return window.drawings")
    for timebase in TIMEBASES:
        Select(page.find_element(By.CSS_SELECTOR, "[data-timebase]")).select_by_value(str(timebase))
        minimal.get(f"http://127.0.0.1:{minimal_port}/minimal.html?w={width}&h={height}&timebase={timebase}")
        time.sleep(3)
        began = time.time()
        start = [(busy(d), renderer_seconds(d), count()) for d, count in [(page, page_drawings), (minimal, minimal_drawings)]]
        time.sleep(seconds)
        spent = time.time() - began
        end = [(busy(d), renderer_seconds(d), count()) for d, count in [(page, page_drawings), (minimal, minimal_drawings)]]
        figures = []
        for (b0, r0, n0), (b1, r1, n1) in zip(start, end):
            drawings = max(1, n1 - n0)
            figures.append({"per_drawing_ms": 1000 * (b1 - b0) / drawings, "busy": 100 * (b1 - b0) / spent,
                            "renderer": 100 * (r1 - r0) / spent, "drawings": drawings / spent})
        ours, theirs = figures
        for name, unit in [("per_drawing_ms", "ms of main thread a drawing"), ("busy", "% main thread busy"),
                           ("renderer", "% of a core for the renderer"), ("drawings", "drawings a second")]:
            ratio = ours[name] / theirs[name] if theirs[name] > 0 else float("inf")
            print(f"time base {timebase:>2} s: {unit:<30} page {ours[name]:7.2f}  minimal {theirs[name]:7.2f}"
                  f"  ratio {ratio:.2f}", flush=True)
finally:
    page.quit()
    minimal.quit()
    pipeline.terminate()
    pipeline.wait()
    stream.kill()
    stream.wait()
    monitor.stop()
    ws.remove()
