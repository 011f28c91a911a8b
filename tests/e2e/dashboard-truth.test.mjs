// What the dashboard tells about protection, against the real program on its
// simulator: an agent that stops answering, a battery drained by an outage
// (and the charge after it, when the charger's voltage reads full),
// each notification channel's own save and test, the unit box and the battery
// tests in a dry run, the whole event log page by page, and the one reading
// of the settings for the getting-started list. ORVANE_BIN gives the program
// (and, beside it, its test copy); the tests fail without it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { BIN, freePort, launch, newPlace, sleep } from './agent.mjs';

const TEST_BIN = process.env.ORVANE_TEST_BIN || (BIN ? BIN + '-test' : '');
const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const CAT = { vi, en };
const reason = (await browserMissing()) || (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '');
const opts = { timeout: 150000 };
const dirs = [];

const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));
const lower = (s) => s.charAt(0).toLowerCase() + s.slice(1);

async function newDir(config = {}) {
  const place = await newPlace(config, 'orvane-truth-');
  dirs.push(place.dir);
  return place;
}

// One browser for every case; the settings and events cases also share one
// agent, with its forced dry run and an event log longer than two pages,
// written before it starts.
const LOGGED = 650;
let shared = null;
let browser = null;

before(async () => {
  if (reason) return;
  browser = await openBrowser();
  const place = await newDir();
  await mkdir(join(place.dir, 'data'), { recursive: true });
  const from = Date.now() - 3 * 86400000;
  const lines = [];
  for (let i = 0; i < LOGGED; i++) lines.push(JSON.stringify({ time: new Date(from + i * 60000).toISOString(), kind: 'ups_connected', detail: 'n' + i }));
  await writeFile(join(place.dir, 'data', 'events.jsonl'), lines.join('\n') + '\n');
  shared = await launch(place);
});

after(async () => {
  if (browser) await browser.close();
  if (shared) await shared.stop();
  for (const d of dirs) await rm(d, { recursive: true, force: true });
});

const ready = (page) => page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && link.state.ups &&
  !document.body.classList.contains('booting'), null, { timeout: 20000 });
const hero = (page) => page.evaluate(() => ({
  tone: document.getElementById('hero').getAttribute('data-tone'),
  title: document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim(),
  sub: document.getElementById('status-sub').textContent,
  figures: ['v-bat', 'v-run', 'v-load'].map((id) => document.getElementById(id).textContent),
}));
const disabled = (page, ids) => page.evaluate((list) => list.map((id) => document.getElementById(id).disabled), ids);
const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const waitHero = (page, want, ms = 30000) => page.waitForFunction((w) =>
  document.getElementById('hero').getAttribute('data-tone') === w.tone &&
  document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim() === w.title, want, { timeout: ms })
  .catch(async () => assert.fail('wanted the hero ' + JSON.stringify(want) + ', it shows ' + JSON.stringify(await hero(page))));

// A new page of the agent at url, in the language given, once it shows a reading.
async function openPage(url, hash = '', lang = 'vi') {
  const { page, problems } = await watchedPage(browser.context);
  await page.addInitScript((l) => { try { localStorage.setItem('orvane.lang', l); } catch (e) { /* storage refused */ } }, lang);
  await page.goto(url + hash);
  await ready(page);
  return { page, problems };
}
const sharedPage = (hash, lang) => openPage(shared.url, hash, lang);

test('a stopped agent is said in the hero with its figures blanked and its controls off, until it answers again', opts, async () => {
  if (reason) assert.fail(reason);
  const place = await newDir();
  // No forced dry run, so that the battery tests are offered while the agent
  // answers; a long warning keeps the countdown, and its postpone button, up.
  const args = ['--no-act', '--on-battery', '10', '--grace', '600'];
  let agent = await launch(place, args);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent.url));
    await page.click('#diagram .node-hit[data-id="ups"]');
    await page.waitForSelector('#beeper-row:not([hidden])');
    await page.click('#sim-cut');
    await page.waitForSelector('#postpone:not([hidden])', { timeout: 30000 });
    const live = await hero(page);
    assert.equal(live.tone, 'bad');
    assert.ok(live.figures.every((f) => f !== '–'), 'the figures show while the agent answers: ' + live.figures);
    assert.deepEqual(await disabled(page, ['sim-restore', 'postpone', 'beeper']), [false, false, false]);
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForFunction(() => shell.view === 'settings' && settingsForm.settings && !document.getElementById('c-quick').disabled, null, { timeout: 15000 });
    await page.evaluate(() => { location.hash = '#overview'; });
    await page.waitForFunction(() => shell.view === 'overview');
    // How long the agent had been silent when the page first called it quiet:
    // its stream closing and one request in vain do it, before any silence
    // the watchdog waits for.
    await page.evaluate(() => {
      window.quietAfter = null;
      link.subscribe((news) => {
        if (news.what === 'watch' && link.quiet && window.quietAfter === null) window.quietAfter = Date.now() - link.lastSeen;
      });
    });

    await agent.stop();
    await waitHero(page, { tone: 'off', title: vi['status.agent.title'] });
    const quiet = await hero(page);
    assert.equal(quiet.sub, vi['status.agent.sub']);
    const silentFor = await page.evaluate(() => window.quietAfter);
    assert.ok(silentFor !== null && silentFor < 8000, 'quiet once a retry failed, not after the watchdog\'s 8 s of silence: ' + silentFor + ' ms');
    const caption = await page.textContent('#map-caption');
    assert.ok(caption.startsWith(vi['map.caption.agent']), 'the map does not blame the UPS: ' + caption);
    assert.deepEqual(quiet.figures, ['–', '–', '–'], 'no figure of a stopped agent stands');
    assert.equal(await shown(page, 'countdown'), false, 'no countdown of an agent that does not answer');
    assert.deepEqual(await disabled(page, ['sim-restore', 'postpone', 'beeper']), [true, true, true]);
    assert.equal(await shown(page, 'note-stale'), true);
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForFunction(() => shell.view === 'settings');
    assert.deepEqual(await disabled(page, ['c-quick', 'c-timed', 'c-off']), [true, true, true], 'no order to a stopped agent');

    agent = await launch(place, args);
    await page.waitForFunction(() => !document.getElementById('c-quick').disabled, null, { timeout: 45000 });
    await page.evaluate(() => { location.hash = '#overview'; });
    await waitHero(page, { tone: 'ok', title: vi['status.online.title'] }, 45000);
    await page.waitForFunction(() => ['v-bat', 'v-run', 'v-load'].every((id) => document.getElementById(id).textContent !== '–'), null, { timeout: 15000 });
    assert.deepEqual(await disabled(page, ['sim-cut', 'beeper']), [false, false]);
    assert.equal(await shown(page, 'note-stale'), false);
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});

test('after an outage that drained the battery to the low-battery action, the hero says protection is limited', opts, async () => {
  if (reason) assert.fail(reason);
  // The test copy's simulated battery lasts 25 s, so that it reaches its low
  // mark within the test; the simulator's forced dry run keeps the computer on.
  const agent = await launch(await newDir(), ['--test-sim-runtime', '25s'], TEST_BIN);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent.url));
    await waitHero(page, { tone: 'ok', title: vi['status.online.title'] });
    await page.click('#sim-cut');
    await page.waitForFunction(() => link.state.protect.phase === 'done', null, { timeout: 90000 });
    assert.equal(await page.evaluate(() => link.state.protect.reason), 'battery_low');
    await page.click('#sim-restore');
    await page.waitForFunction(() => !link.state.ups.status.flags.utilityFail && (link.state.protect.phase || 'idle') === 'idle', null, { timeout: 30000 });
    await waitHero(page, { tone: 'warn', title: vi['status.limited.title'] });
    const got = await page.evaluate(() => ({ charge: link.state.ups.battery.chargePercent, runtime: link.state.runtime && link.state.runtime.seconds }));
    assert.ok(got.charge < 30 && got.runtime < 60, JSON.stringify(got));
    const { sub } = await hero(page);
    assert.equal(sub, fill(vi['status.limited.sub'], { charge: fill(vi['bat.pct'], { n: got.charge }), runtime: lower(vi['vital.short']) }));
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});

test('after an outage the charger\'s voltage reads full, but the charge shown and kept in the history is what the outage left', opts, async () => {
  if (reason) assert.fail(reason);
  // The test copy's charger holds the float voltage as soon as mains
  // returns, as a real UPS's does, and its battery lasts 30 s, so that a few
  // seconds drain a share of it.
  const place = await newDir({ historySeconds: 10 });
  const agent = await launch(place, ['--test-sim-runtime', '30s', '--test-sim-float'], TEST_BIN);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent.url));
    await ready(page);
    await page.click('#sim-cut');
    await page.waitForFunction(() => link.state.ups.status.flags.utilityFail && link.state.ups.battery.chargePercent <= 85, null, { timeout: 30000 });
    await page.click('#sim-restore');
    await page.waitForFunction(() => !link.state.ups.status.flags.utilityFail, null, { timeout: 30000 });
    const back = Date.now();
    const left = await page.evaluate(() => link.state.ups.battery.chargePercent);
    // A few readings on mains, each with the charger's voltage.
    const seen = new Set();
    const readings = Date.now() + 30000;
    while (seen.size < 3 && Date.now() < readings) {
      const ups = (await (await fetch(agent.url + 'api/state', { signal: AbortSignal.timeout(5000) })).json()).ups;
      if (!ups.status.flags.utilityFail && !seen.has(ups.time)) {
        seen.add(ups.time);
        assert.ok(ups.battery.cellVoltage >= 2.2, 'the charger\'s voltage: ' + JSON.stringify(ups.battery));
        assert.equal(ups.battery.chargePercent, left, 'what the outage left: ' + JSON.stringify(ups.battery));
      }
      await sleep(300);
    }
    assert.equal(seen.size, 3, 'three readings on mains');
    assert.equal(await page.textContent('#v-bat'), left + ' %', 'the overview\'s figure');
    assert.ok(left <= 85, String(left));
    // The history keeps the charge the dashboard shows, not the voltage's.
    let row = null;
    let lines = [];
    const deadline = Date.now() + 40000;
    while (!row && Date.now() < deadline) {
      const data = join(place.dir, 'data', 'history');
      lines = [];
      for (const name of (await readdir(data)).filter((n) => n.endsWith('.csv')).sort()) {
        lines.push(...(await readFile(join(data, name), 'utf8')).split('\n'));
      }
      for (const line of lines) {
        const cells = line.split(',');
        if (!row && cells[1] === 'online' && Date.parse(cells[0].replace(/(\.\d{3})\d+/, '$1')) >= back) row = cells;
      }
      if (!row) await sleep(500);
    }
    assert.ok(row, 'no history row on mains after the outage: ' + lines.slice(-4).join(' / '));
    assert.deepEqual({ cell: Number(row[7]) >= 2.2, charge: Number(row[8]) }, { cell: true, charge: left }, row.join(','));
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});

test('the mail test saves and checks only the mail section, and each refusal stands at its own box', opts, async () => {
  if (reason) assert.fail(reason);
  const { page, problems } = await sharedPage('#settings');
  await page.waitForFunction(() => settingsForm.settings && settingsForm.savedForm && !settingsForm.settingsLoading);
  const puts = [];
  page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/api/settings')) puts.push(r.postDataJSON()); });
  const closed = await freePort();
  await page.fill('#n-tg-token', 'not a bot token');
  await page.check('input[name="n-mail-kind"][value="other"]');
  await page.fill('#n-mail-host', '127.0.0.1');
  await page.fill('#n-mail-port', String(closed));
  await page.fill('#n-mail-user', 'ups@example.com');
  await page.fill('#n-mail-to', 'owner@example.com');
  await page.evaluate(() => {
    const on = document.getElementById('n-mail-on');
    on.checked = true;
    on.dispatchEvent(new Event('change', { bubbles: true }));
  });

  const answers = [];
  page.on('response', (r) => { if (r.url().endsWith('/api/notify/test')) answers.push(r.json()); });
  await page.click('#n-mail-test');
  await page.waitForFunction((w) => { const m = document.getElementById('n-mail-message'); return m.textContent !== '' && m.textContent !== w; },
    vi['settings.notify.testing'], { timeout: 60000 });
  assert.equal(answers.length, 1, 'the mail test was sent: ' + await page.textContent('#n-mail-message'));
  const tested = await answers[0];
  const line = await page.evaluate((code) => ({
    text: document.getElementById('n-mail-message').textContent,
    want: code ? core.notifyError(code, 'email') : core.t('settings.notify.tested'),
    tgMarked: document.getElementById('n-tg-token').classList.contains('invalid'),
    tgLine: document.getElementById('n-tg-message').textContent,
    typed: document.getElementById('n-tg-token').value,
    unsaved: settingsForm.unsaved,
  }), tested.error || '');
  assert.equal(line.text, line.want, 'the mail line says the mail test\'s own outcome');
  assert.notEqual(line.text, vi['settings.error.notify.telegram.token']);
  assert.equal(line.tgMarked, false);
  assert.equal(line.tgLine, '');
  assert.equal(line.typed, 'not a bot token', 'what is typed elsewhere stays');
  assert.equal(line.unsaved, true, 'and still counts as unsaved');
  assert.equal(puts.length, 1);
  assert.deepEqual(Object.keys(puts[0]), ['notify']);
  assert.deepEqual(Object.keys(puts[0].notify), ['email']);
  const stored = await fetch(shared.url + 'api/settings').then((r) => r.json());
  assert.equal(stored.notify.email.host, '127.0.0.1');
  assert.equal(stored.notify.email.enabled, true);
  assert.equal(stored.notify.telegram.tokenSet, false);

  // A refused mail box: marked and said in the mail line; no test is sent.
  let tests = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/notify/test')) tests++; });
  await page.fill('#n-mail-to', 'not an address');
  await page.click('#n-mail-test');
  await page.waitForFunction((w) => document.getElementById('n-mail-message').textContent === w, vi['settings.error.notify.email.to'], { timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => ['n-mail-to', 'n-tg-token'].map((id) => document.getElementById(id).classList.contains('invalid'))), [true, false]);
  assert.equal(tests, 0);

  // The Telegram token's refusal stands under Telegram.
  await page.click('#n-tg-pair');
  await page.waitForFunction((w) => document.getElementById('n-tg-message').textContent === w, vi['settings.error.notify.telegram.token'], { timeout: 15000 });
  assert.notEqual(await page.textContent('#n-mail-message'), vi['settings.error.notify.telegram.token']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the on-battery unit box shows its whole word at desktop and phone widths; the battery tests are off in a dry run, saying why', opts, async () => {
  if (reason) assert.fail(reason);
  const { page, problems } = await sharedPage('#settings');
  await page.waitForFunction(() => settingsForm.settings && !settingsForm.settingsLoading);
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    for (const lang of ['vi', 'en']) {
      await page.click('[data-lang="' + lang + '"]');
      await page.waitForFunction((l) => core.lang === l, lang);
      for (const unit of ['min', 'sec']) {
        // The box as laid out against the same box left to its own width.
        const got = await page.evaluate((u) => {
          const box = document.getElementById('s-timer-unit');
          box.value = u;
          const free = box.cloneNode(true);
          free.removeAttribute('id');
          free.style.position = 'absolute';
          box.parentNode.appendChild(free);
          const need = free.getBoundingClientRect().width;
          free.remove();
          return { has: box.getBoundingClientRect().width, need, text: box.options[box.selectedIndex].text };
        }, unit);
        assert.ok(got.has >= got.need - 0.5, width + ' px, ' + lang + ', "' + got.text + '": ' + got.has + ' of ' + got.need + ' px');
      }
      const dry = await page.evaluate(() => ({
        off: ['c-quick', 'c-timed'].map((id) => document.getElementById(id).disabled),
        why: document.getElementById('c-dry').hidden ? '' : document.getElementById('c-dry').textContent,
        refused: settingsForm.controlError({ data: { error: 'dry_run' } }),
      }));
      assert.deepEqual(dry, { off: [true, true], why: CAT[lang]['settings.control.dryRun'], refused: CAT[lang]['control.error.dry_run'] }, lang);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the events view reads the whole log page by page with its older control', opts, async () => {
  if (reason) assert.fail(reason);
  const { page, problems } = await sharedPage('#events');
  const items = () => page.evaluate(() => [...document.querySelectorAll('#all-events li.ev time')].map((e) => e.getAttribute('datetime')));
  await page.waitForFunction(() => document.querySelectorAll('#all-events li.ev').length >= 300);
  assert.equal((await items()).length, 300);
  await page.waitForSelector('#events-older:not([hidden])');
  let pages = 0;
  while (await shown(page, 'events-older')) {
    const before = (await items()).length;
    await page.click('#events-older');
    await page.waitForFunction((n) => document.querySelectorAll('#all-events li.ev').length > n || document.getElementById('events-older').hidden, before);
    assert.ok(++pages <= 3, 'the older control ends');
  }
  const all = await fetch(shared.url + 'api/events?limit=1000').then((r) => r.json());
  assert.ok(all.events.length > LOGGED && all.events.length < 1000, 'the agent\'s own events come on top of those logged: ' + all.events.length);
  const times = await items();
  assert.deepEqual(times, all.events.map((e) => e.time), 'every event once, newest first, down to the oldest');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the getting-started list asks for the settings once per page life, even when that reading fails', opts, async () => {
  if (reason) assert.fail(reason);
  const { page, problems } = await watchedPage(browser.context);
  let asked = 0;
  await page.route('**/api/settings', (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    asked++;
    return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"storage"}' });
  });
  await page.goto(shared.url);
  await ready(page);
  await page.waitForFunction(() => overview.questAsked);
  for (let i = 0; i < 100 && !asked; i++) await sleep(100);
  await page.evaluate(async () => {
    for (let i = 0; i < 3; i++) {
      overview.renderLive();
      await fetch('api/state');
    }
  });
  assert.equal(asked, 1);
  assert.equal(await shown(page, 'quest'), false, 'without the settings the list does not show');
  assert.deepEqual(problems, []);
  await page.close();
});
