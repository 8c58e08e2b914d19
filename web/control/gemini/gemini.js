// control/gemini/gemini.js: the Gemini part of the settings panel (key, models, test, probe).
import * as H from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const $ = D.$;
const msg = (e) => (e && e.message ? e.message : String(e));

function setStatus(text, kind) {
  const s = $('gStatus');
  s.textContent = text;
  s.classList.toggle('bad', kind === 'bad');
  s.classList.toggle('good', kind === 'good');
}

// POST with a JSON body; an answer that is not JSON reads as the app's bad reply.
async function post(path, body) {
  try {
    return await H.post(path, body === undefined ? {} : body);
  } catch (e) {
    if (/could not be read/.test(msg(e)) && e.body !== undefined && typeof e.body === 'string') {
      throw new Error('Bad reply from the app (' + e.status + ')');
    }
    throw e;
  }
}

// Sets a select to `name`, adding an option for a name it lacks.
function choose(select, name) {
  if (name && !Array.from(select.options).some((o) => o.value === name)) {
    select.appendChild(D.el('option', { value: name, text: name }));
  }
  select.value = name || '';
}

function fillSelect(select, rows) {
  D.fill(select, D.el('option', { value: '', text: '(auto)' }),
    ...rows.map((r) => D.el('option', { value: r.value, text: r.label })));
}

function showSummary(s) {
  if (s.keySet) setStatus('Key saved (ends ...' + s.keyTail + '). Stored in ' + s.file);
  else setStatus('No key saved. The built-in builder is used.');
  $('gKey').value = '';
  choose($('gModel'), s.model);
  choose($('gImgModel'), s.imageModel);
  return s;
}

export async function show() {
  try {
    return showSummary(await H.json('/api/settings'));
  } catch (e) {
    setStatus(msg(e), 'bad');
    return null;
  }
}

export async function save() {
  const body = { model: $('gModel').value, imageModel: $('gImgModel').value };
  const key = $('gKey').value.trim();
  if (key) body.key = key;
  try {
    const s = await post('/api/settings', body);
    A.log('Gemini settings saved');
    return showSummary(s);
  } catch (e) {
    setStatus(msg(e), 'bad');
    A.log('WARN Gemini settings: ' + msg(e));
    return null;
  }
}

async function saveFirst() {
  return $('gKey').value.trim() ? (await save()) !== null : true;
}

export async function test() {
  if (!(await saveFirst())) return;
  setStatus('Testing...');
  try {
    const r = await post('/api/gemini/test');
    setStatus('Connected. Key is valid, ' + r.models + ' models visible, test call worked on ' + r.model + '.', 'good');
    A.log('Gemini test: OK ' + r.model);
  } catch (e) {
    setStatus(msg(e) || 'Failed', 'bad');
    A.log('Gemini test: ' + (msg(e) || 'Failed'));
  }
}

export async function probe() {
  if (!(await saveFirst())) return;
  setStatus('Trying models on your free quota...');
  let r;
  try {
    r = await post('/api/gemini/probe');
  } catch (e) {
    setStatus(msg(e), 'bad');
    return;
  }
  const results = Array.isArray(r.results) ? r.results : [];
  const images = Array.isArray(r.imageModels) ? r.imageModels : [];
  // The saved choices stay selected (added when the lists lack them) until the user or the recommendation changes them.
  const before = { text: $('gModel').value, image: $('gImgModel').value };
  fillSelect($('gModel'), results.map((x) => ({ value: x.model, label: (x.ok ? 'works: ' : 'no: ') + x.model })));
  fillSelect($('gImgModel'), images.map((m) => ({ value: m, label: m })));
  choose($('gModel'), before.text);
  choose($('gImgModel'), before.image);
  const usable = results.filter((x) => x.ok).length;
  if (r.recommended) {
    $('gModel').value = r.recommended;
    await save();
    setStatus(usable + ' usable model(s). Using ' + r.recommended + '. ' + images.length +
      ' image model(s) listed (image generation may need a paid plan; try it).', 'good');
  } else {
    setStatus('No model answered. Your free quota may be used up for today, or the key is limited.', 'bad');
  }
}

export async function clearKey() {
  if (!(await D.ask('Remove the saved key from this computer?', { yes: 'Remove', danger: true }))) return;
  try {
    showSummary(await post('/api/settings', { clearKey: true }));
    A.log('Gemini key removed');
  } catch (e) {
    setStatus(msg(e), 'bad');
  }
}

export function wire() {
  $('gSave').addEventListener('click', save);
  $('gTest').addEventListener('click', test);
  $('gProbe').addEventListener('click', probe);
  $('gClear').addEventListener('click', clearKey);
  $('gModel').addEventListener('change', save);
  $('gImgModel').addEventListener('change', save);
  show();
}
