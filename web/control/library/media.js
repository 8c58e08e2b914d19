// control/library/media.js: the "9. Your own videos and pictures" panel: the media library, "Add
// files...", files dropped anywhere on the page, upload progress, and putting a file on the selected surface.
//
// Uploads go one at a time through XMLHttpRequest, the one browser request that reports upload progress, so a
// large video shows how far it has come.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const S = A.state;
const { el } = D;

export const ACCEPTED = /\.(jpe?g|png|gif|webp|bmp|mp4|webm|mov|m4v|mp3|wav|ogg|m4a)$/i;
const SKIPPED = ' skipped (not an image/video/audio file)';
const msg = (e) => (e && e.message ? e.message : String(e));
const mb = (n) => (n / 1048576).toFixed(1);

let prefix = '';    // "Dropped: ..." after a drop, until the next drop or add

// ---- Uploading ----------------------------------------------------------------------------------------------------

function progress(text) {
  const line = D.$('mediaProgress');
  line.textContent = text;
}

// Posts one file; resolves when the host confirmed it, rejects with the host's sentence.
export function upload(file) {
  return new Promise((ok, fail) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/media/upload?name=' + encodeURIComponent(file.name));
    xhr.upload.onprogress = (e) => {
      if (!e.lengthComputable || e.total < 1) return;
      progress('Uploading "' + file.name + '": ' + Math.floor((e.loaded * 100) / e.total) + '% (' + mb(e.loaded) +
        ' of ' + mb(e.total) + ' MB)');
    };
    xhr.onload = () => {
      const answer = String(xhr.responseText || '').trim();
      if (xhr.status === 200 && answer === 'ok') ok();
      else fail(new Error(answer || 'the program answered ' + xhr.status));
    };
    xhr.onerror = () => fail(new Error('the upload broke off (is the program still running?)'));
    xhr.onabort = () => fail(new Error('the upload was cancelled'));
    xhr.send(file);
  });
}

let queue = Promise.resolve();

// Uploads files in order; how: "add" (the button) or "drop". Answers {added, skipped}.
export function addFiles(files, how) {
  const run = async () => {
    const list = Array.from(files || []);
    let added = 0, skipped = 0;
    let refused = '';   // the program's sentence for the last file it did not take (a restore running, a full disk)
    for (const f of list) {
      if (!ACCEPTED.test(f.name)) { skipped++; continue; }
      try {
        await upload(f);
        added++;
        A.log((how === 'drop' ? 'Added (drag and drop) ' : 'Added ') + f.name);
      } catch (e) {
        skipped++;
        refused = '"' + f.name + '" was not added: ' + msg(e);
        A.log('ERROR add ' + f.name + ': ' + msg(e));
      }
    }
    // The reason stays in sight (the files are still on the user's disk: adding them again later works).
    progress(refused);
    if (refused) A.status(refused);
    prefix = how === 'drop' ? 'Dropped: ' + added + ' added' + (skipped ? ', ' + skipped + SKIPPED : '') + '. ' : '';
    if (how !== 'drop' && skipped) prefix = skipped + SKIPPED + '. ';
    await reload();
    return { added, skipped };
  };
  const next = queue.then(run, run);
  queue = next.catch(() => {});
  return next;
}

// The media list from the host, as the look picker and this panel offer it (the `media` event follows).
export async function loadMedia() {
  try {
    const list = await HOST.json('/api/media');
    S.media = Array.isArray(list) ? list.filter((m) => m && typeof m.name === 'string') : [];
  } catch (e) {
    A.log('WARN could not read the media list: ' + e.message);
  }
  A.emit('media');
  return S.media;
}

async function reload() {
  await loadMedia();
}

// ---- Putting a file on a surface ---------------------------------------------------------------------------------

export function lookFor(item) {
  const url = '/media/' + encodeURIComponent(item.name);
  return item.kind === 'video' ? { type: 'media', src: { kind: 'video', url }, fit: 'cover', anim: 0 }
    : { type: 'media', src: { kind: 'image', url }, fit: 'cover', anim: 1 };
}

export function assign(name) {
  const item = S.media.find((m) => m.name === name);
  if (!item) return false;
  const s = A.selected(), sc = A.editScene();
  if (!s || !sc) {
    A.status('Saved ' + item.name + '. Select a surface to put it on.');
    return false;
  }
  sc.assign[s.id] = lookFor(item);
  A.touched(s, 'look');
  A.emit('looks-edited');
  A.emit('selection');
  A.status('"' + item.name + '" is now on "' + s.name + '" in "' + sc.name + '".');
  return true;
}

// ---- Panel -------------------------------------------------------------------------------------------------------

function infoLine() {
  const names = S.media.map((m) => m.name);
  return names.length ? names.length + ' file(s): ' + names.join(', ') : 'No files yet.';
}

function row(item) {
  const usable = item.kind !== 'audio';
  return el('div', { class: 'mrow' },
    el('span', { class: 'chip', text: item.kind }),
    el('span', { class: 'sname', text: item.name, title: item.name }),
    usable ? el('button', { text: 'Use on selected', title: 'Put it on the selected surface in the scene you are editing',
      on: { click: () => assign(item.name) } }) : null);
}

export function render() {
  D.$('mediaInfo').textContent = prefix + infoLine();
  const list = D.$('mediaList');
  if (!S.media.length) D.fill(list, el('div', { class: 'empty', text: 'Add pictures or videos, or drop them anywhere on this window.' }));
  else D.fill(list, S.media.map(row));
}

function build() {
  const input = el('input', { type: 'file', multiple: true, accept: 'image/*,video/*', hidden: true, id: 'mediaFiles' });
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (files.length) addFiles(files, 'add');
  });
  D.fill(D.$('mediaBox'),
    el('div', { class: 'btns' },
      el('button', { id: 'addMedia', class: 'primary', text: 'Add files...', on: { click: () => input.click() } }), input),
    el('div', { id: 'mediaProgress', class: 'info' }),
    el('div', { id: 'mediaInfo', class: 'info' }),
    el('div', { id: 'mediaList', class: 'list' }),
    el('div', { class: 'note', text: 'Tip: drop pictures, videos or sound files anywhere on this window to add them.' }));
  render();
}

// ---- Dropping anywhere -------------------------------------------------------------------------------------------

const hasFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
let depth = 0;

function wireDrop() {
  const shade = el('div', { id: 'dropShade', hidden: true }, el('div', { text: 'Drop pictures, videos or sound files to add them' }));
  document.body.appendChild(shade);
  document.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    depth++;
    shade.hidden = false;
  });
  document.addEventListener('dragleave', (e) => {
    if (!hasFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) shade.hidden = true;
  });
  document.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    depth = 0;
    shade.hidden = true;
    const files = Array.from(e.dataTransfer.files || []);
    if (files.length) addFiles(files, 'drop');
  });
}

export function wire() {
  build();
  wireDrop();
  A.on('media', render);
}
