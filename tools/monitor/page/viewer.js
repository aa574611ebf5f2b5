// The traces: the last 20 s of rows kept, the chosen time base drawn by
// each row's time with its gaps broken and labelled, the events marked
// across them at their wall-clock time, each channel on a y-scale in the
// unit, a sensitivity and a time base to choose, freeze and hide kept in the
// URL's fragment. Drawn at the next animation frame, only when something
// changed. The rate, the sample range, the gap threshold and the rows kept
// are the stream's, from its first message (setFormat).
import * as Plot from './plot.js';

const q = Plot.q;
const DIVISIONS = 4;
const GUTTER = 48;  // CSS pixels left of each trace for its scale's labels
const TICKS = { 2: 0.5, 5: 1, 10: 2, 20: 5 };
const MARK = '#d0108a';  // the colour of an event's line and text
const MARK_TEXT = 40;    // the characters of an event's text written on the traces

// The stream's format: rows a second, the lowest and highest sample in
// counts, the longest step between two rows that is no gap, in ms, and the
// rows kept. Nothing is kept or drawn before the stream tells them.
const format = { rate: 0, low: 0, high: 0, gapMs: 0, kept: 0 };

// A ring of `kept` rows: each row's own time in seconds, the gap before it
// (0 when none) and its eight samples in counts.
function ringOf(kept) {
  return {
    start: 0,
    count: 0,
    time: new Float64Array(kept),
    gap: new Float64Array(kept),
    stamp: new Int32Array(kept),
    sequence: new Float64Array(kept),
    values: Array.from({ length: 8 }, () => new Float64Array(kept)),
  };
}

// The rows kept.
let ring = ringOf(0);
let KEPT = 0;

const state = { timebase: 10, sensitivity: 'auto', frozen: false, hidden: new Set() };
let frozenRing = null;
let events = [];  // the events the page holds, {ms, text}, the latest last
let frozenEvents = [];
let drawnMarks = [];  // the events drawn, {ms, text, x}: x in CSS pixels of a chart's canvas
let changes = 0;  // grows with every change of what is drawn
let drawnVersion = 0;  // `changes` at the last drawing
const charts = [];

// Takes the stream's format from its first message: `rate` rows a second,
// `range` [lowest, highest] sample in counts, `gapMs` the longest step that
// is no gap, `kept` the rows the page holds. A new size of the window
// forgets the rows held.
export function setFormat(rate, range, gapMs, kept) {
  Object.assign(format, { rate, low: range ? range[0] : -Infinity, high: range ? range[1] : Infinity, gapMs, kept });
  if (kept !== KEPT) {
    KEPT = kept;
    ring = ringOf(kept);
    frozenRing = null;
  }
  if (Plot.setRange(range)) fillSensitivity();
  changed();
}

// Forgets every row: a new run starts.
export function clear() {
  ring.start = 0;
  ring.count = 0;
  changed();
}

// Appends rows [sequence, stamp, ch1 … ch8]. Within a stretch rows are a
// sample period apart (the board's own clock: the stamps only tell when a
// frame reached the computer); two rows more than 1 s apart by their
// stamps are a gap of that length.
export function addRows(rows) {
  if (KEPT === 0) return;
  for (const row of rows) {
    const last = (ring.start + ring.count - 1) % KEPT;
    let time = 0, gap = 0;
    if (ring.count > 0) {
      const ms = (row[1] - ring.stamp[last]) | 0;
      gap = ms > format.gapMs ? ms / 1000 : 0;
      time = ring.time[last] + (gap > 0 ? gap : 1 / format.rate);
    }
    let at = ring.start;
    if (ring.count < KEPT) {
      at = (ring.start + ring.count++) % KEPT;
    } else {
      ring.start = (ring.start + 1) % KEPT;
    }
    ring.time[at] = time;
    ring.gap[at] = gap;
    ring.stamp[at] = row[1];
    ring.sequence[at] = row[0];
    for (let c = 0; c < 8; c++) ring.values[c][at] = row[c + 2];
  }
  if (rows.length > 0) changed();
}

// The rows of `source` (a ring) in its last `seconds`, oldest first.
function linear(source, seconds) {
  const newest = source.count > 0 ? source.time[(source.start + source.count - 1) % KEPT] : 0;
  let first = 0;
  while (first < source.count && source.time[(source.start + first) % KEPT] < newest - seconds) first++;
  const n = source.count - first;
  const view = { n, newest, time: new Float64Array(n), gap: new Float64Array(n), stamp: new Int32Array(n), values: [] };
  for (let c = 0; c < 8; c++) view.values.push(new Float64Array(n));
  for (let i = 0; i < n; i++) {
    const at = (source.start + first + i) % KEPT;
    view.time[i] = source.time[at];
    view.gap[i] = i === 0 ? 0 : source.gap[at];
    view.stamp[i] = source.stamp[at];
    for (let c = 0; c < 8; c++) view.values[c][i] = source.values[c][at];
  }
  return view;
}

// A copy of the ring as it is: what freeze holds while rows arrive.
function copyRing() {
  return {
    start: ring.start, count: ring.count, time: ring.time.slice(), gap: ring.gap.slice(), stamp: ring.stamp.slice(),
    values: ring.values.map((values) => values.slice()),
  };
}

// What is drawn: the rows of the time base, of the live ring or of the
// copy that freeze holds.
export function view() {
  return linear(held() ? frozenRing : ring, state.timebase);
}

function held() {
  return state.frozen && frozenRing !== null;
}

// Freeze holds the rows and the events as they are.
function hold() {
  frozenRing = copyRing();
  frozenEvents = events;
}

// The time on the drawn axis of the wall-clock `ms`: the time of the last
// row stamped at or before it, plus the milliseconds since that stamp
// (the stamps keep the low 32 bits of the same clock). Null when it is
// before the first row drawn.
function timeOf(v, ms) {
  const since = (i) => ((ms | 0) - v.stamp[i]) | 0;
  if (v.n === 0 || since(0) < 0) return null;
  let low = 0, high = v.n - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (since(middle) >= 0) low = middle; else high = middle - 1;
  }
  return v.time[low] + since(low) / 1000;
}

// The events of `list` inside the drawn window, each with its x in a
// chart `width` wide.
function placeMarks(v, list, width) {
  const placed = [];
  for (const event of list) {
    const time = timeOf(v, event.ms);
    if (time === null || time > v.newest) continue;
    const x = xOf(time, v.newest, width);
    if (x >= 0) placed.push({ ms: event.ms, text: event.text, x: Math.min(x, width - 1) });
  }
  return placed;
}

// Draws each placed event as a line across the chart, with its text when
// `withText` (the top chart): on a light ground, on the first of a few
// lines of text where it overlaps no text before it.
function drawMarks(g, marks, width, height, withText) {
  g.strokeStyle = MARK;
  g.lineWidth = 1;
  g.beginPath();
  for (const m of marks) {
    const x = Math.round(m.x) + 0.5;
    g.moveTo(x, 0);
    g.lineTo(x, height);
  }
  g.stroke();
  if (!withText) return;
  const ends = Array(Math.max(1, Math.min(3, Math.floor(height / 14)))).fill(-Infinity);
  for (const m of [...marks].sort((a, b) => a.x - b.x)) {
    const text = m.text.length > MARK_TEXT ? m.text.slice(0, MARK_TEXT - 1) + '…' : m.text;
    const w = g.measureText(text).width;
    const left = m.x + 3 + w <= width ? m.x + 3 : Math.max(0, m.x - 3 - w);
    let line = ends.findIndex((end) => end < left);
    if (line < 0) line = ends.indexOf(Math.min(...ends));
    ends[line] = left + w + 4;
    g.fillStyle = 'rgba(255, 255, 255, 0.8)';
    g.fillRect(left - 1, 14 * line + 1, w + 2, 14);
    g.fillStyle = MARK;
    g.fillText(text, left, 14 * line + 12);
  }
}

// A first-order high-pass, then a notch (biquad): the display only.
function filtered(values) {
  const cutoff = Number(q('[data-highpass]').value);
  const notch = Number(q('[data-notch]').value);
  let out = values;
  if (cutoff > 0) {
    const dt = 1 / format.rate;
    const rc = 1 / (2 * Math.PI * cutoff);
    const a = rc / (rc + dt);
    const y = new Float64Array(out.length);
    for (let i = 1; i < out.length; i++) y[i] = a * (y[i - 1] + out[i] - out[i - 1]);
    out = y;
  }
  if (notch > 0 && notch < format.rate / 2) {
    const w = 2 * Math.PI * notch / format.rate;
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

function filterOn() {
  return Number(q('[data-highpass]').value) > 0 || Number(q('[data-notch]').value) > 0;
}

// What is wrong with a channel, from its unfiltered values.
function flagOf(values) {
  if (values.length === 0) return '';
  let min = Infinity, max = -Infinity, railed = false;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
    if (v === format.high || v === format.low) railed = true;
  }
  if (railed) return 'railed';
  if (max === 0 && min === 0) return 'silent';
  if (values.length > 1 && max === min) return 'flat';
  return '';
}

// The k-th smallest of `a`, which it reorders (Hoare's selection): linear
// on average, where a sort would be n log n.
function select(a, k) {
  let low = 0, high = a.length - 1;
  while (low < high) {
    const pivot = a[(low + high) >> 1];
    let i = low, j = high;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        const t = a[i]; a[i] = a[j]; a[j] = t;
        i++; j--;
      }
    }
    if (k <= j) high = j;
    else if (k >= i) low = i;
    else break;
  }
  return a[k];
}

// The 1st and 99th percentiles of `values`: a single spike moves neither.
function percentiles(values) {
  if (values.length === 0) return { low: 0, high: 0 };
  const copy = Float64Array.from(values);
  const at = (p) => select(copy, Math.min(copy.length - 1, Math.floor(p * (copy.length - 1) + 0.5)));
  return { low: at(0.01), high: at(0.99) };
}

// The bottom and top of each channel's chart in counts, as the
// sensitivity gives them: its own percentiles with a margin, the widest
// channel's span for all, or the chosen units per division; the last two
// centred on each channel's own middle.
function ranges(spreads) {
  const fixed = Number(state.sensitivity);
  let widest = 0;
  spreads.forEach((s, c) => { if (!state.hidden.has(c + 1) && s) widest = Math.max(widest, s.high - s.low); });
  return spreads.map((s) => {
    if (!s) return null;
    const middle = (s.low + s.high) / 2;
    if (fixed > 0) {
      const span = fixed * DIVISIONS / Plot.scale();
      return { low: middle - span / 2, high: middle + span / 2 };
    }
    const span = Math.max(1.2 * (state.sensitivity === 'common' ? widest : s.high - s.low), 4);
    return { low: middle - span / 2, high: middle + span / 2 };
  });
}

function buildCharts() {
  const holder = q('[data-charts]');
  const hides = q('[data-hides]');
  for (let c = 1; c <= 8; c++) {
    const chart = document.createElement('div');
    chart.className = 'chart';
    chart.setAttribute('data-channel', String(c));
    chart.innerHTML =
      `<div class="head"><b class="name" style="color:${Plot.colors[c - 1]}"></b>` +
      `<span>latest <b data-latest-channel="${c}">-</b></span>` +
      `<span>min <b data-min-channel="${c}">-</b></span>` +
      `<span>max <b data-max-channel="${c}">-</b></span>` +
      `<span class="scale" data-scale-channel="${c}"></span>` +
      `<span class="flag" data-flag-channel="${c}"></span></div>` +
      `<canvas></canvas>`;
    chart.querySelector('.name').append(Plot.nameOf(c));
    holder.insertBefore(chart, q('[data-time-axis]'));
    charts.push({
      element: chart,
      canvas: chart.querySelector('canvas'),
      latest: chart.querySelector('[data-latest-channel]'),
      min: chart.querySelector('[data-min-channel]'),
      max: chart.querySelector('[data-max-channel]'),
      scale: chart.querySelector('[data-scale-channel]'),
      flag: chart.querySelector('[data-flag-channel]'),
    });
    const hide = document.createElement('label');
    hide.innerHTML = `<input type="checkbox" data-hide-channel="${c}"> `;
    hide.append(Plot.nameOf(c));
    hides.appendChild(hide);
  }
}

// The x of a time in a chart `width` wide: the newest row at the right.
function xOf(time, newest, width) {
  return width * (1 - (newest - time) / state.timebase);
}

// Draws the trace of one channel: one vertical stroke a pixel column,
// from the lowest to the highest value in it, broken at every gap.
function drawTrace(g, v, values, range, width, height, color) {
  const y = (value) => height - (value - range.low) / (range.high - range.low) * height;
  g.strokeStyle = color;
  g.lineWidth = 1;
  g.beginPath();
  let column = -1, lo = 0, hi = 0;
  const flush = () => {
    if (column >= 0) {
      g.moveTo(column + 0.5, y(hi));
      g.lineTo(column + 0.5, y(lo) + 0.5);
    }
  };
  for (let i = 0; i < v.n; i++) {
    const x = Math.floor(xOf(v.time[i], v.newest, width));
    if (x < 0) continue;
    const value = values[i];
    if (v.gap[i] > 0) {
      flush();
      column = -1;
    }
    if (x !== column) {
      flush();
      // The stroke starts where the column before ended, so the trace joins.
      const joined = column >= 0 && i > 0;
      lo = joined ? Math.min(values[i - 1], value) : value;
      hi = joined ? Math.max(values[i - 1], value) : value;
      column = Math.min(x, width - 1);
    } else {
      if (value < lo) lo = value;
      if (value > hi) hi = value;
    }
  }
  flush();
  g.stroke();
}

// Shades each gap and writes its length on it; returns what was drawn.
function drawGaps(g, v, width, height) {
  const drawn = [];
  for (let i = 1; i < v.n; i++) {
    if (v.gap[i] <= 0) continue;
    const from = Math.max(0, xOf(v.time[i - 1], v.newest, width));
    const to = xOf(v.time[i], v.newest, width);
    if (to <= 0) continue;
    const label = `${v.gap[i].toFixed(1)} s`;
    g.fillStyle = '#f3e3e3';
    g.fillRect(from, 0, to - from, height);
    g.fillStyle = '#a03030';
    g.fillText(label, (from + to) / 2 - g.measureText(label).width / 2, height / 2 + 4);
    drawn.push({ from: Math.round(from + GUTTER), to: Math.round(to + GUTTER), label });
  }
  return drawn;
}

function drawGrid(g, width, height) {
  g.strokeStyle = Plot.grid;
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(0.5, 0);
  g.lineTo(0.5, height);
  for (let d = 1; d < DIVISIONS; d++) {
    const y = Math.round(d * height / DIVISIONS) + 0.5;
    g.moveTo(0, y);
    g.lineTo(width, y);
  }
  const tick = TICKS[state.timebase];
  for (let t = tick; t < state.timebase; t += tick) {
    const x = Math.round(width * (1 - t / state.timebase)) + 0.5;
    g.moveTo(x, 0);
    g.lineTo(x, height);
  }
  g.stroke();
}

function scaleText(range) {
  const fixed = Number(state.sensitivity);
  if (fixed > 0) return `${Plot.significant(fixed, 3)} ${Plot.unit()}/div`;
  const low = range.low * Plot.scale(), high = range.high * Plot.scale();
  return `${Plot.significant(low, 3)} to ${Plot.significant(high, 3)} ${Plot.unit()}`;
}

function drawAxis() {
  const axis = q('[data-time-axis]');
  const tick = TICKS[state.timebase];
  const labels = [];
  for (let t = state.timebase; t >= -1e-9; t -= tick) {
    const left = 100 * (1 - t / state.timebase);
    labels.push(`<span style="left:${left}%">${t === 0 ? 0 : -Number(t.toFixed(1))} s</span>`);
  }
  axis.innerHTML = labels.join('');
}

function draw() {
  drawnVersion = changes;
  const v = view();
  const shown = v.values.map((values) => filtered(values));
  const spreads = shown.map((values, c) => (state.hidden.has(c + 1) || v.n === 0 ? null : percentiles(values)));
  const chartRanges = ranges(spreads);
  const describe = filterOn() ? (x) => Plot.significant(x * Plot.scale(), 4) : Plot.sample;
  // Every box is measured before any text is written: one layout a drawing.
  charts.forEach((chart, c) => { chart.element.hidden = state.hidden.has(c + 1); });
  const boxes = charts.map((chart) => (chart.element.hidden ? null : Plot.boxOf(chart.canvas)));
  const texts = [];
  let marks = null;
  charts.forEach((chart, c) => {
    if (boxes[c] === null) return;
    const { g, height, width: full } = Plot.fit(chart.canvas, boxes[c]);
    const width = full - GUTTER;
    g.translate(GUTTER, 0);
    drawGrid(g, width, height);
    const gaps = JSON.stringify(drawGaps(g, v, width, height));
    if (chart.canvas.getAttribute('data-gaps') !== gaps) chart.canvas.setAttribute('data-gaps', gaps);
    texts.push([chart.flag, flagOf(v.values[c])]);
    if (v.n === 0) return;
    const range = chartRanges[c];
    drawTrace(g, v, shown[c], range, width, height, Plot.colors[c]);
    const first = marks === null;
    if (first) marks = placeMarks(v, held() ? frozenEvents : events, width);
    drawMarks(g, marks, width, height, first);
    g.fillStyle = Plot.ink;
    g.fillText(Plot.significant(range.high * Plot.scale(), 3), 3 - GUTTER, 12);
    g.fillText(Plot.significant(range.low * Plot.scale(), 3), 3 - GUTTER, height - 3);
    let min = Infinity, max = -Infinity;
    for (const x of shown[c]) { if (x < min) min = x; if (x > max) max = x; }
    texts.push([chart.latest, Plot.sample(v.values[c][v.n - 1])], [chart.min, describe(min)],
      [chart.max, describe(max)], [chart.scale, scaleText(range)]);
  });
  for (const [element, text] of texts) Plot.setText(element, text);
  q('[data-charts]').setAttribute('data-version', String(drawnVersion));
  drawnMarks = (marks || []).map((m) => ({ ms: m.ms, text: m.text, x: Math.round(m.x) + GUTTER }));
}

// New rows: drawn unless freeze holds the drawing. A page loaded frozen
// holds the first rows it gets.
function changed() {
  if (state.frozen && (frozenRing !== null || ring.count === 0)) return;
  if (state.frozen) hold();
  changes++;
  redraw();
}

// Asks for a drawing at the next animation frame.
function redraw() {
  Plot.schedule(draw);
}

// Writes the page state into the URL's fragment, so that a reload keeps it.
function remember() {
  const p = new URLSearchParams();
  p.set('timebase', String(state.timebase));
  p.set('sensitivity', state.sensitivity);
  if (state.frozen) p.set('freeze', '1');
  if (state.hidden.size > 0) p.set('hide', [...state.hidden].sort().join(','));
  history.replaceState(null, '', '#' + p.toString());
}

function recall() {
  const p = new URLSearchParams(location.hash.slice(1));
  if (TICKS[Number(p.get('timebase'))]) state.timebase = Number(p.get('timebase'));
  const s = p.get('sensitivity');
  if (s === 'auto' || s === 'common' || Number(s) > 0) state.sensitivity = s;
  state.frozen = p.get('freeze') === '1';
  for (const c of (p.get('hide') || '').split(',')) {
    if (Number(c) >= 1 && Number(c) <= 8) state.hidden.add(Number(c));
  }
}

// The sensitivity's choices for the unit shown: per channel, one for all,
// and the steps of the unit per division. The unit comes from the server
// and is set as text, never read as markup.
function fillSensitivity() {
  const select = q('[data-sensitivity]');
  const options = [new Option('auto per channel', 'auto'), new Option('one scale for all', 'common')];
  for (const step of Plot.steps()) options.push(new Option(`${step} ${Plot.unit()}/div`, String(step)));
  select.replaceChildren(...options);
  if (![...select.options].some((o) => o.value === state.sensitivity)) state.sensitivity = 'auto';
  select.value = state.sensitivity;
}

function showFreeze() {
  const button = q('[data-freeze]');
  button.textContent = state.frozen ? 'resume' : 'freeze';
  button.setAttribute('aria-pressed', String(state.frozen));
}

function control(selector, event, act) {
  q(selector).addEventListener(event, (e) => {
    act(e.target);
    remember();
    changes++;
    redraw();
  });
}

export function start() {
  buildCharts();
  recall();
  fillSensitivity();
  q('[data-timebase]').value = String(state.timebase);
  for (const c of state.hidden) q(`[data-hide-channel="${c}"]`).checked = true;
  showFreeze();
  drawAxis();
  control('[data-timebase]', 'change', (t) => { state.timebase = Number(t.value); drawAxis(); });
  control('[data-sensitivity]', 'change', (t) => { state.sensitivity = t.value; });
  control('[data-highpass]', 'change', () => {});
  control('[data-notch]', 'change', () => {});
  control('[data-hides]', 'change', (t) => {
    const c = Number(t.getAttribute('data-hide-channel'));
    if (t.checked) state.hidden.add(c); else state.hidden.delete(c);
  });
  control('[data-freeze]', 'click', () => {
    state.frozen = !state.frozen;
    if (state.frozen) hold(); else frozenRing = null;
    showFreeze();
  });
  new ResizeObserver(redraw).observe(q('[data-charts]'));
}

// Takes the unit of /api/status; the sensitivity's steps follow it.
export function setUnit(unit, scale) {
  if (Plot.setUnit(unit, scale)) {
    fillSensitivity();
    changes++;
    redraw();
  }
}

// Takes the events the page holds, {ms, text}, the latest last: drawn
// unless freeze holds the drawing.
export function setEvents(list) {
  events = list;
  changed();
}

// The events drawn at the last drawing, {ms, text, x}: x is the pixel
// column of the line in a chart's canvas, in CSS pixels.
export function marks() {
  return drawnMarks;
}

// The sequence numbers of the rows kept, oldest first.
export function sequences() {
  return Array.from({ length: ring.count }, (_, i) => ring.sequence[(ring.start + i) % KEPT]);
}

// The number of the last drawing: it grows with every change drawn, and
// the charts' holder carries it as data-version.
export function version() {
  return drawnVersion;
}

// The time base in seconds.
export function timebase() {
  return state.timebase;
}

// Whether channel `c` (from 1) is hidden.
export function hidden(c) {
  return state.hidden.has(c);
}
