// Remote viewing from a phone. First the remote app's own logic in
// web/tunnel.js on node (answers, the event stream, the retry schedule, the
// request cap, the stale-session watch), then the whole road in Chromium:
// the test relay, `run --sim --relay-url` and a second browser context as the
// phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
globalThis.window = globalThis;
vm.runInThisContext(readFileSync(join(top, 'web', 'tunnel.js'), 'utf8'), { filename: 'tunnel.js' });
// The protocol client's and the phone app's functions, from the script's test object.
const T = Object.assign({}, globalThis.orvaneTunnelTest.protocol, globalThis.orvaneTunnelTest.phone);
const enc = (s) => new TextEncoder().encode(s);

// Timers fire only when the test says so; waits are recorded.
function fakeClock() {
  const pending = new Map();
  let n = 0;
  T.timers.set = (fn, ms) => { pending.set(++n, { fn, ms }); return n; };
  T.timers.clear = (h) => pending.delete(h);
  return {
    pending,
    waits: () => [...pending.values()].map((t) => t.ms),
    fireAll() { const all = [...pending.values()]; pending.clear(); for (const t of all) t.fn(); },
  };
}
const settle = () => new Promise((r) => setImmediate(r));

// A session stand-in: requests are kept for the test to answer.
function fakeSession() {
  const s = {
    closed: false, requests: [], ended: null, onEnd: null,
    request(path, fn) {
      const r = { path, fn, cancelled: false };
      s.requests.push(r);
      return () => { r.cancelled = true; };
    },
    end(reason) { s.closed = true; s.ended = reason; if (s.onEnd) s.onEnd(reason); },
  };
  return s;
}
function fakeScreen() {
  const sc = { said: [], hidden: 0, say(k) { sc.said.push(k); }, hide() { sc.hidden++; } };
  return sc;
}
const answer = (r, status, body) => {
  r.fn(2, enc(JSON.stringify({ s: status, t: 'application/json' })));
  if (body !== undefined) r.fn(3, enc(body));
  r.fn(4, new Uint8Array(0));
};

test('phone names and the retry schedule', () => {
  const names = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 'iPad'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'Android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Mac'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Web'],
    ['', 'Web'],
  ];
  for (const [ua, want] of names) assert.equal(T.phoneName(ua), want, ua);
  assert.deepEqual([1, 2, 3, 4, 5, 6, 7, 50].map(T.backoff), [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});

test('answers are built from head, chunks and end', () => {
  const cases = [
    ['json in two chunks', [[2, '{"s":200,"t":"application/json"}'], [3, '{"a":'], [3, '[1,2]}']], { ok: true, status: 200, data: { a: [1, 2] } }],
    ['refusal', [[2, '{"s":403,"t":""}'], [3, '{"error":"view_only"}']], { ok: false, status: 403, data: { error: 'view_only' } }],
    ['not json', [[2, '{"s":200,"t":"text/plain"}'], [3, 'hello']], { ok: true, status: 200, data: {} }],
    ['no head', [[3, '{"a":1}']], { ok: false, status: 0, data: {} }],
    ['head not json', [[2, 'nope']], { ok: false, status: 0, data: {} }],
  ];
  for (const [name, records, want] of cases) {
    const a = T.answerOf();
    for (const [kind, body] of records) a.add(kind, enc(body));
    assert.deepEqual(a.result(), want, name);
  }
});

test('the event stream is cut at empty lines, across chunks and characters', () => {
  const states = [];
  const pings = [];
  const read = T.eventReader((d) => states.push(d), (now, at) => pings.push([now, at]));
  const text = enc('data: {"n":1,"w":"Điện"}\n\nevent: ping\ndata: {"now":"t1","read":"t0"}\n\n: comment\n\ndata: {broken\n\ndata: 7\n\ndata: {"n":2}\r\n\r\n');
  // Fed byte by byte: an event or a character cut in two is kept whole.
  for (let i = 0; i < text.length; i++) read(text.slice(i, i + 1));
  assert.deepEqual(states, [{ n: 1, w: 'Điện' }, { n: 2 }]);
  assert.deepEqual(pings, [['t1', 't0']]);
});

test('requests: view-only methods, the cap of three, the stream', async () => {
  fakeClock();
  const s = fakeSession();
  let connects = 0;
  const link = T.remoteLink({
    connect: async () => { connects++; return { alive: true, ws: { close() {} } }; },
    open: async () => s,
    screen: fakeScreen(),
  });
  // Refused on the phone itself: nothing is opened or sent.
  for (const m of ['POST', 'PUT', 'DELETE']) {
    assert.deepEqual(await link.api('settings', m), { ok: false, status: 403, data: { error: 'view_only' } });
  }
  assert.equal(connects, 0);

  const calls = ['a', 'b', 'c', 'd', 'e'].map((p) => link.api(p));
  const es = link.stream(() => {}, () => {});
  await settle();
  const paths = () => s.requests.map((r) => r.path).sort();
  assert.deepEqual(paths(), ['a', 'b', 'c', 'stream'], 'three requests and the stream');
  assert.equal(es.readyState, 1);
  const req = (path) => s.requests.find((r) => r.path === path);
  answer(req('b'), 200, '{"x":1}');
  assert.deepEqual(await calls[1], { ok: true, status: 200, data: { x: 1 } });
  await settle();
  assert.deepEqual(paths(), ['a', 'b', 'c', 'd', 'stream']);
  // A session's end answers every waiting request with its kind-4 end.
  for (const r of s.requests.filter((x) => x.path !== 'stream' && x.path !== 'b')) r.fn(4, enc('{"error":"closed"}'));
  await settle();
  answer(req('e'), 404, '{"error":"not_found"}');
  assert.equal((await calls[4]).status, 404);
  assert.equal((await calls[0]).status, 0);
  assert.equal(connects, 1);

  es.close();
  assert.equal(es.readyState, 2);
  assert.ok(req('stream').cancelled);
  // A stream closed before the session opened asks for nothing.
  const before = s.requests.length;
  link.stream(() => {}, () => {}).close();
  await settle();
  assert.equal(s.requests.length, before);
});

test('opening: screens and waits after failures, one opening shared', async () => {
  const clock = fakeClock();
  const screen = fakeScreen();
  const failures = ['offline', 'not_allowed', 'unreachable', 'error 2', 'closed', 'offline', 'offline'];
  let tries = 0;
  const s = fakeSession();
  const link = T.remoteLink({
    connect: async () => ({ alive: true, ws: { close() {} } }),
    open: async () => {
      const word = failures[tries++];
      if (word) throw new Error(word);
      return s;
    },
    screen,
  });
  const a = link.ensure();
  const b = link.ensure();
  const waits = [];
  for (let i = 0; i < failures.length; i++) {
    await settle();
    waits.push(...clock.waits());
    clock.fireAll();
  }
  assert.equal(await a, s);
  assert.equal(await b, s);
  assert.equal(tries, failures.length + 1);
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  assert.deepEqual(screen.said, ['remote.offline', 'remote.revoked', 'remote.unreachable', 'remote.unreachable',
    'remote.unreachable', 'remote.offline', 'remote.offline']);
  assert.equal(screen.hidden, 1);
  // The session ending as revoked shows its screen.
  s.end('revoked');
  assert.equal(screen.said.at(-1), 'remote.revoked');
});

test('after a revoked session the computer going offline still shows the removed screen', async () => {
  // Switching remote viewing off ends the sessions as revoked, then the
  // computer leaves the relay: later openings are refused as offline.
  const cases = [
    // [how the first session ends, the screen of the next failed opening]
    ['revoked', 'offline', 'remote.revoked'],
    ['closed', 'offline', 'remote.offline'],
    ['revoked', 'unreachable', 'remote.unreachable'],
    ['stale', 'not_allowed', 'remote.revoked'],
  ];
  for (const [ending, failure, want] of cases) {
    const clock = fakeClock();
    const screen = fakeScreen();
    const sessions = [fakeSession(), fakeSession()];
    const script = ['ok', failure, failure, 'ok'];
    let tries = 0;
    const link = T.remoteLink({
      connect: async () => ({ alive: true, ws: { close() {} } }),
      open: async () => {
        const step = script[tries++];
        if (step !== 'ok') throw new Error(step);
        return sessions[tries === 1 ? 0 : 1];
      },
      screen,
    });
    await link.ensure();
    sessions[0].end(ending);
    const next = link.ensure();
    for (let i = 0; i < 2; i++) { await settle(); clock.fireAll(); }
    assert.equal(await next, sessions[1], ending + '/' + failure);
    assert.deepEqual(screen.said.slice(-2), [want, want], ending + '/' + failure);
    // A session that opens again forgets it: its plain end and a later
    // offline opening say offline.
    if (ending === 'revoked' && failure === 'offline') {
      script.push('offline');
      sessions[1].end('closed');
      link.ensure();
      await settle();
      assert.equal(screen.said.at(-1), 'remote.offline');
    }
  }
});

test('a session silent for more than 45 s is ended as stale with its connection', async () => {
  fakeClock();
  let now = 1000000;
  let closes = 0;
  const sessions = [fakeSession(), fakeSession()];
  let opened = 0;
  const link = T.remoteLink({
    connect: async () => ({ alive: true, ws: { close() { closes++; } } }),
    open: async () => sessions[opened++],
    screen: fakeScreen(),
    now: () => now,
  });
  await link.ensure();
  now += T.STALE_MS;
  link.watch();
  assert.equal(sessions[0].ended, null, 'exactly 45 s is not stale yet');
  now += 1000;
  link.watch();
  assert.equal(sessions[0].ended, 'stale');
  assert.equal(closes, 1);
  assert.equal(await link.ensure(), sessions[1], 'the next request opens both anew');
});

// ---------- end to end: the test relay and a phone in Chromium ----------

import crypto from 'node:crypto';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { requireBrowser, openBrowser, watchedPage, webDir } from './browser.mjs';
import { startAgent, BIN, sleep } from './agent.mjs';
import { stopAll, watch } from './ended.mjs';

const RELAY_BIN = process.env.ORVANE_RELAY_BIN || (BIN ? join(dirname(BIN), 'tests', 'peers', 'orvane-test-relay') : '');
const catalog = (lang) => JSON.parse(readFileSync(join(top, 'web', 'i18n', lang + '.json'), 'utf8'));
const B = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => (typeof p === 'number' ? Buffer.from([p]) : Buffer.from(p)))));
const u32 = (v) => T.u32(v);

// The relay program on a free port, serving the web folder, pairing in a tab.
// A relay that does not start fails the test: scripts/test always builds it.
async function startRelay({ dev = true } = {}) {
  if (!RELAY_BIN || !existsSync(RELAY_BIN)) throw new Error('no test relay at ' + (RELAY_BIN || '(ORVANE_BIN unset)'));
  const args = ['--listen', '127.0.0.1:0', '--web', webDir, ...(dev ? ['--dev'] : [])];
  const child = spawn(RELAY_BIN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const w = watch(child);
  // Fails unless it ends with exit code 0 and without a sanitizer report.
  const stop = () => w.stop('orvane-test-relay');
  for (let i = 0; i < 600; i++) {
    const m = /relay listening on (http:\/\/\S+)/.exec(w.out);
    if (m) return { url: m[1], stop, command: (line) => child.stdin.write(line + '\n') };
    if (w.exited) break;
    await sleep(100);
  }
  let why = 'the test relay did not start: ' + (w.out + w.err).trim();
  await stop().catch((e) => { why += '; ' + e.message; });
  throw new Error(why);
}

// A small WebSocket client (node 20 has none built in): binary messages,
// masked frames, pongs.
function wsConnect(url) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const sock = net.connect(Number(u.port), u.hostname);
    let buf = Buffer.alloc(0);
    let open = false;
    let parts = [];
    const c = {
      queue: [], waiters: [], closed: false,
      send(bytes) { write(2, Buffer.from(bytes)); },
      // The next message, or null once the connection has ended.
      next() {
        if (c.queue.length) return Promise.resolve(c.queue.shift());
        if (c.closed) return Promise.resolve(null);
        return new Promise((r) => c.waiters.push(r));
      },
      close() { sock.destroy(); },
    };
    const give = (m) => { const w = c.waiters.shift(); if (w) w(m); else c.queue.push(m); };
    function write(op, payload) {
      if (c.closed) return;
      const mask = crypto.randomBytes(4);
      const n = payload.length;
      const head = n < 126 ? Buffer.from([0x80 | op, 0x80 | n])
        : n < 65536 ? Buffer.concat([Buffer.from([0x80 | op, 0x80 | 126]), Buffer.from([n >> 8, n & 255])])
          : (() => { const h = Buffer.alloc(10); h[0] = 0x80 | op; h[1] = 0x80 | 127; h.writeBigUInt64BE(BigInt(n), 2); return h; })();
      const body = Buffer.from(payload);
      for (let i = 0; i < n; i++) body[i] ^= mask[i & 3];
      sock.write(Buffer.concat([head, mask, body]));
    }
    function parse() {
      for (;;) {
        if (buf.length < 2) return;
        let n = buf[1] & 127;
        let at = 2;
        if (n === 126) { if (buf.length < 4) return; n = buf.readUInt16BE(2); at = 4; }
        if (n === 127) { if (buf.length < 10) return; n = Number(buf.readBigUInt64BE(2)); at = 10; }
        if (buf.length < at + n) return;
        const op = buf[0] & 15;
        const fin = (buf[0] & 0x80) !== 0;
        const payload = buf.subarray(at, at + n);
        buf = buf.subarray(at + n);
        if (op === 9) write(10, payload);
        else if (op === 8) sock.end();
        else if (op === 0 || op === 2 || op === 1) {
          parts.push(Buffer.from(payload));
          if (fin) { give(new Uint8Array(Buffer.concat(parts))); parts = []; }
        }
      }
    }
    const key = crypto.randomBytes(16).toString('base64');
    sock.on('connect', () => sock.write('GET ' + u.pathname + ' HTTP/1.1\r\nHost: ' + u.host + '\r\nUpgrade: websocket\r\n' +
      'Connection: Upgrade\r\nSec-WebSocket-Key: ' + key + '\r\nSec-WebSocket-Version: 13\r\n\r\n'));
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      if (!open) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buf.subarray(0, end).toString();
        buf = buf.subarray(end + 4);
        if (!/^HTTP\/1\.1 101/.test(head)) { sock.destroy(); reject(new Error(head)); return; }
        open = true;
        resolve(c);
      }
      parse();
    });
    sock.on('error', (e) => { if (!open) reject(e); });
    sock.on('close', () => { c.closed = true; for (const w of c.waiters.splice(0)) w(null); });
  });
}

// A scripted device behind the relay, on node's crypto: it signs in, keeps
// its signed list, answers a pairing, runs sessions, and hands every
// relayed request to the real agent's API (so the phone sees the agent's
// live state), refusing all but GET as the agent's relay client does.
async function scriptedDevice(relayUrl, agentUrl) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const pub = new Uint8Array(publicKey.export({ format: 'der', type: 'spki' }).subarray(-65));
  const signWith = (msg) => new Uint8Array(crypto.sign('sha256', msg, { key: privateKey, dsaEncoding: 'ieee-p1363' }));
  const devId = await T.deviceId(pub);
  const d = { id: T.b32(devId), phones: [], requests: [], sessions: new Map(), version: 0, allowed: 0, opened: 0, pairings: 0 };
  const ws = await wsConnect(relayUrl.replace(/^http/, 'ws') + '/v1/agent');
  const hello = await ws.next();
  const host = hello.subarray(35, 35 + hello[34]);
  ws.send(B(2, pub, signWith(B(T.L('orvane-ups agent signin v1'), host.length, host, hello.subarray(2, 34), pub))));
  const ready = await ws.next();
  assert.equal(ready && ready[0], 3, 'the relay signs the device in');
  d.sendList = () => {
    d.version++;
    const body = B(T.u64(d.version), d.phones.length, ...d.phones);
    ws.send(B(0x30, body, signWith(B(T.L('orvane-ups allow list'), devId, body))));
  };
  d.sendList();
  const secret = new Uint8Array(crypto.randomBytes(16));
  const keys = await T.pairKeys({ device: devId, secret });
  ws.send(B(0x22, keys.tag));
  d.link = 'pair=' + d.id + '.' + T.b32(secret);
  d.secretText = T.b32(secret);

  async function onPair(f) {
    d.pairings++;
    const num = T.rd32(f, 1);
    const phone = f.slice(5, 21);
    const req = f.slice(21);
    const plain = await T.open(keys.key, req.slice(1, 13), req.slice(13), B(T.L(T.LABEL.request), 1, devId));
    if (!plain || !T.equal(await T.phoneId(plain.slice(0, 65)), phone)) { ws.send(B(0x21, u32(num), 1, 3)); return; }
    d.phoneName = T.fromUtf8(plain.slice(66, 66 + plain[65]));
    d.phones.push(phone);
    d.sendList();
    const label = Buffer.from('Orvane UPS test');
    const nonce = new Uint8Array(crypto.randomBytes(12));
    const sealed = await T.seal(keys.key, nonce, B(pub, label.length, label), B(T.L(T.LABEL.success), 1, devId, phone));
    ws.send(B(0x21, u32(num), 1, 1, nonce, sealed));
  }

  function record(s, kind, stream, body) {
    s.sending = s.sending.then(async () => {
      const rec = await T.sealRecord(s.send, s.sent++, kind, stream, body);
      ws.send(B(0x12, u32(s.num), rec));
    });
    return s.sending;
  }
  async function relayed(s, stream, m, p) {
    d.requests.push(m + ' ' + p);
    if (m !== 'GET' && m !== 'HEAD') {
      await record(s, 2, stream, Buffer.from('{"s":403,"t":"application/json; charset=utf-8"}'));
      await record(s, 3, stream, Buffer.from('{"error":"view_only"}'));
      return record(s, 4, stream, new Uint8Array(0));
    }
    const ac = new AbortController();
    s.streams.set(stream, ac);
    try {
      const r = await fetch(agentUrl.replace(/\/$/, '') + p, { signal: ac.signal });
      await record(s, 2, stream, Buffer.from(JSON.stringify({ s: r.status, t: r.headers.get('content-type') || '' })));
      for await (const chunk of r.body) {
        for (let at = 0; at < chunk.length; at += 60000) await record(s, 3, stream, chunk.subarray(at, at + 60000));
      }
    } catch { /* cancelled, or the agent went away */ }
    s.streams.delete(stream);
    if (!s.ended) await record(s, 4, stream, new Uint8Array(0));
  }
  async function onData(s, payload) {
    if (s.state === 'hello') {
      s.eph = crypto.createECDH('prime256v1');
      s.eph.generateKeys();
      const nonce = crypto.randomBytes(16);
      s.t = T.transcript(devId, s.phone, payload.slice(2, 67), payload.slice(67, 83), s.eph.getPublicKey(), nonce);
      s.sigA = signWith(T.agentSigned(s.t));
      s.shared = new Uint8Array(s.eph.computeSecret(Buffer.from(payload.slice(2, 67))));
      ws.send(B(0x12, u32(s.num), 2, s.eph.getPublicKey(), nonce, s.sigA));
      s.state = 'finish';
    } else if (s.state === 'finish') {
      const k = await T.sessionKeys(s.shared, s.t, s.sigA, payload.slice(1));
      s.send = await T.aesKey(k.recv);
      s.recv = await T.aesKey(k.send);
      s.state = 'open';
    } else {
      const r = await T.openRecord(s.recv, s.got++, payload);
      if (!r) return;
      if (r.kind === 1) {
        const q = JSON.parse(T.fromUtf8(r.body));
        relayed(s, r.stream, q.m, q.p);
      } else if (r.kind === 5 && s.streams.has(r.stream)) {
        s.streams.get(r.stream).abort();
      }
    }
  }
  const endSession = (s) => { s.ended = true; for (const ac of s.streams.values()) ac.abort(); d.sessions.delete(s.num); };
  d.done = (async () => {
    for (let f = await ws.next(); f; f = await ws.next()) {
      if (f[0] === 0x31) d.allowed = T.rd64(f, 1);
      else if (f[0] === 0x20) await onPair(f);
      else if (f[0] === 0x10) {
        const num = T.rd32(f, 1);
        const phone = f.slice(5, 21);
        if (!d.phones.some((p) => T.equal(p, phone))) ws.send(B(0x13, u32(num), 2));
        else {
          d.opened++;
          d.sessions.set(num, { num, phone, state: 'hello', sent: 0, got: 0, sending: Promise.resolve(), streams: new Map() });
        }
      } else if (f[0] === 0x12) {
        const s = d.sessions.get(T.rd32(f, 1));
        if (s) await onData(s, f.slice(5));
      } else if (f[0] === 0x13) {
        const s = d.sessions.get(T.rd32(f, 1));
        if (s) endSession(s);
      }
    }
  })();
  // Removing the phone: a new list without it, and its sessions end as revoked.
  d.revoke = () => {
    d.phones = [];
    d.sendList();
    for (const s of [...d.sessions.values()]) { ws.send(B(0x13, u32(s.num), 3)); endSession(s); }
  };
  d.close = () => ws.close();
  return d;
}

const until = async (cond, what, ms = 60000) => {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await sleep(50);
  }
};

test('a phone pairs through the relay, follows the live state and an outage, is view-only, and shows its removal', async (t) => {
  await requireBrowser();
  const relay = await startRelay();
  const agent = await startAgent().catch(async (e) => { await relay.stop(); throw e; });
  let browser = null;
  let device = null;
  const vi = catalog('vi');
  const en = catalog('en');
  try {
    device = await scriptedDevice(relay.url, agent.url);
    browser = await openBrowser();
    // The phone: a context of its own, on the relay's copy of the page.
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(relay.url + '/#' + device.link);
    // A pairing link in an ordinary tab pairs at once on a dev relay, then
    // the page reloads and opens a session.
    await until(() => device.phones.length === 1, 'the pairing request');
    assert.equal(device.phoneName, 'Web');
    await page.waitForFunction(() => window.link && link.state && link.state.ups, null, { timeout: 60000 });
    assert.equal(new URL(page.url()).hash, '', 'the pairing link leaves the address');
    const shown = await page.evaluate(() => document.body.innerText + JSON.stringify(localStorage));
    assert.ok(!shown.includes(device.secretText), 'no pairing secret on the screen or in storage');
    assert.equal(await page.isVisible('.remote-overlay'), false);
    assert.ok(device.requests.includes('GET /api/stream'), 'the live state comes through the stream');

    // An outage on the agent reaches the phone through the relay.
    const cut = await fetch(agent.url + 'api/sim', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"mains":false}' });
    assert.ok(cut.ok, 'the simulator cuts the mains: ' + cut.status);
    await page.waitForFunction(() => link.state.ups.status.flags.utilityFail === true, null, { timeout: 60000 });

    // A change from the phone is refused on the phone itself.
    const seen = device.requests.length;
    const put = await page.evaluate(() => core.api('settings', 'PUT', { retentionDays: 30 }));
    assert.deepEqual({ status: put.status, error: put.data.error }, { status: 403, error: 'view_only' });
    assert.ok(!device.requests.slice(seen).some((r) => !r.startsWith('GET ')), 'nothing but GET reaches the device');

    // Removed on the device: the open session ends as revoked and every
    // later opening is refused; the screen says so in both languages.
    device.revoke();
    await page.waitForSelector('.remote-overlay:not([hidden])', { timeout: 60000 });
    assert.equal(await page.textContent('.remote-message'), vi['remote.revoked']);
    assert.equal(await page.textContent('.remote-title'), vi['remote.title']);
    await page.evaluate(() => shell.setLang('en'));
    await page.waitForFunction((w) => document.querySelector('.remote-message').textContent === w, en['remote.revoked'], { timeout: 10000 });
    await page.reload();
    await page.waitForFunction((w) => {
      const m = document.querySelector('.remote-overlay:not([hidden]) .remote-message');
      return m && m.textContent === w;
    }, en['remote.revoked'], { timeout: 60000 });
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    if (device) device.close();
    await stopAll(agent, relay);
  }
});

test('in an ordinary tab of a relay without dev: the install screen, then the paste box pairs', async (t) => {
  await requireBrowser();
  const relay = await startRelay({ dev: false });
  let browser = null;
  let device = null;
  const vi = catalog('vi');
  const en = catalog('en');
  const message = async (page, w) => page.waitForFunction((text) => {
    const m = document.querySelector('.remote-overlay:not([hidden]) .remote-message');
    return m && m.textContent === text;
  }, w, { timeout: 60000 });
  try {
    // No agent behind this device: its relayed requests find nothing.
    device = await scriptedDevice(relay.url, 'http://127.0.0.1:9/');
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(relay.url + '/#' + device.link);
    await message(page, vi['remote.install']);
    assert.equal(await page.textContent('.remote-actions button'), vi['remote.copy']);
    assert.equal(device.pairings, 0, 'a tab outside the installed app pairs nothing');
    assert.ok(!(await page.evaluate(() => document.body.innerText)).includes(device.secretText));

    // No paired UPS yet: the paste box, in the language the page uses.
    await page.evaluate(() => localStorage.setItem('orvane.lang', 'en'));
    await page.goto(relay.url + '/');
    await message(page, en['remote.empty']);
    assert.equal(await page.getAttribute('.remote-paste', 'placeholder'), en['remote.paste.placeholder']);
    const paste = async (text) => {
      await page.fill('.remote-paste', text);
      await page.click('.remote-actions button');
    };
    await paste('https://relay.example/#pair=not-a-link');
    await message(page, en['remote.pair.bad']);
    // A well-formed link of a device the relay does not know: offline.
    await page.goto(relay.url + '/');
    await message(page, en['remote.empty']);
    await paste(relay.url + '/#pair=' + T.b32(new Uint8Array(16)) + '.' + T.b32(new Uint8Array(16).fill(7)));
    await message(page, en['remote.pair.offline']);
    // The device's own link pairs, and the page opens a session to it.
    await page.goto(relay.url + '/');
    await message(page, en['remote.empty']);
    await paste(relay.url + '/#' + device.link.toUpperCase());
    await until(() => device.phones.length === 1, 'the pairing');
    await until(() => device.sessions.size === 1, 'a session after the reload');
    await page.waitForSelector('.remote-overlay', { state: 'hidden', timeout: 60000 });
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    if (device) device.close();
    await relay.stop();
  }
});

test('two paired UPS: the header offers a choice, one UPS none', async (t) => {
  await requireBrowser();
  const relay = await startRelay();
  let browser = null;
  const devices = [];
  try {
    for (let i = 0; i < 2; i++) devices.push(await scriptedDevice(relay.url, 'http://127.0.0.1:9/'));
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    await page.goto(relay.url + '/#' + devices[0].link);
    await until(() => devices[0].sessions.size === 1, 'a session to the first UPS');
    assert.equal(await page.locator('.remote-picker').count(), 0, 'one UPS: no picker');
    // A link opened while the app is open starts over and pairs the second.
    await page.evaluate((l) => { location.hash = l; }, devices[1].link);
    await until(() => devices[1].sessions.size === 1, 'a session to the newly paired UPS');
    await page.waitForSelector('.top .remote-picker', { timeout: 60000 });
    const options = await page.$$eval('.remote-picker option', (os) => os.map((o) => [o.textContent, o.selected]));
    assert.equal(options.length, 2);
    assert.deepEqual(options.map((o) => o[0]), ['Orvane UPS test', 'Orvane UPS test']);
    const chosen = await page.evaluate(() => localStorage.getItem('orvane.remote.device'));
    assert.equal(chosen, devices[1].id);
    // Choosing the other one keeps it and opens a session to it.
    const other = options.findIndex((o) => !o[1]);
    const before = devices[0].opened;
    await page.selectOption('.remote-picker', String(other));
    await until(async () => (await page.evaluate(() => localStorage.getItem('orvane.remote.device')).catch(() => '')) === devices[0].id, 'the choice kept');
    await until(() => devices[0].opened > before, 'a new session to the chosen UPS');
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    for (const d of devices) d.close();
    await relay.stop();
  }
});

// The messages the phone's full-screen box shows, one entry each time one
// is put up (the same words again included).
function recordScreens() {
  window.__screens = [];
  new MutationObserver((ms) => {
    for (const m of ms) {
      const e = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      if (e && e.classList && e.classList.contains('remote-message')) window.__screens.push(e.textContent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

test('with the agent: switched on, two phones paired from offers the dashboard follows, one removed, then switched off', async () => {
  await requireBrowser();
  const relay = await startRelay();
  const agent = await startAgent({}, ['--relay-url', relay.url]).catch(async (e) => { await relay.stop(); throw e; });
  const vi = catalog('vi');
  const en = catalog('en');
  const settings = () => fetch(agent.url + 'api/settings').then((r) => r.json());
  let dash = null;
  const phones = [];
  try {
    assert.ok((await settings()).remote, 'the program has a relay client');
    dash = await openBrowser();
    // The owner, on the agent's own dashboard.
    const d = await dash.context.newPage();
    const dashProblems = [];
    const dialogs = [];
    d.on('pageerror', (e) => dashProblems.push(e.message));
    d.on('dialog', (x) => { dialogs.push(x.message()); x.accept().catch(() => {}); });
    const settled = () => d.waitForFunction(() => window.link && link.state && settingsForm.settings && settingsForm.savedForm &&
      !settingsForm.settingsLoading && !document.getElementById('f-panel').hidden, null, { timeout: 60000 });
    const switchTo = async (on) => {
      await d.evaluate((v) => {
        const e = document.getElementById('f-on');
        e.checked = v;
        e.dispatchEvent(new Event('change', { bubbles: true }));
      }, on);
      assert.equal(await d.evaluate(() => settingsForm.saveSettings()), true, await d.textContent('#s-message'));
      assert.equal((await settings()).remote.enabled, on);
    };
    const rows = () => d.$$eval('#f-phones li .who', (ws) => ws.map((w) => w.textContent));
    await d.goto(agent.url + '#settings');
    await settled();
    await switchTo(true);
    await d.waitForFunction(() => link.state.remote && link.state.remote.state === 'connected', null, { timeout: 60000 });

    // Each phone pairs from an offer of its own; the dashboard closes the
    // used offer and lists the phone without a reload.
    for (let i = 0; i < 2; i++) {
      await d.waitForSelector('#f-add:not([disabled])', { timeout: 60000 });
      await d.click('#f-add');
      await d.waitForSelector('#f-offer:not([hidden])', { timeout: 60000 });
      const link = await d.textContent('#f-link');
      assert.ok(link.startsWith(relay.url + '/#pair='), link);
      const browser = await openBrowser();
      phones.push(browser);
      await browser.context.addInitScript(recordScreens);
      const { page: p, problems } = await watchedPage(browser.context);
      browser.page = p;
      browser.problems = problems;
      await p.goto(link);
      await p.waitForFunction(() => window.link && link.state && link.state.ups, null, { timeout: 60000 });
      assert.ok(!(await p.evaluate(() => document.body.innerText)).includes(link.split('.').pop()), 'no secret on the phone');
      await d.waitForFunction((n) => document.getElementById('f-offer').hidden && document.querySelectorAll('#f-phones li .who').length === n,
        i + 1, { timeout: 60000 });
      assert.equal(await d.textContent('#f-message'), vi['settings.far.paired'].replace('{name}', 'Web'));
    }
    // Both are "Web": told apart by when they were paired.
    const listed = await rows();
    assert.equal(listed.length, 2);
    for (const r of listed) assert.match(r, /^Web · \d\d\/\d\d \d\d:\d\d(:\d\d)?$/);
    assert.notEqual(listed[0], listed[1], 'two phones of one name read apart');
    const [a, b] = phones;

    const cut = await fetch(agent.url + 'api/sim', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"mains":false}' });
    assert.ok(cut.ok, 'the simulator cuts the mains: ' + cut.status);
    for (const ph of phones) await ph.page.waitForFunction(() => link.state.ups.status.flags.utilityFail === true, null, { timeout: 60000 });
    const put = await a.page.evaluate(() => core.api('settings', 'PUT', { retentionDays: 30 }));
    assert.deepEqual({ status: put.status, error: put.data.error }, { status: 403, error: 'view_only' });
    assert.notEqual((await settings()).retentionDays, 30);

    // The first removed on the dashboard: that phone shows its removed
    // screen; the prompt said which one by its pairing time.
    await d.click('#f-phones li:first-child button');
    await until(async () => ((await settings()).remote.phones || []).length === 1, 'the phone removed');
    assert.equal(dialogs.at(-1), vi['settings.far.removeConfirm'].replace('{name}', 'Web').replace('{time}', listed[0].slice('Web · '.length)));
    const removedScreen = (ph, w) => ph.page.waitForFunction((text) => {
      const m = document.querySelector('.remote-overlay:not([hidden]) .remote-message');
      return m && m.textContent === text;
    }, w, { timeout: 60000 });
    await removedScreen(a, vi['remote.revoked']);
    await a.page.evaluate(() => shell.setLang('en'));
    await a.page.waitForFunction((w) => document.querySelector('.remote-message').textContent === w, en['remote.revoked'], { timeout: 10000 });
    assert.equal(await b.page.isVisible('.remote-overlay'), false, 'the other phone goes on');

    // Switched off: the phone still open is told it was removed, and keeps
    // saying so while it tries again against a computer that left the relay.
    await b.page.evaluate(() => { window.__screens = []; });
    await switchTo(false);
    await d.waitForFunction(() => link.state.remote && link.state.remote.state === 'off', null, { timeout: 60000 });
    await removedScreen(b, vi['remote.revoked']);
    await b.page.waitForFunction(() => window.__screens.length >= 3, null, { timeout: 90000 });
    assert.deepEqual([...new Set(await b.page.evaluate(() => window.__screens))], [vi['remote.revoked']],
      'the removed screen, never "offline"');
    for (const ph of phones) assert.deepEqual(ph.problems, []);
    assert.deepEqual(dashProblems, []);
  } finally {
    for (const ph of phones) await ph.close();
    if (dash) await dash.close();
    await stopAll(agent, relay);
  }
});
