#!/usr/bin/python3
"""What the monitor's page costs the browser beside a live recording.

A stream paced at 250 frames a second goes into the pipeline, sensor-monitor
--scale 0.02 --unit uV follows it, and its page is open in headless Chromium
at 1280 x 800 with the spectrum on. For each time base, and at 10 s with
the spectrum off, Chromium's renderer main thread is read through the DevTools protocol
(Performance.getMetrics: TaskDuration, the seconds it spent running tasks)
at the start and the end of 30 s; the difference over 30 s is the share of
the time the main thread was busy. The page draws at the screen's rate when
that share leaves room to spare.

    viewerCost.py SENSOR_MONITOR SENSOR_PIPELINE SENSOR_STREAM [SECONDS]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from pageSupport import Monitor, Workspace, require_chromium, set_viewport, start_chromium  # noqa: E402

require_chromium()
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

monitor_bin, pipeline_bin, stream_bin = (os.path.abspath(a) for a in sys.argv[1:4])
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0


def metric(driver, name):
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return next(m["value"] for m in metrics if m["name"] == name)


ws = Workspace("viewer-cost-")
monitor = Monitor(monitor_bin, "--scale", "0.02", "--unit", "uV", cwd=ws.work)
frames = int(250 * (20 + 4 * (seconds + 5) + 10))
stream = subprocess.Popen([stream_bin, str(frames), "--rate", "250"], stdout=subprocess.PIPE)
pipeline = subprocess.Popen([pipeline_bin], cwd=ws.work, stdin=stream.stdout, stderr=subprocess.DEVNULL)
stream.stdout.close()
driver = start_chromium(ws.root, 1280, 800)
try:
    set_viewport(driver, 1280, 800)
    driver.get(f"http://127.0.0.1:{monitor.port}/")
    driver.execute_cdp_cmd("Performance.enable", {"timeDomain": "timeTicks"})
    # The page fills its 20 s of rows first.
    time.sleep(20)
    assert driver.find_element(By.CSS_SELECTOR, "[data-spectrum-on]").is_selected()
    for timebase, spectrum in [("2", True), ("10", True), ("20", True), ("10", False)]:
        Select(driver.find_element(By.CSS_SELECTOR, "[data-timebase]")).select_by_value(timebase)
        if not spectrum:
            driver.find_element(By.CSS_SELECTOR, "[data-spectrum-on]").click()
        time.sleep(2)
        busy, began = metric(driver, "TaskDuration"), time.time()
        time.sleep(seconds)
        busy, spent = metric(driver, "TaskDuration") - busy, time.time() - began
        print(f"time base {timebase:>2} s, spectrum {'on ' if spectrum else 'off'}: the page's main thread busy "
              f"{100 * busy / spent:.1f} % of {spent:.0f} s at 250 rows/s")
finally:
    driver.quit()
    pipeline.terminate()
    pipeline.wait()
    stream.wait()
    monitor.stop()
    ws.remove()
