  /* The protocol client: bytes, base32 and IDs, cryptography, storage, the
     relay connection, pairing and sessions. */
  var protocol = (function () {
    var F = { hello: 0x01, auth: 0x02, ready: 0x03, open: 0x10, opened: 0x11, data: 0x12, close: 0x13,
      pair: 0x20, pairResult: 0x21, error: 0x7f };
    var PAD = 1024;
    var MAX_PLAIN = 64512;
    /* A silent relay would hang the phone: sign-in, a session's opening and a
       pairing answer each get this long before the attempt is given up. */
    var LIMIT_MS = 15000;

    var LABEL = {
      device: 'orvane-ups device id', phone: 'orvane-ups phone id', phoneAuth: 'orvane-ups phone signin v1',
      pairKey: 'orvane-ups pairkey', pairTag: 'orvane-ups pairing tag', request: 'orvane-ups pairing request',
      success: 'orvane-ups pair succeeded', failure: 'orvane-ups pairing failure', transcript: 'orvane-ups transcript',
      agentSig: 'orvane-ups session by agent', phoneSig: 'orvane-ups session by phone', keys: 'orvane-ups session keys v1'
    };
    var PAIR_WORDS = { 1: 'expired', 2: 'used', 3: 'full', 4: 'refused' };

    /* Timers through one object, so that tests can hand in a fake clock. */
    var timers = {
      set: function (fn, ms) { return setTimeout(fn, ms); },
      clear: function (h) { clearTimeout(h); }
    };

    function subtle() { return root.crypto.subtle; }

    /* ---------- bytes ---------- */

    function cat() {
      var n = 0;
      var i;
      for (i = 0; i < arguments.length; i++) n += arguments[i].length;
      var out = new Uint8Array(n);
      var at = 0;
      for (i = 0; i < arguments.length; i++) {
        out.set(arguments[i], at);
        at += arguments[i].length;
      }
      return out;
    }
    function ascii(text) {
      var out = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0x7f;
      return out;
    }
    function L(label) { return cat(ascii(label), new Uint8Array([0])); }
    function byte(v) { return new Uint8Array([v & 0xff]); }
    function u32(v) { return new Uint8Array([(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff]); }
    function u64(v) {
      var hi = Math.floor(v / 4294967296);
      return cat(u32(hi), u32(v - hi * 4294967296));
    }
    function rd32(b, at) { return ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3]; }
    function rd64(b, at) { return rd32(b, at) * 4294967296 + rd32(b, at + 4); }
    function random(n) {
      var out = new Uint8Array(n);
      root.crypto.getRandomValues(out);
      return out;
    }
    function equal(a, b) {
      if (a.length !== b.length) return false;
      var d = 0;
      for (var i = 0; i < a.length; i++) d |= a[i] ^ b[i];
      return d === 0;
    }
    function utf8(text) { return new root.TextEncoder().encode(text); }
    function fromUtf8(bytes) { return new root.TextDecoder().decode(bytes); }
    function sha256(bytes) {
      return subtle().digest('SHA-256', bytes).then(function (d) { return new Uint8Array(d); });
    }

    /* ---------- base32 and IDs ---------- */

    var ALPHA = 'abcdefghijklmnopqrstuvwxyz234567';

    function b32(bytes) {
      var out = '';
      var acc = 0;
      var bits = 0;
      for (var i = 0; i < bytes.length; i++) {
        acc = ((acc << 8) | bytes[i]) & 0xffff;
        bits += 8;
        while (bits >= 5) {
          bits -= 5;
          out += ALPHA.charAt((acc >>> bits) & 31);
        }
      }
      if (bits > 0) out += ALPHA.charAt((acc << (5 - bits)) & 31);
      return out;
    }

    /* Only the canonical spelling of exactly size bytes, in either case. */
    function unb32(text, size) {
      if (typeof text !== 'string' || /[^A-Za-z2-7]/.test(text)) return null;
      var lower = text.toLowerCase();
      var out = [];
      var acc = 0;
      var bits = 0;
      for (var i = 0; i < lower.length; i++) {
        var v = ALPHA.indexOf(lower.charAt(i));
        if (v < 0) return null;
        acc = ((acc << 5) | v) & 0xffff;
        bits += 5;
        if (bits >= 8) {
          bits -= 8;
          out.push((acc >>> bits) & 0xff);
        }
      }
      if (out.length !== size) return null;
      var bytes = new Uint8Array(out);
      return b32(bytes) === lower ? bytes : null;
    }

    function idOf(label, bytes) {
      return sha256(cat(L(label), bytes)).then(function (d) { return d.slice(0, 16); });
    }
    function deviceId(pub) { return idOf(LABEL.device, pub); }
    function phoneId(pub) { return idOf(LABEL.phone, pub); }

    /* ---------- cryptography ---------- */

    var ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
    var ECDH = { name: 'ECDH', namedCurve: 'P-256' };

    function sign(key, msg) {
      return subtle().sign({ name: 'ECDSA', hash: 'SHA-256' }, key, msg).then(function (s) { return new Uint8Array(s); });
    }
    function verify(pub, msg, sig) {
      if (!pub || pub.length !== 65 || !sig || sig.length !== 64) return Promise.resolve(false);
      return subtle().importKey('raw', pub, ECDSA, false, ['verify']).then(function (k) {
        return subtle().verify({ name: 'ECDSA', hash: 'SHA-256' }, k, sig, msg);
      }).then(function (ok) { return ok === true; }, function () { return false; });
    }
    function hkdf(ikm, salt, info, length) {
      return subtle().importKey('raw', ikm, 'HKDF', false, ['deriveBits']).then(function (k) {
        return subtle().deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: salt, info: info }, k, length * 8);
      }).then(function (b) { return new Uint8Array(b); });
    }
    function aesKey(raw) { return subtle().importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']); }
    function seal(key, nonce, plain, aad) {
      return subtle().encrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, plain)
        .then(function (b) { return new Uint8Array(b); });
    }
    function open(key, nonce, sealed, aad) {
      return subtle().decrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, sealed)
        .then(function (b) { return new Uint8Array(b); }, function () { return null; });
    }
    function ephemeral() {
      return subtle().generateKey(ECDH, false, ['deriveBits']).then(function (pair) {
        return subtle().exportKey('raw', pair.publicKey).then(function (pub) {
          return { key: pair.privateKey, pub: new Uint8Array(pub) };
        });
      });
    }
    function ecdh(priv, peer) {
      return subtle().importKey('raw', peer, ECDH, false, []).then(function (k) {
        return subtle().deriveBits({ name: 'ECDH', public: k }, priv, 256);
      }).then(function (b) { return new Uint8Array(b); });
    }

    /* ---------- storage ---------- */

    var dbPromise = null;
    function db() {
      if (!dbPromise) {
        dbPromise = new Promise(function (resolve, reject) {
          var req = root.indexedDB.open('orvane-remote', 1);
          req.onupgradeneeded = function () {
            req.result.createObjectStore('keys');
            req.result.createObjectStore('devices', { keyPath: 'id' });
          };
          req.onsuccess = function () { resolve(req.result); };
          req.onerror = function () { reject(req.error); };
        });
      }
      return dbPromise;
    }
    function idb(store, mode, fn) {
      return db().then(function (d) {
        return new Promise(function (resolve, reject) {
          var tx = d.transaction(store, mode);
          var req = fn(tx.objectStore(store));
          tx.oncomplete = function () { resolve(req.result); };
          tx.onerror = function () { reject(tx.error); };
          tx.onabort = function () { reject(tx.error); };
        });
      });
    }
    function identity() {
      return idb('keys', 'readonly', function (s) { return s.get('identity'); }).then(function (rec) {
        if (rec && rec.key && rec.pub) return rec;
        return subtle().generateKey(ECDSA, false, ['sign', 'verify']).then(function (pair) {
          return subtle().exportKey('raw', pair.publicKey).then(function (pub) {
            var made = { key: pair.privateKey, pub: new Uint8Array(pub) };
            return idb('keys', 'readwrite', function (s) { return s.put(made, 'identity'); }).then(function () {
              return made;
            });
          });
        });
      }).then(function (rec) {
        return phoneId(rec.pub).then(function (id) { return { key: rec.key, pub: rec.pub, id: id }; });
      });
    }
    function devices() { return idb('devices', 'readonly', function (s) { return s.getAll(); }); }
    function keepDevice(rec) { return idb('devices', 'readwrite', function (s) { return s.put(rec); }); }

    /* ---------- relay connection ---------- */

    function fail(word) { return new Error(word); }

    /* opts: socket (a WebSocket already made) and host (the page's host name);
       both default to the page's own. */
    function relayConnection(me, opts) {
      var o = opts || {};
      var loc = root.location || {};
      var host = (o.host !== undefined ? o.host : loc.hostname || '').toLowerCase();
      var ws = o.socket ||
        new root.WebSocket((loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + '/v1/phone');
      ws.binaryType = 'arraybuffer';
      var conn = { ws: ws, handlers: new Map(), next: 1, alive: true };
      conn.send = function (frame) { if (conn.alive) ws.send(frame); };
      return new Promise(function (resolve, reject) {
        var signedIn = false;
        var settled = false;
        var limit = timers.set(function () { give(fail('unreachable')); }, LIMIT_MS);
        function give(err) {
          if (settled) return;
          settled = true;
          timers.clear(limit);
          try { ws.close(); } catch (e) { /* closing a dead socket */ }
          reject(err);
        }
        ws.onmessage = function (ev) {
          var f = new Uint8Array(ev.data);
          if (signedIn) {
            if (f.length < 5) return;
            var h = conn.handlers.get(rd32(f, 1));
            if (h) h(f);
            return;
          }
          if (settled) return;
          if (f[0] === F.hello && f.length >= 35 && f[1] === 1) {
            var challenge = f.slice(2, 34);
            var hostBytes = f.slice(35, 35 + f[34]);
            var named;
            try { named = new root.TextDecoder('utf-8', { fatal: true }).decode(hostBytes); } catch (e) { named = null; }
            if (hostBytes.length !== f[34] || named !== host) {
              give(fail('host'));
              return;
            }
            sign(me.key, cat(L(LABEL.phoneAuth), byte(hostBytes.length), hostBytes, challenge, me.pub)).then(function (sig) {
              if (!settled) ws.send(cat(byte(F.auth), me.pub, sig));
            }, give);
          } else if (f[0] === F.ready && f.length >= 1) {
            signedIn = true;
            settled = true;
            timers.clear(limit);
            resolve(conn);
          } else if (f[0] === F.error && f.length >= 2) {
            give(fail('error ' + f[1]));
          } else {
            give(fail('protocol'));
          }
        };
        ws.onclose = function () {
          conn.alive = false;
          give(fail('closed'));
          var gone = cat(byte(F.close), u32(0), byte(1));
          conn.handlers.forEach(function (h) { h(gone); });
        };
      });
    }

    /* A handler that hands frames out one at a time; next(ms) waits for one. */
    function frameQueue() {
      var frames = [];
      var waiting = null;
      return {
        push: function (f) {
          if (waiting) {
            var w = waiting;
            waiting = null;
            w(f);
          } else {
            frames.push(f);
          }
        },
        next: function () {
          if (frames.length) return Promise.resolve(frames.shift());
          return new Promise(function (resolve) { waiting = resolve; });
        }
      };
    }

    /* Runs work(queue) under the time limit; on expiry gives `word`. */
    function limited(conn, num, work, word) {
      var q = frameQueue();
      conn.handlers.set(num, q.push);
      return new Promise(function (resolve, reject) {
        var done = false;
        var limit = timers.set(function () {
          if (done) return;
          done = true;
          conn.handlers.delete(num);
          reject(fail(word));
        }, LIMIT_MS);
        work(q).then(function (v) {
          if (done) return;
          done = true;
          timers.clear(limit);
          resolve(v);
        }, function (e) {
          if (done) return;
          done = true;
          timers.clear(limit);
          conn.handlers.delete(num);
          reject(e);
        });
      });
    }

    /* ---------- pairing ---------- */

    function parsePairLink(text) {
      if (typeof text !== 'string') return null;
      var hash = text.indexOf('#');
      var t = (hash >= 0 ? text.slice(hash + 1) : text).trim();
      var m = /^pair=([a-z2-7]{26})\.([a-z2-7]{26})$/i.exec(t);
      if (!m) return null;
      var device = unb32(m[1], 16);
      var secret = unb32(m[2], 16);
      return device && secret ? { device: device, secret: secret } : null;
    }

    function pairKeys(link) {
      return Promise.all([
        hkdf(link.secret, link.device, L(LABEL.pairKey), 32).then(aesKey),
        hkdf(link.secret, link.device, L(LABEL.pairTag), 16)
      ]).then(function (r) { return { key: r[0], tag: r[1] }; });
    }

    /* The first 64 bytes of the name, without a character cut in two. */
    function nameBytes(name) {
      var b = utf8(name || '');
      if (b.length <= 64) return b;
      var end = 64;
      while (end > 0 && (b[end] & 0xc0) === 0x80) end--;
      return b.slice(0, end);
    }

    function pairRequest(key, me, link, name, nonce) {
      var n = nameBytes(name);
      return seal(key, nonce, cat(me.pub, byte(n.length), n), cat(L(LABEL.request), byte(1), link.device))
        .then(function (sealed) { return cat(byte(1), nonce, sealed); });
    }

    /* An answer of the agent -> {code} or {pub, label}. */
    function readPairAnswer(key, me, link, answer) {
      if (answer.length < 2 || answer[0] !== 1 || answer[1] === 3) return Promise.resolve({ code: 'refused' });
      var success = answer[1] === 1;
      var aad = cat(L(success ? LABEL.success : LABEL.failure), byte(1), link.device, me.id);
      if (answer.length < 14 + 16) return Promise.resolve({ code: 'refused' });
      return open(key, answer.slice(2, 14), answer.slice(14), aad).then(function (plain) {
        if (!plain) return { code: 'refused' };
        if (!success) {
          return { code: plain.length === 1 && PAIR_WORDS[plain[0]] ? PAIR_WORDS[plain[0]] : 'refused', authentic: true };
        }
        if (plain.length < 66 || plain.length !== 66 + plain[65]) return { code: 'refused' };
        var pub = plain.slice(0, 65);
        var label;
        try { label = new root.TextDecoder('utf-8', { fatal: true }).decode(plain.slice(66)); } catch (e) {
          return { code: 'refused' };
        }
        return deviceId(pub).then(function (id) {
          return equal(id, link.device) ? { pub: pub, label: label } : { code: 'refused' };
        });
      });
    }

    function pair(conn, me, link, name) {
      var num = conn.next++;
      return pairKeys(link).then(function (k) {
        return pairRequest(k.key, me, link, name, random(12)).then(function (req) {
          return limited(conn, num, function (q) {
            conn.send(cat(byte(F.pair), link.device, u32(num), k.tag, req));
            return (function wait() {
              return q.next().then(function (f) {
                if (f[0] === F.close && f.length === 6) return { code: f[5] === 1 ? 'offline' : 'refused' };
                if (f[0] !== F.pairResult) return wait();
                return readPairAnswer(k.key, me, link, f.slice(5));
              });
            })();
          }, 'offline').then(function (r) {
            conn.handlers.delete(num);
            if (r.code) return r;
            return { device: { id: b32(link.device), pub: r.pub, label: r.label, paired: new Date().toISOString() } };
          }, function (e) {
            if (e && e.message === 'offline') return { code: 'offline' };
            throw e;
          });
        });
      });
    }

    /* ---------- sessions ---------- */

    function transcript(device, phone, phoneEph, phoneNonce, agentEph, agentNonce) {
      return cat(L(LABEL.transcript), byte(1), device, phone, phoneEph, phoneNonce, agentEph, agentNonce);
    }
    function agentSigned(t) { return cat(L(LABEL.agentSig), t); }
    function phoneSigned(t, sigA) { return cat(L(LABEL.phoneSig), t, sigA); }
    /* -> {send: phone-to-agent key bytes, recv: agent-to-phone key bytes} */
    function sessionKeys(shared, t, sigA, sigP) {
      return sha256(cat(t, sigA, sigP)).then(function (salt) {
        return hkdf(shared, salt, L(LABEL.keys), 64);
      }).then(function (k) { return { send: k.slice(0, 32), recv: k.slice(32) }; });
    }
    function recordNonce(c) { return cat(new Uint8Array(4), u64(c)); }
    function recordAAD(c) { return cat(byte(4), u64(c)); }

    function sealRecord(key, counter, kind, stream, body) {
      var size = Math.ceil((9 + body.length) / PAD) * PAD;
      if (size > MAX_PLAIN) return Promise.reject(fail('too_large'));
      var plain = new Uint8Array(size);
      plain[0] = kind;
      plain.set(u32(stream), 1);
      plain.set(u32(body.length), 5);
      plain.set(body, 9);
      return seal(key, recordNonce(counter), plain, recordAAD(counter)).then(function (s) {
        return cat(byte(4), u64(counter), s);
      });
    }

    /* -> {kind, stream, body} or null when any check fails. */
    function openRecord(key, expected, payload) {
      if (payload.length <= 24 || payload[0] !== 4 || rd64(payload, 1) !== expected) return Promise.resolve(null);
      return open(key, recordNonce(expected), payload.slice(9), recordAAD(expected)).then(function (p) {
        if (!p || p.length % PAD !== 0 || p.length < PAD || p.length > MAX_PLAIN) return null;
        var n = rd32(p, 5);
        if (n > p.length - 9) return null;
        for (var i = 9 + n; i < p.length; i++) if (p[i] !== 0) return null;
        return { kind: p[0], stream: rd32(p, 1), body: p.slice(9, 9 + n) };
      });
    }

    function openSession(conn, me, device) {
      var num = conn.next++;
      var devId = unb32(device.id, 16);
      if (!devId) return Promise.reject(fail('protocol'));
      var s = { num: num, sent: 0, got: 0, streams: new Map(), nextStream: 1, closed: false, last: 0, onEnd: null };
      return limited(conn, num, function (q) {
        conn.send(cat(byte(F.open), devId, u32(num)));
        return q.next().then(function (f) {
          if (f[0] === F.close && f.length === 6) throw fail(f[5] === 1 ? 'offline' : f[5] === 2 ? 'not_allowed' : 'closed');
          if (f[0] !== F.opened || f.length !== 5) throw fail('protocol');
          return Promise.all([ephemeral(), random(16)]);
        }).then(function (r) {
          var eph = r[0];
          var nonce = r[1];
          conn.send(cat(byte(F.data), u32(num), byte(1), byte(1), eph.pub, nonce));
          return q.next().then(function (f) {
            if (f[0] !== F.data || f.length !== 151 || f[5] !== 2) throw fail(f[0] === F.close ? 'closed' : 'protocol');
            var agentEph = f.slice(6, 71);
            var agentNonce = f.slice(71, 87);
            var sigA = f.slice(87, 151);
            var t = transcript(devId, me.id, eph.pub, nonce, agentEph, agentNonce);
            return verify(device.pub, agentSigned(t), sigA).then(function (ok) {
              if (!ok) throw fail('not_the_device');
              return Promise.all([ecdh(eph.key, agentEph), sign(me.key, phoneSigned(t, sigA))]);
            }).then(function (r2) {
              var sigP = r2[1];
              return sessionKeys(r2[0], t, sigA, sigP).then(function (k) {
                return Promise.all([aesKey(k.send), aesKey(k.recv)]);
              }).then(function (keys) {
                conn.send(cat(byte(F.data), u32(num), byte(3), sigP));
                return keys;
              });
            });
          });
        });
      }, 'unreachable').then(function (keys) {
        startSession(conn, s, keys[0], keys[1]);
        return s;
      });
    }

    function startSession(conn, s, sendKey, recvKey) {
      var sending = Promise.resolve();
      var reading = Promise.resolve();
      s.end = function (reason) {
        if (s.closed) return;
        s.closed = true;
        conn.handlers.delete(s.num);
        var endBody = utf8(JSON.stringify({ error: reason }));
        var streams = s.streams;
        s.streams = new Map();
        streams.forEach(function (fn) { fn(4, endBody); });
        if (typeof s.onEnd === 'function') s.onEnd(reason);
      };
      s.record = function (kind, stream, body) {
        // Refused before it takes a counter, so that no number is skipped.
        if (9 + body.length > MAX_PLAIN) return Promise.reject(fail('too_large'));
        var sent = sending.then(function () {
          if (s.closed || !conn.alive) return null;
          var c = s.sent;
          s.sent = c + 1;
          return sealRecord(sendKey, c, kind, stream, body).then(function (rec) {
            conn.send(cat(byte(F.data), u32(s.num), rec));
          });
        });
        sending = sent.then(null, function () { /* one failed record does not stop the chain */ });
        return sent;
      };
      s.request = function (path, fn) {
        var stream = s.nextStream++;
        s.streams.set(stream, fn);
        s.record(1, stream, utf8(JSON.stringify({ m: 'GET', p: '/api/' + path })));
        return function cancel() {
          if (!s.closed && s.streams.get(stream) === fn) {
            s.streams.delete(stream);
            s.record(5, stream, new Uint8Array(0));
          }
        };
      };
      conn.handlers.set(s.num, function (f) {
        reading = reading.then(function () {
          if (s.closed) return null;
          if (f[0] === F.close) {
            s.end(f.length === 6 && f[5] === 3 ? 'revoked' : 'closed');
            return null;
          }
          if (f[0] !== F.data || f.length < 6 || f[5] !== 4) return null;
          return openRecord(recvKey, s.got, f.slice(5)).then(function (r) {
            if (s.closed) return;
            if (!r) {
              s.end('protocol');
              return;
            }
            s.got++;
            s.last = Date.now();
            var fn = s.streams.get(r.stream);
            if (!fn) return;
            if (r.kind === 4) s.streams.delete(r.stream);
            fn(r.kind, r.body);
          });
        });
      });
    }

    return { F: F, PAD: PAD, MAX_PLAIN: MAX_PLAIN, LIMIT_MS: LIMIT_MS, LABEL: LABEL, timers: timers,
      cat: cat, L: L, byte: byte, u32: u32, u64: u64, rd32: rd32, rd64: rd64, random: random, equal: equal,
      sha256: sha256, ALPHA: ALPHA, b32: b32, unb32: unb32, idOf: idOf, deviceId: deviceId, phoneId: phoneId,
      sign: sign, verify: verify, hkdf: hkdf, aesKey: aesKey, seal: seal, open: open, db: db, idb: idb,
      identity: identity, devices: devices, keepDevice: keepDevice, fromUtf8: fromUtf8,
      relayConnection: relayConnection, parsePairLink: parsePairLink, pairKeys: pairKeys,
      pairRequest: pairRequest, readPairAnswer: readPairAnswer, pair: pair, transcript: transcript,
      agentSigned: agentSigned, phoneSigned: phoneSigned, sessionKeys: sessionKeys, sealRecord: sealRecord,
      openRecord: openRecord, openSession: openSession };
  }());
