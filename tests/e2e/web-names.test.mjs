// The names the joined files of the page script and the phone client share
// (tests/e2e/web-names.mjs): the check itself on small joins, then on the
// sources as the build joins them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkNames, partsOf } from './web-names.mjs';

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
  ];
  for (const [what, files, wrapped, want] of cases) {
    assert.deepEqual(checkNames(files, { wrapped }), want, what);
  }
});

for (const [script, wrapped] of [['app', false], ['tunnel', true]]) {
  test(`each file of web/${script}.js owns one namespace and uses only what the files or the browser define`, () => {
    const files = partsOf(top, script);
    assert.ok(files.length > 3, script + ': ' + files.length + ' files');
    assert.deepEqual(checkNames(files, { wrapped }), []);
  });
}
