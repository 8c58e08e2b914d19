// A page whose modules cannot all be loaded says which one, on the page and in the session log, instead of staying
// blank: the page link's start (link/start.js) against entry modules broken each in one way.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, launch } = require('./pages.js');

const enc = (s) => Buffer.from(s);
const PAGE = (entry) => enc('<!doctype html><meta charset="utf-8"><title>start test</title><body>' +
  '<script type="module">import { startPage } from "/link/start.js"; startPage(' + JSON.stringify(entry) +
  ', { who: "probe" });</script>');

// A small good graph (entry -> helper) and copies broken in one place each.
const GOOD_ENTRY = 'import { started } from "/link/start.js"; import { twice } from "./helper.js"; started(); ' +
  'window.result = twice(21);';
const FILES = new Map([
  ['/t/good/entry.js', GOOD_ENTRY],
  ['/t/good/helper.js', 'export const twice = (n) => 2 * n;'],
  ['/t/syntax/entry.js', GOOD_ENTRY],
  ['/t/syntax/helper.js', 'export const twice = (n) => 2 * ;'],
  ['/t/export/entry.js', GOOD_ENTRY.replace('{ twice }', '{ twice, thrice }')],
  ['/t/export/helper.js', 'export const twice = (n) => 2 * n;'],
  ['/t/missing/entry.js', GOOD_ENTRY],
  ['/t/throws/entry.js', GOOD_ENTRY],
  ['/t/throws/helper.js', 'export const twice = (n) => 2 * n; throw new Error("the helper broke while loading");'],
]);

let server, browser;
test.before(async () => {
  const extra = new Map([...FILES].map(([k, v]) => [k, enc(v)]));
  for (const kind of ['good', 'syntax', 'export', 'missing', 'throws']) extra.set('/t/' + kind + '.html', PAGE('/t/' + kind + '/entry.js'));
  server = await startServer(extra);
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Opens a test page; `firstLog` settles with the body of the page's first POST to /api/log.
async function open(kind) {
  const page = await browser.newPage();
  const logged = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/log') && r.method() === 'POST') logged.push(r.postData()); });
  const firstLog = page.waitForRequest((r) => r.url().endsWith('/api/log') && r.method() === 'POST', { timeout: 10000 })
    .then((r) => r.postData(), () => null);
  await page.goto(server.base + '/t/' + kind + '.html');
  return { page, logged, firstLog };
}

test('a page whose modules all load runs its entry and shows no failure', async () => {
  const { page, logged } = await open('good');
  await page.waitForFunction(() => window.result === 42);
  assert.equal(await page.$('#pageFailed'), null);
  assert.deepEqual(logged, []);
  await page.close();
});

test('a module that cannot be loaded is named on the page and in the session log', async () => {
  const cases = [
    // [kind, the module named, what is said about it]
    ['syntax', 't/syntax/helper.js', /^SyntaxError: /],
    ['export', 't/export/entry.js', /does not provide an export named 'thrice'/],
    ['missing', 't/missing/entry.js', /^a file of the page could not be fetched$/],
    ['throws', 't/throws/helper.js', /the helper broke while loading/],
  ];
  for (const [kind, module, reason] of cases) {
    const { page, firstLog } = await open(kind);
    const box = await page.waitForSelector('#pageFailed div', { timeout: 10000 });
    const shown = await box.textContent();
    const prefix = 'Page failed to start: ' + module + ': ';
    assert.ok(shown.startsWith(prefix), kind + ': ' + shown);
    assert.match(shown.slice(prefix.length), reason, kind);
    assert.equal(await firstLog, '[probe] FATAL ' + shown.charAt(0).toLowerCase() + shown.slice(1), kind);
    assert.equal(await page.evaluate(() => window.result), undefined, kind + ': the entry did not run');
    await page.close();
  }
});
