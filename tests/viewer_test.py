#!/usr/bin/python3
"""The monitor's page as a signal viewer, in headless Chromium.

A paced run of known signals goes into the pipeline: a 10 Hz sine of 150
counts on channel 1, 50 Hz hum of 2000 counts on channel 2, channel 3
railed, channel 4 flat at 1234, slower sines on the others, and a 2 s
pause after the first 4 s. sensor-monitor --scale 0.5 --unit uV follows it,
with a recording.conf that names the channels, and the page is read through
its data attributes and its canvases' pixels. Events are marked during the
run with sensor-mark: the page lists them and draws them on the traces.
First, without a browser, the refusals of --scale and --unit.
Exits 77 (skipped) when chromium, chromium-driver or python3-selenium is
missing, but in CI. With --screenshots DIR it also saves the page at
1280 x 800, 390 x 844 and 1920 x 1080 as monitor.png, monitor-phone.png and
monitor-wide.png.

    viewer_test.py SENSOR_MONITOR SENSOR_PIPELINE SENSOR_MARK [--screenshots DIR]
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from pageSupport import (Monitor, Workspace, canvas_pixels, check, encode_frame, eventually, finish, free_port,
                         page_version, require_chromium, set_viewport, start_chromium, wait_drawn)

RATE = 250
PAUSE_AFTER = 4 * RATE  # rows before the pause
PAUSE = 2.0
SINE = 150  # counts: 75 uV
HUM = 2000
FLAT = 1234
SCALE = 0.5
SPIKE = 100000


monitor_bin, pipeline_bin, mark_bin = (os.path.abspath(a) for a in sys.argv[1:4])
shots = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--screenshots" else None
LABELS = ["Fp1", "Fp2", "F3", "F4", "C3", "C4", "O1", "O2"]
MARK_RGB = [208, 16, 138]


# --scale and --unit are refused where sensor-export refuses them, with its
# reasons: what the page shows, an export can write.
for given, reason in [(["--scale", "0", "--unit", "uV"], "--scale needs a positive number, not 0"),
                      (["--scale", "x", "--unit", "uV"], "--scale needs a positive number, not x"),
                      (["--scale", "2", "--unit", "u V"], "--unit needs 1 to 8 printable ASCII characters without a space, or µ and up to 7 of them, not u V"),
                      (["--scale", "2", "--unit", "count"], "does not fit the header's 8 characters"),
                      (["--scale", "2"], "--scale and --unit go together"),
                      (["--unit", "uV"], "--scale and --unit go together")]:
    refused = subprocess.run([monitor_bin] + given, capture_output=True, text=True, timeout=10)
    lines = refused.stderr.splitlines()
    check(refused.returncode == 2 and lines and lines[0].startswith("sensor-monitor: ") and reason in lines[0],
          f"{' '.join(given)} is refused: {lines[:1]}")

# Without the options, the workspace's recording.conf gives the unit; a bad
# one is refused as the export refuses it.
described = tempfile.mkdtemp(prefix="viewer-described-")
with open(os.path.join(described, "recording.conf"), "w") as f:
    f.write("scale = 0.5\nunit = uV\n")
with Monitor(monitor_bin, described) as follower:
    status = follower.status()
    check(status["unit"] == "uV" and status["scale"] == 0.5, f"recording.conf gives the unit: {status['unit']}")
with open(os.path.join(described, "recording.conf"), "w") as f:
    f.write("scale = 2\nunit = count\n")
refused = subprocess.run([monitor_bin, "--port", str(free_port()), described], capture_output=True, text=True,
                         timeout=10)
check(refused.returncode == 2 and "does not fit" in refused.stderr, "a recording.conf the export refuses is refused")
os.remove(os.path.join(described, "recording.conf"))
os.mkdir(os.path.join(described, "recording.conf"))
unreadable = subprocess.run([monitor_bin, "--port", str(free_port()), described], capture_output=True, text=True,
                            timeout=10)
check(unreadable.returncode == 1 and unreadable.stderr.startswith("sensor-monitor: cannot read ")
      and unreadable.stderr.count("\n") == 1, f"a recording.conf that cannot be read fails: {unreadable.stderr!r}")
shutil.rmtree(described, ignore_errors=True)

require_chromium()
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


def samples(i):
    """The eight counts of row i; channel 6 has a spike one row wide every 10 s, from row 100: one in any
    10 s drawn, whenever it is looked at."""
    t = i / RATE
    return [round(SINE * math.sin(2 * math.pi * 10 * t)), round(HUM * math.sin(2 * math.pi * 50 * t)), 8388607, FLAT,
            round(800 * math.sin(2 * math.pi * 3 * t)), SPIKE if i % (10 * RATE) == 100 else round(300 * math.sin(2 * math.pi * 7 * t)),
            round(500 * math.sin(2 * math.pi * 1.5 * t)), round(100 * math.sin(2 * math.pi * 20 * t))]


def number(text):
    match = re.match(r"\s*(-?[0-9.]+(?:e[-+]?[0-9]+)?)", text)
    return float(match.group(1)) if match else None


ws = Workspace("viewer-")
work = ws.work
with open(os.path.join(work, "recording.conf"), "w") as f:
    f.write("# the electrode sites\nlabels = " + ", ".join(LABELS) + "\n")
monitor = Monitor(monitor_bin, "--scale", str(SCALE), "--unit", "uV", cwd=work)
port = monitor.port
pipeline = subprocess.Popen([pipeline_bin], cwd=work, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
done = threading.Event()


def feed():
    """250 rows a second, 25 at a time, with a pause after PAUSE_AFTER rows;
    for at most 150 s, until the checks are done."""
    start = time.time()
    i = 0
    while not done.is_set() and i < RATE * 150:
        pipeline.stdin.write(b"".join(encode_frame(samples(i + k)) for k in range(25)))
        pipeline.stdin.flush()
        i += 25
        due = start + i / RATE + (PAUSE if i >= PAUSE_AFTER else 0)
        time.sleep(max(0, due - time.time()))
    pipeline.stdin.close()


feeder = threading.Thread(target=feed)
feeder.start()
driver = None
try:
    driver = start_chromium(ws.root, 1280, 800)

    def viewport(width, height):
        """Sets the viewport, and waits for the page to draw its traces again."""
        drawn = page_version(driver)
        set_viewport(driver, width, height)
        wait_drawn(driver, drawn)

    set_viewport(driver, 1280, 800)
    driver.get(f"http://127.0.0.1:{port}/")
    find = lambda selector: driver.find_element(By.CSS_SELECTOR, selector)
    text = lambda selector: find(selector).text
    canvas = lambda c: find(f'[data-channel="{c}"] canvas')
    pixels = lambda c: canvas_pixels(driver, canvas(c))

    def mark(words):
        """Marks an event with sensor-mark, as a lab does during a run."""
        made = subprocess.run([mark_bin, "--workdir", work, words], capture_output=True, text=True, timeout=10)
        check(made.returncode == 0, f"sensor-mark {words!r} marks it: {made.stderr.strip()}")
        return time.time()

    listed = lambda: driver.execute_script("""
        return [...document.querySelectorAll('[data-events] [data-event]')].map((e) =>
          [Number(e.getAttribute('data-event')), e.querySelector('time').textContent, e.querySelector('span').textContent,
           e.querySelector('span').children.length]);""")
    listed_texts = lambda: [e[2] for e in listed()]
    drawn_texts = lambda: [m["text"] for m in driver.execute_script("return sensorMonitor.marks()")]

    # Units: the values in uV, counts x 0.5.
    check(eventually(lambda: text("[data-unit]") == "uV", 15), "the unit shown is uV")
    check(eventually(lambda: text('[data-latest-channel="4"]') == "617.0", 15),
          "the flat channel's latest is 1234 x 0.5")
    check(text('[data-latest-channel="3"]') == "4194303.5", "the railed channel's latest is 8388607 x 0.5")
    latest = number(text('[data-latest-channel="1"]'))
    check(latest is not None and abs(latest) <= SINE * SCALE and (2 * latest).is_integer(),
          f"the sine's latest is a count x 0.5 within its amplitude: {latest}")
    check(text('[data-min-channel="4"]') == "617.0" and text('[data-max-channel="4"]') == "617.0",
          "min and max in uV")
    label = text('[data-scale-channel="1"]')
    ends = [number(part) for part in label.replace(" uV", "").split(" to ")]
    check(label.endswith(" uV") and len(ends) == 2 and abs(ends[1] - 1.2 * SINE * SCALE) < 5
          and abs(ends[0] + 1.2 * SINE * SCALE) < 5, "the auto scale spans the sine's 75 uV with a margin: " + label)

    # The labels of recording.conf name every channel: trace titles, hide
    # boxes, tables, legend; the number stays in data-channel-name.
    check(eventually(lambda: text('[data-channel="1"] [data-channel-name]') == "Fp1", 5), "the trace is titled Fp1")
    names = driver.execute_script("""
        const out = {};
        for (const holder of ['[data-charts]', '[data-hides]', '[data-results]', '[data-power-legend]',
                              '[data-spectrum-table]']) {
          out[holder] = [...document.querySelectorAll(holder + ' [data-channel-name]')].map((e) =>
            [e.getAttribute('data-channel-name'), e.textContent, e.title]);
        }
        return out;""")
    want = [[str(c), LABELS[c - 1], f"channel {c}"] for c in range(1, 9)]
    check(all(found == want for found in names.values()), f"every channel name is its label: {names}")
    page_text = driver.execute_script("return document.body.innerText")
    check(re.search(r"\bch[1-8]\b", page_text) is None, "no ch1 to ch8 left on the page")
    check(monitor.status()["labels"] == LABELS, "/api/status carries the labels")

    # A mark made with sensor-mark during the run: listed, and drawn across
    # the traces at its wall-clock time on the rows' axis.
    cue = 'cue <b>on</b>, "A"'
    cued = mark(cue)
    check(eventually(lambda: cue in listed_texts(), 5), f"the page lists the mark: {listed()}")
    ms, clock, shown_text, markup = listed()[0]
    check(abs(ms / 1000 - cued) < 1 and re.fullmatch(r"\d\d:\d\d:\d\d\.\d\d\d", clock) and clock.endswith(f"{ms % 1000:03d}")
          and shown_text == cue and markup == 0, f"with its time and its text as text: {listed()[0]}")
    check(eventually(lambda: cue in drawn_texts(), 5), "the mark is drawn on the traces")
    placed = driver.execute_script("""
        const m = sensorMonitor.marks().find((m) => m.text === arguments[1]), v = sensorMonitor.view(), c = arguments[0];
        const d = c.getContext('2d').getImageData(m.x, 0, 1, c.height).data;
        let coloured = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 208 && d[i + 1] === 16 && d[i + 2] === 138) coloured++;
        const before = (v.ms[v.n - 1] - m.ms) / 1000;
        const width = c.clientWidth - 48;
        return { x: m.x, expected: 48 + width * (1 - before / sensorMonitor.timebase()), perSecond: width / sensorMonitor.timebase(),
                 coloured, height: c.height };""", canvas(1), cue)
    check(placed["coloured"] >= 0.8 * placed["height"], f"as a line across the trace: {placed}")
    check(abs(placed["x"] - placed["expected"]) <= 0.25 * placed["perSecond"],
          f"at its time, by the rows' stamps: {placed}")
    status = monitor.status()
    check([e["text"] for e in status["last_events"]] == [cue] and status["events"] == 1,
          f"/api/status lists it: {status['last_events']}")

    spiked = lambda: [number(part) for part in text('[data-scale-channel="6"]').replace(" uV", "").split(" to ")]
    check(eventually(lambda: text('[data-max-channel="6"]') == f"{SPIKE * SCALE:.1f}", 5)
          and abs(spiked()[1] - 1.2 * 300 * SCALE) < 5,
          f"a single spike moves the auto scale of its channel not at all: {spiked()}")
    span = lambda c: (lambda ends: ends[1] - ends[0])(
        [number(part) for part in text(f'[data-scale-channel="{c}"]').replace(" uV", "").split(" to ")])
    widest = span(2)
    Select(find("[data-sensitivity]")).select_by_value("common")
    check(eventually(lambda: all(abs(span(c) - widest) < 0.01 * widest for c in [1, 2, 4, 6]), 3),
          f"one scale for all spans the widest channel's {widest} uV: " + text('[data-scale-channel="1"]'))
    Select(find("[data-sensitivity]")).select_by_value("auto")

    # The pause: a break with its length, once rows came after it.
    Select(find("[data-timebase]")).select_by_value("20")
    check(eventually(lambda: json.loads(canvas(1).get_attribute("data-gaps") or "[]") != [], 20),
          "the pause is drawn on the traces")
    # The gaps drawn and the pixels, read at one moment: the trace moves.
    gaps, colours = driver.execute_script("""
        const c = arguments[0], gaps = JSON.parse(c.getAttribute('data-gaps'));
        if (gaps.length === 0) return [gaps, -1];
        const from = gaps[0].from + 2, to = gaps[0].to - 2;
        const d = c.getContext('2d').getImageData(from, 0, to - from, c.height).data;
        let trace = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 142 && d[i + 1] === 68 && d[i + 2] === 173) trace++;
        return [gaps, trace];""", canvas(1))
    check(len(gaps) == 1 and 1.9 <= number(gaps[0]["label"]) <= 2.3 and gaps[0]["label"].endswith(" s"),
          f"the pause is labelled with its length: {gaps}")
    check(colours == 0, f"no trace across the pause ({colours} trace pixels)")

    # The time base changes the axis.
    axis = lambda: [s.text for s in driver.find_elements(By.CSS_SELECTOR, "[data-time-axis] span")]
    twenty = axis()
    Select(find("[data-timebase]")).select_by_value("5")
    five = axis()
    check(twenty[0] == "-20 s" and twenty[-1] == "0 s" and five[0] == "-5 s" and five != twenty,
          f"the time axis follows the time base: {twenty} then {five}")

    # The spectrum of the last 5 s, once they hold no pause.
    check(eventually(lambda: json.loads(canvas(1).get_attribute("data-gaps") or "[]") == [], 30),
          "the pause leaves the 5 s drawn")

    def spectrum_ready():
        peak = find('[data-spectrum-channel="1"]').get_attribute("data-peak-hz")
        return peak is not None and abs(float(peak) - 10) <= 0.5
    check(eventually(spectrum_ready, 20), "channel 1's spectrum peaks at 10 Hz")
    drawn = page_version(driver)
    check(eventually(lambda: int(find("[data-spectrum-table]").get_attribute("data-version")) > drawn, 5),
          "and is computed again from later rows")
    amplitude = number(text('[data-peak-amplitude-channel="1"]'))
    check(amplitude is not None and abs(amplitude - SINE * SCALE) <= 0.1 * SINE * SCALE,
          f"at the sine's amplitude in uV: {amplitude}")
    mains = [number(text(f'[data-mains-channel="{c}"]')) for c in range(1, 9)]
    check(mains[1] == max(mains) and mains[1] > 10 * max(mains[:1] + mains[2:]),
          f"channel 2's mains number is the largest: {mains}")

    # Fixed 50 uV/div: the sine spans 150 uV, 3 of the chart's 4 divisions.
    Select(find("[data-sensitivity]")).select_by_value("50")
    check(eventually(lambda: text('[data-scale-channel="1"]') == "50 uV/div", 5), "the scale label says 50 uV/div")
    top, bottom, height = driver.execute_script("""
        const c = arguments[0], d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let top = -1, bottom = -1;
        for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
          const i = 4 * (y * c.width + x);
          if (Math.abs(d[i] - 142) < 30 && Math.abs(d[i + 1] - 68) < 30 && Math.abs(d[i + 2] - 173) < 30) {
            if (top < 0) top = y;
            bottom = y;
            break;
          }
        }
        return [top, bottom, c.height];""", canvas(1))
    check(abs((bottom - top) - 0.75 * height) <= 2,
          f"the sine is drawn {bottom - top} px high of {height}, {0.75 * height:.1f} expected")

    # Freeze holds the pixels while rows arrive; resume moves them. Channel
    # 7's 1.5 Hz does not repeat in the 0.1 s between two events.
    # A frozen page keeps the marks it drew and lists those that come.
    mark("before freeze")
    check(eventually(lambda: "before freeze" in drawn_texts(), 5), "a mark drawn before freezing")
    drawn = page_version(driver)
    find("[data-freeze]").click()
    check(wait_drawn(driver, drawn), "freeze draws what it holds")
    held, held_marks = pixels(7), drawn_texts()
    rows_before = int(text("[data-rows]"))
    mark("while frozen")
    check(eventually(lambda: listed_texts()[:1] == ["while frozen"] and int(text("[data-rows]")) > rows_before + 50, 10),
          "rows and a mark arrive while frozen")
    check(pixels(7) == held, "freeze holds the drawing while rows arrive")
    check("before freeze" in held_marks and drawn_texts() == held_marks
          and listed_texts()[:2] == ["while frozen", "before freeze"],
          f"frozen, the marks drawn stay and the new one is listed: {drawn_texts()}, {listed_texts()}")
    drawn = page_version(driver)
    find("[data-freeze]").click()
    check(wait_drawn(driver, drawn) and pixels(7) != held, "resume draws again")
    check("while frozen" in drawn_texts(), f"and the mark made while frozen: {drawn_texts()}")

    # Hiding a channel removes its chart; the URL keeps it hidden.
    find('[data-hide-channel="3"]').click()
    check(not find('[data-channel="3"]').is_displayed(), "a hidden channel's chart is gone")
    check("hide=3" in driver.current_url, "the URL holds the hidden channel: " + driver.current_url)
    driver.refresh()
    check(eventually(lambda: text("[data-unit]") == "uV", 5), "the page reloads")
    check(not find('[data-channel="3"]').is_displayed() and find('[data-hide-channel="3"]').is_selected(),
          "the reload keeps the channel hidden")
    check(find("[data-sensitivity]").get_attribute("value") == "50", "and the sensitivity")
    find('[data-hide-channel="3"]').click()
    check(find('[data-channel="3"]').is_displayed(), "shown again")
    mark("before reload")
    check(eventually(lambda: "before reload" in drawn_texts(), 5), "a mark drawn before a reload")
    find("[data-freeze]").click()
    driver.refresh()
    check(eventually(lambda: text("[data-unit]") == "uV", 5) and text("[data-freeze]") == "resume",
          "a reload stays frozen")
    check(eventually(lambda: "before reload" in drawn_texts(), 5), f"and draws its marks: {drawn_texts()}")
    held = pixels(7)
    rows_before = int(text("[data-rows]"))
    check(eventually(lambda: int(text("[data-rows]")) > rows_before + 50, 10), "rows arrive after the reload")
    check(pixels(7) == held, "and it holds its drawing")
    find("[data-freeze]").click()
    Select(find("[data-sensitivity]")).select_by_value("auto")
    Select(find("[data-timebase]")).select_by_value("10")

    # The results in the unit: power in uV squared, the exact line as the tooltip.
    check(eventually(lambda: find('[data-power-channel="4"]').get_attribute("title") != "", 10), "a block's results")
    exact = float(find('[data-power-channel="4"]').get_attribute("title"))
    shown = number(text('[data-power-channel="4"]'))
    check(abs(shown - exact * SCALE * SCALE) <= 1e-3 * exact * SCALE * SCALE,
          f"the power is in uV squared: {shown} for {exact} counts squared")
    check(text("[data-power-unit]") == "uV²" and text("[data-average-unit]") == "uV", "the headers carry the unit")

    def rectangles():
        return driver.execute_script("""
            const out = [];
            const pick = 'header h1, header .state > span, header .controls > *, [data-channel]:not([hidden]), ' +
              '[data-time-axis], aside h2, aside table, aside canvas, [data-power-legend]';
            for (const e of document.querySelectorAll(pick)) {
              const r = e.getBoundingClientRect();
              out.push([e.outerHTML.slice(0, 60), r.left, r.top, r.right, r.bottom]);
            }
            return out;""")

    def small_text():
        return driver.execute_script("""
            const out = [];
            for (const e of document.querySelectorAll('body *')) {
              const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
              if (own && e.getClientRects().length > 0 && parseFloat(getComputedStyle(e).fontSize) < 12) {
                out.push(e.outerHTML.slice(0, 60));
              }
            }
            return out;""")

    loaded = driver.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
    check(loaded and all(name.startswith(f"http://127.0.0.1:{port}/") for name in loaded),
          f"the page fetches from the monitor only: {loaded}")

    # A phone: nothing overlaps, text at least 12 px, the charts full width.
    viewport(390, 844)
    boxes = rectangles()
    overlaps = [(a[0], b[0]) for i, a in enumerate(boxes) for b in boxes[i + 1:]
                if a[1] < b[3] - 0.5 and b[1] < a[3] - 0.5 and a[2] < b[4] - 0.5 and b[2] < a[4] - 0.5]
    check(overlaps == [], f"at 390 x 844 nothing overlaps: {overlaps[:3]}")
    check(small_text() == [], f"text of at least 12 px: {small_text()[:3]}")
    width = find('[data-channel="1"]').rect["width"]
    check(width >= driver.execute_script("return document.documentElement.clientWidth") - 24 and find('[data-channel="1"] canvas').rect["height"] >= 60,
          f"the charts take the width: {width} px")
    below = driver.execute_script("""
        return document.querySelector('aside').getBoundingClientRect().top >=
               document.querySelector('[data-time-axis]').getBoundingClientRect().bottom;""")
    check(below, "the side panel goes below the charts")
    if shots:
        driver.save_screenshot(os.path.join(shots, "monitor-phone.png"))

    # A browser in dark mode: the page keeps its own colours.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    colours = driver.execute_script("""
        const b = getComputedStyle(document.body), t = getComputedStyle(document.querySelector('table'));
        return [b.backgroundColor, b.color, t.backgroundColor];""")
    check(colours == ["rgb(246, 247, 249)", "rgb(28, 36, 48)", "rgb(255, 255, 255)"],
          f"dark mode keeps the page's colours: {colours}")
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    # A laptop and a wide screen: the eight charts without scrolling.
    if shots:
        Select(find("[data-timebase]")).select_by_value("20")
    for w, h, name in [(1280, 800, "monitor.png"), (1920, 1080, "monitor-wide.png")]:
        viewport(w, h)
        inside = driver.execute_script("""
            return [...document.querySelectorAll('[data-channel]')].every((e) => {
              const r = e.getBoundingClientRect();
              return r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.height >= 50;
            });""")
        check(inside, f"at {w} x {h} the eight charts are within the viewport")
        if shots:
            driver.save_screenshot(os.path.join(shots, name))

    # A unit and labels that look like markup are shown as text, wherever
    # the page writes them: no element comes of them.
    with Workspace("viewer-markup-") as marked:
        odd_unit, odd_labels = "<s>V</s>", [f"<b>{c}</b>" for c in range(1, 9)]
        with open(os.path.join(marked.work, "recording.conf"), "w") as f:
            f.write(f"scale = 1\nunit = {odd_unit}\nlabels = {','.join(odd_labels)}\n")
        with Monitor(monitor_bin, marked.work) as shown:
            driver.get(f"http://127.0.0.1:{shown.port}/")
            check(eventually(lambda: text("[data-unit]") == odd_unit, 15), "the markup unit is shown")
            check(eventually(lambda: text('[data-channel="1"] [data-channel-name]') == odd_labels[0], 5),
                  "the markup label is shown")
            written = driver.execute_script("""
                return {options: [...document.querySelectorAll('[data-sensitivity] option')].map((o) => o.text),
                        names: [...document.querySelectorAll('[data-channel-name]')].map((e) => e.textContent),
                        made: document.querySelectorAll('s, [data-channel-name] b').length};""")
            check(f"1 {odd_unit}/div" in written["options"] and written["made"] == 0
                  and set(written["names"]) == set(odd_labels),
                  f"as text in the sensitivity, the names and the tables: {written}")
finally:
    done.set()
    feeder.join()
    if driver is not None:
        driver.quit()
    pipeline.wait(timeout=30)
    monitor.stop()
    ws.remove()

finish("the viewer passed every check")
