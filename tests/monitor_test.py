#!/usr/bin/python3
"""End-to-end test of sensor-monitor in headless Chromium.

A monitor is started on an empty workspace, before any run; then a paced
stream goes into the pipeline there, with channel 3 railed at the lowest
value, and the page is opened in Chromium (Debian's chromium and
chromium-driver, through python3-selenium). Midway, an unreadable line is put
into powerData.csv: the page keeps updating. Exits 77 (skipped) when those
are missing, but in CI. The server's other behaviours are tested without a
browser by monitor_server_test.py.

    monitor_test.py SENSOR_MONITOR SENSOR_PIPELINE
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from pageSupport import (Monitor, Workspace, check, encode_frame, eventually, finish, moving_count,
                         require_chromium, start_chromium)

RATE = 250

require_chromium()
from selenium.webdriver.common.by import By  # noqa: E402

monitor_bin, pipeline_bin = sys.argv[1], sys.argv[2]


def frame(i):
    """A 26-byte frame: channel 3 railed at -8388608, the others moving."""
    return encode_frame([-8388608 if c == 3 else moving_count(i, c) for c in range(1, 9)])


ws = Workspace("monitor-")
done = threading.Event()
monitor = Monitor(monitor_bin, cwd=ws.work)
port = monitor.port
driver = None
try:
    check(monitor.url_line == f"sensor-monitor: http://127.0.0.1:{port}/", "prints its URL: " + monitor.url_line)

    # Before any run: it waits.
    status, body = monitor.get("/api/status")
    check(status == 200 and json.loads(body)["state"] == "waiting", "waiting before the run")

    # It listens on 127.0.0.1 only.
    listening = open("/proc/net/tcp").read().splitlines()[1:]
    ours = [l.split() for l in listening if l.split()[1].endswith(":%04X" % port) and l.split()[3] == "0A"]
    check(ours and all(o[1].startswith("0100007F:") for o in ours), "listens on 127.0.0.1 only")

    # A paced run, until the checks are done (at most 120 s): the monitor
    # follows it.
    pipeline = subprocess.Popen([pipeline_bin], cwd=ws.work, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def feed():
        start = time.time()
        for i in range(RATE * 120):
            if done.is_set():
                break
            pipeline.stdin.write(frame(i))
            if i % 25 == 24:
                pipeline.stdin.flush()
                delay = start + (i + 1) / RATE - time.time()
                if delay > 0:
                    time.sleep(delay)
        pipeline.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    check(eventually(lambda: monitor.status()["recording"], 20), "recording once the run starts")

    driver = start_chromium(ws.root, 1600, 1200)
    driver.get(f"http://127.0.0.1:{port}/")

    charts = driver.find_elements(By.CSS_SELECTOR, "[data-channel] canvas")
    check(len(charts) == 8, "eight charts")
    # Without a recording.conf the channels are ch1 to ch8.
    names = driver.execute_script(
        "return [...document.querySelectorAll('[data-channel] [data-channel-name]')].map((e) => e.textContent)")
    check(names == [f"ch{c}" for c in range(1, 9)], f"the traces are named ch1 to ch8: {names}")
    check(monitor.status()["labels"] == [f"ch{c}" for c in range(1, 9)],
          "/api/status names them ch1 to ch8")
    check([c.get_attribute("data-channel") for c in driver.find_elements(By.CSS_SELECTOR, "[data-channel]")]
          == [str(c) for c in range(1, 9)], "charts 1 to 8")
    check(eventually(lambda: driver.find_element(By.CSS_SELECTOR, "[data-status]").text == "recording", 5),
          "the page says recording")

    def drawing():
        """The newest row drawn (data-view-end) and the charts' pixels, read at one moment."""
        return driver.execute_script("""
            const end = Number(document.querySelector('[data-charts]').getAttribute('data-view-end') || '0');
            return [end, ...[...document.querySelectorAll('[data-channel] canvas')].map((c) => c.toDataURL())];""")

    # Two drawings, the second of newer rows.
    check(eventually(lambda: drawing()[0] > 0, 10), "the page draws the rows")
    drawn_end, *first = drawing()
    check(eventually(lambda: drawing()[0] > drawn_end, 10), "and draws again as rows come")
    _, *second = drawing()
    # The railed channel's line is the same once the time base is full of it.
    check(all(a != b for c, (a, b) in enumerate(zip(first, second), start=1) if c != 3),
          "every moving channel's chart changes")

    check(eventually(lambda: driver.find_element(By.CSS_SELECTOR, '[data-flag-channel="3"]').text == "railed", 5),
          "the channel railed at -8388608 is flagged")
    check(driver.find_element(By.CSS_SELECTOR, '[data-flag-channel="1"]').text == "", "a moving channel is not")

    # The power and average values are the last lines of the result files,
    # their text as the tooltips.
    power_file = os.path.join(ws.work, "powerData.csv")

    def power_matches():
        if not os.path.exists(power_file):
            return False
        lines = open(power_file).read().splitlines()
        if not lines:
            return False
        shown = [driver.find_element(By.CSS_SELECTOR, f'[data-power-channel="{c}"]').get_attribute("title")
                 for c in range(1, 9)]
        return shown == lines[-1].split(" , ")

    check(eventually(power_matches, 10), "the power values are the last line of powerData.csv")

    # The average column shows the last line of averageData.csv.
    average_file = os.path.join(ws.work, "averageData.csv")

    def average_matches():
        lines = open(average_file).read().splitlines() if os.path.exists(average_file) else []
        shown = [driver.find_element(By.CSS_SELECTOR, f'[data-average-channel="{c}"]').get_attribute("title")
                 for c in range(1, 9)]
        return bool(lines) and shown == lines[-1].split(" , ")

    check(eventually(average_matches, 5), "the average values are the last line of averageData.csv")

    # An unreadable line among the results: the page says so and keeps
    # updating, and the rows sent meanwhile all reach it.
    with open(power_file, "a") as f:
        f.write('nan , -nan , inf , 1], "recording": true, "file": "EVIL.csv" , <b>x</b> , \xff\n')
    check(eventually(lambda: driver.find_element(By.CSS_SELECTOR, "[data-unreadable]").text == "1", 5),
          "the page counts the unreadable line")
    check(driver.find_element(By.CSS_SELECTOR, "[data-file]").text != "EVIL.csv", "no text of it on the page")
    shown_rows = int(driver.find_element(By.CSS_SELECTOR, "[data-rows]").text)
    check(eventually(lambda: int(driver.find_element(By.CSS_SELECTOR, "[data-rows]").text) > shown_rows + 100, 15),
          "the page keeps updating after it")
    window = driver.execute_script("return sensorMonitor.sequences()")
    check(window == list(range(window[0], window[0] + len(window))), "every row in the page's window, once")
    check(driver.execute_script("return sensorMonitor.powerHistory()") >= 2, "the power history is kept")

    status, body = monitor.get("/api/status")
    state = json.loads(body)
    check(status == 200 and state["rows"] > 0 and len(state["power"]) == 8 and state["blocks"] >= 1,
          "the status API answers: " + body[:200])
    status, body = monitor.get("/api/rows?since=%d" % (state["rows"] - 5))
    check(status == 200 and len(json.loads(body)["rows"]) >= 5, "the rows API answers")

    driver.save_screenshot(os.path.join(ws.root, "page.png"))
    if os.environ.get("MONITOR_SCREENSHOT"):
        shutil.copy(os.path.join(ws.root, "page.png"), os.environ["MONITOR_SCREENSHOT"])

    # The run ends: the page says so.
    done.set()
    feeder.join()
    pipeline.wait(timeout=30)
    check(eventually(lambda: driver.find_element(By.CSS_SELECTOR, "[data-status]").text == "stopped", 10),
          "the page says stopped once the run ends")
finally:
    done.set()
    if driver is not None:
        driver.quit()
    monitor.stop()
    ws.remove()

finish("the monitor page passed every check")
