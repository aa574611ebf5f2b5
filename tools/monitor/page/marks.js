// The latest events of events.csv in the side panel, the newest first, each
// with its local time to the millisecond and its text.
import { q, setText, timeOfDay } from './plot.js';

// Lists `events`, {ms, text} the latest last, in place of those listed.
// The texts are set as text, never read as markup.
export function show(events) {
  const list = q('[data-events]');
  const items = [];
  for (let i = events.length - 1; i >= 0; i--) {
    const item = document.createElement('li');
    item.setAttribute('data-event', String(events[i].ms));
    const time = document.createElement('time');
    time.textContent = timeOfDay(events[i].ms, true);
    const text = document.createElement('span');
    text.textContent = events[i].text;
    item.append(time, text);
    items.push(item);
  }
  list.replaceChildren(...items);
  setText(q('[data-event-count]'), String(events.length));
}
