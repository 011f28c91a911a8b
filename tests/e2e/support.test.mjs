// The support view and the support file in a real browser against the
// stand-in agent (tests/peers/fake-orvane.mjs, started in this process).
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
  fake = await startFake().listen();
  browser = await openBrowser({ timezoneId: 'Asia/Ho_Chi_Minh' });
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

async function openSupport(setup) {
  fake.config = defaultConfig(fake.port);
  fake.secrets = {};
  fake.view = false;
  fake.statePatch = {};
  fake.frames = [];
  fake.discharges = [];
  if (setup) setup(fake);
  fake.calls.length = 0;
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.problems = problems;
  await page.goto(fake.url + '#support');
  await page.waitForFunction(() => window.link && link.state && settingsForm.settings && overview.access && !document.body.classList.contains('booting'));
  return page;
}

async function done(page) {
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'CSP violations');
  assert.deepEqual(page.problems, [], 'page errors');
  await page.close();
}

test('the checks behind contact links', opts, async () => {
  const page = await openSupport();
  const cases = [
    // [function, input, result]
    ['phoneDigits', '(028) 3822-1234', '02838221234'],
    ['phoneDigits', '+84 90 123 4567', '+84901234567'],
    ['phoneDigits', '12345', ''],
    ['phoneDigits', '0903 12a 456', ''],
    ['phoneDigits', '1234567890123456789012345', ''],
    ['phoneDigits', '((( )))', ''],
    ['mailOf', 'dealer@example.vn', 'dealer@example.vn'],
    ['mailOf', 'a b@example.vn', ''],
    ['mailOf', '<a@b.vn>', ''],
    ['mailOf', 'nobody', ''],
    ['siteOf', 'https://example.vn', 'https://example.vn/'],
    ['siteOf', 'http://example.vn', ''],
    ['siteOf', 'https://user@example.vn', ''],
    ['siteOf', 'https://user:pw@example.vn', ''],
    ['siteOf', 'javascript:alert(1)', ''],
    ['siteOf', 'example.vn', ''],
  ];
  for (const [fn, input, want] of cases) {
    assert.equal(await page.evaluate(([f, i]) => supportView[f](i), [fn, input]), want, fn + '(' + input + ')');
  }
  await done(page);
});

test('the contact cards show only what checks out, or the empty line', opts, async () => {
  const cases = [
    // [name, brand file, dealer card, view access, expected cards [title, name, [[label, text, href]...]], empty line key]
    ['nothing known here', {}, {}, false, [], 'support.empty.full'],
    ['nothing known on a phone', {}, {}, true, [], 'support.empty.view'],
    ['a dealer with every row', {}, { name: 'Minh Phát', phone: '(028) 3822-1234', zalo: '+84 90 123 4567', email: 'minh@example.vn', note: 'Mon–Sat' }, false,
      [['support.dealer', 'Minh Phát', [['support.phone', '(028) 3822-1234', 'tel:02838221234'], ['support.zalo', '+84 90 123 4567', 'https://zalo.me/84901234567'],
        ['support.email', 'minh@example.vn', 'mailto:minh@example.vn'], ['support.note', 'Mon–Sat', null]]]], ''],
    ['rows that do not check out are left out', {}, { name: 'X', phone: '12345', email: 'not mail' }, false, [['support.dealer', 'X', []]], ''],
    ['a note alone still makes a card', {}, { note: 'Call after 8' }, false, [['support.dealer', '', [['support.note', 'Call after 8', null]]]], ''],
    ['the maker first, with its site and hours', { name: 'Orvane', website: 'https://orvane.example', hours: '8–17', phone: 'call us' }, { name: 'D' }, false,
      [['support.brand', 'Orvane', [['support.website', 'https://orvane.example', 'https://orvane.example/'], ['support.hours', '8–17', null]]],
        ['support.dealer', 'D', []]], ''],
    ['a plain web site is no link', { name: 'Orvane', website: 'http://orvane.example' }, {}, false, [['support.brand', 'Orvane', []]], ''],
  ];
  for (const [name, brand, dealer, view, cards, empty] of cases) {
    const page = await openSupport((f) => { Object.assign(f.config.support, dealer); f.view = view; });
    const got = await page.evaluate((b) => {
      supportView.brand = b;
      supportView.renderSupport();
      return {
        cards: [].map.call(document.querySelectorAll('#sup-contacts .contact'), function (c) {
          var name = c.querySelector('.contact-name');
          var rows = [].map.call(c.querySelectorAll('dt'), function (dt) {
            var dd = dt.nextElementSibling, a = dd.querySelector('a');
            return [dt.textContent, dd.textContent, a ? a.href : null, a && a.target ? a.target + '|' + a.rel : ''];
          });
          return [c.querySelector('h3').textContent, name ? name.textContent : '', rows];
        }),
        empty: document.getElementById('sup-empty').hidden ? '' : document.getElementById('sup-empty').textContent,
      };
    }, brand);
    const want = cards.map(([title, n, rows]) => [en[title], n, rows.map(([l, v, h]) => [en[l], v, h, h && h.startsWith('https:') ? '_blank|noopener noreferrer' : ''])]);
    assert.deepEqual(got.cards, want, name);
    assert.equal(got.empty, empty ? en[empty] : '', name);
    await done(page);
  }
});

test('the device, the warranty rows and the raw exchanges', opts, async () => {
  const page = await openSupport((f) => {
    f.statePatch = {
      ups: { info: { company: 'ORVANE', model: '', version: 'V1.2' }, rating: { voltage: 220, current: 0, batteryVoltage: 24, frequency: 50 } },
      warranty: { upsEnds: '2026-03-05', upsDaysLeft: 0, batteryEnds: '2026-03-06', batteryDaysLeft: 1, replaceOn: '2024-01-01', replaceDaysLeft: -400, replaceMonths: 36 },
    };
    f.frames = [{ time: '2026-03-05T08:04:09+07:00', index: 3, length: 64, reply: '(229.8 229.8 230.1 025 50.0 2.25 30.5 00001001' },
      { time: '2026-03-05T08:04:11.5+07:00', index: 13, length: 128, error: 'timeout' }];
  });
  const about = await page.evaluate(() => [].map.call(document.querySelectorAll('#about dt'), function (dt) { return [dt.textContent, dt.nextElementSibling.textContent]; }));
  assert.deepEqual(about, [
    [en['about.version'], 'Orvane UPS 0.0.0-fake'], [en['about.model'], 'ORVANE'], [en['about.firmware'], 'V1.2'],
    [en['about.rating'], en['about.ratingValue'].replace('{v}', '220').replace('{a}', '–').replace('{b}', '24').replace('{f}', '50')],
    [en['about.chosen'], en['about.chosenNone']], [en['about.data'], fake.dataDir],
  ]);
  const rows = await page.evaluate(() => [].map.call(document.querySelectorAll('#warranty-list dd'), function (dd) { return dd.textContent; }));
  assert.deepEqual(rows, [en['warranty.ups.today'].replace('{date}', '05/03/2026'), en['warranty.battery.left.one'].replace('{date}', '06/03/2026'),
    en['warranty.replace.passed'].replace('{date}', '01/01/2024')]);
  assert.equal(await page.evaluate(() => document.getElementById('sup-raw-panel').hidden), false);
  await page.click('#sup-raw-details summary');
  await page.waitForFunction(() => document.getElementById('sup-raw').textContent !== '');
  const raw = await page.evaluate(() => document.getElementById('sup-raw').textContent.split('\n'));
  assert.deepEqual(raw, ['08:04:09  0x03 len  64  (229.8 229.8 230.1 025 50.0 2.25 30.5 00001001', '08:04:11  0x0d len 128  ' + en['support.raw.error'] + ': timeout']);
  fake.frames = [];
  await page.click('#sup-raw-reload');
  await page.waitForFunction((w) => document.getElementById('sup-raw').textContent === w, en['support.raw.none']);
  fake.statePatch = { warranty: { upsEnds: null, batteryEnds: null, replaceOn: null } };
  fake.bump();
  await page.waitForFunction(() => document.getElementById('sup-warranty').hidden);
  await done(page);
});

async function supportFile(page) {
  const downloadP = page.waitForEvent('download');
  await page.click('#sup-download');
  const download = await downloadP;
  const text = (await download.createReadStream().then((s) => s.toArray())).map(String).join('');
  await page.waitForFunction(() => !document.getElementById('sup-download').disabled);
  return { name: download.suggestedFilename(), text };
}

test('the support file of this computer: every part, nothing secret', opts, async () => {
  const page = await openSupport((f) => {
    f.secrets = { zaloToken: 'SECRET-ZALO-TOKEN', mailPassword: 'SECRET-MAIL-PASSWORD' };
    f.config.notify.zalo = { enabled: true, recipients: [{ id: '998877', name: 'Recipient Name' }] };
    f.config.notify.email = { enabled: false, host: 'mail.example.vn', port: 587, user: 'owner@example.vn', from: 'owner@example.vn', to: ['boss@example.vn'] };
    f.config.support = { name: 'Dealer Name', phone: '0901234567', zalo: '', email: 'dealer@example.vn', note: '' };
    f.config.pinHash = 'pbkdf2-sha256$200000$fake$12345678';
    f.notifyStatus.zalo = { ready: true, pending: 2, lastOk: '2026-03-05T08:00:00+07:00', lastError: 'network', lastErrorAt: '2026-03-05T08:30:00+07:00' };
    f.discharges = [{ start: '2026-03-04T10:00:00+07:00', seconds: 300, loadPercent: 25, fromPercent: 100, toPercent: 80, expectedDrop: 18, minCellVolts: 1.95, reachedLow: true }];
    f.frames = [{ time: '2026-03-05T08:04:09+07:00', index: 3, length: 64, reply: '(229.8 ...' }];
    f.note('settings_changed', 'changed');
  });
  // The agent's clock says 5 March 2026.
  await page.evaluate(() => { link.offset = new Date(2026, 2, 5, 23, 30, 0).getTime() - Date.now(); });
  const { name, text } = await supportFile(page);
  assert.equal(name, 'orvane-ups-support-2026-03-05.txt');
  assert.ok(text.startsWith('\ufeff' + en['support.file.title'] + '\r\n'), text.slice(0, 60));
  assert.ok(text.endsWith('\r\n') && !/[^\r]\n/.test(text), 'CR LF line ends');
  const lines = text.slice(1).split('\r\n');
  assert.match(lines[1], /^Made on 2026-03-05 23:3\d:\d\d$/);
  const headings = lines.filter((l) => l.startsWith('== '));
  assert.deepEqual(headings, ['support.file.link', 'support.device', 'support.file.reading', 'support.file.protect', 'support.file.battery',
    'support.file.notify', 'support.file.runs', 'support.file.raw', 'support.file.events'].map((k) => '== ' + en[k] + ' =='));
  for (const want of [
    en['about.version'] + ': Orvane UPS 0.0.0-fake',
    'access: full, simulator, dry-run forced',
    'link: ok',
    en['about.rating'] + ': 220 V, 3 A, 24 V, 50 Hz',
    'fits the rating: KL1000, KS1500',
    'input: 229.8 V (fault 229.8 V), 50 Hz',
    'output: 230.1 V, load 25 %',
    'battery: 27 V, 2.25 V/cell x 12, about 100 %',
    'temperature: 30.5 C',
    'not reported: ' + en['support.file.none'],
    'flags: standbyType, beeperOn',
    'phase: idle',
    'age in months: ' + en['support.file.none'],
    'zalo: on, ready=true, waiting=2, last delivered 2026-03-05 08:00:00, last failure network at 2026-03-05 08:30:00',
    'telegram: off, ready=false, waiting=0',
    'email: off, ready=false, waiting=0',
    '2026-03-04 10:00:00  300 s, load 25 %, 100 % -> 80 %, expected drop 18, lowest 1.95 V/cell, reached low',
    '08:04:09  0x03 len  64  (229.8 ...',
  ]) assert.ok(lines.includes(want), 'missing line: ' + want);
  assert.ok(lines.some((l) => /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  /.test(l) && l.includes(en['event.settings_changed'])), 'events are worded as on screen');
  for (const secret of ['SECRET-ZALO-TOKEN', 'SECRET-MAIL-PASSWORD', 'Recipient Name', '998877', 'owner@example.vn', 'boss@example.vn', 'Dealer Name',
    'dealer@example.vn', '0901234567', '12345678', 'mail.example.vn']) {
    assert.ok(!text.includes(secret), 'the file holds ' + secret);
  }
  await done(page);
});

test('the support file of a phone has no raw part and no delivery status', opts, async () => {
  const page = await openSupport((f) => { f.view = true; f.config.notify.telegram.enabled = true; f.frames = [{ time: '2026-03-05T08:04:09+07:00', index: 3, length: 64, reply: 'x' }]; });
  assert.equal(await page.evaluate(() => document.getElementById('sup-raw-panel').hidden), true, 'no raw panel on a phone');
  const { text } = await supportFile(page);
  const lines = text.slice(1).split('\r\n');
  assert.ok(!lines.includes('== ' + en['support.file.raw'] + ' =='));
  assert.ok(lines.includes('access: view, simulator, dry-run forced'));
  assert.deepEqual(lines.filter((l) => /^(zalo|telegram|email): /.test(l)), ['zalo: off', 'telegram: on', 'email: off']);
  assert.ok(!fake.calls.some((c) => c.path === 'raw' || c.path === 'notify'), 'a phone asks for neither');
  assert.ok(lines.includes(en['support.file.none']), 'the runs part says none');
  await done(page);
});

test('licenses.txt names every component with its licence', opts, async () => {
  const text = readFileSync(join(webDir, 'licenses.txt'), 'utf8');
  const sections = text.split('='.repeat(78) + '\n').slice(1);
  assert.ok(sections.length >= 1);
  const three = sections.find((s) => s.startsWith('three.js r170'));
  assert.ok(three, 'three.js r170 has its section');
  assert.match(three, /The MIT License/);
  assert.match(three, /Copyright © 2010-2024 three.js authors/);
  for (const s of sections) assert.match(s.split('\n')[1], /^https?:\/\//, 'each section gives its web address: ' + s.split('\n')[0]);
  const page = await openSupport();
  assert.equal(await page.getAttribute('#sup-licenses', 'href'), 'licenses.txt');
  assert.equal(await page.getAttribute('#sup-licenses', 'target'), '_blank');
  await done(page);
});

test('under a coarse pointer every link of the support view is tall enough to touch', opts, async () => {
  const phone = await openBrowser({ viewport: { width: 390, height: 844 }, touch: true });
  try {
    fake.config = defaultConfig(fake.port);
    fake.config.support = { name: 'Dealer', phone: '028 3822 1234', zalo: '0901234567', email: 'shop@example.com', note: '' };
    fake.view = false;
    fake.statePatch = {};
    const page = await phone.context.newPage();
    await page.goto(fake.url + '#support');
    await page.waitForFunction(() => window.link && link.state && settingsForm.settings && !document.body.classList.contains('booting'));
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true, 'the phone has a coarse pointer');
    const links = await page.$$eval('#view-support a', (as) => as.filter((a) => a.getClientRects().length > 0)
      .map((a) => [a.id || a.getAttribute('href'), Math.round(a.getBoundingClientRect().height)]));
    assert.ok(links.some(([id]) => id === 'sup-licenses'), JSON.stringify(links));
    assert.deepEqual(links.filter(([, h]) => h < 44), [], 'links under 44 px');
  } finally {
    await phone.close();
  }
});
