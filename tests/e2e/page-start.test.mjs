// How the page starts, against the real program on its simulator: the
// old-browser note only for a browser that lacks what the page needs, the
// page's own files that do not come (the service stopped while it loaded)
// said as such with no word of protection, and the page loading by itself
// once the service answers again. ORVANE_BIN gives the program; the tests
// fail without it. The offline shell is kept out, so that the refused files
// stay refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { browserMissing, openBrowser } from './browser.mjs';
import { BIN, launch, newPlace } from './agent.mjs';

const reason = (await browserMissing()) || (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '');
const opts = { timeout: 120000 };
let browser = null;
let shared = null;
const dirs = [];

before(async () => {
  if (reason) return;
  browser = await openBrowser({ serviceWorkers: 'block' });
  const place = await newPlace({}, 'orvane-start-');
  dirs.push(place.dir);
  shared = await launch(place);
});

after(async () => {
  if (browser) await browser.close();
  if (shared) await shared.stop();
  for (const d of dirs) await rm(d, { recursive: true, force: true });
});

// Refuses the page's files of these names (the network error of a stopped
// service); resolves with the function that lets them through again.
async function refuse(page, names) {
  const handler = (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    return names.includes(name) ? route.abort('connectionrefused') : route.continue();
  };
  await page.route('**/*', handler);
  return () => page.unroute('**/*', handler);
}

// What the page shows of its start-up notes, and whether the rest of it is out of sight.
const notes = (page) => page.evaluate(() => {
  const seen = (id) => {
    const e = document.getElementById(id);
    return !!e && !e.hidden && getComputedStyle(e).visibility === 'visible' && e.getClientRects().length > 0;
  };
  const note = document.getElementById('unreachable');
  const shown = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length > 0).length;
  return {
    unreachable: seen('unreachable'),
    old: seen('old-browser'),
    waits: shown('#unreachable .boot-wait'),
    reloadBy: shown('#unreachable .boot-then'),
    text: note ? note.innerText : '',
    rest: [...document.body.children].filter((e) => e.id !== 'unreachable' && e.id !== 'old-browser' && e.getClientRects().length > 0)
      .map((e) => e.id || e.className || e.tagName),
  };
});

const started = (page) => page.waitForFunction(() => window.link && link.state && link.state.agent && core.text['nav.overview'] &&
  !document.body.classList.contains('booting'), null, { timeout: 30000 });

test('the page decides by itself whether the browser can run it, and says when its own files did not come', opts, async () => {
  if (reason) assert.fail(reason);
  const cases = [
    // [what, files refused, script run before the page's, note shown]
    ['everything there', [], '', ''],
    ['the page script and the style sheet refused', ['app.js', 'styles.css'], '', 'unreachable'],
    ['the map alone refused', ['map.js'], '', 'unreachable'],
    ['the style sheet alone refused', ['styles.css'], '', 'unreachable'],
    ['the text catalog refused', ['i18n/vi.json'], '', 'unreachable'],
    ['a browser without fetch', [], 'delete window.fetch;', 'old'],
    ['a browser without CSS custom properties', [], 'CSS.supports = function () { return false; };', 'old'],
  ];
  for (const [what, names, lacking, want] of cases) {
    const pageNow = await browser.context.newPage();
    if (lacking) await pageNow.addInitScript(lacking);
    await refuse(pageNow, names);
    await pageNow.goto(shared.url, { waitUntil: 'domcontentloaded' });
    if (want === '') {
      await started(pageNow);
      const got = await pageNow.evaluate(() => [!!document.getElementById('unreachable'), !!document.getElementById('old-browser')]);
      assert.deepEqual(got, [false, false], what + ': the page removes both notes once it has its words');
    } else {
      await pageNow.waitForFunction((id) => { const e = document.getElementById(id); return e && !e.hidden && e.classList.contains('now'); },
        want === 'old' ? 'old-browser' : 'unreachable', { timeout: 15000 });
      const got = await notes(pageNow);
      if (want === 'old') {
        assert.deepEqual([got.old, got.unreachable], [true, false], what);
      } else {
        assert.deepEqual([got.unreachable, got.old, got.waits, got.reloadBy], [true, false, 2, 0], what + ': ' + JSON.stringify(got));
        assert.deepEqual(got.rest, [], what + ': nothing of the page stands beside the note');
        assert.doesNotMatch(got.text, /bảo vệ|protect/i, what + ': it claims nothing about protection');
        assert.match(got.text, /dịch vụ Orvane UPS[\s\S]*Orvane UPS service/, what);
      }
    }
    await pageNow.close();
  }
});

test('a page whose files did not come loads by itself once the service answers again', opts, async () => {
  if (reason) assert.fail(reason);
  const place = await newPlace({}, 'orvane-start-');
  dirs.push(place.dir);
  let agent = await launch(place);
  const page = await browser.context.newPage();
  try {
    const letThrough = await refuse(page, ['app.js', 'styles.css']);
    await page.goto(agent.url, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('unreachable').classList.contains('now'), null, { timeout: 15000 });
    await page.evaluate(() => { window.firstLoad = true; });
    // The service stops; the files it would send are let through, and the
    // page asks for them in vain until it runs again.
    await agent.stop();
    await letThrough();
    await page.waitForEvent('requestfailed', { predicate: (r) => ['/app.js', '/styles.css'].includes(new URL(r.url()).pathname), timeout: 30000 });
    const waiting = await notes(page);
    assert.deepEqual([waiting.unreachable, waiting.waits], [true, 2], 'it goes on saying so, and waits');
    assert.equal(await page.evaluate(() => window.firstLoad), true, 'no reload while the service is stopped');
    agent = await launch(place);
    await started(page);
    const got = await page.evaluate(() => ({
      notes: [!!document.getElementById('unreachable'), !!document.getElementById('old-browser')],
      styled: getComputedStyle(document.querySelector('.top')).position,
      hero: document.getElementById('status-main').textContent !== '',
      reloaded: window.firstLoad === undefined,
    }));
    assert.deepEqual(got, { notes: [false, false], styled: 'sticky', hero: true, reloaded: true });
  } finally {
    await page.close();
    await agent.stop();
  }
});
