// The shape of the page bundle, read from its files: each page starts from exactly one entry module that names every
// module of the page, the folders import each other one way (the page link at the bottom, the control window at the top), no module does work when
// it is imported, nothing but an entry module touches the console handle, and every panel the control window wires
// at start exists and has a wire().
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
// The parser ESLint itself uses (installed with it), so what this test reads is what the lint step reads.
const espree = require('espree');

const WEB = path.join(__dirname, '..', '..', 'web');
const PAGES = ['index.html', 'output.html'];
const CONTROL_BOOT = 'control/boot.js';

// Lower layers first. A module may import its own folder and any folder of a lower layer; vision and compose sit
// side by side. Each subfolder of control is a subsystem folder of its own (control/edit, control/show ...).
const LAYER = { link: 0, projection: 1, vision: 2, compose: 2, control: 3 };

// Globals whose use at a module's top level is work done at import: element lookups, timers, listeners, requests.
const WORK = new Set(['document', 'window', 'navigator', 'localStorage', 'sessionStorage', 'location', 'fetch',
  'setTimeout', 'setInterval', 'requestAnimationFrame', 'addEventListener', 'EventSource', 'Image']);

function walk(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) walk(full, out);
    else if (e.name.endsWith('.js') || e.name.endsWith('.mjs')) out.push(full);
  }
  return out;
}

const rel = (file) => path.relative(WEB, file).split(path.sep).join('/');
const folderOf = (name) => {
  const parts = name.split('/');
  if (parts[0] === 'control' && parts.length > 2) return 'control/' + parts[1];
  return parts.length > 1 ? parts[0] : '(root)';
};
const layerOf = (folder) => LAYER[folder.split('/')[0]];

function parse(name) {
  const src = fs.readFileSync(path.join(WEB, name), 'utf8');
  return espree.parse(src, { ecmaVersion: 'latest', sourceType: 'module', loc: true });
}

// Every child node of an AST node.
function children(node) {
  const out = [];
  for (const [k, v] of Object.entries(node)) {
    if (k === 'parent') continue;
    if (Array.isArray(v)) for (const c of v) { if (c && typeof c.type === 'string') out.push(c); }
    else if (v && typeof v.type === 'string') out.push(v);
  }
  return out;
}

// A module's imports: static (import, export ... from) and dynamic with a written address; each resolved to a
// bundle name, or kept as written when it leaves the bundle.
function importsOf(name, ast) {
  const found = [];
  const visit = (node) => {
    if ((node.type === 'ImportDeclaration' || node.type === 'ExportNamedDeclaration' ||
      node.type === 'ExportAllDeclaration') && node.source) found.push(node.source.value);
    if (node.type === 'ImportExpression' && node.source.type === 'Literal') found.push(node.source.value);
    for (const c of children(node)) visit(c);
  };
  visit(ast);
  return found.map((s) => (s.startsWith('.') ? path.posix.normalize(path.posix.join(path.posix.dirname(name), s)) : s));
}

// Uses of the names in WORK outside any function: code that runs when the module is imported.
function importTimeWork(ast) {
  const hits = [];
  const FUNCTIONS = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);
  const visit = (node, inFunction, parent) => {
    const inside = inFunction || FUNCTIONS.has(node.type) || node.type === 'MethodDefinition';
    const isProperty = parent && ((parent.type === 'MemberExpression' && parent.property === node && !parent.computed) ||
      (parent.type === 'Property' && parent.key === node && !parent.computed));
    if (!inside && node.type === 'Identifier' && WORK.has(node.name) && !isProperty) hits.push(node.name + ' (line ' + node.loc.start.line + ')');
    for (const c of children(node)) visit(c, inside, node);
  };
  for (const c of children(ast)) visit(c, false, ast);
  return hits;
}

// The page's one entry: the address its inline module hands to startPage(...).
function entryOf(page) {
  const html = fs.readFileSync(path.join(WEB, page), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)].map((m) => ({ attrs: m[1], body: m[2] }));
  const modules = scripts.filter((s) => /\btype\s*=\s*["']module["']/.test(s.attrs));
  const classic = scripts.filter((s) => !/\btype\s*=\s*["']module["']/.test(s.attrs));
  const starts = modules.map((s) => /startPage\(\s*['"]([^'"]+)['"]/.exec(s.body)).filter(Boolean);
  const preloads = [...html.matchAll(/<link\b[^>]*rel=["']modulepreload["'][^>]*href=["']([^"']+)["']/g)].map((m) => path.posix.normalize(m[1]));
  return { modules: modules.length, classic: classic.length, entries: starts.map((m) => path.posix.normalize(m[1])), preloads };
}

const FILES = walk(WEB).map(rel).filter((n) => !n.startsWith('vendor/'));
const ASTS = new Map(FILES.map((n) => [n, parse(n)]));
const IMPORTS = new Map(FILES.map((n) => [n, importsOf(n, ASTS.get(n))]));
const ENTRIES = PAGES.map((p) => entryOf(p).entries[0]).filter(Boolean);

test('each page starts from exactly one entry module, through the page link\'s start', () => {
  for (const page of PAGES) {
    const e = entryOf(page);
    assert.equal(e.classic, 0, page + ': no classic scripts');
    assert.equal(e.modules, 1, page + ': one module script');
    assert.equal(e.entries.length, 1, page + ': one startPage(entry) call');
    const entry = e.entries[0];
    assert.ok(FILES.includes(entry), page + ': its entry ' + entry + ' is a file of the bundle');
    const ast = ASTS.get(entry);
    const callsStarted = ast.body.some((s) => s.type === 'ExpressionStatement' && s.expression.type === 'CallExpression' &&
      s.expression.callee.name === 'started');
    assert.ok(callsStarted, entry + ' tells the start that every module loaded (started())');
    assert.ok(IMPORTS.get(entry).includes('link/start.js'), entry + ' imports started from link/start.js');
    for (const p of e.preloads) assert.ok(FILES.includes(p), page + ' fetches ahead ' + p + ', a file of the bundle');
  }
  assert.deepEqual(ENTRIES, ['control/boot.js', 'projection/output-main.js']);
});

test('each entry names every module of its page, so the browser fetches them all in one round', () => {
  for (const entry of ENTRIES) {
    const all = new Set();
    const visit = (n) => { if (all.has(n)) return; all.add(n); for (const t of IMPORTS.get(n) || []) visit(t); };
    visit(entry);
    const direct = new Set(IMPORTS.get(entry));
    const missing = [...all].filter((n) => n !== entry && !direct.has(n));
    assert.deepEqual(missing, [], entry + ' does not import these modules of its page itself');
  }
});

test('every import names a file of the bundle', () => {
  for (const [name, list] of IMPORTS) {
    for (const target of list) assert.ok(FILES.includes(target), name + ' imports ' + target + ', which is not there');
  }
});

test('folders import one way: the page link at the bottom, the control window at the top', () => {
  for (const [name, list] of IMPORTS) {
    const from = folderOf(name);
    for (const target of list) {
      const to = folderOf(target);
      if (from === to || from === '(root)') continue;
      assert.notEqual(layerOf(to), undefined, name + ' imports ' + target + ' outside the page folders');
      assert.ok(layerOf(to) <= layerOf(from), name + ' (' + from + ') imports ' + target + ' of a later layer (' + to + ')');
      if (from === 'link') assert.fail(name + ' imports ' + target + ': the page link imports only itself');
    }
  }
});

test('no cycle between folders except through the page link', () => {
  const edges = new Map();
  for (const [name, list] of IMPORTS) {
    const from = folderOf(name);
    for (const target of list) {
      const to = folderOf(target);
      if (from === to || from === 'link' || to === 'link' || from === '(root)') continue;
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from).add(to);
    }
  }
  const state = new Map();   // 1 visiting, 2 done
  const stack = [];
  const visit = (f) => {
    if (state.get(f) === 2) return;
    if (state.get(f) === 1) assert.fail('folders import each other in a circle: ' + stack.concat(f).join(' -> '));
    state.set(f, 1);
    stack.push(f);
    for (const t of edges.get(f) || []) visit(t);
    stack.pop();
    state.set(f, 2);
  };
  for (const f of edges.keys()) visit(f);
  // The check sees the control window's subsystem folders as folders of their own.
  assert.ok([...edges.keys()].some((f) => f.startsWith('control/')), 'control subsystem folders were read');
});

test('importing a module does no work: no element lookups, timers, listeners or requests at its top level', () => {
  for (const [name, ast] of ASTS) {
    if (ENTRIES.includes(name)) continue;
    assert.deepEqual(importTimeWork(ast), [], name);
  }
});

test('nothing but an entry module touches the console handle', () => {
  // The handle is window.Glimmerkin: any identifier or property of that name in code (not in a sentence).
  const uses = (ast) => {
    const hits = [];
    const visit = (node) => {
      if (node.type === 'Identifier' && node.name === 'Glimmerkin') hits.push('line ' + node.loc.start.line);
      if (node.type === 'Literal' && node.value === 'Glimmerkin') hits.push('line ' + node.loc.start.line);
      for (const c of children(node)) visit(c);
    };
    visit(ast);
    return hits;
  };
  for (const [name, ast] of ASTS) {
    if (ENTRIES.includes(name)) continue;
    assert.deepEqual(uses(ast), [], name);
  }
  for (const entry of ENTRIES) assert.ok(uses(ASTS.get(entry)).length > 0, entry + ' puts the handle in place');
});

test('every panel in the control window\'s boot order exists and has a wire()', () => {
  const ast = ASTS.get(CONTROL_BOOT);
  const imported = new Map();
  for (const s of ast.body) {
    if (s.type !== 'ImportDeclaration') continue;
    for (const sp of s.specifiers) {
      if (sp.type === 'ImportNamespaceSpecifier') imported.set(sp.local.name, path.posix.normalize(path.posix.join('control', s.source.value)));
    }
  }
  let order = null;
  for (const s of ast.body) {
    const decl = s.type === 'ExportNamedDeclaration' ? s.declaration : s;
    if (!decl || decl.type !== 'VariableDeclaration') continue;
    for (const d of decl.declarations) if (d.id.name === 'PANELS') order = d.init;
  }
  assert.ok(order && order.type === 'ArrayExpression', CONTROL_BOOT + ' lists its panels in PANELS');
  assert.ok(order.elements.length > 0);
  const seen = new Set();
  for (const el of order.elements) {
    assert.equal(el.type, 'Identifier', 'each panel is a module namespace');
    assert.ok(!seen.has(el.name), el.name + ' is wired once');
    seen.add(el.name);
    const file = imported.get(el.name);
    assert.ok(file, el.name + ' is a module imported by ' + CONTROL_BOOT);
    assert.ok(FILES.includes(file), file + ' exists');
    const exportsWire = ASTS.get(file).body.some((s) => s.type === 'ExportNamedDeclaration' && (
      (s.declaration && s.declaration.type === 'FunctionDeclaration' && s.declaration.id.name === 'wire') ||
      (s.declaration && s.declaration.type === 'VariableDeclaration' && s.declaration.declarations.some((d) => d.id.name === 'wire')) ||
      s.specifiers.some((sp) => sp.exported.name === 'wire')));
    assert.ok(exportsWire, file + ' exports wire()');
  }
});
