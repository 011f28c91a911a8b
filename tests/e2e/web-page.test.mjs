// The page's own logic in a real browser: the web app is served from a small
// loopback file server under the dashboard's Content-Security-Policy, without
// an agent; the cases feed documents straight into the page's functions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserMissing, openBrowser, watchedPage, serveWeb } from './browser.mjs';

const missing = await browserMissing();
let browser, server, page, problems;

before(async () => {
  if (missing) throw new Error(missing);
  server = await serveWeb();
  browser = await openBrowser({ viewport: { width: 1280, height: 900 } });
  ({ page, problems } = await watchedPage(browser.context));
  await page.goto(server.url);
  await page.waitForFunction(() => typeof link === 'object' && core.text['nav.overview'] && !document.getElementById('old-browser'));
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const opts = { timeout: 60000 };
const lang = (l) => page.evaluate((x) => shell.setLang(x), l);

test('the page starts under the CSP without errors and says the agent is not running', opts, async () => {
  await page.waitForFunction(() => document.getElementById('status-main').textContent !== '', null, { timeout: 15000 });
  const s = await page.evaluate(() => ({
    title: document.getElementById('status-title').textContent,
    want: core.t('status.agent.title'),
    tone: document.getElementById('hero').getAttribute('data-tone'),
    stale: document.getElementById('note-stale').hidden,
    booting: document.body.classList.contains('booting'),
    lang: document.documentElement.lang,
    nav: document.querySelector('#nav a[data-view="overview"]').getAttribute('aria-current'),
    violations: window.__violations,
  }));
  assert.equal(s.title.replace(/\s+/g, ' ').trim(), s.want.replace(/\s+/g, ' ').trim());
  assert.equal(s.tone, 'off');
  assert.equal(s.stale, true, 'no stale note before any state');
  assert.equal(s.booting, false);
  assert.equal(s.lang, 'vi');
  assert.equal(s.nav, 'page');
  assert.deepEqual(s.violations, []);
  assert.deepEqual(problems, []);
});

test('numbers, durations and clock texts follow each language', opts, async () => {
  const cases = [
    // [language, expression, expected as an expression over the catalog]
    ['en', 'core.duration(90)', "core.t('dur.min.one',{n:'1'})+' '+core.t('dur.sec.other',{n:'30'})"],
    ['en', 'core.duration(59.5)', "core.t('dur.min.one',{n:'1'})"],
    ['en', 'core.duration(-3)', "core.t('dur.sec.other',{n:'0'})"],
    ['en', 'core.duration(3661)', "[core.t('dur.hour.one',{n:'1'}),core.t('dur.min.one',{n:'1'}),core.t('dur.sec.one',{n:'1'})].join(' ')"],
    ['en', 'core.duration(7200)', "core.t('dur.hour.other',{n:'2'})"],
    ['vi', 'core.duration(60)', "core.t('dur.min.other',{n:'1'})"],
    ['vi', "core.plural('dur.min', 1000)", "core.t('dur.min.other',{n:'1.000'})"],
    ['en', "core.plural('dur.min', 1000)", "core.t('dur.min.other',{n:'1,000'})"],
    ['en', 'core.clock(1)', "'00:01'"],
    ['en', 'core.clock(252000)', "'04:12'"],
    ['en', 'core.clock(3600000)', "'1:00:00'"],
    ['en', 'core.clock(-5)', "'00:00'"],
    ['vi', 'core.fmt(1234.5, 1)', "'1.234,5'"],
    ['en', 'core.fmt(1234.5, 1)', "'1,234.5'"],
    ['en', 'core.fmt(2)', "'2.0'"],
    ['vi', 'core.ddmm(new Date(2026, 2, 5, 23, 59))', "'05/03'"],
    ['en', 'core.ddmm(new Date(2026, 2, 5))', "'05/03'"],
    ['en', 'core.hhmmss(new Date(2026, 2, 5, 0, 4, 9))', "'00:04:09'"],
    ['en', "core.dayText('2026-03-05')", "'05/03/2026'"],
    ['en', "core.dayText('soon')", "'soon'"],
    ['en', "core.dayText('')", "''"],
    ['en', "core.stamp(new Date(2026, 10, 14, 8, 5, 9))", "'2026-11-14 08:05:09'"],
    ['en', "core.parseTime('2026-12-15T10:00:00.123456789+07:00')", 'Date.UTC(2026, 11, 15, 3, 0, 0, 123)'],
    ['en', "core.parseTime('2026-12-15T03:00:00Z')", 'Date.UTC(2026, 11, 15, 3, 0, 0)'],
    ['en', "isNaN(core.parseTime('yesterday'))", 'true'],
    ['en', "core.t('no.such.key')", "'no.such.key'"],
    ['en', "core.t('alerts.item', {value: 'x'})", "core.t('alerts.item').replace('{value}', 'x')"],
    ['en', "core.notifyError('network', 'telegram')", "core.t('notify.error.telegram.network')"],
    ['en', "core.notifyError('network', 'zalo')", "core.t('notify.error.network')"],
    ['en', "core.notifyError('weird', 'zalo')", "core.t('notify.error.other', {code: 'weird'})"],
  ];
  for (const [l, expr, want] of cases) {
    await lang(l);
    const [got, exp] = await page.evaluate(([a, b]) => [eval(a), eval(b)], [expr, want]);
    assert.equal(got, exp, l + ': ' + expr);
  }
});

// A state document as the dashboard server writes it, with parts replaced.
const baseState = `({
  now: new Date(Date.now()).toISOString(), link: 'ok',
  ups: { time: new Date().toISOString(), state: 'online',
    status: { inputVoltage: 230, inputFaultVoltage: 230, outputVoltage: 230, loadPercent: 25, frequency: 50, batteryVoltage: 2.25,
      temperature: 30, flags: { utilityFail: false, batteryLow: false, bypassActive: false, upsFailed: false, standbyType: true,
        testInProgress: false, shutdownActive: false, beeperOn: true } },
    battery: { cellVoltage: 2.25, bankVoltage: 27, cells: 12, chargePercent: 100 },
    rating: { voltage: 220, current: 3, batteryVoltage: 24, frequency: 50 }, info: { company: '', model: '', version: '' } },
  protect: { policy: { enabled: true, onBatterySeconds: 300, onLowBattery: true, graceSeconds: 60, action: 'shutdown', dryRun: false,
    outageNotice: true, noticeRepeatSeconds: 0, cutOutput: false, cutDelayMinutes: 2, restoreMinutes: 0 }, phase: 'idle' },
  agent: { version: '1.0.0', access: 'full', demo: false, dryRunForced: false, lan: false },
  runtime: { seconds: 1720, capped: false, assumed: false }, batteryMonths: null, model: null, suggested: [], upcoming: null,
  update: null, alerts: [], warranty: { replaceMonths: 36 } })`;

// Deep-merges a patch into the base state inside the page.
const withState = `function withState(patch) {
  var s = ${baseState};
  (function merge(a, b) { Object.keys(b).forEach(function (k) {
    if (b[k] && typeof b[k] === 'object' && !Array.isArray(b[k]) && a[k] && typeof a[k] === 'object') merge(a[k], b[k]);
    else a[k] = b[k]; }); })(s, patch);
  return s; }`;

test('the hero words every protection and link situation', opts, async () => {
  await lang('en');
  const soon = 'new Date(Date.now() + 60000).toISOString()';
  const later = 'new Date(Date.now() + 7200000).toISOString()';
  const cases = [
    // [name, patch, title key, sentence (expression), countdown label key or '', tone]
    ['armed on mains', '{}', 'status.online.title',
      "core.t('status.online.both.shutdown', {time: core.duration(300), grace: core.duration(60), low: core.duration(10)})", '', 'ok'],
    ['hibernate on the timer only', "{protect:{policy:{onLowBattery:false, action:'hibernate'}}}", 'status.online.title',
      "core.t('status.online.timer.hibernate', {time: core.duration(300), grace: core.duration(60)})", '', 'ok'],
    ['action none counts as off even with the timer', "{protect:{policy:{action:'none'}}}", 'status.online.off.title', "core.t('status.online.off.sub')", '', 'warn'],
    ['mains alert', "{alerts:[{kind:'input_low', since: new Date().toISOString(), value: 190}]}", 'status.online.unusual.title',
      "core.t('status.online.both.shutdown', {time: core.duration(300), grace: core.duration(60), low: core.duration(10)})", '', 'warn'],
    ['connecting', "{link:'connecting', ups:null}", 'status.connecting.title', "core.t('status.connecting.sub')", '', 'off'],
    ['held by another program', "{link:'lost', code:'busy'}", 'status.lost.title', "core.t('status.lost.busy')", '', 'off'],
    ['fault', "{ups:{state:'fault'}}", 'status.fault.title', "core.t('status.fault.sub')", '', 'bad'],
    ['outage with the timer running', `{protect:{phase:'on_battery', deadline:${soon}}, ups:{status:{flags:{utilityFail:true}}}}`,
      'status.battery.title', "''", 'count.shutdown', 'warn'],
    // A countdown that ends after the battery's estimate (29 minutes here).
    ['the timer ends after the estimate, low trigger on', `{protect:{phase:'on_battery', deadline:${later}}, ups:{status:{flags:{utilityFail:true}}}}`,
      'status.battery.title', "core.t('status.battery.lowFirst.shutdown', {runtime: '29 minutes', time: core.hhmm(core.parseTime(s.protect.deadline))})", '', 'warn'],
    ['the timer ends after the estimate, low trigger off', `{protect:{phase:'on_battery', deadline:${later}, policy:{onLowBattery:false}}, ups:{status:{flags:{utilityFail:true}}}}`,
      'status.battery.title', "core.t('status.battery.outlast', {runtime: '29 minutes'})", 'count.shutdown', 'bad'],
    ['an estimate that is only a lower bound leaves the countdown', `{protect:{phase:'on_battery', deadline:${later}}, ups:{status:{flags:{utilityFail:true}}}, runtime:{seconds:1720, capped:true}}`,
      'status.battery.title', "''", 'count.shutdown', 'warn'],
    ['outage postponed, low trigger on', "{protect:{phase:'on_battery', postponed:'timer'}, ups:{status:{flags:{utilityFail:true}}}}",
      'status.battery.title', "core.t('status.postponed.timer')", '', 'warn'],
    ['outage postponed, low trigger off', "{protect:{phase:'on_battery', postponed:'timer', policy:{onLowBattery:false}}, ups:{status:{flags:{utilityFail:true}}}}",
      'status.battery.title', "core.t('status.postponed.all')", '', 'warn'],
    ['low battery', "{protect:{phase:'on_battery', policy:{onBatterySeconds:0}}, ups:{status:{flags:{utilityFail:true, batteryLow:true}}}}",
      'status.low.title', "core.t('status.battery.lowOnly.shutdown')", '', 'bad'],
    ['link lost in an outage, low trigger only', `{link:'lost', protect:{phase:'on_battery', linkLostDeadline:${soon}, policy:{onBatterySeconds:0}}}`,
      'status.lost.title', "core.t('status.lost.fallback.shutdown', {time: core.hhmmss(core.parseTime(s.protect.linkLostDeadline))})", 'count.shutdown', 'warn'],
    ['link lost in an outage, nothing to count to', "{link:'lost', protect:{phase:'on_battery', policy:{onBatterySeconds:0}}}",
      'status.lost.title', "core.t('status.lost.outage.none')", '', 'warn'],
    ['countdown on low battery', `{protect:{phase:'grace', reason:'battery_low', deadline:${soon}}}`,
      'status.grace.title.shutdown', "core.t('status.grace.battery_low')", 'count.shutdown', 'bad'],
    // After a dry run's action the outage goes on, as the log tells it.
    ['done in a dry run, the log not read yet', "{protect:{phase:'done', reason:'manual', policy:{dryRun:true}}}", 'status.battery.title',
      "core.t('status.done.dry') + ' ' + core.t('status.dry.battery', {charge: core.t('bat.pct', {n: '100'}), runtime: '29 minutes'})", '', 'warn'],
    ['a dry run\'s hibernation, the battery near empty', "{protect:{phase:'done', reason:'battery_low', policy:{action:'hibernate'}}, ups:{status:{flags:{utilityFail:true, batteryLow:true}}, battery:{chargePercent:3}}, runtime:{seconds:50}}",
      'status.low.title', "core.t('status.dry.acted.hibernate', {time: core.hhmm(at)}) + ' ' + core.t('status.dry.battery', {charge: core.t('bat.pct', {n: '3'}), runtime: 'under a minute'}) + ' ' + core.t('status.dry.empty')",
      '', 'bad', "[{time: new Date(at).toISOString(), kind: 'action_hibernate', detail: 'battery_low (dry-run)'}]"],
    ['a short estimate alone is near empty too', "{protect:{phase:'done', reason:'on_battery_timeout'}, ups:{status:{flags:{utilityFail:true}}, battery:{chargePercent:12}}, runtime:{seconds:119}}",
      'status.low.title', "core.t('status.dry.acted.shutdown', {time: core.hhmm(at)}) + ' ' + core.t('status.dry.battery', {charge: core.t('bat.pct', {n: '12'}), runtime: '2 minutes'}) + ' ' + core.t('status.dry.empty')",
      '', 'bad', "[{time: new Date(at).toISOString(), kind: 'action_shutdown', detail: 'on_battery_timeout (dry-run)'}]"],
    ['the log tells a real action although the policy is a dry run now', "{protect:{phase:'done', reason:'manual', policy:{dryRun:true}}}", 'status.done.title.shutdown', "''", '', 'bad',
      "[{time: new Date(at).toISOString(), kind: 'action_shutdown', detail: 'manual'}]"],
    ['done, cut not yet in the log', "{protect:{phase:'done', reason:'manual', policy:{cutOutput:true, cutDelayMinutes:3}}}",
      'status.done.title.shutdown', "core.t('status.done.cut', {delay: '3'})", '', 'bad'],
    // After an outage: whether the battery could carry the computer through
    // the time on battery and the countdown (300 s and 60 s here).
    ['drained by an outage, mains back', "{ups:{battery:{chargePercent:0, cellVoltage:1.78}}, runtime:{seconds:12}}", 'status.limited.title',
      "core.t('status.limited.sub', {charge: core.t('bat.pct', {n: '0'}), runtime: 'under a minute'})", '', 'warn'],
    ['charge just below the low-battery level', "{ups:{battery:{chargePercent:29}}, runtime:{seconds:1200}}", 'status.limited.title',
      "core.t('status.limited.sub', {charge: core.t('bat.pct', {n: '29'}), runtime: '20 minutes'})", '', 'warn'],
    ['charge at the level and run time enough: the old rules', "{ups:{battery:{chargePercent:30}}, runtime:{seconds:361}}", 'status.online.title',
      "core.t('status.online.both.shutdown', {time: core.duration(300), grace: core.duration(60), low: core.duration(10)})", '', 'ok'],
    ['run time just short of the timer and its countdown', "{ups:{battery:{chargePercent:80}}, runtime:{seconds:359}}", 'status.limited.title',
      "core.t('status.limited.sub', {charge: core.t('bat.pct', {n: '80'}), runtime: '6 minutes'})", '', 'warn'],
    ['run time of the timer and its countdown exactly', "{ups:{battery:{chargePercent:80}}, runtime:{seconds:360}}", 'status.online.title',
      "core.t('status.online.both.shutdown', {time: core.duration(300), grace: core.duration(60), low: core.duration(10)})", '', 'ok'],
    ['even a full battery cannot last the timer and its countdown', "{runtime:{seconds:200}}", 'status.limited.title',
      "core.t('status.limited.full', {runtime: '3 minutes', time: core.duration(300), grace: core.duration(60)})", '', 'warn'],
    ['low-battery trigger alone: a run time beyond its warning', "{protect:{policy:{onBatterySeconds:0}}, ups:{battery:{chargePercent:80}}, runtime:{seconds:200}}",
      'status.online.title', "core.t('status.online.low.shutdown', {low: core.duration(10)})", '', 'ok'],
    ['an estimate at its upper bound is no short one', "{ups:{battery:{chargePercent:80}}, runtime:{seconds:200, capped:true}}", 'status.online.title',
      "core.t('status.online.both.shutdown', {time: core.duration(300), grace: core.duration(60), low: core.duration(10)})", '', 'ok'],
    ['no estimate and a low charge', "{ups:{battery:{chargePercent:10}}, runtime:null}", 'status.limited.title',
      "core.t('status.limited.charge', {charge: core.t('bat.pct', {n: '10'})})", '', 'warn'],
    ['the UPS calls its battery low on mains', "{ups:{status:{flags:{batteryLow:true}}, battery:{chargePercent:60}}, runtime:{seconds:900}}", 'status.limited.title',
      "core.t('status.limited.sub', {charge: core.t('bat.pct', {n: '60'}), runtime: '15 minutes'})", '', 'warn'],
    ['protection off says so before a drained battery', "{protect:{policy:{enabled:false}}, ups:{battery:{chargePercent:0}}, runtime:{seconds:0}}",
      'status.online.off.title', "core.t('status.online.off.sub')", '', 'warn'],
  ];
  for (const [name, patch, title, sub, label, tone, events] of cases) {
    const got = await page.evaluate(([w, p, sb, tk, lk, ev]) => {
      eval(w); // defines withState
      var s = withState(eval('(' + p + ')'));
      var at = Date.now() - 120000; // when a logged action came
      eventLog.events = ev ? eval(ev) : [];
      var st = overview.statusOf(s);
      return { title: st.title, wantTitle: core.t(tk), sub: st.sub, wantSub: eval(sb), label: st.label, wantLabel: lk ? core.t(lk) : '', tone: st.tone, deadline: st.deadline };
    }, [withState, patch, sub, title, label, events]);
    assert.equal(got.title, got.wantTitle, name + ': title');
    assert.equal(got.sub, got.wantSub, name + ': sentence');
    assert.equal(got.label, got.wantLabel, name + ': countdown');
    assert.equal(got.tone, tone, name + ': tone');
    assert.equal(got.deadline > 0, !!label, name + ': deadline');
  }
  const skipped = await page.evaluate((w) => {
    eval(w);
    var s = withState({ protect: { phase: 'done', reason: 'battery_low', outageSince: new Date(Date.now() - 60000).toISOString(), policy: { cutOutput: true } } });
    eventLog.events = [{ time: new Date().toISOString(), kind: 'ups_output_cut_skipped', detail: 'battery_low' }];
    var got = overview.statusOf(s).sub;
    eventLog.events = [];
    return [got, core.t('status.done.skipped.battery_low')];
  }, withState);
  assert.equal(skipped[0], skipped[1], 'a skipped cut is read from the event log');
});

test('a state drawn on the page shows the countdown, the notes and the headline parts', opts, async () => {
  await lang('en');
  const got = await page.evaluate((w) => {
    eval(w);
    link.receive(withState({ agent: { demo: true }, protect: { phase: 'grace', reason: 'on_battery_timeout', deadline: new Date(Date.now() + 95000).toISOString() },
      ups: { status: { flags: { utilityFail: true } } } }));
    var r = {
      countdown: !document.getElementById('countdown').hidden,
      num: document.getElementById('count-num').textContent,
      postpone: !document.getElementById('postpone').hidden,
      demo: !document.getElementById('note-demo').hidden,
      restore: !document.getElementById('sim-restore').hidden,
      cut: !document.getElementById('sim-cut').hidden,
      dry: !document.getElementById('note-dry').hidden,
      kicker: document.getElementById('status-kicker').textContent,
      main: document.getElementById('status-main').textContent,
      ticking: !!overview.ticker,
    };
    overview.setStatus('ok', 'i-ok', 'All is well. This computer is protected.', '');
    r.k2 = document.getElementById('status-kicker').textContent;
    r.m2 = document.getElementById('status-main').textContent;
    overview.setStatus('ok', 'i-ok', 'Only one sentence here', '');
    r.k3 = document.getElementById('status-kicker').textContent;
    r.m3 = document.getElementById('status-main').textContent;
    link.receive(withState({}));
    r.after = !document.getElementById('countdown').hidden || !!overview.ticker;
    return r;
  }, withState);
  assert.equal(got.countdown, true);
  assert.match(got.num, /^01:3[45]$/);
  assert.equal(got.postpone, true);
  assert.equal(got.demo, true);
  assert.equal(got.restore, true);
  assert.equal(got.cut, false);
  assert.equal(got.dry, false, 'the demonstration note already says it');
  assert.equal(got.ticking, true);
  assert.equal(got.k2, 'All is well. ');
  assert.equal(got.m2, 'This computer is protected.');
  assert.equal(got.k3, '');
  assert.equal(got.m3, 'Only one sentence here');
  assert.equal(got.after, false, 'the countdown and its timer stop with the next state');
});

test('the countdown\'s tip says when postponing now holds the shutdown for the rest of the outage', opts, async () => {
  await lang('en');
  const cases = [
    // [reason, policy, tip text key]: as the agent holds a postponed countdown
    ['battery_low', {}, 'tip.count.all.text'],
    ['on_battery_timeout', {}, 'tip.count.text'],
    ['on_battery_timeout', { onLowBattery: false }, 'tip.count.all.text'],
    ['link_lost', {}, 'tip.count.text'],
    ['link_lost', { onLowBattery: false }, 'tip.count.all.text'],
    ['manual', { onLowBattery: false }, 'tip.count.text'],
  ];
  for (const [reason, policy, key] of cases) {
    const got = await page.evaluate(([w, r, pol]) => {
      eval(w);
      localStorage.removeItem('orvane.tip.count');
      localStorage.removeItem('orvane.tip.count.all');
      link.receive(withState({ protect: { phase: 'grace', reason: r, policy: pol, deadline: new Date(Date.now() + 60000).toISOString() },
        ups: { status: { flags: { utilityFail: true } } } }));
      var shown = !document.getElementById('tip-count').hidden;
      var text = document.getElementById('tip-count-text').textContent;
      document.getElementById('tip-count-ok').click();
      var afterOk = !document.getElementById('tip-count').hidden;
      return { shown: shown, text: text, afterOk: afterOk };
    }, [withState, reason, policy]);
    const want = await page.evaluate((k) => core.t(k), key);
    assert.deepEqual(got, { shown: true, text: want, afterOk: false }, reason + ' ' + JSON.stringify(policy));
  }
  // Having read the one tip does not hide the other.
  const other = await page.evaluate((w) => {
    eval(w);
    localStorage.setItem('orvane.tip.count', 'seen');
    localStorage.removeItem('orvane.tip.count.all');
    link.receive(withState({ protect: { phase: 'grace', reason: 'battery_low', deadline: new Date(Date.now() + 9000).toISOString() },
      ups: { status: { flags: { utilityFail: true, batteryLow: true } } } }));
    var r = !document.getElementById('tip-count').hidden;
    link.receive(withState({}));
    return r;
  }, withState);
  assert.equal(other, true);
});

test('a quiet agent and an old reading blank the figures alike; a quiet agent is said in the hero, its controls off until it answers', opts, async () => {
  await lang('en');
  const got = await page.evaluate((w) => {
    eval(w);
    var seen = function () {
      return {
        tone: document.getElementById('hero').getAttribute('data-tone'),
        main: document.getElementById('status-main').textContent,
        figures: ['v-bat', 'v-run', 'v-load'].map(function (id) { return document.getElementById(id).textContent; }).join(' | '),
        off: ['sim-cut', 'beeper'].map(function (id) { return document.getElementById(id).disabled; }).join(),
        stale: !document.getElementById('note-stale').hidden
      };
    };
    var r = {};
    link.receive(withState({ agent: { demo: true } }));
    r.live = seen();
    var old = withState({ agent: { demo: true } });
    old.ups.time = new Date(Date.now() - 20000).toISOString();
    link.receive(old);
    r.old = seen();
    link.receive(withState({ agent: { demo: true } }));
    link.lastSeen = Date.now() - 9000;
    link.watchdog();
    r.quiet = seen();
    overview.renderLive();
    r.redrawn = seen();
    link.alive(new Date().toISOString(), new Date().toISOString());
    r.back = seen();
    r.agentTitle = core.t('status.agent.title');
    return r;
  }, withState);
  const live = { tone: 'ok', main: 'This computer is protected.', figures: '100 % | 29 minutes | 25 %', off: 'false,false', stale: false };
  assert.deepEqual(got.live, live);
  assert.deepEqual(got.old, { ...live, figures: '– | – | –', stale: true }, 'an old reading blanks the figures');
  const quiet = { tone: 'off', main: got.agentTitle, figures: '– | – | –', off: 'true,true', stale: true };
  assert.deepEqual(got.quiet, quiet, 'a quiet agent blanks them too, and is said');
  assert.deepEqual(got.redrawn, quiet, 'drawing the page again while the agent is quiet keeps it so');
  assert.deepEqual(got.back, live, 'its next word brings everything back');
});

test('readings left blank by the UPS are dashes, never zero', opts, async () => {
  await lang('en');
  const cases = [
    // [name, status patch, battery patch, output text, output off, battery state key]
    ['0 V while carrying a load', { outputVoltage: 0, loadPercent: 5 }, {}, '–', false, 'bat.full'],
    ['0 V and no load, both told', { outputVoltage: 0, loadPercent: 0 }, {}, '0.0', true, 'bat.full'],
    ['load left blank', { outputVoltage: 0, loadPercent: 0, unreported: ['loadPercent'] }, {}, '–', false, 'bat.full'],
    ['charge unknown', {}, { chargeUnknown: true, chargePercent: 0 }, '230.0', false, 'bat.unknown'],
    ['charging', {}, { cellVoltage: 2.1, chargePercent: 75 }, '230.0', false, 'bat.charging'],
    ['on battery', { flags: { utilityFail: true } }, { chargeUnknown: true }, '230.0', false, 'bat.discharging'],
    ['low', { flags: { utilityFail: true, batteryLow: true } }, {}, '230.0', false, 'bat.low'],
  ];
  for (const [name, st, bat, out, off, state] of cases) {
    const got = await page.evaluate(([w, st, bat]) => {
      eval(w);
      var s = withState({ ups: { status: st, battery: bat } });
      return { out: overview.outV(s.ups.status), off: overview.outputOff(s.ups.status), state: overview.batteryState(s.ups), charge: overview.chargeText(s.ups.battery),
        temp: overview.figure(s.ups.status, 'temperature', 1, '°C') };
    }, [withState, st, bat]);
    assert.equal(got.out, out, name);
    assert.equal(got.off, off, name);
    assert.equal(got.state, await page.evaluate((k) => core.t(k), state), name);
    if (bat.chargeUnknown) assert.equal(got.charge, '–', name);
  }
  const blankTemp = await page.evaluate((w) => { eval(w); var s = withState({ ups: { status: { temperature: 0, unreported: ['temperature'] } } }); return overview.figure(s.ups.status, 'temperature', 1, '°C'); }, withState);
  assert.equal(blankTemp, '–');
});

test('the run time is worded as an estimate', opts, async () => {
  await lang('en');
  const got = await page.evaluate((w) => {
    eval(w);
    var at = function (rt, patch) { var s = withState(patch || {}); s.runtime = rt; return [battery.runtimeFigure(s), JSON.stringify(battery.runtimeParts(s)), battery.runtimeNote(s)]; };
    return {
      hour: at({ seconds: 3599, capped: false, assumed: false }), wantHour: core.duration(3600),
      short: at({ seconds: 59, capped: false, assumed: false }), wantShort: core.t('vital.short'),
      minUnit: core.t('dur.min.one', { n: '' }).trim(),
      capped: at({ seconds: 7200, capped: true, assumed: false }), wantCapped: core.t('vital.more', { span: core.duration(7200) }),
      none: at(null), lost: at({ seconds: 100 }, { link: 'lost' }),
      left: at({ seconds: 900 }, { ups: { status: { flags: { utilityFail: true } } } })[2], wantLeft: core.t('vital.runtime.left'),
    };
  }, withState);
  assert.equal(got.hour[0], got.wantHour);
  assert.equal(got.short[0], got.wantShort);
  assert.deepEqual(JSON.parse(got.short[1]), [['<', true], ['1'], [got.minUnit, true]]);
  assert.equal(got.capped[0], got.wantCapped);
  assert.deepEqual(got.none, ['–', '[["–"]]', '']);
  assert.deepEqual(got.lost, ['–', '[["–"]]', '']);
  assert.equal(got.left, got.wantLeft);
});

test('event details are put into words, unknown ones shown as stored', opts, async () => {
  await lang('en');
  const cases = [
    ['shutdown_failed', 'shutdown: access denied, given up after 10 tries', "core.t('event.shutdown_failed.gaveUp', {tries: '10'}) + ' (access denied)'"],
    ['shutdown_failed', 'hibernate: not supported, again in 15 s', "core.t('event.shutdown_failed.again', {seconds: '15'}) + ' (not supported)'"],
    ['settings_changed', 'imported: protect.graceSeconds=60, lan=true',
      "core.t('event.settings.imported') + '. ' + core.t('event.settings.protect.graceSeconds') + ': ' + core.duration(60) + ' · ' + core.t('event.settings.lan') + ': ' + core.t('event.settings.on')"],
    ['settings_changed', 'protect.onBatterySeconds=0', "core.t('event.settings.protect.onBatterySeconds') + ': ' + core.t('event.settings.protect.onBatterySeconds.zero')"],
    ['settings_changed', 'notify.reports.hour=7', "core.t('event.settings.notify.reports.hour') + ': 07:00'"],
    ['settings_changed', 'retentionDays=1', "core.t('event.settings.retentionDays') + ': ' + core.t('event.settings.days.one', {n: '1'})"],
    ['settings_changed', 'reset', "core.t('event.settings.reset')"],
    ['settings_changed', 'some.unknown=3', "'some.unknown=3'"],
    ['action_shutdown', 'battery_low (dry-run)', "core.t('reason.battery_low') + '.'"],
    ['action_hibernate', 'odd_reason', "'odd_reason.'"],
    ['shutdown_warning', 'shutdown in 60 s (battery_low)', "core.t('count.shutdown') + ' ' + core.duration(60) + '. ' + core.t('reason.battery_low') + '.'"],
    ['shutdown_warning', 'shutdown soon', "'shutdown soon'"],
    ['shutdown_cancelled', 'postponed', "''"],
    ['ups_output_cut', 'off in 2 min, on again after 30 min (dry-run)', "core.t('event.ups_output_cut.detail', {delay: '2', restore: '30'}) + ' ' + core.t('event.ups_output_cut.dry')"],
    ['alert_ended', 'avr: 3, 120 s', "core.t('event.alert.ended.avr', {name: overview.alertName('avr'), value: core.plural('alert.count', 3), span: core.duration(120)})"],
    ['alert_started', 'temperature: 45.04, fixed since connected', "overview.alertName('temperature') + ': 45.0 °C. ' + core.t('alert.fixed')"],
    ['reminder', 'battery_replace: 2027-03-05', "core.t('event.reminder.battery_replace', {date: '05/03/2027'})"],
    ['update_failed', '1.2.3: download', "'1.2.3: ' + core.t('update.error.download')"],
    ['update_failed', '1.2.3: strange', "'1.2.3: ' + core.t('update.error.failed')"],
    ['battery_test_started', 'minutes 5, schedule', "core.t('event.test.minutes', {n: '5'}) + ' ' + core.t('event.test.scheduled')"],
    ['battery_test_ended', 'quick, lowest 2.05 V per cell, 10 s, cancelled', "core.t('event.test.result', {v: '2.05', span: core.duration(10)}) + ' ' + core.t('event.test.cancelled')"],
    ['battery_test_ended', 'deep, lowest unknown V per cell, 600 s', "core.t('event.test.resultUnknown', {span: core.duration(600)})"],
    ['schedule_skipped', 'test: unverified', "core.t('event.skip.test') + ': ' + core.t('event.skip.why.unverified') + '.'"],
    ['schedule_skipped', 'off: weird_code', "core.t('event.skip.off') + ': weird_code.'"],
    ['hook_ran', 'timeout, 30 s', "core.t('event.hook.timeout', {span: core.duration(30)})"],
    ['hook_ran', 'refused', "core.t('event.hook.refused')"],
    ['notify_failed', 'telegram: network', "core.t('notify.channel.telegram') + ': ' + core.t('notify.error.telegram.network')"],
    ['ups_output_cut_skipped', 'link_lost', "core.t('event.ups_output_cut_skipped.link_lost')"],
    ['mystery_kind', 'as stored', "'as stored'"],
  ];
  for (const [kind, detail, want] of cases) {
    const got = await page.evaluate(([k, d, w]) => [eventLog.describe({ time: new Date().toISOString(), kind: k, detail: d }).extra, eval(w)], [kind, detail, want]);
    assert.equal(got[0], got[1], kind + ' ' + detail);
  }
  // A dry run's action says so in its title; a real one does not.
  const actions = [
    ['action_shutdown', 'battery_low (dry-run)', 'event.action_shutdown.dry', 'warn'],
    ['action_hibernate', 'manual (dry-run)', 'event.action_hibernate.dry', 'warn'],
    ['action_shutdown', 'battery_low', 'event.action_shutdown', 'bad'],
  ];
  for (const [kind, detail, key, tone] of actions) {
    const got = await page.evaluate(([k, d, w]) => { var e = eventLog.describe({ kind: k, detail: d }); return [e.title, core.t(w), e.tone]; }, [kind, detail, key]);
    assert.deepEqual(got, [got[1], got[1], tone], kind + ' ' + detail);
  }
  const titles = await page.evaluate(() => [
    eventLog.describe({ kind: 'shutdown_cancelled', detail: 'link_back' }).title, core.t('event.shutdown_cancelled.link_back'),
    eventLog.describe({ kind: 'mystery_kind' }).title, eventLog.describe({ kind: 'ups_fault' }).tone, eventLog.describe({ kind: 'mystery_kind' }).tone,
  ]);
  assert.equal(titles[0], titles[1]);
  assert.equal(titles[2], 'mystery_kind');
  assert.equal(titles[3], 'bad');
  assert.equal(titles[4], '');
});

test('a box\'s label does not name again the unit written after the box', opts, async () => {
  for (const l of ['vi', 'en']) {
    await lang(l);
    const twice = await page.evaluate(() => [...document.querySelectorAll('.num-unit')].map((box) => {
      const input = box.querySelector('input');
      const unit = box.querySelector('.unit');
      const label = input && document.querySelector('label[for="' + input.id + '"]');
      // Units in words (a symbol such as V is no word of the language).
      if (!unit || !label || !unit.hasAttribute('data-i18n')) return null;
      // The unit's first word, at the start of a word of the label (min, minutes).
      const word = unit.textContent.trim().split(/\s+/)[0].toLowerCase();
      const words = label.textContent.toLowerCase().split(/[^\p{L}]+/u);
      return words.some((w) => w.startsWith(word)) ? input.id + ': ' + label.textContent + ' … ' + unit.textContent : null;
    }).filter((x) => x));
    assert.deepEqual(twice, [], l);
  }
});

test('the day strip merges close stops and counts every outage', opts, async () => {
  await page.setViewportSize({ width: 360, height: 800 });
  await lang('en');
  const got = await page.evaluate((w) => {
    eval(w);
    link.receive(withState({}));
    var n = link.now();
    var at = function (ago) { return new Date(n - ago).toISOString(); };
    eventLog.events = [
      { time: at(3600000 - 30000), kind: 'mains_restored' }, { time: at(3600000), kind: 'outage_started' },
      { time: at(7200000 - 30000), kind: 'mains_restored' }, { time: at(7200000), kind: 'outage_started' },
      { time: at(30 * 3600000), kind: 'mains_restored' }, { time: at(31 * 3600000), kind: 'outage_started' },
    ];
    eventLog.renderEvents();
    var merged = { stops: document.querySelectorAll('#day-strip .day-stop').length, sum: document.getElementById('day-sum').textContent,
      want: core.t('day.outages.other', { n: '2', span: core.duration(60) }) };
    link.receive(withState({ ups: { status: { flags: { utilityFail: true } } } }));
    eventLog.events = [{ time: at(600000), kind: 'outage_started' }];
    eventLog.renderEvents();
    var current = document.querySelectorAll('#day-strip .day-stop.current').length;
    var lasted = null;
    eventLog.events = [{ time: at(60000), kind: 'mains_restored' }, { time: at(150000), kind: 'outage_started' }];
    eventLog.renderEvents();
    lasted = [document.querySelector('#all-events .ev .ev-extra').textContent, core.t('event.lasted', { span: core.duration(90) })];
    eventLog.events = [];
    eventLog.renderEvents();
    var empty = document.querySelector('#recent-events li').textContent === core.t('events.empty');
    link.receive(withState({}));
    return { merged: merged, current: current, lasted: lasted, empty: empty };
  }, withState);
  await page.setViewportSize({ width: 1280, height: 900 });
  assert.equal(got.merged.stops, 1, 'two 30 s outages an hour apart share one stop on a narrow strip');
  assert.equal(got.merged.sum, got.merged.want);
  assert.equal(got.current, 1, 'an outage still going on is filled');
  assert.equal(got.lasted[0], got.lasted[1]);
  assert.equal(got.empty, true);
});

test('charts: no data, a lone value, a thin outage, keyboard steps', opts, async () => {
  await lang('en');
  const got = await page.evaluate(() => {
    var box = document.createElement('div');
    box.className = 'chart';
    box.tabIndex = 0;
    document.body.appendChild(box);
    historyView.chartKeys(box);
    var doc = function (n, step, fill) {
      var d = { from: '', to: '', stepSeconds: step, t: [], onBattery: [], series: { inputV: { min: [], avg: [], max: [] } } };
      var t0 = Math.floor(Date.now() / 1000) - n * step;
      for (var i = 0; i < n; i++) {
        d.t.push(t0 + i * step);
        var v = fill(i);
        d.onBattery.push(v === 'out' ? 1 : 0);
        var num = typeof v === 'number' ? v : null;
        d.series.inputV.min.push(num === null ? null : num - 1);
        d.series.inputV.avg.push(num);
        d.series.inputV.max.push(num === null ? null : num + 1);
      }
      return d;
    };
    var r = {};
    historyView.drawChart(box, doc(12, 300, function () { return null; }), 'inputV');
    r.empty = box.querySelector('.chart-empty') ? box.querySelector('.chart-empty').textContent === core.t('chart.noData') : false;
    historyView.drawChart(box, doc(12, 300, function (i) { return i === 5 ? 228 : null; }), 'inputV');
    r.dots = box.querySelectorAll('circle.dot:not(.hover)').length;
    r.lines = box.querySelectorAll('path.line').length;
    historyView.drawChart(box, doc(360, 7200, function (i) { return i === 200 ? 'out' : 225 + (i % 3); }), 'inputV');
    var rect = box.querySelector('rect.outage');
    r.outageWidth = rect ? Number(rect.getAttribute('width')) : 0;
    r.narrow = rect ? rect.classList.contains('narrow') : false;
    historyView.drawChart(box, doc(6, 300, function (i) { return i === 1 || i === 3 ? null : 220 + i; }), 'inputV');
    box.focus();
    var tip = document.getElementById('tooltip');
    r.first = tip.hidden ? '' : tip.firstChild.textContent;
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    r.second = tip.firstChild.textContent;
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    r.third = tip.firstChild.textContent;
    box.blur();
    r.hidden = tip.hidden;
    r.ticks = historyView.niceTicks(221.3, 229.7, 4).join(',');
    box.parentNode.removeChild(box);
    return r;
  });
  assert.equal(got.empty, true);
  assert.equal(got.dots, 1, 'a lone value is a dot');
  assert.equal(got.lines, 0, 'a lone value is not a line');
  assert.ok(got.outageWidth >= 3, 'a one-bucket outage on 30 days is at least 3 wide: ' + got.outageWidth);
  assert.equal(got.narrow, true);
  assert.equal(got.first, '225.0 V', 'focus shows the newest bucket');
  assert.equal(got.second, '224.0 V');
  assert.equal(got.third, '222.0 V', 'the arrow skips a bucket without data');
  assert.equal(got.hidden, true);
  assert.equal(got.ticks, '220,222.5,225,227.5,230');
});

test('the map model follows the source of power', opts, async () => {
  await lang('en');
  const cases = [
    ['no state', null, { mode: 'unknown', grid: 'off', batt: 'idle', load: 'off' }, 'map.caption.unknown', null],
    ['mains, full battery', {}, { mode: 'live', grid: 'live', batt: 'idle', load: 'live' }, 'map.caption.grid', null],
    ['charging', { ups: { battery: { cellVoltage: 2.1, chargePercent: 75 } } }, { mode: 'live', grid: 'live', batt: 'in', load: 'live' }, 'map.caption.charge', null],
    ['battery test on the mains', { ups: { status: { flags: { testInProgress: true } } } }, { mode: 'live', grid: 'standby', batt: 'out', load: 'live' }, 'map.caption.test', null],
    ['outage, input still 25 V', { ups: { status: { inputVoltage: 25, flags: { utilityFail: true } } } }, { mode: 'live', grid: 'off', batt: 'out', load: 'live' }, 'map.caption.batt', '25.0 V'],
    ['outage, input 12 V', { ups: { status: { inputVoltage: 12, flags: { utilityFail: true } } } }, { mode: 'live', grid: 'off', batt: 'out', load: 'live' }, 'map.caption.batt', 'map.read.out'],
    ['output cut', { ups: { status: { outputVoltage: 0, loadPercent: 0 } } }, { mode: 'live', grid: 'live', batt: 'idle', load: 'off' }, 'map.caption.cut', null],
    ['link lost', { link: 'lost' }, { mode: 'unknown', grid: 'off', batt: 'idle', load: 'off' }, 'map.caption.unknown', null],
  ];
  for (const [name, patch, want, caption, mains] of cases) {
    const got = await page.evaluate(([w, p]) => {
      eval(w);
      var m = powerMap.mapModel(p === null ? null : withState(p));
      return { mode: m.mode, grid: m.grid, batt: m.batt, load: m.load, caption: m.caption, mains: m.reads.mains.map(function (x) { return x[0]; }).join('') };
    }, [withState, patch]);
    const c = await page.evaluate((k) => core.t(k), caption);
    assert.deepEqual({ mode: got.mode, grid: got.grid, batt: got.batt, load: got.load }, want, name);
    assert.equal(got.caption, c, name + ': caption');
    if (mains) assert.equal(got.mains, mains.startsWith('map.') ? await page.evaluate((k) => core.t(k), mains) : mains, name + ': mains reading');
  }
});

test('the map rewrites its labels in place and changes layout with the width', opts, async () => {
  await lang('en');
  const first = await page.evaluate((w) => {
    eval(w);
    link.receive(withState({}));
    var svg = document.querySelector('#diagram .m-svg');
    window.__train = document.querySelector('#diagram .m-train.grid');
    var btn = document.querySelector('#diagram .node-hit[data-id="mains"]');
    return { grid: svg.getAttribute('data-grid'), label: btn.getAttribute('aria-label'),
      width: btn.getBoundingClientRect().width, trains: getComputedStyle(window.__train).display };
  }, withState);
  assert.equal(first.grid, 'live');
  assert.ok(first.width >= 44);
  assert.notEqual(first.trains, 'none', 'trains run on a live mains line');
  const second = await page.evaluate((w) => {
    eval(w);
    link.receive(withState({ ups: { status: { inputVoltage: 215.5 } } }));
    var btn = document.querySelector('#diagram .node-hit[data-id="mains"]');
    return { same: document.querySelector('#diagram .m-train.grid') === window.__train, label: btn.getAttribute('aria-label'),
      want: core.t('map.open', { name: core.t('node.mains'), read: '215.5 V' }) };
  }, withState);
  assert.equal(second.same, true, 'a new reading does not rebuild the drawing');
  assert.equal(second.label, second.want);
  await page.setViewportSize({ width: 600, height: 900 });
  await page.waitForFunction(() => {
    var p = document.querySelector('#diagram .m-line.load');
    return p && /^M[\d.]+,[\d.]+L([\d.]+),/.exec(p.getAttribute('d')) && p.getAttribute('d').split(/[ML,]/).filter(Boolean)[0] === p.getAttribute('d').split(/[ML,]/).filter(Boolean)[2];
  });
  const tall = await page.evaluate(() => document.querySelector('#diagram .m-line.load').getAttribute('d'));
  await page.setViewportSize({ width: 1280, height: 900 });
  assert.match(tall, /^M([\d.]+),[\d.]+L\1,/, 'on a phone the equipment line runs down');
  const stale = await page.evaluate(() => { link.stale = true; var m = powerMap.mapModel(link.state); link.stale = false; return m.mode; });
  assert.equal(stale, 'unknown', 'stale readings draw the unknown map');
});

test('the events file reads like the screen and quotes what needs it', opts, async () => {
  await lang('en');
  const downloadP = page.waitForEvent('download');
  await page.evaluate(() => {
    window.__api = core.api;
    core.api = function (path) {
      if (path.indexOf('events?limit=1000') === 0) {
        return Promise.resolve({ ok: true, status: 200, data: { events: [
          { time: '2026-11-14T08:05:09+07:00', kind: 'mystery', detail: 'a "quoted", detail' },
          { time: '2026-11-14T08:00:00+07:00', kind: 'ups_connected' },
        ] } });
      }
      return window.__api.apply(null, arguments);
    };
    eventLog.exportEvents();
  });
  const download = await downloadP;
  await page.evaluate(() => { core.api = window.__api; });
  const text = (await download.createReadStream().then((s) => s.toArray())).map(String).join('');
  assert.match(download.suggestedFilename(), /^orvane-ups-events-\d{4}-\d{2}-\d{2}\.csv$/);
  const want = await page.evaluate(() => [core.t('export.time'), core.t('export.event'), core.t('export.detail')].map(eventLog.csvCell).join(',') + '\r\n' +
    '2026-11-14 08:05:09,mystery,"a ""quoted"", detail"\r\n' + '2026-11-14 08:00:00,' + eventLog.csvCell(core.t('event.ups_connected')) + ',\r\n');
  assert.equal(text, '\ufeff' + want);
});

test('views follow the address and the model address focuses the model choice', opts, async () => {
  const cases = [['#history', 'history'], ['#events', 'events'], ['#nowhere', 'overview'], ['#support', 'support'], ['#', 'overview']];
  for (const [hash, view] of cases) {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.waitForFunction((v) => shell.view === v && !document.getElementById('view-' + v).hidden, view);
    const shown = await page.evaluate(() => ['overview', 'history', 'events', 'settings', 'support'].filter((v) => !document.getElementById('view-' + v).hidden));
    assert.deepEqual(shown, [view], hash);
  }
});

test('the notes bar and the alerts box follow the state', opts, async () => {
  await lang('en');
  const cases = [
    // [name, patch, shown notes, update message key ('' for none), install button]
    ['plain', {}, [], '', false],
    ['dry run on a real UPS', { protect: { policy: { dryRun: true } } }, ['note-dry'], '', false],
    ['old battery', { batteryMonths: 36, warranty: { replaceMonths: 36 } }, ['note-battery'], '', false],
    ['young battery', { batteryMonths: 35, warranty: { replaceMonths: 36 } }, [], '', false],
    ['update offered here', { update: { version: '1.2.0', notes: { vi: 'vi notes', en: 'line one\nline two' }, install: true } }, ['note-update'], '', true],
    ['update seen from the network', { agent: { access: 'view' }, update: { version: '1.2.0', notes: { vi: 'vi notes' } } }, ['note-update'], 'update.elsewhere', false],
    ['update to install by hand', { update: { version: '1.2.0', notes: {} } }, ['note-update'], 'update.manual', false],
  ];
  for (const [name, patch, notes, msg, install] of cases) {
    const got = await page.evaluate(([w, p]) => {
      eval(w);
      battery.models = [];
      link.receive(withState(p));
      return {
        notes: ['note-demo', 'note-dry', 'note-battery', 'note-model', 'note-stale', 'note-update'].filter(function (id) { return !document.getElementById(id).hidden; }),
        msg: document.getElementById('update-message').textContent,
        install: !document.getElementById('update-install').hidden,
        notesText: document.getElementById('update-notes').textContent,
        battery: document.getElementById('note-battery-text').textContent,
      };
    }, [withState, patch]);
    assert.deepEqual(got.notes, notes, name);
    assert.equal(got.msg, msg ? await page.evaluate((k) => core.t(k), msg) : '', name + ': update message');
    assert.equal(got.install, install, name + ': install button');
    if (name === 'update offered here') assert.equal(got.notesText, 'line one\nline two', 'the notes of the page language, line breaks kept');
    if (name === 'update seen from the network') assert.equal(got.notesText, 'vi notes', 'Vietnamese notes when the language has none');
    if (name === 'old battery') assert.equal(got.battery, await page.evaluate(() => core.t('note.batteryOld.months', { months: '36' })));
  }
  const alerts = await page.evaluate((w) => {
    eval(w);
    var today = new Date(link.now());
    var before = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 2, 9, 30);
    link.receive(withState({ alerts: [
      { kind: 'avr', since: today.toISOString(), value: 1 },
      { kind: 'temperature', since: before.toISOString(), value: 45.04 },
    ] }));
    var items = [].map.call(document.querySelectorAll('#alert-list li'), function (li) { return li.textContent; });
    var want = [
      overview.alertName('avr') + ' ' + core.t('alerts.item', { value: core.t('alert.count.one', { n: '1' }), since: core.hhmm(today) }),
      overview.alertName('temperature') + ' ' + core.t('alerts.item', { value: '45.0 °C', since: core.ddmm(before) + ' ' + core.hhmm(before) }),
    ];
    var shown = !document.getElementById('alerts').hidden;
    link.receive(withState({}));
    return { items: items, want: want, shown: shown, after: !document.getElementById('alerts').hidden };
  }, withState);
  assert.equal(alerts.shown, true);
  assert.deepEqual(alerts.items, alerts.want);
  assert.equal(alerts.after, false);
});

test('the battery panel: model choice, fixed figures, age and runs', opts, async () => {
  await lang('en');
  const got = await page.evaluate((w) => {
    eval(w);
    battery.models = [
      { code: 'A650', type: 'line-interactive', va: 650, watts: 360, batteryVolts: 12, blocks: 1, blockAh: 7, ampHours: 7 },
      { code: 'B1000', type: 'online', va: 1000, watts: 900, batteryVolts: 36, blocks: 0, blockAh: 0, ampHours: 0 },
      { code: 'C2000', type: 'line-interactive-sine', va: 2000, watts: 1200, batteryVolts: 24, blocks: 4, blockAh: 9, ampHours: 18 },
    ];
    link.receive(withState({ suggested: ['C2000', 'NOPE'], batteryMonths: 38, warranty: { replaceMonths: 36 } }));
    settingsForm.settings = { battery: { model: 'GONE', ampHours: 12, watts: 500, loadPowerFactor: 0, installed: '' } };
    battery.doc = { discharges: [{ start: new Date(2026, 2, 5, 14, 7).toISOString(), seconds: 300, loadPercent: 30, fromPercent: 80, toPercent: 85,
      minCellVolts: 2, reachedLow: true, expectedDrop: 12 }] };
    battery.fillBattery();
    var sel = document.getElementById('b-model');
    var r = { unknownShown: sel.value, groups: [].map.call(sel.querySelectorAll('optgroup'), function (g) {
      return g.label + ':' + [].map.call(g.querySelectorAll('option'), function (o) { return o.value; }).join(','); }) };
    r.wantGroups = [core.t('settings.battery.model.fitGroup') + ':C2000', core.t('settings.battery.model.otherGroup') + ':A650,B1000'];
    sel.value = 'A650';
    sel.dispatchEvent(new Event('input'));
    r.hidden = [document.getElementById('b-ah-field').hidden, document.getElementById('b-watts-field').hidden];
    r.body = battery.batteryBody();
    r.today = battery.todayText();
    r.hint = !document.getElementById('b-installed-hint').hidden;
    sel.value = 'B1000';
    sel.dispatchEvent(new Event('input'));
    r.hidden2 = [document.getElementById('b-ah-field').hidden, document.getElementById('b-watts-field').hidden];
    r.body2 = battery.batteryBody();
    r.age = [document.getElementById('b-age').textContent, core.t('settings.battery.age.old', { age: core.plural('settings.battery.years', 3) + ' ' + core.plural('settings.battery.months', 2) })];
    r.run = document.querySelector('#b-runs li').textContent;
    r.wantRun = core.t('settings.battery.run', { date: '05/03', time: '14:07', span: core.duration(300), load: '30' }) +
      core.t('settings.battery.run.detail', { from: '80', to: '85', expected: '12', seen: '0' }) + ' ' + core.t('settings.battery.run.low');
    r.line = battery.modelLine(battery.models[2]);
    r.wantLine = 'C2000 · ' + core.t('model.type.line-interactive-sine') + ' · 2,000 VA / 1,200 W';
    settingsForm.settings = null; battery.models = null; battery.doc = null;
    return r;
  }, withState);
  assert.equal(got.unknownShown, 'GONE', 'a stored code the catalog lacks stays chosen, so that a save sends it back unchanged');
  assert.deepEqual(got.groups, got.wantGroups);
  assert.deepEqual(got.hidden, [true, true], 'a model with watts and amp-hours fixes both');
  assert.deepEqual(got.body, { model: 'A650', ampHours: 0, watts: 0, loadPowerFactor: 0, installed: got.today });
  assert.equal(got.hint, true, 'choosing a model fills in the installation date');
  assert.deepEqual(got.hidden2, [false, true], 'a model without blocks fixes the watts only');
  assert.deepEqual(got.body2, { model: 'B1000', ampHours: 12, watts: 0, loadPowerFactor: 0, installed: got.today });
  assert.equal(got.age[0], got.age[1]);
  assert.equal(got.run, got.wantRun);
  assert.equal(got.line, got.wantLine);
});

// Last before the page is loaded again: the update it remembers would stand in later cases.
test('after an update started here the agent may go silent without being called quiet; back with its old version, the page says so', opts, async () => {
  await lang('en');
  const install = '**/api/update/install';
  await page.route(install, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ version: '1.2.0' }) }));
  page.once('dialog', (d) => d.accept());
  const offer = { update: { version: '1.2.0', notes: {}, install: true } };
  const starting = await page.evaluate(() => core.t('update.starting', { version: '1.2.0' }));
  await page.evaluate(([w, p]) => { eval(w); link.receive(withState(p)); document.getElementById('update-install').click(); }, [withState, offer]);
  await page.waitForFunction((m) => document.getElementById('update-message').textContent === m, starting);
  const got = await page.evaluate(([w, p]) => {
    eval(w);
    var seen = function () {
      return {
        tone: document.getElementById('hero').getAttribute('data-tone'),
        stale: !document.getElementById('note-stale').hidden,
        message: document.getElementById('update-message').textContent
      };
    };
    var r = {};
    link.lastSeen = Date.now() - 9000;
    link.watchdog();
    r.silent = seen();
    link.receive(withState(p));
    r.back = seen();
    r.backWords = core.t('update.back');
    return r;
  }, [withState, offer]);
  await page.unroute(install);
  assert.deepEqual(got.silent, { tone: 'ok', stale: false, message: starting }, 'the silence was expected: no quiet agent, no stale figures');
  assert.deepEqual(got.back, { tone: 'ok', stale: false, message: got.backWords }, 'the same version again: the update did not take');
});

test('the theme and the language come from the stored preferences', opts, async () => {
  const cases = [
    // [stored theme, system scheme, page background]
    ['dark', 'light', '#08172d'],
    ['light', 'dark', '#f4f7fa'],
    ['auto', 'dark', '#08172d'],
    ['auto', 'light', '#f4f7fa'],
  ];
  const hex = (rgb) => '#' + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
  for (const [theme, scheme, bg] of cases) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((th) => { core.prefs.set('theme', th); shell.applyTheme(); }, theme);
    const got = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor,
      document.querySelector('meta[name="theme-color"]').content, document.getElementById('theme-label').textContent, core.t('theme.' + core.prefs.get('theme', 'auto'))]);
    assert.equal(hex(got[0]), bg, theme + ' on a ' + scheme + ' system');
    assert.equal(got[1], '#12253c');
    assert.equal(got[2], got[3]);
  }
  await page.evaluate(() => { core.prefs.set('theme', 'auto'); shell.applyTheme(); });
  await page.emulateMedia({ colorScheme: 'light' });
  const steps = await page.evaluate(() => { var seen = []; for (var i = 0; i < 3; i++) { shell.nextTheme(); seen.push(core.prefs.get('theme', '')); } return seen; });
  assert.deepEqual(steps, ['light', 'dark', 'auto']);
  for (const [stored, want] of [['fr', 'vi'], ['en', 'en'], ['', 'vi']]) {
    await page.evaluate((s) => localStorage.setItem('orvane.lang', s), stored);
    await page.reload();
    await page.waitForFunction(() => window.link && core.text['nav.overview'] && !document.getElementById('old-browser'));
    assert.equal(await page.evaluate(() => document.documentElement.lang), want, 'stored ' + JSON.stringify(stored));
  }
});

test('the offline shell keeps the page files and never live data or failures', opts, async () => {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller && window.link && core.text['nav.overview']);
  const keys = await page.evaluate(async () => {
    await fetch('api/state').catch(() => null);
    await fetch('no-such-file.png').catch(() => null);
    await fetch('styles.css?v=2');
    const cache = await caches.open('orvane-ups-shell-v3');
    const names = await caches.keys();
    return { names, urls: (await cache.keys()).map((r) => new URL(r.url).pathname + new URL(r.url).search) };
  });
  assert.deepEqual(keys.names, ['orvane-ups-shell-v3']);
  for (const f of ['/', '/boot.js', '/app.js', '/map.js', '/tunnel.js', '/styles.css', '/i18n/vi.json', '/i18n/en.json', '/img/logo.png', '/icons/favicon.png', '/manifest.webmanifest']) {
    assert.ok(keys.urls.includes(f), 'cached: ' + f);
  }
  assert.ok(!keys.urls.some((u) => u.startsWith('/api/')), 'no live data in the cache');
  assert.ok(!keys.urls.includes('/no-such-file.png'), 'no failed answer in the cache');
});

test('nothing the page drew broke the Content-Security-Policy', opts, async () => {
  const v = await page.evaluate(() => window.__violations);
  assert.deepEqual(v, []);
  assert.deepEqual(problems, []);
});
