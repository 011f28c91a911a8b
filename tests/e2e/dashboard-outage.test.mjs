// What the hero says through an outage, against the real program on its
// simulator (whose dry run is forced): after a dry run's action, during a
// countdown that ends after the battery's estimate, and in the tip of a
// countdown whose postponement holds the shutdown for the rest of the outage.
// ORVANE_BIN gives the program (and, beside it, its test copy, whose
// simulated battery can be made short); the tests fail without it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { BIN, launch, newPlace } from './agent.mjs';

const TEST_BIN = process.env.ORVANE_TEST_BIN || (BIN ? BIN + '-test' : '');
const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const reason = (await browserMissing()) || (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN
  : !existsSync(TEST_BIN) ? 'no test copy at ' + TEST_BIN : '');
const opts = { timeout: 150000 };
const dirs = [];
let browser = null;

before(async () => {
  if (!reason) browser = await openBrowser();
});

after(async () => {
  if (browser) await browser.close();
  for (const d of dirs) await rm(d, { recursive: true, force: true });
});

const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));

// The test copy on a folder of its own, with these flags.
async function start(flags, program = TEST_BIN) {
  const place = await newPlace({}, 'orvane-outage-');
  dirs.push(place.dir);
  return launch(place, flags, program);
}

// A page of the agent in Vietnamese that records the hero, the countdown and
// its tip as drawn for every state, once it shows a reading.
async function openPage(agent) {
  const { page, problems } = await watchedPage(browser.context);
  await page.goto(agent.url);
  await page.waitForFunction(() => window.link && link.state && link.state.ups && !document.body.classList.contains('booting'), null, { timeout: 30000 });
  await page.evaluate(() => {
    window.drawn = [];
    // Subscribed after the views: they have drawn the state when this hears it.
    link.subscribe((news) => {
      if (news.what !== 'state') return;
      const p = news.state.protect || {};
      window.drawn.push({
        phase: p.phase, reason: p.reason || '',
        title: document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim(),
        tip: document.getElementById('tip-count').hidden ? '' : document.getElementById('tip-count-text').textContent,
      });
    });
  });
  return { page, problems };
}

const hero = (page) => page.evaluate(() => ({
  tone: document.getElementById('hero').getAttribute('data-tone'),
  title: document.getElementById('status-title').textContent.replace(/\s+/g, ' ').trim(),
  sub: document.getElementById('status-sub').textContent,
  countdown: !document.getElementById('countdown').hidden,
}));

// Waits until want(arg), run in the page, holds; fails with what the hero shows.
async function waitSub(page, want, arg, ms = 60000) {
  try {
    await page.waitForFunction(want, arg, { timeout: ms });
  } catch (e) {
    assert.fail('the hero shows ' + JSON.stringify(await hero(page)) + ' (' + e.message.split('\n')[0] + ')');
  }
}

test('after a dry run\'s action the hero says when it was played, then the battery as in any outage, with a warning near empty', opts, async () => {
  if (reason) assert.fail(reason);
  // The simulated battery lasts 25 s; the timer's countdown ends 5 s into the outage.
  const agent = await start(['--test-sim-runtime', '25s', '--sim-outage', '2s', '--on-battery', '3', '--grace', '2']);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent));
    await page.waitForFunction(() => link.state.protect.phase === 'done', null, { timeout: 60000 });
    const events = await fetch(agent.url + 'api/events').then((r) => r.json());
    const acted = events.events.find((e) => e.kind === 'action_shutdown');
    assert.ok(acted && / \(dry-run\)$/.test(acted.detail), JSON.stringify(acted));
    const time = await page.evaluate((t) => core.hhmm(core.parseTime(t)), acted.time);
    const said = fill(vi['status.dry.acted.shutdown'], { time });
    // Its charge and estimate, from the state the hero was drawn from.
    await waitSub(page, (first) => {
      const s = link.state, sub = document.getElementById('status-sub').textContent;
      const runtime = battery.runtimeFigure(s);
      return sub.startsWith(first + ' ' + core.t('status.dry.battery', { charge: overview.chargeText(s.ups.battery),
        runtime: runtime.charAt(0).toLowerCase() + runtime.slice(1) }));
    }, said);
    assert.equal((await hero(page)).countdown, false);
    // Near empty, it warns.
    await waitSub(page, (w) => document.getElementById('status-sub').textContent.endsWith(w), ' ' + vi['status.dry.empty']);
    const empty = await hero(page);
    assert.deepEqual([empty.tone, empty.title], ['bad', vi['status.low.title']]);
    assert.ok(empty.sub.startsWith(said), empty.sub);
    const titles = await page.evaluate(() => window.drawn.filter((d) => d.phase === 'done').map((d) => d.title));
    assert.ok(titles.length > 0);
    assert.ok(!titles.includes(vi['status.done.title.shutdown']), 'never "shutting down": ' + [...new Set(titles)].join(' | '));
    // The event list says it was a dry run.
    await page.waitForFunction((w) => [...document.querySelectorAll('#recent-events .ev-title')].some((e) => e.textContent === w),
      vi['event.action_shutdown.dry'], { timeout: 15000 });
    const listed = await page.evaluate(() => [...document.querySelectorAll('#recent-events .ev-title')].map((e) => e.textContent));
    assert.ok(!listed.includes(vi['event.action_shutdown']), listed.join(' | '));
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});

test('a countdown that ends after the battery\'s estimate is said as such, with the low-battery trigger on and off', opts, async () => {
  if (reason) assert.fail(reason);
  // An hour on battery; the simulator's battery is estimated at under half of it.
  const agent = await start(['--on-battery', '3600', '--sim-outage', '1s'], BIN);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent));
    const cases = [
      // [low-battery trigger, sentence key, countdown shown, tone]
      [true, 'status.battery.lowFirst.shutdown', false, 'warn'],
      [false, 'status.battery.outlast', true, 'bad'],
    ];
    for (const [low, key, countdown, tone] of cases) {
      const saved = await page.evaluate((on) => core.api('settings', 'PUT', { protect: { onLowBattery: on } }).then((r) => r.status), low);
      assert.equal(saved, 200);
      await waitSub(page, ([on, k]) => {
        const s = link.state, p = s.protect;
        if (p.phase !== 'on_battery' || p.policy.onLowBattery !== on || !s.runtime) return false;
        const runtime = battery.runtimeFigure(s);
        return document.getElementById('status-sub').textContent.endsWith(' ' + core.t(k, {
          runtime: runtime.charAt(0).toLowerCase() + runtime.slice(1), time: core.hhmm(core.parseTime(p.deadline)) }));
      }, [low, key]);
      const got = await hero(page);
      assert.deepEqual([got.title, got.countdown, got.tone], [vi['status.battery.title'], countdown, tone], key);
    }
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});

test('the tip of a low-battery countdown says that postponing holds the shutdown for the rest of the outage, as the agent then does', opts, async () => {
  if (reason) assert.fail(reason);
  // The timer's countdown is long; the 25 s battery runs low during it,
  // which turns it into the low-battery one.
  const agent = await start(['--test-sim-runtime', '25s', '--sim-outage', '2s', '--on-battery', '3', '--grace', '600']);
  let page = null;
  try {
    let problems;
    ({ page, problems } = await openPage(agent));
    // Postponed as soon as the low-battery countdown is drawn: it lasts 10 s.
    await page.evaluate(() => {
      link.subscribe((news) => {
        const p = news.what === 'state' && news.state.protect;
        if (p && p.phase === 'grace' && p.reason === 'battery_low' && !window.postponing) {
          window.postponing = core.api('postpone', 'POST', {}).then((r) => r.status);
        }
      });
    });
    await page.waitForFunction(() => !!window.postponing, null, { timeout: 90000 });
    assert.equal(await page.evaluate(() => window.postponing), 200);
    const tips = await page.evaluate(() => {
      const by = {};
      window.drawn.filter((d) => d.phase === 'grace').forEach((d) => { (by[d.reason] = by[d.reason] || new Set()).add(d.tip); });
      return Object.fromEntries(Object.entries(by).map(([k, v]) => [k, [...v]]));
    });
    assert.deepEqual(tips, { on_battery_timeout: [vi['tip.count.text']], battery_low: [vi['tip.count.all.text']] });
    await page.waitForFunction(() => link.state.protect.postponed === 'all', null, { timeout: 15000 });
    const held = await page.evaluate(() => ({ phase: link.state.protect.phase, deadline: link.state.protect.deadline || '' }));
    assert.deepEqual(held, { phase: 'on_battery', deadline: '' }, 'no countdown is left in this outage');
    await waitSub(page, (w) => document.getElementById('status-sub').textContent.endsWith(w), vi['status.postponed.all'], 15000);
    assert.deepEqual(problems, []);
  } finally {
    if (page) await page.close();
    await agent.stop();
  }
});
