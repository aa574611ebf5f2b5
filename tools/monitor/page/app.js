// The monitor's page: the rows, result lines, events and state that the
// server sends ten times a second, handed to the traces (viewer.js, over
// the rows of rows.js), the spectrum (spectrum.js), the results
// (results.js), the list of events (marks.js) and the run at a glance
// (session.js), which draw them. Each module takes what it shows through
// its own functions; none reads another's state.
//
// The protocol (sensor-monitor(1) says the same):
//   GET /api/status  the status object below, alone.
//   GET /api/rows?since=N  {"run": R, "rows": [[sequence, stamp, ch1..ch8], ...]}:
//       the rows of the window after row N of run R.
//   GET /api/history?end=MS&span=MS  {"end", "span", "rows": [[stamp_ms,
//       ch1..ch8], ...] oldest first, "marks": [{"ms", "text"}], "gaps":
//       [{"ms": the first row after the gap, "length_ms"}]}: the rows of the
//       run stamped in (end - span, end], span 1 to 20000; 400 {"error"}
//       for a malformed one.
//   POST /api/marks  {"text": T} as JSON, from this page only (its cookie):
//       200 {"ms", "text"}, the mark written; 400 or 403 {"error": reason}.
//   GET /events  Server-Sent Events, one JSON object a message, ten a second:
//     {"tick": T, "full": bool, "status": {...}, "rows_reset": bool, "rows": [...],
//      "power": {"reset": bool, "lines": [{"block": B, "values": [8 numbers or null]}]},
//      "average": {...}, "marks": {"reset": bool, "events": [{"ms": MS, "text": T}]}}
//     The first message of a stream is full: every row of the window, the
//     power history, the latest events of events.csv, and the constants
//     "rate" (rows a second), "range" ([lowest, highest] sample in counts),
//     "gap_ms" (the longest step between two rows that is no gap),
//     "window_rows", "history_lines", "recent_events" and "labels" (the
//     eight channels' names: recording.conf's labels, else ch1 to ch8).
//     Each later one carries only what came since the one before: new rows
//     (rows_reset when a new run starts them again), new result lines and
//     new events (reset when their file was read again from its start).
//     A stream that falls behind gets a full message again. Lines ":" alone
//     keep a quiet stream alive.
//   status: state ("waiting", "recording", "stalled", "stopped"), recording
//     (a run holds the workspace), unit ("counts" without --unit), scale (one
//     count in the unit, null without --scale; every value sent is in
//     counts), file, run, rows, rows_per_second (over the last 10 s up to
//     now), last_row_age_ms, stalled_ms, gaps, blocks, unreadable_lines,
//     events (the events read), unreadable_events (lines of events.csv that
//     are no event), power, average (numbers, null for an unreadable line),
//     power_text, average_text (as the files write them), run_started_ms,
//     elapsed_ms, bytes_written, disk_free_bytes, seconds_left (each null
//     when unknown) and marks (whether the page may POST marks).
//     /api/status adds labels and last_events (the latest events).
import * as Plot from './plot.js';
import * as Viewer from './viewer.js';
import * as Spectrum from './spectrum.js';
import * as Results from './results.js';
import * as Marks from './marks.js';
import * as Session from './session.js';

const q = Plot.q;

// What the first full message sets: the rows of the window, the power
// lines of the history and the events the page holds.
const limits = { window: 0, history: 0, recent: 0 };

// The sequence of the last row received, and the power lines of the
// history, oldest first: {block, values}.
let lastRow = 0;
let powerHistory = [];

// The latest events, {ms, text}, the latest last.
let heldEvents = [];

function showStatus(s) {
  const badge = q('[data-status]');
  Plot.setText(badge, s.state);
  if (badge.className !== 'badge ' + s.state) badge.className = 'badge ' + s.state;
  const texts = [
    ['[data-stalled-for]', s.stalled_ms === null ? '' : `for ${(s.stalled_ms / 1000).toFixed(1)} s`],
    ['[data-file]', s.file || 'none'],
    ['[data-rows]', String(s.rows)],
    ['[data-rate]', s.rows_per_second.toFixed(1)],
    ['[data-age]', s.last_row_age_ms === null ? 'never' : (s.last_row_age_ms / 1000).toFixed(1) + ' s ago'],
    ['[data-gaps]', String(s.gaps)],
    ['[data-blocks]', String(s.blocks)],
    ['[data-unreadable]', String(s.unreadable_lines)],
    ['[data-unreadable-events]', String(s.unreadable_events)],
    ['[data-unit]', s.unit],
  ];
  for (const [selector, text] of texts) Plot.setText(q(selector), text);
  Viewer.setUnit(s.unit, s.scale);
  Viewer.showMoment();
  Results.show(s);
  Session.show(s);
}

// Takes the stream's format from its first message: the rate, the sample
// range and the gap threshold, and the sizes of what the page holds.
function takeFormat(message) {
  limits.window = message.window_rows;
  limits.history = message.history_lines;
  limits.recent = message.recent_events;
  Plot.setText(q('[data-rate-of]'), ` of ${message.rate}`);
  Plot.setLabels(message.labels);
  Spectrum.setRate(message.rate);
  Viewer.setFormat(message.rate, message.range, message.gap_ms, message.window_rows);
}

// Takes one message of the stream: the events, rows and lines it adds, then
// the status. The events come first, so that a page loaded frozen holds
// them with its first rows.
function take(message) {
  if (message.full) takeFormat(message);
  if (message.marks.reset || message.marks.events.length > 0) {
    heldEvents = (message.marks.reset ? [] : heldEvents).concat(message.marks.events).slice(-limits.recent);
    Viewer.setEvents(heldEvents);
    Marks.show(heldEvents);
  }
  if (message.rows_reset) {
    lastRow = 0;
    Viewer.clear();
  }
  const fresh = message.rows.filter((r) => r[0] > lastRow).slice(-limits.window);
  if (fresh.length > 0) lastRow = fresh[fresh.length - 1][0];
  Viewer.addRows(fresh);
  if (message.power.reset) powerHistory = [];
  const lastBlock = powerHistory.length > 0 ? powerHistory[powerHistory.length - 1].block : 0;
  powerHistory = powerHistory.concat(message.power.lines.filter((l) => l.block > lastBlock));
  if (powerHistory.length > limits.history) powerHistory = powerHistory.slice(powerHistory.length - limits.history);
  shownStatus = message.status;
  Results.setHistory(powerHistory);
}

// The status texts change at most every STATUS_MS, the latest status
// written at the end: a reader cannot follow them faster, and each change
// costs the page a new layout. The tick of the message whose status was
// written last is the body's data-tick, once what it changed is drawn.
const STATUS_MS = 500;
let shownStatus = null;
let lastTick = -1;
let statusAt = -Infinity;
let statusLater = 0;

function writeStatus() {
  clearTimeout(statusLater);
  statusLater = 0;
  statusAt = performance.now();
  showStatus(shownStatus);
  document.body.setAttribute('data-tick', String(lastTick));
}

// After a message: its status written in the frame that draws it once
// STATUS_MS have passed since the last was written; should no message
// come for a while, the latest is written then.
function statusTaken() {
  if (performance.now() - statusAt >= STATUS_MS) Plot.schedule(writeStatus);
  else if (statusLater === 0) statusLater = setTimeout(() => Plot.schedule(writeStatus), 2 * STATUS_MS);
}

function listen() {
  const stream = new EventSource('/events');
  stream.onmessage = (event) => {
    const message = JSON.parse(event.data);
    take(message);
    lastTick = message.tick;
    statusTaken();
  };
}

// What a test of the page reads, without reaching into the modules.
window.sensorMonitor = Object.freeze({
  view: Viewer.view,
  marks: Viewer.marks,
  sequences: Viewer.sequences,
  version: Viewer.version,
  timebase: Viewer.timebase,
  held: () => Viewer.held().n,
  powerHistory: () => powerHistory.length,
});

Viewer.start();
Results.build();
Spectrum.start();
Session.start();
listen();
