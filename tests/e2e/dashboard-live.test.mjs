// The dashboard in a real browser against the real program and its simulator,
// through what a user lives with: signing in from another computer with the
// PIN, an outage followed to its end, the agent going away and coming back,
// and printing. ORVANE_BIN gives the program; the tests fail without it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { BIN, launch, newPlace, sleep } from './agent.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const reason = (await browserMissing()) || (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '');
const opts = { timeout: 120000 };
const dirs = [];

after(async () => { for (const d of dirs) await rm(d, { recursive: true, force: true }); });

async function newDir(config = {}) {
  const place = await newPlace(config, 'orvane-live-');
  dirs.push(place.dir);
  return place;
}

const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));
const before = (text) => text.slice(0, text.indexOf('{'));

test('from another computer the PIN opens the page read-only; wrong PINs are counted and then locked out', opts, async (t) => {
  if (reason) assert.fail(reason);
  const place = await newDir();
  let agent = await launch(place);
  let browser = null;
  try {
    const set = await fetch(agent.url + 'api/settings', {
      method: 'PUT', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
      body: JSON.stringify({ lan: true, pin: '246802' }), signal: AbortSignal.timeout(10000),
    });
    assert.equal(set.status, 200, await set.text());
    await agent.stop();
    agent = await launch(place, ['--as-remote']);
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.evaluate(() => document.body.classList.contains('locked')), true);
    assert.equal(await page.textContent('#login-title'), vi['login.title'], 'the page speaks Vietnamese by default');
    assert.equal(await page.isVisible('#view-overview'), false, 'nothing shows behind the sign-in');
    const message = () => page.textContent('#login-message');
    for (let left = 4; left >= 1; left--) {
      await page.fill('#login-pin', '111111');
      await page.click('#login-form button[type="submit"]');
      const want = fill(vi['login.wrong'], { n: left });
      await page.waitForFunction((w) => document.getElementById('login-message').textContent === w, want, { timeout: 10000 })
        .catch(async () => assert.fail('wanted "' + want + '", the page says "' + (await message()) + '"'));
    }
    // Another request refused after that answer (one sent before the PIN and
    // answered late, say) leaves what the sign-in said.
    const said = await message();
    await page.evaluate(() => core.api('state'));
    assert.equal(await message(), said);
    await page.fill('#login-pin', '111111');
    await page.click('#login-form button[type="submit"]');
    await page.waitForFunction((w) => document.getElementById('login-message').textContent.startsWith(w), before(vi['login.locked']), { timeout: 10000 });
    // During the lockout even the right PIN is turned away.
    await page.fill('#login-pin', '246802');
    await page.click('#login-form button[type="submit"]');
    await sleep(500);
    await page.waitForFunction((w) => document.getElementById('login-message').textContent.startsWith(w), before(vi['login.locked']), { timeout: 10000 });
    assert.equal(await page.isVisible('#login'), true);
    const wait = await fetch(agent.url + 'api/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') }, body: '{"pin":"000000"}',
      signal: AbortSignal.timeout(10000),
    }).then((r) => r.json());
    assert.equal(wait.error, 'locked');
    assert.ok(wait.retryAfter > 0 && wait.retryAfter <= 61, JSON.stringify(wait));
    await sleep((wait.retryAfter + 1) * 1000);
    await page.fill('#login-pin', '246802');
    await page.click('#login-form button[type="submit"]');
    await page.waitForSelector('#login', { state: 'hidden', timeout: 15000 });
    await page.waitForFunction(() => window.link && link.state && link.state.agent && !document.body.classList.contains('booting'), null, { timeout: 15000 });
    const seen = await page.evaluate(() => ({
      access: link.state.agent.access,
      locked: document.body.classList.contains('locked'),
      overview: !document.getElementById('view-overview').hidden,
      cut: !document.getElementById('sim-cut').hidden,
    }));
    assert.equal(seen.access, 'view');
    assert.equal(seen.locked, false);
    assert.equal(seen.overview, true);
    assert.equal(seen.cut, false, 'a viewer cannot cut the simulated mains');
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForFunction(() => shell.view === 'settings' && settingsForm.settings, null, { timeout: 15000 });
    const form = await page.evaluate(() => ({
      note: !document.getElementById('settings-locked').hidden,
      dry: document.getElementById('s-dry').disabled,
      pin: document.getElementById('s-pin').disabled,
    }));
    assert.deepEqual(form, { note: true, dry: true, pin: true }, 'the settings are read-only for a viewer');
    const refused = await page.evaluate(() => fetch('api/sim', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"mains":false}' })
      .then((r) => r.json().then((d) => [r.status, d.error])));
    assert.deepEqual(refused, [403, 'view_only']);
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});

const ready = (page) => page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && link.state.ups && !document.body.classList.contains('booting'),
  null, { timeout: 20000 });
const statusSub = (page) => page.textContent('#status-sub');

test('the sign-in page has the header\'s language switch, and what it said follows the language', opts, async (t) => {
  if (reason) assert.fail(reason);
  const place = await newDir();
  let agent = await launch(place);
  let browser = null;
  try {
    const set = await fetch(agent.url + 'api/settings', {
      method: 'PUT', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
      body: JSON.stringify({ lan: true, pin: '246802' }), signal: AbortSignal.timeout(10000),
    });
    assert.equal(set.status, 200, await set.text());
    await agent.stop();
    agent = await launch(place, ['--as-remote']);
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await page.waitForSelector('#login:not([hidden])');
    const seen = () => page.evaluate(() => ({
      title: document.getElementById('login-title').textContent,
      message: document.getElementById('login-message').textContent,
      pressed: [...document.querySelectorAll('#login [data-lang]')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.lang),
    }));
    await page.click('#login [data-lang="en"]');
    await page.waitForFunction(() => core.lang === 'en');
    assert.deepEqual(await seen(), { title: en['login.title'], message: '', pressed: ['en'] });
    await page.fill('#login-pin', '111111');
    await page.click('#login-form button[type="submit"]');
    const wrong = (cat) => fill(cat['login.wrong'], { n: 4 });
    await page.waitForFunction((w) => document.getElementById('login-message').textContent === w, wrong(en), { timeout: 10000 });
    await page.click('#login [data-lang="vi"]');
    await page.waitForFunction(() => core.lang === 'vi');
    assert.deepEqual(await seen(), { title: vi['login.title'], message: wrong(vi), pressed: ['vi'] }, 'the wrong-PIN message is said again in Vietnamese');
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});

test('a settings file that could not be read: the note names the kept file until the settings are saved', opts, async (t) => {
  if (reason) assert.fail(reason);
  const place = await newDir();
  const broken = '{"port": ' + place.port + ', "notify": {"zalo": {"enabled": tru';
  await writeFile(join(place.dir, 'config.json'), broken);
  const agent = await launch(place);
  let browser = null;
  try {
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    const note = () => page.evaluate(() => {
      const n = document.getElementById('note-settings');
      return n.hidden ? '' : document.getElementById('note-settings-text').textContent;
    });
    for (const [lang, cat] of [['vi', vi], ['en', en]]) {
      await page.click('[data-lang="' + lang + '"]');
      const want = fill(cat['note.settingsBad'], { file: 'config.json.bad' });
      await page.waitForFunction((w) => !document.getElementById('note-settings').hidden &&
        document.getElementById('note-settings-text').textContent === w, want, { timeout: 15000 })
        .catch(async () => assert.fail(lang + ': wanted the note "' + want + '", the page shows "' + (await note()) + '"'));
    }
    assert.equal(await readFile(join(place.dir, 'config.json.bad'), 'utf8'), broken, 'the unreadable file is kept as named');
    await page.click('#note-settings-go');
    await page.waitForSelector('#view-settings:not([hidden])');
    await page.waitForFunction(() => !document.getElementById('s-save').disabled && document.getElementById('s-retention').value !== '');
    await page.click('#s-save');
    await page.waitForFunction(() => document.getElementById('note-settings').hidden, null, { timeout: 15000 });
    JSON.parse(await readFile(join(place.dir, 'config.json'), 'utf8'));
    await page.reload();
    await page.waitForFunction(() => !document.body.classList.contains('booting') && document.getElementById('status-main').textContent !== '');
    assert.equal(await note(), '', 'the note stays away once the settings are saved');
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});

test('an outage: postponing in the warning stops the countdown; the next outage ends in the dry run; mains come back', opts, async (t) => {
  if (reason) assert.fail(reason);
  const agent = await launch(await newDir(), ['--on-battery', '5', '--grace', '5']);
  let browser = null;
  try {
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await ready(page);
    await page.click('#sim-cut');
    await page.waitForSelector('#postpone:not([hidden])', { timeout: 30000 });
    assert.equal(await page.textContent('#count-label'), vi['count.shutdown']);
    assert.equal(await page.evaluate(() => link.state.protect.phase), 'grace');
    await page.click('#postpone');
    await page.waitForFunction(() => link.state.protect.postponed, null, { timeout: 15000 });
    await page.waitForSelector('#countdown', { state: 'hidden', timeout: 15000 });
    assert.equal(await page.isVisible('#postpone'), false);
    const held = await page.evaluate(() => link.state.protect.postponed);
    const words = held === 'all' ? vi['status.postponed.all'] : vi['status.postponed.timer'];
    await page.waitForFunction((w) => document.getElementById('status-sub').textContent.includes(w), words, { timeout: 10000 })
      .catch(async () => assert.fail('wanted "' + words + '" in "' + (await statusSub(page)) + '"'));
    // Longer than the whole countdown: the postponed timer must not act.
    await sleep(12000);
    assert.notEqual(await page.evaluate(() => link.state.protect.phase), 'done', 'the postponed timer acted anyway');
    await page.click('#sim-restore');
    await page.waitForFunction(() => !link.state.ups.status.flags.utilityFail && (link.state.protect.phase || 'idle') === 'idle', null, { timeout: 30000 });

    await page.click('#sim-cut');
    await page.waitForSelector('#countdown:not([hidden])', { timeout: 30000 });
    await page.waitForFunction(() => link.state.protect.phase === 'done', null, { timeout: 30000 });
    // The dry run's action was only played: the outage goes on.
    const played = before(vi['status.dry.acted.shutdown']);
    await page.waitForFunction((w) => document.getElementById('status-sub').textContent.startsWith(w), played, { timeout: 10000 })
      .catch(async () => assert.fail('wanted "' + played + '…", the page says "' + (await statusSub(page)) + '"'));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('hero').getAttribute('data-tone'),
      document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim()]), ['warn', vi['status.battery.title']]);
    assert.equal(await page.isVisible('#countdown'), false);
    assert.equal(await page.isVisible('#postpone'), false, 'nothing is left to postpone');
    await page.click('#sim-restore');
    await page.waitForFunction(() => !link.state.ups.status.flags.utilityFail && (link.state.protect.phase || 'idle') === 'idle', null, { timeout: 30000 });
    await page.waitForFunction(() => document.getElementById('hero').getAttribute('data-tone') === 'ok', null, { timeout: 10000 });
    assert.equal(await page.isVisible('#countdown'), false);
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});

test('the agent stopped and started again on the same port: the page says it is out of date, then recovers by itself', opts, async (t) => {
  if (reason) assert.fail(reason);
  const place = await newDir();
  let agent = await launch(place);
  let browser = null;
  try {
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await ready(page);
    assert.equal(await page.isVisible('#note-stale'), false);
    await agent.stop();
    await page.waitForSelector('#note-stale:not([hidden])', { timeout: 30000 });
    assert.equal(await page.textContent('#note-stale'), vi['note.stale']);
    agent = await launch(place);
    await page.waitForSelector('#note-stale', { state: 'hidden', timeout: 45000 });
    await page.waitForFunction(() => link.state.link === 'ok' && Date.now() - link.lastSeen < 5000, null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.getElementById('diagram').classList.contains('stale')), false);
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});

test('printed, the overview keeps its readings and drops the navigation and the buttons', opts, async (t) => {
  if (reason) assert.fail(reason);
  const agent = await launch(await newDir());
  let browser = null;
  try {
    browser = await openBrowser();
    const { page } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await ready(page);
    await page.waitForFunction(() => document.getElementById('v-bat').textContent !== '–', null, { timeout: 20000 });
    await page.emulateMedia({ media: 'print' });
    const printed = await page.evaluate(() => {
      const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().height > 0;
      return {
        nav: shown(document.getElementById('nav')), top: shown(document.querySelector('header.top')), notes: shown(document.getElementById('notes')),
        buttons: [...document.querySelectorAll('button')].filter(shown).map((b) => b.id || b.textContent),
        hero: shown(document.getElementById('hero')), battery: shown(document.getElementById('v-bat')), title: document.getElementById('status-main').textContent,
        background: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.equal(printed.nav, false);
    assert.equal(printed.top, false);
    assert.equal(printed.notes, false);
    assert.deepEqual(printed.buttons, []);
    assert.equal(printed.hero, true);
    assert.equal(printed.battery, true);
    assert.notEqual(printed.title, '');
    assert.equal(printed.background, 'rgb(255, 255, 255)');
    const pdf = await page.pdf({ format: 'A4' });
    assert.ok(pdf.length > 1000 && pdf.subarray(0, 5).toString() === '%PDF-');
    await page.emulateMedia({ media: 'screen' });
    assert.equal(await page.isVisible('#nav'), true);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});
