#!/usr/bin/python3
"""sensor-monitor with a unit that a lab types as µV: --unit and recording.conf take U+00B5 and U+03BC, the
unit reaches /api/status as UTF-8, and the page shows it. The page's part skips without headless Chromium.

    monitorUnit_test.py SENSOR_MONITOR
"""
import os
import sys

from pageSupport import Monitor, Workspace, check, eventually, finish, require_chromium, start_chromium

monitor_bin = os.path.abspath(sys.argv[1])
MICRO_SIGN, GREEK_MU = "\u00b5V", "\u03bcV"

with Workspace("monitor-unit-") as ws:
    conf = os.path.join(ws.work, "recording.conf")
    for name, args, described in [("--unit with the micro sign", ["--scale", "0.5", "--unit", MICRO_SIGN], None),
                                  ("--unit with the Greek mu", ["--scale", "0.5", "--unit", GREEK_MU], None),
                                  ("recording.conf", [], f"scale = 0.5\nunit = {MICRO_SIGN}\n")]:
        if os.path.exists(conf):
            os.remove(conf)
        if described:
            with open(conf, "w", encoding="utf-8") as f:
                f.write(described)
        unit = GREEK_MU if "Greek" in name else MICRO_SIGN
        with Monitor(monitor_bin, *args, cwd=ws.work) as monitor:
            check(monitor.url_line.startswith("sensor-monitor: http://"), f"{name}: the monitor starts")
            code, body = monitor.get("/api/status")
            check(code == 200 and f'"unit":"{unit}"' in body, f"{name}: /api/status carries the unit as UTF-8")

    require_chromium()
    os.remove(conf)
    with Monitor(monitor_bin, "--scale", "0.5", "--unit", MICRO_SIGN, cwd=ws.work) as monitor:
        driver = start_chromium(ws.root, 1000, 700)
        try:
            driver.get(f"http://127.0.0.1:{monitor.port}/")
            shown = lambda: driver.execute_script("return document.querySelector('[data-unit]').textContent")
            check(eventually(lambda: shown() == MICRO_SIGN, 10), f"the page shows {MICRO_SIGN}: {shown()!r}")
        finally:
            driver.quit()

finish("the monitor takes and shows \u00b5V")
