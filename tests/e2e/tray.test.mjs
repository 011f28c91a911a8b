// The tray icon's tip and look, as the tray chooses them, against the real
// program on its simulator. The icon itself is Windows-only: the test copy
// of the program (ORVANE_TEST_BIN, beside ORVANE_BIN) prints what the tray
// would show for the agent of a settings folder (`tray --test-print`).
// The browser part opens the address the tray opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { startAgent, sleep } from './agent.mjs';
import { TEST_BIN } from './run-helpers.mjs';

const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const opts = { timeout: 240000 };
const missing = !TEST_BIN ? 'ORVANE_BIN is not set'
  : !existsSync(TEST_BIN) ? 'no test copy of the program at ' + TEST_BIN + ' (a tree configured with -DORVANE_TEST_SEAMS=ON builds it)' : '';

// What the tray would show now for the agent whose settings are in dir.
function trayShows(dir) {
  return new Promise((resolve, reject) => {
    execFile(TEST_BIN, ['tray', '--test-print', '--dir', dir], { timeout: 30000 }, (e, out, err) => {
      if (e) return reject(new Error('tray --test-print failed: ' + e.message + ' ' + err));
      if (err) return reject(new Error('tray --test-print wrote on its error output: ' + err));
      try { resolve(JSON.parse(out)); } catch { reject(new Error('tray --test-print printed ' + out)); }
    });
  });
}

// Waits until the tray shows the look and the tip that want() accepts;
// fails with the last thing it showed.
async function trayUntil(dir, what, want) {
  let last = null;
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    last = await trayShows(dir);
    if (want(last)) return last;
    await sleep(500);
  }
  assert.fail('the tray never showed ' + what + '; it showed ' + JSON.stringify(last));
}

// Whether a shown tip is the word of key in a catalog (its {time} any time
// of day), followed by the charge's words (any charge) and by the word that
// protection is off.
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const tipIs = (cat, key, { charge = false, off = false } = {}) => (shown) => {
  const [before, after] = cat['tray.charge'].split('{n}');
  const want = '^' + escape('Orvane UPS: ' + cat[key]).replace('\\{time\\}', '[0-2]\\d:[0-5]\\d') + (charge ? ' ' + escape(before) + '\\d{1,3}' + escape(after) : '')
    + (off ? ' ' + escape(cat['tray.protectionOff']) : '') + '$';
  return new RegExp(want, 'u').test(shown.tip);
};

async function change(agent, body) {
  const r = await fetch(agent.url + 'api/' + body.path, {
    method: body.method, headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
    body: JSON.stringify(body.doc), signal: AbortSignal.timeout(10000),
  });
  assert.equal(r.status, 200, body.path + ': ' + await r.text());
}
const settings = (doc) => ({ method: 'PUT', path: 'settings', doc });
const mains = (on) => ({ method: 'POST', path: 'sim', doc: { mains: on } });

test('the tray follows the agent: on mains, on battery, counting down, protection off, the language, and a stopped agent', opts, async () => {
  if (missing) assert.fail(missing);
  // No countdown on battery until the test sets one; a long warning, so
  // that the countdown lasts.
  const agent = await startAgent({ protect: { onBatterySeconds: 0, graceSeconds: 600 } });
  const port = new URL(agent.url).port;
  const copy = await mkdtemp(join(tmpdir(), 'orvane-tray-'));
  try {
    const well = await trayUntil(agent.dir, 'mains power', tipIs(vi, 'tray.online', { charge: true }));
    assert.deepEqual([well.look, well.open], ['well', 'http://localhost:' + port + '/']);

    await change(agent, mains(false));
    const battery = await trayUntil(agent.dir, 'the outage', tipIs(vi, 'tray.onBattery', { charge: true }));
    assert.equal(battery.look, 'battery');

    // Ten seconds on battery is the shortest wait the settings take: the
    // outage is older, or soon will be, and the warning begins.
    await change(agent, settings({ protect: { onBatterySeconds: 10 } }));
    // The tip names the time of the action, as the agent has it.
    const countdown = await trayUntil(agent.dir, 'the countdown', tipIs(vi, 'tray.countdownAt.shutdown'));
    assert.equal(countdown.look, 'battery');
    const { protect } = await (await fetch(agent.url + 'api/state')).json();
    const at = new Date(protect.deadline);
    const hhmm = String(at.getHours()).padStart(2, '0') + ':' + String(at.getMinutes()).padStart(2, '0');
    assert.equal(countdown.tip, 'Orvane UPS: ' + vi['tray.countdownAt.shutdown'].replace('{time}', hhmm));

    // The words follow the settings' language, with no restart.
    await change(agent, settings({ notify: { language: 'en' } }));
    const english = await trayUntil(agent.dir, 'the countdown in English', tipIs(en, 'tray.countdownAt.shutdown'));
    assert.equal(english.look, 'battery');

    // With protection off nothing shuts the computer down: the off look,
    // whatever the UPS does.
    await change(agent, settings({ protect: { enabled: false } }));
    const unarmed = await trayUntil(agent.dir, 'protection off on battery', tipIs(en, 'tray.onBattery', { charge: true, off: true }));
    assert.equal(unarmed.look, 'off');
    await change(agent, mains(true));
    const unarmedWell = await trayUntil(agent.dir, 'protection off on mains', tipIs(en, 'tray.online', { charge: true, off: true }));
    assert.equal(unarmedWell.look, 'off');

    await change(agent, settings({ protect: { enabled: true } }));
    const armed = await trayUntil(agent.dir, 'protection back on', tipIs(en, 'tray.online', { charge: true }));
    assert.equal(armed.look, 'well');

    // A stopped agent: the settings stay (a copy, as the agent's folder goes
    // with it), nobody answers on their port.
    await copyFile(join(agent.dir, 'config.json'), join(copy, 'config.json'));
  } finally {
    await agent.stop();
  }
  try {
    const stopped = await trayShows(copy);
    assert.ok(tipIs(en, 'tray.stopped')(stopped), JSON.stringify(stopped));
    assert.deepEqual([stopped.look, stopped.open], ['off', 'http://localhost:' + port + '/']);
  } finally {
    await rm(copy, { recursive: true, force: true });
  }
});

test('the tray opens the dashboard where the page keeps the language chosen at the shortcuts\' address', opts, async () => {
  if (missing) assert.fail(missing);
  const why = await browserMissing();
  if (why) assert.fail(why);
  const agent = await startAgent();
  let browser = null;
  try {
    const port = new URL(agent.url).port;
    const { open } = await trayShows(agent.dir);
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    const wordOf = () => page.textContent('#nav a[data-view="history"] span');
    // The user chose English on the page the shortcuts open.
    await page.goto('http://localhost:' + port + '/');
    await page.waitForFunction(() => window.link && core.text['nav.overview']);
    await page.click('[data-lang="en"]');
    await page.waitForFunction((w) => document.querySelector('#nav a[data-view="history"] span').textContent === w, en['nav.history']);
    // The page the tray opens speaks it too.
    await page.goto('about:blank');
    await page.goto(open);
    await page.waitForFunction(() => window.link && core.text['nav.overview']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'the page at ' + open + ' forgot the language');
    assert.equal(await wordOf(), en['nav.history']);
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});
