// The simulated battery of the real program, as the dashboard shows it: the
// runtime shown when mains fails is kept by the time to the low-battery
// action, and the charge shown never jumps up when mains fails or down when it
// returns. ORVANE_BIN gives the program; the tests fail without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { browserMissing, openBrowser, watchedPage } from './browser.mjs';
import { BIN, sleep, startAgent } from './agent.mjs';

const binMissing = !BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '';
const opts = { timeout: 180000 };

async function state(url) {
  const r = await fetch(url + 'api/state', { signal: AbortSignal.timeout(5000) });
  assert.equal(r.status, 200);
  return r.json();
}

// The agent's own time of a reading, in milliseconds (its RFC 3339 text has
// up to nine digits of fractions, more than Date reads).
const readAt = (ups) => Date.parse(ups.time.replace(/(\.\d{3})\d+/, '$1'));

test('the runtime shown when mains fails is what the battery keeps until the low-battery action', opts, async () => {
  if (binMissing) assert.fail(binMissing);
  // A small battery, so that the whole outage fits in a minute; the battery
  // model's estimate for it is what the simulator drains by.
  const agent = await startAgent({ battery: { ampHours: 0.55 } }, ['--sim-outage', '3s']);
  try {
    let first = null;
    let low = null;
    const deadline = Date.now() + 150000;
    while (!low && Date.now() < deadline) {
      const s = await state(agent.url);
      const ups = s.ups;
      if (ups && ups.status.flags.utilityFail) {
        if (!first) {
          assert.ok(s.runtime && s.runtime.seconds > 0, 'a runtime is shown on battery: ' + JSON.stringify(s.runtime));
          first = { at: readAt(ups), charge: ups.battery.chargePercent, runtime: s.runtime.seconds };
        }
        if (ups.state === 'low_battery') low = { at: readAt(ups) };
      }
      await sleep(200);
    }
    assert.ok(first, 'mains never failed');
    assert.ok(low, 'no low battery within the deadline, ' + JSON.stringify(first));
    // The UPS calls the battery low with about a quarter of the charge left
    // (1.8 V a cell under a quarter load, in the battery model): the charge
    // above that lasts its share of the runtime shown.
    const lowMark = 27;
    const want = first.runtime * (first.charge - lowMark) / first.charge;
    const took = (low.at - first.at) / 1000;
    assert.ok(Math.abs(took - want) <= want / 5,
      `low battery ${took.toFixed(1)} s into the outage; the runtime shown (${first.runtime} s at ${first.charge} %) promised ${want.toFixed(1)} s`);
  } finally {
    await agent.stop();
  }
});

test('the charge shown does not jump up when mains fails, nor down when it returns', opts, async () => {
  const reason = binMissing || await browserMissing();
  if (reason) assert.fail(reason);
  const agent = await startAgent();
  let browser = null;
  try {
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(agent.url);
    await page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && link.state.ups &&
      document.getElementById('v-bat').textContent !== '–' && !document.body.classList.contains('booting'), null, { timeout: 30000 });
    // Every reading the overview shows: whether mains has failed, and the
    // charge in its figure.
    await page.evaluate(() => {
      window.__shown = [];
      let last = '';
      setInterval(() => {
        const ups = link.state && link.state.ups;
        if (!ups) return;
        const seen = ups.time + ' ' + document.getElementById('v-bat').textContent;
        if (seen === last) return;
        last = seen;
        window.__shown.push({ fail: ups.status.flags.utilityFail, charge: parseInt(document.getElementById('v-bat').textContent, 10) });
      }, 50);
    });
    const mains = async (on, hold) => {
      await page.click(on ? '#sim-restore' : '#sim-cut');
      await page.waitForFunction((f) => { const s = window.__shown; return s.length > 0 && s[s.length - 1].fail === f; },
        !on, { timeout: 20000 });
      await sleep(hold);
    };
    await mains(false, 14000);  // from a full battery, for a while
    await mains(true, 3000);    // back, charging again
    await mains(false, 3000);   // fails again before the battery is full
    await mains(true, 0);
    const shown = await page.evaluate(() => window.__shown);
    const changes = [];
    for (let i = 1; i < shown.length; i++) {
      if (shown[i].fail !== shown[i - 1].fail) changes.push({ fail: shown[i].fail, before: shown[i - 1].charge, after: shown[i].charge });
    }
    assert.equal(changes.length, 4, JSON.stringify(shown));
    assert.ok(changes.every((c) => Number.isFinite(c.before) && Number.isFinite(c.after)), JSON.stringify(changes));
    // A step within a point or two is the reading's own grain (and the smoothing's lag).
    for (const c of changes) {
      if (c.fail) assert.ok(c.after <= c.before + 1, 'the charge jumped up as mains failed: ' + JSON.stringify(changes));
      else assert.ok(c.after >= c.before - 2, 'the charge jumped down as mains returned: ' + JSON.stringify(changes));
    }
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
  }
});
