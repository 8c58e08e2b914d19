// The lint step of scripts/test.sh: names that do not exist fail here, before any test runs. Every page file is an
// ES module, so an imported name, a namespace member (`proj.nope()`) or a module path that is not there is an error,
// as is a global the browser does not have and a variable nobody reads.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');
const importPlugin = require('eslint-plugin-import');

const checks = {
  'no-undef': 'error',
  // Parameters are a function's contract with its callers, and a caught error that is not looked at is a decision
  // ("the console has the line"): neither is a leftover.
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
};

const imports = {
  'import/named': 'error',
  'import/namespace': 'error',
  'import/no-unresolved': 'error',
  'import/export': 'error',
};

module.exports = [
  { ignores: ['node_modules/**', 'build/**', 'test-results/**', 'web/vendor/**'] },
  {
    files: ['web/**/*.js'],
    plugins: { import: importPlugin },
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      // Glimmerkin_GPU: the page-global switch a person sets from the console to try the networks on WebGPU.
      globals: Object.assign({}, globals.browser, { Glimmerkin_GPU: 'readonly' }),
    },
    settings: { 'import/resolver': { node: { extensions: ['.js', '.mjs'] } } },
    rules: Object.assign({}, js.configs.recommended.rules, checks, imports),
  },
  {
    files: ['tests/web/**/*.mjs'],
    plugins: { import: importPlugin },
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.node },
    settings: { 'import/resolver': { node: { extensions: ['.js', '.mjs'] } } },
    rules: Object.assign({}, js.configs.recommended.rules, checks, imports),
  },
  {
    files: ['tests/web/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'commonjs', globals: globals.node },
    rules: Object.assign({}, js.configs.recommended.rules, checks),
  },
];
