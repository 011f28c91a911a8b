// Checks on the two text catalogs, web/i18n/vi.json and web/i18n/en.json, as shipped.
// Run with: node --test tests/e2e/catalogs.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const I18N = new URL('../../web/i18n/', import.meta.url);
const LANGS = ['vi', 'en'];

// A file that cannot be read as UTF-8 JSON keeps its error for the first test
// to report, so that the other checks still run on what could be read.
function load(lang) {
  const bytes = readFileSync(new URL(`${lang}.json`, I18N));
  let text = '';
  let texts = {};
  let error = null;
  try {
    // fatal: a byte sequence that is not UTF-8 throws instead of becoming U+FFFD
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    texts = JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch (err) {
    error = err;
  }
  return { bytes, text, texts, error };
}
const CAT = Object.fromEntries(LANGS.map((lang) => [lang, load(lang)]));
const texts = (lang) => CAT[lang].texts;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const placeholders = (s) => [...new Set([...s.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();

// The ".one" forms that only English holds: Vietnamese has no grammatical
// number and words a count of one like any other.
const EN_ONLY = new Set([
  'dur.min.one', 'dur.sec.one', 'dur.hour.one', 'event.settings.days.one',
  'settings.battery.years.one', 'settings.battery.months.one',
  'notify.msg.report.outages.one', 'notify.msg.report.tests.one', 'notify.msg.report.tested.one',
  'notify.msg.report.shutdowns.one', 'notify.msg.alert.avr.one', 'notify.msg.report.alert.one',
  'notify.msg.reminder.ups_warranty.one', 'notify.msg.reminder.battery_warranty.one',
]);
// Counts of one that Vietnamese words differently too.
const SHARED_ONE = new Set([
  'day.outages.one', 'warranty.ups.left.one', 'warranty.battery.left.one',
  'warranty.replace.left.one', 'alert.count.one',
]);
// ".one" forms that still write the number.
const ONE_KEEPS_N = ['dur.', 'event.settings.days.', 'settings.battery.years.', 'settings.battery.months.'];
// Keys ending in ".other" that are not counted texts.
const NOT_COUNTED = new Set(['settings.notify.email.other', 'notify.error.other', 'control.error.other']);

// Keys that a reader asks for by name. "key {a,b}" expects exactly those
// placeholders, a bare key none, and "key {*}" leaves them open.
const NAMED = {
  // the notifier: subjects and bodies of mail, Telegram and Zalo messages
  notifier: [
    'notify.msg.verb.shutdown', 'notify.msg.verb.hibernate', 'notify.msg.outage {charge,time}',
    'notify.msg.charge {n}', 'notify.msg.outage.timer {span,verb}', 'notify.msg.outage.low {verb}',
    'notify.msg.outage.none', 'notify.msg.countdown.cut {n}', 'notify.msg.restored {span,time}',
    'notify.msg.restored.cancelled', 'notify.msg.link_lost {time}', 'notify.msg.link_lost.busy',
    'notify.msg.link_lost.not_found', 'notify.msg.back.shutdown {since,time}',
    'notify.msg.back.hibernate {since,time}', 'notify.msg.action_failed.shutdown {time}',
    'notify.msg.action_failed.hibernate {time}', 'notify.msg.battery_low {time}',
    'notify.msg.fault {time}', 'notify.msg.link_back {time}', 'notify.msg.flapping {*}',
    'notify.msg.test {*}', 'notify.msg.paired {*}', 'notify.msg.alert.input_low {low,time,v}',
    'notify.msg.alert.input_high {high,time,v}', 'notify.msg.alert.frequency {high,hz,low,time}',
    'notify.msg.alert.overload {high,n,time}', 'notify.msg.alert.temperature {c,high,time}',
    'notify.msg.alert.avr.other {n,span,time}', 'notify.msg.alert.avr.one {span,time}',
    'notify.msg.alert.fixed', 'notify.msg.alert.mains', 'notify.msg.report.daily {date}',
    'notify.msg.report.monthly {month}', 'notify.msg.report.outages.other {longest,n,span}',
    'notify.msg.report.outages.one {span}', 'notify.msg.report.outages.none',
    'notify.msg.report.mains {max,min}', 'notify.msg.report.mains.none',
    'notify.msg.report.alerts {list}', 'notify.msg.report.alert.other {n,name}',
    'notify.msg.report.alert.one {name}', 'notify.msg.report.tests.other {n,v}',
    'notify.msg.report.tests.one {v}', 'notify.msg.report.tested.other {n}',
    'notify.msg.report.tested.one', 'notify.msg.report.shutdowns.other {n}',
    'notify.msg.report.shutdowns.one', 'notify.msg.reminder.ups_warranty.other {date,n}',
    'notify.msg.reminder.ups_warranty.one {date}',
    'notify.msg.reminder.battery_warranty.other {date,n}',
    'notify.msg.reminder.battery_warranty.one {date}',
    'notify.msg.reminder.battery_replace {date,months}', 'notify.msg.reminder.dealer {who}',
    'notify.msg.reminder.phone {phone}', 'notify.msg.reminder.zalo {zalo}', 'notify.msg.dry',
    'notify.msg.demo', 'notify.msg.late {date,time}', 'dur.hour.other {n}', 'dur.hour.one {n}',
    'dur.min.other {n}', 'dur.min.one {n}', 'dur.sec.other {n}', 'dur.sec.one {n}',
  ],
  // the tray icon's tip and menu
  tray: [
    'tray.open', 'tray.exit', 'tray.online', 'tray.onBattery', 'tray.low', 'tray.lost',
    'tray.countdown', 'tray.countdownAt.shutdown {time}', 'tray.countdownAt.hibernate {time}', 'tray.stopped',
    'tray.noPort {port}', 'tray.charge {n}', 'tray.protectionOff',
  ],
  // the phone's remote-viewing screens
  phone: [
    'remote.title', 'remote.install', 'remote.copy', 'remote.empty', 'remote.paste',
    'remote.paste.placeholder', 'remote.pair.bad', 'remote.pair.working', 'remote.pair.offline',
    'remote.pair.refused', 'remote.pair.expired', 'remote.pair.used', 'remote.pair.full',
    'remote.offline', 'remote.unreachable', 'remote.revoked',
  ],
  // the dashboard page
  page: [
    'a11y.skip', 'nav.overview', 'nav.history', 'nav.events', 'nav.settings', 'nav.support',
    'tools.language', 'events.title', 'settings.pin.change', 'settings.pin.new', 'settings.pin.remove', 'settings.pin.removeHint', 'theme.auto',
    'theme.light', 'theme.dark', 'login.title', 'login.hint', 'login.submit', 'status.agent.title',
    'status.agent.sub', 'login.disabled', 'login.wrong {n}', 'login.locked {time}', 'login.failed',
    'status.done.dry', 'status.dry.battery {charge,runtime}', 'status.dry.charge {charge}', 'status.dry.empty',
    'status.battery.outlast {runtime}', 'tip.count.all.text', 'status.done.cut {delay}', 'status.connecting.title',
    'status.connecting.sub',
    'status.lost.title', 'status.lost.busy', 'status.lost.notFound', 'status.lost.sub',
    'status.lost.outage', 'count.linkBack', 'status.lost.outage.none', 'status.fault.title',
    'status.fault.sub', 'status.low.title', 'status.battery.title', 'status.battery.since {time}',
    'status.postponed.all', 'status.postponed.timer', 'status.battery.unprotected', 'count.sooner',
    'status.online.off.title', 'status.online.off.sub', 'status.online.unusual.title',
    'status.limited.title', 'status.limited.sub {charge,runtime}', 'status.limited.charge {charge}',
    'status.limited.full {grace,runtime,time}', 'events.older', 'settings.control.dryRun',
    'status.online.title', 'bat.pct {n}', 'bat.low', 'bat.discharging', 'bat.unknown', 'bat.full',
    'bat.charging', 'node.model', 'bat.cell {v}', 'tech.mode.standby', 'tech.mode.online',
    'tech.unreported', 'note.batteryOld.months {months}', 'note.settingsBad {file}', 'quest.ups.done', 'quest.ups.todo',
    'quest.done', 'quest.notify.go', 'quest.battery.go', 'quest.count {n}',
    'alerts.item {since,value}', 'alert.count.other {n}', 'alert.count.one', 'alerts.hint',
    'update.title {version}', 'update.starting {version}', 'update.back', 'update.elsewhere',
    'update.manual', 'update.error.failed', 'update.confirm {version}', 'action.failed',
    'vital.runtimeAnswer', 'status.done.skipped.battery_low', 'node.mains', 'node.load',
    'node.battery', 'map.open {name,read}', 'map.caption.unknown', 'map.caption.agent', 'map.read.out', 'map.read.grid',
    'map.read.test', 'map.read.batt', 'map.read.cut', 'node.loadPct', 'map.caption.cut',
    'map.caption.batt', 'map.caption.test', 'map.caption.charge', 'map.caption.grid', 'map.3d.none',
    'map.3d.lost', 'map.3d.slow', 'map.3d.outage', 'map.3d.turn', 'map.hint', 'nd.state', 'tech.inV',
    'nd.mains.on', 'nd.mains.unstable', 'nd.mains.out', 'tech.hz', 'tech.model', 'tech.temp',
    'tech.mode', 'tech.outV', 'nd.load.off', 'nd.load.on', 'vital.loadSub', 'tech.batPct',
    'tech.batV', 'tech.runtime', 'chart.noData', 'chart.outage', 'chart.range {max,min}',
    'history.title {metric,range}', 'stats.min', 'stats.avg', 'stats.max', 'stats.outages',
    'table.time', 'support.phone', 'support.zalo', 'support.email', 'support.note', 'settings.saved',
    'settings.control.started', 'settings.control.cancelled', 'settings.control.offStarted',
    'settings.backup.imported', 'settings.backup.resetDone', 'settings.error.generic',
    'control.error.other', 'settings.dryRunForced', 'settings.locked', 'settings.noTrigger',
    'settings.grace.low {low}', 'settings.alerts.hint {high,low}', 'settings.hook.ignored',
    'settings.hook.set {n}', 'settings.hook.none', 'settings.unsaved',
    'settings.battery.installed.today', 'settings.control.verified {minutes}',
    'settings.control.cancelling', 'settings.control.testing', 'control.error.restoreMinutes',
    'settings.control.offConfirm', 'settings.error.file', 'settings.backup.importConfirm',
    'settings.backup.resetConfirm', 'settings.error.protect.onBatterySeconds',
    'settings.error.schedule.days', 'settings.schedule.active', 'settings.schedule.label.action',
    'settings.schedule.label.repeat', 'settings.schedule.label.date', 'settings.schedule.dayOfMonth',
    'settings.schedule.at', 'settings.schedule.backAt', 'settings.schedule.backOn',
    'settings.schedule.label.test', 'settings.schedule.label.minutes', 'settings.minutes',
    'settings.schedule.unverified', 'settings.schedule.remove', 'settings.notify.tested',
    'settings.schedule.off', 'settings.schedule.on', 'settings.schedule.next.test {date,time}',
    'settings.schedule.next.offOn {date,onDate,onTime,time}',
    'settings.schedule.next.off {date,time}', 'settings.schedule.next.empty',
    'settings.schedule.next.none', 'settings.error.schedule', 'settings.error.schedule.restore {day,max}',
    'settings.schedule.warn.later {day,n,off,on,onDay}', 'settings.schedule.warn.noOff {day,on}', 'settings.notify.unnamed',
    'settings.notify.token.change', 'settings.notify.token.new', 'settings.notify.remove',
    'settings.notify.email.password.change', 'settings.notify.email.password.new',
    'settings.notify.zalo.needPair', 'settings.notify.telegram.needPair',
    'settings.notify.email.gmailHint', 'settings.notify.lastError {time,why}',
    'settings.notify.lastOk {time}', 'settings.notify.pending {n}', 'settings.notify.left {time}',
    'settings.notify.telegram.sendCode {bot}', 'settings.notify.telegram.sendCodeAny',
    'settings.error.notify.zalo.token', 'settings.error.notify.telegram.token',
    'settings.notify.telegram.paired {name}', 'settings.notify.zalo.paired {name}',
    'settings.notify.testing', 'settings.error.notify.reports.hour', 'settings.qr.alt {url}',
    'settings.addressHint', 'settings.firewall', 'settings.lan.public {names}',
    'settings.lan.publicHow', 'settings.far.remove', 'settings.far.none',
    'settings.far.expires {time}', 'settings.far.removeConfirm {name,time}', 'settings.far.paired {name}', 'support.raw.none',
    'support.file.none', 'support.brand', 'support.hours', 'support.dealer', 'support.empty.full',
    'support.empty.view', 'support.website', 'about.version', 'about.model', 'about.unknown',
    'about.firmware', 'about.rating', 'about.ratingValue {a,b,f,v}', 'about.chosen',
    'about.chosenNone', 'about.data', 'support.raw.error', 'support.file.title',
    'support.file.made {time}', 'support.file.link', 'support.device', 'support.file.reading',
    'support.file.protect', 'support.file.battery', 'support.file.notify', 'support.file.runs',
    'support.file.raw', 'support.file.events', 'warranty.ups.today {date}',
    'warranty.ups.passed {date}', 'warranty.ups.left.one {date}', 'day.now', 'day.none',
    'day.outages.one {span}', 'day.outages.other {n,span}', 'overview.day',
    'event.ups_output_cut.detail {delay,restore}', 'event.ups_output_cut.dry',
    'event.shutdown_failed.again {seconds}', 'event.shutdown_failed.gaveUp {tries}',
    'event.alert.ended {name,span,value}', 'event.alert.ended.avr {name,span,value}', 'alert.fixed',
    'event.test.scheduled', 'event.skip.off', 'event.skip.test', 'event.hook.refused',
    'event.test.result {span,v}', 'event.test.resultUnknown {span}', 'event.test.cancelled',
    'event.test.outage', 'event.test.unseen', 'notify.error.other {code}', 'notify.mail.reply {reply}', 'event.settings.reset',
    'event.settings.imported', 'event.settings.on', 'event.settings.off',
    'event.settings.changed', 'event.settings.empty', 'event.settings.days.other {n}',
    'event.settings.days.one {n}', 'settings.battery.months.other {n}',
    'settings.battery.months.one {n}', 'events.empty', 'event.lasted {span}', 'day.today',
    'day.yesterday', 'export.time', 'export.event', 'export.detail', 'reason.battery_low',
    'settings.battery.loadPowerFactor.hint', 'settings.battery.runsHint',
    'settings.battery.model.none', 'settings.battery.model.later', 'settings.battery.model.fitGroup',
    'settings.battery.model.otherGroup', 'settings.battery.model.pick',
    'settings.battery.model.fits {list,v,va}', 'settings.battery.model.nofit {v,va}',
    'settings.battery.fromModel {ah,model,n,w}', 'settings.battery.fromModel.later {model,w}',
    'settings.battery.bank.later {model,n,v}', 'settings.battery.bank {n,v}',
    'settings.battery.bank.unknown', 'settings.battery.watts.auto {va,w}',
    'settings.battery.watts.unknown', 'model.match.yes', 'model.match.no {model,mv,mva,v,va}',
    'model.power', 'model.battery', 'model.battery.later {n,v}', 'model.battery.strings {ah,n,s,v}',
    'model.battery.blocks {ah,n,v}', 'model.load', 'model.loadValue {w}', 'model.suits',
    'model.advice', 'model.advice.load {w}', 'model.advice.heavy', 'model.advice.place',
    'model.advice.charge', 'model.advice.battery', 'model.advice.later {n,v}',
    'settings.battery.estimate.assumed', 'settings.battery.estimate.entered',
    'settings.battery.age.unknown', 'settings.battery.age.new', 'settings.battery.age.old {age}',
    'settings.battery.age {age}', 'settings.battery.years.other {n}',
    'settings.battery.years.one {n}', 'settings.battery.run {date,load,span,time}',
    'settings.battery.run.detail {expected,from,seen,to}', 'settings.battery.run.low',
    'vital.runtime.left', 'vital.runtime.hold', 'vital.more {span}', 'vital.short', 'vital.over',
  ],
};

// Keys that a reader builds from a prefix and a code of the agent or the page:
// [prefix, placeholders ("" for none, "*" open), codes].
const BUILT = [
  ['notify.subject.', '', 'outage countdown held restored battery_low fault link_lost link_back back action_failed flapping test paired report'],
  ['notify.subject.alert.', '', 'input_low input_high frequency avr overload temperature'],
  ['notify.subject.reminder.', '', 'ups_warranty battery_warranty battery_replace'],
  ['notify.msg.countdown.', 'span,verb', 'on_battery_timeout battery_low link_lost manual schedule'],
  ['notify.msg.held.', '', 'postponed protection_off link_back'],
  ['notify.msg.verb.', '', 'shutdown hibernate'],
  ['alert.name.', '', 'input_low input_high frequency avr overload temperature'],
  ['status.grace.', '*', 'on_battery_timeout battery_low link_lost schedule manual'],
  ['status.grace.title.', '', 'shutdown hibernate'],
  ['status.done.title.', '', 'shutdown hibernate'],
  ['status.battery.lowOnly.', '', 'shutdown hibernate'],
  ['status.lost.fallback.', 'time', 'shutdown hibernate'],
  ['status.online.both.', 'grace,low,time', 'shutdown hibernate'],
  ['status.battery.lowFirst.', 'runtime,time', 'shutdown hibernate'],
  ['status.dry.acted.', 'time', 'shutdown hibernate'],
  ['event.action_shutdown.', '', 'dry'],
  ['event.action_hibernate.', '', 'dry'],
  ['status.online.timer.', 'grace,time', 'shutdown hibernate'],
  ['status.online.low.', 'low', 'shutdown hibernate'],
  ['status.done.', '', 'cutFailed skipped.battery_low skipped.link_lost'],
  ['count.', '', 'shutdown hibernate'],
  ['reason.', '', 'on_battery_timeout battery_low link_lost schedule manual'],
  ['theme.', '', 'auto light dark'],
  ['range.', '', '1h 6h 24h 7d 30d'],
  ['metric.', '', 'inputV outputV loadPct batteryV chargePct tempC freqHz'],
  ['weekday.', '', '0 1 2 3 4 5 6'],
  ['weekday.short.', '', '0 1 2 3 4 5 6'],
  ['model.type.', '', 'line-interactive line-interactive-sine online'],
  ['model.about.', '', 'line-interactive line-interactive-sine online'],
  ['model.suits.', '', 'line-interactive line-interactive-sine online'],
  ['model.advice.', '', 'line-interactive line-interactive-sine online'],
  ['update.error.', '', 'on_battery planned testing schedule_soon updating no_update not_supported not_service busy download bad_file signer launch failed no_answer service_running install_failed'],
  ['control.error.', '', 'not_connected dry_run on_battery testing not_testing planned unverified updating minutes restoreMinutes other'],
  ['notify.error.', '', 'network lookup refused busy auth no_signin rejected certificate tls expired not_ready unauthorized forbidden conflict flood quota timeout full storage'],
  // a failed mail dialogue: its step (with the code where it has words of its own), the retry, what to check
  ['notify.mail.step.', '', 'greeting encryption encryption.certificate signin signin.auth signin.no_signin sender recipients message'],
  ['notify.mail.why.', '', 'busy timeout network'],
  ['notify.mail.check.', '', 'greeting encryption signin signin.no_signin sender recipients message'],
  ['notify.error.zalo.', '', 'tls certificate'],
  ['notify.channel.', '', 'zalo telegram email'],
  ['far.state.', '', 'off connecting connected waiting'],
  ['far.error.', '', 'network protocol auth rate busy replaced not_connected remote_off internal not_found storage'],
  ['remote.pair.', '', 'bad working offline refused expired used full'],
  ['event.', '', 'ups_connected ups_disconnected outage_started mains_restored battery_low ups_fault shutdown_warning shutdown_cancelled action_shutdown action_hibernate shutdown_failed settings_changed signin_locked ups_output_cut ups_output_cut_failed ups_output_cut_skipped ups_cut_confirmed notify_failed battery_test_started battery_test_ended schedule_skipped hook_ran update_available update_started update_failed alert_started alert_ended reminder remote_phone_added remote_phone_removed'],
  ['event.shutdown_cancelled.', '', 'postponed protection_off link_back'],
  ['event.ups_output_cut_skipped.', '', 'link_lost battery_low'],
  ['event.reminder.', 'date', 'ups_warranty battery_warranty battery_replace'],
  ['event.skip.why.', '', 'not_connected dry_run on_battery testing planned updating ups_error bad_test unverified'],
  ['event.hook.', 'span', 'ok failed timeout'],
  ['event.test.', '*', 'quick minutes deep'],
  ['event.settings.action.', '', 'shutdown hibernate none'],
  // every item a settings change can list
  ['event.settings.', '', 'protect.enabled protect.onBatterySeconds protect.onLowBattery protect.graceSeconds protect.action protect.dryRun protect.outageNotice protect.noticeRepeatSeconds protect.cutOutput protect.cutDelayMinutes protect.restoreMinutes retentionDays lan pin battery.model battery.ampHours battery.watts battery.installed battery.loadPowerFactor support schedule alerts.inputLow alerts.inputHigh warranty.upsBought warranty.upsMonths warranty.batteryMonths warranty.replaceMonths notify.language notify.zalo notify.zalo.token notify.zalo.recipients notify.telegram notify.telegram.token notify.telegram.recipients notify.email notify.email.settings notify.email.password notify.reports.daily notify.reports.monthly notify.reports.hour remote'],
  // every field a refused settings change can name that has words of its own
  ['settings.error.', '', 'generic file pin retentionDays remote protect.onBatterySeconds protect.graceSeconds protect.noticeRepeatSeconds protect.cutDelayMinutes protect.restoreMinutes battery battery.model battery.ampHours battery.watts battery.loadPowerFactor battery.installed support support.name support.phone support.zalo support.email support.note schedule schedule.action schedule.repeat schedule.time schedule.date schedule.days schedule.day schedule.on schedule.onDate schedule.test schedule.minutes schedule.count alerts alerts.inputLow alerts.inputHigh alerts.band warranty warranty.upsBought warranty.upsMonths warranty.batteryMonths warranty.replaceMonths notify.language notify.zalo.token notify.zalo.recipients notify.telegram.token notify.telegram.recipients notify.email.host notify.email.port notify.email.user notify.email.from notify.email.to notify.email.password notify.reports.hour'],
  ['settings.schedule.action.', '', 'off test'],
  ['settings.schedule.repeat.', '', 'once daily weekly monthly'],
  ['settings.schedule.test.', '', 'quick minutes deep'],
  ['warranty.', '*', 'ups battery replace'],
  ['warranty.ups.', '*', 'left.one left.other today passed'],
  ['warranty.battery.', '*', 'left.one left.other today passed'],
  ['warranty.replace.', '*', 'left.one left.other today passed'],
];

// Asks one key of one language: the problem found, or nothing.
function problemOf(lang, key, want) {
  if (lang === 'vi' && EN_ONLY.has(key)) return null;
  const text = texts(lang)[key];
  if (text === undefined) return `${lang}: ${key} is missing`;
  if (want === '*') return null;
  const got = placeholders(text).join(',');
  return got === want ? null : `${lang}: ${key} has {${got}}, wants {${want}}`;
}

function parseNamed(entry) {
  const m = /^(\S+)(?: \{([^}]*)\})?$/.exec(entry);
  assert.ok(m, `bad table entry ${entry}`);
  const want = m[2] === undefined ? '' : m[2] === '*' ? '*' : m[2].split(',').sort().join(',');
  return [m[1], want];
}

test('each catalog is one flat JSON object of texts, two-space indented, one member a line', () => {
  for (const lang of LANGS) {
    const { bytes, text, texts: t, error } = CAT[lang];
    assert.equal(error, null, `${lang}: ${error}`);
    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], `${lang}: byte-order mark`);
    assert.ok(t !== null && typeof t === 'object' && !Array.isArray(t), `${lang}: not an object`);
    const notText = Object.entries(t).filter(([, v]) => typeof v !== 'string').map(([k]) => k);
    assert.deepEqual(notText, [], `${lang}: values that are not texts`);
    const seen = new Set();
    const twice = [];
    for (const line of text.split('\n').slice(1, -2)) {
      const m = /^ {2}("(?:[^"\\]|\\.)*"): /.exec(line);
      assert.ok(m, `${lang}: not one member on this line: ${line}`);
      const key = JSON.parse(m[1]);
      if (seen.has(key)) twice.push(key);
      else seen.add(key);
    }
    assert.deepEqual(twice, [], `${lang}: keys written twice`);
    assert.equal(text, JSON.stringify(t, null, 2) + '\n', `${lang}: layout differs from the canonical one`);
  }
});

test('key counts', () => {
  for (const [lang, n] of [['en', 979], ['vi', 965]]) {
    assert.equal(Object.keys(texts(lang)).length, n, lang);
  }
});

test('one-forms: fourteen only in English, five in both', () => {
  const ones = (lang) => new Set(Object.keys(texts(lang)).filter((k) => k.endsWith('.one')));
  assert.deepEqual(ones('en'), new Set([...EN_ONLY, ...SHARED_ONE]));
  assert.deepEqual(ones('vi'), SHARED_ONE);
});

test('both languages hold the same keys in the same order', () => {
  const en = Object.keys(texts('en')).filter((k) => !EN_ONLY.has(k));
  assert.deepEqual(Object.keys(texts('vi')), en);
});

test('every key has the same placeholders in both languages', () => {
  const differ = Object.entries(texts('vi'))
    .filter(([k, v]) => placeholders(v).join(',') !== placeholders(texts('en')[k] ?? '').join(','))
    .map(([k]) => k);
  assert.deepEqual(differ, []);
});

test('placeholders are well formed and no brace stands alone', () => {
  for (const lang of LANGS) {
    const bad = Object.entries(texts(lang))
      .filter(([, v]) => /[{}]/.test(v.replace(PLACEHOLDER, '')))
      .map(([k]) => k);
    assert.deepEqual(bad, [], lang);
  }
});

test('keys are chains of letters, digits, "_" and "-" joined by "."', () => {
  const bad = Object.keys(texts('en')).filter((k) => !/^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$/.test(k));
  assert.deepEqual(bad, []);
});

test('texts are single plain lines without markup or stray spaces', () => {
  for (const lang of LANGS) {
    for (const [k, v] of Object.entries(texts(lang))) {
      assert.ok(v.length > 0, `${lang}: ${k} is empty`);
      assert.ok(!/[\u0000-\u001f\u007f\u2028\u2029]/.test(v), `${lang}: ${k} holds a control character`);
      assert.ok(!/<\/?[A-Za-z!]|&[a-z]+;|&#/.test(v), `${lang}: ${k} holds markup`);
      assert.ok(!/ {2}/.test(v), `${lang}: ${k} holds two spaces in a row`);
      assert.ok(!/\s$/.test(v), `${lang}: ${k} ends with white space`);
      // the charge part goes straight behind the word before it
      if (k === 'notify.msg.charge') assert.match(v, /^ \S/, `${lang}: ${k}`);
      else assert.ok(!/^\s/.test(v), `${lang}: ${k} begins with white space`);
    }
  }
});

test('texts are in Unicode normal form C', () => {
  for (const lang of LANGS) {
    const bad = Object.entries(texts(lang)).filter(([k, v]) => v !== v.normalize('NFC') || k !== k.normalize('NFC'));
    assert.deepEqual(bad.map(([k]) => k), [], lang);
  }
  const combining = Object.entries(texts('vi')).filter(([, v]) => /[\u0300-\u036f]/.test(v));
  assert.deepEqual(combining.map(([k]) => k), [], 'vi: combining marks left after composition');
});

test('Vietnamese keeps its tone marks', () => {
  // common words that only appear bare when the marks were lost
  const bare = /\b(dien|ac quy|may tinh|khong|cai dat|thong bao|tat may|mat dien)\b/i;
  const bad = Object.entries(texts('vi')).filter(([, v]) => bare.test(v)).map(([k]) => k);
  assert.deepEqual(bad, []);
});

test('counted texts: ".other" writes {n}, ".one" has its ".other", no base key holds a text', () => {
  for (const lang of LANGS) {
    const t = texts(lang);
    for (const k of Object.keys(t)) {
      if (k.endsWith('.one')) {
        const base = k.slice(0, -4);
        assert.ok(`${base}.other` in t, `${lang}: ${k} without ${base}.other`);
        const keeps = ONE_KEEPS_N.some((p) => k.startsWith(p));
        assert.equal(placeholders(t[k]).includes('n'), keeps, `${lang}: ${k} ${keeps ? 'lacks' : 'writes'} {n}`);
      }
      if (k.endsWith('.other') && !NOT_COUNTED.has(k)) {
        assert.ok(placeholders(t[k]).includes('n'), `${lang}: ${k} lacks {n}`);
        assert.ok(!(k.slice(0, -6) in t), `${lang}: counted base ${k.slice(0, -6)} holds a text`);
      }
    }
  }
});

test('hour and minute words hold {n} at one end, so the bare unit can be cut out', () => {
  for (const [lang, key] of [
    ['vi', 'dur.hour.other'], ['vi', 'dur.min.other'],
    ['en', 'dur.hour.other'], ['en', 'dur.hour.one'], ['en', 'dur.min.other'], ['en', 'dur.min.one'],
  ]) {
    const v = texts(lang)[key];
    assert.ok(/^\{n\} [^{}\d\s]/.test(v) || /[^{}\d\s] \{n\}$/.test(v), `${lang}: ${key} = ${v}`);
    assert.deepEqual(placeholders(v), ['n'], `${lang}: ${key}`);
    const unit = v.replace('{n}', '').trim();
    assert.ok(unit.length > 0 && !/[{}\d]/.test(unit), `${lang}: ${key} unit ${unit}`);
  }
});

test('the product is named "Orvane UPS"', () => {
  for (const lang of LANGS) {
    for (const key of ['node.model', 'remote.title']) assert.equal(texts(lang)[key], 'Orvane UPS', `${lang}: ${key}`);
    const count = (v, re) => (v.match(re) || []).length;
    const bad = Object.entries(texts(lang)).filter(([, v]) => count(v, /orvane/gi) !== count(v, /Orvane UPS/g));
    assert.deepEqual(bad.map(([k]) => k), [], lang);
  }
  for (const key of ['notify.msg.test', 'notify.msg.paired']) assert.match(texts('en')[key], /Orvane UPS/, key);
});

test('the notifier finds its 102 English and 91 Vietnamese texts', () => {
  const mine = (lang) => Object.keys(texts(lang))
    .filter((k) => ['notify.msg.', 'notify.subject.', 'dur.', 'alert.name.'].some((p) => k.startsWith(p))).length;
  assert.equal(mine('en'), 102);
  assert.equal(mine('vi'), 91);
});

for (const [reader, entries] of Object.entries(NAMED)) {
  test(`keys the ${reader} asks for by name`, () => {
    const problems = [];
    for (const entry of entries) {
      const [key, want] = parseNamed(entry);
      for (const lang of LANGS) {
        const p = problemOf(lang, key, want);
        if (p) problems.push(p);
      }
    }
    assert.deepEqual(problems, []);
  });
}

test('keys built from codes', () => {
  const problems = [];
  for (const [prefix, want, codes] of BUILT) {
    for (const code of codes.split(' ')) {
      for (const lang of LANGS) {
        const p = problemOf(lang, prefix + code, want);
        if (p) problems.push(p);
      }
    }
  }
  assert.deepEqual(problems, []);
});

// The on-battery time and the low battery start a countdown; the action comes
// when it ends. A sentence that names the action before its times says the
// computer goes down when the countdown only begins.
test('the outage sentences put the countdown before the action', () => {
  const ACTION = {
    en: { shutdown: 'shuts down', hibernate: 'hibernates', countdown: 'countdown' },
    vi: { shutdown: 'tự tắt', hibernate: 'tự ngủ đông', countdown: 'đếm ngược' },
  };
  const problems = [];
  for (const lang of LANGS) {
    for (const which of ['online.both', 'online.timer', 'online.low', 'battery.lowOnly']) {
      for (const verb of ['shutdown', 'hibernate']) {
        const key = `status.${which}.${verb}`;
        const text = texts(lang)[key] || '';
        const action = text.lastIndexOf(ACTION[lang][verb]);
        const countdown = text.indexOf(ACTION[lang].countdown);
        const before = Math.max(countdown, ...placeholders(text).map((p) => text.lastIndexOf('{' + p + '}')));
        if (action < 0) problems.push(`${lang}: ${key} does not name the action`);
        else if (countdown < 0) problems.push(`${lang}: ${key} does not say a countdown comes`);
        else if (action < before) problems.push(`${lang}: ${key} names the action before the countdown and its times`);
      }
    }
  }
  assert.deepEqual(problems, []);
});
