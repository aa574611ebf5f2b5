// The rows the page holds, and what is computed from them without drawing:
// the live window as a ring, sets of rows in time order (the ring's, a
// frozen copy, or an older stretch read from the server), the display
// filters and the mains level. A row's time is the board's own clock: rows
// a sample period apart within a stretch, and a gap where two rows' stamps
// are further apart than the stream's gap threshold.

// The stream's format: rows a second, the lowest and highest sample in
// counts, and the longest step between two rows that is no gap, in ms. The
// first message of the stream tells them (setFormat).
const format = { rate: 0, low: -Infinity, high: Infinity, gapMs: Infinity };

// Takes the stream's format: `rate` rows a second, `range` [lowest,
// highest] sample in counts, `gapMs` the longest step that is no gap. A
// fact the stream leaves out stays unknown: no gap, no rail.
export function setFormat(rate, range, gapMs) {
  format.rate = rate > 0 ? rate : 0;
  format.low = Array.isArray(range) ? range[0] : -Infinity;
  format.high = Array.isArray(range) ? range[1] : Infinity;
  format.gapMs = gapMs >= 0 ? gapMs : Infinity;
}

// Rows a second, 0 until the stream tells it.
export const rate = () => format.rate;

// Whether `value` is the lowest or the highest sample of the stream.
export const railed = (value) => value === format.low || value === format.high;

// A set of `n` rows in time order: each row's time in seconds, the gap
// before it in seconds (0 when none), its wall-clock ms and sequence, and
// the eight channels' samples in counts.
function setOf(n) {
  return {
    n,
    time: new Float64Array(n),
    gap: new Float64Array(n),
    ms: new Float64Array(n),
    sequence: new Float64Array(n),
    values: Array.from({ length: 8 }, () => new Float64Array(n)),
  };
}

// The time and the gap of a row stamped `ms` after a row of time `time`
// stamped `lastMs`.
function step(time, lastMs, ms) {
  const gap = ms - lastMs > format.gapMs ? (ms - lastMs) / 1000 : 0;
  return { gap, time: time + (gap > 0 ? gap : 1 / format.rate) };
}

// The fields of a set that hold one number a row.
const FIELDS = ['time', 'gap', 'ms', 'sequence'];

// A copy of `set`, that nothing changes after.
export function copyOf(set) {
  const copy = { n: set.n, values: set.values.map((v) => v.slice()) };
  for (const f of FIELDS) copy[f] = set[f].slice();
  return copy;
}

// The live window: at most `kept` rows, the newest last, in arrays of
// twice that length. Rows are appended after the last; when the arrays are
// full, the rows kept move to their start, once every `kept` rows. A set
// of the rows is then a view of the arrays, made without a copy.
export class Ring {
  constructor(kept) {
    this.kept = kept;
    this.begin = 0;
    this.end = 0;
    this.rows = setOf(2 * kept);
    this.cached = null;
  }

  get count() {
    return this.end - this.begin;
  }

  // Forgets every row.
  clear() {
    this.begin = 0;
    this.end = 0;
    this.cached = null;
  }

  // Appends rows [sequence, stamp, ch1 … ch8]. The stamps keep the low 32
  // bits of the wall clock in ms: each is read as the moment nearest to
  // `nowMs` with those bits.
  add(rows, nowMs) {
    const r = this.rows;
    const nowLow = nowMs % 4294967296;
    for (const row of rows) {
      if (this.end === 2 * this.kept) {
        for (const f of FIELDS) r[f].copyWithin(0, this.begin, this.end);
        for (const v of r.values) v.copyWithin(0, this.begin, this.end);
        this.end -= this.begin;
        this.begin = 0;
      }
      const at = this.end++;
      if (this.end - this.begin > this.kept) this.begin++;
      const ms = nowMs - ((nowLow - row[1]) | 0);
      if (at > this.begin) {
        const next = step(r.time[at - 1], r.ms[at - 1], ms);
        r.time[at] = next.time;
        r.gap[at] = next.gap;
      } else {
        r.time[at] = 0;
        r.gap[at] = 0;
      }
      r.ms[at] = ms;
      r.sequence[at] = row[0];
      for (let c = 0; c < 8; c++) r.values[c][at] = row[c + 2];
    }
    if (rows.length > 0) this.cached = null;
  }

  // The rows held as a set, oldest first: a view of the arrays, valid
  // until rows are added (copyOf keeps one). The first row's gap is told
  // as none.
  all() {
    if (this.cached === null) {
      const part = (a) => a.subarray(this.begin, this.end);
      const s = { n: this.count, values: this.rows.values.map(part) };
      for (const f of FIELDS) s[f] = part(this.rows[f]);
      if (s.n > 0 && s.gap[0] !== 0) {
        s.gap = s.gap.slice();
        s.gap[0] = 0;
      }
      this.cached = s;
    }
    return this.cached;
  }
}

// A set of the rows of /api/history: [stamp_ms, ch1 … ch8], oldest first,
// their stamps whole wall-clock ms; a gap of `gaps` ({ms, length_ms}, ms
// the first row after it) is told at its row even where the stamps alone
// would not show it.
export function setOfHistory(rows, gaps) {
  const s = setOf(rows.length);
  const told = new Map(gaps.map((g) => [g.ms, g.length_ms / 1000]));
  rows.forEach((row, i) => {
    if (i > 0) {
      const next = step(s.time[i - 1], s.ms[i - 1], row[0]);
      const gap = told.has(row[0]) ? told.get(row[0]) : next.gap;
      s.gap[i] = gap;
      s.time[i] = gap > 0 ? s.time[i - 1] + gap : next.time;
    }
    s.ms[i] = row[0];
    for (let c = 0; c < 8; c++) s.values[c][i] = row[c + 1];
  });
  return s;
}

// The index of the first row of `set` in its last `seconds`.
export function firstWithin(set, seconds) {
  if (set.n === 0) return 0;
  const from = set.time[set.n - 1] - seconds;
  let low = 0, high = set.n - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (set.time[middle] < from) low = middle + 1; else high = middle;
  }
  return low;
}

// The time in `set` of the wall-clock `ms`: the time of the last row
// stamped at or before it, plus the seconds since that stamp; null before
// its first row or after its last.
export function timeOf(set, ms, from = 0) {
  if (set.n === 0 || ms < set.ms[from] || ms > set.ms[set.n - 1]) return null;
  let low = from, high = set.n - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (set.ms[middle] <= ms) low = middle; else high = middle - 1;
  }
  return set.time[low] + (ms - set.ms[low]) / 1000;
}

// `values` through a first-order high-pass at `cutoff` Hz, then a notch
// (biquad, Q 30) at `notch` Hz, each left out at 0: the display only. A
// gap starts each filter again, as a new stretch of signal.
export function filtered(values, gap, cutoff, notch) {
  if (!(cutoff > 0) && !(notch > 0 && notch < format.rate / 2)) return values;
  const out = new Float64Array(values.length);
  const dt = 1 / format.rate;
  const rc = cutoff > 0 ? 1 / (2 * Math.PI * cutoff) : 0;
  const a = rc / (rc + dt);
  const useNotch = notch > 0 && notch < format.rate / 2;
  const w = 2 * Math.PI * notch / format.rate;
  const alpha = Math.sin(w) / (2 * 30), cos = Math.cos(w), a0 = 1 + alpha;
  const b0 = 1 / a0, b1 = -2 * cos / a0, b2 = 1 / a0, a1 = -2 * cos / a0, a2 = (1 - alpha) / a0;
  let h = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let i = 0; i < values.length; i++) {
    let x = values[i];
    if (cutoff > 0) {
      h = i === 0 || gap[i] > 0 ? 0 : a * (h + x - values[i - 1]);
      x = h;
    }
    if (useNotch) {
      if (i === 0 || gap[i] > 0) { x1 = x2 = y1 = y2 = x; }
      const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1; x1 = x; y2 = y1; y1 = y;
      x = y;
    }
    out[i] = x;
  }
  return out;
}

// The amplitude in counts of the sine at exactly `hz` in each channel of
// `set`: a single-frequency transform under a Hann window over the whole
// set, by each row's time, after the channel's mean is taken out. A line
// further than a few bins of the set's length away (another signal, or its
// side lines) leaves it all but untouched. Eight numbers, 0 for a set of
// less than two rows.
export function amplitudesAt(set, hz) {
  const n = set.n;
  const span = n > 1 ? set.time[n - 1] - set.time[0] : 0;
  if (!(span > 0)) return new Array(8).fill(0);
  const wc = new Float64Array(n), ws = new Float64Array(n);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const t = set.time[i] - set.time[0];
    const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * t / span);
    wc[i] = w * Math.cos(2 * Math.PI * hz * t);
    ws[i] = w * Math.sin(2 * Math.PI * hz * t);
    sum += w;
  }
  return set.values.map((values) => {
    let mean = 0;
    for (let i = 0; i < n; i++) mean += values[i];
    mean /= n;
    let re = 0, im = 0;
    for (let i = 0; i < n; i++) {
      re += (values[i] - mean) * wc[i];
      im -= (values[i] - mean) * ws[i];
    }
    return 2 * Math.hypot(re, im) / sum;
  });
}
