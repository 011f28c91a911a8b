/* Orvane UPS offline shell: the page opens from the cache while the agent is
   stopped; live data under /api/ never goes through here. Network first, so an
   upgraded agent is never hidden behind an old copy. */
'use strict';

var CACHE = 'orvane-ups-shell-v3';
var SHELL = ['./', 'boot.js', 'app.js', 'map.js', 'tunnel.js', 'styles.css', 'i18n/vi.json', 'i18n/en.json',
  'img/logo.png', 'icons/favicon.png', 'manifest.webmanifest'];

self.addEventListener('install', function (ev) {
  ev.waitUntil(caches.open(CACHE).then(function (cache) {
    return cache.addAll(SHELL);
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (ev) {
  ev.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (n) { return n !== CACHE; }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

self.addEventListener('fetch', function (ev) {
  var req = ev.request;
  if (req.method !== 'GET') return;
  var url = new URL(req.url);
  if (url.origin !== self.location.origin || url.pathname.indexOf('/api/') === 0) return;
  ev.respondWith(fetch(req).then(function (res) {
    if (res.status >= 200 && res.status < 300) {
      var copy = res.clone();
      caches.open(CACHE).then(function (cache) { return cache.put(req, copy); }).catch(function () { /* cache full */ });
    }
    return res;
  }, function () {
    return caches.open(CACHE).then(function (cache) {
      return cache.match(req, { ignoreSearch: true });
    }).then(function (hit) {
      return hit || Response.error();
    });
  }));
});
