// The Gemini part of the settings panel against the real program and a stand-in of the Gemini API: saving a key
// shows only its last four characters, the connection test and the model probe report in a sentence, the model
// choices are saved, and the key reaches the service only in its header.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const { startStandIn } = require('./gemini-standin.js');

const KEY = 'AIzaSyPANELTEST-0123456789-WXYZ';

test('Gemini settings panel: key, test, probe, model choice, removal', async (t) => {
  const gemini = await startStandIn({ busy: new Set(['gemini-2.5-flash', 'gemini-busy']) });
  t.after(() => gemini.close());
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-config-'));
  t.after(() => fs.rmSync(config, { recursive: true, force: true }));
  const host = await F.startIn(t, { env: { GLIMMERKIN_GEMINI_BASE: gemini.base, XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: '' } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const panel = await F.openPanel(page, 'Settings: Gemini key (optional)');
  const status = () => page.textContent('#gStatus');

  await C.until('the first status', status, (s) => s === 'No key saved. The built-in builder is used.');

  await page.fill('#gKey', KEY);
  await panel.getByRole('button', { name: 'Save' }).click();
  const saved = await C.until('the saved key', status, (s) => s.startsWith('Key saved'));
  assert.strictEqual(saved, 'Key saved (ends ...WXYZ). Stored in ' + path.join(host.dir, 'settings.json'));
  assert.strictEqual(await page.inputValue('#gKey'), '');
  assert.ok(!(await page.content()).includes(KEY.slice(0, 12)), 'the page never holds the key');
  assert.ok(!fs.readFileSync(path.join(host.dir, 'settings.json'), 'utf8').includes(KEY));

  await panel.getByRole('button', { name: 'Test connection' }).click();
  assert.strictEqual(await C.until('the test', status, (s) => s.startsWith('Connected') || /Google|Key/.test(s)),
    'Connected. Key is valid, 800 models visible, test call worked on gemini-2.5-flash-lite.');
  assert.match(await C.logText(page), /Gemini test: OK gemini-2\.5-flash-lite/);

  // A saved image model survives the probe, which fills the lists anew.
  // Choosing saves at once; that save's answer refills the lists, so it must land before the next step.
  const saves = async () => ((await C.logText(page)).match(/Gemini settings saved/g) || []).length;
  const savedBefore = await saves();
  await page.selectOption('#gImgModel', { label: '(auto)' });
  await C.until('the choice to be saved', saves, (n) => n > savedBefore);
  await page.evaluate(() => Glimmerkin.host.post('/api/settings', { imageModel: 'gemini-old-image' }));
  await page.evaluate(() => Glimmerkin.geminiSettings.show());
  assert.strictEqual(await page.inputValue('#gImgModel'), 'gemini-old-image');
  await panel.getByRole('button', { name: 'Find free models' }).click();
  assert.strictEqual(await C.until('the probe', status, (s) => /usable|No model/.test(s)),
    '7 usable model(s). Using gemini-2.5-flash-lite. 1 image model(s) listed (image generation may need a paid plan; try it).');
  assert.deepStrictEqual(await page.$$eval('#gModel option', (o) => o.map((x) => x.textContent)), ['(auto)',
    'works: gemini-2.5-flash-lite', 'no: gemini-2.5-flash', 'works: gemma-3-27b-it', 'works: gemini-filler-1799',
    'works: gemini-filler-1798', 'works: gemini-filler-1797', 'works: gemini-filler-1796', 'works: gemini-filler-1795']);
  assert.deepStrictEqual(await page.$$eval('#gImgModel option', (o) => o.map((x) => x.textContent)),
    ['(auto)', 'gemini-2.5-flash-image', 'gemini-old-image']);
  await C.until('the recommendation saved', () => F.getJSON(host, '/api/settings'),
    (s) => s.model === 'gemini-2.5-flash-lite' && s.imageModel === 'gemini-old-image');

  await page.selectOption('#gImgModel', 'gemini-2.5-flash-image');
  await C.until('the image model saved', () => F.getJSON(host, '/api/settings'), (s) => s.imageModel === 'gemini-2.5-flash-image');
  await page.selectOption('#gModel', 'gemma-3-27b-it');
  const s = await C.until('the text model saved', () => F.getJSON(host, '/api/settings'), (x) => x.model === 'gemma-3-27b-it');
  assert.strictEqual(s.keyTail, 'WXYZ');

  // After a reload the panel shows the saved names.
  await F.reload(page);
  await F.openPanel(page, 'Settings: Gemini key (optional)');
  await C.until('the saved names', () => page.evaluate(() => [document.getElementById('gModel').value,
    document.getElementById('gImgModel').value]), (v) => v[0] === 'gemma-3-27b-it' && v[1] === 'gemini-2.5-flash-image');

  for (const r of gemini.seen) {
    assert.strictEqual(r.key, KEY);
    assert.ok(!r.target.includes(KEY), r.target);
  }

  await panel.getByRole('button', { name: 'Remove key' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
  await C.until('the key removed', status, (x) => x === 'No key saved. The built-in builder is used.');
  assert.match(await C.logText(page), /Gemini key removed/);
  await rig.screenshot(page, 'gemini-settings');
});
