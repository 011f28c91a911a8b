/* The phone's side of remote viewing: its key and paired agents kept in the
   browser, the sign-in at the relay, pairing, and end-to-end encrypted
   sessions that carry the page's dashboard requests. Byte for byte the same
   formats as the agent's tunnel package; cryptography is WebCrypto only.
   TextEncoder, TextDecoder, WebCrypto, IndexedDB and WebSocket are touched only
   when a function here is called, so the script loads in any browser.
   The build joins the files of web-src/tunnel, in the order
   web-src/CMakeLists.txt lists them, into the one served web/tunnel.js: this
   file opens the closure they share and end.js closes it. Inside it each file
   defines one namespace, which it alone sets: protocol.js the protocol
   client, phone.js the phone's app (phoneApp), and end.js what the page and
   the tests get (tests/e2e/web-names.mjs checks that). */
'use strict';
(function (root) {
