#!/usr/bin/python3
"""What sensor-monitor costs beside a live recording, and how much it serves.

    monitorCost.py SENSOR_MONITOR SENSOR_PIPELINE SENSOR_STREAM MODE [options]

MODE cost: a stream paced at 250 frames a second goes into the pipeline, the
  monitor follows it with its page open in headless Chromium, and its CPU
  time is read from /proc over 30 s. Then, twenty times, the rows the page
  shows are compared with the rows in the raw data files at that moment: the
  difference, at 4 ms a row, is how far the page lags. --screenshot FILE
  also saves the page as a picture.
MODE slope: the same at --rate R frames a second (default 2500, ten times the
  sensor's) for --minutes M (default 10), the page open; every 30 s the
  monitor's CPU ticks of the last 30 s and its resident memory are printed,
  then the least-squares slope of each over the run.
MODE capacity: 100 event streams are opened on a monitor restricted to two
  cores (taskset -c 0,1), then the page, app.js and /api/status are each
  fetched 20 times: the answer times, median and worst.
MODE streams: a stream paced at --rate frames a second (250 unless given)
  goes into the pipeline with 1, then 100 event streams open on a new monitor
  each time, every stream read to its end by one client loop; once the
  window is full, the monitor's CPU over 30 s, its resident memory and its
  threads, and the ratios of 100 streams to one.
MODE idle: a stopped workspace of 10 raw data files, then one of 43,200 (a
  day at 250 rows a second; all but the run's last ten are hard links to one
  file, since the monitor reads no more of them), each left by a run that
  ended; once the monitor shows the run, its CPU time over --seconds S
  (default 30) from every thread's scheduler statistics, and the ratio of
  the large workspace to the small one.
"""
import argparse
import os
import selectors
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from pageSupport import Monitor, Stream, Workspace, require_chromium, start_chromium  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("monitor")
parser.add_argument("pipeline")
parser.add_argument("stream")
parser.add_argument("mode", choices=["cost", "slope", "capacity", "streams", "idle"])
parser.add_argument("--seconds", type=float, default=30)
parser.add_argument("--screenshot")
parser.add_argument("--rate", type=int)
parser.add_argument("--minutes", type=float, default=10)
args = parser.parse_args()
for name in ["monitor", "pipeline", "stream"]:
    setattr(args, name, os.path.abspath(getattr(args, name)))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def slope(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def read_streams(port, count, seconds, measure):
    """Opens `count` event streams on `port` and reads them all for `seconds` from one loop; `measure()` is
    called once, 10 s in (the window full), and its result returned."""
    chooser = selectors.DefaultSelector()
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        s.setblocking(False)
        chooser.register(s, selectors.EVENT_READ)
        sockets.append(s)
    begin, measured = time.time(), None
    while time.time() - begin < seconds:
        if measured is None and time.time() - begin >= 10:
            measured = measure()
        for key, _ in chooser.select(timeout=0.1):
            try:
                if not key.fileobj.recv(1 << 16):
                    chooser.unregister(key.fileobj)
            except BlockingIOError:
                pass
    for s in sockets:
        s.close()
    return measured


def streams_cost(count, rate):
    """(CPU share of one core over 30 s, RSS KiB, threads) of a monitor serving `count` streams at `rate`."""
    with Workspace("monitor-streams-") as ws:
        feed = subprocess.Popen([args.stream, str(rate * 60), "--rate", str(rate)], stdout=subprocess.PIPE)
        run = subprocess.Popen([args.pipeline], cwd=ws.work, stdin=feed.stdout, stderr=subprocess.DEVNULL)
        feed.stdout.close()
        watched = Monitor(args.monitor, cwd=ws.work)
        pid = watched.process.pid

        def measure():
            before = cpu_ticks(pid)
            time.sleep(30)
            used = (cpu_ticks(pid) - before) / TICK
            return used / 30, rss_kib(pid), threads(pid)

        try:
            return read_streams(watched.port, count, 41, measure)
        finally:
            watched.stop()
            for process in [run, feed]:
                process.terminate()
                process.wait()


if args.mode == "streams":
    rate = args.rate or 250
    one = streams_cost(1, rate)
    hundred = streams_cost(100, rate)
    print(f"{rate} rows a second, every stream read; CPU over 30 s once the window is full")
    for name, (cpu, rss, count) in [("1 stream", one), ("100 streams", hundred)]:
        print(f"  {name:12} CPU {100 * cpu:5.2f} % of one core, RSS {rss / 1024:6.1f} MiB, {count} threads")
    print(f"100 streams / 1: CPU x{hundred[0] / max(one[0], 1e-9):.2f} (at most 3), "
          f"RSS x{hundred[1] / one[1]:.2f} (at most 2)")
    sys.exit(0)


def cpu_ns(pid):
    """The CPU time of every thread of `pid` so far, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def stopped_workspace(ws, files):
    """A run that ended after `files` raw data files of 500 rows, 4 ms apart, the last one whole."""
    with open(os.path.join(ws.raw, "run.txt"), "w") as f:
        f.write(f"{int(time.time() * 1000) - 1000} 1\n")
    rows = "".join(f"{(1000 + 4 * i) % 2 ** 31},{i},0,0,0,0,0,0,0\n" for i in range(500))
    shared = os.path.join(ws.root, "shared.csv")
    with open(shared, "w") as f:
        f.write(rows)
    for n in range(1, files + 1):
        path = os.path.join(ws.raw, f"RawData{n}.csv")
        if n <= files - 10:
            os.link(shared, path)
        else:
            with open(path, "w") as f:
                f.write(rows)
    with open(os.path.join(ws.raw, f"RawData{files + 1}.csv"), "w"):
        pass  # the next file, made at the last rotation


def idle_cost(files):
    """(CPU seconds over args.seconds, rows shown, seconds from the start until they were) of a monitor on a
    stopped workspace of `files` files."""
    with Workspace("monitor-idle-") as ws:
        stopped_workspace(ws, files)
        started = time.time()
        watched = Monitor(args.monitor, cwd=ws.work)
        try:
            deadline = time.time() + 120
            while watched.status().get("rows") != 500 * files and time.time() < deadline:
                time.sleep(0.05)
            rows = watched.status().get("rows")
            shown = time.time() - started
            before = cpu_ns(watched.process.pid)
            time.sleep(args.seconds)
            return (cpu_ns(watched.process.pid) - before) / 1e9, rows, shown
        finally:
            watched.stop()


if args.mode == "idle":
    small, large = idle_cost(10), idle_cost(43200)
    print(f"a stopped workspace, the monitor's CPU over {args.seconds:g} s once it shows the run")
    for files, (used, rows, shown) in [(10, small), (43200, large)]:
        print(f"  {files:6d} files ({rows} rows shown {shown:.2f} s after the start): {1000 * used:7.1f} ms, "
              f"{100 * used / args.seconds:.3f} % of one core")
    print(f"43,200 files / 10: CPU x{large[0] / max(small[0], 1e-9):.2f}")
    sys.exit(0)


def timed_get(monitor, path):
    """The status of GET `path` and the seconds until its whole answer came."""
    start = time.time()
    code, _ = monitor.get(path, timeout=10)
    return code, time.time() - start


if args.mode != "capacity":
    require_chromium()
ws = Workspace("monitor-cost-")
monitor = Monitor(args.monitor, cwd=ws.work, cores="0,1" if args.mode == "capacity" else None)
pipeline = stream = driver = None
streams = []
try:
    if args.mode == "capacity":
        for _ in range(100):
            streams.append(Stream(monitor.port, timeout=10))
            streams[-1].response.readline()
        print(f"100 event streams open on a monitor on two cores")
        for path in ["/", "/app.js", "/api/status"]:
            times = []
            for _ in range(20):
                code, took = timed_get(monitor, path)
                assert code == 200, (path, code)
                times.append(took * 1000)
            print(f"  {path:12} answered in {statistics.median(times):6.1f} ms (median), {max(times):6.1f} ms at worst")
        sys.exit(0)

    rate = 250 if args.mode == "cost" else args.rate or 2500
    seconds = 50 if args.mode == "cost" else int(args.minutes * 60) + 30
    stream = subprocess.Popen([args.stream, str(rate * seconds), "--rate", str(rate), "--marker-every", "250"],
                              stdout=subprocess.PIPE)
    pipeline = subprocess.Popen([args.pipeline], cwd=ws.work, stdin=stream.stdout, stderr=subprocess.DEVNULL)
    stream.stdout.close()
    time.sleep(1)
    driver = start_chromium(ws.root, 1600, 1100)
    driver.get(f"http://127.0.0.1:{monitor.port}/")
    if args.mode == "slope":
        print(f"{rate} frames a second for {args.minutes:g} minutes, the page open")
        print("  minute  CPU ticks in 30 s  RSS KiB")
        marks, cpus, rsses = [], [], []
        begin = time.time()
        last = cpu_ticks(monitor.process.pid)
        while time.time() - begin < args.minutes * 60:
            time.sleep(30)
            now = cpu_ticks(monitor.process.pid)
            marks.append((time.time() - begin) / 60)
            cpus.append(now - last)
            rsses.append(rss_kib(monitor.process.pid))
            last = now
            print(f"  {marks[-1]:6.1f}  {cpus[-1]:17d}  {rsses[-1]:7d}", flush=True)
        print(f"slope: CPU {slope(marks, cpus):+.2f} ticks per 30 s a minute (mean {statistics.fmean(cpus):.1f}, "
              f"{TICK} ticks a second), RSS {slope(marks, rsses):+.1f} KiB a minute")
        sys.exit(0)

    time.sleep(12)
    if args.screenshot:
        driver.save_screenshot(args.screenshot)
    from selenium.webdriver.common.by import By
    before = cpu_ticks(monitor.process.pid)
    time.sleep(30)
    used = (cpu_ticks(monitor.process.pid) - before) / TICK
    print(f"sensor-monitor: {used:.2f} s of CPU in 30 s with the page open, {100 * used / 30:.2f} % of one core")
    lags = []
    for _ in range(20):
        shown = int(driver.find_element(By.CSS_SELECTOR, "[data-rows]").text)
        written = sum(open(os.path.join(ws.raw, name)).read().count("\n") for name in os.listdir(ws.raw)
                      if name.startswith("RawData"))
        lags.append((written - shown) * 4)
        time.sleep(0.25)
    print(f"the page lags the raw data files by at most {max(lags)} ms (median {sorted(lags)[len(lags) // 2]} ms)")
finally:
    for s in streams:
        s.close()
    if driver is not None:
        driver.quit()
    for process in [pipeline, stream]:
        if process is not None:
            process.terminate()
            process.wait()
    monitor.stop()
    ws.remove()
