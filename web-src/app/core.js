/* Orvane UPS dashboard: the page script.
   Plain script, ES2017 syntax only (the page runs on browsers from 2018 on).
   Values from the agent only ever become text; every element is made by DOM calls.
   The build joins the files of web-src/app, in the order web-src/CMakeLists.txt
   lists them, into the one served web/app.js. Each file defines one namespace
   object there, which it alone sets: its state, as other files may read it,
   and the operations they call (tests/e2e/web-names.mjs checks that). This
   first file, core, holds what every view uses: the text catalogs,
   formatting, element helpers and requests to the agent. */
'use strict';
var core = (function () {
  /* This file's state: other files read it, only this one sets it. */
  var my = {
    lang: 'vi', // the page's language, "vi" or "en"
    text: {} // its catalog
  };

  /* ---------- Element operations some 2018 browsers lack ---------- */

  if (typeof Element !== 'undefined') {
    if (!Element.prototype.replaceChildren) {
      Element.prototype.replaceChildren = function () {
        this.textContent = '';
        for (var i = 0; i < arguments.length; i++) {
          var n = arguments[i];
          this.appendChild(typeof n === 'string' ? document.createTextNode(n) : n);
        }
      };
    }
    if (!Element.prototype.toggleAttribute) {
      Element.prototype.toggleAttribute = function (name, force) {
        var on = force === undefined ? !this.hasAttribute(name) : !!force;
        if (on) this.setAttribute(name, '');
        else this.removeAttribute(name);
        return on;
      };
    }
  }

  var app = {
    lang: 'vi', text: {},
    view: 'overview', jump: '', modelFocusPending: false,
    state: null, offset: 0, lastSeen: 0, age: 0, stale: false, stream: null,
    updating: null, ticker: 0, beeper: null, updateBack: false, updateError: '',
    mark: '', access: '', questAsked: false, questSettings: null, postponeFailed: false,
    detail: '', view3d: null, view3dLoading: false, map3dFailed: '',
    range: '24h', metric: 'inputV', history: null, strip: null,
    events: null,
    settings: null, settingsLoading: 0, savedForm: '', unsaved: false, cancelSent: false,
    battery: null, models: null, modelsAsked: false, modelsPromise: null,
    notify: null, keep: null, pairTimer: 0,
    brand: {}
  };

  function $(id) { return document.getElementById(id); }

  /* ---------- Preferences (local storage under "orvane.") ---------- */

  var prefs = {
    get: function (key, fallback) {
      try {
        var v = window.localStorage.getItem('orvane.' + key);
        return v === null || v === '' ? fallback : v;
      } catch (e) { return fallback; }
    },
    set: function (key, value) {
      try { window.localStorage.setItem('orvane.' + key, value); } catch (e) { /* storage refused */ }
    }
  };

  /* ---------- Texts ---------- */

  function has(key) { return Object.prototype.hasOwnProperty.call(my.text, key); }

  function t(key, params) {
    var s = has(key) ? String(my.text[key]) : key;
    if (!params) return s;
    return s.replace(/\{([A-Za-z0-9_]+)\}/g, function (whole, name) {
      return Object.prototype.hasOwnProperty.call(params, name) && params[name] !== undefined && params[name] !== null
        ? String(params[name]) : whole;
    });
  }

  /* Fetches and takes the catalog of "vi" or "en" (anything else is "vi");
     resolves with the language taken. The shell puts its words on the page. */
  function loadCatalog(lang) {
    var want = lang === 'en' ? 'en' : 'vi';
    return fetch('i18n/' + want + '.json', { credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) throw new Error('catalog ' + want + ': ' + r.status);
      return r.json();
    }).then(function (cat) {
      if (!cat || typeof cat !== 'object') throw new Error('catalog ' + want + ': not an object');
      my.text = cat;
      my.lang = want;
      numberFormats = {};
      return want;
    });
  }

  function locale() { return my.lang === 'en' ? 'en-GB' : 'vi-VN'; }

  var numberFormats = {};
  function fmt(n, digits) {
    var d = digits === undefined ? 1 : digits;
    var key = locale() + '|' + d;
    var f = numberFormats[key];
    if (!f) {
      f = new Intl.NumberFormat(locale(), { minimumFractionDigits: d, maximumFractionDigits: d, useGrouping: true });
      numberFormats[key] = f;
    }
    var v = Number(n);
    if (!isFinite(v)) return '–';
    var s = f.format(v);
    return /^-0([.,]0*)?$/.test(s) ? s.slice(1) : s;
  }

  function plural(key, n) {
    var k = n === 1 && has(key + '.one') ? key + '.one' : key + '.other';
    return t(k, { n: fmt(n, 0) });
  }

  function duration(seconds) {
    var s = Math.round(Number(seconds) || 0);
    if (s < 0) s = 0;
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
    var parts = [];
    if (h) parts.push(plural('dur.hour', h));
    if (m) parts.push(plural('dur.min', m));
    if (sec || !parts.length) parts.push(plural('dur.sec', sec));
    return parts.join(' ');
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function clock(ms) {
    var s = Math.ceil((Number(ms) || 0) / 1000);
    if (s < 0) s = 0;
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
    return h ? h + ':' + pad2(m) + ':' + pad2(sec) : pad2(m) + ':' + pad2(sec);
  }

  function asDate(time) { return time instanceof Date ? time : new Date(Number(time)); }
  function hhmm(time) { var d = asDate(time); return pad2(d.getHours()) + ':' + pad2(d.getMinutes()); }
  function hhmmss(time) { var d = asDate(time); return hhmm(d) + ':' + pad2(d.getSeconds()); }
  function ddmm(time) { var d = asDate(time); return pad2(d.getDate()) + '/' + pad2(d.getMonth() + 1); }
  function fullDate(time) {
    var d = asDate(time);
    return t('weekday.' + d.getDay()) + ', ' + ddmm(d) + '/' + d.getFullYear();
  }
  function sameDay(a, b) {
    var x = asDate(a), y = asDate(b);
    return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
  }

  /* The agent writes RFC 3339 times with up to nine fraction digits; Date.parse
     is not trusted with those, so they are read by hand. NaN when unreadable. */
  function parseTime(text) {
    if (typeof text !== 'string') return NaN;
    var m = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/.exec(text);
    if (!m) return NaN;
    var ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    if (m[7]) ms += Math.floor(Number((m[7] + '00').slice(0, 3)));
    if (m[9]) {
      var off = (+m[10] * 60 + +m[11]) * 60000;
      ms -= m[9] === '+' ? off : -off;
    }
    return ms;
  }
  function timeOr0(text) { var v = parseTime(text); return isFinite(v) ? v : 0; }

  /* A local calendar day from "2006-01-02", at noon so no zone moves it. */
  function localDay(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
    if (!m) return null;
    var d = new Date(+m[1], +m[2] - 1, +m[3], 12, 0, 0);
    return d.getMonth() === +m[2] - 1 ? d : null;
  }
  function dayText(text) {
    if (!text) return '';
    var d = localDay(text);
    return d ? ddmm(d) + '/' + d.getFullYear() : text;
  }

  function stamp(time) {
    var d = asDate(time);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  function notifyError(code, channel) {
    if (channel && has('notify.error.' + channel + '.' + code)) return t('notify.error.' + channel + '.' + code);
    if (has('notify.error.' + code)) return t('notify.error.' + code);
    return t('notify.error.other', { code: code });
  }

  /* ---------- Element helpers ---------- */

  function make(tag, props, children) {
    var e = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (k) {
        var v = props[k];
        if (v === undefined || v === null || v === false) return;
        if (k === 'text') e.textContent = String(v);
        else if (k === 'className') e.className = v;
        else if (k === 'hidden') e.hidden = !!v;
        else if (k.indexOf('on') === 0 && typeof v === 'function') e.addEventListener(k.slice(2), v);
        else if (k === 'style') throw new Error('make: no style attribute');
        else e.setAttribute(k, v === true ? '' : String(v));
      });
    }
    if (children) {
      (Array.isArray(children) ? children : [children]).forEach(function (c) {
        if (c === undefined || c === null || c === false || c === '') return;
        e.appendChild(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
      });
    }
    return e;
  }

  function said(key, element) {
    element.setAttribute('data-i18n', key);
    element.textContent = t(key);
    return element;
  }

  function labelled(key, element) {
    element.setAttribute('data-i18n-label', key);
    element.setAttribute('aria-label', t(key));
    return element;
  }

  function show(id, on) { var e = typeof id === 'string' ? $(id) : id; if (e) e.hidden = !on; return e; }
  function setText(id, text) { var e = typeof id === 'string' ? $(id) : id; if (e && e.textContent !== text) e.textContent = text; return e; }

  function useIcon(svg, name) {
    var u = svg.querySelector('use');
    if (!u) return;
    u.setAttribute('href', '#' + name);
    u.setAttributeNS('http://www.w3.org/1999/xlink', 'xlink:href', '#' + name);
  }

  /* ---------- Requests to the agent ---------- */

  /* The phone client (tunnel.js) sets window.orvaneRemote before this script runs;
     on the agent's own dashboard it gives nothing. */
  function remote() {
    var r = window.orvaneRemote;
    if (r && typeof r.then === 'function') return r.then(function (c) { return c || null; }, function () { return null; });
    return Promise.resolve(r && typeof r.api === 'function' ? r : null);
  }

  function api(path, method, body) {
    var m = method || 'GET';
    return remote().then(function (phone) {
      if (phone) return phone.api(path, m, body);
      var init = { method: m, credentials: 'same-origin', headers: {} };
      if (body !== undefined) {
        init.headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      return fetch('api/' + path, init).then(function (r) {
        return r.text().then(function (txt) {
          var data = {};
          try {
            var parsed = JSON.parse(txt);
            if (parsed && typeof parsed === 'object') data = parsed;
          } catch (e) { data = {}; }
          if (path !== 'login' && (r.status === 401 || data.error === 'remote_disabled')) {
            loginView.showLogin(r.status === 401 ? (data.error || 'pin_required') : data.error);
          }
          return { ok: r.status >= 200 && r.status < 300, status: r.status, data: data };
        }, function () {
          return { ok: r.status >= 200 && r.status < 300, status: r.status, data: {} };
        });
      }, function () {
        return { ok: false, status: 0, data: {} };
      });
    });
  }

  return Object.assign(my, { $: $, api: api, clock: clock, dayText: dayText, ddmm: ddmm, duration: duration,
    fmt: fmt, fullDate: fullDate, has: has, hhmm: hhmm, hhmmss: hhmmss, labelled: labelled,
    loadCatalog: loadCatalog, make: make, notifyError: notifyError, pad2: pad2, parseTime: parseTime,
    plural: plural, prefs: prefs, remote: remote, said: said, sameDay: sameDay, setText: setText, show: show,
    stamp: stamp, t: t, timeOr0: timeOr0, useIcon: useIcon });
}());
