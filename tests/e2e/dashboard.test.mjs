// The dashboard in a real browser against the real program running its
// simulator: `orvane-ups run --sim` on a free loopback port (ORVANE_BIN gives
// the program). A program that cannot serve the dashboard fails every test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { requireBrowser, openBrowser, watchedPage, webDir } from './browser.mjs';
import { startAgent, requireRoutes as requireOn } from './agent.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
let agent = null;
let browser = null;

before(async () => {
  await requireBrowser();
  agent = await startAgent();
  browser = await openBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (agent) await agent.stop();
});

const opts = { timeout: 90000 };
// Fails when the running program does not answer the routes a test needs.
const requireRoutes = (routes) => requireOn(agent.url, routes);

async function freshPage(hash = '', viewport) {
  const { page, problems } = await watchedPage(browser.context);
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(agent.url + hash);
  await page.waitForFunction(() => window.link && link.state && link.state.agent && !document.body.classList.contains('booting'));
  return { page, problems };
}

test('the overview shows the live simulator', opts, async (t) => {
  await browser.context.addInitScript(() => { try { localStorage.setItem('orvane.lang', 'en'); } catch (e) { /* storage refused */ } });
  const { page, problems } = await freshPage();
  await page.waitForFunction(() => link.state.link === 'ok' && document.querySelector('#diagram .m-svg').getAttribute('data-mode') === 'live');
  const s = await page.evaluate(() => ({
    tone: document.getElementById('hero').getAttribute('data-tone'),
    demo: !document.getElementById('note-demo').hidden,
    cut: !document.getElementById('sim-cut').hidden,
    stale: !document.getElementById('note-stale').hidden,
    battery: document.getElementById('v-bat').textContent,
    load: document.getElementById('v-load').textContent,
    access: link.state.agent.access,
    offset: Math.abs(link.offset) < 60000,
    violations: window.__violations,
  }));
  assert.notEqual(s.tone, 'off');
  assert.equal(s.demo, true, 'the simulator is a demonstration');
  assert.equal(s.cut, true, 'this computer may cut the simulated mains');
  assert.equal(s.stale, false);
  assert.notEqual(s.battery, '–');
  assert.notEqual(s.load, '–');
  assert.equal(s.access, 'full');
  assert.equal(s.offset, true);
  assert.deepEqual(s.violations, []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a simulated power cut reaches the headline, the map and the event log', opts, async (t) => {
  await requireRoutes([['POST', 'sim', {}], ['GET', 'events?limit=5']]);
  const { page, problems } = await freshPage();
  await page.click('#sim-cut');
  await page.waitForFunction(() => link.state.ups && link.state.ups.status.flags.utilityFail);
  await page.waitForFunction(() => document.querySelector('#diagram .m-svg').getAttribute('data-batt') === 'out');
  const during = await page.evaluate(() => ({
    grid: document.querySelector('#diagram .m-svg').getAttribute('data-grid'),
    restore: !document.getElementById('sim-restore').hidden,
    tone: document.getElementById('hero').getAttribute('data-tone'),
    caption: document.getElementById('map-caption').textContent,
  }));
  assert.equal(during.grid, 'off');
  assert.equal(during.restore, true);
  assert.ok(during.tone === 'warn' || during.tone === 'bad', during.tone);
  assert.ok(during.caption.startsWith(en['map.caption.batt']), during.caption);
  await page.waitForFunction((title) => [...document.querySelectorAll('#recent-events .ev-title')].some((e) => e.textContent === title), en['event.outage_started']);
  await page.click('#sim-restore');
  await page.waitForFunction(() => link.state.ups && !link.state.ups.status.flags.utilityFail);
  await page.waitForFunction((title) => [...document.querySelectorAll('#recent-events .ev-title')].some((e) => e.textContent === title), en['event.mains_restored']);
  const lasted = await page.evaluate(() => document.querySelector('#recent-events .ev .ev-extra') ? true : false);
  assert.equal(lasted, true, 'the return of power says how long the outage lasted');
  assert.deepEqual(problems, []);
  await page.close();
});

test('an outage seen by polling with the device clock two hours ahead: countdown on the agent\'s clock, the day strip', opts, async (t) => {
  await requireRoutes([['POST', 'sim', {}], ['GET', 'events?limit=5']]);
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(() => {
    try { localStorage.setItem('orvane.lang', 'en'); } catch (e) { /* storage refused */ }
    // No server-sent events in this browser, and a clock two hours fast.
    window.EventSource = undefined;
    const Real = Date, ahead = 2 * 3600 * 1000;
    class Fast extends Real {
      constructor(...a) { if (a.length) super(...a); else super(Real.now() + ahead); }
      static now() { return Real.now() + ahead; }
    }
    window.Date = Fast;
  });
  await page.goto(agent.url);
  await page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && !document.body.classList.contains('booting'));
  const offset = await page.evaluate(() => link.offset);
  assert.ok(Math.abs(offset + 2 * 3600 * 1000) < 60000, 'the page reads the agent\'s clock: ' + offset);
  const policy = await fetch(agent.url + 'api/settings').then((r) => r.json()).then((d) => d.protect);
  await page.click('#sim-cut');
  await page.waitForSelector('#countdown:not([hidden])', { timeout: 30000 });
  const count = await page.evaluate(() => document.getElementById('count-num').textContent);
  const m = /^(?:(\d+):)?(\d+):(\d\d)$/.exec(count);
  assert.ok(m, count);
  const left = (+(m[1] || 0)) * 3600 + (+m[2]) * 60 + (+m[3]);
  assert.ok(left > 0 && left <= policy.onBatterySeconds + policy.graceSeconds, 'counted on the agent\'s clock: ' + count);
  await page.click('#sim-restore');
  await page.waitForFunction(() => link.state.ups && !link.state.ups.status.flags.utilityFail, null, { timeout: 30000 });
  await page.waitForFunction(() => document.getElementById('countdown').hidden);
  await page.waitForFunction(() => document.querySelectorAll('#day-strip .day-stop').length > 0, null, { timeout: 30000 });
  const day = await page.evaluate(() => document.getElementById('day-sum').textContent);
  assert.notEqual(day, en['day.none']);
  assert.equal(await page.evaluate(() => typeof window.EventSource), 'undefined', 'the states came by polling');
  assert.deepEqual(problems, []);
  await page.close();
});

test('every view in both languages on a phone screen: words, never a raw key, nothing wider than the screen; both themes', opts, async (t) => {
  const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
  const families = new Set(Object.keys(en).map((k) => k.split('.')[0]));
  const rawKeys = (text) => text.split('\n').map((l) => l.trim()).filter((l) => /^[a-z][\w-]*(\.[\w-]+)+$/.test(l) && families.has(l.split('.')[0]));
  const artifacts = join(webDir, '..', 'test-results');
  mkdirSync(artifacts, { recursive: true });
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 375, height: 800 });
  await page.goto(agent.url + '#overview');
  await page.waitForFunction(() => window.link && link.state && !document.body.classList.contains('booting'));
  for (const [lang, cat] of [['vi', vi], ['en', en]]) {
    await page.click('[data-lang="' + lang + '"]');
    for (const view of ['overview', 'history', 'events', 'settings', 'support']) {
      await page.evaluate((v) => { location.hash = '#' + v; }, view);
      await page.waitForFunction((v) => window.link && link.state && link.state.link === 'ok' && shell.view === v && !document.body.classList.contains('booting') &&
        (v !== 'settings' || (settingsForm.settings && settingsForm.savedForm)) && (v !== 'history' || historyView.history) && (v !== 'events' || document.querySelector('#all-events .ev')), view);
      if (view === 'overview') {
        await page.evaluate(() => { var d = document.getElementById('tech'); if (!d.open) d.querySelector('summary').click(); });
        await page.waitForFunction(() => document.querySelector('#strip-chart svg, #strip-chart .chart-empty') && document.getElementById('in-v').textContent !== '–');
      }
      const got = await page.evaluate(() => ({ lang: document.documentElement.lang, text: document.body.innerText, wide: document.documentElement.scrollWidth,
        nav: document.querySelector('#nav a[data-view="' + shell.view + '"] span').textContent }));
      assert.equal(got.lang, lang);
      assert.equal(got.nav, cat['nav.' + view], lang + ' ' + view);
      assert.deepEqual(rawKeys(got.text), [], lang + ' ' + view + ': raw keys on screen');
      assert.ok(got.wide <= 375, lang + ' ' + view + ': the page is ' + got.wide + ' wide');
    }
  }
  await page.goto(agent.url + '#overview');
  const backgrounds = [];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => { localStorage.setItem('orvane.theme', 'auto'); });
    await page.reload();
    await page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && !document.body.classList.contains('booting'));
    backgrounds.push(await page.evaluate(() => getComputedStyle(document.body).backgroundColor));
    await page.screenshot({ path: join(artifacts, 'overview-' + scheme + '.png'), fullPage: true });
  }
  assert.notEqual(backgrounds[0], backgrounds[1], 'the dark theme is another look');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the language switch rewords the page and is remembered', opts, async (t) => {
  const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
  const { page } = await freshPage();
  await page.click('[data-lang="vi"]');
  await page.waitForFunction((w) => document.querySelector('#nav a[data-view="history"] span').textContent === w, vi['nav.history']);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
  await page.click('[data-lang="en"]');
  await page.waitForFunction((w) => document.querySelector('#nav a[data-view="history"] span').textContent === w, en['nav.history']);
  await page.reload();
  await page.waitForFunction(() => window.link && core.text['nav.overview']);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

test('the history view charts each range and offers its CSV', opts, async (t) => {
  await requireRoutes([['GET', 'history?range=1h']]);
  const { page } = await freshPage('#history');
  for (const range of ['1h', '24h']) {
    await page.click('#range-seg button[data-value="' + range + '"]');
    await page.waitForFunction((r) => historyView.history && historyView.history.stepSeconds && document.querySelector('#history-chart svg, #history-chart .chart-empty') &&
      document.querySelector('#range-seg button[aria-pressed="true"]').getAttribute('data-value') === r, range);
    const href = await page.getAttribute('#history-export', 'href');
    assert.equal(href, 'api/export/history.csv?range=' + range);
    const csv = await page.evaluate((h) => fetch(h).then((r) => r.text().then((x) => [r.status, r.headers.get('content-type'), x.split('\r\n')[0]])), href);
    assert.equal(csv[0], 200);
    assert.match(csv[1], /^text\/csv/);
    assert.equal(csv[2], 'time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c');
  }
  await page.close();
});

test('the events view lists the log and exports it as CSV', opts, async (t) => {
  await requireRoutes([['GET', 'events?limit=5']]);
  const { page } = await freshPage('#events');
  await page.waitForFunction(() => document.querySelectorAll('#all-events .ev').length > 0);
  const downloadP = page.waitForEvent('download');
  await page.click('#events-export');
  const download = await downloadP;
  const text = (await download.createReadStream().then((s) => s.toArray())).map(String).join('');
  assert.ok(text.startsWith('\ufeff' + [en['export.time'], en['export.event'], en['export.detail']].join(',') + '\r\n'), text.slice(0, 80));
  assert.ok(text.endsWith('\r\n'));
  assert.match(download.suggestedFilename(), /^orvane-ups-events-\d{4}-\d{2}-\d{2}\.csv$/);
  await page.close();
});

test('the beeper switch in the UPS details orders the UPS', opts, async (t) => {
  await requireRoutes([['POST', 'beeper', {}]]);
  const { page } = await freshPage();
  await page.waitForFunction(() => link.state.link === 'ok' && link.state.ups);
  await page.click('#diagram .node-hit[data-id="ups"]');
  await page.waitForSelector('#beeper-row:not([hidden])');
  const before = await page.evaluate(() => link.state.ups.status.flags.beeperOn);
  await page.click('#beeper-row .switch');
  await page.waitForFunction((b) => link.state.ups.status.flags.beeperOn === !b, before, { timeout: 30000 });
  assert.equal(await page.isChecked('#beeper'), !before);
  await page.close();
});

test('the model address opens the settings with the focus on the model choice', opts, async (t) => {
  await requireRoutes([['GET', 'settings'], ['GET', 'models']]);
  const { page } = await freshPage('#model');
  await page.waitForFunction(() => settingsForm.settings && document.activeElement && document.activeElement.id === 'b-model');
  assert.equal(await page.evaluate(() => shell.view), 'settings');
  const options = await page.evaluate(() => document.querySelectorAll('#b-model option').length);
  assert.ok(options > 1, 'the catalog fills the model choice');
  await page.close();
});

test('on a phone the navigation is a tab bar at the bottom', opts, async (t) => {
  const { page } = await freshPage('', { width: 390, height: 844 });
  const nav = await page.evaluate(() => {
    const r = document.getElementById('nav').getBoundingClientRect();
    return { bottom: Math.round(r.bottom), width: Math.round(r.width), position: getComputedStyle(document.getElementById('nav')).position,
      scroll: document.documentElement.scrollWidth };
  });
  assert.equal(nav.position, 'fixed');
  assert.equal(nav.bottom, 844);
  assert.equal(nav.width, 390);
  assert.ok(nav.scroll <= 390, 'nothing widens the page: ' + nav.scroll);
  await page.close();
});

// What a phone shows must fit it: the weekly schedule's columns inside their
// card (the week has no sign that it scrolls), and the three figures' labels
// in at most two lines.
test('on a phone the weekly schedule and the three figures fit in both languages', opts, async (t) => {
  await requireRoutes([['GET', 'settings']]);
  const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(agent.url + '#settings');
  await page.waitForFunction(() => document.querySelectorAll('#k-week-table tr').length === 7 && !document.body.classList.contains('booting'));
  const open = async (view) => {
    await page.evaluate((v) => { location.hash = '#' + v; }, view);
    await page.waitForFunction((v) => !document.getElementById('view-' + v).hidden, view);
  };
  for (const width of [360, 390]) {
    await page.setViewportSize({ width, height: 844 });
    for (const [lang, cat] of [['vi', vi], ['en', en]]) {
      await page.click('[data-lang="' + lang + '"]');
      await page.waitForFunction((w) => document.querySelector('#nav a[data-view="settings"] span').textContent === w, cat['nav.settings']);
      await open('settings');
      const week = await page.evaluate(() => {
        const card = document.getElementById('k-panel');
        const cs = getComputedStyle(card), r = card.getBoundingClientRect();
        const left = r.left + parseFloat(cs.paddingLeft), right = r.right - parseFloat(cs.paddingRight);
        const out = [...document.querySelectorAll('#k-panel .week th, #k-panel .week td, #k-panel .week input')]
          .map((e) => [e.getBoundingClientRect(), e.tagName === 'INPUT' ? e.getAttribute('aria-labelledby') : e.textContent])
          .filter(([b]) => b.left < left - 0.5 || b.right > right + 0.5)
          .map(([b, name]) => name + ' [' + Math.round(b.left) + ', ' + Math.round(b.right) + ']');
        const scroll = document.querySelector('#k-panel .week-scroll');
        return { out, card: [Math.round(left), Math.round(right)], scrolls: scroll.scrollWidth > scroll.clientWidth };
      });
      assert.deepEqual(week.out, [], lang + ' ' + width + ': week columns outside the card ' + week.card);
      assert.equal(week.scrolls, false, lang + ' ' + width + ': the week scrolls');
      await open('overview');
      const labels = await page.evaluate(() => [...document.querySelectorAll('.vitals .v-label > span:not(.bar)')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.textContent, new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size];
      }));
      assert.equal(labels.length, 3);
      for (const [text, lines] of labels) assert.ok(lines <= 2, lang + ' ' + width + ': "' + text + '" takes ' + lines + ' lines');
    }
  }
  await page.close();
});

test('when the agent stops the page says so and opens from its offline shell', opts, async (t) => {
  const { page } = await freshPage();
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller && window.link && link.state);
  await agent.stop();
  await page.waitForSelector('#note-stale:not([hidden])', { timeout: 30000 });
  await page.reload();
  await page.waitForFunction((w) => document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim() === w.replace(/\s+/g, ' ').trim(),
    en['status.agent.title'], { timeout: 30000 });
  await page.close();
});
