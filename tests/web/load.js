// Runs plain page scripts the way a page's script list does, but in Node: each file sees `self`, `window` and
// `globalThis` as one shared object, so `self.Glimmerkin` builds up across files. The scripts run in this realm,
// so arrays and objects they return compare with deepStrictEqual like any other.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..', '..', 'web');

// loadScripts(['math.js', 'project.js'], { fetch, performance }) -> the Glimmerkin namespace
function loadScripts(names, env = {}) {
  const self = Object.assign({ console }, env);
  self.window = self;
  self.self = self;
  for (const name of names) {
    const file = path.isAbsolute(name) ? name : path.join(WEB, name);
    const src = fs.readFileSync(file, 'utf8');
    const fn = vm.runInThisContext('(function (self, window, globalThis) {' + src + '\n})', { filename: file });
    fn.call(self, self, self, self);
  }
  return self.Glimmerkin;
}

module.exports = { loadScripts, WEB };
