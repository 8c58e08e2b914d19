// control/core/dom.js: the control window's element builders and its one in-page dialog.
//
// Everything the page shows from a project, a file name, a log line or an outside service goes in through these
// builders as text nodes, never as markup. The dialog replaces the browser's blocking alert/confirm/prompt: those
// freeze the page, its pings to the host stop, and the host ends itself while the question is still open.

const SKIP = new Set(['class', 'text', 'on', 'attrs', 'style', 'dataset']);

// el('button', { class: 'primary', text: 'Save', on: { click } , title }, ...children)
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  const p = props || {};
  if (p.class) node.className = p.class;
  if (p.text != null) node.textContent = String(p.text);
  if (p.style) Object.assign(node.style, p.style);
  if (p.dataset) Object.assign(node.dataset, p.dataset);
  if (p.attrs) for (const [k, v] of Object.entries(p.attrs)) if (v != null) node.setAttribute(k, String(v));
  for (const [k, v] of Object.entries(p)) if (!SKIP.has(k) && v !== undefined) node[k] = v;
  if (p.on) for (const [ev, fn] of Object.entries(p.on)) node.addEventListener(ev, fn);
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const c of children.flat(Infinity)) {
    if (c == null || c === false) continue;
    node.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

// Replaces a node's children.
export function fill(node, ...children) {
  node.replaceChildren();
  return append(node, children);
}

// The element with this id; a missing one is a bug in the page, so it throws with the id.
export function $(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error('The control page has no element "' + id + '".');
  return node;
}

// A labelled range input with its value shown beside it. onInput gets the number.
export function slider(label, opts, onInput) {
  const fmt = opts.fmt || ((v) => String(Math.round(v * 100) / 100));
  const out = el('span', { class: 'sval' });
  const input = el('input', { type: 'range', min: opts.min, max: opts.max, step: opts.step, id: opts.id });
  input.value = String(opts.value);
  out.textContent = fmt(Number(input.value));
  input.addEventListener('input', () => {
    const v = Number(input.value);
    out.textContent = fmt(v);
    onInput(v);
  });
  const row = el('label', { class: 'row slider' }, el('span', { class: 'lbl', text: label }), input, out);
  row.set = (v) => { input.value = String(v); out.textContent = fmt(Number(input.value)); };
  row.input = input;
  return row;
}

export function select(options, value, onChange, props) {
  const s = el('select', props || {});
  for (const o of options) {
    if (o.group) {
      const g = el('optgroup', { label: o.group });
      for (const x of o.options) g.appendChild(el('option', { value: x.value, text: x.label }));
      s.appendChild(g);
    } else s.appendChild(el('option', { value: o.value, text: o.label }));
  }
  s.value = value;
  if (onChange) s.addEventListener('change', () => onChange(s.value));
  return s;
}

export function check(label, on, onChange, props) {
  const box = el('input', Object.assign({ type: 'checkbox' }, props || {}));
  box.checked = !!on;
  if (onChange) box.addEventListener('change', () => onChange(box.checked));
  const row = el('label', { class: 'check' }, box, ' ', label);
  row.box = box;
  return row;
}

// ---- The dialog ------------------------------------------------------------------------------------------------

let openCount = 0;

// dialog({ title, text, body, input: { value, placeholder }, choices: [{ value, label }], buttons: [{ label, value,
// kind: 'primary'|'danger' }] }) resolves with the chosen button's value (with an input: the typed text for the
// primary button; with choices: the value picked from the list), or null when closed with Escape or a click
// beside the box. `body` is more content (nodes) shown under the text, such as a link.
export function dialog(opts) {
  return new Promise((resolve) => {
    const prevFocus = document.activeElement;
    const buttons = opts.buttons || [{ label: 'OK', value: true, kind: 'primary' }];
    let input = null;
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      openCount--;
      document.removeEventListener('keydown', onKey, true);
      shade.remove();
      if (prevFocus && typeof prevFocus.focus === 'function') prevFocus.focus();
      resolve(v);
    };
    const isPrimary = (b) => /\bprimary\b/.test(b.kind || '');
    const valueOf = (b) => (input && isPrimary(b) ? input.value : b.value);
    const row = el('div', { class: 'dlg-buttons' }, buttons.map((b) => el('button', {
      text: b.label, class: b.kind || '', on: { click: () => finish(valueOf(b)) },
    })));
    if (opts.choices) {
      // A list to pick from, every entry in sight (up to 8 rows), the first one picked.
      input = el('select', { class: 'dlg-input dlg-list', attrs: { size: Math.max(2, Math.min(8, opts.choices.length)),
        'aria-label': opts.title || 'Choices' } },
      opts.choices.map((c) => el('option', { value: String(c.value), text: c.label })));
      input.selectedIndex = 0;
    } else if (opts.input) {
      input = el('input', { type: 'text', class: 'dlg-input', placeholder: opts.input.placeholder || '' });
      input.value = opts.input.value || '';
    }
    const box = el('div', { class: 'dlg', attrs: { role: 'dialog', 'aria-modal': 'true' } },
      opts.title ? el('h3', { text: opts.title }) : null,
      opts.text ? el('p', { text: opts.text }) : null,
      opts.body || null,
      input, row);
    const shade = el('div', { class: 'dlg-shade' }, box);
    shade.addEventListener('mousedown', (e) => { if (e.target === shade) finish(null); });
    const primary = buttons.find(isPrimary) || buttons[0];
    // Caught before the page's own keys, so Delete or N typed in the dialog never edits the show behind it.
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(null); return; }
      if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) {
        e.preventDefault(); e.stopPropagation(); finish(valueOf(primary)); return;
      }
      if (!box.contains(e.target)) e.preventDefault();
      e.stopPropagation();
    }
    document.addEventListener('keydown', onKey, true);
    openCount++;
    document.body.appendChild(shade);
    const focusable = input || row.querySelector('.primary') || row.querySelector('button');
    if (focusable) focusable.focus();
    if (input && input.select) input.select();
  });
}

// ask(question, { yes, no, danger }) -> true when the user agreed.
export async function ask(text, opts) {
  const o = opts || {};
  const v = await dialog({ title: o.title, text, buttons: [
    { label: o.no || 'Cancel', value: false },
    { label: o.yes || 'OK', value: true, kind: o.danger ? 'danger primary' : 'primary' },
  ] });
  return v === true;
}

// askText(title, value, placeholder) -> the typed text, or null when cancelled.
export async function askText(title, value, placeholder) {
  const v = await dialog({ title, input: { value, placeholder }, buttons: [
    { label: 'Cancel', value: null }, { label: 'OK', value: true, kind: 'primary' },
  ] });
  return typeof v === 'string' ? v : null;
}

// Whether an in-page dialog is open (it takes every key while it is).
export function dialogOpen() { return openCount > 0; }
