// The power map's lines (web-src/map/polyline.js, joined into web/map.js and
// web/map3d.js) through what web/map.js gives the page, on node: the rounded
// corners of a line and the points the trains run through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const page = { window: {} };
vm.runInNewContext(readFileSync(join(web, 'map.js'), 'utf8'), page, { filename: 'map.js' });
const map = page.window.orvaneMap;
// Its arrays are the other context's: compared as plain data.
const along = (...args) => JSON.parse(JSON.stringify(map.along(...args)));

test('a line\'s inner corners are rounded by arcs that fit its legs', () => {
  const cases = [
    // [what, points, radius, path]
    ['no points', [], 20, ''],
    ['a straight line', [[0, 0], [100, 0]], 20, 'M0,0L100,0'],
    ['a right turn with room', [[0, 0], [100, 0], [100, 100]], 20, 'M0,0L80,0A20,20 0 0 1 100,20L100,100'],
    ['a left turn', [[0, 0], [100, 0], [100, -100]], 20, 'M0,0L80,0A20,20 0 0 0 100,-20L100,-100'],
    ['a leg too short for the radius', [[0, 0], [10, 0], [10, 100]], 20, 'M0,0L5,0A5,5 0 0 1 10,5L10,100'],
    ['a point on the way that does not turn', [[0, 0], [50, 0], [100, 0]], 20, 'M0,0L50,0L100,0'],
    ['a point given twice', [[0, 0], [0, 0], [10, 0]], 20, 'M0,0L0,0L10,0'],
    ['a half turn at 45°', [[0, 0], [100, 0], [200, 100]], 20, 'M0,0L91.7,0A20,20 0 0 1 105.9,5.9L200,100'],
  ];
  for (const [what, points, radius, want] of cases) assert.equal(map.path(points, radius), want, what);
});

test('the trains run along a line without the shares its ends spend inside the models', () => {
  const line = [[0, 0], [100, 0], [100, 100]];
  const pts = along(line, null, [0.1, 0.25]);
  assert.deepEqual(pts[0], [20, 0], 'a tenth of the 200 long line is left out at the start');
  assert.deepEqual(pts[pts.length - 1], [100, 50], 'a quarter at the end');
  assert.equal(pts.length, 14, 'about every 10 units: 13 steps over 130');
  assert.ok(pts.every((p) => p[1] === 0 || p[0] === 100), 'every point lies on the line');
  assert.equal(along([[0, 0], [4, 0]], null, null).length, 9, 'a short line still gets 8 steps');
  assert.deepEqual(along(line, null, [0.6, 0.4]), [], 'nothing is left when the ends take it all');
  assert.deepEqual(along([[0, 0], [10, 0]], (p) => [p[0] * 2, 7], null).slice(0, 2), [[0, 7], [2.5, 7]],
    'each point goes through the projection');
});
