// The settings, support and 3D views in a real browser against the real
// program (`orvane-ups run --sim`, ORVANE_BIN), started with stored values
// that the page must give back unchanged. Each test fails with the reason
// when the program does not answer the routes it needs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireBrowser, openBrowser, webDir } from './browser.mjs';
import { startAgent, requireRoutes } from './agent.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
let agent = null;
let browser = null;

// Stored values a settings change would refuse or the catalog does not know,
// but that the page must send back as they are when another field is saved.
const STORED = {
  retentionDays: 90,
  protect: { enabled: true, onBatterySeconds: 10, onLowBattery: true, graceSeconds: 5, action: 'shutdown', dryRun: false,
    outageNotice: true, noticeRepeatSeconds: 0, cutOutput: false, cutDelayMinutes: 2, restoreMinutes: 1 },
  battery: { model: 'GONE42', ampHours: 0, watts: 0, installed: '', loadPowerFactor: 0 },
};

before(async () => {
  await requireBrowser();
  agent = await startAgent(STORED);
  browser = await openBrowser();
  await browser.context.addInitScript(() => {
    try { localStorage.setItem('orvane.lang', 'en'); localStorage.setItem('orvane.quest', 'hidden'); } catch (e) { /* storage refused */ }
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });
});

after(async () => {
  if (browser) await browser.close();
  if (agent) await agent.stop();
});

const opts = { timeout: 120000 };

const needRoutes = (routes) => requireRoutes(agent.url, routes);

async function open(hash) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.problems = problems;
  page.on('dialog', (d) => d.accept().catch(() => {}));
  await page.goto(agent.url + hash);
  await page.waitForFunction(() => window.link && link.state && link.state.agent && overview.access === link.state.agent.access &&
    !document.body.classList.contains('booting') && (shell.view !== 'settings' || (settingsForm.settings && settingsForm.savedForm && !settingsForm.settingsLoading)));
  return page;
}

async function done(page) {
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'CSP violations');
  assert.deepEqual(page.problems, [], 'page errors');
  await page.close();
}

const getSettings = () => fetch(agent.url + 'api/settings').then((r) => r.json());
const setBox = (page, id, value) => page.evaluate(([i, v]) => {
  var e = document.getElementById(i);
  if (e.type === 'checkbox' || e.type === 'radio') e.checked = v; else e.value = v;
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, [id, value]);

test('the form shows the real document and a save of one field gives the rest back unchanged', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}], ['GET', 'models']]);
  const before = await getSettings();
  const page = await open('#settings');
  const shown = await page.evaluate(() => ({ minutes: document.getElementById('s-minutes').value, unit: document.getElementById('s-timer-unit').value,
    grace: document.getElementById('s-grace').value, model: document.getElementById('b-model').value, unsaved: settingsForm.unsaved,
    forced: !document.getElementById('s-dry-forced').hidden, dry: document.getElementById('s-dry').disabled }));
  assert.deepEqual([shown.minutes, shown.unit], [String(before.protect.onBatterySeconds % 60 ? before.protect.onBatterySeconds : before.protect.onBatterySeconds / 60),
    before.protect.onBatterySeconds % 60 ? 'sec' : 'min']);
  assert.equal(shown.grace, String(before.protect.graceSeconds));
  assert.equal(shown.model, before.battery.model, 'the stored model shows, known to the list or not');
  assert.deepEqual([shown.unsaved, shown.forced, shown.dry], [false, before.dryRunForced, before.dryRunForced]);
  await setBox(page, 's-retention', '45');
  assert.equal(await page.evaluate(() => settingsForm.saveSettings()), true, await page.evaluate(() => document.getElementById('s-message').textContent));
  const after = await getSettings();
  assert.equal(after.retentionDays, 45);
  assert.deepEqual(after.protect, before.protect, 'the protection settings stay as stored');
  assert.deepEqual(after.battery, before.battery, 'the battery settings, the model code among them, stay as stored');
  assert.deepEqual(after.notify, before.notify);
  assert.deepEqual(after.schedule, before.schedule);
  assert.equal(await page.evaluate(() => [settingsForm.unsaved, document.getElementById('s-message').textContent].join('|')), 'false|' + en['settings.saved']);
  await done(page);
});

test('the page stops exactly the timer, grace, battery, warranty and band values the real agent refuses', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}]]);
  const page = await open('#settings');
  let sent = 0;
  page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/api/settings')) sent++; });
  const cases = [
    // [name, boxes, stored members by group, or null when the page stops it]
    ['a 9 s timer', [['s-timer-unit', 'sec'], ['s-minutes', '9']], null],
    ['a 10 s timer', [['s-timer-unit', 'sec'], ['s-minutes', '10']], { protect: { onBatterySeconds: 10 } }],
    ['0.16 min, sent as 10 s', [['s-timer-unit', 'min'], ['s-minutes', '0.16']], { protect: { onBatterySeconds: 10 } }],
    ['a two-day timer', [['s-timer-unit', 'min'], ['s-minutes', '2880']], { protect: { onBatterySeconds: 172800 } }],
    ['a 4 s grace', [['s-grace', '4']], null],
    ['a 5 s grace', [['s-grace', '5']], { protect: { graceSeconds: 5 } }],
    ['a 600 s grace', [['s-grace', '600']], { protect: { graceSeconds: 600 } }],
    ['49 W', [['b-model', ''], ['b-watts', '49']], null],
    ['50 W', [['b-model', ''], ['b-watts', '50']], { battery: { watts: 50 } }],
    ['no watts', [['b-model', ''], ['b-watts', '0']], { battery: { watts: 0 } }],
    ['a power factor of 1.01', [['b-pf', '1.01']], null],
    ['a power factor of 1', [['b-pf', '1']], { battery: { loadPowerFactor: 1 } }],
    ['replacement after 5 months', [['w-replace', '5']], null],
    ['replacement after 6 months', [['w-replace', '6']], { warranty: { replaceMonths: 6 } }],
    ['a low limit of 79.9 V', [['a-low', '79.9']], null],
    ['a low limit of 80 V', [['a-low', '80']], { alerts: { inputLow: 80 } }],
  ];
  for (const [name, boxes, want] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    sent = 0;
    for (const [id, v] of boxes) await setBox(page, id, v);
    const ok = await page.evaluate(() => settingsForm.saveSettings());
    const words = await page.evaluate(() => document.getElementById('s-message').textContent);
    if (!want) {
      assert.deepEqual([ok, sent], [false, 0], name + ': stopped in the page, nothing sent (' + words + ')');
      continue;
    }
    assert.equal(ok, true, name + ': ' + words);
    const stored = await getSettings();
    for (const [group, members] of Object.entries(want)) {
      for (const k of Object.keys(members)) assert.equal(stored[group][k], members[k], name);
    }
  }
  await done(page);
});

test('the form waits for the model list, and a failed list keeps the stored code', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}], ['GET', 'models']]);
  const stored = (await getSettings()).battery;
  // The list held back: the settings have arrived, the form is not filled yet.
  let release;
  const held = new Promise((r) => { release = r; });
  let page = await browser.context.newPage();
  let settingsArrived = false;
  page.on('requestfinished', (r) => { if (r.url().endsWith('/api/settings')) settingsArrived = true; });
  await page.route('**/api/models', async (route) => { await held; await route.continue(); });
  await page.goto(agent.url + '#settings');
  await page.waitForFunction(() => window.link && link.state && link.state.agent);
  for (let i = 0; i < 1200 && !settingsArrived; i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(settingsArrived, 'the page asked for the settings');
  assert.deepEqual(await page.evaluate(() => [!!settingsForm.settings, settingsForm.savedForm || '']), [false, ''], 'nothing filled before the list');
  release();
  await page.waitForFunction(() => settingsForm.settings && settingsForm.savedForm);
  assert.equal(await page.evaluate(() => document.getElementById('b-model').value), stored.model);
  await page.close();
  // The list fails: the stored code still shows and goes back unchanged with another field.
  page = await browser.context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.route('**/api/models', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"storage"}' }));
  await page.goto(agent.url + '#settings');
  // Settled: the reload that the first state's access brings has answered too.
  await page.waitForFunction(() => window.link && settingsForm.settings && settingsForm.savedForm && link.state && link.state.agent &&
    overview.access === link.state.agent.access && !settingsForm.settingsLoading);
  assert.equal(await page.evaluate(() => [battery.models, document.getElementById('b-model').value].join('|')), '|' + stored.model);
  await setBox(page, 'd-note', 'Gọi trước 17:00');
  assert.equal(await page.evaluate(() => settingsForm.saveSettings()), true, await page.evaluate(() => document.getElementById('s-message').textContent));
  const after = await getSettings();
  assert.equal(after.support.note, 'Gọi trước 17:00');
  assert.deepEqual(after.battery, stored, 'the model code stays as stored');
  await done(page);
});

test('the real agent\'s refusals are worded and marked', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}]]);
  const cases = [
    // [name, boxes, field, marked box ('' for the save bar only)]
    ['a band narrower than 10 V', [['a-low', '200'], ['a-high', '205']], 'alerts.band', 'a-high'],
    ['an empty report hour', [['n-report-hour', '']], 'notify.reports.hour', 'n-report-hour'],
    ['a PIN of five digits', [['s-pin', '12345']], 'pin', 's-pin'],
    ['local-network access without a PIN', [['s-lan', true]], 'pin', 's-pin'],
    ['a dealer e-mail that is none', [['d-email', 'not an address']], 'support.email', 'd-email'],
  ];
  const page = await open('#settings');
  const before = await getSettings();
  for (const [name, boxes, field, box] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    for (const [id, v] of boxes) await setBox(page, id, v);
    assert.equal(await page.evaluate(() => settingsForm.saveSettings()), false, name);
    const got = await page.evaluate(() => { var m = document.querySelector('#settings-form .invalid'); return [m ? m.id : '', document.getElementById('s-message').textContent]; });
    assert.deepEqual(got, [box, en['settings.error.' + field]], name);
  }
  await page.evaluate(() => { settingsForm.fillSettings(); schedulePanel.addRule(); var li = document.querySelector('#k-rules > li'); var r = li.querySelector('[data-m="repeat"]'); r.value = 'weekly'; r.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.evaluate(() => settingsForm.saveSettings()), false, 'a weekly entry without a day');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('#settings-form .invalid'), document.getElementById('s-message').textContent]),
    [false, en['settings.error.schedule.days']]);
  const after = await getSettings();
  assert.deepEqual({ ...after, retentionDays: 0 }, { ...before, retentionDays: 0 }, 'nothing refused was stored');
  await done(page);
});

test('the week table: a switch-on the UPS cannot be told is refused by its row, a late one and an unused on time are said', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}]]);
  const stored = (await getSettings()).schedule;
  const page = await open('#settings');
  let sent = 0;
  page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/api/settings')) sent++; });
  const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));
  const far = (day) => fill(en['settings.error.schedule.restore'], { day: en['weekday.' + day], max: 9999 });
  const notes = () => page.evaluate(() => {
    const ul = document.getElementById('k-week-notes');
    return ul.hidden ? [] : Array.prototype.map.call(ul.children, (li) => li.textContent);
  });
  // A row's on time is its own day's; the stored countdown (5 s) and cut
  // delay (2 min) put the cut at 22:02:05.
  const cases = [
    // [name, {weekday: [off, on]}, notes, saved]
    ['off and on at 22:00 on Monday: a week later, past the 9999 minutes', { 1: ['22:00', '22:00'] }, [far(1)], false],
    ['an on time inside the countdown and the cut\'s delay', { 5: ['21:00', '21:02'] }, [far(5)], false],
    ['off at 22:00, on at 07:00 on Monday: the next Monday', { 1: ['22:00', '07:00'] },
      [fill(en['settings.schedule.warn.later'], { day: en['weekday.1'], off: '22:00', on: '07:00', onDay: en['weekday.1'], n: 7 })], true],
    ['Friday off, Monday on: said too, three days on', { 5: ['18:00', ''], 1: ['', '07:00'] },
      [fill(en['settings.schedule.warn.later'], { day: en['weekday.5'], off: '18:00', on: '07:00', onDay: en['weekday.1'], n: 3 })], true],
    ['an on time that no shutdown comes before', { 1: ['22:00', ''], 2: ['', '07:00'], 3: ['', '07:30'] },
      [fill(en['settings.schedule.warn.noOff'], { day: en['weekday.3'], on: '07:30' })], true],
    ['off at 22:00 and on at 06:00 the next day: nothing to say', { 1: ['22:00', ''], 2: ['', '06:00'] }, [], true],
  ];
  for (const [name, rows, want, saves] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    await setBox(page, 'k-week-on', true);
    for (let d = 0; d < 7; d++) {
      const [off, on] = rows[d] || ['', ''];
      await setBox(page, 'k-off-' + d, off);
      await setBox(page, 'k-on-' + d, on);
    }
    assert.deepEqual(await notes(), want, name);
    sent = 0;
    const ok = await page.evaluate(() => settingsForm.saveSettings());
    const shown = await page.evaluate(() => { const m = document.querySelector('#settings-form .invalid'); return [m ? m.id : '', document.getElementById('s-message').textContent]; });
    if (!saves) {
      const day = Object.keys(rows)[0];
      assert.deepEqual([ok, sent, shown], [false, 0, ['k-on-' + day, far(day)]], name + ': stopped in the page, marked at its row');
      // The agent refuses it by its row as well, and the page words its answer alike.
      const days = [0, 1, 2, 3, 4, 5, 6].map((d) => ({ off: (rows[d] || ['', ''])[0], on: (rows[d] || ['', ''])[1] }));
      const answer = await page.evaluate((body) => core.api('settings', 'PUT', body).then((r) => [r.status, r.data.field, settingsForm.settingsError(r)]),
        { schedule: { week: { enabled: true, days }, special: [] } });
      assert.deepEqual(answer, [400, 'schedule.week.' + day + '.restore', far(day)], name + ': the agent');
      continue;
    }
    assert.deepEqual([ok, shown], [true, ['', en['settings.saved']]], name);
    assert.deepEqual(await notes(), want, name + ': still said after the save');
  }
  const r = await fetch(agent.url + 'api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
    body: JSON.stringify({ schedule: stored }) });
  assert.equal(r.status, 200, await r.text());
  await done(page);
});

test('on a phone, a failed save brings the box in error into sight between the header and the save bar', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}]]);
  const page = await open('#settings');
  await page.setViewportSize({ width: 390, height: 844 });
  const cases = [
    // [what, box, value, what covers the box when the save is pressed]: a
    // box the browser counts as in sight, so that its focus alone scrolls nothing
    ['the page\'s own check of a box under the header', 's-minutes', '0', 'header'],
    ['the agent\'s refusal of a box under the save bar', 'd-email', 'not an address', 'bar'],
  ];
  const place = (id) => page.evaluate((i) => {
    const boxes = [document.getElementById(i), document.getElementById('s-field-error')].filter((e) => !e.hidden).map((e) => e.getBoundingClientRect());
    const nav = document.getElementById('nav');
    return {
      top: Math.min(...boxes.map((r) => r.top)), bottom: Math.max(...boxes.map((r) => r.bottom)),
      from: document.querySelector('.top').getBoundingClientRect().bottom,
      to: Math.min(window.innerHeight, document.getElementById('s-savebar').getBoundingClientRect().top,
        getComputedStyle(nav).position === 'fixed' ? nav.getBoundingClientRect().top : Infinity),
      focused: document.activeElement && document.activeElement.id,
    };
  }, id);
  for (const [what, id, value, where] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    await setBox(page, id, value);
    await page.evaluate(([i, w]) => {
      const box = document.getElementById(i).getBoundingClientRect();
      const at = w === 'header' ? document.querySelector('.top').getBoundingClientRect().top + 4
        : document.getElementById('s-savebar').getBoundingClientRect().top + 4;
      window.scrollBy(0, box.top - at);
    }, [id, where]);
    const before = await place(id);
    assert.ok(where === 'header' ? before.top < before.from : before.bottom > before.to, what + ': the box starts covered ' + JSON.stringify(before));
    await page.click('#s-save');
    await page.waitForFunction((i) => document.getElementById(i).classList.contains('invalid'), id, { timeout: 15000 });
    const got = await place(id);
    assert.ok(got.top >= got.from && got.bottom <= got.to, what + ': ' + JSON.stringify(got));
    assert.equal(got.focused, id, what);
  }
  await done(page);
});

test('a PIN set from the form can be removed there, and local-network access goes off with it', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['PUT', 'settings', {}]]);
  const page = await open('#settings');
  const saved = () => page.waitForFunction((w) => document.getElementById('s-message').textContent === w, en['settings.saved']);
  const form = () => page.evaluate(() => ({
    label: document.getElementById('s-pin-label').textContent,
    remove: !document.getElementById('s-pin-remove-row').hidden,
    hint: document.getElementById('s-pin-remove-hint').hidden ? '' : document.getElementById('s-pin-remove-hint').textContent,
    lan: document.getElementById('s-lan').checked,
    lanLocked: document.getElementById('s-lan').disabled,
    pinLocked: document.getElementById('s-pin').disabled,
  }));
  assert.equal((await form()).remove, false, 'without a PIN there is nothing to remove');
  await setBox(page, 's-lan', true);
  await setBox(page, 's-pin', '135790');
  await page.click('#s-save');
  await saved();
  let stored = await getSettings();
  assert.deepEqual([stored.pinSet, stored.lan], [true, true]);
  assert.deepEqual(await form(), { label: en['settings.pin.change'], remove: true, hint: '', lan: true, lanLocked: false, pinLocked: false });

  // Asked for, the removal shows what saving will do; taken back, nothing changes.
  await page.click('#s-pin-remove-row');
  assert.deepEqual(await form(), { label: en['settings.pin.change'], remove: true, hint: en['settings.pin.removeHint'], lan: false,
    lanLocked: true, pinLocked: true });
  await page.click('#s-pin-remove-row');
  assert.deepEqual(await form(), { label: en['settings.pin.change'], remove: true, hint: '', lan: true, lanLocked: false, pinLocked: false });
  assert.equal(await page.isVisible('#s-unsaved'), false, 'taken back, the form is as stored');

  await page.click('#s-pin-remove-row');
  await page.click('#s-save');
  await saved();
  stored = await getSettings();
  assert.deepEqual([stored.pinSet, stored.lan], [false, false], 'the PIN is gone and local-network access with it');
  assert.deepEqual(await form(), { label: en['settings.pin.new'], remove: false, hint: '', lan: false, lanLocked: false, pinLocked: false });
  await done(page);
});

test('backup against the real agent: a refused file, the export link, a reset', opts, async (t) => {
  // Probing the reset route resets the settings, which this test does anyway.
  await needRoutes([['GET', 'settings'], ['POST', 'settings/import', {}], ['POST', 'settings/reset', {}]]);
  const page = await open('#settings');
  await page.setInputFiles('#x-file', { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from('{"hello": 1}') });
  await page.waitForFunction(() => document.getElementById('x-message').textContent !== '');
  assert.equal(await page.evaluate(() => document.getElementById('x-message').textContent), en['settings.error.file']);
  const exported = await fetch(agent.url + 'api/settings/export');
  if (exported.status === 200) {
    const text = await exported.text();
    await page.setInputFiles('#x-file', { name: 'back.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.waitForFunction((w) => document.getElementById('x-message').textContent === w, en['settings.backup.imported']);
  }
  await page.click('#x-reset');
  await page.waitForFunction((w) => document.getElementById('x-message').textContent === w, en['settings.backup.resetDone']);
  const after = await getSettings();
  assert.equal(after.retentionDays, 90, 'back to the default');
  await done(page);
});

test('UPS control against the simulator: its forced dry run refuses a test by name, and the page offers none', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['POST', 'test', { kind: 'none' }]]);
  const page = await open('#settings');
  // run --sim forces a dry run, and the agent takes no order then: the page
  // says why the tests are off, and words the refusal alike.
  const got = await page.evaluate(() => fetch('api/test', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"kind":"quick"}' })
    .then((r) => r.json().then((d) => ({
      status: r.status, error: d.error, words: settingsForm.controlError({ data: d }),
      off: ['c-quick', 'c-timed'].map((id) => document.getElementById(id).disabled),
      why: document.getElementById('c-dry').hidden ? '' : document.getElementById('c-dry').textContent,
    }))));
  assert.deepEqual(got, { status: 409, error: 'dry_run', words: en['control.error.dry_run'], off: [true, true], why: en['settings.control.dryRun'] });
  await done(page);
});

test('the support view and its file from the real agent', opts, async (t) => {
  await needRoutes([['GET', 'settings'], ['GET', 'events?limit=5'], ['GET', 'battery']]);
  const page = await open('#support');
  const about = await page.evaluate(() => document.getElementById('about').textContent);
  const version = await page.evaluate(() => link.state.agent.version);
  assert.ok(about.includes('Orvane UPS ' + version), about);
  const downloadP = page.waitForEvent('download');
  await page.click('#sup-download');
  const download = await downloadP;
  const text = (await download.createReadStream().then((s) => s.toArray())).map(String).join('');
  assert.match(download.suggestedFilename(), /^orvane-ups-support-\d{4}-\d{2}-\d{2}\.txt$/);
  for (const h of ['support.file.link', 'support.device', 'support.file.reading', 'support.file.events']) assert.ok(text.includes('\r\n== ' + en[h] + ' ==\r\n'), h);
  assert.ok(text.includes('\r\nlink: ok\r\n') || text.includes('\r\nlink: connecting\r\n'));
  await done(page);
});

test('the 3D view runs on the three.js the program carries, rests flat in an outage and comes back', opts, async (t) => {
  // The tree compiled into the program carries three.js and its licence.
  const built = await startAgent({}, [], { builtIn: true });
  try {
    const lib = await fetch(built.url + 'lib/three.module.min.js');
    const licence = await fetch(built.url + 'lib/three-LICENSE.txt').then((r) => r.text());
    const notices = await fetch(built.url + 'licenses.txt').then((r) => r.text());
    assert.equal(lib.status, 200, 'the built-in tree has lib/three.module.min.js');
    assert.equal((await lib.arrayBuffer()).byteLength, 691648, 'three.js r170 as npm ships it');
    assert.match(licence, /The MIT License[\s\S]*three\.js authors/);
    assert.match(notices, /three\.js/);
    const page = await browser.context.newPage();
    page.problems = [];
    page.on('pageerror', (e) => page.problems.push(e.message));
    await page.goto(built.url);
    await page.waitForFunction(() => window.link && link.state && link.state.link === 'ok' && !document.body.classList.contains('booting'));
    // Software WebGL may need more than the 2 s a real computer is given.
    await page.evaluate(() => { powerMap.SLOW_3D_MS = 600000; });
    await page.click('#map-3d');
    await page.waitForFunction(() => powerMap.view3d || powerMap.map3dFailed, null, { timeout: 90000 });
    assert.deepEqual(await page.evaluate(() => [powerMap.map3dFailed, !!document.querySelector('#diagram canvas.m-3d')]), ['', true]);
    await page.click('#sim-cut');
    await page.waitForFunction(() => !powerMap.view3d, null, { timeout: 30000 });
    const flat = await page.evaluate(() => [!!document.querySelector('#diagram canvas'), document.getElementById('map-caption').textContent]);
    assert.equal(flat[0], false, 'no 3D while this computer runs on the battery');
    assert.ok(flat[1].includes(en['map.3d.outage']), flat[1]);
    await page.click('#sim-restore');
    await page.waitForFunction(() => powerMap.view3d && document.querySelector('#diagram canvas.m-3d'), null, { timeout: 90000 });
    await page.click('#map-3d');
    await page.waitForFunction(() => !powerMap.view3d);
    await done(page);
  } finally {
    await built.stop();
  }
});
