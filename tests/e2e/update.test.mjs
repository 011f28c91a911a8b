// Updates end to end: the real program with its simulator against a loopback
// update site signed with the test key. The offer reaches the state and the
// overview in both languages; at full access an install downloads and checks
// the installer and reaches the platform's start, which the test copy of the
// program (TEST_BIN) turns into a line in a file with its flag
// --test-update-record; at view access the install is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { TEST_BIN, settingsFolder, start } from './run-helpers.mjs';
import { startUpdateSite, publicKey } from '../peers/update-site.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const reason = (await browserMissing()) || (!TEST_BIN ? 'ORVANE_BIN is not set'
  : !existsSync(TEST_BIN) ? 'no test copy of the program at ' + TEST_BIN + ' (a tree configured with -DORVANE_TEST_SEAMS=ON builds it)' : '');
const opts = { timeout: 240000 };
const setup = Buffer.from('MZ the installer of 1.3.0 under test');
const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));

let site = null;
let place = null;
let agent = null;
let browser = null;
let record = '';

function launch(extra = []) {
  return start(['run', '--sim', '--dir', place.dir, '--listen', '127.0.0.1:' + place.port, '--web', webDir, '--for', '5m',
    '--update-key', publicKey, '--update-url', site.base + '/', '--test-update-record', record, ...extra], { program: TEST_BIN });
}
const url = () => 'http://127.0.0.1:' + place.port + '/';
const origin = () => url().replace(/\/$/, '');
async function api(path, { method = 'GET', body, cookie } = {}) {
  const headers = { Origin: origin() };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (cookie) headers.Cookie = cookie;
  const r = await fetch(url() + 'api/' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(30000) });
  return { status: r.status, doc: await r.json().catch(() => ({})), headers: r.headers };
}
const recorded = () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

before(async () => {
  if (reason) throw new Error(reason);
  site = await startUpdateSite();
  site.release('1.3.0', setup, Buffer.from('MZ the installer of 1.3.0 UNDER TEST'));
  place = await settingsFolder();
  record = join(place.dir, 'started.jsonl');
  agent = launch();
  browser = await openBrowser();
});

after(async () => {
  try {
    if (browser) await browser.close();
    if (agent) await agent.stop();
  } finally {
    if (site) await site.close();
    if (place) await place.remove();
  }
});

test('the agent asks the site about a minute after its start and offers the newer version', opts, async (t) => {
  if (reason) assert.fail(reason);
  assert.ok(await agent.waitLine('update: version 1.3.0 is out', 180000), agent.out + agent.err);
  const asked = site.requests.filter((r) => r.url.startsWith('/u/stable.json'));
  assert.deepEqual(asked.map((r) => r.url), ['/u/stable.json', '/u/stable.json.sig']);
  assert.ok(asked.every((r) => r.agent === 'Orvane-UPS'));
  const { doc } = await api('state');
  assert.deepEqual(doc.update, { version: '1.3.0', notes: { vi: site.base + '/notes/vi.html', en: site.base + '/notes/en.html' }, install: true });
  const events = await api('events?limit=20');
  assert.ok(JSON.stringify(events.doc).includes('update_available'), JSON.stringify(events.doc));
});

test('the overview shows the offer in both languages and reports a refused installer', opts, async (t) => {
  if (reason) assert.fail(reason);
  const { page, problems } = await watchedPage(browser.context);
  await page.goto(url());
  await page.waitForFunction(() => window.app && app.state && app.state.update && !document.body.classList.contains('booting'));
  await page.waitForSelector('#note-update:not([hidden])');
  assert.equal(await page.textContent('#update-title'), fill(vi['update.title'], { version: '1.3.0' }), 'Vietnamese by default');
  assert.equal(await page.textContent('#update-notes'), site.base + '/notes/vi.html');
  await page.click('button[data-lang="en"]');
  await page.waitForFunction((w) => document.getElementById('update-title').textContent === w, fill(en['update.title'], { version: '1.3.0' }));
  assert.equal(await page.textContent('#update-notes'), site.base + '/notes/en.html');
  assert.equal(await page.isVisible('#update-install'), true);
  // The site serves other bytes than the manifest names: refused, nothing started.
  page.once('dialog', (d) => d.accept());
  await page.click('#update-install');
  await page.waitForFunction((w) => document.getElementById('update-message').textContent === w, en['update.error.bad_file'], { timeout: 60000 });
  assert.deepEqual(recorded(), []);
  const events = await api('events?limit=20');
  assert.ok(JSON.stringify(events.doc).includes('1.3.0: bad_file'), JSON.stringify(events.doc));
  assert.ok(agent.out.includes('dashboard: update to 1.3.0: update: the installer fetched is not the one the manifest names'), agent.out);
  // The right bytes: downloaded, checked and handed to the platform's start.
  site.release('1.3.0', setup);
  page.once('dialog', (d) => d.accept());
  await page.click('#update-install');
  await page.waitForFunction((w) => document.getElementById('update-message').textContent === w, fill(en['update.starting'], { version: '1.3.0' }), { timeout: 60000 });
  const started = recorded();
  assert.equal(started.length, 1);
  const installer = join(place.dir, 'data', 'updates', '1.3.0', 'DuraraRAV-Setup-1.3.0.exe');
  assert.deepEqual(started[0], { path: installer, args: ['/S', '--update'] });
  assert.deepEqual(readFileSync(installer), setup);
  assert.ok(agent.out.includes('update: starting the installer of 1.3.0: ' + installer + ' [/S --update]'), agent.out);
  assert.deepEqual(problems, []);
  await page.close();
});

test('at view access the offer shows without the install, and an install is refused', opts, async (t) => {
  if (reason) assert.fail(reason);
  const set = await api('settings', { method: 'PUT', body: { lan: true, pin: '246802' } });
  assert.equal(set.status, 200, JSON.stringify(set.doc));
  await agent.stop();
  agent = launch(['--as-remote']);
  let login = null;
  for (let i = 0; i < 300 && !(login && login.status === 200); i++) {
    login = await api('login', { method: 'POST', body: { pin: '246802' } }).catch(() => null);
    if (!login || login.status !== 200) await new Promise((r) => setTimeout(r, 200));
  }
  assert.equal(login && login.status, 200, JSON.stringify(login && login.doc));
  const cookie = (login.headers.get('set-cookie') || '').split(';')[0];
  const state = await api('state', { cookie });
  assert.equal(state.doc.agent.access, 'view');
  assert.deepEqual(state.doc.update, { version: '1.3.0', notes: { vi: site.base + '/notes/vi.html', en: site.base + '/notes/en.html' } },
    'known from update.json at the start; never installable from here');
  const refused = await api('update/install', { method: 'POST', body: {}, cookie });
  assert.equal(refused.status, 403);
  assert.equal(refused.doc.error, 'view_only');
  assert.equal(recorded().length, 1, 'nothing more was started');
});
