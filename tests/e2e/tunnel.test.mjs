// The phone client (web/tunnel.js) on node's WebCrypto: byte for byte against
// the cross-language vectors, then sign-in, pairing and sessions against a
// fake relay and a fake agent built on node's own crypto, with a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const V = JSON.parse(readFileSync(join(top, 'internal', 'tunnel', 'testdata', 'vectors.json'), 'utf8'));
globalThis.window = globalThis;
vm.runInThisContext(readFileSync(join(top, 'web', 'tunnel.js'), 'utf8'), { filename: 'tunnel.js' });
// The protocol client's and the phone app's functions, from the script's test object.
const T = Object.assign({}, globalThis.orvaneTunnelTest.protocol, globalThis.orvaneTunnelTest.phone);

const X = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');
const B = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => (typeof p === 'number' ? Buffer.from([p]) : Buffer.from(p)))));
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };

// The phone's key from the vectors, as a WebCrypto key like the one it keeps.
async function vectorPhone() {
  const pub = X(V.keys.phonePublic);
  const b64 = (b) => Buffer.from(b).toString('base64url');
  const key = await crypto.subtle.importKey('jwk', { kty: 'EC', crv: 'P-256', d: b64(X(V.keys.phone)),
    x: b64(pub.slice(1, 33)), y: b64(pub.slice(33)) }, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign']);
  return { key, pub, id: X(V.keys.phoneId) };
}
function nodeKey(dHex, pubHex) {
  const pub = X(pubHex);
  const b64 = (b) => Buffer.from(b).toString('base64url');
  return crypto.createPrivateKey({ key: { kty: 'EC', crv: 'P-256', d: b64(X(dHex)), x: b64(pub.slice(1, 33)),
    y: b64(pub.slice(33)) }, format: 'jwk' });
}
const agentKey = nodeKey(V.keys.agent, V.keys.agentPublic);
const nodeSign = (key, msg) => new Uint8Array(crypto.sign('sha256', msg, { key, dsaEncoding: 'ieee-p1363' }));
const publicOf = (pub) => crypto.createPublicKey({ key: { kty: 'EC', crv: 'P-256',
  x: Buffer.from(pub.slice(1, 33)).toString('base64url'), y: Buffer.from(pub.slice(33)).toString('base64url') }, format: 'jwk' });
const nodeVerify = (pub, msg, sig) => crypto.verify('sha256', msg, { key: publicOf(pub), dsaEncoding: 'ieee-p1363' }, sig);

// A fake clock: timers fire only when the test says so.
function fakeClock() {
  const pending = new Map();
  let n = 0;
  T.timers.set = (fn, ms) => { pending.set(++n, { fn, ms }); return n; };
  T.timers.clear = (h) => pending.delete(h);
  return { fireAll() { const all = [...pending.values()]; pending.clear(); for (const t of all) t.fn(); }, pending };
}

// A WebSocket stand-in: what the phone sends lands in `sent`; the test plays the relay.
function fakeSocket() {
  const s = {
    sent: [], closed: false, waiters: [],
    send(f) { s.sent.push(new Uint8Array(f)); const w = s.waiters; s.waiters = []; w.forEach((fn) => fn()); },
    close() { if (s.closed) return; s.closed = true; if (s.onclose) s.onclose({}); },
    deliver(f) { s.onmessage({ data: new Uint8Array(f).buffer }); },
    // The next frame the phone sends (or one already sent and not yet taken).
    async take() {
      for (;;) {
        if (s.sent.length) return s.sent.shift();
        await new Promise((r) => s.waiters.push(r));
      }
    },
  };
  return s;
}
const hello = (host) => B(1, 1, X(V.signin.challenge), Buffer.from(host).length, Buffer.from(host));

async function signedIn(me) {
  const ws = fakeSocket();
  const p = T.relayConnection(me, { socket: ws, host: 'relay.example' });
  ws.deliver(hello('relay.example'));
  await ws.take();
  ws.deliver(B(3));
  return { ws, conn: await p };
}

test('base32, IDs and labels match the vectors', async () => {
  for (const c of V.base32) {
    assert.equal(T.b32(X(c.bytes)), c.text);
    assert.equal(hex(T.unb32(c.text.toUpperCase(), 16)), c.bytes);
  }
  for (const r of [...V.refused, V.base32[2].text.slice(0, 25) + '\u212a', '\u0130' + V.base32[0].text.slice(1), 42]) {
    assert.equal(T.unb32(r, 16), null, JSON.stringify(r));
  }
  assert.equal(hex(await T.deviceId(X(V.keys.agentPublic))), V.keys.deviceId);
  assert.equal(hex(await T.phoneId(X(V.keys.phonePublic))), V.keys.phoneId);
  assert.equal(hex(await T.phoneId(X(V.keys.agentPublic))), V.keys.agentAsPhoneId);
  for (const [name, text] of Object.entries(T.LABEL)) assert.equal(text, V.labels[name], name);
});

test('sign-in: the auth frame signs the message of the vectors', async () => {
  const me = await vectorPhone();
  const clock = fakeClock();
  const ws = fakeSocket();
  const p = T.relayConnection(me, { socket: ws, host: 'relay.example' });
  ws.deliver(X(V.signin.hello));
  const auth = await ws.take();
  assert.equal(auth.length, 130);
  assert.equal(hex(auth.slice(0, 66)), '02' + V.keys.phonePublic);
  assert.ok(nodeVerify(me.pub, X(V.signin.phoneMessage), auth.slice(66)));
  assert.ok(!nodeVerify(me.pub, X(V.signin.agentMessage), auth.slice(66)));
  ws.deliver(B(3, 0, 0));
  const conn = await p;
  assert.equal(conn.alive, true);
  assert.equal(clock.pending.size, 0);
});

test('sign-in refusals', async () => {
  const me = await vectorPhone();
  const cases = [
    ['host in capitals', [hello('RELAY.example')], 'host'],
    ['another host', [hello('relay.example.org')], 'host'],
    ['error 7 before sign-in', [B(0x7f, 7)], 'error 7'],
    ['a frame of another type', [B(0x11, 0, 0, 0, 1)], 'protocol'],
    ['hello of version 2', [B(1, 2, X(V.signin.challenge), 13, Buffer.from('relay.example'))], 'protocol'],
  ];
  for (const [name, frames, word] of cases) {
    fakeClock();
    const ws = fakeSocket();
    const p = T.relayConnection(me, { socket: ws, host: 'relay.example' });
    for (const f of frames) ws.deliver(f);
    await assert.rejects(p, (e) => e.message === word, name);
    assert.ok(ws.closed, name);
  }
  // A relay that closes, or says nothing for 15 s.
  let ws = fakeSocket();
  let clock = fakeClock();
  let p = T.relayConnection(me, { socket: ws, host: 'relay.example' });
  ws.close();
  await assert.rejects(p, /closed/);
  ws = fakeSocket();
  clock = fakeClock();
  p = T.relayConnection(me, { socket: ws, host: 'relay.example' });
  ws.deliver(hello('relay.example'));
  assert.equal([...clock.pending.values()][0].ms, 15000);
  clock.fireAll();
  await assert.rejects(p, /unreachable/);
  assert.ok(ws.closed);
});

test('pairing link, request and answers match the vectors', async () => {
  const me = await vectorPhone();
  const P = V.pairing;
  const link = T.parsePairLink(P.link);
  assert.equal(hex(link.device), V.keys.deviceId);
  assert.equal(hex(link.secret), P.secret);
  const upper = T.parsePairLink('  ' + P.link.split('#')[1].toUpperCase() + '\n');
  assert.equal(hex(upper.secret), P.secret);
  const text = P.link.split('#')[1];
  for (const bad of [text.slice(0, -1), text + 'a', text.replace('pair=', 'pair:'), text.replace('.', ''), '']) {
    assert.equal(T.parsePairLink(bad), null, bad);
  }
  const k = await T.pairKeys(link);
  assert.equal(hex(k.tag), P.tag);
  const req = await T.pairRequest(k.key, me, link, T.fromUtf8(X(P.name)), X(P.request).slice(1, 13));
  assert.equal(hex(req), P.request);

  const ok = await T.readPairAnswer(k.key, me, link, X(P.success));
  assert.equal(hex(ok.pub), V.keys.agentPublic);
  assert.equal(ok.label, T.fromUtf8(X(P.label)));
  assert.deepEqual(await T.readPairAnswer(k.key, me, link, X(P.failure)), { code: 'full', authentic: true });
  assert.deepEqual(await T.readPairAnswer(k.key, me, link, B(1, 3, 4)), { code: 'refused' });
  // A change at any byte of a sealed answer leaves nothing of it.
  for (const answer of [X(P.success), X(P.failure)]) {
    for (let i = 0; i < answer.length; i++) {
      const t = answer.slice();
      t[i] ^= 0x01;
      const r = await T.readPairAnswer(k.key, me, link, t);
      assert.equal(r.code, 'refused', 'byte ' + i);
      assert.equal(r.authentic, undefined, 'byte ' + i);
    }
  }
  // Sealed for another phone ID.
  const other = { key: me.key, pub: me.pub, id: X(V.keys.deviceId) };
  assert.deepEqual(await T.readPairAnswer(k.key, other, link, X(P.success)), { code: 'refused' });
});

test('a success whose key is not the link device is refused', async () => {
  const me = await vectorPhone();
  const link = T.parsePairLink(V.pairing.link);
  const k = await T.pairKeys(link);
  const nonce = new Uint8Array(12);
  const aad = B(T.L(T.LABEL.success), 1, link.device, me.id);
  const stranger = X(V.handshake.agentEphemeralPublic);
  const sealed = await T.seal(k.key, nonce, B(stranger, 0), aad);
  assert.deepEqual(await T.readPairAnswer(k.key, me, link, B(1, 1, nonce, sealed)), { code: 'refused' });
});

test('pairing over the relay: answer, close, silence', async () => {
  const me = await vectorPhone();
  const link = T.parsePairLink(V.pairing.link);
  const cases = [
    ['success', (ws, num) => ws.deliver(B(0x21, u32(num), X(V.pairing.success))), null],
    ['sealed failure', (ws, num) => ws.deliver(B(0x21, u32(num), X(V.pairing.failure))), 'full'],
    ['device offline', (ws, num) => ws.deliver(B(0x13, u32(num), 1)), 'offline'],
    ['closed otherwise', (ws, num) => ws.deliver(B(0x13, u32(num), 2)), 'refused'],
    ['socket ends', (ws) => ws.close(), 'offline'],
    ['silence for 15 s', (ws, num, clock) => clock.fireAll(), 'offline'],
  ];
  for (const [name, answer, code] of cases) {
    const { ws, conn } = await signedIn(me);
    const clock = fakeClock();
    const p = T.pair(conn, me, link, 'Điện thoại của Lan');
    const f = await ws.take();
    assert.equal(f[0], 0x20, name);
    assert.equal(hex(f.slice(1, 17)), V.keys.deviceId, name);
    const num = T.rd32(f, 17);
    assert.equal(hex(f.slice(21, 37)), V.pairing.tag, name);
    assert.equal(f.length, 37 + 95 + Buffer.byteLength('Điện thoại của Lan'), name);
    answer(ws, num, clock);
    const r = await p;
    if (code === null) {
      assert.equal(r.device.id, V.keys.deviceText, name);
      assert.equal(hex(r.device.pub), V.keys.agentPublic, name);
      assert.match(r.device.paired, /^\d{4}-\d\d-\d\dT.*Z$/, name);
    } else {
      assert.equal(r.code, code, name);
    }
    assert.equal(conn.handlers.size, 0, name);
  }
});

test('handshake transcript, signatures and keys match the vectors', async () => {
  const h = V.handshake;
  const t = T.transcript(X(V.keys.deviceId), X(V.keys.phoneId), X(h.phoneEphemeralPublic), X(h.phoneNonce),
    X(h.agentEphemeralPublic), X(h.agentNonce));
  assert.equal(hex(t), h.transcript);
  assert.equal(t.length, 217);
  assert.ok(await T.verify(X(V.keys.agentPublic), T.agentSigned(t), X(h.agentSignature)));
  assert.ok(nodeVerify(X(V.keys.phonePublic), T.phoneSigned(t, X(h.agentSignature)), X(h.phoneSignature)));
  const keys = await T.sessionKeys(X(h.shared), t, X(h.agentSignature), X(h.phoneSignature));
  assert.equal(hex(keys.send), h.phoneToAgent);
  assert.equal(hex(keys.recv), h.agentToPhone);
  for (let i = 0; i < t.length; i++) {
    const c = t.slice();
    c[i] ^= 0x01;
    assert.equal(await T.verify(X(V.keys.agentPublic), T.agentSigned(c), X(h.agentSignature)), false, 'byte ' + i);
  }
  assert.equal(await T.verify(X(V.keys.agentPublic).slice(1), T.agentSigned(t), X(h.agentSignature)), false);
  assert.equal(await T.verify(X(V.keys.agentPublic), T.agentSigned(t), X(h.agentSignature).slice(1)), false);
});

test('records match the vectors and their checks', async () => {
  const send = await T.aesKey(X(V.handshake.phoneToAgent));
  const recv = await T.aesKey(X(V.handshake.agentToPhone));
  for (const r of V.records) {
    if (r.dir === 'phoneToAgent') {
      assert.equal(hex(await T.sealRecord(send, r.counter, r.kind, r.stream, X(r.body))), r.record);
    } else {
      const got = await T.openRecord(recv, r.counter, X(r.record));
      assert.equal(got.kind, r.kind);
      assert.equal(got.stream, r.stream);
      assert.equal(hex(got.body), r.body);
      assert.equal(await T.openRecord(recv, r.counter + 1, X(r.record)), null);
    }
  }
  const plain = (size, n, dirtAt) => {
    const p = new Uint8Array(size);
    p[0] = 3;
    p.set(u32(n), 5);
    if (dirtAt) p[dirtAt] = 1;
    return p;
  };
  const sealAs = async (p) => B(4, Buffer.alloc(8), await T.seal(recv, T.cat(new Uint8Array(4), T.u64(0)), p, T.cat(T.byte(4), T.u64(0))));
  const cases = [
    ['one block', plain(1024, 1015), 1015],
    ['63 blocks', plain(64512, 64503), 64503],
    ['length 1016 in one block', plain(1024, 1016), null],
    ['dirty fill', plain(1024, 3, 500), null],
    ['1025 bytes', plain(1025, 0), null],
    ['64 blocks', plain(65536, 0), null],
  ];
  for (const [name, p, n] of cases) {
    const got = await T.openRecord(recv, 0, await sealAs(p));
    assert.equal(got === null ? null : got.body.length, n, name);
  }
  await assert.rejects(T.sealRecord(send, 0, 3, 1, new Uint8Array(64504)), /too_large/);
  assert.equal((await T.sealRecord(send, 0, 3, 1, new Uint8Array(1016))).length, 9 + 2048 + 16);
});

// A fake agent behind the relay, on node's crypto and the vector agent key.
function fakeAgent(ws, opts = {}) {
  const a = { records: [] };
  a.run = async () => {
    const open = await ws.take();
    assert.equal(open[0], 0x10);
    a.num = T.rd32(open, 17);
    ws.deliver(B(0x11, u32(a.num)));
    const hf = await ws.take();
    const h = hf.slice(5);
    assert.equal(h.length, 83);
    const eph = crypto.createECDH('prime256v1');
    eph.generateKeys();
    const nonce = crypto.randomBytes(16);
    const t = T.transcript(X(V.keys.deviceId), X(V.keys.phoneId), h.slice(2, 67), h.slice(67, 83), eph.getPublicKey(), nonce);
    const sigA = nodeSign(opts.signer || agentKey, T.agentSigned(t));
    ws.deliver(B(0x12, u32(a.num), 2, eph.getPublicKey(), nonce, sigA));
    const fin = (await ws.take()).slice(5);
    assert.equal(fin[0], 3);
    assert.ok(nodeVerify(X(V.keys.phonePublic), T.phoneSigned(t, sigA), fin.slice(1)));
    const keys = await T.sessionKeys(new Uint8Array(eph.computeSecret(Buffer.from(h.slice(2, 67)))), t, sigA, fin.slice(1));
    a.send = await T.aesKey(keys.recv);
    a.recv = await T.aesKey(keys.send);
    a.sent = 0;
    a.got = 0;
  };
  a.reply = async (kind, stream, body, counter) => {
    const c = counter === undefined ? a.sent++ : counter;
    ws.deliver(B(0x12, u32(a.num), await T.sealRecord(a.send, c, kind, stream, body)));
  };
  a.read = async () => {
    const f = await ws.take();
    const r = await T.openRecord(a.recv, a.got++, f.slice(5));
    assert.ok(r);
    return r;
  };
  return a;
}
const device = () => ({ id: V.keys.deviceText, pub: X(V.keys.agentPublic), label: 'UPS', paired: '' });
const until = async (cond) => { for (let i = 0; i < 100000 && !cond(); i++) await new Promise((r) => setImmediate(r)); assert.ok(cond()); };

test('a session carries requests and ends as its frames say', async () => {
  const me = await vectorPhone();
  const endings = [
    ['revoked', (a, ws) => ws.deliver(B(0x13, u32(a.num), 3)), 'revoked'],
    ['closed by the relay', (a, ws) => ws.deliver(B(0x13, u32(a.num), 4)), 'closed'],
    ['socket ends', (a, ws) => ws.close(), 'closed'],
    ['counter skips one', (a) => a.reply(3, 1, B(1), a.sent + 1), 'protocol'],
    ['counter goes back', (a) => a.reply(3, 1, B(1), 0), 'protocol'],
  ];
  for (const [name, end, reason] of endings) {
    const { ws, conn } = await signedIn(me);
    fakeClock();
    const agent = fakeAgent(ws);
    const [s] = await Promise.all([T.openSession(conn, me, device()), agent.run()]);
    const got = [];
    s.request('state', (kind, body) => got.push([kind, Buffer.from(body).toString()]));
    const cancelled = [];
    const cancel = s.request('stream', (kind, body) => cancelled.push([kind, Buffer.from(body).toString()]));
    const r1 = await agent.read();
    assert.deepEqual([r1.kind, r1.stream, Buffer.from(r1.body).toString()], [1, 1, '{"m":"GET","p":"/api/state"}']);
    const r2 = await agent.read();
    assert.equal(r2.stream, 2);
    cancel();
    const r3 = await agent.read();
    assert.deepEqual([r3.kind, r3.stream, r3.body.length], [5, 2, 0]);
    await agent.reply(2, 1, Buffer.from('{"s":200,"t":"application/json"}'));
    const waiting = [];
    s.request('history', (kind, body) => waiting.push([kind, Buffer.from(body).toString()]));
    await agent.read();
    let ended = null;
    s.onEnd = (why) => { ended = why; };
    await end(agent, ws);
    await until(() => ended !== null);
    assert.equal(ended, reason, name);
    assert.deepEqual(got, [[2, '{"s":200,"t":"application/json"}'], [4, '{"error":"' + reason + '"}']], name);
    assert.deepEqual(waiting, [[4, '{"error":"' + reason + '"}']], name);
    assert.deepEqual(cancelled, [], name);
    // Nothing after the end reaches a stream.
    await agent.reply(4, 3, B());
    assert.equal(waiting.length, 1, name);
    assert.equal(conn.handlers.size, 0, name);
  }
});

test('a session opening fails as the relay and agent answer', async () => {
  const me = await vectorPhone();
  const stranger = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey;
  const cases = [
    ['device offline', async (ws) => { await ws.take(); ws.deliver(B(0x13, u32(1), 1)); }, 'offline'],
    ['not allowed', async (ws) => { await ws.take(); ws.deliver(B(0x13, u32(1), 2)); }, 'not_allowed'],
    ['busy', async (ws) => { await ws.take(); ws.deliver(B(0x13, u32(1), 6)); }, 'closed'],
    ['another frame', async (ws) => { await ws.take(); ws.deliver(B(0x12, u32(1), 2)); }, 'protocol'],
    ['closed after opened', async (ws) => { await ws.take(); ws.deliver(B(0x11, u32(1))); await ws.take(); ws.deliver(B(0x13, u32(1), 6)); }, 'closed'],
    ['short reply', async (ws) => { await ws.take(); ws.deliver(B(0x11, u32(1))); await ws.take(); ws.deliver(B(0x12, u32(1), 2, new Uint8Array(144))); }, 'protocol'],
    ['reply by another key', (ws) => fakeAgent(ws, { signer: stranger }).run(), 'not_the_device'],
    ['silence for 15 s', async (ws, clock) => { await ws.take(); clock.fireAll(); }, 'unreachable'],
  ];
  for (const [name, relay, word] of cases) {
    const { ws, conn } = await signedIn(me);
    const clock = fakeClock();
    const p = T.openSession(conn, me, device());
    const played = relay(ws, clock).catch(() => {});
    await assert.rejects(p, (e) => e.message === word, name);
    assert.equal(conn.handlers.size, 0, name);
    ws.waiters.forEach((w) => w());
    await Promise.race([played, Promise.resolve()]);
  }
});

// Just enough of IndexedDB for the phone's two stores; requests finish on a
// later turn, like the browser's.
function fakeIndexedDB() {
  const stores = new Map();
  const later = (fn) => setImmediate(fn);
  const request = () => ({ result: undefined, error: null });
  const fake = {
    stores,
    open(name, version) {
      const req = request();
      later(() => {
        const created = !stores.has(name);
        const data = stores.get(name) || new Map();
        stores.set(name, data);
        const database = {
          createObjectStore(s, opts) { data.set(s, { keyPath: opts && opts.keyPath, rows: new Map() }); },
          transaction(s) {
            const tx = { oncomplete: null, onerror: null, onabort: null };
            const st = data.get(s);
            const done = (r, v) => { r.result = v; later(() => tx.oncomplete && tx.oncomplete()); return r; };
            tx.objectStore = () => ({
              get: (k) => done(request(), st.rows.get(k)),
              getAll: () => done(request(), [...st.rows.values()]),
              put: (v, k) => done(request(), st.rows.set(st.keyPath ? v[st.keyPath] : k, v) && undefined),
            });
            return tx;
          },
        };
        req.result = database;
        if (created && version === 1 && req.onupgradeneeded) req.onupgradeneeded();
        req.onsuccess();
      });
      return req;
    },
  };
  return fake;
}

test('the phone keeps one key and its paired devices', async () => {
  globalThis.indexedDB = fakeIndexedDB();
  const first = await T.identity();
  const again = await T.identity();
  assert.equal(first.pub.length, 65);
  assert.equal(hex(again.pub), hex(first.pub));
  assert.equal(hex(again.id), hex(await T.phoneId(first.pub)));
  assert.equal(first.key.extractable, false);
  const stored = globalThis.indexedDB.stores.get('orvane-remote').get('keys').rows.get('identity');
  assert.equal(stored.id, undefined); // the phone ID is computed, never stored
  // Its key signs what the agent's Verify takes.
  const sig = await T.sign(first.key, B(1, 2, 3));
  assert.ok(nodeVerify(first.pub, B(1, 2, 3), sig));

  await T.keepDevice({ id: 'a'.repeat(26), pub: X(V.keys.agentPublic), label: 'one', paired: '2026-01-01T00:00:00.000Z' });
  await T.keepDevice({ id: 'b'.repeat(26), pub: X(V.keys.agentPublic), label: 'two', paired: '2026-01-01T00:00:00.000Z' });
  await T.keepDevice({ id: 'a'.repeat(26), pub: X(V.keys.agentPublic), label: 'one again', paired: '2026-02-01T00:00:00.000Z' });
  const list = (await T.devices()).map((d) => d.label).sort();
  assert.deepEqual(list, ['one again', 'two']);
});
