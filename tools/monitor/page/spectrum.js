// Each channel's amplitude spectrum over the time base, 0.5 Hz to half the
// rate on a log amplitude axis, with its peak and its mains line as
// numbers. A short radix-2 FFT of its own: a few lines that the page
// serves itself, with nothing to bundle or fetch. Computed from the unfiltered samples at most
// twice a second, and only when the rows drawn changed.
import * as Plot from './plot.js';
import * as Rows from './rows.js';
import * as Viewer from './viewer.js';

const q = Plot.q;
const LOW_HZ = 0.5;
const EVERY_MS = 500;
const DECADES = 5;
const QUIET = 1e-3;  // counts
const twiddles = new Map();
let spectra = [];  // per channel: { amplitude (counts), binHz } or null
let computedAt = -Infinity;  // performance.now() of the last computation
let waiting = 0;  // the timer of the next computation, 0 when none
let rate = 0;  // rows a second, from the stream's first message

// The cosines and sines of the n-point transform, made once for each n.
function twiddle(n) {
  if (!twiddles.has(n)) {
    const cos = new Float64Array(n / 2), sin = new Float64Array(n / 2);
    for (let k = 0; k < n / 2; k++) {
      cos[k] = Math.cos(2 * Math.PI * k / n);
      sin[k] = -Math.sin(2 * Math.PI * k / n);
    }
    twiddles.set(n, { cos, sin });
  }
  return twiddles.get(n);
}

// The discrete Fourier transform of (re, im) in place; the length is a
// power of two. Iterative radix-2: the bit-reversed order, then butterflies
// of 2, 4, … n points.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  const { cos, sin } = twiddle(n);
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1, step = n / size;
    for (let i = 0; i < n; i += size) {
      for (let k = 0; k < half; k++) {
        const a = i + k, b = a + half;
        const wr = cos[k * step], wi = sin[k * step];
        const tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr; im[b] = im[a] - ti;
        re[a] += tr; im[a] += ti;
      }
    }
  }
}

// The amplitude spectra of two channels `a` and `b` (b may be null) of the
// same length, each after its mean is taken out, under a Hann window,
// zero-padded to a power of two. Each bin is 2|X| / Σw: the window's sum
// (its coherent gain, n/2 for Hann) divides out and the 2 folds in the
// negative frequencies, so a sine of amplitude A at a bin reads A. The two
// real channels go through one complex transform, a as its real part and
// b as its imaginary part, and are told apart by the symmetry of a real
// signal's transform: A[k] = (X[k] + X*[N-k]) / 2, B[k] = (X[k] - X*[N-k]) / 2i.
function amplitudeSpectra(a, b) {
  const n = a.length;
  let size = 2;
  while (size < n) size <<= 1;
  const mean = (values) => {
    let m = 0;
    for (const v of values) m += v / n;
    return m;
  };
  const meanA = mean(a), meanB = b === null ? 0 : mean(b);
  const re = new Float64Array(size), im = new Float64Array(size);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1));
    re[i] = (a[i] - meanA) * w;
    if (b !== null) im[i] = (b[i] - meanB) * w;
    sum += w;
  }
  fft(re, im);
  const first = new Float64Array(size / 2 + 1), second = new Float64Array(size / 2 + 1);
  for (let k = 0; k <= size / 2; k++) {
    const m = (size - k) % size;
    first[k] = Math.hypot(re[k] + re[m], im[k] - im[m]) / sum;
    second[k] = Math.hypot(im[k] + im[m], re[m] - re[k]) / sum;
  }
  const binHz = rate / size;
  return [{ amplitude: first, binHz }, b === null ? null : { amplitude: second, binHz }];
}

// The highest bin between `fromHz` and `toHz`, its frequency and amplitude
// read off a parabola through the logs of it and its neighbours (a Hann
// peak's top is near one), so a tone between bins reads true.
function peakBetween(s, fromHz, toHz) {
  const first = Math.max(1, Math.ceil(fromHz / s.binHz));
  const last = Math.min(s.amplitude.length - 2, Math.floor(toHz / s.binHz));
  let best = first;
  for (let k = first; k <= last; k++) if (s.amplitude[k] > s.amplitude[best]) best = k;
  const floor = 1e-300;
  const a = Math.log(s.amplitude[best - 1] + floor), b = Math.log(s.amplitude[best] + floor);
  const c = Math.log(s.amplitude[best + 1] + floor);
  const bend = a - 2 * b + c;
  const p = bend < 0 ? Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / bend)) : 0;
  return { hz: (best + p) * s.binHz, amplitude: s.amplitude[best] === 0 ? 0 : Math.exp(b - 0.25 * (a - c) * p) };
}

// The mains frequency and each channel's level there, in counts, over all
// the rows the page holds: the notch's frequency, else whichever of 50 and
// 60 Hz is the stronger over the channels.
function mainsLevels() {
  const set = Viewer.held();
  const notch = Viewer.notch();
  if (notch === 50 || notch === 60) return { hz: notch, levels: Rows.amplitudesAt(set, notch) };
  const fifty = Rows.amplitudesAt(set, 50), sixty = Rows.amplitudesAt(set, 60);
  const sum = (levels) => levels.reduce((a, b) => a + b, 0);
  return sum(sixty) > sum(fifty) ? { hz: 60, levels: sixty } : { hz: 50, levels: fifty };
}

function build() {
  const rows = [];
  for (let c = 1; c <= 8; c++) {
    const row = document.createElement('tr');
    row.setAttribute('data-spectrum-channel', String(c));
    row.innerHTML = `<td data-peak-channel="${c}">-</td><td data-peak-amplitude-channel="${c}">-</td>` +
      `<td data-mains-channel="${c}">-</td>`;
    row.prepend(Plot.nameOf(c, 'td', Plot.colors[c - 1]));
    rows.push(row);
  }
  q('[data-spectrum-table]').replaceChildren(...rows);
}

function showNumbers() {
  const mains = mainsLevels();
  const unit = Plot.unit();
  Plot.setText(q('[data-mains-hz]'), `${mains.hz} Hz`);
  spectra.forEach((s, c) => {
    const row = q(`[data-spectrum-channel="${c + 1}"]`);
    if (s === null) return;
    const peak = peakBetween(s, LOW_HZ, rate / 2);
    // Below a thousandth of a count there is no line: a flat channel's
    // spectrum is rounding only.
    const quiet = peak.amplitude < QUIET;
    if (quiet) row.removeAttribute('data-peak-hz');
    else row.setAttribute('data-peak-hz', peak.hz.toFixed(2));
    Plot.setText(q(`[data-peak-channel="${c + 1}"]`), quiet ? '-' : `${peak.hz.toFixed(1)} Hz`);
    Plot.setText(q(`[data-peak-amplitude-channel="${c + 1}"]`), quiet ? '-' : `${Plot.significant(peak.amplitude * Plot.scale(), 3)} ${unit}`);
    Plot.setText(q(`[data-mains-channel="${c + 1}"]`), `${Plot.significant(mains.levels[c] * Plot.scale(), 3)} ${unit}`);
  });
}

function draw() {
  if (rate === 0) return;
  const canvas = q('[data-spectrum]');
  const { g, width, height } = Plot.fit(canvas, Plot.boxOf(canvas));
  const left = 52, bottom = 18, right = 18, top = 8;
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  let highest = 0;
  spectra.forEach((s, c) => {
    if (s === null || Viewer.hidden(c + 1)) return;
    for (let k = 1; k < s.amplitude.length; k++) highest = Math.max(highest, s.amplitude[k] * Plot.scale());
  });
  const topDecade = highest > 0 ? Math.ceil(Math.log10(highest)) : 0;
  const y = (a) => top + (topDecade - Math.log10(Math.max(a, 1e-300))) / DECADES * plotHeight;
  const x = (hz) => left + (hz - LOW_HZ) / (rate / 2 - LOW_HZ) * plotWidth;
  g.strokeStyle = Plot.grid;
  g.fillStyle = Plot.ink;
  g.beginPath();
  for (let d = 0; d <= DECADES; d++) {
    const yd = Math.round(y(Math.pow(10, topDecade - d))) + 0.5;
    g.moveTo(left, yd);
    g.lineTo(left + plotWidth, yd);
    g.fillText(Plot.significant(Math.pow(10, topDecade - d), 1), 2, yd + 4);
  }
  for (const hz of [1, 2, 3, 4, 5].map((k) => k * rate / 10)) {
    const xd = Math.round(x(hz)) + 0.5;
    g.moveTo(xd, top);
    g.lineTo(xd, top + plotHeight);
    g.fillText(`${hz}`, xd - 8, height - 4);
  }
  g.stroke();
  g.fillText('Hz', left - 20, height - 4);
  g.save();
  g.beginPath();
  g.rect(left, top, plotWidth, plotHeight);
  g.clip();
  spectra.forEach((s, c) => {
    if (s === null || Viewer.hidden(c + 1)) return;
    g.strokeStyle = Plot.colors[c];
    g.beginPath();
    // The highest bin of each pixel column, so that a narrow line shows.
    let column = -1, best = 0;
    const first = Math.ceil(LOW_HZ / s.binHz), last = Math.floor(rate / 2 / s.binHz);
    for (let k = first; k <= last; k++) {
      const xk = Math.round(x(k * s.binHz));
      if (xk !== column && column >= 0) g.lineTo(column, y(best));
      if (xk !== column) best = 0;
      column = xk;
      best = Math.max(best, s.amplitude[k] * Plot.scale());
    }
    if (column >= 0) g.lineTo(column, y(best));
    g.stroke();
  });
  g.restore();
}

function compute() {
  computedAt = performance.now();
  clearTimeout(waiting);
  waiting = 0;
  const v = Viewer.view();
  spectra = new Array(8).fill(null);
  if (v.n >= 16 && rate > 0) {
    for (let c = 0; c < 8; c += 2) [spectra[c], spectra[c + 1]] = amplitudeSpectra(v.values[c], v.values[c + 1]);
  }
  Plot.setText(q('[data-spectrum-seconds]'), `${Viewer.timebase()} s`);
  showNumbers();
  q('[data-spectrum-table]').setAttribute('data-version', String(Viewer.version()));
  redraw();
}

// After a drawing of the traces: computed again, in the same frame, once
// the last computation is EVERY_MS old; should no drawing come for a
// while, computed then.
function traced() {
  if (!on()) return;
  if (performance.now() - computedAt >= EVERY_MS) compute();
  else if (waiting === 0) waiting = setTimeout(compute, 2 * EVERY_MS);
}

function redraw() {
  Plot.schedule(draw);
}

// Takes the rate of the stream's first message, in rows a second.
export function setRate(rowsPerSecond) {
  rate = rowsPerSecond;
}

function on() {
  return q('[data-spectrum-on]').checked;
}

export function start() {
  build();
  q('[data-spectrum-on]').addEventListener('change', () => {
    q('[data-spectrum-panel]').hidden = !on();
    traced();
  });
  Viewer.onDraw(traced);
  Plot.watchSize(q('[data-spectrum]'), redraw);
}
