#!/usr/bin/env node
// Development aid, not used by any test: a stand-in for `orvane-ups run --sim`
// that serves web/ with the dashboard's security headers and canned API answers
// shaped like the agent's documents, so the pages can be looked at before the
// real dashboard server exists. Usage:
//   node tests/peers/fake-orvane.mjs run --sim --dir /tmp/x --listen 127.0.0.1:8765
// Setting ORVANE_BIN to this file makes the browser tests run against it.
import http from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const args = process.argv.slice(2);
const flag = (name, def) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : def; };
if (args[0] !== 'run' || !args.includes('--sim')) { console.error('error: only "run --sim" is faked'); process.exit(2); }
const listen = flag('--listen', '127.0.0.1:' + flag('--port', '8765'));
const port = Number(listen.slice(listen.lastIndexOf(':') + 1));
const forSeconds = /^(\d+)m$/.test(flag('--for', '')) ? 60 * Number(flag('--for').slice(0, -1)) : 0;
if (forSeconds) setTimeout(() => process.exit(0), forSeconds * 1000).unref();

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8', '.webmanifest': 'application/manifest+json; charset=utf-8', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.ico': 'image/x-icon', '.txt': 'text/plain; charset=utf-8' };
const CSP = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

const iso = (ms) => new Date(ms).toISOString().replace(/\.(\d{3})Z$/, '.$1000000+00:00');
const sim = { mains: true, since: 0, beeper: true, charge: 100 };
const events = [];
const note = (kind, detail) => events.push({ time: iso(Date.now()), kind, ...(detail ? { detail } : {}) });
note('ups_connected');
let changes = 0;
const listeners = new Set();
const bump = () => { changes++; for (const f of listeners) f(); };

const policy = { enabled: true, onBatterySeconds: 300, onLowBattery: true, graceSeconds: 60, action: 'shutdown', dryRun: false,
  outageNotice: true, noticeRepeatSeconds: 0, cutOutput: false, cutDelayMinutes: 2, restoreMinutes: 0 };
const settings = { battery: { model: '', ampHours: 0, watts: 0, installed: '', loadPowerFactor: 0 }, warranty: { upsBought: '', upsMonths: 0, batteryMonths: 0, replaceMonths: 0 } };
const MODELS = [
  { code: 'KL650', type: 'line-interactive', va: 650, watts: 360, batteryVolts: 12, blocks: 1, blockAh: 7, ampHours: 7 },
  { code: 'KL1000', type: 'line-interactive', va: 1000, watts: 600, batteryVolts: 24, blocks: 2, blockAh: 7, ampHours: 7 },
  { code: 'KS1500', type: 'line-interactive-sine', va: 1500, watts: 900, batteryVolts: 24, blocks: 2, blockAh: 9, ampHours: 9 },
  { code: 'KO3000', type: 'online', va: 3000, watts: 2700, batteryVolts: 72, blocks: 0, blockAh: 0, ampHours: 0 },
];

function snapshot() {
  const out = !sim.mains;
  const cell = out ? 2.02 : 2.25;
  return {
    time: iso(Date.now() - 400), state: out ? 'on_battery' : 'online',
    status: { inputVoltage: out ? 0 : 229.8, inputFaultVoltage: out ? 0 : 229.8, outputVoltage: 230.1, loadPercent: 25, frequency: 50,
      batteryVoltage: cell, temperature: 30.5,
      flags: { utilityFail: out, batteryLow: false, bypassActive: false, upsFailed: false, standbyType: true, testInProgress: false,
        shutdownActive: false, beeperOn: sim.beeper } },
    battery: { cellVoltage: cell, bankVoltage: Math.round(cell * 12 * 100) / 100, cells: 12, chargePercent: out ? 84 : 100 },
    rating: { voltage: 220, current: 3, batteryVoltage: 24, frequency: 50 },
    info: { company: '', model: '', version: '' },
  };
}

function state(full) {
  const out = !sim.mains;
  const model = MODELS.find((m) => m.code === settings.battery.model) || null;
  return {
    now: iso(Date.now()), link: 'ok', ups: snapshot(),
    protect: { policy: { ...policy, dryRun: true }, phase: out ? 'on_battery' : 'idle',
      ...(out ? { outageSince: iso(sim.since), deadline: iso(sim.since + (policy.onBatterySeconds + policy.graceSeconds) * 1000) } : {}) },
    agent: { version: '0.0.0-fake', access: full ? 'full' : 'view', demo: true, dryRunForced: true, lan: false },
    runtime: { seconds: out ? 1450 : 1720, capped: false, assumed: !model },
    batteryMonths: settings.battery.installed ? 0 : null, model, suggested: ['KL1000', 'KS1500'], upcoming: null, update: null,
    alerts: [], warranty: { upsEnds: null, upsDaysLeft: null, batteryEnds: null, batteryDaysLeft: null, replaceOn: null, replaceDaysLeft: null, replaceMonths: 36 },
  };
}

function history(range) {
  const spans = { '1h': [3600, 60], '6h': [21600, 120], '24h': [86400, 300], '7d': [604800, 1800], '30d': [2592000, 7200] };
  const [span, step] = spans[range];
  const end = (Math.floor(Date.now() / 1000 / step) + 1) * step;
  const n = span / step;
  const doc = { from: iso((end - span) * 1000), to: iso(end * 1000), stepSeconds: step, samples: n, t: [], onBattery: [], series: {} };
  const names = ['inputV', 'outputV', 'loadPct', 'freqHz', 'batteryV', 'chargePct', 'tempC'];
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
    req.on('end', () => { try { resolve(data ? JSON.parse(data) : {}); } catch { resolve(null); } });
  });
}

const server = http.createServer(async (req, res) => {
  res.setHeader('X-Content-Type-Options', 'nosniff');
  res.setHeader('Content-Security-Policy', CSP);
  const url = new URL(req.url, 'http://localhost');
  const path = url.pathname;
  const full = true;
  if (path.startsWith('/api/')) {
    const route = req.method + ' ' + path;
    if (route === 'GET /api/state') return send(res, 200, state(full));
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
    if (route === 'GET /api/history') {
      const r = url.searchParams.get('range');
      if (!['1h', '6h', '24h', '7d', '30d'].includes(r)) return send(res, 400, { error: 'bad_range' });
      return send(res, 200, history(r));
    }
    if (route === 'GET /api/export/history.csv') {
      res.writeHead(200, { 'Content-Type': 'text/csv; charset=utf-8', 'Content-Disposition': 'attachment; filename="orvane-ups-history.csv"' });
      return res.end('time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n');
    }
    if (route === 'GET /api/events') return send(res, 200, { events: events.slice().reverse() });
    if (route === 'GET /api/models') return send(res, 200, { models: MODELS });
    if (route === 'GET /api/battery') return send(res, 200, { ageMonths: null, old: false, assumed: true, discharges: [] });
    if (route === 'GET /api/settings') return send(res, 200, { protect: policy, retentionDays: 90, lan: false, pinSet: false, port, dryRunForced: true,
      notify: { zalo: { enabled: false, tokenSet: false }, telegram: { enabled: false, tokenSet: false }, email: { enabled: false, passwordSet: false } },
      ...settings, support: {}, schedule: { week: { enabled: false, days: [] } }, alerts: { inputLow: 198, inputHigh: 242 } });
    if (req.method !== 'GET' && !String(req.headers['content-type'] || '').startsWith('application/json')) return send(res, 415, { error: 'json_required' });
    const body = req.method === 'GET' ? {} : await readBody(req);
    if (body === null) return send(res, 400, { error: 'bad_json' });
    if (route === 'POST /api/sim') {
      if (typeof body.mains === 'boolean' && body.mains !== sim.mains) {
        sim.mains = body.mains;
        if (!body.mains) { sim.since = Date.now(); note('outage_started'); } else note('mains_restored');
        bump();
      }
      return send(res, 200, { mains: body.mains });
    }
    if (route === 'POST /api/beeper') { sim.beeper = !!body.on; bump(); return send(res, 200, { on: sim.beeper }); }
    if (route === 'POST /api/postpone') return send(res, 409, { error: 'no_countdown' });
    if (route === 'POST /api/login') return send(res, 200, { access: 'full' });
    return send(res, 404, { error: 'not_found' });
  }
  if (req.method !== 'GET' && req.method !== 'HEAD') { res.writeHead(405); return res.end('method not allowed'); }
  let name = normalize('/' + path).replace(/^\/+/, '') || 'index.html';
  const file = join(web, name);
  try {
    if (!TYPES[extname(name)] || !statSync(file).isFile()) throw new Error('no');
    res.writeHead(200, { 'Content-Type': TYPES[extname(name)], 'Cache-Control': 'no-cache' });
    return res.end(req.method === 'HEAD' ? undefined : readFileSync(file));
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    return res.end('404 page not found\n');
  }
});
server.listen(port, '127.0.0.1', () => console.log('dashboard: listening on 127.0.0.1:' + port));
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
