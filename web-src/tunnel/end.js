  /* What the script gives the page (and the tests), then the remote app's start. */

  var api = {
    F: F, PAD: PAD, MAX_PLAIN: MAX_PLAIN, LIMIT_MS: LIMIT_MS, LABEL: LABEL, timers: timers,
    cat: cat, L: L, byte: byte, u32: u32, u64: u64, rd32: rd32, rd64: rd64, random: random, equal: equal,
    sha256: sha256, ALPHA: ALPHA, b32: b32, unb32: unb32, idOf: idOf, deviceId: deviceId, phoneId: phoneId,
    sign: sign, verify: verify, hkdf: hkdf, aesKey: aesKey, seal: seal, open: open,
    db: db, idb: idb, identity: identity, devices: devices, keepDevice: keepDevice, fromUtf8: fromUtf8,
    relayConnection: relayConnection, parsePairLink: parsePairLink, pairKeys: pairKeys, pairRequest: pairRequest,
    readPairAnswer: readPairAnswer, pair: pair, transcript: transcript, agentSigned: agentSigned,
    phoneSigned: phoneSigned, sessionKeys: sessionKeys, sealRecord: sealRecord, openRecord: openRecord,
    openSession: openSession, tt: tt, phoneName: phoneName, backoff: backoff, textsReady: textsReady,
    answerOf: answerOf, eventReader: eventReader, remoteLink: remoteLink, remoteOverlay: remoteOverlay,
    startRemote: startRemote, WATCH_MS: WATCH_MS, STALE_MS: STALE_MS, MAX_REQUESTS: MAX_REQUESTS
  };
  root.orvaneTunnel = api;
  /* On the agent's own dashboard this gives null and the page talks to
     "api/" directly; on the relay's copy it gives the remote app. */
  if (!root.orvaneRemote) {
    root.orvaneRemote = root.document && typeof root.fetch === 'function' ? findRelay() : Promise.resolve(null);
  }
})(typeof window !== 'undefined' ? window : this);
