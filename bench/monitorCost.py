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
"""
import argparse
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("monitor")
parser.add_argument("pipeline")
parser.add_argument("stream")
parser.add_argument("mode", choices=["cost", "slope", "capacity"])
parser.add_argument("--screenshot")
parser.add_argument("--rate", type=int, default=2500)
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def slope(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def browser(root, port):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1600,1100"]:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + os.path.join(root, "chromium"))
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.get(f"http://127.0.0.1:{port}/")
    return driver


def timed_get(port, path):
    start = time.time()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("GET", path, headers={"Host": f"127.0.0.1:{port}"})
    response = conn.getresponse()
    response.read()
    conn.close()
    return response.status, time.time() - start


root = tempfile.mkdtemp(prefix="monitor-cost-")
work = os.path.join(root, "work")
os.makedirs(work)
os.makedirs(os.path.join(root, "RawDataFiles"))
port = free_port()
command = [args.monitor, "--port", str(port)]
if args.mode == "capacity" and shutil.which("taskset"):
    command = ["taskset", "-c", "0,1", *command]
monitor = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, text=True)
monitor.stdout.readline()
pipeline = stream = driver = None
streams = []
try:
    if args.mode == "capacity":
        for _ in range(100):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/events", headers={"Host": f"127.0.0.1:{port}"})
            response = conn.getresponse()
            response.readline()
            streams.append(conn)
        print(f"100 event streams open on a monitor on two cores")
        for path in ["/", "/app.js", "/api/status"]:
            times = []
            for _ in range(20):
                code, took = timed_get(port, path)
                assert code == 200, (path, code)
                times.append(took * 1000)
            print(f"  {path:12} answered in {statistics.median(times):6.1f} ms (median), {max(times):6.1f} ms at worst")
        sys.exit(0)

    rate = 250 if args.mode == "cost" else args.rate
    seconds = 50 if args.mode == "cost" else int(args.minutes * 60) + 30
    stream = subprocess.Popen([args.stream, str(rate * seconds), "--rate", str(rate), "--marker-every", "250"],
                              stdout=subprocess.PIPE)
    pipeline = subprocess.Popen([args.pipeline], cwd=work, stdin=stream.stdout, stderr=subprocess.DEVNULL)
    stream.stdout.close()
    time.sleep(1)
    driver = browser(root, port)
    if args.mode == "slope":
        print(f"{rate} frames a second for {args.minutes:g} minutes, the page open")
        print("  minute  CPU ticks in 30 s  RSS KiB")
        marks, cpus, rsses = [], [], []
        begin = time.time()
        last = cpu_ticks(monitor.pid)
        while time.time() - begin < args.minutes * 60:
            time.sleep(30)
            now = cpu_ticks(monitor.pid)
            marks.append((time.time() - begin) / 60)
            cpus.append(now - last)
            rsses.append(rss_kib(monitor.pid))
            last = now
            print(f"  {marks[-1]:6.1f}  {cpus[-1]:17d}  {rsses[-1]:7d}", flush=True)
        print(f"slope: CPU {slope(marks, cpus):+.2f} ticks per 30 s a minute (mean {statistics.fmean(cpus):.1f}, "
              f"{TICK} ticks a second), RSS {slope(marks, rsses):+.1f} KiB a minute")
        sys.exit(0)

    time.sleep(12)
    if args.screenshot:
        driver.save_screenshot(args.screenshot)
    from selenium.webdriver.common.by import By
    before = cpu_ticks(monitor.pid)
    time.sleep(30)
    used = (cpu_ticks(monitor.pid) - before) / TICK
    print(f"sensor-monitor: {used:.2f} s of CPU in 30 s with the page open, {100 * used / 30:.2f} % of one core")
    raw = os.path.join(root, "RawDataFiles")
    lags = []
    for _ in range(20):
        shown = int(driver.find_element(By.CSS_SELECTOR, "[data-rows]").text)
        written = sum(open(os.path.join(raw, name)).read().count("\n") for name in os.listdir(raw))
        lags.append((written - shown) * 4)
        time.sleep(0.25)
    print(f"the page lags the raw data files by at most {max(lags)} ms (median {sorted(lags)[len(lags) // 2]} ms)")
finally:
    for conn in streams:
        conn.close()
    if driver is not None:
        driver.quit()
    for process in [pipeline, stream]:
        if process is not None:
            process.terminate()
            process.wait()
    monitor.terminate()
    monitor.wait()
    shutil.rmtree(root, ignore_errors=True)
