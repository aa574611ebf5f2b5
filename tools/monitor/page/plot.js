// What the page's drawings share: the channel colours and names, the unit
// of the values, canvases sized to their box, and numbers written for a
// reader.
'use strict';

const Plot = (() => {
  const colors = ['#8e44ad', '#16a085', '#2980b9', '#d35400', '#a08400', '#2c3e50', '#c0392b', '#555555'];
  const ink = '#1c2430';
  const grid = '#e3e7ee';
  const paper = '#ffffff';

  // The channels' names: ch1 to ch8 until the server names them.
  const labels = Array.from({ length: 8 }, (_, c) => `ch${c + 1}`);

  // A new element that names channel `c` (from 1), wherever the page names
  // one: its text is the channel's name, set as text, its title the
  // channel's number.
  function nameOf(c, tag = 'span', color = '') {
    const e = document.createElement(tag);
    e.setAttribute('data-channel-name', String(c));
    e.title = `channel ${c}`;
    if (color) e.style.color = color;
    e.textContent = labels[c - 1];
    return e;
  }

  // Takes the eight names that the server's first message carries and
  // writes them into every element made by nameOf.
  function setLabels(names) {
    if (!Array.isArray(names) || names.length !== 8) return;
    names.forEach((name, c) => { labels[c] = String(name); });
    for (const e of document.querySelectorAll('[data-channel-name]')) {
      setText(e, labels[Number(e.getAttribute('data-channel-name')) - 1] || '');
    }
  }

  // One count is `scale` of `unit`; without a scale the page shows counts.
  const units = { unit: 'counts', scale: 1 };

  // Takes the unit and the scale that /api/status carries; true when they changed.
  function setUnit(unit, scale) {
    const next = { unit: unit || 'counts', scale: scale > 0 ? scale : 1 };
    const changed = next.unit !== units.unit || next.scale !== units.scale;
    Object.assign(units, next);
    return changed;
  }

  // The size of `canvas`'s box in CSS pixels. Read every size before the
  // texts of a drawing are written, so that the page is laid out once.
  function boxOf(canvas) {
    return { width: Math.max(1, Math.round(canvas.clientWidth)), height: Math.max(1, Math.round(canvas.clientHeight)) };
  }

  // Sizes `canvas` to `box` (boxOf) at the screen's pixel ratio, clears it
  // and returns its context drawing in CSS pixels, with the box's width and
  // height.
  function fit(canvas, box) {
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
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  // `value` with `digits` significant digits, in exponent form when very
  // large or small; '-' when it is no number.
  function significant(value, digits) {
    if (value === null || value === undefined || !Number.isFinite(value)) return '-';
    if (value === 0) return '0';
    const size = Math.abs(value);
    if (size >= 1e6 || size < 1e-3) return value.toExponential(digits - 1);
    return String(Number(value.toPrecision(digits)));
  }

  // A sample of `counts` in the unit, to one count's resolution.
  function sample(counts) {
    const decimals = Math.max(0, Math.min(12, Math.ceil(-Math.log10(units.scale) - 1e-9)));
    return (counts * units.scale).toFixed(decimals);
  }

  // The steps 1, 2, 5, 10 … of the unit from the decade of one count to the
  // decade that holds the full 24-bit range.
  function steps() {
    const out = [];
    const first = Math.floor(Math.log10(units.scale) + 1e-9);
    const last = Math.ceil(Math.log10(8388608 * units.scale));
    for (let decade = first; decade <= last; decade++) {
      for (const m of [1, 2, 5]) out.push(Number((m * Math.pow(10, decade)).toPrecision(1)));
    }
    return out;
  }

  return { colors, ink, grid, units, labels, nameOf, setLabels, setUnit, boxOf, fit, setText, significant, sample, steps };
})();
