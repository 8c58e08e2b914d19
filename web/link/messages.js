// web/link/messages.js: the one table of the messages the two windows exchange over the host's event hub.
//
// Channel "out" carries control window -> projector window, channel "ctl" the answers. A retained message is kept
// by the hub (the newest of its channel and type) and replayed to a window that subscribes later. An ordered
// message is sent exactly as published; every other type is coalesced by the page link (while one is being sent,
// only the newest waiting one follows), because only its newest state matters. Code names channels and types
// through this table (`messages.OUT`, `messages.type.pattern`), so a misspelt name fails loudly.
export const OUT = 'out';
export const CTL = 'ctl';

// [channel, type, retained, ordered, payload]
const ROWS = [
  [OUT, 'project', true, false, 'the project document with scene reduced to {w, h, source}'],
  [OUT, 'photo', true, false, 'the house picture as a JPEG data URL, or null'],
  [OUT, 'live', true, false, 'the live state, hold set to pin (null when not pinned)'],
  [OUT, 'pattern', true, true, 'a pattern record {kind, seq, ...}, or null to clear'],
  [OUT, 'sense', true, false, '{m: {x, y, s, t}, a, b: [3 bands], bt}'],
  [OUT, 'safe', true, false, '{on}'],
  [OUT, 'heavy', true, false, 'true or false'],
  [CTL, 'hello', true, true, '{w, h, gpu (first only), t}, or null when the control window closed the projector'],
  [CTL, 'beat', true, false, '{f, lost, held, w, h, t}'],
  [CTL, 'fps', true, false, '{fps, target, dropped, t}: frames drawn a second, the rate aimed at, frames dropped'],
  [CTL, 'ack', false, true, '{seq}'],
  // Published by the host's phone link, never by a page.
  [CTL, 'phoneFrame', true, false, '{seq, photo}: the newest phone picture (at /api/phone/frame); null after a start or stop'],
  [CTL, 'phoneCommand', false, true, '{cmd}: a show remote command word sent from the phone'],
];

export const list = Object.freeze(ROWS.map(([ch, type, retain, ordered, payload]) =>
  Object.freeze({ ch, type, retain, ordered, payload })));
const byType = new Map(list.map((m) => [m.type, m]));

// type.NAME is NAME for every message of the table; any other name throws (a typo, not a message).
export const type = new Proxy(Object.freeze(Object.fromEntries(list.map((m) => [m.type, m.type]))), {
  get(target, name) {
    if (typeof name === 'string' && Object.hasOwn(target, name)) return target[name];
    if (typeof name === 'symbol' || name === 'toJSON' || name === 'then') return undefined;
    throw new Error('There is no hub message "' + String(name) + '".');
  },
});

// The record of one message type; throws for a type the table does not have.
export function get(t) {
  const m = byType.get(t);
  if (!m) throw new Error('There is no hub message "' + String(t).slice(0, 40) + '".');
  return m;
}

const ORDERED = new Set(list.filter((m) => m.ordered).map((m) => m.ch + '/' + m.type));

export const has = (t) => byType.has(t);
// Whether this channel/type is sent one by one (a step of a handshake) rather than coalesced.
export const ordered = (ch, t) => ORDERED.has(ch + '/' + t);
