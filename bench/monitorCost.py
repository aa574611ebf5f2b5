#!/usr/bin/python3
"""What sensor-monitor costs beside a live recording.

A stream paced at 250 frames a second goes into the pipeline, the monitor
follows it with its page open in headless Chromium, and the monitor's CPU
time is read from /proc over 30 s. Then, twenty times, the rows the page
shows are compared with the rows in the raw data files at that moment: the
difference, at 4 ms a row, is how far the page lags. With --screenshot FILE,
the page is also saved as a picture.

    monitorCost.py SENSOR_MONITOR SENSOR_PIPELINE SENSOR_STREAM [--screenshot FILE]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

monitor_bin, pipeline_bin, stream_bin = sys.argv[1:4]
screenshot = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--screenshot" else None


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


root = tempfile.mkdtemp(prefix="monitor-cost-")
work = os.path.join(root, "work")
os.makedirs(work)
os.makedirs(os.path.join(root, "RawDataFiles"))
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
monitor = subprocess.Popen([monitor_bin, "--port", str(port)], cwd=work, stdout=subprocess.DEVNULL)
stream = subprocess.Popen([stream_bin, str(250 * 50), "--rate", "250", "--marker-every", "250"],
                          stdout=subprocess.PIPE)
pipeline = subprocess.Popen([pipeline_bin], cwd=work, stdin=stream.stdout)
stream.stdout.close()
options = Options()
options.binary_location = shutil.which("chromium")
for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--window-size=1600,1100"]:
    options.add_argument(flag)
options.add_argument("--user-data-dir=" + os.path.join(root, "chromium"))
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
try:
    time.sleep(1)
    driver.get(f"http://127.0.0.1:{port}/")
    time.sleep(12)
    if screenshot:
        driver.save_screenshot(screenshot)
    before = cpu_seconds(monitor.pid)
    time.sleep(30)
    used = cpu_seconds(monitor.pid) - before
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
    driver.quit()
    pipeline.terminate()
    pipeline.wait()
    monitor.terminate()
    monitor.wait()
    shutil.rmtree(root, ignore_errors=True)
