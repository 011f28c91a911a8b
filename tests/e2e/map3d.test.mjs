// The 3D view of the power map in a real browser (headless chromium draws
// WebGL in software), against the stand-in agent started in this process:
// the module on its own (layout, frames only on change, drawings, turning,
// kept angle, loss and disposal) and the page's switch with its fallbacks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { browserMissing, openBrowser, webDir } from './browser.mjs';
import { startFake, defaultConfig } from '../peers/fake-orvane.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
let missing = await browserMissing();

// three.js is served from web/lib, copied from the npm package (never committed).
function copyThree() {
  const lib = join(webDir, 'lib');
  if (existsSync(join(lib, 'three.module.min.js')) && existsSync(join(lib, 'three-LICENSE.txt'))) return '';
  let pkg;
  try { pkg = dirname(createRequire(import.meta.url).resolve('three/package.json')); } catch { return 'three is not installed (npm ci)'; }
  mkdirSync(lib, { recursive: true });
  copyFileSync(join(pkg, 'build', 'three.module.min.js'), join(lib, 'three.module.min.js'));
  copyFileSync(join(pkg, 'LICENSE'), join(lib, 'three-LICENSE.txt'));
  return '';
}
if (!missing) missing = copyThree();

let browser, fake;

before(async () => {
  if (missing) throw new Error(missing);
  fake = await startFake().listen();
  browser = await openBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.close();
});

const opts = { timeout: 90000 };

async function openPage(init) {
  fake.config = defaultConfig(fake.port);
  fake.sim.mains = true;
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.logs = [];
  page.on('console', (m) => { if (m.type() === 'error') page.logs.push(m.text()); });
  await page.addInitScript(() => {
    // Fresh preferences for each new page, kept across its reloads.
    if (sessionStorage.getItem('fresh')) return;
    sessionStorage.setItem('fresh', '1');
    localStorage.clear();
    localStorage.setItem('orvane.lang', 'en');
    localStorage.setItem('orvane.tip.map', 'seen');
    localStorage.setItem('orvane.quest', 'hidden');
  });
  if (init) await page.addInitScript(init);
  await page.goto(fake.url);
  await page.waitForFunction(() => window.link && link.state && link.state.agent && !document.body.classList.contains('booting'));
  page.problems = problems;
  return page;
}

// A view of the module made in a box of its own, 420 by 300, with a store that records.
const MAKE_VIEW = `(function () {
  var box = document.createElement('div');
  box.id = 'test-box';
  box.className = 'diagram';
  // Small, since software WebGL pays for every pixel.
  box.style.width = '420px';
  box.style.height = '300px';
  box.style.minHeight = '0';
  box.style.paddingBottom = '0';
  document.getElementById('main').appendChild(box);
  window.__stored = {};
  window.__fails = [];
  window.__turned = 0;
  box.addEventListener('turned', function () { window.__turned++; });
  var store = { get: function (k, d) { return k in window.__stored ? window.__stored[k] : (window.__kept && window.__kept[k]) || d; },
    set: function (k, v) { window.__stored[k] = v; } };
  return powerMap.load3d().then(function (mod) {
    window.__view = mod.create(box, function (why) { window.__fails.push(why); }, store);
    window.__box = box;
    return [box.clientWidth, box.clientHeight];
  });
})()`;

const model = (patch) => `Object.assign({ mode: 'live', grid: 'live', batt: 'idle', load: 'live', fault: false, low: false, charge: 80, loadPct: 20, cells: 12 }, ${JSON.stringify(patch || {})})`;

test('the module lays the stations out and draws only when something shown changes', opts, async () => {
  const page = await openPage();
  const [W, H] = await page.evaluate(MAKE_VIEW);
  assert.ok(W > 0 && H > 0);
  const shapes = await page.evaluate(() => [12, 48, 3, 0, 6, 60, 30].map(function (c) { return __view.shape({ cells: c }); }));
  assert.deepEqual(shapes, ['2', '8', '8', '8', '1', '8', '5'], '12 cells draw 2 blocks, 48 draw 8, fewer than 6 keep the last count');
  const built = await page.evaluate(([m]) => {
    var g = orvaneMap.layout(__box.clientWidth, __box.clientHeight, false);
    __view.shape(eval('(' + m + ')'));
    var l = __view.build(g, __box.clientWidth, __box.clientHeight, eval('(' + m + ')'));
    var p = l.proj(g.ends.ups[0], g.ends.ups[1]), p2 = l.proj([g.ends.ups[0], g.ends.ups[1]], 0);
    return { spots: Object.keys(l.spots).sort(), anchors: ['mains', 'ups', 'load', 'battery'].map(function (k) { return l.spots[k].anchor; }),
      boxes: ['mains', 'ups', 'load', 'battery'].every(function (k) { var b = l.spots[k].box; return b.w > 0 && b.h > 0 && b.x >= -1 && b.y >= -1 && b.x + b.w <= __box.clientWidth + 1; }),
      trims: l.trims, proj: [p, p2], blinks: l.blinks.length, frames: __view.frames, canvas: !!__box.querySelector('canvas.m-3d'),
      aria: __box.querySelector('canvas.m-3d').getAttribute('aria-hidden'), is3d: __box.classList.contains('is-3d') };
  }, [model()]);
  assert.deepEqual(built.spots, ['battery', 'load', 'mains', 'ups']);
  assert.deepEqual(built.anchors, ['middle', 'middle', 'middle', 'middle'], 'on the wide layout the words go below');
  assert.equal(built.boxes, true, 'each model has a box on the screen');
  for (const k of ['grid', 'batt', 'load']) {
    const [a, b] = built.trims[k];
    assert.ok(a >= 0 && b >= 0 && a + b < 1, k + ' trims ' + built.trims[k]);
  }
  assert.ok(built.trims.grid[0] > 0 && built.trims.grid[1] > 0, 'the mains line runs inside the pylon and the UPS');
  assert.ok(built.proj[0].every(Number.isFinite) && built.proj[1][1] > built.proj[0][1], 'a point on the board lies below the same point lifted');
  assert.ok(built.blinks >= 1 && built.blinks <= 8, 'some rack lamps can be seen: ' + built.blinks);
  assert.deepEqual([built.frames, built.canvas, built.aria, built.is3d], [1, true, 'true', true]);
  const steps = [
    // [what, model patch, new frames]
    ['the same state', {}, 0],
    ['charge 80 to 81 %', { charge: 81 }, 0],
    ['charge to 82 %', { charge: 82 }, 1],
    ['load 20 to 21 %', { charge: 82, loadPct: 21 }, 1],
    ['load to 40 %', { charge: 82, loadPct: 40 }, 0],
    ['power cut', { charge: 82, loadPct: 40, grid: 'off', batt: 'out' }, 1],
    ['charge not known', { charge: null, loadPct: 40, grid: 'off', batt: 'out' }, 1],
  ];
  for (const [what, patch, frames] of steps) {
    const n = await page.evaluate(([m]) => { var f = __view.frames; __view.update(eval('(' + m + ')')); return __view.frames - f; }, [model(patch)]);
    assert.equal(n, frames, what);
  }
  const sel = await page.evaluate(() => { var f = __view.frames; __view.select('battery'); var a = __view.frames - f; __view.select('battery'); return [a, __view.frames - f]; });
  assert.deepEqual(sel, [1, 1], 'choosing a station draws once');
  const themed = await page.evaluate(() => new Promise(function (resolve) {
    var f = __view.frames;
    document.documentElement.setAttribute('data-theme', 'dark');
    setTimeout(function () { resolve(__view.frames - f); document.documentElement.removeAttribute('data-theme'); }, 50);
  }));
  assert.equal(themed, 1, 'a change of theme draws again at once');
  assert.deepEqual(await page.evaluate(() => window.__fails), []);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the display, the gauge and the rack show the state as drawn pixels', opts, async () => {
  const page = await openPage();
  await page.evaluate(MAKE_VIEW);
  // Counts lit segments of a row of the display: lit ones are far from the unlit colour.
  const read = (patch) => page.evaluate(([m]) => {
    var g = orvaneMap.layout(__box.clientWidth, __box.clientHeight, false);
    if (!window.__built) { __view.build(g, __box.clientWidth, __box.clientHeight, null); window.__built = true; }
    __view.update(eval('(' + m + ')'));
    var ctx = __view.drawings.display.getContext('2d');
    var px = function (x, y) { return [].slice.call(ctx.getImageData(x, y, 1, 1).data, 0, 3); };
    var unlit = window.__unlit || (window.__unlit = px(104 + 11, 24 + 13));
    var row = function (y) {
      var lit = 0, dashes = 0;
      for (var i = 0; i < 5; i++) {
        var c = px(104 + i * 29 + 11, y + 3), mid = px(104 + i * 29 + 11, y + 13);
        var far = function (a, b) { return Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > 60; };
        if (far(c, px(2, 2))) lit += far(c, unlit) ? 1 : 0;
        else if (far(mid, px(2, 2))) dashes++;
      }
      return [lit, dashes];
    };
    var gauge = __view.drawings.gauge.getContext('2d');
    return { charge: row(24), load: row(76), unlitRef: unlit, gaugeTop: [].slice.call(gauge.getImageData(32, 20, 1, 1).data, 0, 3), gaugeLow: [].slice.call(gauge.getImageData(32, 118, 1, 1).data, 0, 3) };
  }, [model(patch)]);
  const cases = [
    // [model patch, lit charge segments, charge dashes, lit load segments]
    [{ charge: 50, loadPct: 21 }, 3, 0, 2],
    [{ charge: 100, loadPct: 100 }, 5, 0, 5],
    [{ charge: 9, loadPct: 1 }, 0, 0, 1],
    [{ charge: null, loadPct: 40 }, 0, 5, 2],
    [{ mode: 'unknown', charge: null, loadPct: null }, 0, 5, 0],
  ];
  await read({ charge: 0, loadPct: 0 });
  for (const [patch, lit, dashes, load] of cases) {
    const got = await read(patch);
    assert.deepEqual([got.charge[0], got.charge[1], got.load[0]], [lit, dashes, load], JSON.stringify(patch));
  }
  const full = await read({ charge: 100 });
  const empty = await read({ charge: 10 });
  assert.notDeepEqual(full.gaugeTop, empty.gaugeTop, 'the gauge fills to the charge');
  await page.close();
});

test('turning by buttons and drags keeps the angle; reset forgets it', opts, async () => {
  const page = await openPage();
  await page.evaluate(MAKE_VIEW);
  await page.evaluate(([m]) => {
    var g = orvaneMap.layout(__box.clientWidth, __box.clientHeight, false);
    __view.build(g, __box.clientWidth, __box.clientHeight, eval('(' + m + ')'));
  }, [model()]);
  assert.deepEqual(await page.evaluate(() => __view.angle()), [-15, 35], 'the first view');
  await page.evaluate(() => __view.turn(30));
  assert.deepEqual(await page.evaluate(() => [__stored['map3d.turn'], __turned]), ['15,35', 1]);
  await page.evaluate(() => __view.turn(-400));
  assert.deepEqual(await page.evaluate(() => __stored['map3d.turn']), ['-25,35'].join(), 'the azimuth is brought into -180..180');
  const box = await page.evaluate(() => { __box.scrollIntoView(); var r = __box.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 20, box.y + 50, { steps: 5 });
  const during = await page.evaluate(() => __box.classList.contains('turning'));
  await page.mouse.up();
  await page.waitForFunction(() => __turned === 3);
  assert.equal(during, true, 'the box turns while dragged');
  assert.deepEqual(await page.evaluate(() => [__stored['map3d.turn'], __box.classList.contains('turning')]), ['-34,50', false],
    'a mouse drag turns by 0.45° and tilts by 0.3° per pixel');
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y + 200, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => __turned === 4);
  assert.equal(await page.evaluate(() => __view.angle()[1]), 60, 'the tilt stops at 60°');
  const touch = await page.evaluate((p) => {
    var opts = function (x, y) { return { pointerId: 9, pointerType: 'touch', isPrimary: true, button: 0, buttons: 1, clientX: x, clientY: y, bubbles: true }; };
    var before = __view.angle();
    __box.dispatchEvent(new PointerEvent('pointerdown', opts(p.x, p.y)));
    __box.dispatchEvent(new PointerEvent('pointermove', opts(p.x + 40, p.y + 100)));
    __box.dispatchEvent(new PointerEvent('pointerup', opts(p.x + 40, p.y + 100)));
    return [before, __view.angle()];
  }, box);
  assert.equal(touch[1][1], touch[0][1], 'a touch never tilts');
  assert.equal(Math.round(touch[1][0]), Math.round(touch[0][0] - 18), 'a touch turns');
  await page.evaluate(() => __view.reset());
  assert.deepEqual(await page.evaluate(() => [__stored['map3d.turn'], __view.angle()]), ['', [-15, 35]]);
  await page.evaluate(() => { __view.dispose(); __box.parentNode.removeChild(__box); window.__kept = { 'map3d.turn': '40,75' }; });
  await page.evaluate(MAKE_VIEW);
  const kept = await page.evaluate(() => {
    var g = orvaneMap.layout(__box.clientWidth, __box.clientHeight, false);
    __view.build(g, __box.clientWidth, __box.clientHeight, null);
    return __view.angle();
  });
  assert.deepEqual(kept, [40, 60], 'a kept tilt of 75° is read back as 60°');
  await page.close();
});

test('losing the drawing context is told once; a disposed view gives everything back', opts, async () => {
  const page = await openPage();
  await page.evaluate(MAKE_VIEW);
  const got = await page.evaluate(([m]) => new Promise(function (resolve) {
    var g = orvaneMap.layout(__box.clientWidth, __box.clientHeight, false);
    __view.build(g, __box.clientWidth, __box.clientHeight, eval('(' + m + ')'));
    var canvas = __box.querySelector('canvas.m-3d');
    var later = eval('(' + m.replace('80', '20') + ')');
    var gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
    gl.getExtension('WEBGL_lose_context').loseContext();
    setTimeout(function () {
      try {
        var fails = window.__fails.slice();
        var frames = __view.frames;
        __view.dispose();
        __view.update(later);
        __view.turn(30);
        resolve({ fails: fails, after: __view.frames - frames, canvas: !!__box.querySelector('canvas'), classes: __box.className });
      } catch (e) { resolve({ error: String(e) }); }
    }, 100);
  }), [model()]);
  assert.deepEqual(got, { fails: ['lost'], after: 0, canvas: false, classes: 'diagram' });
  await page.close();
});

test('the page\'s 3D switch: runs over the flat layer, rests in an outage, comes back', opts, async () => {
  const page = await openPage();
  // Software WebGL may need more than the 2 s a real computer is given.
  await page.evaluate(() => { powerMap.SLOW_3D_MS = 600000; });
  await page.click('#map-3d');
  await page.waitForFunction(() => powerMap.view3d || powerMap.map3dFailed, null, { timeout: 60000 });
  const on = await page.evaluate(() => ({ failed: powerMap.map3dFailed, pressed: document.getElementById('map-3d').getAttribute('aria-pressed'),
    left: !document.getElementById('map-3d-left').hidden, right: !document.getElementById('map-3d-right').hidden,
    canvas: !!document.querySelector('#diagram canvas.m-3d'), three: document.querySelector('#diagram .m-svg').classList.contains('three'),
    caption: document.getElementById('map-caption').textContent, pref: core.prefs.get('map3d', '') }));
  assert.deepEqual({ ...on, caption: on.caption.includes(en['map.3d.turn']) },
    { failed: '', pressed: 'true', left: true, right: true, canvas: true, three: true, caption: true, pref: 'on' });
  await page.click('#map-3d-left');
  assert.equal(await page.evaluate(() => core.prefs.get('map3d.turn', '')), '15,35', 'the left button turns by 30°');
  await page.evaluate(() => { var b = document.querySelector('#diagram .node-hit[data-id="ups"]'); b.click(); });
  assert.equal(await page.evaluate(() => powerMap.detail), 'ups', 'a press without a drag still chooses the station');
  await page.click('#sim-cut');
  await page.waitForFunction(() => !powerMap.view3d);
  const outage = await page.evaluate(() => ({ canvas: !!document.querySelector('#diagram canvas'), caption: document.getElementById('map-caption').textContent,
    buttons: document.getElementById('map-3d-left').hidden }));
  assert.deepEqual([outage.canvas, outage.caption.includes(en['map.3d.outage']), outage.buttons], [false, true, true]);
  await page.click('#sim-restore');
  await page.waitForFunction(() => powerMap.view3d && document.querySelector('#diagram canvas.m-3d'), null, { timeout: 60000 });
  await page.click('#map-3d');
  await page.waitForFunction(() => !powerMap.view3d);
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('#diagram canvas'), core.prefs.get('map3d', ''),
    document.querySelector('#diagram .m-svg').classList.contains('three')]), [false, 'off', false]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('without WebGL, without the module, or too slow, the flat map stays and says why', opts, async () => {
  const cases = [
    // [name, init script, web file missing, expected failure, caption key]
    ['no WebGL in this browser', () => {
      var get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind) { return /webgl/.test(kind) ? null : get.apply(this, arguments); };
    }, null, 'none', 'map.3d.none'],
    ['the module cannot load', null, '/lib/three.module.min.js', 'none', 'map.3d.none'],
    ['creating and drawing take too long', () => { window.__slow = true; }, null, 'slow', 'map.3d.slow'],
  ];
  for (const [name, init, route, why, key] of cases) {
    fake.missing = new Set();
    const page = await openPage(init);
    fake.missing = new Set(route ? [route] : []);
    if (await page.evaluate(() => !!window.__slow)) await page.evaluate(() => { powerMap.SLOW_3D_MS = 0; });
    await page.click('#map-3d');
    await page.waitForFunction(() => powerMap.map3dFailed, null, { timeout: 60000 });
    const got = await page.evaluate(() => ({ failed: powerMap.map3dFailed, view: !!powerMap.view3d, canvas: !!document.querySelector('#diagram canvas'),
      caption: document.getElementById('map-caption').textContent, three: document.querySelector('#diagram .m-svg').classList.contains('three'),
      lines: document.querySelectorAll('#diagram .m-line').length, slow: core.prefs.get('map3d.slow', ''), turn: document.getElementById('map-3d-left').hidden,
      box: document.getElementById('diagram').className }));
    assert.deepEqual({ ...got, caption: got.caption.includes(en[key]) },
      { failed: why, view: false, canvas: false, caption: true, three: false, lines: 3, slow: why === 'slow' ? '1' : '', turn: true, box: 'diagram' }, name);
    if (why === 'none') assert.ok(page.logs.some((l) => l.startsWith('3D:')), name + ': the console says why');
    if (why === 'slow') {
      await page.reload();
      await page.waitForFunction(() => window.link && link.state);
      assert.equal(await page.evaluate(() => powerMap.map3dFailed), 'slow', 'a slow computer is remembered');
      await page.evaluate(() => { powerMap.SLOW_3D_MS = 600000; });
      await page.click('#map-3d');
      await page.click('#map-3d');
      await page.waitForFunction(() => powerMap.view3d || powerMap.map3dFailed === 'none', null, { timeout: 60000 });
      assert.deepEqual(await page.evaluate(() => [powerMap.map3dFailed, core.prefs.get('map3d.slow', '')]), ['', ''], 'pressing the button again is a new try');
    }
    assert.deepEqual(page.problems, [], name);
    await page.close();
  }
  fake.missing = new Set();
});
