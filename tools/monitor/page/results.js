// The block results: the latest power and average lines in a table whose
// headers carry the unit, each value with four significant digits and the
// line's exact text as its tooltip; and the power per block on axes, one
// scale for all channels, logarithmic when they differ by more than 100×.
import * as Plot from './plot.js';

const q = Plot.q;
let history = [];
let lastBlock = 0;
let drawnScale = 0;

export function build() {
  const rows = [];
  const keys = [];
  for (let c = 1; c <= 8; c++) {
    const row = document.createElement('tr');
    row.innerHTML = `<td data-power-channel="${c}"></td><td data-average-channel="${c}"></td>`;
    row.prepend(Plot.nameOf(c, 'td', Plot.colors[c - 1]));
    rows.push(row);
    const key = document.createElement('span');
    key.innerHTML = `<i style="background:${Plot.colors[c - 1]}"></i>`;
    key.append(Plot.nameOf(c));
    keys.push(key);
  }
  q('[data-results]').replaceChildren(...rows);
  q('[data-power-legend]').replaceChildren(...keys);
  Plot.watchSize(q('[data-power-history]'), redraw);
}

// Shows the latest lines of a status: power in the unit squared, averages
// in the unit, the result files' own text as the tooltip; an unreadable
// line's values (null) as "unreadable".
export function show(status) {
  const s = Plot.scale();
  const unit = Plot.unit();
  Plot.setText(q('[data-power-unit]'), `${unit}²`);
  Plot.setText(q('[data-average-unit]'), unit);
  for (let c = 1; c <= 8; c++) {
    const power = q(`[data-power-channel="${c}"]`);
    const average = q(`[data-average-channel="${c}"]`);
    const p = (status.power || [])[c - 1], a = (status.average || [])[c - 1];
    const written = (x, factor) => (x === undefined ? '' : x === null ? 'unreadable' : Plot.significant(x * factor, 4));
    Plot.setText(power, written(p, s * s));
    Plot.setText(average, written(a, s));
    const powerText = (status.power_text || [])[c - 1] || '', averageText = (status.average_text || [])[c - 1] || '';
    if (power.title !== powerText) power.title = powerText;
    if (average.title !== averageText) average.title = averageText;
  }
}

// Takes the power lines of the latest blocks, oldest first, each as
// {block, values}; drawn when they changed: a line that came since, or
// lines read again after a reset.
export function setHistory(lines) {
  const newest = lines.length > 0 ? lines[lines.length - 1] : null;
  const drawn = history.length > 0 ? history[history.length - 1] : null;
  if (newest === drawn && lines.length === history.length && drawnScale === Plot.scale()) return;
  history = lines;
  lastBlock = newest === null ? 0 : newest.block;
  redraw();
}

function redraw() {
  Plot.schedule(draw);
}

// Whole numbers from `low` to `high`, about five of them.
function blockTicks(low, high) {
  const span = Math.max(1, high - low);
  const raw = span / 5;
  const step = [1, 2, 5, 10].map((m) => m * Math.pow(10, Math.floor(Math.log10(raw)))).find((m) => m >= raw) || 1;
  const ticks = [];
  for (let t = Math.ceil(low / step) * step; t <= high; t += Math.max(1, step)) ticks.push(t);
  return ticks;
}

function draw() {
  drawnScale = Plot.scale();
  const canvas = q('[data-power-history]');
  const { g, width, height } = Plot.fit(canvas, Plot.boxOf(canvas));
  const left = 62, bottom = 30, right = 8, top = 24;
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  const s2 = Plot.scale() * Plot.scale();
  const values = history.map((line) => line.values.map((v) => (Number.isFinite(v) ? v * s2 : null)));
  // Each channel's largest value, and the smallest value above zero.
  let low = Infinity, high = 0, least = Infinity;
  for (let c = 0; c < 8; c++) {
    let most = 0;
    for (const line of values) {
      if (line[c] === null) continue;
      if (line[c] > most) most = line[c];
      if (line[c] > 0 && line[c] < least) least = line[c];
    }
    if (most > 0) low = Math.min(low, most);
    high = Math.max(high, most);
  }
  const log = high > 0 && high / low > 100;
  canvas.setAttribute('data-scale', log ? 'log' : 'linear');
  const topValue = high > 0 ? (log ? Math.pow(10, Math.ceil(Math.log10(high))) : high * 1.1) : 1;
  const bottomValue = log ? Math.pow(10, Math.floor(Math.log10(least))) : 0;
  const decades = Math.max(1, Math.round(Math.log10(topValue / bottomValue)));
  const y = log
    ? (v) => top + (Math.log10(topValue) - Math.log10(Math.max(v, bottomValue))) / decades * plotHeight
    : (v) => top + (1 - v / topValue) * plotHeight;
  const firstBlock = history.length > 0 ? history[0].block : 0;
  const x = (block) => left + (lastBlock === firstBlock ? plotWidth / 2 : (block - firstBlock) / (lastBlock - firstBlock) * plotWidth);
  g.strokeStyle = Plot.grid;
  g.fillStyle = Plot.ink;
  g.beginPath();
  const every = Math.ceil(decades / 5);
  const levels = log
    ? Array.from({ length: Math.floor(decades / every) + 1 }, (_, i) => topValue / Math.pow(10, every * i))
    : [0, 0.25, 0.5, 0.75, 1].map((f) => f * topValue);
  for (const level of levels) {
    const yl = Math.round(y(level)) + 0.5;
    g.moveTo(left, yl);
    g.lineTo(left + plotWidth, yl);
    g.fillText(log ? `1e${Math.round(Math.log10(level))}` : Plot.significant(level, 2), 2, yl + 4);
  }
  if (values.length > 0) {
    for (const block of blockTicks(firstBlock, lastBlock)) {
      const xb = Math.round(x(block)) + 0.5;
      g.moveTo(xb, top);
      g.lineTo(xb, top + plotHeight);
      g.fillText(String(block), xb - 4, top + plotHeight + 13);
    }
  }
  g.stroke();
  g.fillText(`${Plot.unit()}²${log ? ', log' : ''}`, 2, 12);
  g.fillText('block', left + plotWidth / 2 - 14, height - 3);
  for (let c = 0; c < 8; c++) {
    g.strokeStyle = Plot.colors[c];
    g.beginPath();
    // An unreadable line breaks the curve.
    let joined = false;
    values.forEach((line, i) => {
      if (line[c] === null) {
        joined = false;
        return;
      }
      const xv = x(history[i].block), yv = y(line[c]);
      if (values.length === 1) g.rect(xv - 1.5, yv - 1.5, 3, 3);
      else if (joined) g.lineTo(xv, yv);
      else g.moveTo(xv, yv);
      joined = true;
    });
    g.stroke();
  }
}
