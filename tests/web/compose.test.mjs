// The scene composer with the real scripts: seeded draws, prompt reading, scenes, banners, living and scare scenes,
// the tolerant reading and checking of a Gemini plan, and picture pack indexes from outside. The clock and the
// host's replies are injected; Math.random throws, so any unseeded draw fails the test that makes it.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, WEB } from './page.mjs';

Math.random = () => { throw new Error('Math.random was called; the composer must draw from its seeded source'); };

const BUILTIN = fs.readFileSync(path.join(WEB, 'pack', 'index.json'), 'utf8');
const json = (v, status = 200) => new Response(typeof v === 'string' ? v : JSON.stringify(v), { status });

// A fresh page with its own fake host. routes: Map path -> reply (a value, a Response, or a function of the
// request body). Unlisted paths answer 404.
async function load(routes = new Map(), month = 9) {
  const lines = [];
  const calls = [];
  const table = new Map([['/pack/index.json', BUILTIN], ['/api/packs/list', { installed: [] }]]);
  for (const [k, v] of routes) table.set(k, v);
  const fetch = async (url, init) => {
    const p = String(url).split('?')[0];
    if (p === '/api/log') return json('ok');
    calls.push({ path: p, init });
    if (!table.has(p)) return json('not found', 404);
    let v = table.get(p);
    if (typeof v === 'function') v = v(init && init.body ? JSON.parse(init.body) : null);
    return v instanceof Response ? v : json(v);
  };
  const [proj, fx, demo, ai, net] = await loadPage({ fetch, console: { log() {}, error() {} } }, 'projection/project.js',
    'projection/fx.js', 'control/library/demo.js', 'compose/ai.js', 'link/net.js');
  net.setOnlog((m) => lines.push(m));
  ai.setClock(() => new Date(2026, month, 15));
  await ai.ready();
  const G = { proj, fx, demo, ai };
  return { G, ai, lines, calls };
}

function house(G) {
  const p = G.proj.newProject('t');
  p.surfaces = G.demo.surfaces();
  return p;
}
function room(G) {
  const p = G.proj.newProject('r');
  p.mode = 'room';
  p.surfaces = G.demo.roomSurfaces();
  return p;
}
const withoutIds = (scenes) => scenes.map((s) => Object.assign({}, s, { id: undefined }));
const CHIP = (ai, label) => ai.CHIPS.concat(ai.CHIPS_ROOM).find(([l]) => l === label)[1];

test('seed: FNV-1a over the first unit of each character, and Mulberry32', async () => {
  const { ai } = await load();
  assert.equal(ai.hash('a'), 0xe40c292c);
  assert.equal(ai.hash('\u{1F383}'), 0x388226fb);
  assert.equal(ai.hash(''), 2166136261);
  const r1 = ai.mulberry32(1), r2 = ai.mulberry32(1);
  const a = [r1(), r1(), r1()];
  assert.deepEqual(a, [r2(), r2(), r2()]);
  assert.ok(a.every((v) => v >= 0 && v < 1));
});

test('reading prompts: substring keywords, colours in table order, quotes, months, flags', async () => {
  const { ai } = await load();
  const cases = [
    ['nice', { snow: 3, cold: 1, icicle: 2 }, ['#2a8cff']],
    ['scarf', { spooky: 3 }, []],
    ['start', { twinkle: 2.5, stars: 1, spooky: 2 }, []],
    ['green and red bats', { bat: 2, night: 2 }, ['#ff1a1a', '#2dff4a']],
    ['bats bats night', { bat: 2, night: 2 }, []],
  ];
  for (const [prompt, weights, colors] of cases) {
    const p = ai.parse(prompt);
    assert.deepEqual({ ...p.w }, weights, prompt);
    assert.deepEqual(p.colors, colors, prompt);
  }
  const witch = ai.parse(CHIP(ai, 'Witch party'));
  assert.equal(witch.quoted, 'TRICK OR TREAT');
  assert.equal(witch.react, true, 'trick or treat is a react word');
  assert.equal(ai.parse('say \u201cBoo There\u201d now').quoted, 'Boo There');
  assert.equal(ai.parse('"' + 'x'.repeat(41) + '"').quoted, null);
  assert.equal(ai.parse('spooky countdown to halloween').countdown, true);
  assert.equal(ai.parse('10 days until the party').countdown, true);
  assert.equal(ai.parse('calm gentle snow').calm, true);
  assert.equal(ai.parse('wild fire').wild, true);
  assert.equal(ai.parse('a house, watching').react, true);
});

test('a prompt without themed words takes its theme from the month', async () => {
  const { ai } = await load();
  const table = [[9, 'spooky', { spooky: 2 }], [11, 'xmas', { xmas: 2 }], [0, 'xmas', { xmas: 2 }],
    [4, 'mixed', { magic: 1, party: 1 }], [8, 'spooky', { spooky: 2 }]];
  for (const [month, theme, w] of table) {
    ai.setClock(() => new Date(2026, month, 3));
    const p = ai.parse('my house');
    assert.equal(p.theme, theme, 'month ' + (month + 1));
    assert.deepEqual({ ...p.w }, w);
  }
});

test('compose: one prompt gives one result, Another take another, pictures aside', async () => {
  const { G, ai } = await load(new Map([['/pack/index.json', json('gone', 404)]]));
  assert.equal(ai.pack.length, 0);
  const p = house(G);
  for (const prompt of ['spooky haunted house with ghosts', 'cozy snowy christmas with candy canes']) {
    const a = ai.compose(p, prompt, 4, { nonce: 0 });
    const b = ai.compose(p, prompt, 4, { nonce: 0 });
    assert.deepEqual(withoutIds(a), withoutIds(b), prompt);
    const c = ai.compose(p, prompt, 4, { nonce: 1 });
    assert.notDeepEqual(withoutIds(a.slice(0, 4)), withoutIds(c.slice(0, 4)), prompt + ': another take');
    for (const sc of a) {
      assert.match(sc.id, /^sc/);
      for (const look of Object.values(sc.assign)) {
        if (look.type !== 'fx') continue;
        assert.ok(G.fx.BY_ID[look.id], look.id);
        assert.match(look.c1, /^#[0-9a-f]{6}$/);
        assert.equal(Math.round(look.scale * 100) / 100, look.scale);
      }
    }
  }
});

test('the Zombie slime chip: pictures on about 65 % of the picture surfaces, then the living and scare scenes', async () => {
  const { G, ai } = await load();
  assert.equal(ai.pack.length, 95);
  const p = house(G);
  const scenes = ai.compose(p, CHIP(ai, 'Zombie slime'), 6, { nonce: 0 });
  assert.equal(scenes.length, 8);
  assert.equal(scenes[6].name, 'Living house (windows watch, door bites)');
  assert.equal(scenes[6].duration, 30);
  assert.equal(scenes[7].name, 'SCARE (plays when motion is seen)');
  assert.equal(scenes[7].scare, true);
  const eligible = p.surfaces.filter((s) => !['roofline', 'trim', 'lawn'].includes(s.cls));
  let pics = 0;
  for (const sc of scenes.slice(0, 6)) {
    for (const s of eligible) if (sc.assign[s.id].type === 'media') pics++;
    for (const s of p.surfaces.filter((x) => ['roofline', 'lawn'].includes(x.cls))) assert.equal(sc.assign[s.id].type, 'fx');
  }
  const share = pics / (eligible.length * 6);
  assert.ok(share > 0.45 && share < 0.85, 'picture share ' + share);
  const media = scenes[0].assign[eligible.find((s) => scenes[0].assign[s.id].type === 'media').id];
  assert.equal(media.src.kind, 'image');
  assert.match(media.src.url, /^\/pack\/[a-z0-9-]+\.svg$/);
  assert.ok(G.proj.safeMediaUrl(media.src.url));
  // Garage pictures come from the garage pool; the living scene's windows watch in the prompt's colours.
  const garage = p.surfaces.find((s) => s.cls === 'garage');
  for (const sc of scenes.slice(0, 6)) {
    const look = sc.assign[garage.id];
    if (look.type === 'media') assert.ok(ai.pack.find((it) => '/pack/' + it.file === look.src.url).cls.includes('garage'));
  }
  const win = scenes[6].assign[p.surfaces.find((s) => s.cls === 'window').id];
  assert.deepEqual([win.id, win.c1], ['fx:eye', '#2dff4a']);
  assert.equal(scenes[6].assign[garage.id].id, 'fx:jack');
});

test('Christmas: no living house and no scare; a room gets the cozy living room', async () => {
  const { G, ai } = await load();
  const xmas = 'cozy snowy christmas with candy canes and twinkling lights';
  const h = ai.compose(house(G), xmas, 2, {});
  assert.deepEqual(h.map((s) => s.name), ['cozy snowy - Slow burn', 'cozy snowy - Drift'], 'cozy reads as calm');
  const r = ai.compose(room(G), xmas, 1, {});
  assert.deepEqual(r.map((s) => s.name), ['cozy snowy - Slow burn', 'Cozy room (frames glow, fireplace warm)']);
  assert.ok(!r.some((s) => s.scare));
  const off = ai.compose(house(G), 'spooky ghosts', 2, { reactive: false });
  assert.equal(off.length, 2);
  for (const sc of off) for (const l of Object.values(sc.assign)) if (l.type === 'fx') assert.ok(!ai.TAGS.get(l.id).includes('react'));
});

test('titles: quotes dropped, blanks folded, cut at 20 and at the last blank after position 8', async () => {
  const { ai } = await load();
  const table = [
    ['cozy snowy christmas with candy', 'cozy snowy'],
    ['  "Boo"   house  ', 'Boo house'],
    ['', 'AI scene'],
    ['abcdefghijklmnopqrstuvwxyz', 'abcdefghijklmnopqrst'],
    ['abc defghijklmnopqrstuvwxyz', 'abc defghijklmnopqrs'],
    ['spooky haunted house with ghosts', 'spooky haunted'],
  ];
  for (const [prompt, title] of table) assert.equal(ai.titleOf(prompt), title, prompt);
  const calm = ai.compose({ surfaces: [] }, 'calm frozen ice palace, icicles, aurora and snow', 2, {});
  assert.deepEqual(calm.map((s) => [s.name, s.duration]), [['calm frozen ice - Slow burn', 30], ['calm frozen ice - Drift', 30]]);
});

test('banners: a quoted phrase on the garage in scenes 1, 3 and 5; a countdown; the largest wall without a garage', async () => {
  const { G, ai } = await load();
  const p = house(G);
  const garage = p.surfaces.find((s) => s.cls === 'garage');
  const scenes = ai.compose(p, CHIP(ai, 'Witch party'), 5, { nonce: 0 });
  scenes.slice(0, 5).forEach((sc, i) => {
    const look = sc.assign[garage.id];
    if (i % 2 === 0) {
      assert.deepEqual(look, { type: 'text', kind: 'static', target: 'halloween', text: 'TRICK OR TREAT', mode: 'scroll',
        c1: '#2dff4a', c2: '#000000', speed: 1 });  // green comes before purple in the colour table
    } else assert.notEqual(look.type, 'text');
  });
  const count = ai.compose(p, 'spooky countdown to halloween', 1, {})[0].assign[garage.id];
  assert.deepEqual([count.kind, count.target, count.text, count.c1], ['countdown', 'halloween', '', '#ff7a00']);
  const noGarage = house(G);
  noGarage.surfaces = noGarage.surfaces.filter((s) => s.cls !== 'garage');
  const wall = noGarage.surfaces.find((s) => s.name === 'House wall');
  const x = ai.compose(noGarage, 'christmas countdown', 1, {})[0].assign[wall.id];
  assert.deepEqual([x.kind, x.target, x.c1], ['countdown', 'christmas', '#ff2a2a']);
});

test('living room: subjects refine the looks, background objects stay calm, missing classes fall back', async () => {
  const { ai } = await load();
  const sq = [[0.1, 0.1], [0.2, 0.1], [0.2, 0.2], [0.1, 0.2]];
  const s = (id, cls, tags, name) => ({ id, cls, name: name || id, poly: sq, tags });
  const project = { mode: 'room', surfaces: [
    s('f1', 'frame', { subject: 'Portrait of a woman' }), s('f2', 'frame', { subject: 'a mountain landscape' }),
    s('f3', 'frame', { subject: 'abstract art' }), s('f4', 'frame', { subject: 'a clock', role: 'background' }),
    s('sh', 'shelf', null, 'Mantel shelf'), s('w', 'window', { subject: 'sheer curtains' }), s('m', 'mirror'),
    s('x', 'constructor'), s('l', 'lamp'), s('wl', 'wall'),
  ] };
  const prof = ai.parse('haunted room');
  const sc = ai.livingRoom(project, prof, ai.mulberry32(5));
  const ids = Object.fromEntries(Object.entries(sc.assign).map(([k, v]) => [k, v.id]));
  assert.deepEqual(ids, { f1: 'fx:eye', f2: 'fx:haunted', f3: 'fx:plasma', f4: 'fx:eye', sh: 'fx:embers', w: 'fx:ghosts',
    m: 'fx:portal', x: 'fx:fog', l: 'fx:pulse', wl: 'fx:fog' });
  assert.equal(sc.assign.f4.inten, 0.5);
  assert.deepEqual([sc.assign.f1.c1, sc.assign.f1.c2], ['#ffe000', '#ff5a00']);
  assert.equal(sc.assign.wl.inten, 0.5);
  assert.equal(sc.name, 'Haunted room (portraits watch you)');
  const xmas = ai.livingRoom(project, ai.parse('christmas'), ai.mulberry32(5));
  assert.deepEqual([xmas.assign.f2.id, xmas.assign.f1.id, xmas.assign.m.id], ['fx:snow', 'fx:frameglow', 'fx:glitter']);
  assert.equal(ai.livingRoom({ surfaces: [s('w', 'window')] }, prof, ai.mulberry32(1)), null);
  const scare = ai.scareScene(project, prof, ai.mulberry32(1));
  assert.deepEqual([scare.assign.w.id, scare.assign.w.inten, scare.assign.f1.id, scare.assign.x.id, scare.duration],
    ['fx:flash', 0.8, 'fx:eye', 'fx:blood', 8]);
  assert.equal(ai.isRoom({ surfaces: [s('l', 'lamp')] }), true);
  assert.equal(ai.isRoom({ surfaces: [s('w', 'window')] }), false);
});

test('names from data fall back like unknown names in every lookup', async () => {
  const { ai } = await load();
  const other = ai.POOL.get('other');
  const prof = ai.parse('spooky');
  for (const cls of ['constructor', '__proto__', 'toString', 'hasOwnProperty']) {
    const id = ai.pick(prof, cls, ai.mulberry32(3), new Map(), null, true);
    assert.ok(other.includes(id), cls + ' -> ' + id);
    assert.equal(ai.lookupClass(cls), cls);
  }
  const sq = [[0, 0], [0.5, 0], [0.5, 0.5], [0, 0.5]];
  const scenes = ai.compose({ surfaces: [{ id: 'constructor', cls: 'toString', poly: sq }, { id: '__proto__', cls: 'window', poly: sq }] },
    'christmas', 1, {});
  assert.ok(Object.hasOwn(scenes[0].assign, 'constructor'));
  assert.ok(Object.hasOwn(scenes[0].assign, '__proto__'));
  assert.equal(JSON.parse(JSON.stringify(scenes[0].assign)).__proto__.type, 'fx');
});

test('keep my look: the marked surface keeps its look, every other surface gets what it got without the mark', async () => {
  const { G, ai } = await load(new Map([['/pack/index.json', json('gone', 404)]]));
  const p = house(G);
  const garage = p.surfaces.find((s) => s.cls === 'garage');
  const mine = { type: 'media', src: { kind: 'video', url: '/media/my%20garage.webm' }, fit: 'cover', anim: 0 };
  const plain = ai.compose(p, 'spooky ghosts', 3, { nonce: 2 });
  const kept = ai.compose(p, 'spooky ghosts', 3, { nonce: 2, keep: new Map([[garage.id, mine]]) });
  kept.forEach((sc, i) => {
    assert.deepEqual(sc.assign[garage.id], mine);
    assert.notEqual(sc.assign[garage.id], mine, 'a copy');
    for (const s of p.surfaces) if (s !== garage) assert.deepEqual(sc.assign[s.id], plain[i].assign[s.id], s.name);
  });
});

test('looseJSON: fences, trailing commas, raw line breaks, a cut-off answer, size limit', async () => {
  const { ai } = await load();
  const scene = (i) => `{"name":"S${i}","duration":20,"assign":{"a":{"id":"fx:fire","c1":"#ff0000"}}}`;
  const full = `{"scenes":[${scene(1)},${scene(2)},${scene(3)}]}`;
  // Cut inside the third scene, after its first complete look.
  const cut = full.slice(0, full.indexOf(scene(3)) + scene(3).indexOf('}') + 1) + ',"b":{"id":"fx:sn';
  const table = [
    ['```json\n' + full + '\n```', 3],
    ['```JSON ' + full + '```', 3],
    ['Here is the plan: ' + full, 3],
    [`{"scenes":[${scene(1)},${scene(2)},],}`, 2],
    ['{"scenes":[{"name":"line\nbreak","assign":{}}]}', 1],
    [cut, 3],
    [full.slice(0, full.indexOf(scene(3)) + 3), 2],
    ['```json\n' + full.slice(0, full.indexOf(scene(3)) + 20), 2],
  ];
  for (const [text, n] of table) {
    const v = ai.looseJSON(text);
    assert.ok(v && Array.isArray(v.scenes), text.slice(0, 40));
    assert.equal(v.scenes.length, n, text.slice(0, 60));
    assert.deepEqual(v.scenes.slice(0, 2).map((s) => s.name), n === 1 ? ['line break'] : ['S1', 'S2']);
  }
  assert.deepEqual(ai.looseJSON(cut).scenes[2], { name: 'S3', duration: 20, assign: { a: { id: 'fx:fire', c1: '#ff0000' } } });
  for (const bad of ['no json here', '{"scenes": [', '', null, 42, '{'.padEnd(1048577, ' ')]) {
    assert.equal(ai.looseJSON(bad), undefined, String(bad).slice(0, 20));
  }
  const big = '{"t":"' + 'x'.repeat(1048576 - 8) + '"}';
  assert.equal(big.length, 1048576);
  assert.equal(ai.looseJSON(big).t.length, 1048576 - 8);
});

test('fromPlan: clamps, defaults, fills and outside names', async () => {
  const { G, ai } = await load();
  const sq = [[0, 0], [0.3, 0], [0.3, 0.3], [0, 0.3]];
  const project = { surfaces: [{ id: 'a', cls: 'window', poly: sq }, { id: 'b', cls: 'door', poly: sq },
    { id: 'constructor', cls: 'wall', poly: sq }] };
  const scenes = Array.from({ length: 12 }, (_, i) => ({ name: 'P' + i, assign: {
    a: { id: 'fx:fire', c1: 'red', c2: '#fff', speed: 9, scale: 0.1, inten: 'x' },
    b: { id: 'fx:nope' },
    constructor: { text: '  <b>BOO</b> ' + 'x'.repeat(60), c1: '#00ff00', c2: 'black' },
  } }));
  scenes[0].duration = 2;
  scenes[1].duration = 'soon';
  scenes[2].duration = 500;
  scenes[3] = 'not a scene';
  scenes[4].assign = { a: { id: 'constructor' }, b: { id: 'toString' }, constructor: { id: '__proto__' } };
  scenes[5].scare = 'yes';
  scenes[6].scare = true;
  scenes[7].name = { html: '<i>' };
  const r = ai.fromPlan(project, { scenes }, 'spooky');
  assert.equal(r.scenes.length, 8);
  assert.deepEqual(r.scenes.map((s) => s.duration), [6, 20, 90, 20, 20, 20, 20, 20]);
  assert.deepEqual(r.scenes.map((s) => s.name), ['P0', 'P1', 'P2', 'AI scene 4', 'P4', 'P5', 'P6', 'AI scene 8']);
  assert.deepEqual(r.scenes.map((s) => !!s.scare), [false, false, false, false, false, false, true, false]);
  const a = r.scenes[0].assign.a;
  assert.deepEqual(a, { type: 'fx', id: 'fx:fire', c1: '#ff3a00', c2: '#ffd000', scale: 0.3, speed: 3, inten: 1.1 });
  const t = r.scenes[0].assign.constructor;
  assert.ok(Object.hasOwn(r.scenes[0].assign, 'constructor'));
  assert.deepEqual(t, { type: 'text', kind: 'static', text: ('<b>BOO</b> ' + 'x'.repeat(60)).slice(0, 40), mode: 'scroll',
    c1: '#00ff00', c2: '#000000', speed: 1 });
  // Per scene: b (unknown id) filled; scene 4 (not a record) fills 3; scene 5 (outside names) fills 3.
  assert.equal(r.fixed, 1 * 6 + 3 + 3);
  for (const sc of r.scenes) for (const l of Object.values(sc.assign)) if (l.type === 'fx') assert.ok(G.fx.BY_ID[l.id]);
  const once = ai.fromPlan(project, { scenes: [{ assign: { a: { id: 'fx:unknown' } } }] }, 'p');
  assert.equal(once.fixed, 3, 'one unknown effect and two missing entries');
  assert.deepEqual(ai.fromPlan(project, { scenes: 'many' }, 'p'), { scenes: [], fixed: 0 });
  const same = ai.fromPlan(project, { scenes: [{}] }, 'p').scenes[0].assign;
  assert.deepEqual(ai.fromPlan(project, { scenes: [{}] }, 'p').scenes[0].assign, same, 'seeded by the prompt');
});

test('geminiPlan: the request it sends and the answers it refuses', async () => {
  let body = null;
  let reply = { ok: true, model: 'gemini-x', text: '```json\n{"scenes":[{"name":"A","assign":{}},]}\n```' };
  const { G, ai } = await load(new Map([['/api/gemini/generate', (b) => { body = b; return reply; }]]));
  const p = house(G);
  const r = await ai.geminiPlan(p, 'spooky', 2, false);
  assert.equal(r.model, 'gemini-x');
  assert.equal(r.plan.scenes[0].name, 'A');
  const lines = body.user.split('\n');
  assert.deepEqual(lines.slice(0, 4), ['Request: spooky', 'Number of scenes: 2 (no Reactive effects)', '', 'Surfaces:']);
  assert.deepEqual(JSON.parse(lines[4]), ai.surfaceBrief(p));
  assert.ok(lines.includes('fx:fire | Flames | Halloween'));
  assert.ok(!lines.some((l) => l.startsWith('fx:eye |')), 'no reactive effects');
  assert.match(body.system, /only JSON/i);
  const brief = ai.surfaceBrief(p).find((s) => s.kind === 'garage');
  assert.deepEqual([brief.areaPct, brief.aspect, brief.centerX, brief.centerY], [4.8, 0.95, 0.88, 0.75]);
  for (const [answer, message] of [
    [{ ok: false, error: 'No Gemini key saved.' }, /No Gemini key saved/],
    [{ ok: true, text: '{"scenes":[]}' }, /no usable scenes/],
    [{ ok: true, text: '{"scenes":' + '"x"'.padEnd(1048577, ' ') + '}' }, /no usable scenes/],
  ]) {
    reply = answer;
    await assert.rejects(ai.geminiPlan(p, 'spooky', 2, true), message);
  }
  const { G: G2, ai: ai2 } = await load();
  await assert.rejects(ai2.geminiPlan(house(G2), 'x', 1, true), (e) => e.status === 404);
});

test('pack indexes from outside: every hostile item skipped and logged, the rest merged', async () => {
  const good = { id: 'ok-1', name: 'Fine', file: 'fine.png', cls: ['window'], fit: 'cover', anim: 1 };
  const items = [
    good,
    Object.assign({}, good, { id: 'ok-1' }),
    Object.assign({}, good, { id: 'pumpkin-tri-orange' }),
    Object.assign({}, good, { id: '../x' }),
    Object.assign({}, good, { id: 'a b' }),
    Object.assign({}, good, { id: 'c1', cls: 'window' }),
    Object.assign({}, good, { id: 'c2', cls: ['window', 3] }),
    Object.assign({}, good, { id: 'c3', fit: 'stretch' }),
    Object.assign({}, good, { id: 'c4', anim: 7 }),
    Object.assign({}, good, { id: 'c5', kind: 'script' }),
    Object.assign({}, good, { id: 'c6', file: 'sub/x.png' }),
    Object.assign({}, good, { id: 'c7', file: '..\\x.png' }),
    Object.assign({}, good, { id: 'c8', file: '%2e%2e.png' }),
    Object.assign({}, good, { id: 'c9', file: 'x.png?delete=1' }),
    Object.assign({}, good, { id: 'c10', file: '..x.png' }),
    'not a record',
    Object.assign({}, good, { id: 'constructor', file: 'clip.webm', kind: 'video' }),
  ];
  const { ai, lines } = await load(new Map([
    ['/api/packs/list', { installed: ['mine', '../etc', 'big', 'broken'] }],
    ['/packs/mine/index.json', { v: 1, items }],
    ['/packs/big/index.json', '{"items":[' + ' '.repeat(1048576) + ']}'],
    ['/packs/broken/index.json', '{"items": nope'],
  ]));
  const mine = ai.pack.filter((it) => it.url && it.url.startsWith('/packs/mine/'));
  assert.deepEqual(mine.map((it) => it.id), ['ok-1', 'constructor']);
  assert.deepEqual(mine[0], Object.assign({}, good, { url: '/packs/mine/fine.png' }));
  const skipped = lines.filter((l) => l.startsWith('WARN pack mine: picture'));
  assert.equal(skipped.length, items.length - 2, skipped.join('\n'));
  assert.ok(lines.some((l) => /^WARN picture packs: a pack id that is not a plain word/.test(l)));
  assert.ok(lines.includes('ERROR pack big: its index.json is larger than 1 MiB and was not read'), lines.join('\n'));
  assert.ok(lines.includes('ERROR pack broken: its index.json is not valid JSON'));
  assert.ok(lines.includes('Pictures: 95 built-in drawn + 2 downloaded photos loaded'));
  // A downloaded video is chosen like any picture, and the id "constructor" counts like any other.
  const sq = [[0, 0], [0.5, 0], [0.5, 0.5], [0, 0.5]];
  const sc = ai.compose({ surfaces: [{ id: 's', cls: 'curtain', poly: sq }] }, 'spooky ghosts', 6, { reactive: false });
  const urls = sc.map((s) => s.assign.s).filter((l) => l.type === 'media').map((l) => l.src.url);
  assert.ok(urls.includes('/packs/mine/clip.webm'), urls.join(' '));
  const video = sc.map((s) => s.assign.s).find((l) => l.type === 'media' && l.src.kind === 'video');
  assert.equal(video.anim, 0);
});

test('a failing pack list leaves the built-in pictures; a missing built-in index leaves pictures off', async () => {
  const { ai, lines } = await load(new Map([['/api/packs/list', json('down', 500)]]));
  assert.equal(ai.pack.length, 95);
  assert.ok(lines.some((l) => l.startsWith('Picture packs: the list of installed packs could not be read')));
  assert.ok(lines.includes('Pictures: 95 built-in drawn loaded'));
  const off = await load(new Map([['/pack/index.json', json('gone', 404)]]));
  assert.equal(off.ai.pack.length, 0);
  assert.equal(await off.ai.loadPacks(), off.ai.pack);
  assert.ok(!off.calls.some((c) => c.path === '/api/packs/list'));
});
