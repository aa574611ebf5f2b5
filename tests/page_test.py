#!/usr/bin/python3
"""The monitor's page against messages made by the test, in headless Chromium.

sensor-monitor serves its page from an empty workspace; the page is opened at
"/?feed", where the test hands it the messages of its event stream
(pageSupport.Feed), rows stamped and shaped as each case needs, and reads
what it draws through its data attributes and its canvases' pixels. Then, on
a workspace whose raw data files hold a 40 s run written by the test, the
position control reads older rows from the monitor, and with --marks the
mark control writes a mark. Exits 77 (skipped) when chromium,
chromium-driver or python3-selenium is missing, but in CI.

    page_test.py SENSOR_MONITOR
"""
import json
import math
import os
import re
import sys
import time

from pageSupport import (Feed, Monitor, Workspace, check, eventually, finish, leave_run_mark, page_version,
                         require_chromium, set_viewport, stamp32, start_chromium, wait_drawn)

require_chromium()
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

monitor_bin = os.path.abspath(sys.argv[1])
RATE = 250
GUTTER = 48  # CSS pixels left of each trace, for its scale


def number(text):
    match = re.match(r"\s*(-?[0-9.]+(?:e[-+]?[0-9]+)?)", text)
    return float(match.group(1)) if match else None


def sine(amplitude, hz, phase=0.0):
    return lambda i: amplitude * math.sin(2 * math.pi * hz * i / RATE + phase)


def channels(*signals):
    """samples(i) for Feed.rows: channel c is signals[c - 1](i) rounded to a count, 0 past the signals given."""
    return lambda i: [round(signals[c](i)) if c < len(signals) else 0 for c in range(8)]


# Counts the pixels of a canvas column range that carry a trace's ink: the channel's colour over white, at
# any strength of its antialiasing. Channel 1 is purple (142, 68, 173): blue well above green, which neither
# white, the grid, the gaps' shading nor black text has.
INK_COLUMNS = """
const c = arguments[0], from = arguments[1], to = arguments[2], ratio = window.devicePixelRatio || 1;
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data, out = [];
for (let x = Math.round(from * ratio); x < Math.round(to * ratio); x++) {
  const rows = [];
  for (let y = 0; y < c.height; y++) {
    const i = 4 * (y * c.width + x);
    if (d[i + 2] - d[i + 1] > 20 && d[i] - d[i + 1] > 10) rows.push(y);
  }
  out.push(rows);
}
return out;"""

def write_run(workspace, seconds, end_ms):
    """Raw data files of a run of `seconds` at RATE rows a second, its last row stamped `end_ms`, as the
    pipeline writes them: files of 500 rows, a sine on channel 1."""
    count = int(seconds * RATE)
    leave_run_mark(workspace.raw, end_ms - count * 1000 // RATE)
    for first in range(0, count, 500):
        with open(os.path.join(workspace.raw, f"RawData{first // 500 + 1}.csv"), "w") as f:
            for i in range(first, min(first + 500, count)):
                ms = end_ms - (count - 1 - i) * 1000 // RATE
                f.write(",".join(str(v) for v in [stamp32(ms), round(100 * math.sin(i / 10))] + [0] * 7) + "\n")


ws = Workspace("page-")
monitor = Monitor(monitor_bin, cwd=ws.work)
driver = None
try:
    driver = start_chromium(ws.root, 1280, 800)
    set_viewport(driver, 1280, 800)
    driver.get(f"http://127.0.0.1:{monitor.port}/?feed")
    check(eventually(lambda: driver.execute_script("return window.pageFeed !== undefined"), 10),
          "the page opens its stream")
    find = lambda selector: driver.find_element(By.CSS_SELECTOR, selector)
    text = lambda selector: find(selector).text
    canvas = lambda c: find(f'[data-channel="{c}"] canvas')
    feed = Feed(driver, recent_events=5)

    def fragment(value):
        """Sets the URL's fragment as a user would edit it, and waits for the page to draw it."""
        before = page_version(driver)
        driver.execute_script("location.hash = arguments[0]", value)
        wait_drawn(driver, before)

    def start(samples, seconds, end_ms=None, steps=None, **push):
        """A new stream of `seconds` of samples(i), the last row stamped `end_ms` (now by default), the rows
        `steps` apart (Feed.rows): the page drops what it held."""
        return feed.push(feed.rows(samples, int(seconds * RATE), end_ms, steps), full=True, **push)

    def shown(selector):
        return text(selector)

    def position(seconds):
        """Types `seconds` into the position control and commits it."""
        control = find("[data-position]")
        control.clear()
        control.send_keys(seconds + Keys.ENTER)

    def spectrum_of(version):
        """Waits until the spectrum is computed from drawing `version` or a later one."""
        return eventually(lambda: int(find("[data-spectrum-table]").get_attribute("data-version") or "0") >= version,
                          5)

    # The results: the average column shows the averages, by value, in the
    # unit; the power column the power in the unit squared.
    average = [1.5, -2.25, 3.0, 1234.0, -0.5, 8.0, 0.0, 100.0]
    power = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0]
    start(channels(), 1, status=Feed.status(unit="uV", scale=0.5, average=average, power=power,
                                           average_text=[f"{a:f}" for a in average],
                                           power_text=[f"{p:f}" for p in power]))
    values = [number(text(f'[data-average-channel="{c}"]')) for c in range(1, 9)]
    check(values == [a * 0.5 for a in average], f"the average column shows the averages x 0.5: {values}")
    values = [number(text(f'[data-power-channel="{c}"]')) for c in range(1, 9)]
    check(values == [p * 0.25 for p in power], f"the power column shows the power x 0.25: {values}")

    # The spectrum and the mains level, each case a stream of its own.
    bin_hz = RATE / 4096  # the spectrum's bins over 10 s of rows, padded to 4096
    half_off = (164 + 0.5) * bin_hz
    mains = lambda c: number(shown(f'[data-mains-channel="{c}"]'))
    peak_hz = lambda c: find(f'[data-spectrum-channel="{c}"]').get_attribute("data-peak-hz")
    peak_amplitude = lambda c: number(shown(f'[data-peak-amplitude-channel="{c}"]'))
    for name, seconds, signals, holds, told in [
        ("60 Hz mains is found as 60", 20, [lambda i: 0, sine(300, 60)],
         lambda: shown("[data-mains-hz]") == "60 Hz" and abs(mains(2) - 300) < 3,
         lambda: [shown("[data-mains-hz]"), mains(2)]),
        ("a tone half a bin off reads its amplitude within 3 %", 10, [sine(1000, half_off)],
         lambda: abs(peak_amplitude(1) - 1000) <= 30 and abs(float(peak_hz(1)) - half_off) < bin_hz / 2,
         lambda: [peak_amplitude(1), peak_hz(1), half_off]),
        ("a flat channel shows no peak", 10, [sine(1000, 10), lambda i: 1234],
         lambda: peak_hz(2) is None and shown('[data-peak-channel="2"]') == "-" and mains(2) == 0,
         lambda: [peak_hz(2), shown('[data-peak-channel="2"]'), mains(2)]),
    ]:
        fragment("#timebase=10")
        ready = spectrum_of(start(channels(*signals), seconds))
        check(ready and holds(), f"{name}: {told()}")

    # 5 uV of hum beside a 2 mV burst at 40 Hz that comes and goes (1.5 s
    # on, 1.5 s off: its side lines fall 1/3 Hz from 50 Hz): the mains
    # number is the hum's, whatever the time base.
    scale = 0.05
    hum, burst = 5 / scale, 2000 / scale
    mixed = lambda i: hum * math.sin(2 * math.pi * 50 * i / RATE + 0.3) + (
        burst * math.sin(2 * math.pi * 40 * i / RATE) if (i // (RATE * 3 // 2)) % 2 == 0 else 0)
    for timebase in ["2", "20"]:
        fragment(f"#timebase={timebase}")
        drawn = start(channels(mixed), 20, status=Feed.status(unit="uV", scale=scale))
        spectrum_of(drawn)
        level = number(text('[data-mains-channel="1"]'))
        check(text("[data-mains-hz]") == "50 Hz" and level is not None and abs(level - 5) <= 1,
              f"5 uV of hum beside a 2 mV burst reads {level} uV at a {timebase} s time base")

    # Gaps: a step of exactly the gap threshold is none; one ms more is one.
    fragment("#timebase=10")
    for step, gaps in [(1000, 0), (1001, 1)]:
        start(channels(sine(100, 3)), 6, steps=lambda i, s=step: s if i == 3 * RATE else 4)
        drawn = json.loads(canvas(1).get_attribute("data-gaps") or "[]")
        check(len(drawn) == gaps, f"a step of {step} ms makes {gaps} gap: {drawn}")

    # The first column after a gap is not joined to the stretch before it:
    # high before, low after, and nothing drawn across the gap.
    start(lambda i: [1000 if i < 3 * RATE else -1000] + [0] * 7, 5, steps=lambda i: 3000 if i == 3 * RATE else 4)
    gap = json.loads(canvas(1).get_attribute("data-gaps"))[0]
    inside = driver.execute_script(INK_COLUMNS, canvas(1), gap["from"] + 1, gap["to"] - 1)
    after = driver.execute_script(INK_COLUMNS, canvas(1), gap["to"], gap["to"] + 3)
    height = driver.execute_script("return arguments[0].height", canvas(1))
    check(all(rows == [] for rows in inside), "no ink inside the gap")
    check(all(rows and min(rows) > height / 2 for rows in after),
          f"the columns after the gap hold the low value only: from row {[min(r) if r else None for r in after]}")

    # Every middle pixel column of a 10 Hz sine holds ink at 2 s on a
    # 1920 px window, and a single-sample spike shows at 20 s.
    set_viewport(driver, 1920, 1080)
    fragment("#timebase=2")
    spike = lambda i: 100000 if i == 2500 else 300 * math.sin(2 * math.pi * 7 * i / RATE)
    start(channels(sine(150, 10), lambda i: 0, lambda i: 0, lambda i: 0, lambda i: 0, spike), 20)
    width = driver.execute_script("return arguments[0].clientWidth", canvas(1))
    columns = driver.execute_script(INK_COLUMNS, canvas(1), GUTTER + 2, width - 2)
    empty = [GUTTER + 2 + x for x, rows in enumerate(columns) if not rows]
    check(len(columns) == width - GUTTER - 4 and empty == [],
          f"at 2 s, {len(empty)} of the {len(columns)} middle columns of a sine without ink: {empty[:10]}")
    fragment("#timebase=20")
    top = driver.execute_script("""
        const c = arguments[0], d = c.getContext('2d').getImageData(48, 0, c.width - 48, 3).data;
        let ink = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 200 || d[i + 1] < 200) ink++;
        return ink;""", canvas(6))
    check(top > 0, f"the spike reaches the top of its chart at 20 s ({top} pixels)")
    set_viewport(driver, 1280, 800)

    # With the filters on, latest, min and max are the filtered values:
    # latest within min and max, and the offset gone; the page says so.
    fragment("#timebase=10&highpass=0.5&notch=50")
    start(channels(lambda i: 10000 + 500 * math.sin(2 * math.pi * 50 * i / RATE) + 80 * math.sin(2 * math.pi * 3 * i / RATE)), 20)
    latest, low, high = (number(text(f'[data-{k}-channel="1"]')) for k in ["latest", "min", "max"])
    check(low <= latest <= high and abs(latest) < 200 and high < 200,
          f"filtered: latest {latest} within {low} .. {high}, the offset of 10000 gone")
    check(find("[data-filtered]").is_displayed() and "notch 50 Hz" in shown("[data-filtered]")
          and "high-pass 0.5 Hz" in shown("[data-filtered]"), "the page says so: " + shown("[data-filtered]"))
    fragment("#timebase=10")
    check(not find("[data-filtered]").is_displayed(), "and says nothing with the filters off")

    # Events: drawn only between the first row and the last; the texts of
    # close marks never overlap; the list is bounded by recent_events; each
    # time to the millisecond with three digits.
    now = time.time() * 1000
    first_ms = now - (4 * RATE - 1) * 4
    inside = [{"ms": int(now - 2000 + 20 * k), "text": f"close mark number {k} with a long text"} for k in range(4)]
    outside = [{"ms": int(first_ms - 300), "text": "before"}, {"ms": int(now + 300), "text": "after"}]
    start(channels(sine(100, 3)), 4, end_ms=now, events=outside[:1] + inside + outside[1:])
    drawn = driver.execute_script("return sensorMonitor.marks()")
    check(sorted(m["text"] for m in drawn) == sorted(e["text"] for e in inside),
          f"only the events between the first row and the last are drawn: {[m['text'] for m in drawn]}")
    written = [m for m in drawn if m["line"] >= 0]
    overlaps = [(a["text"], b["text"]) for i, a in enumerate(written) for b in written[i + 1:]
                if a["line"] == b["line"] and a["text_left"] < b["text_right"] and b["text_left"] < a["text_right"]]
    check(written and overlaps == [], f"the texts of close marks do not overlap: {overlaps}")
    listed = driver.execute_script("""
        return [...document.querySelectorAll('[data-events] [data-event]')].map((e) =>
          [e.querySelector('span').textContent, e.querySelector('time').textContent]);""")
    check([t for t, _ in listed] == ["after", inside[3]["text"], inside[2]["text"], inside[1]["text"], inside[0]["text"]],
          f"the list holds the latest 5 events, the newest first: {listed}")
    feed.push(events=[{"ms": 1700000000007, "text": "seven"}])
    clock = driver.execute_script("return document.querySelector('[data-events] time').textContent")
    check(re.fullmatch(r"\d\d:\d\d:\d\d\.007", clock) is not None, f"its milliseconds in three digits: {clock}")

    # The power history: one scale, logarithmic only above 100 times.
    for ratio, scale_kind in [(100, "linear"), (101, "log")]:
        lines = [{"block": b, "values": [ratio * 1.0, 1.0] + [0.0] * 6} for b in range(1, 4)]
        start(channels(), 1, power=lines)
        check(eventually(lambda: find("[data-power-history]").get_attribute("data-scale") == scale_kind, 5),
              f"channels {ratio} times apart: a {scale_kind} scale")

    # A reset of the events and of the power history empties both.
    feed.push(events=[{"ms": int(time.time() * 1000), "text": "kept"}],
              power=[{"block": 4, "values": [1.0] * 8}])
    held = driver.execute_script("return sensorMonitor.powerHistory()")
    feed.push(reset=True)
    check(held == 4 and driver.execute_script("return sensorMonitor.powerHistory()") == 0
          and driver.find_elements(By.CSS_SELECTOR, "[data-events] [data-event]") == [],
          f"a reset empties the power history ({held} lines) and the events")

    # Freeze: the moment held on the time axis and in data-frozen; resume
    # hides it.
    start(channels(sine(100, 3)), 5)
    find("[data-freeze]").click()
    axis_end = lambda: driver.find_elements(By.CSS_SELECTOR, "[data-time-axis] span")[-1].text
    check(eventually(lambda: find("[data-frozen]").is_displayed(), 5)
          and re.fullmatch(r"frozen at \d\d:\d\d:\d\d, \d+ s ago", shown("[data-frozen]")) is not None
          and axis_end() == shown("[data-frozen]"), "frozen: " + shown("[data-frozen]") + ", the axis " + axis_end())
    find("[data-freeze]").click()
    check(eventually(lambda: not find("[data-frozen]").is_displayed(), 5) and axis_end() == "0 s",
          f"resumed: data-frozen hidden, the axis {axis_end()!r}")

    # A changed fragment applies without a reload.
    driver.execute_script("window.notReloaded = true")
    fragment("#timebase=2&hide=3&sensitivity=common")
    check(driver.execute_script("return window.notReloaded === true") and find("[data-timebase]").get_attribute("value") == "2"
          and not find('[data-channel="3"]').is_displayed() and find("[data-sensitivity]").get_attribute("value") == "common",
          "a fragment change applies without a reload")
    fragment("#timebase=10")
    check(find('[data-channel="3"]').is_displayed(), "and a fragment without hide shows every channel")

    # The run at a glance: elapsed, rows and bytes written, free space and
    # the time left, warned under an hour.
    for left, warned in [(7200, False), (1800, True)]:
        feed.push(status=Feed.status(rows=123456, elapsed_ms=3723000, bytes_written=12345678,
                                     disk_free_bytes=5.5e9, seconds_left=left))
        check(text("[data-elapsed]") == "1:02:03" and text("[data-written]") == "123456 rows, 12.3 MB"
              and text("[data-disk-free]").startswith("5.5 GB, ") and find("[data-disk-warning]").is_displayed() == warned,
              f"{left} s left: " + ", ".join(shown(f"[data-{k}]") for k in ["elapsed", "written", "disk-free"]))
    check(not find("[data-mark-form]").is_displayed(), "no mark control when the monitor takes no marks")
    feed.push(status=Feed.status(marks=True))
    check(find("[data-mark-text]").is_displayed() and find("[data-mark]").is_displayed(),
          "the mark field and control when it does")

    # A 40 s run in the raw data files, the last row now: the position
    # control reads older rows from the monitor and shows them; 0 is live
    # again. With --marks, the page's mark control writes a mark.
    with Workspace("page-run-") as run:
        end_ms = int(time.time() * 1000)
        write_run(run, 40, end_ms)
        with open(os.path.join(run.work, "events.csv"), "w") as f:
            f.write(f'{end_ms - 27000},"back then"\n')
        with Monitor(monitor_bin, "--marks", cwd=run.work) as server:
            driver.get(f"http://127.0.0.1:{server.port}/")
            view_end = lambda: int(find("[data-charts]").get_attribute("data-view-end") or "0")
            check(eventually(lambda: view_end() == end_ms, 15), f"live, the newest row drawn is the run's last: {view_end()}")
            for act, seconds in [(lambda: position("25"), 25), (lambda: find("body").send_keys(Keys.ARROW_LEFT), 30),
                                 (lambda: find("body").send_keys(Keys.ARROW_RIGHT), 25), (lambda: position("0"), 0)]:
                act()
                wanted = end_ms - 1000 * seconds
                check(eventually(lambda: view_end() == wanted, 10),
                      f"position {seconds} s: the newest row drawn is {(end_ms - view_end()) / 1000} s back")
                check(find("[data-position]").get_attribute("value") == str(seconds), "and the control says it")
                drawn = [m["text"] for m in driver.execute_script("return sensorMonitor.marks()")]
                check(drawn == (["back then"] if seconds == 25 else []),
                      f"the marks of that time are drawn, 27 s back: {drawn}")

            field = find("[data-mark-text]")
            check(eventually(lambda: field.is_displayed(), 10), "a monitor that takes marks shows the mark field")
            events_file = os.path.join(run.work, "events.csv")
            listed = lambda: driver.execute_script(
                "return [...document.querySelectorAll('[data-events] span')].map((e) => e.textContent)")
            for words, commit in [("by the control", lambda: find("[data-mark]").click()),
                                  ("by Enter", lambda: field.send_keys(Keys.ENTER))]:
                field.send_keys(words)
                commit()
                check(eventually(lambda: os.path.exists(events_file) and words in open(events_file).read(), 10),
                      f"a mark {words} is written into events.csv")
                check(eventually(lambda: listed()[:1] == [words], 10), "and the page lists it as any other")
                check(field.get_attribute("value") == "", "and empties the field")
            field.send_keys(Keys.ENTER)
            check(eventually(lambda: shown("[data-mark-said]").startswith("not marked: "), 10),
                  "an empty text is refused, and the page shows why: " + shown("[data-mark-said]"))
finally:
    if driver is not None:
        driver.quit()
    monitor.stop()
    ws.remove()

finish("the page passed every check")
