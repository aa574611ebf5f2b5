// The monitor's page: eight strip charts of the last 10 s, drawn on plain
// canvases from the rows that the server sends ten times a second.
//
// The protocol (sensor-monitor(1) says the same):
//   GET /api/status  the status object below, alone.
//   GET /api/rows?since=N  {"run": R, "rows": [[sequence, stamp, ch1..ch8], ...]}:
//       the rows of the window after row N of run R.
//   GET /events  Server-Sent Events, one JSON object a message, ten a second:
//     {"tick": T, "full": bool, "status": {...}, "rows_reset": bool, "rows": [...],
//      "power": {"reset": bool, "lines": [{"block": B, "values": [8 numbers or null]}]},
//      "average": {...}}
//     The first message of a stream is full: every row of the window, the
//     power history, and the constants "rate", "window_rows" and
//     "history_lines". Each later one carries only what came since the one
//     before: new rows (rows_reset when a new run starts them again) and new
//     result lines (reset when a result file was read again from its start).
//     A stream that falls behind gets a full message again. Lines ":" alone
//     keep a quiet stream alive.
//   status: state ("waiting", "recording", "stalled", "stopped"), recording
//     (a run holds the workspace), file, run, rows, rows_per_second (over the
//     last 10 s up to now), last_row_age_ms, stalled_ms, gaps, blocks,
//     unreadable_lines, power, average (numbers, null for an unreadable line),
//     power_text, average_text (as the files write them).
'use strict';

// Set by the first full message.
let RATE = 250;
let WINDOW = 2500;
let HISTORY = 600;
const RAIL_HIGH = 8388607;
const RAIL_LOW = -8388608;
const colors = ['#8e44ad', '#16a085', '#2980b9', '#d35400', '#c0a000', '#2c3e50', '#c0392b', '#222222'];

// The rows of the window, oldest first: [sequence, stamp, ch1 ... ch8].
let rows = [];
// The power lines of the history, oldest first: {block, values}.
let powerHistory = [];

const q = (selector) => document.querySelector(selector);
const charts = [];

function buildCharts() {
  const holder = q('[data-charts]');
  const results = q('[data-results]');
  for (let c = 1; c <= 8; c++) {
    const chart = document.createElement('div');
    chart.className = 'chart';
    chart.setAttribute('data-channel', String(c));
    chart.innerHTML =
      `<div class="head"><span class="name">ch${c}</span>` +
      `<span>latest <b data-latest-channel="${c}">-</b></span>` +
      `<span>min <b data-min-channel="${c}">-</b></span>` +
      `<span>max <b data-max-channel="${c}">-</b></span>` +
      `<span class="flag" data-flag-channel="${c}"></span></div>` +
      `<canvas width="1200" height="64"></canvas>`;
    holder.appendChild(chart);
    charts.push({ element: chart, canvas: chart.querySelector('canvas') });
    const row = document.createElement('tr');
    row.innerHTML = `<td>${c}</td><td data-power-channel="${c}"></td><td data-average-channel="${c}"></td>`;
    results.appendChild(row);
  }
}

// A first-order high-pass, then a notch (biquad): the display only.
function filtered(values) {
  const cutoff = Number(q('[data-highpass]').value);
  const notch = Number(q('[data-notch]').value);
  let out = values;
  if (cutoff > 0) {
    const dt = 1 / RATE;
    const rc = 1 / (2 * Math.PI * cutoff);
    const a = rc / (rc + dt);
    const y = new Float64Array(out.length);
    for (let i = 1; i < out.length; i++) {
      y[i] = a * (y[i - 1] + out[i] - out[i - 1]);
    }
    out = y;
  }
  if (notch > 0 && notch < RATE / 2) {
    const w = 2 * Math.PI * notch / RATE;
    const alpha = Math.sin(w) / (2 * 30);
    const cos = Math.cos(w);
    const a0 = 1 + alpha;
    const b0 = 1 / a0, b1 = -2 * cos / a0, b2 = 1 / a0, a1 = -2 * cos / a0, a2 = (1 - alpha) / a0;
    const y = new Float64Array(out.length);
    let x1 = out[0] || 0, x2 = x1, y1 = x1, y2 = x1;
    for (let i = 0; i < out.length; i++) {
      const x = out[i];
      const v = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1; x1 = x; y2 = y1; y1 = v;
      y[i] = v;
    }
    out = y;
  }
  return out;
}

// What is wrong with a channel, from its unfiltered values.
function flagOf(values) {
  if (values.length === 0) return '';
  let min = Infinity, max = -Infinity, railed = false;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
    if (v === RAIL_HIGH || v === RAIL_LOW) railed = true;
  }
  if (railed) return 'railed';
  if (max === 0 && min === 0) return 'silent';
  if (values.length > 1 && max === min) return 'flat';
  return '';
}

function drawChart(chart, values, color) {
  const canvas = chart.canvas;
  const g = canvas.getContext('2d');
  const width = canvas.width, height = canvas.height;
  g.clearRect(0, 0, width, height);
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, width, height);
  if (values.length === 0) return;
  let low, high;
  if (q('[data-fixed-scale]').checked) {
    low = RAIL_LOW; high = RAIL_HIGH;
  } else {
    low = Infinity; high = -Infinity;
    for (const v of values) { if (v < low) low = v; if (v > high) high = v; }
    if (low === high) { low -= 1; high += 1; }
  }
  const y = (v) => height - 2 - (v - low) / (high - low) * (height - 4);
  g.strokeStyle = color;
  g.lineWidth = 1;
  g.beginPath();
  // One vertical stroke a pixel column: its lowest and highest values.
  const perColumn = WINDOW / width;
  const offset = WINDOW - values.length;
  let previous = null;
  for (let x = 0; x < width; x++) {
    const from = Math.floor(x * perColumn) - offset;
    const to = Math.floor((x + 1) * perColumn) - offset;
    if (to <= 0 || from >= values.length) continue;
    // The stroke starts where the column before ended, so the trace joins.
    let lo = previous === null ? Infinity : previous, hi = previous === null ? -Infinity : previous;
    for (let i = Math.max(from, 0); i < Math.min(to, values.length); i++) {
      if (values[i] < lo) lo = values[i];
      if (values[i] > hi) hi = values[i];
    }
    previous = values[Math.min(to, values.length) - 1];
    g.moveTo(x + 0.5, y(hi));
    g.lineTo(x + 0.5, y(lo) + 0.5);
  }
  g.stroke();
}

function drawHistory(history) {
  const canvas = q('[data-power-history]');
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  // Unreadable lines have no values: they are left out of the chart.
  history = history.filter((line) => line.values[0] !== null).map((line) => line.values);
  if (history.length === 0) return;
  // Each channel on its own log scale, so that all eight show.
  for (let c = 0; c < 8; c++) {
    const logs = history.map((line) => Math.log10(Math.max(line[c] || 0, 1e-9)));
    let low = Math.min(...logs), high = Math.max(...logs);
    if (high - low < 1e-9) { low -= 1; high += 1; }
    g.strokeStyle = colors[c];
    g.beginPath();
    logs.forEach((v, i) => {
      const x = history.length === 1 ? canvas.width / 2 : i / (history.length - 1) * (canvas.width - 4) + 2;
      const yv = canvas.height - 2 - (v - low) / (high - low) * (canvas.height - 4);
      if (i === 0) g.moveTo(x, yv); else g.lineTo(x, yv);
    });
    if (history.length === 1) g.arc(canvas.width / 2, canvas.height / 2, 2, 0, 2 * Math.PI);
    g.stroke();
  }
}

function showStatus(s) {
  const badge = q('[data-status]');
  badge.textContent = s.state;
  badge.className = 'badge ' + s.state;
  q('[data-stalled-for]').textContent = s.stalled_ms === null ? '' : `for ${(s.stalled_ms / 1000).toFixed(1)} s`;
  q('[data-file]').textContent = s.file || 'none';
  q('[data-rows]').textContent = String(s.rows);
  q('[data-rate]').textContent = s.rows_per_second.toFixed(1);
  q('[data-age]').textContent = s.last_row_age_ms === null ? 'never' : (s.last_row_age_ms / 1000).toFixed(1) + ' s ago';
  q('[data-gaps]').textContent = String(s.gaps);
  q('[data-blocks]').textContent = String(s.blocks);
  q('[data-unreadable]').textContent = String(s.unreadable_lines);
  for (let c = 1; c <= 8; c++) {
    q(`[data-power-channel="${c}"]`).textContent = s.power_text[c - 1] ?? (s.power_text.length ? 'unreadable' : '');
    q(`[data-average-channel="${c}"]`).textContent =
      s.average_text[c - 1] ?? (s.average_text.length ? 'unreadable' : '');
  }
}

function draw() {
  for (let c = 1; c <= 8; c++) {
    const raw = rows.map((r) => r[c + 1]);
    const chart = charts[c - 1];
    chart.element.querySelector(`[data-flag-channel="${c}"]`).textContent = flagOf(raw);
    if (raw.length > 0) {
      chart.element.querySelector(`[data-latest-channel="${c}"]`).textContent = String(raw[raw.length - 1]);
      chart.element.querySelector(`[data-min-channel="${c}"]`).textContent = String(Math.min(...raw));
      chart.element.querySelector(`[data-max-channel="${c}"]`).textContent = String(Math.max(...raw));
    }
    drawChart(chart, filtered(raw), colors[c - 1]);
  }
}

// Takes one message of the stream: the rows and lines it adds, then the
// status.
function take(message) {
  if (message.full) {
    RATE = message.rate;
    WINDOW = message.window_rows;
    HISTORY = message.history_lines;
  }
  if (message.rows_reset) rows = [];
  const lastRow = rows.length > 0 ? rows[rows.length - 1][0] : 0;
  rows = rows.concat(message.rows.filter((r) => r[0] > lastRow));
  if (rows.length > WINDOW) rows = rows.slice(rows.length - WINDOW);
  if (message.power.reset) powerHistory = [];
  const lastBlock = powerHistory.length > 0 ? powerHistory[powerHistory.length - 1].block : 0;
  powerHistory = powerHistory.concat(message.power.lines.filter((l) => l.block > lastBlock));
  if (powerHistory.length > HISTORY) powerHistory = powerHistory.slice(powerHistory.length - HISTORY);
  showStatus(message.status);
}

function listen() {
  const events = new EventSource('/events');
  events.onmessage = (event) => {
    take(JSON.parse(event.data));
    draw();
    drawHistory(powerHistory);
  };
}

buildCharts();
listen();
