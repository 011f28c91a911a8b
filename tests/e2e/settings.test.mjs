// The settings form in a real browser against the stand-in agent
// (tests/peers/fake-orvane.mjs, started in this process on loopback): filling
// from the settings document, change detection, the page's own checks, the
// marking of the agent's refusals, and the exact bodies the page sends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserMissing, openBrowser, webDir } from './browser.mjs';
import { startFake, defaultConfig } from '../peers/fake-orvane.mjs';

const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const missing = await browserMissing();
let browser, fake;

before(async () => {
  if (missing) throw new Error(missing);
  fake = await startFake({ relay: true }).listen();
  browser = await openBrowser();
  await browser.context.addInitScript(() => {
    try { localStorage.setItem('orvane.lang', 'en'); } catch (e) { /* storage refused */ }
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.close();
});

const opts = { timeout: 60000 };

function resetFake(setup) {
  fake.config = defaultConfig(fake.port);
  fake.secrets = {};
  fake.view = false;
  fake.answers = {};
  fake.hold = {};
  fake.pairing = { state: 'idle' };
  fake.statePatch = {};
  fake.network = null;
  fake.sim.testing = false;
  fake.forceDryRun = true;
  if (setup) setup(fake);
  fake.calls.length = 0;
}

// A fresh stand-in state, changed by setup, then the settings view loaded in a new page.
async function openSettings(setup) {
  resetFake(setup);
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.confirmAnswer = true;
  page.dialogs = [];
  page.on('dialog', (d) => { page.dialogs.push(d.message()); (page.confirmAnswer ? d.accept() : d.dismiss()).catch(() => {}); });
  await page.goto(fake.url + '#settings');
  await page.waitForFunction(() => window.link && settingsForm.settings && link.state && link.state.agent && settingsForm.savedForm &&
    overview.access === link.state.agent.access && !settingsForm.settingsLoading && !document.body.classList.contains('booting'));
  page.problems = problems;
  return page;
}

// The same page filled again from a fresh stand-in state (a page load costs seconds).
async function refill(page, setup) {
  resetFake(setup);
  await page.evaluate(() => settingsForm.loadSettings());
  fake.calls.length = 0;
  return page;
}

async function done(page) {
  const v = await page.evaluate(() => window.__violations);
  assert.deepEqual(v, [], 'CSP violations');
  assert.deepEqual(page.problems, [], 'page errors');
  await page.close();
}

const puts = () => fake.calls.filter((c) => c.method === 'PUT' && c.path === 'settings').map((c) => c.body);
const setBox = (page, id, value) => page.evaluate(([i, v]) => {
  var e = document.getElementById(i);
  if (e.type === 'checkbox' || e.type === 'radio') e.checked = v; else e.value = v;
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, [id, value]);
async function save(page) {
  return page.evaluate(() => settingsForm.saveSettings());
}

test('the protection boxes show the stored timer, repeat and forced dry run', opts, async () => {
  const cases = [
    // [stored onBatterySeconds, timer checked, box, unit]
    [20, true, '20', 'sec'],
    [300, true, '5', 'min'],
    [0, false, '5', 'min'],
    [90, true, '90', 'sec'],
    [7200, true, '120', 'min'],
  ];
  const page = await openSettings();
  for (const [secs, checked, box, unit] of cases) {
    await refill(page, (f) => { f.config.protect.onBatterySeconds = secs; f.config.protect.noticeRepeatSeconds = 120; f.config.protect.dryRun = false; });
    const got = await page.evaluate(() => ({
      checked: document.getElementById('s-timer').checked, box: document.getElementById('s-minutes').value,
      unit: document.getElementById('s-timer-unit').value, repeat: document.getElementById('s-notice-repeat').value,
      dry: document.getElementById('s-dry').checked, dryOff: document.getElementById('s-dry').disabled,
      forcedNote: !document.getElementById('s-dry-forced').hidden, body: settingsForm.settingsBody().protect, unsaved: settingsForm.unsaved,
    }));
    assert.deepEqual([got.checked, got.box, got.unit], [checked, box, unit], 'stored ' + secs + ' s');
    assert.equal(got.body.onBatterySeconds, secs, 'the body gives back the stored ' + secs + ' s');
    assert.equal(got.repeat, '2');
    assert.deepEqual([got.dry, got.dryOff, got.forcedNote], [true, true, true], 'a forced dry run shows on and locked');
    assert.equal(got.body.dryRun, false, 'the body carries the stored dry run, not the forced one');
    assert.equal(got.unsaved, false, 'a fresh fill is saved');
  }
  await done(page);
});

test('the form counts as unsaved only while it differs from what is stored', opts, async () => {
  const page = await openSettings((f) => {
    f.config.notify.zalo = { enabled: true, recipients: [{ id: '11', name: 'Lan' }, { id: '12' }] };
    f.secrets.zaloToken = 'zalo-token-123';
  });
  const steps = [
    // [what, action, unsaved after]
    ['type a new retention', () => setBox(page, 's-retention', '120'), true],
    ['type the old retention back', () => setBox(page, 's-retention', '90'), false],
    ['switch the unit only', () => setBox(page, 's-timer-unit', 'sec'), true],
    ['switch it back', () => setBox(page, 's-timer-unit', 'min'), false],
    ['type a PIN', () => setBox(page, 's-pin', '123456'), true],
    ['empty the PIN again', () => setBox(page, 's-pin', ''), false],
    ['the control boxes are no settings', () => setBox(page, 'c-minutes', '7'), false],
    ['remove a recipient', () => page.click('#n-zalo-people li:nth-child(2) button'), true],
  ];
  for (const [what, act, want] of steps) {
    await act();
    const got = await page.evaluate(() => ({ unsaved: settingsForm.unsaved, bar: document.getElementById('s-savebar').classList.contains('unsaved'),
      note: !document.getElementById('s-unsaved').hidden }));
    assert.deepEqual(got, { unsaved: want, bar: want, note: want }, what);
  }
  const leave = await page.evaluate(() => { var e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented; });
  assert.equal(leave, true, 'leaving with unsaved changes asks first');
  assert.equal(await save(page), true);
  assert.deepEqual(puts()[0].notify.zalo, { enabled: true, recipients: ['11'] }, 'the kept recipients are sent');
  assert.equal(await page.evaluate(() => settingsForm.unsaved), false, 'a saved form is saved');
  await done(page);
});

// The boxes take their limits from the page script's bounds, made from the
// agent's tables: a box left out, or one that lets through the numbers
// between 0 (switched off) and a setting's least, checks by other bounds
// than the agent refuses by.
test('each bounded box takes its limits from the tables of the agent', opts, async () => {
  const page = await openSettings();
  const got = await page.evaluate(() => {
    var listed = settingsForm.BOUNDED_BOXES.map(function (b) { return b[1]; });
    var boxes = settingsForm.BOUNDED_BOXES.map(function (b) {
      var box = document.getElementById(b[0]), bound = bounds[b[1]];
      return { path: b[1], box: b[0] === settingsForm.FIELD_BOX[b[1]],
        min: Number(box.min) * b[2] === bound.min, max: Number(box.max) * b[2] === bound.max,
        zero: (box.getAttribute('data-zero') === 'empty') === bound.off };
    });
    var lengths = settingsForm.LENGTH_BOXES.map(function (b) {
      listed.push(b[1]);
      return { path: b[1], box: b[0] === settingsForm.FIELD_BOX[b[1]], max: document.getElementById(b[0]).maxLength === bounds[b[1]].max };
    });
    lengths.push({ path: 'pin', box: true, max: document.getElementById('login-pin').maxLength === bounds.pin.max });
    var unlisted = Object.keys(bounds).filter(function (p) {
      return settingsForm.FIELD_BOX[p] && p !== 'protect.onBatterySeconds' && listed.indexOf(p) < 0;
    });
    // The UPS control's boxes, and a timed test's minutes in a schedule rule.
    var orders = settingsForm.ORDER_BOXES.map(function (b) {
      var box = document.getElementById(b[0]);
      return { path: b[1], min: Number(box.min) === bounds[b[1]].min, max: Number(box.max) === bounds[b[1]].max };
    });
    schedulePanel.addRule();
    var rule = document.querySelector('#k-rules > li [data-m="minutes"]');
    orders.push({ path: 'test.minutes', min: Number(rule.min) === bounds['test.minutes'].min, max: Number(rule.max) === bounds['test.minutes'].max });
    // Rules are added up to the most a schedule holds, and no further.
    var added = document.querySelectorAll('#k-rules > li').length;
    while (!document.getElementById('k-add').disabled && added < 1000) { schedulePanel.addRule(); added++; }
    return { boxes: boxes, lengths: lengths, unlisted: unlisted, orders: orders, rules: added, most: bounds['schedule.count'].max };
  });
  assert.deepEqual(got.unlisted, [], 'settings with a box and bounds the box does not take');
  for (const b of got.boxes) assert.deepEqual(b, { path: b.path, box: true, min: true, max: true, zero: true }, b.path);
  for (const b of got.lengths) assert.deepEqual(b, { path: b.path, box: true, max: true }, b.path + ' length');
  assert.equal(got.orders.length, 3);
  for (const b of got.orders) assert.deepEqual(b, { path: b.path, min: true, max: true }, b.path);
  assert.equal(got.rules, got.most, 'the schedule rules the page lets one add');
  await done(page);
});

test('each box the page checks stops the save with its own words', opts, async () => {
  const cases = [
    // [name, boxes to set [[id, value]...], field refused in the page ('' = the save goes through)]
    ['timer in seconds at 0.2', [['s-timer-unit', 'sec'], ['s-minutes', '0.2']], 'protect.onBatterySeconds'],
    ['timer of 9 s, below what the agent takes', [['s-timer-unit', 'sec'], ['s-minutes', '9']], 'protect.onBatterySeconds'],
    ['timer of 0.15 min, sent as 9 s', [['s-timer-unit', 'min'], ['s-minutes', '0.15']], 'protect.onBatterySeconds'],
    ['timer above 48 hours', [['s-minutes', '2881']], 'protect.onBatterySeconds'],
    ['timer left empty', [['s-minutes', '']], 'protect.onBatterySeconds'],
    ['an unchecked timer is not checked', [['s-timer', false], ['s-minutes', '-4']], ''],
    ['grace left empty', [['s-grace', '']], 'protect.graceSeconds'],
    ['grace above 600 s', [['s-grace', '601']], 'protect.graceSeconds'],
    ['grace of 4 s, below what the agent takes', [['s-grace', '4']], 'protect.graceSeconds'],
    ['grace not whole', [['s-grace', '30.5']], 'protect.graceSeconds'],
    ['retention below a week', [['s-retention', '6']], 'retentionDays'],
    ['cut delay of a greyed cut is still checked', [['s-cut', false], ['s-cut-delay', '11']], 'protect.cutDelayMinutes'],
    ['restore of 0 minutes', [['s-cut-restore', '0']], 'protect.restoreMinutes'],
    ['empty repeat means once only', [['s-notice-repeat', '']], ''],
    ['repeat above an hour', [['s-notice-repeat', '61']], 'protect.noticeRepeatSeconds'],
    ['amp-hours above 2000', [['b-ah', '2001']], 'battery.ampHours'],
    ['watts not whole', [['b-watts', '1.5']], 'battery.watts'],
    ['watts of 49, below what the agent takes', [['b-watts', '49']], 'battery.watts'],
    ['watts 0 is unknown', [['b-watts', '0']], ''],
    ['amp-hours of 2000, the most the agent takes', [['b-ah', '2000']], ''],
    ['power factor above 1', [['b-pf', '1.01']], 'battery.loadPowerFactor'],
    ['power factor below 0.5', [['b-pf', '0.45']], 'battery.loadPowerFactor'],
    ['power factor 0 is the default', [['b-pf', '0']], ''],
    ['low limit left empty', [['a-low', '']], 'alerts.inputLow'],
    ['high limit above 300 V', [['a-high', '301']], 'alerts.inputHigh'],
    ['UPS warranty above 10 years', [['w-ups-months', '121']], 'warranty.upsMonths'],
    ['replacement after 5 months', [['w-replace', '5']], 'warranty.replaceMonths'],
    ['replacement 0 is the default', [['w-replace', '0']], ''],
    ['a box hidden by the model is skipped', [['b-model', 'KL650'], ['b-ah', '99999']], ''],
    // Saved ones change what is stored, so they come last.
    ['timer of 10 s, the shortest the agent takes', [['s-timer-unit', 'sec'], ['s-minutes', '10']], ''],
    ['timer of 0.16 min, sent as 10 s', [['s-timer-unit', 'min'], ['s-minutes', '0.16']], ''],
  ];
  const page = await openSettings();
  for (const [name, boxes, field] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    fake.calls.length = 0;
    for (const [id, v] of boxes) await setBox(page, id, v);
    const ok = await save(page);
    const got = await page.evaluate(() => {
      var line = document.getElementById('s-field-error');
      var marked = document.querySelector('#settings-form .invalid');
      return { line: line.hidden ? '' : line.textContent, marked: marked ? marked.id : '', focus: document.activeElement && document.activeElement.id,
        bar: document.getElementById('s-message').textContent, describedBy: marked ? marked.getAttribute('aria-describedby') : '' };
    });
    if (field) {
      assert.equal(ok, false, name);
      assert.equal(puts().length, 0, name + ': nothing is sent');
      const box = await page.evaluate((f) => settingsForm.FIELD_BOX[f], field);
      assert.deepEqual([got.line, got.bar, got.marked, got.focus, got.describedBy], [en['settings.error.' + field], en['settings.error.' + field], box, box, 's-field-error'], name);
    } else {
      assert.equal(ok, true, name + ': ' + got.bar);
      assert.equal(puts().length, 1, name);
    }
  }
  await done(page);
});

test('what the page sends for the timer, the repeat and the unchecked boxes', opts, async () => {
  const page = await openSettings();
  const cases = [
    // [boxes, expected protect members]
    [[['s-timer-unit', 'sec'], ['s-minutes', '45']], { onBatterySeconds: 45 }],
    [[['s-minutes', '2.5']], { onBatterySeconds: 150 }],
    [[['s-timer', false], ['s-minutes', 'x']], { onBatterySeconds: 0 }],
    [[['s-notice-repeat', '']], { noticeRepeatSeconds: 0 }],
    [[['s-notice-repeat', '5']], { noticeRepeatSeconds: 300 }],
    [[['s-action-hibernate', true]], { action: 'hibernate' }],
    [[['s-grace', '20']], { graceSeconds: 20 }],
  ];
  for (const [boxes, want] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    for (const [id, v] of boxes) await setBox(page, id, v);
    const body = await page.evaluate(() => settingsForm.settingsBody().protect);
    for (const k of Object.keys(want)) assert.equal(body[k], want[k], JSON.stringify(boxes));
  }
  await done(page);
});

// A number box shows and takes the browser's own decimal mark and drops a
// comma it does not take ("7,5" Ah became 75). The boxes with fractions show
// the page language's mark, like its hints, take either mark as the one
// decimal mark, and refuse digit groups rather than misread them.
test('the boxes with fractions show the language\'s decimal mark and take either mark, never digit groups', opts, async () => {
  const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
  const page = await openSettings((f) => {
    f.config.battery.ampHours = 7.5;
    f.config.battery.loadPowerFactor = 0.85;
    f.config.alerts = { inputLow: 198.5, inputHigh: 242 };
  });
  // The timer is stored in whole minutes or seconds: only what is typed there has a fraction.
  const boxes = ['b-ah', 'b-pf', 'a-low', 'a-high'];
  for (const [lang, cat, mark] of [['vi', vi, ','], ['en', en, '.']]) {
    await page.click('[data-lang="' + lang + '"]');
    await page.waitForFunction((l) => document.documentElement.lang === l && core.lang === l, lang);
    const shown = await page.evaluate((ids) => ({ values: ids.map((id) => document.getElementById(id).value),
      placeholder: document.getElementById('b-pf').placeholder, unsaved: settingsForm.unsaved }), boxes);
    assert.deepEqual(shown.values, ['7' + mark + '5', '0' + mark + '85', '198' + mark + '5', '242'], lang);
    assert.equal(shown.placeholder, '0' + mark + '9', lang);
    assert.ok(cat['settings.battery.loadPowerFactor.hint'].includes('0' + mark + '9'), lang + ': the hint writes the same mark');
    assert.equal(shown.unsaved, false, lang + ': showing another mark changes nothing');
  }
  await page.click('[data-lang="vi"]');
  await page.waitForFunction(() => core.lang === 'vi');
  const cases = [
    // [box, typed, the body's value, or the field the page refuses]
    ['b-pf', '0,95', 0.95],
    ['b-pf', '0.95', 0.95],
    ['b-ah', ' 12,5 ', 12.5],
    ['s-minutes', '1,5', 90],
    ['a-low', '190,5', 190.5],
    ['b-ah', '1.234,5', 'battery.ampHours'],
    ['b-pf', '0,9,1', 'battery.loadPowerFactor'],
    ['a-low', '19 8', 'alerts.inputLow'],
  ];
  const member = { 'b-pf': (b) => b.battery.loadPowerFactor, 'b-ah': (b) => b.battery.ampHours,
    's-minutes': (b) => b.protect.onBatterySeconds, 'a-low': (b) => b.alerts.inputLow };
  for (const [id, typed, want] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    await setBox(page, id, typed);
    const got = await page.evaluate(() => ({ body: settingsForm.settingsBody(), refused: settingsForm.checkForm() }));
    if (typeof want === 'string') assert.equal(got.refused, want, id + ' ' + typed);
    else {
      assert.equal(got.refused, '', id + ' ' + typed);
      assert.equal(member[id](got.body), want, id + ' ' + typed);
    }
  }
  await page.click('[data-lang="en"]');
  await page.waitForFunction(() => core.lang === 'en');
  await done(page);
});

test('a stored value the agent accepts never blocks saving another field', opts, async () => {
  const cases = [
    // [name, stored protect members]
    ['a 10 s timer', { onBatterySeconds: 10 }],
    ['an 11 s timer', { onBatterySeconds: 11 }],
    ['the shortest grace', { graceSeconds: 5 }],
    ['a two-day timer', { onBatterySeconds: 172800 }],
  ];
  const page = await openSettings();
  for (const [name, stored] of cases) {
    await refill(page, (f) => Object.assign(f.config.protect, stored));
    await setBox(page, 's-retention', '30');
    assert.equal(await save(page), true, name + ': ' + await page.evaluate(() => document.getElementById('s-message').textContent));
    const body = puts()[0];
    for (const k of Object.keys(stored)) assert.equal(body.protect[k], stored[k], name);
    assert.equal(fake.config.retentionDays, 30);
  }
  await done(page);
});

test('the agent\'s refusals mark the box it names, or only the save bar', opts, async () => {
  const cases = [
    // [name, boxes, refused field, marked box ('' for none)]
    ['a band narrower than 10 V', [['a-low', '200'], ['a-high', '205']], 'alerts.band', 'a-high'],
    ['local-network access without a PIN', [['s-lan', true]], 'pin', 's-pin'],
    ['a PIN of five digits', [['s-pin', '12345']], 'pin', 's-pin'],
    ['an empty report hour', [['n-report-hour', '']], 'notify.reports.hour', 'n-report-hour'],
    ['a report hour of 24', [['n-report-hour', '24']], 'notify.reports.hour', 'n-report-hour'],
    ['a bad dealer phone', [['d-phone', '12ab']], 'support.phone', 'd-phone'],
    ['a Telegram token of the wrong form', [['n-tg-token', 'not-a-token']], 'notify.telegram.token', 'n-tg-token'],
    ['a purchase date in the future', [['w-bought', '2999-01-01']], 'warranty.upsBought', 'w-bought'],
  ];
  const page = await openSettings();
  for (const [name, boxes, field, box] of cases) {
    await page.evaluate(() => settingsForm.fillSettings());
    fake.calls.length = 0;
    for (const [id, v] of boxes) await setBox(page, id, v);
    assert.equal(await save(page), false, name);
    assert.equal(puts().length, 1, name + ': sent to the agent');
    const got = await page.evaluate(() => {
      var marked = document.querySelector('#settings-form .invalid');
      var line = document.getElementById('s-field-error');
      return { marked: marked ? marked.id : '', bar: document.getElementById('s-message').textContent, line: line.hidden ? '' : line.textContent,
        after: line.previousElementSibling && line.previousElementSibling.getAttribute('for') };
    });
    assert.deepEqual([got.marked, got.bar, got.line], [box, en['settings.error.' + field], box ? en['settings.error.' + field] : ''], name);
    if (box) assert.equal(got.after, box, name + ': the words stand under the label of the box');
  }
  await done(page);
});

test('an empty report hour is sent as a value the agent refuses, never stored', opts, async () => {
  const page = await openSettings((f) => { f.config.notify.reports.hour = 6; });
  await setBox(page, 'n-report-hour', '');
  assert.equal(await save(page), false);
  assert.equal(puts()[0].notify.reports.hour, -1);
  assert.equal(fake.config.notify.reports.hour, 6, 'the stored hour stays');
  await setBox(page, 'n-report-hour', '7.5');
  await save(page);
  assert.equal(puts()[1].notify.reports.hour, -1, 'no whole hour either');
  await done(page);
});

test('a stored model the list does not know is kept and sent back unchanged', opts, async () => {
  const cases = [
    // [name, stored model, models answer, shown choice]
    ['a code the catalog has dropped', 'GONE42', null, 'GONE42'],
    ['a known code while the list fails', 'KL1000', { status: 500, body: { error: 'storage' } }, 'KL1000'],
    ['a known code with the list', 'KL1000', null, 'KL1000'],
  ];
  for (const [name, code, models, shown] of cases) {
    // A page of its own each time: the model list is asked for once per page.
    const page = await openSettings((f) => {
      f.config.battery.model = code;
      if (models) f.answers['GET /api/models'] = models;
    });
    assert.equal(await page.evaluate(() => document.getElementById('b-model').value), shown, name);
    await setBox(page, 'd-name', 'Hùng Phát');
    assert.equal(await save(page), true, name);
    assert.equal(puts()[0].battery.model, code, name + ': sent back unchanged');
    assert.equal(fake.config.battery.model, code, name);
    await done(page);
  }
});

test('the form is filled only once the model list has answered', opts, async () => {
  let release;
  fake.config = defaultConfig(fake.port);
  const hold = new Promise((r) => { release = r; });
  const page = await browser.context.newPage();
  fake.hold = { 'GET /api/models': hold };
  fake.config.battery.model = 'KS1500';
  fake.calls.length = 0;
  await page.goto(fake.url + '#settings');
  await page.waitForFunction(() => window.link && link.state);
  await new Promise((r) => { const check = () => (fake.calls.some((c) => c.path === 'settings') ? r() : setTimeout(check, 20)); check(); });
  const before = await page.evaluate(() => ({ settings: !!settingsForm.settings, saved: settingsForm.savedForm }));
  assert.deepEqual(before, { settings: false, saved: '' }, 'the settings wait for the model list');
  release();
  await page.waitForFunction(() => settingsForm.settings && settingsForm.savedForm);
  assert.equal(await page.evaluate(() => document.getElementById('b-model').value), 'KS1500');
  fake.hold = {};
  await page.close();
});

test('a settings answer that comes late never undoes what was typed or saved meanwhile', opts, async () => {
  const page = await openSettings((f) => { f.config.support.note = 'Cũ'; });
  const older = await (await fetch(fake.url + 'api/settings')).json();
  const asked = () => fake.calls.filter((c) => c.method === 'GET' && c.path === 'settings').length;
  // Each case: a load is asked and held, something happens meanwhile, then the
  // held load answers with the settings as they were when it was asked.
  const cases = [
    // [what, meanwhile, note box after, unsaved after, stored note after]
    ['typing while a load is on its way', () => setBox(page, 'd-note', 'Gọi trước 17:00'), 'Gọi trước 17:00', true, 'Cũ'],
    ['a save while a load is on its way', () => save(page).then((ok) => assert.equal(ok, true)), 'Gọi trước 17:00', false, 'Gọi trước 17:00'],
  ];
  for (const [what, meanwhile, note, unsaved, stored] of cases) {
    let release;
    fake.hold = { 'GET /api/settings': new Promise((r) => { release = r; }) };
    fake.answers = { 'GET /api/settings': { status: 200, body: older } };
    const n = asked();
    await page.evaluate(() => { window.lateLoad = settingsForm.loadSettings(); });
    for (let i = 0; i < 2400 && asked() === n; i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(asked(), n + 1, what + ': the load was asked');
    await meanwhile();
    release();
    assert.equal(await page.evaluate(() => window.lateLoad), true, what);
    fake.hold = {};
    fake.answers = {};
    const got = await page.evaluate(() => [document.getElementById('d-note').value, settingsForm.unsaved]);
    assert.deepEqual(got, [note, unsaved], what);
    assert.equal(fake.config.support.note, stored, what + ': stored');
  }
  await done(page);
});

test('the mail and bot parts of the body', opts, async () => {
  const cases = [
    // [name, stored email, secrets, boxes, expected email members (subset), no password member]
    ['gmail app password loses its spaces', {}, {}, [['n-mail-user', ' me@gmail.com '], ['n-mail-password', 'abcd efgh ijkl mnop']],
      { host: 'smtp.gmail.com', port: 587, user: 'me@gmail.com', from: 'me@gmail.com', password: 'abcdefghijklmnop' }],
    ['another server keeps the spaces', {}, {}, [['n-mail-other', true], ['n-mail-host', ' mail.example.vn '], ['n-mail-port', '465'],
      ['n-mail-user', 'ups@example.vn'], ['n-mail-password', ' pass word ']], { host: 'mail.example.vn', port: 465, user: 'ups@example.vn', password: ' pass word ' }],
    ['a server without sign-in', {}, {}, [['n-mail-other', true], ['n-mail-host', 'relay.example.vn'], ['n-mail-port', ''], ['n-mail-user', 'ups@example.vn']],
      { host: 'relay.example.vn', port: 587, user: '', from: 'ups@example.vn' }],
    ['nothing typed, mail off: the stored host goes back', { host: 'smtp.gmail.com', port: 587 }, {}, [], { host: 'smtp.gmail.com', enabled: false }],
    ['nothing typed, never set up: no host', {}, {}, [], { host: '', enabled: false }],
    ['three recipients however they are separated', {}, {}, [['n-mail-to', 'a@x.vn, b@x.vn;c@x.vn']], { to: ['a@x.vn', 'b@x.vn', 'c@x.vn'] }],
    ['a stored password stays unsent', { host: 'mail.example.vn', port: 25, user: 'u@example.vn', from: 'u@example.vn' }, { mailPassword: 'x' }, [],
      { host: 'mail.example.vn', port: 25, user: 'u@example.vn' }],
  ];
  const page = await openSettings();
  for (const [name, email, secrets, boxes, want] of cases) {
    await refill(page, (f) => { Object.assign(f.config.notify.email, email); Object.assign(f.secrets, secrets); });
    for (const [id, v] of boxes) await setBox(page, id, v);
    const body = await page.evaluate(() => settingsForm.settingsBody().notify.email);
    for (const k of Object.keys(want)) assert.deepEqual(body[k], want[k], name + ': ' + k);
    if (!('password' in want)) assert.equal('password' in body, false, name + ': no password member');
  }
  await refill(page, (f) => { f.config.notify.telegram = { enabled: true, recipients: [{ id: '7', name: 'An' }] }; f.secrets.telegramToken = '1:x'; });
  await page.click('#n-tg-people li button');
  const bot = await page.evaluate(() => ({ body: settingsForm.settingsBody().notify.telegram, on: document.getElementById('n-tg-on').checked,
    disabled: document.getElementById('n-tg-on').disabled, need: !document.getElementById('n-tg-need').hidden }));
  assert.deepEqual(bot, { body: { enabled: false, recipients: [] }, on: false, disabled: true, need: true }, 'a bot with nobody kept is off');
  await setBox(page, 'n-tg-token', '  123:abcdefghijklmnopqrstuvwxyz  ');
  assert.equal(await page.evaluate(() => settingsForm.settingsBody().notify.telegram.token), '123:abcdefghijklmnopqrstuvwxyz');
  await done(page);
});

test('connecting a bot recipient: token first, code, countdown, result', opts, async () => {
  const page = await openSettings();
  await setBox(page, 'd-note', 'typed elsewhere');
  await setBox(page, 'n-zalo-token', 'zalo-token-abcdef');
  await page.click('#n-zalo-pair');
  await page.waitForSelector('#n-zalo-pairing:not([hidden])');
  const first = fake.calls.filter((c) => c.method !== 'GET').map((c) => [c.method, c.path, c.body]);
  assert.deepEqual(first, [['PUT', 'settings', { notify: { zalo: { token: 'zalo-token-abcdef' } } }], ['POST', 'notify/zalo/pair', {}]]);
  const waiting = await page.evaluate(() => ({ code: document.getElementById('n-zalo-code').textContent, left: document.getElementById('n-zalo-left').textContent,
    unsaved: settingsForm.unsaved, token: document.getElementById('n-zalo-token').value, label: document.getElementById('n-zalo-token-label').textContent }));
  assert.equal(waiting.code, '042917');
  assert.match(waiting.left, /^0?[23]:\d\d /, waiting.left);
  assert.equal(waiting.token, '', 'the saved token leaves its box');
  assert.equal(waiting.label, en['settings.notify.token.change']);
  assert.equal(waiting.unsaved, true, 'the note typed elsewhere still counts as unsaved');
  fake.finishPairing('Lan');
  await page.waitForFunction(() => document.getElementById('n-zalo-message').textContent !== '', null, { timeout: 15000 });
  const after = await page.evaluate(() => ({ msg: document.getElementById('n-zalo-message').textContent, people: document.getElementById('n-zalo-people').textContent,
    box: document.getElementById('n-zalo-pairing').hidden, on: document.getElementById('n-zalo-on').checked, unsaved: settingsForm.unsaved,
    note: document.getElementById('d-note').value }));
  assert.equal(after.msg, en['settings.notify.zalo.paired'].replace('{name}', 'Lan'));
  assert.ok(after.people.startsWith('Lan'), after.people);
  assert.deepEqual([after.box, after.on, after.unsaved, after.note], [true, true, true, 'typed elsewhere'], 'the bot counts as saved, the note does not');
  await setBox(page, 'd-note', '');
  assert.equal(await page.evaluate(() => settingsForm.unsaved), false, 'undoing the note leaves the form saved');
  await done(page);
});

test('pairing words: missing token, failures and the Telegram link', opts, async () => {
  const page = await openSettings();
  await page.click('#n-tg-pair');
  assert.equal(await page.evaluate(() => document.getElementById('n-tg-message').textContent), en['settings.error.notify.telegram.token']);
  assert.equal(fake.calls.filter((c) => c.method !== 'GET').length, 0, 'nothing is sent without a token');
  fake.secrets.telegramToken = '1:abc';
  await page.evaluate(() => settingsForm.loadSettings());
  await page.click('#n-tg-pair');
  await page.waitForSelector('#n-tg-pairing:not([hidden])');
  const tg = await page.evaluate(() => ({ send: document.getElementById('n-tg-send').textContent, href: document.getElementById('n-tg-link').href,
    link: !document.getElementById('n-tg-link').hidden, rel: document.getElementById('n-tg-link').rel, target: document.getElementById('n-tg-link').target }));
  assert.deepEqual(tg, { send: en['settings.notify.telegram.sendCode'].replace('{bot}', '@orvane_test_bot'), href: 'https://t.me/orvane_test_bot?start=042917',
    link: true, rel: 'noopener noreferrer', target: '_blank' });
  const words = await page.evaluate(() => {
    var out = [];
    [['bad-name!', '042917'], ['abcd', '042917'], ['good_name', '42917']].forEach(function (c) {
      notifyPanel.notify.pairing = { state: 'waiting', channel: 'telegram', bot: c[0], code: c[1], until: new Date(link.now() + 60000).toISOString() };
      notifyPanel.renderNotify();
      out.push([document.getElementById('n-tg-send').textContent, !document.getElementById('n-tg-link').hidden]);
    });
    return out;
  });
  assert.deepEqual(words, [[en['settings.notify.telegram.sendCodeAny'], false], [en['settings.notify.telegram.sendCodeAny'], false],
    [en['settings.notify.telegram.sendCode'].replace('{bot}', '@good_name'), false]]);
  fake.pairing = { state: 'failed', channel: 'telegram', error: 'timeout' };
  await page.waitForFunction(() => document.getElementById('n-tg-message').textContent !== '', null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => document.getElementById('n-tg-message').textContent), en['notify.error.telegram.timeout'] || en['notify.error.timeout']);
  fake.answers['POST /api/notify/zalo/pair'] = { status: 502, body: { error: 'unauthorized' } };
  fake.secrets.zaloToken = 'zalo-token-abc';
  await page.evaluate(() => settingsForm.loadSettings());
  await page.click('#n-zalo-pair');
  await page.waitForFunction(() => document.getElementById('n-zalo-message').textContent !== '');
  assert.equal(await page.evaluate(() => document.getElementById('n-zalo-message').textContent), await page.evaluate(() => core.notifyError('unauthorized', 'zalo')));
  await done(page);
});

test('test messages and the mail section\'s save and test', opts, async () => {
  const page = await openSettings((f) => { f.config.notify.zalo = { enabled: true, recipients: [{ id: '5', name: 'Mai' }] }; f.secrets.zaloToken = 'zalo-token-abc'; });
  assert.equal(await page.evaluate(() => document.getElementById('n-tg-test').disabled), true, 'no test without a token and a recipient');
  await page.click('#n-zalo-test');
  await page.waitForFunction(() => document.getElementById('n-zalo-message').className === 'msg good');
  assert.deepEqual(fake.calls.filter((c) => c.path === 'notify/test').map((c) => c.body), [{ channel: 'zalo' }]);
  await setBox(page, 'n-mail-on', true);
  await setBox(page, 'n-mail-user', 'not an address');
  // A box of another section that the whole form's save would refuse.
  await setBox(page, 's-retention', '0');
  await page.click('#n-mail-test');
  await page.waitForFunction(() => document.getElementById('n-mail-message').textContent !== '');
  const refused = await page.evaluate(() => ({
    line: document.getElementById('n-mail-message').textContent, bar: document.getElementById('s-message').textContent,
    marked: [...document.querySelectorAll('#settings-form .invalid')].map((e) => e.id),
  }));
  assert.deepEqual(refused, { line: en['settings.error.notify.email.from'], bar: '', marked: ['n-mail-user'] }, 'the mail box\'s refusal stands at it');
  assert.equal(fake.calls.filter((c) => c.path === 'notify/test').length, 1, 'no test after a refused save');
  assert.deepEqual(puts(), [{ notify: { email: { enabled: true, host: 'smtp.gmail.com', port: 587, user: 'not an address', from: 'not an address', to: [] } } }],
    'only the mail section is sent');
  await setBox(page, 'n-mail-user', 'ups@example.com');
  await setBox(page, 'n-mail-to', 'owner@example.com');
  await setBox(page, 'n-mail-password', 'abcd efgh ijkl mnop');
  await page.click('#n-mail-test');
  await page.waitForFunction(() => document.getElementById('n-mail-message').className === 'msg good');
  assert.equal(fake.calls.filter((c) => c.path === 'notify/test').length, 2, 'the saved mail is tested');
  assert.equal(fake.config.notify.email.from, 'ups@example.com');
  assert.equal(fake.config.retentionDays, defaultConfig(fake.port).retentionDays, 'nothing else is saved with it');
  assert.equal(await page.evaluate(() => settingsForm.unsaved), true, 'what is typed elsewhere still counts as unsaved');
  await done(page);
});

test('schedule entries: controls by kind, the body, the agent\'s words and the limit', opts, async () => {
  const page = await openSettings((f) => {
    f.config.schedule = { week: { enabled: true, days: [{}, { off: '22:00', on: '06:30' }, {}, {}, {}, {}, { off: '23:00' }] }, special: [
      { enabled: false, action: 'off', repeat: 'once', date: '2030-01-02', time: '20:00', on: '07:00', onDate: '2030-01-03' },
      { enabled: true, action: 'test', repeat: 'weekly', days: [0, 3], time: '12:00', test: 'minutes', minutes: 5 },
    ] };
  });
  const got = await page.evaluate(() => {
    var rows = document.querySelectorAll('#k-rules > li');
    var shown = function (li) { return [].filter.call(li.querySelectorAll('.r-part'), function (p) { return !p.hidden; }).map(function (p) { return p.getAttribute('data-kinds'); }); };
    return { week: document.querySelector('#k-week-table tr').textContent, monday: document.querySelector('#k-week-table input').value,
      first: shown(rows[0]), second: shown(rows[1]), body: schedulePanel.scheduleBody(), unsaved: settingsForm.unsaved,
      label: document.querySelector('#k-week-table input').getAttribute('aria-labelledby') };
  });
  assert.equal(got.week, en['weekday.1'], 'Monday first');
  assert.equal(got.monday, '22:00');
  assert.equal(got.label, 'k-day-1 k-col-off');
  assert.deepEqual(got.first, ['all', 'all', 'once', 'all', 'off', 'off once']);
  assert.deepEqual(got.second, ['all', 'all', 'weekly', 'all', 'test', 'test minutes', 'unverified'], 'a 5-minute test warns that it is skipped');
  assert.deepEqual(got.body.special, [
    { enabled: false, action: 'off', repeat: 'once', time: '20:00', date: '2030-01-02', on: '07:00', onDate: '2030-01-03' },
    { enabled: true, action: 'test', repeat: 'weekly', time: '12:00', days: [3, 0], test: 'minutes', minutes: 5 },
  ]);
  assert.deepEqual(got.body.week.days[1], { off: '22:00', on: '06:30' });
  assert.deepEqual(got.body.week.days[0], { off: '', on: '' });
  assert.equal(got.unsaved, false);
  await page.click('#k-add');
  const added = await page.evaluate(() => { var b = schedulePanel.scheduleBody().special; return b[b.length - 1]; });
  assert.deepEqual(added, { enabled: true, action: 'test', repeat: 'monthly', time: '12:00', day: 1, test: 'quick' });
  assert.equal(await page.evaluate(() => settingsForm.unsaved), true, 'adding an entry is a change');
  await page.evaluate(() => {
    var li = document.querySelectorAll('#k-rules > li')[2];
    var rep = li.querySelector('[data-m="repeat"]');
    rep.value = 'weekly';
    rep.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await save(page), false, 'a weekly entry without a day is refused');
  const refused = await page.evaluate(() => ({ bar: document.getElementById('s-message').textContent, marked: !!document.querySelector('#settings-form .invalid') }));
  assert.deepEqual(refused, { bar: en['settings.error.schedule.days'], marked: false });
  const limit = await page.evaluate(() => {
    var out = [];
    while (document.querySelectorAll('#k-rules > li').length < 20) schedulePanel.addRule();
    out.push(document.getElementById('k-add').disabled);
    document.querySelector('#k-rules > li .r-remove').click();
    out.push(document.getElementById('k-add').disabled);
    return out;
  });
  assert.deepEqual(limit, [true, false], 'the twentieth entry disables the add button');
  await done(page);
});

test('the next scheduled step in words', opts, async () => {
  const page = await openSettings();
  const cases = [
    // [upcoming, key, params as page expressions]
    [null, 'settings.schedule.next.empty'],
    [{ at: '2030-03-05T08:30:00+07:00', action: 'test', test: 'quick' }, 'settings.schedule.next.test'],
    [{ at: '2030-03-05T22:00:00+07:00', action: 'off' }, 'settings.schedule.next.off'],
    [{ at: '2030-03-05T22:00:00+07:00', action: 'off', on: '2030-03-06T06:15:00+07:00' }, 'settings.schedule.next.offOn'],
  ];
  for (const [up, key] of cases) {
    const got = await page.evaluate((u) => { link.state.upcoming = u; schedulePanel.labelSchedule(); return document.getElementById('k-next').textContent; }, up);
    const want = en[key].replace('{time}', up && up.action === 'test' ? '08:30' : '22:00').replace('{date}', '05/03').replace('{onTime}', '06:15').replace('{onDate}', '06/03');
    assert.equal(got, want, key);
  }
  await done(page);
});

test('UPS control: offered tests, the agent\'s refusals and the planned shutdown', opts, async () => {
  // A real UPS without a dry run takes orders.
  const page = await openSettings((f) => { f.forceDryRun = false; });
  const words = await page.evaluate(() => [
    settingsForm.controlError({ data: { error: 'invalid', field: 'minutes' } }), settingsForm.controlError({ data: { error: 'dry_run' } }),
    settingsForm.controlError({ data: { error: 'ups_error' } }), settingsForm.controlError({ status: 0, data: {} }), settingsForm.controlError({ data: { error: 'schedule_soon' } }),
  ]);
  assert.deepEqual(words, [en['control.error.minutes'], en['control.error.dry_run'], en['control.error.other'], en['control.error.other'],
    en['control.error.schedule_soon'] || en['control.error.other']]);
  await setBox(page, 'c-minutes', '5');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('c-timed').disabled, document.getElementById('c-deep').disabled]), [true, true],
    'only verified lengths are offered, never the deep test');
  await setBox(page, 'c-minutes', '1');
  await page.click('#c-timed');
  await page.waitForFunction(() => !document.getElementById('c-cancel').hidden);
  const testing = await page.evaluate(() => ({ msg: document.getElementById('c-message').textContent, quick: document.getElementById('c-quick').disabled }));
  assert.deepEqual(testing, { msg: en['settings.control.testing'], quick: true });
  await page.click('#c-cancel');
  await page.waitForFunction(() => document.getElementById('c-cancel').hidden);
  // The cancel is said, or, when the answer came while the UPS still reported the test, the
  // line said it was stopping and empties once the test is no longer reported.
  assert.ok(['', en['settings.control.cancelled']].includes(await page.evaluate(() => document.getElementById('c-message').textContent)));
  assert.deepEqual(fake.calls.filter((c) => c.path === 'test').map((c) => c.body), [{ kind: 'minutes', minutes: 1 }, { kind: 'cancel' }]);
  for (const v of ['0', '10000', '2.5', '']) {
    await setBox(page, 'c-restore', v);
    await page.click('#c-off');
    assert.equal(await page.evaluate(() => document.getElementById('c-message').textContent), en['control.error.restoreMinutes'], 'restore ' + v);
  }
  assert.equal(page.dialogs.length, 0, 'a bad restore time asks nothing');
  page.confirmAnswer = false;
  await setBox(page, 'c-restore', '30');
  await page.click('#c-off');
  page.confirmAnswer = true;
  await page.click('#c-off');
  await page.waitForFunction(() => document.getElementById('c-message').className === 'msg good');
  assert.deepEqual(fake.calls.filter((c) => c.path === 'shutdown').map((c) => c.body), [{ restoreMinutes: 30 }], 'a declined confirmation sends nothing');
  assert.deepEqual(page.dialogs, [en['settings.control.offConfirm'], en['settings.control.offConfirm']]);
  await done(page);
});

test('backup: a file that is no JSON, a refused file, an import and a reset', opts, async () => {
  const page = await openSettings((f) => { f.config.retentionDays = 45; f.config.pinHash = 'x'; f.config.lan = true; });
  const file = (name, text) => ({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
  await page.setInputFiles('#x-file', file('notes.json', 'just some words'));
  await page.waitForFunction(() => document.getElementById('x-message').textContent !== '');
  assert.equal(await page.evaluate(() => document.getElementById('x-message').textContent), en['settings.error.file']);
  assert.equal(page.dialogs.length, 0, 'refused in the page before the confirmation');
  await page.setInputFiles('#x-file', file('number.json', '42'));
  await page.waitForFunction(() => document.getElementById('x-file').value === '');
  await page.setInputFiles('#x-file', file('other.json', '{"hello": 1}'));
  await new Promise((r) => { const check = () => (fake.calls.some((c) => c.path === 'settings/import') ? r() : setTimeout(check, 20)); check(); });
  await page.waitForFunction(() => document.getElementById('x-message').textContent === core.t('settings.error.file'));
  const exported = { duraraRav: 'settings', version: '1.0.0', exported: '2026-03-05T10:00:00+07:00', protect: { ...defaultConfig().protect, graceSeconds: 90 },
    retentionDays: 200, battery: defaultConfig().battery, support: { ...defaultConfig().support, name: 'Đại lý Minh' }, schedule: defaultConfig().schedule,
    alerts: { inputLow: 190, inputHigh: 250 }, notify: { language: 'en', reports: { daily: true, monthly: false, hour: 9 }, email: { host: '', port: 587, user: '', from: '', to: [] } } };
  await page.setInputFiles('#x-file', file('orvane-ups-settings.json', '\ufeff' + JSON.stringify(exported)));
  await page.waitForFunction(() => document.getElementById('x-message').textContent === core.t('settings.backup.imported'));
  const imported = await page.evaluate(() => ({ grace: document.getElementById('s-grace').value, days: document.getElementById('s-retention').value,
    dealer: document.getElementById('d-name').value, unsaved: settingsForm.unsaved }));
  assert.deepEqual(imported, { grace: '90', days: '200', dealer: 'Đại lý Minh', unsaved: false });
  const imports = fake.calls.filter((c) => c.path === 'settings/import').map((c) => c.body);
  assert.deepEqual(imports[0], { hello: 1 });
  assert.deepEqual(imports[1], exported, 'the file goes as parsed, without its byte-order mark');
  page.confirmAnswer = false;
  await page.click('#x-reset');
  assert.equal(fake.calls.filter((c) => c.path === 'settings/reset').length, 0, 'a declined reset sends nothing');
  page.confirmAnswer = true;
  await page.click('#x-reset');
  await page.waitForFunction(() => document.getElementById('x-message').textContent === core.t('settings.backup.resetDone'));
  assert.deepEqual(fake.calls.filter((c) => c.path === 'settings/reset').map((c) => c.body), [{}]);
  const reset = await page.evaluate(() => ({ days: document.getElementById('s-retention').value, lan: document.getElementById('s-lan').checked,
    pin: document.getElementById('s-pin-label').textContent }));
  assert.deepEqual(reset, { days: '90', lan: false, pin: en['settings.pin.new'] });
  assert.equal(await page.getAttribute('#x-export', 'href'), 'api/settings/export');
  await done(page);
});

test('local network: addresses with their codes, the public network warning, the second look', opts, async () => {
  const page = await openSettings((f) => { f.network = { category: 'public', public: ['Cafe WiFi', 'Lobby'] }; });
  assert.equal(await page.evaluate(() => document.getElementById('s-addresses').hidden), true, 'no addresses while access is off');
  await setBox(page, 's-lan', true);
  await setBox(page, 's-pin', '20262026');
  fake.lanName = '';
  assert.equal(await save(page), true);
  const body = puts()[0];
  assert.deepEqual([body.lan, body.pin], [true, '20262026']);
  const got = await page.evaluate(() => ({ shown: !document.getElementById('s-addresses').hidden,
    items: [].map.call(document.querySelectorAll('#s-address-list li'), function (li) { var img = li.querySelector('img'); return [img ? img.alt : '', li.textContent]; }),
    warn: document.getElementById('s-public-text').textContent, pin: document.getElementById('s-pin').value, label: document.getElementById('s-pin-label').textContent }));
  assert.equal(got.shown, true);
  assert.deepEqual(got.items[0], [en['settings.qr.alt'].replace('{url}', got.items[0][1]), got.items[0][1]]);
  assert.equal(got.warn, en['settings.lan.public'].replace('{names}', '\u201cCafe WiFi\u201d, \u201cLobby\u201d'));
  assert.deepEqual([got.pin, got.label], ['', en['settings.pin.change']]);
  assert.equal(got.items.length, 1);
  fake.lanName = 'orvane-ups.local';
  await page.waitForFunction(() => document.querySelectorAll('#s-address-list li').length === 2, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => document.querySelector('#s-address-list li').textContent), 'http://orvane-ups.local:' + fake.port,
    'the settings are asked again for the claimed name');
  await done(page);
});

test('viewing from anywhere: switch, offer, phone removal', opts, async () => {
  const page = await openSettings((f) => {
    f.config.remote = { enabled: false, phones: [{ id: 'abcdefghijklmnopqrstuvwxyz', name: 'Android', paired: '2026-03-05T10:00:05+07:00' },
      { id: 'bbcdefghijklmnopqrstuvwxyz', name: 'Tablet', paired: '2026-02-01T10:00:00+07:00' },
      { id: 'cbcdefghijklmnopqrstuvwxyz', name: 'Android', paired: '2026-03-05T10:00:40+07:00' }] };
  });
  const first = await page.evaluate(() => ({ panel: !document.getElementById('f-panel').hidden, group: !document.getElementById('f-group').hidden, body: settingsForm.settingsBody().remote }));
  assert.deepEqual(first, { panel: true, group: false, body: { enabled: false } });
  await setBox(page, 'f-on', true);
  assert.equal(await page.evaluate(() => document.getElementById('f-add').disabled), true, 'no offer before the switch is saved');
  assert.equal(await save(page), true);
  await page.waitForFunction(() => link.state.remote && link.state.remote.state === 'connected' && !document.getElementById('f-add').disabled);
  const status = await page.evaluate(() => document.getElementById('f-status').textContent);
  assert.equal(status, en['far.state.connected']);
  await page.click('#f-add');
  await page.waitForSelector('#f-offer:not([hidden])');
  const rows = () => page.$$eval('#f-phones li .who', (ws) => ws.map((w) => w.textContent));
  const offer = await page.evaluate(() => ({ link: document.getElementById('f-link').textContent, qr: document.getElementById('f-qr').src.slice(0, 22) }));
  assert.deepEqual([offer.link, offer.qr], ['https://relay.invalid/p#offer-fake', 'data:image/png;base64,']);
  // Phones of one name are told apart by when they were paired: to the
  // second where the minute is the same.
  assert.deepEqual(await rows(), ['Android · 05/03 10:00:05', 'Tablet · 01/02 10:00', 'Android · 05/03 10:00:40']);

  // A phone pairs with the offer: the list follows and the used offer
  // closes, without a reload and without losing what was typed.
  await setBox(page, 's-pin', '99887766');
  const at = new Date(Date.now() + 1000);
  fake.config.remote.phones.push({ id: 'dbcdefghijklmnopqrstuvwxyz', name: 'iPhone', paired: at.toISOString() });
  fake.bump();
  await page.waitForFunction(() => document.getElementById('f-offer').hidden && document.querySelectorAll('#f-phones li').length === 4, null, { timeout: 20000 });
  const p2 = (n) => String(n).padStart(2, '0');
  const local = new Date(at.getTime() + 7 * 3600000); // the browser's Asia/Ho_Chi_Minh, no summer time
  const when = p2(local.getUTCDate()) + '/' + p2(local.getUTCMonth() + 1) + ' ' + p2(local.getUTCHours()) + ':' + p2(local.getUTCMinutes());
  assert.equal((await rows())[3], 'iPhone · ' + when);
  assert.equal(await page.textContent('#f-message'), en['settings.far.paired'].replace('{name}', 'iPhone'));
  assert.deepEqual([await page.evaluate(() => document.getElementById('s-pin').value), await page.evaluate(() => settingsForm.unsaved)], ['99887766', true],
    'the typed PIN stays');

  // The prompt names the phone and when it was paired.
  await page.click('#f-phones li:nth-child(3) button');
  await page.waitForFunction(() => document.querySelectorAll('#f-phones li').length === 3);
  assert.deepEqual(fake.calls.filter((c) => c.path === 'remote/remove').map((c) => c.body), [{ id: 'cbcdefghijklmnopqrstuvwxyz' }]);
  assert.equal(page.dialogs[0], en['settings.far.removeConfirm'].replace('{name}', 'Android').replace('{time}', '05/03 10:00:40'));
  assert.equal(await page.evaluate(() => document.getElementById('s-pin').value), '', 'the refill drops the typed PIN');
  assert.deepEqual(await rows(), ['Android · 05/03 10:00', 'Tablet · 01/02 10:00', 'iPhone · ' + when], 'no twin left: minutes');
  fake.answers['POST /api/remote/remove'] = { status: 500, body: { error: 'storage' } };
  await page.click('#f-phones li:first-child button');
  await page.waitForFunction(() => document.getElementById('f-message').textContent !== '' && document.getElementById('f-message').textContent.indexOf('iPhone') < 0);
  assert.equal(await page.evaluate(() => document.getElementById('f-message').textContent), en['far.error.storage']);
  await done(page);
});

test('a phone sees the form read-only with fewer sections', opts, async () => {
  const page = await openSettings((f) => { f.view = true; f.config.notify.zalo.enabled = true; });
  const got = await page.evaluate(() => ({
    locked: !document.getElementById('settings-locked').hidden,
    hidden: ['x-panel', 'a-panel', 'w-box', 'n-lang-box', 'n-reports', 'n-zalo-setup', 'n-mail-setup'].filter(function (id) { return document.getElementById(id).hidden; }),
    enabled: [].filter.call(document.querySelectorAll('#settings-form input, #settings-form select, #settings-form button'), function (e) { return !e.disabled; }).map(function (e) { return e.id || e.name; }),
    zalo: document.getElementById('n-zalo-on').checked, unsaved: settingsForm.unsaved,
  }));
  assert.equal(got.locked, true);
  assert.deepEqual(got.hidden, ['x-panel', 'a-panel', 'w-box', 'n-lang-box', 'n-reports', 'n-zalo-setup', 'n-mail-setup']);
  assert.deepEqual(got.enabled, [], 'nothing can be changed');
  assert.equal(got.zalo, true, 'the switches show');
  await setBox(page, 's-retention', '55');
  assert.equal(await page.evaluate(() => settingsForm.unsaved), false, 'a phone never has unsaved changes');
  await done(page);
});

test('every field the agent may refuse has its words, and its box exists', opts, async () => {
  const page = await openSettings();
  const got = await page.evaluate(() => Object.keys(settingsForm.FIELD_BOX).map(function (f) { return [f, !!document.getElementById(settingsForm.FIELD_BOX[f]), core.has('settings.error.' + f)]; }));
  assert.equal(got.length, 35);
  for (const [f, box, words] of got) assert.deepEqual([box, words], [true, true], f);
  const generic = await page.evaluate(() => [settingsForm.settingsError({ status: 500, data: { error: 'storage' } }), settingsForm.settingsError({ status: 0, data: {} }),
    settingsForm.settingsError({ data: { error: 'invalid', field: 'no.such' } }), settingsForm.settingsError({ data: { error: 'invalid', field: 'file' } })]);
  assert.deepEqual(generic, [en['settings.error.generic'], en['settings.error.generic'], en['settings.error.generic'], en['settings.error.file']]);
  await done(page);
});
