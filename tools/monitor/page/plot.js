// What the page's modules share: one way to find an element, one redraw
// scheduler, the channel colours and names, the unit of the values, the
// sample range of the stream, canvases sized to their box, and numbers
// written for a reader.

// The first element that `selector` matches, null when none does.
export const q = (selector) => document.querySelector(selector);

// The drawings asked for since the last animation frame, each run once at
// the next: however often data comes, the page draws at most once a frame.
// A drawing asked for by another one runs in the same frame.
const asked = new Set();
let frame = 0;

// Asks for `draw` to run at the next animation frame, once however often
// it is asked before then.
export function schedule(draw) {
  asked.add(draw);
  if (frame === 0) frame = requestAnimationFrame(drawAsked);
}

function drawAsked() {
  for (let pass = 0; pass < 3 && asked.size > 0; pass++) {
    const now = [...asked];
    asked.clear();
    for (const draw of now) draw();
  }
  frame = 0;
  if (asked.size > 0) frame = requestAnimationFrame(drawAsked);
}

export const colors = ['#8e44ad', '#16a085', '#2980b9', '#d35400', '#a08400', '#2c3e50', '#c0392b', '#555555'];
export const ink = '#1c2430';
export const grid = '#e3e7ee';
const paper = '#ffffff';

// The channels' names: ch1 to ch8 until the server names them.
const labels = Array.from({ length: 8 }, (_, c) => `ch${c + 1}`);

// A new element that names channel `c` (from 1), wherever the page names
// one: its text is the channel's name, set as text, its title the
// channel's number.
export function nameOf(c, tag = 'span', color = '') {
  const e = document.createElement(tag);
  e.setAttribute('data-channel-name', String(c));
  e.title = `channel ${c}`;
  if (color) e.style.color = color;
  e.textContent = labels[c - 1];
  return e;
}

// Takes the eight names that the server's first message carries and
// writes them into every element made by nameOf.
export function setLabels(names) {
  if (!Array.isArray(names) || names.length !== 8) return;
  names.forEach((name, c) => { labels[c] = String(name); });
  for (const e of document.querySelectorAll('[data-channel-name]')) {
    setText(e, labels[Number(e.getAttribute('data-channel-name')) - 1] || '');
  }
}

// One count is `scale` of `unit`; without a scale the page shows counts.
const units = { unit: 'counts', scale: 1 };

// The unit the values are shown in.
export const unit = () => units.unit;

// One count in the unit: 1 for counts.
export const scale = () => units.scale;

// The lowest and highest sample of the stream in counts, [low, high], as
// its first message tells them; null before.
let sampleRange = null;

// Takes the sample range of the stream's first message; true when it changed.
export function setRange(range) {
  const next = Array.isArray(range) && range.length === 2 && range.every(Number.isFinite) ? [range[0], range[1]] : null;
  const changed = String(next) !== String(sampleRange);
  sampleRange = next;
  return changed;
}

// The sample range, [low, high] in counts, null until the stream tells it.
export const range = () => sampleRange;

// Takes the unit and the scale that /api/status carries; true when they changed.
export function setUnit(unit, scale) {
  const next = { unit: unit || 'counts', scale: scale > 0 ? scale : 1 };
  const changed = next.unit !== units.unit || next.scale !== units.scale;
  Object.assign(units, next);
  return changed;
}

// The sizes of the canvases watched, in CSS pixels, as the browser's
// layout last gave them: a drawing reads them without asking for a layout.
const sizes = new WeakMap();
const whenResized = new WeakMap();
const watcher = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const box = entry.contentBoxSize[0];
    sizes.set(entry.target, { width: Math.max(1, Math.round(box.inlineSize)), height: Math.max(1, Math.round(box.blockSize)) });
    whenResized.get(entry.target)();
  }
});

// Watches the size of `canvas`, calling `resized` when it changes (and
// once when first laid out).
export function watchSize(canvas, resized) {
  whenResized.set(canvas, resized);
  watcher.observe(canvas);
}

// The size of `canvas`'s box in CSS pixels (watchSize), 1 x 1 before it
// is laid out.
export function boxOf(canvas) {
  return sizes.get(canvas) || { width: 1, height: 1 };
}

// Sizes `canvas` to `box` (boxOf) at the screen's pixel ratio, clears it
// and returns its context drawing in CSS pixels, with the box's width and
// height.
export function fit(canvas, box) {
  const ratio = window.devicePixelRatio || 1;
  const { width, height } = box;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = paper;
  g.fillRect(0, 0, width, height);
  g.font = '12px system-ui, sans-serif';
  return { g, width, height };
}

// Sets the text of `element` where it changed: an unchanged text costs
// the page no new layout.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// `value` with `digits` significant digits, in exponent form when very
// large or small; '-' when it is no number.
export function significant(value, digits) {
  if (value === null || value === undefined || !Number.isFinite(value)) return '-';
  if (value === 0) return '0';
  const size = Math.abs(value);
  if (size >= 1e6 || size < 1e-3) return value.toExponential(digits - 1);
  return String(Number(value.toPrecision(digits)));
}

// `ms` since the epoch as the local time of day, HH:MM:SS, and .mmm after
// it when `withMs`.
export function timeOfDay(ms, withMs = false) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  const text = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return withMs ? `${text}.${String(d.getMilliseconds()).padStart(3, '0')}` : text;
}

// A sample of `counts` in the unit, to one count's resolution.
export function sample(counts) {
  const decimals = Math.max(0, Math.min(12, Math.ceil(-Math.log10(units.scale) - 1e-9)));
  return (counts * units.scale).toFixed(decimals);
}

// The steps 1, 2, 5, 10 … of the unit from the decade of one count to the
// decade that holds the full sample range (three decades of counts until
// the stream tells it).
export function steps() {
  const out = [];
  const first = Math.floor(Math.log10(units.scale) + 1e-9);
  const widest = sampleRange ? Math.max(Math.abs(sampleRange[0]), Math.abs(sampleRange[1])) : 1000;
  const last = Math.ceil(Math.log10(widest * units.scale));
  for (let decade = first; decade <= last; decade++) {
    for (const m of [1, 2, 5]) out.push(Number((m * Math.pow(10, decade)).toPrecision(1)));
  }
  return out;
}
