  /* What the script gives the page (and the tests), then the remote app's start. */

  var api = {
    F: protocol.F, PAD: protocol.PAD, MAX_PLAIN: protocol.MAX_PLAIN, LIMIT_MS: protocol.LIMIT_MS,
    LABEL: protocol.LABEL, timers: protocol.timers, cat: protocol.cat, L: protocol.L, byte: protocol.byte,
    u32: protocol.u32, u64: protocol.u64, rd32: protocol.rd32, rd64: protocol.rd64, random: protocol.random,
    equal: protocol.equal, sha256: protocol.sha256, ALPHA: protocol.ALPHA, b32: protocol.b32,
    unb32: protocol.unb32, idOf: protocol.idOf, deviceId: protocol.deviceId, phoneId: protocol.phoneId,
    sign: protocol.sign, verify: protocol.verify, hkdf: protocol.hkdf, aesKey: protocol.aesKey,
    seal: protocol.seal, open: protocol.open, db: protocol.db, idb: protocol.idb,
    identity: protocol.identity, devices: protocol.devices, keepDevice: protocol.keepDevice,
    fromUtf8: protocol.fromUtf8, relayConnection: protocol.relayConnection,
    parsePairLink: protocol.parsePairLink, pairKeys: protocol.pairKeys, pairRequest: protocol.pairRequest,
    readPairAnswer: protocol.readPairAnswer, pair: protocol.pair, transcript: protocol.transcript,
    agentSigned: protocol.agentSigned, phoneSigned: protocol.phoneSigned, sessionKeys: protocol.sessionKeys,
    sealRecord: protocol.sealRecord, openRecord: protocol.openRecord, openSession: protocol.openSession,
    tt: phoneApp.tt, phoneName: phoneApp.phoneName, backoff: phoneApp.backoff, textsReady: phoneApp.textsReady,
    answerOf: phoneApp.answerOf, eventReader: phoneApp.eventReader, remoteLink: phoneApp.remoteLink,
    remoteOverlay: phoneApp.remoteOverlay, startRemote: phoneApp.startRemote, WATCH_MS: phoneApp.WATCH_MS,
    STALE_MS: phoneApp.STALE_MS, MAX_REQUESTS: phoneApp.MAX_REQUESTS
  };
  root.orvaneTunnel = api;
  /* On the agent's own dashboard this gives null and the page talks to
     "api/" directly; on the relay's copy it gives the remote app. */
  if (!root.orvaneRemote) {
    root.orvaneRemote = root.document && typeof root.fetch === 'function' ? phoneApp.findRelay() : Promise.resolve(null);
  }
})(typeof window !== 'undefined' ? window : this);
