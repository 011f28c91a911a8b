  /* The phone's remote app on top of the protocol client: the session to the
     chosen agent, the app's screens, and finding out whether the page runs on
     the relay. */
  var phoneApp = (function () {
    var cat = protocol.cat, devices = protocol.devices, fromUtf8 = protocol.fromUtf8,
      identity = protocol.identity, keepDevice = protocol.keepDevice, openSession = protocol.openSession,
      pair = protocol.pair, parsePairLink = protocol.parsePairLink,
      relayConnection = protocol.relayConnection, timers = protocol.timers;

    /* ---------- the phone's remote app ---------- */

    var DEVICE_KEY = 'orvane.remote.device';
    var WATCH_MS = 5000;
    var STALE_MS = 45000;
    /* The agent takes four requests at once per session, one of them the
       event stream: the phone keeps at most three others in flight. */
    var MAX_REQUESTS = 3;

    /* The page's words, or the key itself before the page has them. */
    function tt(key, params) { return root.core && typeof root.core.t === 'function' ? root.core.t(key, params) : key; }

    function phoneName(ua) {
      var s = ua !== undefined ? String(ua) : String((root.navigator && root.navigator.userAgent) || '');
      var names = ['iPhone', 'iPad', 'Android', 'Windows', 'Mac'];
      for (var i = 0; i < names.length; i++) if (s.indexOf(names[i]) >= 0) return names[i];
      return 'Web';
    }

    /* The wait after the n-th failed opening in a row: 1, 2, 4, 8, 16, then 30 s. */
    function backoff(n) { return Math.min(30000, 1000 * Math.pow(2, Math.max(0, n - 1))); }

    function textsReady() {
      return new Promise(function (resolve) {
        var waited = 0;
        (function look() {
          var a = root.core;
          if ((a && a.text && Object.keys(a.text).length > 0) || waited >= 5000) {
            resolve();
            return;
          }
          waited += 50;
          timers.set(look, 50);
        })();
      });
    }

    function readPref(key) {
      try { return root.localStorage ? root.localStorage.getItem(key) : null; } catch (e) { return null; }
    }
    function writePref(key, value) {
      try { if (root.localStorage) root.localStorage.setItem(key, value); } catch (e) { /* storage refused */ }
    }

    /* One request's records -> the page's answer {ok, status, data}. */
    function answerOf() {
      var head = null;
      var chunks = [];
      return {
        add: function (kind, body) {
          if (kind === 2 && !head) {
            try { head = JSON.parse(fromUtf8(body)); } catch (e) { head = {}; }
          } else if (kind === 3) {
            chunks.push(body);
          }
        },
        result: function () {
          if (!head || typeof head.s !== 'number') return { ok: false, status: 0, data: {} };
          var data = {};
          try {
            var parsed = JSON.parse(fromUtf8(cat.apply(null, chunks)));
            if (parsed && typeof parsed === 'object') data = parsed;
          } catch (e) { data = {}; }
          return { ok: head.s >= 200 && head.s < 300, status: head.s, data: data };
        }
      };
    }

    /* The event stream's chunks -> states and pings; events are cut at each
       empty line, and a character split between two chunks is kept whole. */
    function eventReader(onState, onPing) {
      var text = '';
      var decoder = new root.TextDecoder();
      return function (bytes) {
        text = (text + decoder.decode(bytes, { stream: true })).replace(/\r\n/g, '\n');
        var cut;
        while ((cut = text.indexOf('\n\n')) >= 0) {
          var ev = text.slice(0, cut);
          text = text.slice(cut + 2);
          readEvent(ev, onState, onPing);
        }
      };
    }
    function readEvent(ev, onState, onPing) {
      var lines = ev.split('\n');
      var doc = null;
      var ping = false;
      try {
        if (lines[0].indexOf('data: ') === 0) {
          doc = JSON.parse(lines[0].slice(6));
        } else if (lines[0].indexOf('event: ping') === 0) {
          for (var i = 1; i < lines.length && doc === null; i++) {
            if (lines[i].indexOf('data: ') === 0) doc = JSON.parse(lines[i].slice(6));
          }
          ping = true;
        }
      } catch (e) { return; /* an event that does not parse is skipped */ }
      if (!doc || typeof doc !== 'object') return;
      if (ping) {
        if (typeof onPing === 'function') onPing(doc.now, doc.read);
      } else if (typeof onState === 'function') {
        onState(doc);
      }
    }

    /* The session to the chosen agent, opened again whenever it is needed.
       o: connect() -> promise of a relay connection; open(conn) -> promise of
       a session; screen {say, hide}; opened(session), called on each opening;
       now() -> ms. */
    function remoteLink(o) {
      var r = { conn: null, session: null, opening: null, failures: 0, active: 0, waiting: [], revoked: false };
      var now = o.now || function () { return Date.now(); };
      r.connection = function () {
        if (r.conn && r.conn.alive) return Promise.resolve(r.conn);
        return o.connect().then(function (c) {
          r.conn = c;
          return c;
        });
      };
      r.ensure = function () {
        if (r.session && !r.session.closed) return Promise.resolve(r.session);
        if (r.opening) return r.opening;
        r.opening = new Promise(function (resolve) {
          (function attempt() {
            r.connection().then(function (c) { return o.open(c); }).then(function (s) {
              r.failures = 0;
              r.opening = null;
              r.session = s;
              r.revoked = false;
              s.last = now();
              s.onEnd = function (reason) {
                if (r.session === s) r.session = null;
                if (reason === 'revoked') {
                  r.revoked = true;
                  o.screen.say('remote.revoked');
                }
              };
              o.screen.hide();
              if (o.opened) o.opened(s);
              resolve(s);
            }, function (err) {
              var word = err && err.message;
              // Switching remote viewing off revokes the sessions and then
              // takes the computer off the relay: it stays the removed screen,
              // not "offline", until a session opens again.
              o.screen.say(r.revoked && word === 'offline' ? 'remote.revoked' : word === 'offline' ? 'remote.offline'
                : word === 'not_allowed' ? 'remote.revoked' : 'remote.unreachable');
              r.failures++;
              timers.set(attempt, backoff(r.failures));
            });
          })();
        });
        return r.opening;
      };
      /* A session that heard nothing for too long is likely on a dead network:
         end it and its connection, so that the next request opens both anew. */
      r.watch = function () {
        var s = r.session;
        if (!s || s.closed || now() - s.last <= STALE_MS) return;
        s.end('stale');
        if (r.conn) {
          try { r.conn.ws.close(); } catch (e) { /* already closed */ }
          r.conn = null;
        }
      };
      function slot() {
        if (r.active < MAX_REQUESTS) {
          r.active++;
          return Promise.resolve();
        }
        return new Promise(function (resolve) { r.waiting.push(resolve); });
      }
      function release() {
        var next = r.waiting.shift();
        if (next) next();
        else r.active--;
      }
      r.api = function (path, method) {
        var m = method || 'GET';
        if (m !== 'GET') return Promise.resolve({ ok: false, status: 403, data: { error: 'view_only' } });
        return slot().then(function () {
          return r.ensure().then(function (s) {
            return new Promise(function (resolve) {
              var a = answerOf();
              s.request(path, function (kind, body) {
                if (kind === 4) resolve(a.result());
                else a.add(kind, body);
              });
            });
          });
        }).then(function (res) {
          release();
          return res;
        }, function (e) {
          release();
          throw e;
        });
      };
      r.stream = function (onState, onPing) {
        var es = { readyState: 0 };
        var cancel = null;
        es.close = function () {
          es.readyState = 2;
          if (cancel) {
            var c = cancel;
            cancel = null;
            c();
          }
        };
        r.ensure().then(function (s) {
          if (es.readyState === 2) return;
          var read = eventReader(onState, onPing);
          es.readyState = 1;
          cancel = s.request('stream', function (kind, body) {
            if (kind === 3) {
              read(body);
            } else if (kind === 4) {
              es.readyState = 2;
              cancel = null;
            }
          });
        });
        return es;
      };
      return r;
    }

    /* The app's full-screen messages. */
    function remoteOverlay() {
      var doc = root.document;
      function el(tag, cls) {
        var e = doc.createElement(tag);
        if (cls) e.className = cls;
        return e;
      }
      function worded(key, e) {
        e.setAttribute('data-i18n', key);
        e.textContent = tt(key);
        return e;
      }
      function button(key) {
        var b = worded(key, el('button', 'btn'));
        b.type = 'button';
        return b;
      }
      var box = el('div', 'remote-overlay');
      box.hidden = true;
      var title = el('h1', 'remote-title');
      var message = el('p', 'remote-message');
      var actions = el('div', 'remote-actions');
      box.appendChild(title);
      box.appendChild(message);
      box.appendChild(actions);
      function attach() { if (doc.body && !box.parentNode) doc.body.appendChild(box); }
      attach();
      if (!box.parentNode) doc.addEventListener('DOMContentLoaded', attach);
      function show(key) {
        worded('remote.title', title);
        worded(key, message);
        actions.textContent = '';
        box.hidden = false;
      }
      return {
        box: box,
        say: function (key) { show(key); },
        hide: function () { box.hidden = true; },
        install: function (link) {
          show('remote.install');
          var b = button('remote.copy');
          b.addEventListener('click', function () {
            var clip = root.navigator && root.navigator.clipboard;
            if (clip && typeof clip.writeText === 'function') {
              clip.writeText(root.location.origin + '/#' + link).then(null, function () { /* refused */ });
            }
          });
          actions.appendChild(b);
        },
        empty: function (pairWith) {
          show('remote.empty');
          var input = el('input', 'remote-paste');
          input.type = 'url';
          input.setAttribute('data-i18n-placeholder', 'remote.paste.placeholder');
          input.placeholder = tt('remote.paste.placeholder');
          input.setAttribute('aria-label', tt('remote.paste'));
          var b = button('remote.paste');
          b.addEventListener('click', function () { pairWith(input.value); });
          actions.appendChild(input);
          actions.appendChild(b);
        },
        choose: function (list, current, pick) {
          if (list.length < 2) return null;
          var top = doc.querySelector('.top');
          if (!top) return null;
          var select = el('select', 'remote-picker');
          list.forEach(function (rec, i) {
            var opt = el('option');
            opt.value = String(i);
            opt.textContent = String(rec.label || rec.id);
            if (rec.id === current.id) opt.selected = true;
            select.appendChild(opt);
          });
          select.addEventListener('change', function () { pick(list[Number(select.value)]); });
          top.appendChild(select);
          return select;
        }
      };
    }

    function never() { return new Promise(function () { /* the page stays on this screen */ }); }

    function startRemote(info) {
      var loc = root.location;
      var nav = root.navigator || {};
      var me;
      var screen;
      var link;
      return textsReady().then(function () {
        var installed = !!((typeof root.matchMedia === 'function' && root.matchMedia('(display-mode: standalone)').matches) ||
          nav.standalone === true);
        if (nav.storage && typeof nav.storage.persist === 'function') nav.storage.persist().then(null, function () { /* not offered */ });
        return identity().then(function (id) {
          me = id;
          screen = remoteOverlay();
          var hash = loc.hash || '';
          var pairing = hash.indexOf('#pair=') === 0 ? hash.slice(1) : null;
          if (pairing && root.history && typeof root.history.replaceState === 'function') {
            root.history.replaceState(null, '', loc.pathname + loc.search);
          }
          root.addEventListener('hashchange', function () {
            if ((loc.hash || '').indexOf('#pair=') === 0) loc.reload();
          });
          link = remoteLink({
            connect: function () { return relayConnection(me); },
            open: function (conn) { return openSession(conn, me, link.device); },
            screen: screen,
            opened: function () {
              link.device.seen = new Date().toISOString();
              keepDevice(link.device).then(null, function () { /* kept next time */ });
            }
          });
          if (pairing) {
            if (installed || info.dev === true) pairWith(pairing);
            else screen.install(pairing);
            return never();
          }
          return devices().then(function (list) {
            if (!list.length) {
              screen.empty(pairWith);
              return never();
            }
            var wanted = readPref(DEVICE_KEY);
            var chosen = list.filter(function (d) { return d.id === wanted; })[0] || list[0];
            link.device = chosen;
            var pick = function (rec) {
              writePref(DEVICE_KEY, rec.id);
              loc.reload();
            };
            if (root.document.querySelector('.top')) screen.choose(list, chosen, pick);
            else root.document.addEventListener('DOMContentLoaded', function () { screen.choose(list, chosen, pick); });
            timers.set(function watch() {
              link.watch();
              timers.set(watch, WATCH_MS);
            }, WATCH_MS);
            root.document.addEventListener('visibilitychange', function () {
              if (root.document.visibilityState === 'visible') link.ensure();
            });
            return link.ensure().then(function () { return { api: link.api, stream: link.stream }; });
          });
        });
      });

      function pairWith(text) {
        var parsed = parsePairLink(text);
        if (!parsed) {
          screen.say('remote.pair.bad');
          return Promise.resolve(false);
        }
        screen.say('remote.pair.working');
        return link.connection().then(function (conn) { return pair(conn, me, parsed, phoneName()); }).then(function (r) {
          if (!r.device) {
            screen.say('remote.pair.' + r.code);
            return false;
          }
          return keepDevice(r.device).then(function () {
            writePref(DEVICE_KEY, r.device.id);
            loc.reload();
            return true;
          });
        }).then(null, function () {
          screen.say('remote.pair.offline');
          return false;
        });
      }
    }

    /* The relay's copy of the page says so at "/v1/info"; the agent's does not. */
    function findRelay() {
      return root.fetch('/v1/info', { cache: 'no-store' }).then(function (r) {
        if (!r.ok) return null;
        return r.json().then(function (info) {
          return info && info.relay === true ? startRemote(info) : null;
        }, function () { return null; });
      }, function () { return null; });
    }

    return { tt: tt, phoneName: phoneName, backoff: backoff, textsReady: textsReady, answerOf: answerOf,
      eventReader: eventReader, remoteLink: remoteLink, remoteOverlay: remoteOverlay,
      startRemote: startRemote, findRelay: findRelay, WATCH_MS: WATCH_MS, STALE_MS: STALE_MS,
      MAX_REQUESTS: MAX_REQUESTS };
  }());
