// The page link between two real pages through the real program's event hub: delivery in order, coalescing
// counted on the wire, and an event stream that survives a restart of the program.
//
// The pages are served through a small pass-through proxy on a port of its own: the program picks its port
// from a list when it starts, so a restarted copy may not get the old one back while other copies run on this
// machine; the proxy keeps the pages' origin fixed across the restart and stands in for the program while it
// is down (refusing connections, as a stopped program would).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const rig = require('./rig.js');

// The page link alone, on window.Glimmerkin.net as on the real pages (with its page hooks, as an entry installs them).
const PAGE = '<!doctype html><meta charset="utf-8"><title>hub test</title>' +
  '<script type="module">import * as net from "/link/net.js"; net.watchPage(); window.Glimmerkin = { net };</script>';
const HOP_BY_HOP = ['connection', 'keep-alive', 'transfer-encoding'];

function startProxy() {
  const proxy = { target: 0 };
  const server = http.createServer((req, res) => {
    if (req.url === '/hub-test.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
      return;
    }
    if (!proxy.target) { req.socket.destroy(); return; }
    const headers = Object.assign({}, req.headers, { host: '127.0.0.1:' + proxy.target });
    const up = http.request({ host: '127.0.0.1', port: proxy.target, method: req.method, path: req.url, headers,
      agent: false }, (ur) => {
      const back = Object.assign({}, ur.headers);
      for (const h of HOP_BY_HOP) delete back[h];
      res.writeHead(ur.statusCode, back);
      ur.pipe(res);
      ur.on('aborted', () => res.destroy());
      ur.on('error', () => res.destroy());
    });
    up.on('error', () => req.socket.destroy());
    res.on('close', () => up.destroy());
    req.pipe(up);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => {
    proxy.base = 'http://127.0.0.1:' + server.address().port;
    proxy.close = () => { server.closeAllConnections(); return new Promise((done) => server.close(done)); };
    ok(proxy);
  }));
}

async function openHubPage(browser, proxy, who) {
  const page = await rig.openPage(browser, proxy.base + '/hub-test.html');
  await page.evaluate((w) => { Glimmerkin.net.setWho(w); }, who);
  return page;
}

// Subscribes the page to a channel and records every message in window.got; resolves once the stream is open.
async function listen(page, ch) {
  await page.evaluate((c) => new Promise((ready) => {
    if (window.es) window.es.close();
    window.got = [];
    window.es = Glimmerkin.net.sub(c, (type, data) => window.got.push([type, data]));
    window.es.addEventListener('open', () => ready(), { once: true });
  }), ch);
}

const gotNow = (page) => page.evaluate(() => window.got);

test('two pages linked through the real event hub', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-hub-'));
  let host = await rig.startHost({ dir });
  const proxy = await startProxy();
  proxy.target = host.port;
  const browser = await rig.launchBrowser();
  t.after(async () => {
    await browser.close();
    await proxy.close();
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const control = await openHubPage(browser, proxy, 'control');
  const output = await openHubPage(browser, proxy, 'output');

  await t.test('a late subscriber gets the retained state first, then every message in order', async () => {
    const project = { name: 'Caf\u00e9 \ud83c\udf83 "yard" \u2028 \\ end', surfaces: [{ id: 'sf1', q: [[0.1, 0.2]] }] };
    const sent = await control.evaluate(async (p) => [
      await Glimmerkin.net.pub('out', 'project', p, true),
      await Glimmerkin.net.pub('out', 'live', { scene: 0 }, true),
      await Glimmerkin.net.pub('out', 'beat', { f: 1 }),  // not retained: a late page never sees it
    ], project);
    assert.deepStrictEqual(sent, [true, true, true]);

    await listen(output, 'out');
    await control.evaluate(async () => {
      for (let i = 1; i <= 30; i++) await Glimmerkin.net.pub('out', 'live', { scene: i }, true);
    });
    await output.waitForFunction(() => window.got.length >= 32, null, { timeout: 10000 });
    const got = await gotNow(output);
    assert.deepStrictEqual(got.slice(0, 2).sort(), [['live', { scene: 0 }], ['project', project]]);
    assert.deepStrictEqual(got.slice(2).map(([type, d]) => type + d.scene), Array.from({ length: 30 }, (_, i) => 'live' + (i + 1)));

    await control.evaluate(() => Glimmerkin.net.log('hello from the control page'));
    const line = /\[ui\] \[control\] hello from the control page\n/;
    for (let end = Date.now() + 15000; !line.test(host.log()) && Date.now() < end;) await rig.sleep(50);
    assert.match(host.log(), line);
  });

  await t.test('five quick live publishes while one is in flight make exactly two requests', async () => {
    await listen(output, 'out');
    await output.waitForFunction(() => window.got.length >= 2);  // the retained replay
    await output.evaluate(() => { window.got = []; });

    let requests = 0;
    let release;
    const held = new Promise((ok) => { release = ok; });
    await control.route('**/api/pub?ch=out&type=live*', async (route) => {
      requests++;
      if (requests === 1) await held;
      await route.continue();
    });
    await control.evaluate(() => {
      const net = Glimmerkin.net;
      window.flight = net.pub('out', 'live', { scene: 100 }, true);
      for (let i = 101; i <= 105; i++) net.pub('out', 'live', { scene: i }, true);
    });
    await rig.sleep(300);
    assert.strictEqual(requests, 1);
    release();
    assert.strictEqual(await control.evaluate(() => window.flight), true);
    await output.waitForFunction(() => window.got.length >= 2, null, { timeout: 10000 });
    // The first call resolved only after the waiting message went out too: both requests were made by then.
    assert.strictEqual(requests, 2);
    assert.deepStrictEqual(await gotNow(output), [['live', { scene: 100 }], ['live', { scene: 105 }]]);
    await control.unroute('**/api/pub?ch=out&type=live*');
  });

  await t.test('a dropped stream reconnects after a restart and gets the retained messages again', async () => {
    await listen(output, 'out');
    await host.kill();
    proxy.target = 0;
    await output.waitForFunction(() => window.es.readyState !== 1, null, { timeout: 10000 });

    // Publishing while the program is down: three tries, then the probe finds nobody.
    const whileDown = control.evaluate(() => Glimmerkin.net.pub('out', 'live', { scene: 200 }, true));
    assert.strictEqual(await whileDown, false);

    host = await rig.startHost({ dir });
    // The new program knows nothing yet; the control side publishes its state again before the projector's
    // stream is back, so the state can only reach it through the replay on reconnect.
    const direct = await fetch(host.base + '/api/pub?ch=out&type=project&retain=1', { method: 'POST', body: '{"name":"again"}' });
    assert.strictEqual(direct.status, 200);
    await output.evaluate(() => { window.got = []; });
    proxy.target = host.port;
    await output.waitForFunction(() => window.got.length >= 1, null, { timeout: 15000 });
    assert.deepStrictEqual(await gotNow(output), [['project', { name: 'again' }]]);

    assert.strictEqual(await control.evaluate(() => Glimmerkin.net.pub('out', 'live', { scene: 201 }, true)), true);
    await output.waitForFunction(() => window.got.length >= 2, null, { timeout: 10000 });
    assert.deepStrictEqual((await gotNow(output))[1], ['live', { scene: 201 }]);

    assert.ok(output.consoleLines.includes('WARN event stream hiccup on channel out (auto-reconnecting)'));
    assert.ok(control.consoleLines.some((l) => l.startsWith('ERROR The Glimmerkin background program stopped answering')));
    assert.ok(control.consoleLines.includes('Connection to the app restored.'));
    assert.deepStrictEqual(control.errors.concat(output.errors), []);
  });
});
