// The names the joined files of the page script, the phone client and the
// power map with its 3D view share, alone and through the browser's window
// (tests/e2e/web-names.mjs): the checks themselves on small joins, then on
// the sources as the build joins them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkNames, checkWindow, partsOf } from './web-names.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const parts = (...files) => files.map(([name, text]) => ({ name, text }));

// Two files that do everything right: a namespace with state it sets itself
// (through the object its function builds) and one that only reads it.
const GOOD_A = ['a.js', [
  'var a = (function () {',
  '  var my = { count: 0 };',
  '  function add() { my.count++; return b.twice(my.count); }',
  '  my.reset = function () { my.count = 0; };',
  '  return Object.assign(my, { add: add });',
  '}());',
].join('\n')];
const GOOD_B = ['b.js', 'var b = { twice: function (n) { return a.count + n * 2 + document.title.length; } };'];

test('the name check finds what the join would hide', () => {
  const cases = [
    // [what, files, wrapped, problems]
    ['files that keep to their own', parts(GOOD_A, GOOD_B), false, []],
    ['a name no file defines', parts(GOOD_A, ['b.js', 'var b = { twice: function (n) { return doubled(n); } };']), false,
      ['b.js:1: doubled is defined in no file']],
    ['a name two files define', parts(GOOD_A, GOOD_B, ['c.js', 'var a = {};']), false,
      ['a is defined twice: a.js:1 and c.js:1']],
    ['a file with a second name', parts(GOOD_A, ['b.js', 'var b = { twice: function () { return 0; } };\nfunction helper() {}']), false,
      ['b.js defines 2 names where it owns one: b, helper']],
    ['a member the namespace does not have', parts(GOOD_A, ['b.js', 'var b = { twice: function () { return a.total; } };']), false,
      ['b.js:1: a has no member total']],
    ['a file setting another file\'s member', parts(GOOD_A, ['b.js', 'var b = { twice: function () { a.count = 2; return 0; } };']), false,
      ['b.js:1: sets a.count, which a.js owns']],
    ['a file setting something inside another file\'s member', parts(['a.js', 'var a = { doc: {} };'],
      ['b.js', 'var b = { f: function () { a.doc.x = 1; } };']), false, ['b.js:1: sets a.doc, which a.js owns']],
    ['a later file\'s namespace used while the script loads', parts(['a.js', 'var a = (function () { var g = b.f; return { g: g }; }());'],
      ['b.js', 'var b = { f: 1 };']), false, ['a.js:1: b is used while the script loads, before b.js defines it']],
    ['a later file\'s namespace used once the page runs', parts(['a.js', 'var a = { g: function () { return b.f; } };'],
      ['b.js', 'var b = { f: 1 };']), false, []],
    ['a local that hides a namespace', parts(GOOD_A, ['b.js', 'var b = { twice: function () { var a = 1; return a; } };']), false,
      ['b.js:1: a hides the namespace of a.js']],
    ['files inside the function the first opens and the last closes', parts(['begin.js', '(function (root) {'],
      ['x.js', '  var x = { f: function () { return root.document; } };'], ['end.js', '  root.x = x;\n})(this);']), true, []],
    ['a name outside that function', parts(['begin.js', '(function (root) {'],
      ['x.js', '  var x = { f: function () { return y; } };'], ['end.js', '  root.x = x;\n})(this);']), true,
      ['x.js:1: y is defined in no file']],
    ['a name two files inside that function define', parts(['begin.js', '(function () {'], ['lines.js', '  var lines = {};'],
      ['flat.js', '  var flat = { f: function () { return lines; } };\n  var lines = {};'], ['end.js', '  window.m = flat;\n})();']), true,
      ['lines is defined twice: lines.js:1 and flat.js:2']],
    ['a module whose files share the function after its import', parts(['begin.js', 'import * as T from "./t.js";\n(function () {'],
      ['x.js', '  var x = { f: function () { return new T.Color(); } };'], ['end.js', '  window.x = x;\n})();']), true,
      [], { module: true }],
  ];
  for (const [what, files, wrapped, want, more] of cases) {
    assert.deepEqual(checkNames(files, Object.assign({ wrapped }, more)), want, what);
  }
});

// Scripts as the page loads them: a plain one whose names are global, and
// ones inside a function of their own (the map's, the 3D view's as a module).
const PAGE = { parts: parts(['core.js', 'var core = { t: function () { return 1; } };'],
  ['powermap.js', 'var powerMap = { draw: function () { window.orvaneMap.draw(); return window.orvaneMap3d.create(window.matchMedia); } };']) };
const MAP = (end) => ({ wrapped: true, parts: parts(['map/begin.js', '(function () {'], ['map/flat.js', '  var flat = { draw: function () {} };'],
  ['map/end.js', end + '\n})();']) });
const MAP3D = (end) => ({ wrapped: true, module: true, parts: parts(['map3d/begin.js', 'import * as T from "./t.js";\n(function () {'],
  ['map3d/view.js', '  var view = { create: function () { return new T.Scene(); } };'], ['map3d/end.js', end + '\n})();']) });
const PUBLISH = '  window.orvaneMap = { draw: flat.draw };';
const PUBLISH3D = '  window.orvaneMap3d = { create: view.create };';

test('the window check finds what the scripts share through window that no one keeps', () => {
  const cases = [
    // [what, scripts, problems]
    ['scripts that keep to their own', [PAGE, MAP(PUBLISH), MAP3D(PUBLISH3D)], []],
    ['the map and its 3D view both setting the same member', [PAGE, MAP(PUBLISH), MAP3D(PUBLISH3D + '\n  window.orvaneMap = {};')],
      ['window.orvaneMap is set twice: map/end.js:1 and map3d/end.js:2']],
    ['a map file setting a namespace of the page', [PAGE, MAP(PUBLISH + '\n  window.core = {};'), MAP3D(PUBLISH3D)],
      ['window.core is set twice: core.js:1 and map/end.js:2']],
    ['a member read that no file sets', [PAGE, MAP('  window.orvaneMapp = { draw: flat.draw };'), MAP3D(PUBLISH3D)],
      ['powermap.js:1: window.orvaneMap is set by no file']],
    ['a member the published object lacks', [PAGE, MAP(PUBLISH), MAP3D('  window.orvaneMap3d = { make: view.create };')],
      ['powermap.js:1: window.orvaneMap3d has no member create']],
    ['a phone script reading a page namespace\'s member it lacks', [PAGE, MAP(PUBLISH), MAP3D(PUBLISH3D), { wrapped: true,
      parts: parts(['tunnel/begin.js', '(function (root) {'], ['tunnel/phone.js', '  var phone = { tt: function () { return root.core.tt(); } };'],
        ['tunnel/end.js', '  root.orvaneRemote = phone;\n})(this);']) }],
      ['tunnel/phone.js:1: window.core has no member tt']],
    ['a namespace named like the browser\'s own member', [{ parts: parts(['history.js', 'var history = { go: 1 };']) }],
      ['history.js:1: history is the browser\'s window.history']],
  ];
  for (const [what, scripts, want] of cases) assert.deepEqual(checkWindow(scripts), want, what);
});

const SCRIPTS = [['app', {}], ['tunnel', { wrapped: true }], ['map', { wrapped: true }], ['map3d', { wrapped: true, module: true }]];

for (const [script, how] of SCRIPTS) {
  test(`each file of web/${script}.js owns one namespace and uses only what the files or the browser define`, () => {
    const files = partsOf(top, script);
    assert.ok(files.length > 3, script + ': ' + files.length + ' files');
    assert.deepEqual(checkNames(files, how), []);
  });
}

test('what the scripts share through window is set once and read as it was set', () => {
  assert.deepEqual(checkWindow(SCRIPTS.map(([script, how]) => Object.assign({ parts: partsOf(top, script) }, how))), []);
});
