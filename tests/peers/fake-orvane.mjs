#!/usr/bin/env node
// A stand-in for `orvane-ups run --sim`: serves web/ with the dashboard's
// security headers and answers the API with documents shaped like the agent's,
// so that the pages can be developed and their logic tested before (and
// beside) the real dashboard server. It checks settings changes with the
// agent's rules and refusal words, and records every API call it answers.
//   node tests/peers/fake-orvane.mjs run --sim --dir /tmp/x --listen 127.0.0.1:8765
// Setting ORVANE_BIN to this file makes the browser tests run against it.
// Tests may also import startFake() and steer it through the returned object.
import http from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8', '.webmanifest': 'application/manifest+json; charset=utf-8', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.ico': 'image/x-icon', '.txt': 'text/plain; charset=utf-8' };
const CSP = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// A 1x1 PNG, standing in for the QR codes.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';

const iso = (ms) => new Date(ms).toISOString().replace(/\.(\d{3})Z$/, '.$1000000+00:00');
const clone = (v) => JSON.parse(JSON.stringify(v));
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const MODELS = [
  { code: 'KL650', type: 'line-interactive', va: 650, watts: 360, batteryVolts: 12, blocks: 1, blockAh: 7, ampHours: 7 },
  { code: 'KL1000', type: 'line-interactive', va: 1000, watts: 600, batteryVolts: 24, blocks: 2, blockAh: 7, ampHours: 7 },
  { code: 'KS1500', type: 'line-interactive-sine', va: 1500, watts: 900, batteryVolts: 24, blocks: 2, blockAh: 9, ampHours: 9 },
  { code: 'KO3000', type: 'online', va: 3000, watts: 2700, batteryVolts: 72, blocks: 0, blockAh: 0, ampHours: 0 },
];

// The stored settings in the file's form (the dashboard's copy of config.json).
export function defaultConfig(port = 8765) {
  return {
    retentionDays: 90, port, lan: false, pinHash: '',
    protect: { enabled: true, onBatterySeconds: 300, onLowBattery: true, graceSeconds: 60, action: 'shutdown', dryRun: false,
      outageNotice: true, noticeRepeatSeconds: 0, cutOutput: false, cutDelayMinutes: 2, restoreMinutes: 1 },
    notify: {
      language: 'vi',
      zalo: { enabled: false, recipients: [] }, telegram: { enabled: false, recipients: [] },
      email: { enabled: false, host: '', port: 587, user: '', from: '', to: [] },
      reports: { daily: false, monthly: false, hour: 8 },
    },
    battery: { model: '', ampHours: 0, watts: 0, installed: '', loadPowerFactor: 0 },
    support: { name: '', phone: '', zalo: '', email: '', note: '' },
    schedule: { week: { enabled: false, days: [{}, {}, {}, {}, {}, {}, {}] }, special: [] },
    remote: { enabled: false, phones: [] },
    alerts: { inputLow: 198, inputHigh: 242 },
    warranty: { upsBought: '', upsMonths: 0, batteryMonths: 0, replaceMonths: 0 },
  };
}

const validPhone = (s) => /^\+?[0-9 .()-]{6,24}$/.test(s) && /\d{6}/.test(s.replace(/\D/g, ''));
const validMail = (s) => /^[^\s@<>"]+@[^\s@<>"]+\.[^\s@<>"]+$/.test(s);
const validHost = (s) => /^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$/.test(s) && s.length <= 253;
const validClock = (s) => /^([01]\d|2[0-3]):[0-5]\d$/.test(s);
// Today on the computer the stand-in plays: the tests' browsers run in
// Vietnam's zone, so a UTC date would call the page's today "the future"
// every evening.
const today = () => new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Ho_Chi_Minh', year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date());
const validDate = (s) => /^\d{4}-\d{2}-\d{2}$/.test(s) && !isNaN(Date.parse(s + 'T12:00:00Z'));
const trim = (s) => (typeof s === 'string' ? s.trim() : s);
const int = (v) => typeof v === 'number' && Number.isInteger(v);

// The bounds the page script begins with, made by the build from the agent's
// own tables: the stand-in refuses by the very numbers the agent refuses by.
let bounds = null;
function allows(path, v) {
  if (!bounds) {
    const app = readFileSync(join(web, 'app.js'), 'utf8');
    const start = app.indexOf('var bounds = '), end = app.indexOf('\n};\n', start);
    if (start < 0 || end < 0) throw new Error('web/app.js does not begin with the bounds: run the build');
    bounds = vm.runInNewContext(app.slice(start, end + 3) + ' bounds');
  }
  const b = bounds[path];
  if (!b) throw new Error('no bounds for ' + path);
  return (b.off && v === 0) || (v >= b.min && v <= b.max);
}

// Decodes a section over a copy of the stored one: members outside it refuse it.
function over(stored, section, known) {
  if (section === undefined || section === null) return clone(stored);
  if (!isObj(section)) return null;
  for (const k of Object.keys(section)) if (!known.includes(k)) return null;
  const out = clone(stored);
  for (const k of Object.keys(section)) if (section[k] !== null) out[k] = section[k];
  return out;
}

function ruleProblem(r) {
  if (!['off', 'test'].includes(r.action)) return 'action';
  if (!['once', 'daily', 'weekly', 'monthly'].includes(r.repeat)) return 'repeat';
  if (!validClock(r.time || '')) return 'time';
  if (r.repeat === 'once' && !validDate(r.date || '')) return 'date';
  if (r.repeat === 'weekly' && !(Array.isArray(r.days) && r.days.length)) return 'days';
  if (r.repeat === 'monthly' && !(r.day >= 1 && r.day <= 31)) return 'day';
  if (r.action === 'off' && r.on && !validClock(r.on)) return 'on';
  if (r.action === 'off' && r.repeat === 'once' && r.onDate && !validDate(r.onDate)) return 'onDate';
  if (r.action === 'test' && !['quick', 'minutes', 'deep'].includes(r.test)) return 'test';
  if (r.action === 'test' && r.test === 'minutes' && !allows('test.minutes', r.minutes)) return 'minutes';
  return '';
}

// The settings change of the dashboard: the new config and secrets, or the refused field.
function applyChange(cfg, secrets, change, relay) {
  const c = clone(cfg);
  const sec = { ...secrets };
  const fail = (field) => ({ field });
  if ('protect' in change) {
    const p = over(c.protect, change.protect, Object.keys(c.protect));
    if (!p) return fail('protect');
    if (!['shutdown', 'hibernate', 'none'].includes(p.action)) return fail('protect.action');
    for (const k of ['onBatterySeconds', 'graceSeconds', 'noticeRepeatSeconds', 'cutDelayMinutes', 'restoreMinutes']) {
      if (!int(p[k]) || !allows('protect.' + k, p[k])) return fail('protect.' + k);
    }
    c.protect = p;
  }
  if ('retentionDays' in change && change.retentionDays !== null) {
    if (!int(change.retentionDays) || !allows('retentionDays', change.retentionDays)) return fail('retentionDays');
    c.retentionDays = change.retentionDays;
  }
  if (typeof change.lan === 'boolean') c.lan = change.lan;
  if ('battery' in change) {
    const b = over(c.battery, change.battery, Object.keys(c.battery));
    if (!b) return fail('battery');
    const code = String(b.model || '').trim().toUpperCase();
    const m = MODELS.find((x) => x.code === code);
    if (b.model && !m && b.model !== cfg.battery.model) return fail('battery.model');
    if (!allows('battery.ampHours', b.ampHours)) return fail('battery.ampHours');
    if (!int(b.watts) || !allows('battery.watts', b.watts)) return fail('battery.watts');
    if (!allows('battery.loadPowerFactor', b.loadPowerFactor)) return fail('battery.loadPowerFactor');
    if (b.installed && (!validDate(b.installed) || b.installed > today() || b.installed < '2000')) return fail('battery.installed');
    if (m) { b.model = m.code; if (m.watts > 0) { b.watts = 0; if (m.ampHours > 0) b.ampHours = 0; } }
    c.battery = b;
  }
  if ('support' in change) {
    const s = over(c.support, change.support, Object.keys(c.support));
    if (!s) return fail('support');
    for (const k of Object.keys(s)) s[k] = trim(s[k]);
    if (s.name.length > 80) return fail('support.name');
    if (s.phone && !validPhone(s.phone)) return fail('support.phone');
    if (s.zalo && !validPhone(s.zalo)) return fail('support.zalo');
    if (s.email && !validMail(s.email)) return fail('support.email');
    if (s.note.length > 300) return fail('support.note');
    c.support = s;
  }
  if ('schedule' in change && change.schedule !== null) {
    const s = change.schedule;
    if (!isObj(s) || (s.week && !(Array.isArray(s.week.days) && s.week.days.length === 7))) return fail('schedule');
    const week = s.week || { enabled: false, days: [{}, {}, {}, {}, {}, {}, {}] };
    for (const d of week.days) if ((d.off && !validClock(d.off)) || (d.on && !validClock(d.on))) return fail('schedule.time');
    const special = Array.isArray(s.special) ? s.special : [];
    if (!allows('schedule.count', special.length)) return fail('schedule.count');
    for (const r of special) { const w = ruleProblem(r); if (w) return fail('schedule.' + w); }
    c.schedule = { week: { enabled: !!week.enabled, days: week.days.map((d) => ({ ...(d.off ? { off: d.off } : {}), ...(d.on ? { on: d.on } : {}) })) }, special };
  }
  if ('alerts' in change) {
    const a = over(c.alerts, change.alerts, ['inputLow', 'inputHigh']);
    if (!a) return fail('alerts');
    if (!allows('alerts.inputLow', a.inputLow)) return fail('alerts.inputLow');
    if (!allows('alerts.inputHigh', a.inputHigh)) return fail('alerts.inputHigh');
    if (a.inputHigh - a.inputLow < 10) return fail('alerts.band');
    c.alerts = a;
  }
  if ('warranty' in change) {
    const w = over(c.warranty, change.warranty, Object.keys(c.warranty));
    if (!w) return fail('warranty');
    if (w.upsBought && (!validDate(w.upsBought) || w.upsBought > today() || w.upsBought < '2000')) return fail('warranty.upsBought');
    for (const k of ['upsMonths', 'batteryMonths', 'replaceMonths']) {
      if (!int(w[k]) || !allows('warranty.' + k, w[k])) return fail('warranty.' + k);
    }
    c.warranty = w;
  }
  if (isObj(change.notify)) {
    const n = change.notify;
    if ('language' in n && !['vi', 'en'].includes(n.language)) return fail('notify.language');
    if (isObj(n.reports)) {
      if ('hour' in n.reports && !(int(n.reports.hour) && allows('notify.reports.hour', n.reports.hour))) return fail('notify.reports.hour');
      Object.assign(c.notify.reports, n.reports);
    }
    if (n.language) c.notify.language = n.language;
    for (const [bot, key, valid] of [['zalo', 'zaloToken', (s) => /^\S{8,}$/.test(s)], ['telegram', 'telegramToken', (s) => /^\d+:[A-Za-z0-9_-]{20,}$/.test(s)]]) {
      const ch = n[bot];
      if (!isObj(ch)) continue;
      const b = c.notify[bot];
      let changed = false;
      if (typeof ch.token === 'string') {
        const tok = ch.token.trim();
        if (tok && !valid(tok)) return fail('notify.' + bot + '.token');
        if (tok !== (sec[key] || '')) { changed = true; if (tok) sec[key] = tok; else delete sec[key]; b.enabled = false; b.recipients = []; }
      }
      if (Array.isArray(ch.recipients)) b.recipients = b.recipients.filter((r) => ch.recipients.includes(r.id));
      if (typeof ch.enabled === 'boolean' && !changed) {
        if (ch.enabled && !sec[key]) return fail('notify.' + bot + '.token');
        if (ch.enabled && !b.recipients.length) return fail('notify.' + bot + '.recipients');
        b.enabled = ch.enabled;
      }
    }
    if (isObj(n.email)) {
      const e = n.email, m = c.notify.email;
      const before = { host: m.host.toLowerCase(), port: m.port, user: m.user };
      if (typeof e.host === 'string') m.host = e.host.trim();
      if (typeof e.user === 'string') m.user = e.user.trim();
      if (typeof e.from === 'string') m.from = e.from.trim();
      if (int(e.port)) m.port = e.port;
      if (Array.isArray(e.to)) m.to = e.to.map((x) => String(x).trim()).filter((x) => x);
      if ((m.host.toLowerCase() !== before.host || m.port !== before.port || m.user !== before.user) && !('password' in e)) {
        delete sec.mailPassword; m.enabled = false;
      }
      if (typeof e.password === 'string') {
        if (!allows('notify.email.password', e.password.length) || /[\x00-\x1f\x7f]/.test(e.password)) return fail('notify.email.password');
        if (e.password) sec.mailPassword = e.password; else delete sec.mailPassword;
      }
      if (typeof e.enabled === 'boolean') m.enabled = e.enabled;
      if (!m.from && validMail(m.user)) m.from = m.user;
      if ((m.host && !validHost(m.host)) || (m.enabled && !m.host)) return fail('notify.email.host');
      if (!allows('notify.email.port', m.port)) return fail('notify.email.port');
      if (!allows('notify.email.user', m.user.length)) return fail('notify.email.user');
      if ((m.from && !validMail(m.from)) || (m.enabled && !m.from)) return fail('notify.email.from');
      if (m.to.length > 5 || (m.enabled && !m.to.length) || m.to.some((x) => !validMail(x))) return fail('notify.email.to');
      if (m.enabled && m.user && !sec.mailPassword) return fail('notify.email.password');
    }
  }
  if ('remote' in change && change.remote !== null) {
    if (!relay) return fail('remote');
    if (isObj(change.remote) && typeof change.remote.enabled === 'boolean') c.remote.enabled = change.remote.enabled;
  }
  if ('pin' in change) {
    if (change.pin && !(/^\d+$/.test(change.pin) && allows('pin', change.pin.length))) return fail('pin');
    c.pinHash = change.pin ? 'pbkdf2-sha256$200000$fake$' + change.pin : '';
    if (!c.pinHash) c.lan = false;
  }
  if (c.lan && !c.pinHash) return fail('pin');
  return { cfg: c, secrets: sec };
}

const CHANGE_MEMBERS = ['protect', 'retentionDays', 'lan', 'pin', 'notify', 'battery', 'support', 'schedule', 'remote', 'alerts', 'warranty'];

export function startFake(options = {}) {
  const fake = {
    port: 0, url: '',
    config: defaultConfig(options.port || 8765),
    secrets: {},
    relay: !!options.relay,
    forceDryRun: options.forceDryRun !== false,
    hook: { set: false, ignored: false },
    dataDir: options.dir || '/tmp/orvane-fake',
    sim: { mains: true, since: 0, beeper: true, testing: false },
    events: [],
    calls: [],
    // Patch merged into every state document (tests use it for upcoming steps, the relay link...).
    statePatch: {},
    pairing: { state: 'idle' },
    notifyStatus: { zalo: { ready: false, pending: 0 }, telegram: { ready: false, pending: 0 }, email: { ready: false, pending: 0 } },
    // Answers to give instead of the usual ones, by "METHOD /api/path": { status, body }.
    answers: {},
    // Answers held back until the promise settles, by "METHOD /api/path".
    hold: {},
    // View access (a signed-in phone) instead of this computer's full access.
    view: false,
    // Web files to answer 404 for, by path ("/lib/three.module.min.js").
    missing: new Set(),
    frames: [],
    discharges: [],
    network: null,
    lanName: '',
  };
  const listeners = new Set();
  fake.bump = () => { for (const f of listeners) f(); };
  fake.note = (kind, detail) => fake.events.push({ time: iso(Date.now()), kind, ...(detail ? { detail } : {}) });
  fake.note('ups_connected');
  // Ends a waiting pairing as the agent's pairing task would.
  fake.finishPairing = (name, id = String(100000 + fake.config.notify.zalo.recipients.length + fake.config.notify.telegram.recipients.length)) => {
    const ch = fake.pairing.channel || 'zalo';
    const list = fake.config.notify[ch].recipients;
    if (list.length >= 5) { fake.pairing = { state: 'failed', channel: ch, error: 'full' }; return; }
    list.push({ id, ...(name ? { name } : {}) });
    fake.config.notify[ch].enabled = true;
    fake.pairing = { state: 'done', channel: ch, ...(name ? { name } : {}) };
  };

  function model() { return MODELS.find((m) => m.code === fake.config.battery.model) || null; }

  function snapshot() {
    const out = !fake.sim.mains;
    const cell = out ? 2.02 : 2.25;
    return {
      time: iso(Date.now() - 400), state: out ? 'on_battery' : 'online',
      status: { inputVoltage: out ? 0 : 229.8, inputFaultVoltage: out ? 0 : 229.8, outputVoltage: 230.1, loadPercent: 25, frequency: 50,
        batteryVoltage: cell, temperature: 30.5,
        flags: { utilityFail: out, batteryLow: false, bypassActive: false, upsFailed: false, standbyType: true, testInProgress: fake.sim.testing,
          shutdownActive: false, beeperOn: fake.sim.beeper } },
      battery: { cellVoltage: cell, bankVoltage: Math.round(cell * 12 * 100) / 100, cells: 12, chargePercent: out ? 84 : 100 },
      rating: { voltage: 220, current: 3, batteryVoltage: 24, frequency: 50 },
      info: { company: '', model: '', version: '' },
    };
  }

  function merge(a, b) {
    for (const k of Object.keys(b)) {
      if (isObj(b[k]) && isObj(a[k])) merge(a[k], b[k]);
      else a[k] = b[k];
    }
    return a;
  }

  // The relay link as the agent's live state shows it, with the stored
  // phones counted and the newest pairing named.
  function remoteStatus() {
    const phones = fake.config.remote.phones;
    let paired = '';
    for (const p of phones) if (!paired || Date.parse(p.paired) > Date.parse(paired)) paired = p.paired;
    return { state: fake.config.remote.enabled ? 'connected' : 'off', phones: phones.length, ...(paired ? { paired } : {}) };
  }

  function state(full) {
    const out = !fake.sim.mains;
    const p = fake.config.protect;
    const doc = {
      now: iso(Date.now()), link: 'ok', ups: snapshot(),
      protect: { policy: { ...p, dryRun: p.dryRun || fake.forceDryRun }, phase: out ? 'on_battery' : 'idle',
        ...(out ? { outageSince: iso(fake.sim.since), deadline: iso(fake.sim.since + (p.onBatterySeconds + p.graceSeconds) * 1000) } : {}) },
      agent: { version: '0.0.0-fake', access: full ? 'full' : 'view', demo: true, dryRunForced: fake.forceDryRun, lan: fake.config.lan },
      runtime: { seconds: out ? 1450 : 1720, capped: false, assumed: !model() },
      batteryMonths: fake.config.battery.installed ? 0 : null, model: model(), suggested: ['KL1000', 'KS1500'], upcoming: null, update: null,
      alerts: [], warranty: { upsEnds: null, upsDaysLeft: null, batteryEnds: null, batteryDaysLeft: null, replaceOn: null, replaceDaysLeft: null,
        replaceMonths: fake.config.warranty.replaceMonths || 36 },
      ...(full && fake.relay ? { remote: remoteStatus() } : {}),
    };
    return merge(doc, clone(fake.statePatch));
  }

  // The settings document (GET /api/settings and every successful commit) at an access level.
  function settings(full) {
    const c = fake.config;
    const n = c.notify;
    const bot = (ch, key) => full ? { enabled: n[ch].enabled, tokenSet: !!fake.secrets[key], ...(n[ch].recipients.length ? { recipients: clone(n[ch].recipients) } : {}) }
      : { enabled: n[ch].enabled, tokenSet: false };
    const e = n.email;
    const email = full ? { enabled: e.enabled, ...(e.host ? { host: e.host } : {}), ...(e.port ? { port: e.port } : {}), ...(e.user ? { user: e.user } : {}),
      ...(e.from ? { from: e.from } : {}), ...(e.to.length ? { to: clone(e.to) } : {}), passwordSet: !!fake.secrets.mailPassword }
      : { enabled: e.enabled, passwordSet: false };
    const addresses = full ? [...(c.lan && fake.lanName ? ['http://' + fake.lanName + ':' + c.port] : []), 'http://192.168.1.20:' + c.port] : [];
    return {
      protect: clone(c.protect), retentionDays: c.retentionDays, lan: c.lan, pinSet: !!c.pinHash, port: c.port, dryRunForced: fake.forceDryRun,
      ...(addresses.length ? { addresses } : {}),
      ...(full && c.lan ? { qrCodes: addresses.map(() => PNG) } : {}),
      ...(full && c.lan && fake.network ? { network: clone(fake.network) } : {}),
      ...(full ? { dataDir: fake.dataDir } : {}),
      notify: full ? { language: n.language, zalo: bot('zalo', 'zaloToken'), telegram: bot('telegram', 'telegramToken'), email, reports: clone(n.reports) }
        : { zalo: bot('zalo'), telegram: bot('telegram'), email },
      battery: clone(c.battery), support: clone(c.support), schedule: clone(c.schedule),
      ...(full ? { hook: clone(fake.hook) } : {}),
      ...(fake.relay ? { remote: { enabled: c.remote.enabled, ...(full ? { relay: 'wss://relay.invalid' } : {}),
        ...(full && c.remote.phones.length ? { phones: clone(c.remote.phones) } : {}) } } : {}),
      alerts: clone(c.alerts), warranty: clone(c.warranty),
    };
  }

  function history(range) {
    const spans = { '1h': [3600, 60], '6h': [21600, 120], '24h': [86400, 300], '7d': [604800, 1800], '30d': [2592000, 7200] };
    const [span, step] = spans[range];
    const end = (Math.floor(Date.now() / 1000 / step) + 1) * step;
    const n = span / step;
    const doc = { from: iso((end - span) * 1000), to: iso(end * 1000), stepSeconds: step, samples: n, t: [], onBattery: [], series: {} };
    const names = ['inputV', 'outputV', 'loadPct', 'batteryV', 'chargePct', 'tempC', 'freqHz'];
    const base = { inputV: 226, outputV: 230, loadPct: 25, freqHz: 50, batteryV: 27, chargePct: 100, tempC: 30 };
    for (const k of names) doc.series[k] = { min: [], avg: [], max: [] };
    for (let i = 0; i < n; i++) {
      doc.t.push(end - span + i * step);
      const outage = i > n * 0.6 && i < n * 0.6 + Math.max(1, n / 40);
      const gap = i < n * 0.1;
      doc.onBattery.push(outage ? 1 : 0);
      for (const k of names) {
        const s = doc.series[k];
        if (gap || (outage && k === 'inputV')) { s.min.push(null); s.avg.push(null); s.max.push(null); continue; }
        const v = base[k] + Math.sin(i / 5) * (k === 'inputV' ? 3 : k === 'loadPct' ? 4 : 0.3);
        s.avg.push(Math.round(v * 100) / 100); s.min.push(Math.round((v - 1) * 100) / 100); s.max.push(Math.round((v + 1) * 100) / 100);
      }
    }
    return doc;
  }

  function send(res, status, body, headers = {}) {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
    res.end(JSON.stringify(body) + '\n');
  }

  function readBody(req) {
    return new Promise((resolve) => {
      let data = '';
      req.on('data', (c) => { data += c; });
      req.on('end', () => {
        const text = data.replace(/^\ufeff/, '');
        try { resolve(text ? JSON.parse(text) : {}); } catch { resolve(null); }
      });
    });
  }

  function commit(res, change, prefix) {
    if (!isObj(change) || Object.keys(change).some((k) => !CHANGE_MEMBERS.includes(k))) return send(res, 400, { error: 'bad_json' });
    const r = applyChange(prefix === 'reset' ? { ...defaultConfig(fake.config.port) } : fake.config, prefix === 'reset' ? {} : fake.secrets, change, fake.relay);
    if (r.field) return send(res, 400, { error: 'invalid', field: r.field });
    const tokenChanged = fake.pairing.state === 'waiting' && (r.secrets[fake.pairing.channel + 'Token'] || '') !== (fake.secrets[fake.pairing.channel + 'Token'] || '');
    if (prefix === 'reset') r.cfg.remote = { enabled: false, phones: [] };
    const changed = JSON.stringify(r.cfg) !== JSON.stringify(fake.config) || JSON.stringify(r.secrets) !== JSON.stringify(fake.secrets);
    fake.config = r.cfg;
    fake.secrets = r.secrets;
    if (tokenChanged) fake.pairing = { state: 'idle' };
    if (prefix || changed) fake.note('settings_changed', prefix || 'changed');
    fake.bump();
    return send(res, 200, settings(true));
  }

  const server = http.createServer(async (req, res) => {
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.setHeader('Content-Security-Policy', CSP);
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    const full = !fake.view;
    if (!path.startsWith('/api/')) {
      if (req.method !== 'GET' && req.method !== 'HEAD') { res.writeHead(405); return res.end('method not allowed'); }
      const name = normalize('/' + path).replace(/^\/+/, '') || 'index.html';
      const file = join(web, name);
      try {
        if (fake.missing.has(path) || !TYPES[extname(name)] || !statSync(file).isFile()) throw new Error('no');
        res.writeHead(200, { 'Content-Type': TYPES[extname(name)], 'Cache-Control': 'no-cache' });
        return res.end(req.method === 'HEAD' ? undefined : readFileSync(file));
      } catch {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('404 page not found\n');
      }
    }
    const route = req.method + ' ' + path;
    if (route === 'GET /api/stream') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      let last = '';
      const push = () => {
        const doc = state(full);
        const same = JSON.stringify({ ...doc, now: '', ups: { ...doc.ups, time: '' } });
        if (same === last) return;
        last = same;
        res.write('data: ' + JSON.stringify(doc) + '\n\n');
      };
      push();
      const ping = setInterval(() => res.write('event: ping\ndata: ' + JSON.stringify({ now: iso(Date.now()), read: snapshot().time }) + '\n\n'), 5000);
      listeners.add(push);
      req.on('close', () => { clearInterval(ping); listeners.delete(push); });
      return undefined;
    }
    if (req.method !== 'GET' && !String(req.headers['content-type'] || '').startsWith('application/json')) return send(res, 415, { error: 'json_required' });
    const body = req.method === 'GET' ? undefined : await readBody(req);
    fake.calls.push({ method: req.method, path: path.slice(5) + url.search, body });
    if (body === null) return send(res, 400, { error: 'bad_json' });
    if (fake.hold[route]) await fake.hold[route];
    if (!full && req.method !== 'GET') return send(res, 403, { error: 'view_only' });
    if (!full && ['GET /api/notify', 'GET /api/raw', 'GET /api/settings/export'].includes(route)) return send(res, 403, { error: 'view_only' });
    const canned = fake.answers[route];
    if (canned) return send(res, canned.status, canned.body);
    switch (route) {
      case 'GET /api/state': return send(res, 200, state(full));
      case 'GET /api/history': {
        const r = url.searchParams.get('range');
        if (!['1h', '6h', '24h', '7d', '30d'].includes(r)) return send(res, 400, { error: 'bad_range' });
        return send(res, 200, history(r));
      }
      case 'GET /api/export/history.csv':
        res.writeHead(200, { 'Content-Type': 'text/csv; charset=utf-8', 'Content-Disposition': 'attachment; filename="orvane-ups-history.csv"' });
        return res.end('time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n');
      case 'GET /api/events': {
        const limit = Number(url.searchParams.get('limit'));
        return send(res, 200, { events: fake.events.slice().reverse().slice(0, limit >= 1 && limit <= 1000 ? limit : 200) });
      }
      case 'GET /api/models': return send(res, 200, { models: MODELS });
      case 'GET /api/battery': return send(res, 200, { ageMonths: null, old: false, assumed: !model(), discharges: clone(fake.discharges) });
      case 'GET /api/raw': return send(res, 200, { frames: clone(fake.frames) });
      case 'GET /api/settings': return send(res, 200, settings(full));
      case 'PUT /api/settings': return commit(res, body, '');
      case 'POST /api/settings/reset': return commit(res, {}, 'reset');
      case 'GET /api/settings/export': {
        const c = fake.config;
        const file = { duraraRav: 'settings', version: '0.0.0-fake', exported: iso(Date.now()), protect: c.protect, retentionDays: c.retentionDays,
          battery: c.battery, support: c.support, schedule: c.schedule, alerts: c.alerts,
          notify: { language: c.notify.language, reports: c.notify.reports,
            email: { host: c.notify.email.host, port: c.notify.email.port, user: c.notify.email.user, from: c.notify.email.from, to: c.notify.email.to } } };
        const day = today();
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Disposition': 'attachment; filename="orvane-ups-settings-' + day + '.json"' });
        return res.end(JSON.stringify(file, null, 2) + '\n');
      }
      case 'POST /api/settings/import': {
        const known = ['duraraRav', 'version', 'exported', 'protect', 'retentionDays', 'battery', 'support', 'schedule', 'alerts', 'notify'];
        if (!isObj(body) || body.duraraRav !== 'settings' || Object.keys(body).some((k) => !known.includes(k))) return send(res, 400, { error: 'invalid', field: 'file' });
        const n = body.notify || {};
        const change = { protect: body.protect || {}, retentionDays: body.retentionDays || 0, battery: body.battery || {}, support: body.support || {},
          schedule: body.schedule || {}, notify: { language: n.language, reports: n.reports, ...(n.email && n.email.host ? { email: n.email } : {}) } };
        if (body.alerts) change.alerts = body.alerts;
        return commit(res, change, 'imported');
      }
      case 'GET /api/notify': return send(res, 200, { ...clone(fake.notifyStatus), pairing: clone(fake.pairing) });
      case 'POST /api/notify/test': {
        if (!['zalo', 'telegram', 'email'].includes(body.channel)) return send(res, 404, { error: 'not_found' });
        const ready = body.channel === 'email' ? fake.config.notify.email.enabled : fake.config.notify[body.channel].enabled;
        return ready ? send(res, 200, { ok: true }) : send(res, 409, { error: 'not_ready' });
      }
      case 'POST /api/notify/zalo/pair':
      case 'POST /api/notify/telegram/pair': {
        const ch = path.split('/')[3];
        if (!fake.secrets[ch + 'Token']) return send(res, 409, { error: 'not_ready' });
        fake.pairing = { state: 'waiting', channel: ch, code: '042917', ...(ch === 'telegram' ? { bot: 'orvane_test_bot' } : {}), until: iso(Date.now() + 180000) };
        return send(res, 200, clone(fake.pairing));
      }
      case 'POST /api/remote/offer':
        if (!fake.relay || !fake.config.remote.enabled) return send(res, 409, { error: 'remote_off' });
        return send(res, 200, { link: 'https://relay.invalid/p#offer-fake', qr: PNG, expires: iso(Date.now() + 600000) });
      case 'POST /api/remote/remove': {
        const before = fake.config.remote.phones.length;
        fake.config.remote.phones = fake.config.remote.phones.filter((p) => p.id !== body.id);
        if (fake.config.remote.phones.length === before) return send(res, 404, { error: 'not_found' });
        fake.note('remote_phone_removed');
        return send(res, 200, settings(true));
      }
      case 'POST /api/test': {
        if (body.kind === 'cancel') {
          if (!fake.sim.testing) return send(res, 409, { error: 'not_testing' });
          fake.sim.testing = false; fake.bump(); return send(res, 200, { ok: true });
        }
        if (!['quick', 'minutes', 'deep'].includes(body.kind) || (body.kind === 'minutes' && !(int(body.minutes) && allows('test.minutes', body.minutes)))) {
          return send(res, 400, { error: 'invalid', field: 'minutes' });
        }
        if (body.kind === 'minutes' && body.minutes !== 1) return send(res, 409, { error: 'unverified' });
        if (fake.forceDryRun || fake.config.protect.dryRun) return send(res, 409, { error: 'dry_run' });
        if (fake.sim.testing) return send(res, 409, { error: 'testing' });
        fake.sim.testing = true; fake.bump(); return send(res, 200, { ok: true });
      }
      case 'POST /api/shutdown':
        // 0: the output stays on.
        if (!(int(body.restoreMinutes) && (body.restoreMinutes === 0 || allows('shutdown.restoreMinutes', body.restoreMinutes)))) {
          return send(res, 400, { error: 'invalid', field: 'restoreMinutes' });
        }
        return send(res, 200, { ok: true });
      case 'POST /api/sim':
        if (typeof body.mains === 'boolean' && body.mains !== fake.sim.mains) {
          fake.sim.mains = body.mains;
          if (!body.mains) { fake.sim.since = Date.now(); fake.note('outage_started'); } else fake.note('mains_restored');
          fake.bump();
        }
        return send(res, 200, { mains: body.mains });
      case 'POST /api/beeper': fake.sim.beeper = !!body.on; fake.bump(); return send(res, 200, { on: fake.sim.beeper });
      case 'POST /api/postpone': return send(res, 409, { error: 'no_countdown' });
      case 'POST /api/login': return send(res, 200, { access: 'full' });
      default: return send(res, 404, { error: 'not_found' });
    }
  });

  fake.listen = (port = 0, host = '127.0.0.1') => new Promise((resolve) => server.listen(port, host, () => {
    fake.port = server.address().port;
    fake.url = 'http://' + host + ':' + fake.port + '/';
    if (!options.port) fake.config.port = fake.port;
    resolve(fake);
  }));
  fake.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); });
  return fake;
}

// Command line: `run --sim [--listen host:port] [--for 5m] ...`, the other flags ignored.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const flag = (name, def) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : def; };
  if (args[0] !== 'run' || !args.includes('--sim')) { console.error('error: only "run --sim" is faked'); process.exit(2); }
  const listen = flag('--listen', '127.0.0.1:' + flag('--port', '8765'));
  const port = Number(listen.slice(listen.lastIndexOf(':') + 1));
  const forSeconds = /^(\d+)m$/.test(flag('--for', '')) ? 60 * Number(flag('--for').slice(0, -1)) : 0;
  if (forSeconds) setTimeout(() => process.exit(0), forSeconds * 1000).unref();
  const fake = startFake({ port, relay: !!flag('--relay-url', ''), forceDryRun: true, dir: flag('--dir', '') });
  fake.listen(port, listen.slice(0, listen.lastIndexOf(':'))).then(() => console.log('dashboard: listening on ' + listen));
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
