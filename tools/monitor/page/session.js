// The run at a glance: how long it has lasted, the rows and bytes written,
// the free space left and how long it lasts at the current rate, with a
// warning under an hour; and, when the monitor takes marks, a text field
// and a control that mark an event.
import { q, setText, timeOfDay } from './plot.js';

const WARN_SECONDS = 3600;

// `seconds` as H:MM:SS.
function duration(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// `bytes` in B, kB, MB, GB or TB (powers of 1000), three significant digits.
function size(bytes) {
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  let value = bytes, unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${unit === 0 ? value : Number(value.toPrecision(3))} ${units[unit]}`;
}

// `seconds` as a time left: days and hours, hours and minutes, or minutes.
function left(seconds) {
  const m = Math.floor(seconds / 60);
  if (m >= 24 * 60) return `${Math.floor(m / 1440)} d ${Math.floor(m / 60) % 24} h`;
  if (m >= 60) return `${Math.floor(m / 60)} h ${m % 60} min`;
  return `${m} min`;
}

const known = (x) => typeof x === 'number' && Number.isFinite(x);

// Shows the run's part of a status: elapsed_ms, rows, bytes_written,
// disk_free_bytes, seconds_left (each may be null) and marks (whether the
// monitor takes marks).
export function show(s) {
  setText(q('[data-elapsed]'), known(s.elapsed_ms) ? duration(s.elapsed_ms / 1000) : '-');
  setText(q('[data-written]'), known(s.bytes_written) ? `${s.rows} rows, ${size(s.bytes_written)}` : `${s.rows} rows`);
  const free = q('[data-disk-free]');
  const lasting = known(s.seconds_left) ? `, ${left(s.seconds_left)} at this rate` : '';
  setText(free, known(s.disk_free_bytes) ? `${size(s.disk_free_bytes)}${lasting}` : '-');
  const warn = known(s.seconds_left) && s.seconds_left < WARN_SECONDS;
  const warning = q('[data-disk-warning]');
  if (warning.hidden === warn) warning.hidden = !warn;
  free.classList.toggle('warn', warn);
  const form = q('[data-mark-form]');
  if (form.hidden === (s.marks === true)) form.hidden = s.marks !== true;
}

// Marks the text of the field: POST /api/marks with {"text"}. The mark
// then comes back in the stream as any other; a refusal's reason is shown.
function mark() {
  const field = q('[data-mark-text]');
  const said = q('[data-mark-said]');
  const control = q('[data-mark]');
  control.disabled = true;
  setText(said, '');
  fetch('/api/marks', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text: field.value }),
    credentials: 'same-origin',
  })
    .then((response) => response.json().then((body) => ({ ok: response.ok, body })))
    .then(({ ok, body }) => {
      if (!ok) throw new Error(body.error || 'refused');
      field.value = '';
      said.className = '';
      setText(said, `marked at ${timeOfDay(body.ms, true)}`);
    })
    .catch((error) => {
      said.className = 'warn';
      setText(said, `not marked: ${error.message}`);
    })
    .finally(() => { control.disabled = false; });
}

export function start() {
  q('[data-mark]').addEventListener('click', mark);
  q('[data-mark-text]').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      mark();
    }
  });
}
