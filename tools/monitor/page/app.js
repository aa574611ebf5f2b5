// The monitor's page: the rows and the state that the server sends ten
// times a second, handed to the traces (viewer.js), the spectrum
// (spectrum.js) and the results (results.js), which draw them.
'use strict';

const q = (selector) => document.querySelector(selector);

// The sequence of the last row received: a row that does not follow it
// starts a new run.
let lastSequence = 0;

function showStatus(s) {
  const badge = q('[data-status]');
  badge.textContent = s.recording ? 'recording' : 'stopped';
  badge.classList.toggle('recording', s.recording);
  q('[data-file]').textContent = s.file || 'none';
  q('[data-rows]').textContent = String(s.rows);
  q('[data-rate]').textContent = s.rows_per_second === null ? '-' : s.rows_per_second.toFixed(1);
  q('[data-age]').textContent = s.last_row_age_ms === null ? 'never' : (s.last_row_age_ms / 1000).toFixed(1) + ' s ago';
  q('[data-gaps]').textContent = String(s.gaps);
  q('[data-blocks]').textContent = String(s.blocks);
  q('[data-unit]').textContent = s.unit || 'counts';
  Viewer.setUnit(s.unit, s.scale);
  Results.show(s);
  Results.setHistory(s.power_history, s.blocks);
}

function listen() {
  const events = new EventSource('/events');
  events.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.rows.length > 0 && message.rows[0][0] <= lastSequence) {
      Viewer.clear();  // a new run
    }
    if (message.rows.length > 0) lastSequence = message.rows[message.rows.length - 1][0];
    showStatus(message.status);
    Viewer.addRows(message.rows);
  };
}

Viewer.start();
Results.build();
Spectrum.start();
listen();
