// The traces: the rows of the chosen time base, live, frozen or from an
// earlier moment of the run, each pixel column drawing the span of its
// samples joined to the columns beside it, broken at every gap and the
// gap labelled; the events marked across them at their wall-clock time;
// each channel on a y-scale in the unit; a sensitivity, a time base,
// filters, a position and freeze to choose, kept in the URL's fragment.
// Drawn at the next animation frame after something changed, never more.
import * as Plot from './plot.js';
import * as Rows from './rows.js';

const q = Plot.q;
const DIVISIONS = 4;
const GUTTER = 48;  // CSS pixels left of each trace for its scale's labels
const TICKS = { 2: 0.5, 5: 1, 10: 2, 20: 5 };
const MARK = '#d0108a';  // the colour of an event's line and text
const MARK_TEXT = 40;    // the characters of an event's text written on the traces
const TEXT_LINE = 14;    // CSS pixels of a line of text on the traces
const LONGEST_SPAN_MS = 20000;  // the most that one request of older rows asks for

const defaults = { timebase: 10, sensitivity: 'auto', frozen: false, hidden: [], highpass: '0', notch: '0' };
const state = { ...defaults, hidden: new Set() };

let ring = new Rows.Ring(0);
let events = [];  // the events the page holds, {ms, text}, the latest last

// What freeze holds: the rows and events as they were, and when.
let frozen = null;  // {set, events, ms}

// An earlier moment of the run: the seconds before now asked for, the
// wall-clock end asked of the server, and its answer once it came.
const past = { seconds: 0, end: 0, set: null, events: [], note: '', asked: 0 };

let drawnMarks = [];  // the events drawn, {ms, text, x, text_left, text_right, line}
let changes = 0;      // grows with every change of what is drawn
let drawnVersion = 0; // `changes` at the last drawing
const listeners = [];
const charts = [];
let axisEnd = null;   // the time axis's right-hand label
let filterCache = { set: null, key: '', values: null };

// Takes the stream's format from its first message: `rate` rows a second,
// `range` [lowest, highest] sample in counts, `gapMs` the longest step that
// is no gap, `kept` the rows the page holds. A new size of the window
// forgets the rows held.
export function setFormat(rate, range, gapMs, kept) {
  Rows.setFormat(rate, range, gapMs);
  if (kept !== ring.kept) {
    ring = new Rows.Ring(kept);
    frozen = null;
  }
  if (Plot.setRange(range)) fillSensitivity();
  changed(true);
}

// Forgets every row: a new run starts.
export function clear() {
  ring.clear();
  if (liveDrawn()) changed(true);
}

// Appends rows [sequence, stamp, ch1 … ch8] to the live window.
export function addRows(rows) {
  if (ring.kept === 0 || rows.length === 0) return;
  ring.add(rows, Date.now());
  if (liveDrawn()) changed();
}

// Whether live rows and events change the drawing: neither freeze nor an
// earlier moment holds it.
function liveDrawn() {
  return past.seconds === 0 && frozen === null;
}

// Takes the events the page holds, {ms, text}, the latest last.
export function setEvents(list) {
  events = list;
  if (liveDrawn()) changed();
}

// The rows drawn, whole: those of an earlier moment, of freeze, or live.
function shownSet() {
  if (past.seconds > 0) return past.set || Rows.setOfHistory([], []);
  if (frozen !== null) return frozen.set;
  return ring.all();
}

function shownEvents() {
  if (past.seconds > 0) return past.events;
  return frozen !== null ? frozen.events : events;
}

// The rows of the whole shown set that the page holds (up to the live
// window), unfiltered: what the mains level is read over.
export function held() {
  return shownSet();
}

// The rows of the time base that are drawn, unfiltered: {n, newest, time,
// gap, ms, values}, each array oldest first.
export function view() {
  const set = shownSet();
  const from = Rows.firstWithin(set, state.timebase);
  const part = (a) => a.subarray(from);
  return {
    n: set.n - from,
    newest: set.n > 0 ? set.time[set.n - 1] : 0,
    time: part(set.time),
    gap: part(set.gap).map((g, i) => (i === 0 ? 0 : g)),
    ms: part(set.ms),
    values: set.values.map(part),
  };
}

// The eight channels of `set` as drawn: filtered when a filter is on,
// computed once for each set and each choice of filters.
function shownValues(set) {
  const key = `${state.highpass},${state.notch}`;
  if (filterCache.set !== set || filterCache.key !== key) {
    const cutoff = Number(state.highpass), notch = Number(state.notch);
    filterCache = { set, key, values: set.values.map((v) => Rows.filtered(v, set.gap, cutoff, notch)) };
  }
  return filterCache.values;
}

function filterOn() {
  return Number(state.highpass) > 0 || Number(state.notch) > 0;
}

// What is wrong with a channel, from its unfiltered values.
function flagOf(values) {
  if (values.length === 0) return '';
  let min = Infinity, max = -Infinity, railed = false;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
    if (Rows.railed(v)) railed = true;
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

// Draws one channel's trace. Each pixel column draws the span of its
// samples, from its lowest to its highest, and the line goes on from there
// to the next column that holds one: where a sample spans several columns,
// a line from sample to sample; where many share one, their min–max, the
// line arriving at the end nearer to where it comes from. A gap lifts the
// pen.
function drawTrace(g, set, from, values, y, width, left, perSecond) {
  let column = -1, lo = 0, hi = 0, pen = false, at = 0;
  const flush = () => {
    const x = column + 0.5;
    const low = y(lo), high = y(hi);  // pixels: `low` is below `high`
    const [near, far] = Math.abs(at - low) < Math.abs(at - high) ? [low, high] : [high, low];
    if (pen) g.lineTo(x, near);
    else g.moveTo(x, near);
    g.lineTo(lo === hi && !pen ? x + 0.5 : x, far);  // a lone sample still leaves a dot
    at = far;
    pen = true;
  };
  g.beginPath();
  for (let i = from; i < set.n; i++) {
    const x = Math.max(0, Math.min(width - 1, Math.floor((set.time[i] - left) * perSecond)));
    const v = values[i];
    if (i > from && set.gap[i] > 0) {
      if (column >= 0) flush();
      column = -1;
      pen = false;
    }
    if (x !== column) {
      if (column >= 0) flush();
      column = x;
      lo = hi = v;
    } else if (v < lo) {
      lo = v;
    } else if (v > hi) {
      hi = v;
    }
  }
  if (column >= 0) flush();
  g.stroke();
}

// Shades each gap and writes its length on it; returns what was drawn.
function drawGaps(g, set, from, width, height, left, perSecond) {
  const drawn = [];
  for (let i = from + 1; i < set.n; i++) {
    if (set.gap[i] <= 0) continue;
    const start = Math.max(0, (set.time[i - 1] - left) * perSecond);
    const end = (set.time[i] - left) * perSecond;
    const label = `${set.gap[i].toFixed(1)} s`;
    g.fillStyle = '#f3e3e3';
    g.fillRect(start, 0, end - start, height);
    g.fillStyle = '#a03030';
    g.fillText(label, (start + end) / 2 - g.measureText(label).width / 2, height / 2 + 4);
    drawn.push({ from: Math.round(start + GUTTER), to: Math.round(end + GUTTER), label });
  }
  return drawn;
}

// The events of `list` between the first row drawn and the last, each
// with its x in the chart.
function placeMarks(set, from, list, left, perSecond, width) {
  const placed = [];
  for (const event of list) {
    const time = Rows.timeOf(set, event.ms, from);
    if (time === null) continue;
    placed.push({ ms: event.ms, text: event.text, x: Math.min(width - 1, Math.max(0, (time - left) * perSecond)) });
  }
  return placed;
}

// Draws each placed event as a line across the chart, with its text when
// `withText` (the top chart): on a light ground, on the first of a few
// lines of text where it overlaps no text before it; where every line is
// taken, the mark keeps its line without a text.
function drawMarks(g, marks, width, height, withText) {
  if (marks.length === 0) return;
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
  const ends = Array(Math.max(1, Math.min(3, Math.floor(height / TEXT_LINE)))).fill(-Infinity);
  for (const m of [...marks].sort((a, b) => a.x - b.x)) {
    const text = m.text.length > MARK_TEXT ? m.text.slice(0, MARK_TEXT - 1) + '…' : m.text;
    const w = g.measureText(text).width;
    const left = m.x + 3 + w <= width ? m.x + 3 : Math.max(0, m.x - 3 - w);
    const line = ends.findIndex((end) => end < left - 1);
    m.line = line;
    if (line < 0) continue;
    ends[line] = left + w + 2;
    m.textLeft = left - 1;
    m.textRight = left + w + 1;
    g.fillStyle = 'rgba(255, 255, 255, 0.8)';
    g.fillRect(left - 1, TEXT_LINE * line + 1, w + 2, TEXT_LINE);
    g.fillStyle = MARK;
    g.fillText(text, left, TEXT_LINE * line + 12);
  }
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

// The time axis's labels, one a tick, the right-hand one told by moment().
function buildAxis() {
  const axis = q('[data-time-axis]');
  const tick = TICKS[state.timebase];
  const labels = [];
  for (let t = state.timebase; t >= -1e-9; t -= tick) {
    const label = document.createElement('span');
    label.style.left = `${100 * (1 - t / state.timebase)}%`;
    label.textContent = `${t < 1e-9 ? 0 : -Number(t.toFixed(1))} s`;
    labels.push(label);
  }
  axisEnd = labels[labels.length - 1];
  axis.replaceChildren(...labels);
  showMoment();
}

// What the right end of the traces is: "0 s" live, else the moment held
// and how long ago it was.
function moment() {
  const set = shownSet();
  const ago = (ms) => `${Math.max(0, Math.round((Date.now() - ms) / 1000))} s ago`;
  if (past.seconds > 0) {
    if (past.note) return past.note;
    const end = set.n > 0 ? set.ms[set.n - 1] : past.end;
    return `at ${Plot.timeOfDay(end)}, ${ago(end)}`;
  }
  if (frozen !== null) return `frozen at ${Plot.timeOfDay(frozen.ms)}, ${ago(frozen.ms)}`;
  return '0 s';
}

// Writes the moment shown on the time axis and in the frozen flag.
export function showMoment() {
  const text = moment();
  if (axisEnd !== null) Plot.setText(axisEnd, text);
  const flag = q('[data-frozen]');
  const isFrozen = frozen !== null && past.seconds === 0;
  if (flag.hidden === isFrozen) flag.hidden = !isFrozen;
  if (isFrozen) Plot.setText(flag, text);
}

// The scales and the texts of the charts change at most every TEXT_MS (a
// reader cannot follow them faster, and each change costs the page a new
// layout), and at once after a control changes or a new run starts; the
// traces are drawn at every change.
const TEXT_MS = 500;
let textsAt = -Infinity;  // performance.now() of the last texts written
let textsNow = true;      // the next drawing writes the texts and the scales
let textsLater = 0;       // the timer of a drawing that writes them
let chartRanges = [];

function draw() {
  drawnVersion = changes;
  const set = shownSet();
  const from = Rows.firstWithin(set, state.timebase);
  const shown = shownValues(set);
  const n = set.n - from;
  const newest = set.n > 0 ? set.time[set.n - 1] : 0;
  const left = newest - state.timebase;
  const withTexts = textsNow || performance.now() - textsAt >= TEXT_MS;
  if (withTexts) {
    textsNow = false;
    textsAt = performance.now();
    clearTimeout(textsLater);
    textsLater = 0;
    const spreads = shown.map((values, c) => (state.hidden.has(c + 1) || n === 0 ? null : percentiles(values.subarray(from))));
    chartRanges = ranges(spreads);
  } else if (textsLater === 0) {
    // Should no drawing come for a while, one writes the latest texts.
    textsLater = setTimeout(() => {
      textsLater = 0;
      textsNow = true;
      redraw();
    }, 2 * TEXT_MS);
  }
  const describe = filterOn() ? (x) => Plot.significant(x * Plot.scale(), 4) : Plot.sample;
  charts.forEach((chart, c) => {
    if (chart.element.hidden !== state.hidden.has(c + 1)) chart.element.hidden = state.hidden.has(c + 1);
  });
  const boxes = charts.map((chart) => (chart.element.hidden ? null : Plot.boxOf(chart.canvas)));
  const texts = [];
  let marks = null;
  charts.forEach((chart, c) => {
    if (boxes[c] === null) return;
    const { g, height, width: full } = Plot.fit(chart.canvas, boxes[c]);
    const width = full - GUTTER;
    const perSecond = width / state.timebase;
    g.translate(GUTTER, 0);
    drawGrid(g, width, height);
    const gaps = drawGaps(g, set, from, width, height, left, perSecond);
    const told = gaps.length === 0 ? '[]' : JSON.stringify(gaps);
    if (chart.canvas.getAttribute('data-gaps') !== told) chart.canvas.setAttribute('data-gaps', told);
    if (withTexts) texts.push([chart.flag, flagOf(set.values[c].subarray(from))]);
    const range = chartRanges[c];
    if (n === 0 || !range) {
      if (withTexts) texts.push([chart.latest, '-'], [chart.min, '-'], [chart.max, '-'], [chart.scale, '']);
      return;
    }
    const k = height / (range.high - range.low);
    g.strokeStyle = Plot.colors[c];
    g.lineWidth = 1;
    drawTrace(g, set, from, shown[c], (v) => height - (v - range.low) * k, width, left, perSecond);
    const top = marks === null;
    if (top) marks = placeMarks(set, from, shownEvents(), left, perSecond, width);
    drawMarks(g, marks, width, height, top);
    g.fillStyle = Plot.ink;
    g.fillText(Plot.significant(range.high * Plot.scale(), 3), 3 - GUTTER, 12);
    g.fillText(Plot.significant(range.low * Plot.scale(), 3), 3 - GUTTER, height - 3);
    if (!withTexts) return;
    let min = Infinity, max = -Infinity;
    const values = shown[c];
    for (let i = from; i < set.n; i++) {
      if (values[i] < min) min = values[i];
      if (values[i] > max) max = values[i];
    }
    texts.push([chart.latest, describe(values[set.n - 1])], [chart.min, describe(min)],
      [chart.max, describe(max)], [chart.scale, scaleText(range)]);
  });
  for (const [element, text] of texts) Plot.setText(element, text);
  const holder = q('[data-charts]');
  holder.setAttribute('data-view-end', set.n > 0 ? String(set.ms[set.n - 1]) : '');
  holder.setAttribute('data-version', String(drawnVersion));
  drawnMarks = (marks || []).map((m) => ({
    ms: m.ms, text: m.text, x: Math.round(m.x) + GUTTER, line: m.line,
    text_left: m.line >= 0 ? m.textLeft + GUTTER : null, text_right: m.line >= 0 ? m.textRight + GUTTER : null,
  }));
  showMoment();
  for (const listener of listeners) listener();
}

// Something drawn changed: live rows draw unless freeze or an earlier
// moment holds the drawing. A page loaded frozen holds the first rows it
// gets. With `withTexts` the next drawing writes the texts and scales too.
function changed(withTexts = false) {
  if (withTexts) textsNow = true;
  if (state.frozen && frozen === null && ring.count > 0) hold();
  changes++;
  redraw();
}

function redraw() {
  Plot.schedule(draw);
}

// Freeze holds the rows and the events as they are.
function hold() {
  const set = Rows.copyOf(ring.all());
  frozen = { set, events, ms: set.n > 0 ? set.ms[set.n - 1] : Date.now() };
}

// Writes the page state into the URL's fragment, so that a reload keeps it.
function remember() {
  const p = new URLSearchParams();
  p.set('timebase', String(state.timebase));
  p.set('sensitivity', state.sensitivity);
  if (state.highpass !== '0') p.set('highpass', state.highpass);
  if (state.notch !== '0') p.set('notch', state.notch);
  if (state.frozen) p.set('freeze', '1');
  if (state.hidden.size > 0) p.set('hide', [...state.hidden].sort().join(','));
  history.replaceState(null, '', '#' + p.toString());
}

// Reads the page state from the URL's fragment; what it leaves out takes
// its default.
function recall() {
  const p = new URLSearchParams(location.hash.slice(1));
  const timebase = Number(p.get('timebase'));
  state.timebase = TICKS[timebase] ? timebase : defaults.timebase;
  const s = p.get('sensitivity');
  state.sensitivity = s === 'auto' || s === 'common' || Number(s) > 0 ? s : defaults.sensitivity;
  const choice = (selector, value) => ([...q(selector).options].some((o) => o.value === value) ? value : '0');
  state.highpass = choice('[data-highpass]', p.get('highpass') || '0');
  state.notch = choice('[data-notch]', p.get('notch') || '0');
  state.frozen = p.get('freeze') === '1';
  state.hidden = new Set();
  for (const c of (p.get('hide') || '').split(',')) {
    if (Number(c) >= 1 && Number(c) <= 8) state.hidden.add(Number(c));
  }
}

// Sets the controls to the page state, and freeze to what it says.
function showState() {
  q('[data-timebase]').value = String(state.timebase);
  fillSensitivity();
  q('[data-highpass]').value = state.highpass;
  q('[data-notch]').value = state.notch;
  for (let c = 1; c <= 8; c++) q(`[data-hide-channel="${c}"]`).checked = state.hidden.has(c);
  if (!state.frozen) frozen = null;
  else if (frozen === null && ring.count > 0) hold();
  const button = q('[data-freeze]');
  button.textContent = state.frozen ? 'resume' : 'freeze';
  button.setAttribute('aria-pressed', String(state.frozen));
  const filter = q('[data-filtered]');
  filter.hidden = !filterOn();
  const names = [];
  if (Number(state.highpass) > 0) names.push(`high-pass ${state.highpass} Hz`);
  if (Number(state.notch) > 0) names.push(`notch ${state.notch} Hz`);
  Plot.setText(filter, `filtered (${names.join(', ')}): traces, latest, min, max and scales`);
  buildAxis();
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

// Shows the run `seconds` before its newest row: 0 is live again. Asks the
// server for the rows of the time base that end there; before the run's
// first row it says that there are none.
function setPosition(seconds) {
  const wanted = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  past.seconds = wanted;
  q('[data-position]').value = String(Number(wanted.toFixed(3)));
  if (wanted === 0) {
    past.set = null;
    past.note = '';
    changed(true);
    return;
  }
  const live = ring.all();
  past.end = Math.round((live.n > 0 ? live.ms[live.n - 1] : Date.now()) - 1000 * wanted);
  askPast();
}

// Asks for the rows that end at past.end over the time base; an answer
// that a later question overtook is dropped.
function askPast() {
  const asked = ++past.asked;
  const span = Math.min(LONGEST_SPAN_MS, 1000 * state.timebase);
  past.note = `at ${Plot.timeOfDay(past.end)}: asking`;
  changed();
  fetch(`/api/history?end=${past.end}&span=${span}`)
    .then((response) => response.json().then((body) => ({ ok: response.ok, body })))
    .then(({ ok, body }) => {
      if (asked !== past.asked || past.seconds === 0) return;
      if (!ok) throw new Error(body.error || 'refused');
      past.set = Rows.setOfHistory(body.rows, body.gaps || []);
      past.events = body.marks || [];
      past.note = past.set.n === 0 ? `no rows before ${Plot.timeOfDay(past.end)}` : '';
      changed(true);
    })
    .catch((error) => {
      if (asked !== past.asked) return;
      past.set = null;
      past.note = `older rows unavailable: ${error.message}`;
      changed();
    });
}

// The arrow keys move the position by half a time base, outside the
// fields that take arrows themselves.
function onKey(e) {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  const target = e.target;
  if (target instanceof HTMLSelectElement || (target instanceof HTMLInputElement && target.type !== 'checkbox')) return;
  e.preventDefault();
  setPosition(past.seconds + (e.key === 'ArrowLeft' ? 1 : -1) * state.timebase / 2);
}

function control(selector, event, act) {
  q(selector).addEventListener(event, (e) => {
    act(e.target);
    remember();
    showState();
    changed(true);
  });
}

export function start() {
  buildCharts();
  recall();
  showState();
  control('[data-timebase]', 'change', (t) => {
    state.timebase = Number(t.value);
    if (past.seconds > 0) askPast();
  });
  control('[data-sensitivity]', 'change', (t) => { state.sensitivity = t.value; });
  control('[data-highpass]', 'change', (t) => { state.highpass = t.value; });
  control('[data-notch]', 'change', (t) => { state.notch = t.value; });
  control('[data-hides]', 'change', (t) => {
    const c = Number(t.getAttribute('data-hide-channel'));
    if (t.checked) state.hidden.add(c); else state.hidden.delete(c);
  });
  control('[data-freeze]', 'click', () => { state.frozen = !state.frozen; });
  q('[data-position]').addEventListener('change', (e) => setPosition(Number(e.target.value)));
  document.addEventListener('keydown', onKey);
  window.addEventListener('hashchange', () => {
    recall();
    showState();
    changed(true);
  });
  for (const chart of charts) Plot.watchSize(chart.canvas, () => changed(true));
}

// Takes the unit of /api/status; the sensitivity's steps follow it.
export function setUnit(unit, scale) {
  if (Plot.setUnit(unit, scale)) {
    fillSensitivity();
    changed(true);
  }
}

// Calls `listener` after each drawing.
export function onDraw(listener) {
  listeners.push(listener);
}

// The events drawn at the last drawing, {ms, text, x, line, text_left,
// text_right}: x is the pixel column of the line in a chart's canvas, in
// CSS pixels, line the line of its text (-1 for none) and text_left,
// text_right the ends of the text's ground.
export function marks() {
  return drawnMarks;
}

// The sequence numbers of the live rows kept, oldest first.
export function sequences() {
  return Array.from(ring.all().sequence);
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

// The notch's frequency in Hz, 0 when off.
export function notch() {
  return Number(state.notch);
}
