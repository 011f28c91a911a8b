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
const T = globalThis.orvaneTunnel;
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
