// Writes vectors.json, the cross-language test vectors of remote viewing, from
// fixed keys and nonces with node's own crypto (run once: node make-vectors.mjs).
// Signatures are randomized, so the file holds ones to verify, not to repeat.
import crypto from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const B = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'number' ? Buffer.from([p]) : Buffer.from(p))));
const L = (text) => B(Buffer.from(text, 'ascii'), 0);
const hex = (b) => Buffer.from(b).toString('hex');
const sha = (b) => crypto.createHash('sha256').update(b).digest();
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
const u64 = (v) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(v)); return b; };
const fixed = (name, n) => sha(Buffer.from('orvane vectors ' + name)).subarray(0, n);

const LABEL = {
  device: 'orvane-ups device id', phone: 'orvane-ups phone id', allow: 'orvane-ups allow list',
  agentAuth: 'orvane-ups agent signin v1', phoneAuth: 'orvane-ups phone signin v1',
  pairKey: 'orvane-ups pairkey', pairTag: 'orvane-ups pairing tag', request: 'orvane-ups pairing request',
  success: 'orvane-ups pair succeeded', failure: 'orvane-ups pairing failure', transcript: 'orvane-ups transcript',
  agentSig: 'orvane-ups session by agent', phoneSig: 'orvane-ups session by phone', keys: 'orvane-ups session keys v1',
};

// RFC 4648 base32, lower case, no padding, bit by bit.
function b32(bytes) {
  const alpha = 'abcdefghijklmnopqrstuvwxyz234567';
  let bits = '';
  for (const b of bytes) bits += b.toString(2).padStart(8, '0');
  while (bits.length % 5) bits += '0';
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += alpha[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

function key(name) {
  const d = fixed(name, 32);
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.setPrivateKey(d);
  const pub = ecdh.getPublicKey();
  const b64 = (x) => Buffer.from(x).toString('base64url');
  const priv = crypto.createPrivateKey({
    key: { kty: 'EC', crv: 'P-256', d: b64(d), x: b64(pub.subarray(1, 33)), y: b64(pub.subarray(33)) }, format: 'jwk',
  });
  return { d, pub, ecdh, sign: (m) => crypto.sign('sha256', m, { key: priv, dsaEncoding: 'ieee-p1363' }) };
}
const idOf = (label, pub) => sha(B(L(label), pub)).subarray(0, 16);
const hkdf = (ikm, salt, info, n) => Buffer.from(crypto.hkdfSync('sha256', ikm, salt, info, n));
function seal(k, nonce, plain, aad) {
  const c = crypto.createCipheriv('aes-256-gcm', k, nonce);
  c.setAAD(aad);
  return B(c.update(plain), c.final(), c.getAuthTag());
}

const agent = key('agent');
const phone = key('phone');
const device = idOf(LABEL.device, agent.pub);
const phoneId = idOf(LABEL.phone, phone.pub);

const ids = [Buffer.alloc(16), Buffer.alloc(16, 0xff), Buffer.from([...Array(16).keys()].map((i) => i * 17 + 3)), device];
const base32 = ids.map((b) => ({ bytes: hex(b), text: b32(b) }));
const good = b32(ids[2]);
const refused = [good.slice(0, 25), good + 'a', good.slice(0, 24) + '==', good + '\n', good.slice(0, 25) + 'b',
  good.slice(0, 12) + ' ' + good.slice(13), good.slice(0, 25) + '1', good.slice(0, 25) + '8', ''];
// Only the last character's two spare bits make "...b" a refusal; check the base is canonical.
if (!good.endsWith('a') && !'aeimquy4'.includes(good[25])) throw new Error('vector base needs zero spare bits');

const host = 'relay.example';
const challenge = fixed('challenge', 32);
const authMsg = (label, pub) => B(L(label), host.length, Buffer.from(host), challenge, pub);
const signin = {
  host: hex(Buffer.from(host)), challenge: hex(challenge),
  hello: hex(B(0x01, 1, challenge, host.length, Buffer.from(host))),
  agentMessage: hex(authMsg(LABEL.agentAuth, agent.pub)),
  phoneMessage: hex(authMsg(LABEL.phoneAuth, phone.pub)),
};
signin.phoneAuth = hex(B(0x02, phone.pub, phone.sign(Buffer.from(signin.phoneMessage, 'hex'))));
signin.agentAuth = hex(B(0x02, agent.pub, agent.sign(Buffer.from(signin.agentMessage, 'hex'))));

const listIds = [phoneId, ids[2], ids[1]];
const body = B(u64('1311768467463790320'), listIds.length, ...listIds);
const allowMsg = B(L(LABEL.allow), device, body);
const signed = B(body, agent.sign(allowMsg));
const allow = { version: '1311768467463790320', phones: listIds.map(hex), body: hex(body), message: hex(allowMsg),
  signed: hex(signed), digest: hex(sha(signed)) };

const secret = fixed('secret', 16);
const pk = hkdf(secret, device, L(LABEL.pairKey), 32);
const name = Buffer.from('Điện thoại của Lan', 'utf8');
const reqNonce = fixed('request nonce', 12);
const request = B(1, reqNonce, seal(pk, reqNonce, B(phone.pub, name.length, name), B(L(LABEL.request), 1, device)));
const agentLabel = Buffer.from('Orvane UPS may-chu', 'utf8');
const okNonce = fixed('success nonce', 12);
const failNonce = fixed('failure nonce', 12);
const pairing = {
  relay: 'https://relay.example/', secret: hex(secret), secretText: b32(secret),
  link: 'https://relay.example/#pair=' + b32(device) + '.' + b32(secret),
  tag: hex(hkdf(secret, device, L(LABEL.pairTag), 16)), key: hex(pk), name: hex(name), request: hex(request),
  label: hex(agentLabel), successNonce: hex(okNonce),
  success: hex(B(1, 1, okNonce, seal(pk, okNonce, B(agent.pub, agentLabel.length, agentLabel),
    B(L(LABEL.success), 1, device, phoneId)))),
  failureNonce: hex(failNonce), failureCode: 3,
  failure: hex(B(1, 2, failNonce, seal(pk, failNonce, B(3), B(L(LABEL.failure), 1, device, phoneId)))),
  pairFrame: hex(B(0x20, device, u32(7), hkdf(secret, device, L(LABEL.pairTag), 16), request)),
};

const pe = key('phone ephemeral');
const ae = key('agent ephemeral');
const pn = fixed('phone nonce', 16);
const an = fixed('agent nonce', 16);
const t = B(L(LABEL.transcript), 1, device, phoneId, pe.pub, pn, ae.pub, an);
const sigA = agent.sign(B(L(LABEL.agentSig), t));
const sigP = phone.sign(B(L(LABEL.phoneSig), t, sigA));
const shared = pe.ecdh.computeSecret(ae.pub);
const keys = hkdf(shared, sha(B(t, sigA, sigP)), L(LABEL.keys), 64);
const handshake = {
  phoneEphemeral: hex(pe.d), phoneEphemeralPublic: hex(pe.pub), phoneNonce: hex(pn),
  agentEphemeral: hex(ae.d), agentEphemeralPublic: hex(ae.pub), agentNonce: hex(an),
  hello: hex(B(1, 1, pe.pub, pn)), transcript: hex(t), agentSignature: hex(sigA), reply: hex(B(2, ae.pub, an, sigA)),
  phoneSignature: hex(sigP), finish: hex(B(3, sigP)), shared: hex(shared),
  phoneToAgent: hex(keys.subarray(0, 32)), agentToPhone: hex(keys.subarray(32)),
};

function record(k, counter, kind, stream, bodyBytes) {
  const size = Math.ceil((9 + bodyBytes.length) / 1024) * 1024;
  const plain = Buffer.alloc(size);
  plain[0] = kind;
  plain.writeUInt32BE(stream, 1);
  plain.writeUInt32BE(bodyBytes.length, 5);
  Buffer.from(bodyBytes).copy(plain, 9);
  const nonce = B(Buffer.alloc(4), u64(counter));
  return B(4, u64(counter), seal(k, nonce, plain, B(4, u64(counter))));
}
const p2a = keys.subarray(0, 32);
const a2p = keys.subarray(32);
const req = Buffer.from('{"m":"GET","p":"/api/state"}');
const head = Buffer.from('{"s":200,"t":"application/json"}');
const records = [
  { dir: 'phoneToAgent', counter: 0, kind: 1, stream: 1, body: req },
  { dir: 'phoneToAgent', counter: 1, kind: 5, stream: 1, body: Buffer.alloc(0) },
  { dir: 'agentToPhone', counter: 0, kind: 2, stream: 1, body: head },
  { dir: 'agentToPhone', counter: 1, kind: 3, stream: 1, body: Buffer.alloc(1016, 0x61) },
  { dir: 'agentToPhone', counter: 2, kind: 4, stream: 1, body: Buffer.from('{"error":"timeout"}') },
].map((r) => ({ ...r, body: hex(r.body),
  record: hex(record(r.dir === 'phoneToAgent' ? p2a : a2p, r.counter, r.kind, r.stream, r.body)) }));

const out = {
  note: 'generated by make-vectors.mjs from fixed keys and nonces; all bytes in hex',
  labels: LABEL,
  base32, refused,
  keys: { agent: hex(agent.d), agentPublic: hex(agent.pub), deviceId: hex(device), deviceText: b32(device),
    phone: hex(phone.d), phonePublic: hex(phone.pub), phoneId: hex(phoneId), phoneText: b32(phoneId),
    agentAsPhoneId: hex(idOf(LABEL.phone, agent.pub)) },
  signin, allow, pairing, handshake, records,
};
writeFileSync(join(dirname(fileURLToPath(import.meta.url)), 'vectors.json'), JSON.stringify(out, null, 1) + '\n');
