/* Orvane UPS dashboard: the page script.
   Plain script, ES2017 syntax only (the page runs on browsers from 2018 on).
   Values from the agent only ever become text; every element is made by DOM calls. */
'use strict';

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

/* ---------- The page's one state object ---------- */

var VIEWS = ['overview', 'history', 'events', 'settings', 'support'];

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

/* Hooks for the parts of the page that other files add later (settings form,
   support view). Each entry is optional; the page calls what is there. */
var hooks = {
  settingsLoaded: [],   // fn(settings): fill the form's own panels
  settingsLabels: [],   // fn(): words of the settings form after a language change or a state
  settingsLock: [],     // fn(locked): lock or unlock the form's own panels
  viewParts: [],        // fn(state, view): parts of the open view that follow the state
  renderAll: [],        // fn(): texts of added parts after a change of language
  boot: [],             // fn(): wire added controls at start-up
  supportRender: null,  // fn(): draw the support view
  supportLoad: null     // fn(): load the support view's data
};

function callHooks(list) {
  var args = Array.prototype.slice.call(arguments, 1);
  for (var i = 0; i < list.length; i++) {
    try { list[i].apply(null, args); } catch (e) { console.error('hook:', e); }
  }
}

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

function has(key) { return Object.prototype.hasOwnProperty.call(app.text, key); }

function t(key, params) {
  var s = has(key) ? String(app.text[key]) : key;
  if (!params) return s;
  return s.replace(/\{([A-Za-z0-9_]+)\}/g, function (whole, name) {
    return Object.prototype.hasOwnProperty.call(params, name) && params[name] !== undefined && params[name] !== null
      ? String(params[name]) : whole;
  });
}

function locale() { return app.lang === 'en' ? 'en-GB' : 'vi-VN'; }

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
function now() { return Date.now() + app.offset; }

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

function fullAccess() { return !!(app.state && app.state.agent && app.state.agent.access === 'full'); }

/* ---------- Language ---------- */

function setLang(lang) {
  var want = lang === 'en' ? 'en' : 'vi';
  return fetch('i18n/' + want + '.json', { credentials: 'same-origin' }).then(function (r) {
    if (!r.ok) throw new Error('catalog ' + want + ': ' + r.status);
    return r.json();
  }).then(function (cat) {
    if (!cat || typeof cat !== 'object') throw new Error('catalog ' + want + ': not an object');
    app.text = cat;
    app.lang = want;
    numberFormats = {};
    prefs.set('lang', want);
    document.documentElement.setAttribute('lang', want);
    applyTexts(document);
    var btns = document.querySelectorAll('[data-lang]');
    for (var i = 0; i < btns.length; i++) btns[i].setAttribute('aria-pressed', String(btns[i].getAttribute('data-lang') === want));
    buildFilters();
    applyTheme();
    renderAll();
  });
}

function applyTexts(root) {
  var a = root.querySelectorAll('[data-i18n]');
  for (var i = 0; i < a.length; i++) a[i].textContent = t(a[i].getAttribute('data-i18n'));
  var b = root.querySelectorAll('[data-i18n-label]');
  for (var j = 0; j < b.length; j++) b[j].setAttribute('aria-label', t(b[j].getAttribute('data-i18n-label')));
}

function renderAll() {
  renderLive();
  if (!app.state) drawMap(null);
  renderStrip();
  renderHistory();
  renderEvents();
  if (app.settings) labelSettings();
  callHooks(hooks.settingsLabels);
  callHooks(hooks.renderAll);
  renderSupport();
}

/* ---------- Theme ---------- */

var THEMES = ['auto', 'light', 'dark'];

function applyTheme() {
  var th = prefs.get('theme', 'auto');
  if (THEMES.indexOf(th) < 0) th = 'auto';
  if (th === 'auto') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', th);
  var label = t('theme.' + th);
  setText('theme-label', label);
  var btn = $('theme-btn');
  if (btn) btn.title = label;
}

function nextTheme() {
  var th = prefs.get('theme', 'auto');
  var i = THEMES.indexOf(th);
  prefs.set('theme', THEMES[(i + 1) % THEMES.length]);
  applyTheme();
}

/* ---------- Views ---------- */

function showView(name, keepFocus) {
  var v = name;
  if (v === 'model') {
    v = 'settings';
    app.jump = 'b-panel';
    if (!keepFocus) app.modelFocusPending = true;
  } else if (!keepFocus) {
    app.modelFocusPending = false;
  }
  if (VIEWS.indexOf(v) < 0) v = 'overview';
  app.view = v;
  VIEWS.forEach(function (w) {
    show('view-' + w, w === v);
    var link = document.querySelector('#nav a[data-view="' + w + '"]');
    if (link) {
      if (w === v) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
  });
  hideTip();
  if (v === 'overview') {
    renderStrip();
    loadStrip();
    renderDay();
  } else if (v === 'history') {
    renderHistory();
    loadHistory();
  } else if (v === 'events') {
    loadEvents();
  } else if (v === 'settings') {
    if (!app.unsaved) loadSettings();
  } else if (v === 'support') {
    loadSupport();
  }
  if (app.state) renderViewParts();
  window.scrollTo(0, 0);
  if (app.jump) {
    var target = $(app.jump);
    if (target && !insideHidden(target)) target.scrollIntoView({ block: 'start' });
  }
  app.jump = '';
  if (name === 'model' && !document.body.classList.contains('booting')) finishBoot();
}

function insideHidden(e) {
  for (var n = e; n && n !== document.body; n = n.parentElement) if (n.hidden) return true;
  return false;
}

function viewFromHash() { return (window.location.hash || '').replace(/^#/, ''); }

/* ---------- First paint ---------- */

var bootHold = 0;

function finishBoot() {
  if (bootHold) { clearTimeout(bootHold); bootHold = 0; }
  document.body.classList.remove('booting');
  if (!app.modelFocusPending || !app.state || !app.settings || document.body.classList.contains('locked')) return;
  var panel = $('b-panel');
  if (!panel || !panel.getClientRects().length) return;
  var sel = $('b-model');
  var target = sel && !sel.disabled && sel.getClientRects().length && !insideHidden(sel) ? sel : panel.querySelector('legend');
  app.modelFocusPending = false;
  (target === sel ? sel : panel).scrollIntoView({ block: 'center' });
  if (target) {
    if (target.tagName === 'LEGEND') target.setAttribute('tabindex', '-1');
    focusByPage = true;
    try { target.focus({ preventScroll: true }); } catch (e) { target.focus(); }
    focusByPage = false;
  }
}

/* ---------- Start-up ---------- */

var resizeTimer = 0;

function boot() {
  var langBtns = document.querySelectorAll('[data-lang]');
  for (var i = 0; i < langBtns.length; i++) {
    langBtns[i].addEventListener('click', function (ev) {
      setLang(ev.currentTarget.getAttribute('data-lang')).catch(function (e) { console.error('language:', e); });
    });
  }
  $('theme-btn').addEventListener('click', nextTheme);
  if (window.matchMedia) {
    var mq = window.matchMedia('(prefers-color-scheme: dark)');
    if (mq.addEventListener) mq.addEventListener('change', applyTheme);
    else if (mq.addListener) mq.addListener(applyTheme);
  }
  wireOverview();
  wireMap();
  wireCharts();
  wireEvents();
  wireBattery();
  wireSettings();
  wireSupport();
  $('login-form').addEventListener('submit', signIn);
  callHooks(hooks.boot);
  window.addEventListener('hashchange', function () { showView(viewFromHash()); });
  document.addEventListener('focusin', function (ev) {
    if (ev.target !== document.body && !document.body.classList.contains('locked')) {
      if (!focusByPage) app.modelFocusPending = false;
    }
  });
  $('skip').addEventListener('click', function (ev) {
    if (document.body.classList.contains('locked')) return;
    finishBoot();
    var main = $('main');
    main.focus();
    if (document.activeElement === main) ev.preventDefault();
  });
  window.addEventListener('beforeunload', function (ev) {
    if (app.unsaved) { ev.preventDefault(); ev.returnValue = ''; return ''; }
    return undefined;
  });
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () { renderStrip(); renderDay(); renderHistory(); }, 150);
  });
  var brand = fetch('support.json', { credentials: 'same-origin' }).then(function (r) {
    return r.ok ? r.json() : {};
  }).then(function (b) { app.brand = b && typeof b === 'object' ? b : {}; }, function () { app.brand = {}; });
  var lang = prefs.get('lang', 'vi') === 'en' ? 'en' : 'vi';
  brand.then(function () { return setLang(lang); }).then(function () {
    var old = $('old-browser');
    if (old && old.parentNode) old.parentNode.removeChild(old);
    showView(viewFromHash(), true);
    connect();
    document.addEventListener('visibilitychange', function () { renderCountdown(); });
    setInterval(watchdog, 4000);
    setInterval(refreshView, 60000);
    registerWorker();
  }).catch(function (e) {
    console.error('start:', e);
  });
}

function refreshView() {
  if (document.hidden || document.body.classList.contains('locked')) return;
  if (app.view === 'overview') { loadStrip(); renderDay(); }
  else if (app.view === 'history') loadHistory();
  else if (app.view === 'events') loadEvents();
}

function registerWorker() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  try {
    navigator.serviceWorker.register('sw.js').catch(function () { /* no offline shell */ });
  } catch (e) { /* no offline shell */ }
}

var focusByPage = false;

/* ---------- Live link to the agent ---------- */

var QUIET_MS = 8000;
var OLD_READING_MS = 8000;
var POLL_MS = 2000;
var UPDATE_HOLD_SECONDS = 180;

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
          showLogin(r.status === 401 ? (data.error || 'pin_required') : data.error);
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

function connect() {
  if (app.stream) { try { app.stream.close(); } catch (e) { /* already closed */ } app.stream = null; }
  return remote().then(function (phone) {
    if (phone) {
      app.stream = phone.stream(receive, alive);
      return;
    }
    if (typeof window.EventSource !== 'function') {
      var timer = setInterval(pollState, POLL_MS);
      pollState();
      app.stream = { readyState: 1, close: function () { clearInterval(timer); } };
      return;
    }
    var es = new EventSource('api/stream');
    es.onmessage = function (ev) {
      var doc;
      try { doc = JSON.parse(ev.data); } catch (e) { return; }
      if (doc && typeof doc === 'object') receive(doc);
    };
    es.addEventListener('ping', function (ev) {
      var p;
      try { p = JSON.parse(ev.data); } catch (e) { return; }
      if (p && typeof p === 'object') alive(p.now, p.read);
    });
    es.onerror = function () { pollState(); };
    app.stream = es;
  });
}

function pollState() {
  return api('state').then(function (r) {
    if (r.ok && r.data && r.data.agent) receive(r.data);
    return r;
  });
}

function readingAge(nowText, readText) {
  var a = parseTime(nowText), b = parseTime(readText);
  if (!isFinite(a) || !isFinite(b)) return 0;
  return a - b > 0 ? a - b : 0;
}

function oldReading() {
  var s = app.state;
  return !!(s && s.link === 'ok' && s.ups && app.age > OLD_READING_MS);
}

function receive(doc) {
  app.state = doc;
  var n = parseTime(doc.now);
  if (isFinite(n)) app.offset = n - Date.now();
  app.lastSeen = Date.now();
  app.age = doc.ups ? readingAge(doc.now, doc.ups.time) : 0;
  app.postponeFailed = false;
  hideLogin();
  renderLive();
  if (document.body.classList.contains('booting')) finishBoot();
}

function alive(nowText, readText) {
  app.lastSeen = Date.now();
  var n = parseTime(nowText);
  if (isFinite(n)) app.offset = n - Date.now();
  app.age = readText ? readingAge(nowText, readText) : 0;
  if (app.stale !== oldReading()) watchdog();
}

function watchdog() {
  if (document.body.classList.contains('locked')) return;
  var held = !!(app.updating && Date.now() - app.updating.at < UPDATE_HOLD_SECONDS * 1000);
  var quiet = Date.now() - app.lastSeen > QUIET_MS;
  var stale = (quiet || oldReading()) && !held;
  if (held && quiet) app.updating.gone = true;
  if (!held && app.updating && !quiet && app.state) {
    app.updating.gone = true;
    renderUpdate();
  }
  show('note-stale', stale && !!app.state);
  var box = $('diagram');
  if (box) box.classList.toggle('stale', stale);
  if (stale !== app.stale) {
    app.stale = stale;
    drawMap(app.state);
    if (app.detail) renderDetail();
  }
  if (!stale) return;
  if (!app.state) setStatus('off', 'i-unplug', t('status.agent.title'), t('status.agent.sub'));
  if (!quiet) return;
  pollState();
  if (app.stream && app.stream.readyState === 2) connect();
}

/* ---------- Sign-in overlay ---------- */

function showLogin(code) {
  document.body.classList.add('locked');
  show('login', true);
  setText('login-message', code === 'remote_disabled' ? t('login.disabled') : '');
  var pin = $('login-pin');
  if (pin && code !== 'remote_disabled') setTimeout(function () { pin.focus(); }, 0);
}

function hideLogin() {
  if (!document.body.classList.contains('locked')) return;
  document.body.classList.remove('locked');
  show('login', false);
  setText('login-message', '');
  $('login-pin').value = '';
}

function signIn(ev) {
  ev.preventDefault();
  var pin = $('login-pin');
  return api('login', 'POST', { pin: pin.value }).then(function (r) {
    if (r.ok) {
      showView(app.view, true);
      return pollState().then(function () { connect(); });
    }
    var d = r.data || {};
    var msg;
    if (d.error === 'wrong_pin' && !(d.retryAfter > 0)) msg = t('login.wrong', { n: fmt(d.triesLeft || 0, 0) });
    else if (d.error === 'wrong_pin' || d.error === 'locked') msg = t('login.locked', { time: duration(d.retryAfter || 0) });
    else if (d.error === 'remote_disabled') msg = t('login.disabled');
    else msg = t('login.failed');
    setText('login-message', msg);
    pin.select();
    return undefined;
  });
}

/* ---------- Overview: status, countdown, readings ---------- */

var LOW_GRACE_SECONDS = 10;
var MAINS_ALERTS = ['input_low', 'input_high', 'frequency', 'avr'];
var ALERT_UNIT = {
  input_low: { digits: 1, unit: 'V' },
  input_high: { digits: 1, unit: 'V' },
  frequency: { digits: 1, unit: 'Hz' },
  avr: { count: true },
  overload: { digits: 0, unit: '%' },
  temperature: { digits: 1, unit: '°C' }
};

function lowGrace(graceSeconds) {
  var g = Number(graceSeconds) > 0 ? Number(graceSeconds) : LOW_GRACE_SECONDS;
  return Math.min(g, LOW_GRACE_SECONDS);
}

function flagsOf(s) { return (s && s.ups && s.ups.status && s.ups.status.flags) || {}; }

function triggers(pol) {
  var armed = !!pol.enabled && pol.action !== 'none';
  return {
    verb: pol.action === 'hibernate' ? 'hibernate' : 'shutdown',
    timer: armed && Number(pol.onBatterySeconds) > 0,
    low: armed && !!pol.onLowBattery
  };
}

function statusOf(s) {
  var p = s.protect || {};
  var pol = p.policy || {};
  var tr = triggers(pol);
  var verb = tr.verb;
  var vals = {
    time: duration(pol.onBatterySeconds || 0),
    grace: duration(pol.graceSeconds || 0),
    low: duration(lowGrace(pol.graceSeconds))
  };
  var st = { tone: 'ok', icon: 'i-ok', title: '', sub: '', label: '', deadline: timeOr0(p.deadline), note: '', canPostpone: false };
  var flags = flagsOf(s);
  var phase = p.phase || 'idle';
  if (phase === 'grace') {
    st.tone = 'bad'; st.icon = 'i-alert';
    st.title = t('status.grace.title.' + verb);
    st.sub = t('status.grace.' + p.reason, vals);
    st.label = t('count.' + verb);
    st.canPostpone = true;
  } else if (phase === 'done') {
    st.tone = 'bad'; st.icon = 'i-alert';
    st.title = t('status.done.title.' + verb);
    st.deadline = 0;
    if (pol.dryRun || (s.agent && s.agent.dryRunForced)) st.sub = t('status.done.dry');
    else if (pol.cutOutput) {
      var cut = cutOf(s);
      st.sub = cut && cut !== 'cut' && has('status.done.' + cut) ? t('status.done.' + cut)
        : t('status.done.cut', { delay: fmt(pol.cutDelayMinutes || 0, 0) });
    }
  } else if (s.link !== 'ok' && phase === 'idle') {
    st.tone = 'off'; st.deadline = 0;
    if (s.link === 'connecting') {
      st.icon = 'i-wait'; st.title = t('status.connecting.title'); st.sub = t('status.connecting.sub');
    } else {
      st.icon = 'i-unplug'; st.title = t('status.lost.title');
      st.sub = s.code === 'busy' ? t('status.lost.busy') : s.code === 'not_found' ? t('status.lost.notFound') : t('status.lost.sub');
    }
  } else if (s.link !== 'ok') {
    st.tone = 'warn'; st.icon = 'i-unplug'; st.title = t('status.lost.title');
    var lost = timeOr0(p.linkLostDeadline);
    if (st.deadline) st.sub = t('status.lost.outage');
    else if (lost) {
      st.deadline = lost;
      st.sub = t('status.lost.fallback.' + verb, { time: hhmmss(lost) });
      st.note = t('count.linkBack');
    } else st.sub = t('status.lost.outage.none');
    if (st.deadline) st.label = t('count.' + verb);
  } else if (s.ups && s.ups.state === 'fault') {
    st.tone = 'bad'; st.icon = 'i-alert'; st.deadline = 0;
    st.title = t('status.fault.title'); st.sub = t('status.fault.sub');
  } else if (phase !== 'idle' || flags.utilityFail) {
    st.tone = flags.batteryLow ? 'bad' : 'warn';
    st.icon = 'i-battery-run';
    st.title = flags.batteryLow ? t('status.low.title') : t('status.battery.title');
    var parts = [];
    var since = timeOr0(p.outageSince);
    if (since) parts.push(t('status.battery.since', { time: hhmmss(since) }));
    if (p.postponed) parts.push(p.postponed === 'all' || !tr.low ? t('status.postponed.all') : t('status.postponed.timer'));
    else if (st.deadline) { /* the countdown says it */ }
    else if (tr.low) parts.push(t('status.battery.lowOnly.' + verb));
    else parts.push(t('status.battery.unprotected'));
    st.sub = parts.join(' ');
    if (st.deadline && !p.postponed) {
      st.label = t('count.' + verb);
      if (tr.low) st.note = t('count.sooner');
    } else st.deadline = 0;
  } else if (!tr.timer && !tr.low) {
    st.tone = 'warn'; st.icon = 'i-alert'; st.deadline = 0;
    st.title = t('status.online.off.title'); st.sub = t('status.online.off.sub');
  } else {
    var unusual = (s.alerts || []).some(function (a) { return MAINS_ALERTS.indexOf(a.kind) >= 0; });
    st.tone = unusual ? 'warn' : 'ok';
    st.icon = unusual ? 'i-alert' : 'i-ok';
    st.title = unusual ? t('status.online.unusual.title') : t('status.online.title');
    var which = tr.timer && tr.low ? 'both' : tr.timer ? 'timer' : 'low';
    st.sub = t('status.online.' + which + '.' + verb, vals);
    st.deadline = 0;
  }
  return st;
}

function cutOf(s) {
  var p = s.protect || {};
  var from = timeOr0(p.outageSince) || now() - 600000;
  var list = app.events || [];
  for (var i = 0; i < list.length; i++) {
    var ev = list[i];
    var at = parseTime(ev.time);
    if (isFinite(at) && at < from) break;
    if (ev.kind === 'ups_output_cut') return 'cut';
    if (ev.kind === 'ups_output_cut_failed') return 'cutFailed';
    if (ev.kind === 'ups_output_cut_skipped') return 'skipped.' + (ev.detail || '');
  }
  return '';
}

function setStatus(tone, icon, title, sub) {
  var hero = $('hero');
  hero.setAttribute('data-tone', tone);
  useIcon($('status-icon'), icon);
  var m = /^([\s\S]*?[.!?])\s+(\S[\s\S]*)$/.exec(title || '');
  if (m && m[1].length) {
    setText('status-kicker', m[1] + ' ');
    setText('status-main', m[2]);
    $('status-title').classList.add('has-kicker');
  } else {
    setText('status-kicker', '');
    setText('status-main', title || '');
    $('status-title').classList.remove('has-kicker');
  }
  setText('status-sub', sub || '');
}

function renderCountdown() {
  if (!app.state) { syncTicker(false); return; }
  var st = statusOf(app.state);
  var on = !!st.label && st.deadline > 0;
  show('countdown', on);
  if (on) {
    setText('count-label', st.label);
    setText('count-num', clock(st.deadline - now()));
    setText('count-note', st.note || '');
    show('count-note', !!st.note);
  }
  var canPost = on && st.canPostpone && fullAccess();
  show('postpone', canPost);
  show('tip-count', canPost && prefs.get('tip.count', '') !== 'seen');
  syncTicker(on);
  return canPost;
}

function syncTicker(on) {
  var want = on && !document.hidden;
  if (want && !app.ticker) {
    app.ticker = setInterval(function () {
      if (!app.state) return;
      var st = statusOf(app.state);
      if (st.label && st.deadline > 0) setText('count-num', clock(st.deadline - now()));
    }, 250);
  } else if (!want && app.ticker) {
    clearInterval(app.ticker);
    app.ticker = 0;
  }
}

/* Reading rules */

function told(status, name) {
  return !(status && status.unreported && status.unreported.indexOf(name) >= 0);
}
function figure(status, name, digits, unit) {
  if (!status || !told(status, name)) return '–';
  var s = fmt(status[name], digits === undefined ? 1 : digits);
  return unit ? s + ' ' + unit : s;
}
function chargeOf(b) {
  if (!b || b.chargeUnknown || typeof b.chargePercent !== 'number' || !(b.chargePercent >= 0)) return null;
  return b.chargePercent;
}
function chargeText(b) {
  var c = chargeOf(b);
  return c === null ? '–' : t('bat.pct', { n: fmt(c, 0) });
}
function batteryState(ups) {
  var f = (ups && ups.status && ups.status.flags) || {};
  var b = (ups && ups.battery) || {};
  if (f.batteryLow) return t('bat.low');
  if (f.utilityFail) return t('bat.discharging');
  if (chargeOf(b) === null) return t('bat.unknown');
  if (b.cellVoltage >= 2.2) return t('bat.full');
  return t('bat.charging');
}
function outputOff(status) {
  if (!status || !told(status, 'outputVoltage') || !told(status, 'loadPercent')) return false;
  return !(status.outputVoltage > 0) && !(status.loadPercent > 0);
}
function outV(status) {
  if (status && told(status, 'outputVoltage') && (status.outputVoltage > 0 || outputOff(status))) return fmt(status.outputVoltage, 1);
  return '–';
}
function batteryVolts(ups) {
  var st = ups.status || {}, b = ups.battery || {};
  if (!told(st, 'batteryVoltage')) return '–';
  return b.bankVoltage ? fmt(b.bankVoltage, 1) : fmt(b.cellVoltage, 2);
}
function cellLine(ups) {
  var st = ups.status || {}, b = ups.battery || {};
  return told(st, 'batteryVoltage') && b.cells > 0 ? t('bat.cell', { v: fmt(b.cellVoltage, 2) }) : '';
}

function isLive(s) { return !!(s && s.link === 'ok' && s.ups); }

function modelName(s) {
  if (s && s.model && s.model.code) return s.model.code;
  var info = (s && s.ups && s.ups.info) || {};
  var name = [info.company, info.model].filter(function (x) { return x; }).join(' ');
  return name || t('node.model');
}

function renderDiagram(s) {
  var live = isLive(s);
  var ups = s && s.ups;
  show('beeper-row', fullAccess() && app.detail === 'ups');
  var sw = $('beeper');
  sw.disabled = !live;
  setText('ups-model', modelName(s));
  if (ups) {
    var st = ups.status || {};
    var f = st.flags || {};
    setText('in-v', figure(st, 'inputVoltage', 1));
    setText('in-hz', figure(st, 'frequency', 1));
    setText('out-v', outV(st));
    setText('load-pct', figure(st, 'loadPercent', 0));
    setText('bat-v', batteryVolts(ups));
    setText('bat-cell', cellLine(ups));
    setText('bat-pct', chargeText(ups.battery));
    setText('bat-state', batteryState(ups));
    setText('ups-temp', figure(st, 'temperature', 1));
    setText('ups-mode', f.standbyType ? t('tech.mode.standby') : t('tech.mode.online'));
    var held = app.beeper && Date.now() < app.beeper.until && !!f.beeperOn !== app.beeper.on;
    if (!held) app.beeper = null;
    sw.checked = held ? app.beeper.on : !!f.beeperOn;
    show('tech-unreported', !!(st.unreported && st.unreported.length));
  }
  setText('bat-runtime', runtimeFigure(s));
  if (live && !app.stale) {
    var ust = ups.status || {};
    var c = chargeOf(ups.battery);
    setText('v-bat', c === null ? '–' : fmt(c, 0));
    if (c !== null) $('v-bat').appendChild(make('span', { className: 'unit', text: ' %' }));
    setText('v-bat-sub', batteryState(ups));
    writeParts($('v-run'), runtimeParts(s));
    setText('v-run-sub', runtimeNote(s));
    var load = figure(ust, 'loadPercent', 0);
    setText('v-load', load);
    if (load !== '–') $('v-load').appendChild(make('span', { className: 'unit', text: ' %' }));
  } else {
    setText('v-bat', '–'); setText('v-bat-sub', '');
    setText('v-run', '–'); setText('v-run-sub', '');
    setText('v-load', '–');
  }
  try {
    drawMap(s);
    if (app.detail) renderDetail();
  } catch (e) {
    console.error('map:', e);
  }
}

function writeParts(box, parts) {
  box.textContent = '';
  parts.forEach(function (p, i) {
    if (i) box.appendChild(document.createTextNode(' '));
    box.appendChild(p[1] ? make('span', { className: 'unit', text: p[0] }) : document.createTextNode(p[0]));
  });
}

/* ---------- Overview: the whole live part ---------- */

function renderLive() {
  var s = app.state;
  if (typeof window.renderRelayLine === 'function') window.renderRelayLine();
  if (!s) return;
  app.stale = oldReading();
  var st = statusOf(s);
  setStatus(st.tone, st.icon, st.title, app.postponeFailed ? t('action.failed') : st.sub);
  renderCountdown();
  renderDiagram(s);
  sync3d();
  var full = fullAccess();
  var f = flagsOf(s);
  var demo = !!(s.agent && s.agent.demo);
  var pol = (s.protect && s.protect.policy) || {};
  show('note-demo', demo);
  show('sim-cut', demo && full && !f.utilityFail);
  show('sim-restore', demo && full && !!f.utilityFail);
  show('note-dry', !!(pol.dryRun || (s.agent && s.agent.dryRunForced)) && !demo);
  var rep = (s.warranty && s.warranty.replaceMonths) || 0;
  var oldBattery = rep > 0 && typeof s.batteryMonths === 'number' && s.batteryMonths >= rep;
  show('note-battery', oldBattery);
  if (oldBattery) setText('note-battery-text', t('note.batteryOld.months', { months: fmt(rep, 0) }));
  if (!app.models && !app.modelsAsked) loadModels();
  if (full && !app.questAsked) {
    app.questAsked = true;
    api('settings').then(function (r) {
      if (r.ok) { app.questSettings = r.data; renderLive(); }
      else app.questAsked = false;
    });
  }
  renderUpdate();
  renderAlerts(s);
  var questShown = renderQuest();
  show('note-model', full && !s.model && !!(app.models && app.models.length) && !questShown);
  show('note-stale', app.stale);
  $('diagram').classList.toggle('stale', app.stale);
  var mark = (s.protect && s.protect.phase) + '|' + s.link;
  if (mark !== app.mark) {
    app.mark = mark;
    loadEvents().then(function (ok) {
      if (ok && s.protect && s.protect.phase === 'done') renderLive();
    });
    loadStrip();
  }
  var access = (s.agent && s.agent.access) || '';
  if (access !== app.access) {
    app.access = access;
    if (app.settings) {
      lockSettings(access !== 'full');
      if (!app.unsaved) loadSettings();
    }
    if (app.view === 'support') renderSupport();
  }
  renderViewParts();
}

function renderViewParts() {
  if (!app.state) return;
  if (app.settings) renderFar();
  if (app.view === 'settings' && app.settings) {
    labelBattery();
    syncControl();
    labelSchedule();
  }
  if (app.view === 'support') renderAbout();
  callHooks(hooks.viewParts, app.state, app.view);
}

/* The settings form's words after a change of language. */
function labelSettings() {
  labelHook();
  labelGrace();
  labelAlerts();
  labelBattery();
  labelSchedule();
  labelNotify();
  renderAddresses();
  syncControl();
}

/* ---------- Getting started, tips, alerts ---------- */

function questTasks() {
  var s = app.state || {};
  var set = app.settings || app.questSettings;
  var n = (set && set.notify) || {};
  return {
    ups: s.link === 'ok' && !!s.ups,
    notify: !!((n.zalo && n.zalo.enabled) || (n.telegram && n.telegram.enabled) || (n.email && n.email.enabled)),
    battery: !!s.model && typeof s.batteryMonths === 'number'
  };
}

function renderQuest() {
  var tasks = questTasks();
  var done = (tasks.ups ? 1 : 0) + (tasks.notify ? 1 : 0) + (tasks.battery ? 1 : 0);
  var known = !!(app.settings || app.questSettings);
  var on = fullAccess() && done < 3 && known && prefs.get('quest', '') !== 'hidden';
  show('quest', on);
  show('tip-map', fullAccess() && prefs.get('tip.map', '') !== 'seen');
  if (!on) return false;
  ['ups', 'notify', 'battery'].forEach(function (k) {
    var row = $('task-' + k);
    row.classList.toggle('done', tasks[k]);
    setText(row.querySelector('.task-state'), tasks[k] ? t('quest.done') : '');
    if (k !== 'ups') show('task-' + k + '-go', !tasks[k]);
  });
  setText('task-ups-text', tasks.ups ? t('quest.ups.done') : t('quest.ups.todo'));
  $('quest-bar').style.width = Math.round(done / 3 * 100) + '%';
  setText('quest-count', t('quest.count', { n: fmt(done, 0) }));
  return true;
}

function alertName(kind) {
  if (has('alert.name.' + kind)) return t('alert.name.' + kind);
  var k = String(kind || '');
  return k.charAt(0).toUpperCase() + k.slice(1);
}

function alertValue(kind, value) {
  var u = ALERT_UNIT[kind];
  if (!u) return fmt(value, 1);
  if (u.count) return plural('alert.count', Number(value));
  return fmt(value, u.digits) + ' ' + u.unit;
}

function renderAlerts(s) {
  var list = (s && s.alerts) || [];
  show('alerts', list.length > 0);
  var ul = $('alert-list');
  ul.textContent = '';
  list.forEach(function (a) {
    var since = timeOr0(a.since);
    var when = since ? (sameDay(since, now()) ? '' : ddmm(since) + ' ') + hhmm(since) : '';
    ul.appendChild(make('li', null, [
      make('strong', { text: alertName(a.kind) }), ' ',
      t('alerts.item', { value: alertValue(a.kind, a.value), since: when })
    ]));
  });
}

/* ---------- Update note ---------- */

function renderUpdate() {
  var s = app.state;
  var offer = s && s.update;
  var u = app.updating;
  if (u && s && s.agent && s.agent.version && s.agent.version !== u.from) {
    app.updating = null;
    window.location.reload();
    return;
  }
  if (u && u.gone) { app.updating = null; app.updateBack = true; u = null; }
  var on = !!offer || !!u || app.updateBack;
  show('note-update', on);
  if (!on) return;
  var version = u ? u.version : offer ? offer.version : '';
  setText('update-title', version ? t('update.title', { version: version }) : '');
  var notes = (offer && offer.notes) || {};
  setText('update-notes', notes[app.lang] || notes.vi || notes.en || '');
  var full = fullAccess();
  show('update-install', !!offer && full && !!offer.install && !u);
  var msg = '';
  if (u) msg = t('update.starting', { version: u.version });
  else if (app.updateBack) msg = t('update.back');
  else if (!offer) msg = '';
  else if (!full) msg = t('update.elsewhere');
  else if (!offer.install) msg = t('update.manual');
  else if (app.updateError) msg = has('update.error.' + app.updateError) ? t('update.error.' + app.updateError) : t('update.error.failed');
  setText('update-message', msg);
}

function installUpdate() {
  var s = app.state;
  var offer = s && s.update;
  if (!offer || !offer.install || !fullAccess()) return;
  if (!window.confirm(t('update.confirm', { version: offer.version }))) return;
  var btn = $('update-install');
  btn.disabled = true;
  api('update/install', 'POST', {}).then(function (r) {
    btn.disabled = false;
    app.updateBack = false;
    app.updateError = r.ok ? '' : (r.data.error || 'failed');
    if (r.ok) {
      app.updating = { from: s.agent.version, version: r.data.version || offer.version, at: Date.now(), gone: false };
    }
    renderUpdate();
  });
}

/* ---------- Overview commands ---------- */

function postpone() {
  api('postpone', 'POST', {}).then(function (r) {
    if (!r.ok && r.data.error !== 'no_countdown') {
      app.postponeFailed = true;
      setText('status-sub', t('action.failed'));
    }
  });
}

function setBeeper(on) {
  app.beeper = { on: on, until: Date.now() + 8000 };
  setTimeout(function () { if (app.state) renderDiagram(app.state); }, 8100);
  api('beeper', 'POST', { on: on }).then(function (r) {
    if (!r.ok) {
      app.beeper = null;
      if (app.state) renderDiagram(app.state);
    }
  });
}

function simMains(on) { api('sim', 'POST', { mains: on }); }

function wireOverview() {
  $('postpone').addEventListener('click', postpone);
  $('update-install').addEventListener('click', installUpdate);
  $('beeper').addEventListener('change', function (ev) { setBeeper(ev.currentTarget.checked); });
  $('quest-hide').addEventListener('click', function () { prefs.set('quest', 'hidden'); renderLive(); });
  $('task-notify-go').addEventListener('click', function () { goSettings('n-panel'); });
  $('task-battery-go').addEventListener('click', function () { goSettings('b-panel'); });
  var tips = document.querySelectorAll('[data-tip]');
  for (var i = 0; i < tips.length; i++) {
    tips[i].addEventListener('click', function (ev) {
      prefs.set('tip.' + ev.currentTarget.getAttribute('data-tip'), 'seen');
      renderLive();
      if (!app.state) show(ev.currentTarget.parentNode, false);
    });
  }
  $('q-run').addEventListener('click', function (ev) {
    var ans = $('a-run');
    ans.hidden = !ans.hidden;
    ev.currentTarget.setAttribute('aria-expanded', String(!ans.hidden));
  });
  $('sim-cut').addEventListener('click', function () { simMains(false); });
  $('sim-restore').addEventListener('click', function () { simMains(true); });
  $('note-model-go').addEventListener('click', function () { app.jump = 'b-panel'; });
  $('tech').addEventListener('toggle', function () {
    if ($('tech').open) { renderStrip(); loadStrip(); }
  });
}

function goSettings(panel) {
  app.jump = panel;
  if (viewFromHash() === 'settings') showView('settings');
  else window.location.hash = '#settings';
}

/* ---------- Power map: what it shows ---------- */

function mapModel(s) {
  var names = { mains: t('node.mains'), ups: 'UPS', load: t('node.load'), battery: t('node.battery') };
  var m = {
    mode: 'unknown', grid: 'off', batt: 'idle', load: 'off', fault: false, low: false,
    stale: app.stale, names: names, reads: {}, labels: {}, caption: t('map.caption.unknown'),
    charge: null, loadPct: null, cells: 0
  };
  var ups = s && s.link === 'ok' && !app.stale ? s.ups : null;
  if (!ups) {
    ['mains', 'ups', 'load', 'battery'].forEach(function (id) { m.reads[id] = [['–', 'n']]; });
  } else {
    var st = ups.status || {};
    var f = st.flags || {};
    var b = ups.battery || {};
    var source = f.utilityFail ? 'batt' : f.testInProgress ? 'test' : 'grid';
    var charge = chargeOf(b);
    m.mode = 'live';
    m.grid = source === 'grid' ? 'live' : source === 'test' ? 'standby' : 'off';
    m.batt = source !== 'grid' ? 'out' : charge === null || b.cellVoltage >= 2.2 ? 'idle' : 'in';
    m.load = outputOff(st) ? 'off' : 'live';
    m.fault = ups.state === 'fault' || !!f.upsFailed;
    m.low = !!f.batteryLow;
    m.charge = charge;
    m.loadPct = told(st, 'loadPercent') ? st.loadPercent : null;
    m.cells = b.cells || 0;
    m.reads.mains = source === 'batt' && (!told(st, 'inputVoltage') || st.inputVoltage < 20)
      ? [[t('map.read.out')]] : [[figure(st, 'inputVoltage', 1, 'V'), 'n']];
    m.reads.ups = [[t('map.read.' + source)]];
    m.reads.load = m.load === 'off' ? [[t('map.read.cut')]]
      : [[t('node.loadPct') + ' '], [figure(st, 'loadPercent', 0, '%'), 'n']];
    m.reads.battery = charge === null ? [['–', 'n']] : [[fmt(charge, 0) + ' %', 'n']];
    m.caption = m.load === 'off' ? t('map.caption.cut') : source === 'batt' ? t('map.caption.batt')
      : source === 'test' ? t('map.caption.test') : m.batt === 'in' ? t('map.caption.charge') : t('map.caption.grid');
  }
  Object.keys(names).forEach(function (id) {
    var read = m.reads[id].map(function (p) { return p[0]; }).join('');
    m.labels[id] = t('map.open', { name: names[id], read: read });
  });
  return m;
}

/* Creating the 3D view and drawing it the first time may take this long before
   the page gives it up on this computer. */
var SLOW_3D_MS = 2000;
/* A browser that has not run the 3D module after this long keeps the flat map. */
var LOAD_3D_MS = 5000;

function map3dWanted() { return fullAccess() && prefs.get('map3d', 'off') === 'on'; }

function drawMap(s) {
  try {
    var m = mapModel(s);
    var outage = !!flagsOf(s).utilityFail;
    var parts = [m.caption];
    if (map3dWanted()) {
      if (app.map3dFailed) parts.push(t('map.3d.' + app.map3dFailed));
      else if (outage) parts.push(t('map.3d.outage'));
    }
    if (app.view3d && !outage) parts.push(t('map.3d.turn'));
    parts.push(t('map.hint'));
    setText('map-caption', parts.filter(function (x) { return x; }).join(' '));
    if (window.orvaneMap) window.orvaneMap.draw(m);
  } catch (e) {
    console.error('map:', e);
  }
}

function sync3d() {
  var full = fullAccess();
  var btn = $('map-3d');
  show(btn, full);
  btn.setAttribute('aria-pressed', String(map3dWanted()));
  var outage = !!flagsOf(app.state).utilityFail;
  var should = map3dWanted() && !outage && !app.map3dFailed;
  var was = !!app.view3d;
  if (should && !app.view3d && !app.view3dLoading) {
    app.view3dLoading = true;
    load3d().then(function (mod) {
      var started = Date.now();
      var view = mod.create($('diagram'), fail3d, prefs);
      app.view3dLoading = false;
      if (!map3dWanted() || app.map3dFailed) { try { view.dispose(); } catch (e) { /* gone */ } return; }
      app.view3d = view;
      window.orvaneMap.use3d(view);
      if (Date.now() - started > SLOW_3D_MS) { fail3d('slow'); return; }
      turnButtons();
      drawMap(app.state);
    }).catch(function (e) {
      app.view3dLoading = false;
      console.error('3D:', e);
      fail3d('none');
    });
  } else if (!should && app.view3d) {
    stop3d();
  }
  turnButtons();
  if (was !== !!app.view3d) drawMap(app.state);
}

function load3d() {
  if (window.orvaneMap3d) return Promise.resolve(window.orvaneMap3d);
  return new Promise(function (resolve, reject) {
    var done = false;
    var sc = document.createElement('script');
    var timer = setTimeout(function () { finish(new Error('map3d: no answer')); }, LOAD_3D_MS);
    function finish(err) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (err) reject(err);
      else if (window.orvaneMap3d) resolve(window.orvaneMap3d);
      else reject(new Error('map3d: loaded without its object'));
    }
    sc.type = 'module';
    sc.src = 'map3d.js';
    sc.onload = function () { finish(null); };
    sc.onerror = function () { finish(new Error('map3d: cannot load')); };
    document.head.appendChild(sc);
  });
}

function stop3d() {
  var v = app.view3d;
  app.view3d = null;
  if (window.orvaneMap) window.orvaneMap.use3d(null);
  if (v) { try { v.dispose(); } catch (e) { console.error('3D:', e); } }
  turnButtons();
}

function fail3d(why) {
  app.map3dFailed = why;
  if (why === 'slow') prefs.set('map3d.slow', '1');
  if (app.view3d) stop3d();
  drawMap(app.state);
}

function turnButtons() {
  show('map-3d-left', !!app.view3d);
  show('map-3d-right', !!app.view3d);
}

function openDetail(id) {
  app.detail = app.detail === id || !id ? '' : id;
  if (window.orvaneMap) window.orvaneMap.select(app.detail);
  if (app.detail && prefs.get('tip.map', '') !== 'seen') {
    prefs.set('tip.map', 'seen');
    show('tip-map', false);
  }
  if (app.view3d && app.view3d.select) app.view3d.select(app.detail);
  if (app.state) renderDiagram(app.state);
  else renderDetail();
  var box = $('node-detail');
  if (app.detail && box.scrollIntoView) box.scrollIntoView({ block: 'nearest' });
}

function detailRow(label, value, under, isFigure) {
  var rows = [make('dt', { text: label }), make('dd', null, [make('span', { className: isFigure ? 'fig' : 'word', text: value })])];
  if (under) rows[1].appendChild(make('span', { className: 'nd-sub', text: under }));
  return rows;
}

function renderDetail() {
  var id = app.detail;
  show('node-detail', !!id);
  if (!id) return;
  var s = app.state;
  setText('nd-title', id === 'ups' ? 'UPS' : t('node.' + id));
  var list = $('nd-list');
  list.textContent = '';
  var rows = [];
  var ups = s && s.link === 'ok' && !app.stale ? s.ups : null;
  if (!ups) {
    rows = detailRow(t('nd.state'), t('map.caption.unknown'), '', false);
  } else {
    var st = ups.status || {};
    var f = st.flags || {};
    if (id === 'mains') {
      var under = !f.utilityFail ? t('nd.mains.on')
        : told(st, 'inputVoltage') && st.inputVoltage >= 20 ? t('nd.mains.unstable') : t('nd.mains.out');
      rows = detailRow(t('tech.inV'), figure(st, 'inputVoltage', 1, 'V'), under, true)
        .concat(detailRow(t('tech.hz'), figure(st, 'frequency', 1, 'Hz'), '', true));
    } else if (id === 'ups') {
      rows = detailRow(t('tech.model'), modelName(s), '', false)
        .concat(detailRow(t('tech.temp'), figure(st, 'temperature', 1, '°C'), '', true))
        .concat(detailRow(t('tech.mode'), f.standbyType ? t('tech.mode.standby') : t('tech.mode.online'), '', false));
    } else if (id === 'load') {
      var ov = outV(st);
      var lu = outputOff(st) ? t('nd.load.off')
        : told(st, 'outputVoltage') || told(st, 'loadPercent') ? t('nd.load.on') : '';
      rows = detailRow(t('tech.outV'), ov === '–' ? ov : ov + ' V', lu, true)
        .concat(detailRow(t('node.loadPct'), figure(st, 'loadPercent', 0, '%'), t('vital.loadSub'), true));
    } else if (id === 'battery') {
      var bv = batteryVolts(ups);
      rows = detailRow(t('tech.batPct'), chargeText(ups.battery), batteryState(ups), true)
        .concat(detailRow(t('tech.batV'), bv === '–' ? bv : bv + ' V', cellLine(ups), true))
        .concat(detailRow(t('tech.runtime'), runtimeFigure(s), runtimeNote(s), true));
    }
  }
  rows.forEach(function (r) { list.appendChild(r); });
  show('beeper-row', fullAccess() && id === 'ups');
}

function wireMap() {
  if (prefs.get('map3d.slow', '') === '1') app.map3dFailed = 'slow';
  if (window.orvaneMap) window.orvaneMap.mount($('diagram'), openDetail);
  $('nd-close').addEventListener('click', function () { openDetail(''); });
  $('map-3d').addEventListener('click', function () {
    var on = prefs.get('map3d', 'off') !== 'on';
    prefs.set('map3d', on ? 'on' : 'off');
    if (on) { app.map3dFailed = ''; prefs.set('map3d.slow', ''); }
    sync3d();
    drawMap(app.state);
  });
  $('map-3d-left').addEventListener('click', function () { if (app.view3d) app.view3d.turn(30); });
  $('map-3d-right').addEventListener('click', function () { if (app.view3d) app.view3d.turn(-30); });
}

/* ---------- Charts and the history view ---------- */

var METRICS = ['inputV', 'outputV', 'loadPct', 'batteryV', 'chargePct', 'tempC', 'freqHz'];
var RANGES = ['1h', '6h', '24h', '7d', '30d'];
var UNITS = { inputV: 'V', outputV: 'V', loadPct: '%', batteryV: 'V', chargePct: '%', tempC: '°C', freqHz: 'Hz' };
var DIGITS = { inputV: 1, outputV: 1, loadPct: 0, batteryV: 2, chargePct: 0, tempC: 1, freqHz: 1 };
var MIN_SPAN = { inputV: 10, outputV: 10, batteryV: 2, tempC: 4, freqHz: 1 };
var FIXED_100 = { loadPct: true, chargePct: true };
var LINE_OF = { inputV: 'grid', outputV: 'load', loadPct: 'load', batteryV: 'batt', chargePct: 'batt', tempC: 'ups', freqHz: 'grid' };
var SVG_NS = 'http://www.w3.org/2000/svg';

function el(tag, attrs, parent) {
  var e = document.createElementNS(SVG_NS, tag);
  if (attrs) Object.keys(attrs).forEach(function (k) {
    if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, String(attrs[k]));
  });
  if (parent) parent.appendChild(e);
  return e;
}

function r1(v) { return Math.round(v * 10) / 10; }

function niceTicks(min, max, count) {
  var raw = (max - min) / count;
  if (!(raw > 0)) return [min];
  var m = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10));
  var steps = [1, 2, 2.5, 5, 10];
  var step = 10 * m;
  for (var i = 0; i < steps.length; i++) {
    if (steps[i] * m >= raw - 1e-9) { step = steps[i] * m; break; }
  }
  var from = Math.floor(min / step + 1e-9) * step;
  var to = Math.ceil(max / step - 1e-9) * step;
  var out = [];
  for (var v = from, k = 0; v <= to + step * 1e-6 && k < 1000; k++, v = from + k * step) {
    out.push(Math.round(v * 1e6) / 1e6);
  }
  return out;
}

var TIME_STEPS = [600, 1800, 3600, 10800, 21600, 43200, 86400, 172800, 432000, 864000];

function timeTicks(from, to, most) {
  var step = TIME_STEPS[TIME_STEPS.length - 1];
  for (var i = 0; i < TIME_STEPS.length; i++) {
    if ((to - from) / (TIME_STEPS[i] * 1000) <= most) { step = TIME_STEPS[i]; break; }
  }
  var start = new Date(from);
  var d = new Date(start.getFullYear(), start.getMonth(), start.getDate(), 0, 0, 0);
  var ticks = [];
  var days = step >= 86400;
  var guard = 0;
  while (d.getTime() <= to && guard++ < 5000) {
    if (d.getTime() >= from) ticks.push(d.getTime());
    if (days) d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + step / 86400, 0, 0, 0);
    else d = new Date(d.getTime() + step * 1000);
  }
  return { ticks: ticks, days: days };
}

function runs(count, test) {
  var out = [];
  var start = -1;
  for (var i = 0; i < count; i++) {
    if (test(i)) { if (start < 0) start = i; }
    else if (start >= 0) { out.push([start, i]); start = -1; }
  }
  if (start >= 0) out.push([start, count]);
  return out;
}

function bucketLabel(doc, i) {
  var step = (doc.stepSeconds || 60) * 1000;
  var from = doc.t[i] * 1000;
  var to = from + step;
  var span = timeOr0(doc.to) - timeOr0(doc.from);
  var long = span > 86400000 || (doc.t.length && (doc.t[doc.t.length - 1] - doc.t[0]) * 1000 + step > 86400000);
  return (long ? ddmm(from) + ' ' : '') + hhmm(from) + ' – ' + hhmm(to);
}

function hideTip() { var tip = $('tooltip'); if (tip) tip.hidden = true; }

function showTip(box, x, lines) {
  var tip = $('tooltip');
  tip.textContent = '';
  lines.forEach(function (line, i) {
    tip.appendChild(make(i ? 'div' : 'strong', { className: i ? 'tip-line' : 'tip-lead', text: line }));
  });
  tip.hidden = false;
  var rect = box.getBoundingClientRect();
  var px = rect.left + x;
  var w = tip.offsetWidth;
  var left = px + 14;
  if (left + w > window.innerWidth - 8) left = px - 14 - w;
  if (left < 8) left = 8;
  var top = rect.top + 6;
  if (top < 8) top = 8;
  tip.style.left = Math.round(left) + 'px';
  tip.style.top = Math.round(top) + 'px';
}

function seriesOf(doc, metric) {
  return (doc && doc.series && doc.series[metric]) || { min: [], avg: [], max: [] };
}

function drawChart(box, doc, metric) {
  box.textContent = '';
  box.setAttribute('data-line', LINE_OF[metric] || 'grid');
  var n = (doc && doc.t && doc.t.length) || 0;
  var ser = seriesOf(doc, metric);
  var onBat = (doc && doc.onBattery) || [];
  var mean = function (i) { var v = ser.avg[i]; return typeof v === 'number' ? v : null; };
  var lo = [], hi = [];
  var min = Infinity, max = -Infinity, anyValue = false, anyOutage = false;
  for (var i = 0; i < n; i++) {
    var a = mean(i);
    if (onBat[i] === 1) anyOutage = true;
    if (a === null) { lo.push(null); hi.push(null); continue; }
    var l = typeof ser.min[i] === 'number' ? ser.min[i] : a;
    var h = typeof ser.max[i] === 'number' ? ser.max[i] : a;
    lo.push(l); hi.push(h);
    anyValue = true;
    if (l < min) min = l;
    if (h > max) max = h;
  }
  if (!anyValue && !anyOutage) {
    box.appendChild(make('p', { className: 'chart-empty', text: t('chart.noData') }));
    box._chart = null;
    return;
  }
  if (!anyValue) { min = 210; max = 230; }
  if (FIXED_100[metric]) { min = 0; max = 100; }
  var least = MIN_SPAN[metric] || 1;
  if (!FIXED_100[metric] && max - min < least) {
    var mid = (max + min) / 2;
    min = mid - least / 2; max = mid + least / 2;
  }
  var ticks = niceTicks(min, max, 4);
  min = ticks[0]; max = ticks[ticks.length - 1];
  if (max === min) max = min + least;
  var step = ticks.length > 1 ? ticks[1] - ticks[0] : 1;
  var tickDigits = Math.abs(step - Math.round(step)) < 1e-9 ? 0 : Math.abs(step * 10 - Math.round(step * 10)) < 1e-9 ? 1 : 2;
  var W = box.clientWidth || 280;
  var H = Number(box.getAttribute('data-height')) || 240;
  var L = 50, R = 10, T = 10, B = 24;
  var pw = Math.max(1, W - L - R), ph = Math.max(1, H - T - B);
  var unit = UNITS[metric] || '';
  var digits = DIGITS[metric] === undefined ? 1 : DIGITS[metric];
  var svg = el('svg', { width: W, height: H, viewBox: '0 0 ' + W + ' ' + H, role: 'img', 'class': 'chart-svg' });
  svg.setAttribute('aria-label', t('metric.' + metric) + ' (' + unit + ')');
  var xAt = function (i) { return L + (i + 0.5) / n * pw; };
  var xEdge = function (i) { return L + i / n * pw; };
  var yAt = function (v) { return T + (max - v) / (max - min) * ph; };
  runs(n, function (k) { return onBat[k] === 1; }).forEach(function (rn) {
    var x0 = xEdge(rn[0]), x1 = xEdge(rn[1]);
    var w = x1 - x0;
    var narrow = w < 6;
    if (w < 3) {
      var c = (x0 + x1) / 2;
      x0 = Math.max(L, Math.min(L + pw - 3, c - 1.5));
      w = 3;
    }
    el('rect', { x: r1(x0), y: T, width: r1(w), height: ph, 'class': narrow ? 'outage narrow' : 'outage' }, svg);
  });
  ticks.forEach(function (v, k) {
    var y = r1(yAt(v));
    el('line', { x1: L, x2: L + pw, y1: y, y2: y, 'class': 'grid' }, svg);
    var label = el('text', { x: L - 8, y: y + 4, 'class': 'axis', 'text-anchor': 'end' }, svg);
    label.textContent = fmt(v, tickDigits) + (k === ticks.length - 1 ? ' ' + unit : '');
  });
  runs(n, function (k) { return mean(k) !== null; }).forEach(function (rn) {
    if (rn[1] - rn[0] === 1) {
      el('circle', { cx: r1(xAt(rn[0])), cy: r1(yAt(mean(rn[0]))), r: 3, 'class': 'dot' }, svg);
      return;
    }
    var top = [], bottom = [], line = [];
    for (var k = rn[0]; k < rn[1]; k++) {
      top.push(r1(xAt(k)) + ',' + r1(yAt(hi[k])));
      line.push(r1(xAt(k)) + ',' + r1(yAt(mean(k))));
    }
    for (var j = rn[1] - 1; j >= rn[0]; j--) bottom.push(r1(xAt(j)) + ',' + r1(yAt(lo[j])));
    el('path', { d: 'M' + top.join('L') + 'L' + bottom.join('L') + 'Z', 'class': 'band' }, svg);
    el('path', { d: 'M' + line.join('L'), 'class': 'line' }, svg);
  });
  var stepMs = (doc.stepSeconds || 60) * 1000;
  var from = doc.t[0] * 1000, to = doc.t[n - 1] * 1000 + stepMs;
  var tt = timeTicks(from, to, Math.max(2, pw / 70));
  tt.ticks.forEach(function (ms) {
    var x = L + (ms - from) / (to - from) * pw;
    var d = new Date(ms);
    var midnight = d.getHours() === 0 && d.getMinutes() === 0;
    var text = tt.days ? ddmm(d) : midnight ? t('weekday.short.' + d.getDay()) + ' ' + ddmm(d) : hhmm(d);
    var lab = el('text', { x: r1(x), y: H - 6, 'class': 'axis', 'text-anchor': 'middle' }, svg);
    lab.textContent = text;
  });
  var cross = el('line', { x1: 0, x2: 0, y1: T, y2: T + ph, 'class': 'cross', visibility: 'hidden' }, svg);
  var dot = el('circle', { cx: 0, cy: 0, r: 4.5, 'class': 'dot hover', visibility: 'hidden' }, svg);
  var hit = el('rect', { x: L, y: T, width: pw, height: ph, 'class': 'hit' }, svg);
  box.appendChild(svg);
  var known = function (k) { return mean(k) !== null || onBat[k] === 1; };
  var state = { current: -1 };
  box._chart = state;
  var showBucket = function (i) {
    var at = -1;
    for (var dd = 0; dd < n; dd++) {
      if (i - dd >= 0 && i - dd < n && known(i - dd)) { at = i - dd; break; }
      if (i + dd < n && i + dd >= 0 && known(i + dd)) { at = i + dd; break; }
    }
    if (at < 0) return;
    state.current = at;
    var x = r1(xAt(at));
    cross.setAttribute('x1', x); cross.setAttribute('x2', x);
    cross.setAttribute('visibility', 'visible');
    var v = mean(at);
    var lines = [v === null ? t('chart.outage') : fmt(v, digits) + ' ' + unit, bucketLabel(doc, at)];
    if (v !== null) {
      dot.setAttribute('cx', x); dot.setAttribute('cy', r1(yAt(v)));
      dot.setAttribute('visibility', 'visible');
      if (lo[at] !== hi[at]) lines.push(t('chart.range', { min: fmt(lo[at], digits), max: fmt(hi[at], digits) }));
      if (onBat[at] === 1) lines.push(t('chart.outage'));
    } else dot.setAttribute('visibility', 'hidden');
    showTip(box, x, lines);
  };
  var hideBucket = function () {
    cross.setAttribute('visibility', 'hidden');
    dot.setAttribute('visibility', 'hidden');
    hideTip();
  };
  var fromPointer = function (ev) {
    var rect = svg.getBoundingClientRect();
    var x = Math.max(0, Math.min(pw - 0.001, ev.clientX - rect.left - L));
    showBucket(Math.floor(x / pw * n));
  };
  hit.addEventListener('mousemove', fromPointer);
  hit.addEventListener('mouseleave', hideBucket);
  hit.addEventListener('touchstart', function (ev) { if (ev.touches[0]) fromPointer(ev.touches[0]); }, { passive: true });
  state.show = showBucket;
  state.hide = hideBucket;
  state.known = known;
  state.n = n;
}

function chartKeys(box) {
  box.addEventListener('focus', function () {
    var c = box._chart;
    if (c) c.show(c.current >= 0 ? c.current : c.n - 1);
  });
  box.addEventListener('blur', function () { var c = box._chart; if (c) c.hide(); });
  box.addEventListener('keydown', function (ev) {
    var c = box._chart;
    if (!c || (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight')) return;
    ev.preventDefault();
    var dir = ev.key === 'ArrowLeft' ? -1 : 1;
    for (var i = c.current + dir; i >= 0 && i < c.n; i += dir) {
      if (c.known(i)) { c.show(i); return; }
    }
  });
}

function buildSeg(box, values, prefix, current, choose) {
  box.textContent = '';
  values.forEach(function (v) {
    var b = make('button', { type: 'button', 'aria-pressed': String(v === current), 'data-value': v });
    said(prefix + v, b);
    b.addEventListener('click', function () { choose(v); });
    box.appendChild(b);
  });
}

function buildFilters() {
  buildSeg($('range-seg'), RANGES, 'range.', app.range, function (v) {
    app.range = v; prefs.set('range', v); buildFilters(); loadHistory();
  });
  buildSeg($('metric-seg'), METRICS, 'metric.', app.metric, function (v) {
    app.metric = v; prefs.set('metric', v); buildFilters(); renderHistory();
  });
  $('history-export').setAttribute('href', 'api/export/history.csv?range=' + encodeURIComponent(app.range));
  renderHistoryTitle();
}

function renderHistoryTitle() {
  setText('history-title', t('history.title', { metric: t('metric.' + app.metric), range: t('range.' + app.range) }));
}

function loadHistory() {
  var box = $('history-chart');
  box.classList.add('loading');
  var range = app.range;
  return api('history?range=' + encodeURIComponent(range)).then(function (r) {
    box.classList.remove('loading');
    if (r.ok && r.data && r.data.t && range === app.range) { app.history = r.data; renderHistory(); }
  });
}

function renderHistory() {
  renderHistoryTitle();
  var doc = app.history;
  if (!doc || app.view !== 'history') return;
  var metric = app.metric;
  drawChart($('history-chart'), doc, metric);
  var onBat = doc.onBattery || [];
  var n = (doc.t || []).length;
  show('history-key', onBat.some(function (v) { return v === 1; }));
  var ser = seriesOf(doc, metric);
  var unit = UNITS[metric], digits = DIGITS[metric];
  var lo = Infinity, hi = -Infinity, sum = 0, cnt = 0;
  for (var i = 0; i < n; i++) {
    var a = ser.avg[i];
    if (typeof a !== 'number') continue;
    sum += a; cnt++;
    var l = typeof ser.min[i] === 'number' ? ser.min[i] : a;
    var h = typeof ser.max[i] === 'number' ? ser.max[i] : a;
    if (l < lo) lo = l;
    if (h > hi) hi = h;
  }
  var stats = $('history-stats');
  stats.textContent = '';
  var stat = function (key, text) {
    stats.appendChild(make('div', { className: 'stat' }, [make('dt', { text: t(key) }), make('dd', { className: 'fig', text: text })]));
  };
  if (cnt) {
    stat('stats.min', fmt(lo, digits) + ' ' + unit);
    stat('stats.avg', fmt(sum / cnt, digits) + ' ' + unit);
    stat('stats.max', fmt(hi, digits) + ' ' + unit);
  }
  stat('stats.outages', fmt(runs(n, function (k) { return onBat[k] === 1; }).length, 0));
  var table = $('history-table');
  table.textContent = '';
  var head = make('tr', null, [
    make('th', { scope: 'col', text: t('table.time') }),
    make('th', { scope: 'col', text: t('stats.avg') + ' (' + unit + ')' }),
    make('th', { scope: 'col', text: t('stats.min') + ' (' + unit + ')' }),
    make('th', { scope: 'col', text: t('stats.max') + ' (' + unit + ')' })
  ]);
  table.appendChild(make('thead', null, head));
  var body = make('tbody');
  var shown = 0;
  for (var j = n - 1; j >= 0 && shown < 400; j--) {
    var av = ser.avg[j];
    if (typeof av !== 'number') continue;
    shown++;
    var label = bucketLabel(doc, j) + (onBat[j] === 1 ? ' (' + t('chart.outage') + ')' : '');
    body.appendChild(make('tr', null, [
      make('th', { scope: 'row', text: label }),
      make('td', { text: fmt(av, digits) }),
      make('td', { text: fmt(typeof ser.min[j] === 'number' ? ser.min[j] : av, digits) }),
      make('td', { text: fmt(typeof ser.max[j] === 'number' ? ser.max[j] : av, digits) })
    ]));
  }
  table.appendChild(body);
}

function loadStrip() {
  if (!$('tech').open) return Promise.resolve();
  return api('history?range=1h').then(function (r) {
    if (r.ok && r.data && r.data.t) { app.strip = r.data; renderStrip(); }
  });
}

function renderStrip() {
  if (!app.strip || app.view !== 'overview' || !$('tech').open) return;
  drawChart($('strip-chart'), app.strip, 'inputV');
  show('strip-key', (app.strip.onBattery || []).some(function (v) { return v === 1; }));
}

function wireCharts() {
  var r = prefs.get('range', '24h');
  app.range = RANGES.indexOf(r) >= 0 ? r : '24h';
  var m = prefs.get('metric', 'inputV');
  app.metric = METRICS.indexOf(m) >= 0 ? m : 'inputV';
  chartKeys($('history-chart'));
  chartKeys($('strip-chart'));
  window.addEventListener('scroll', hideTip, { passive: true });
}

/* ---------- Event log, day strip, events CSV ---------- */

var EVENT_TONE = {};
['mains_restored', 'ups_connected'].forEach(function (k) { EVENT_TONE[k] = 'ok'; });
['outage_started', 'shutdown_warning', 'ups_output_cut', 'ups_cut_confirmed', 'ups_output_cut_skipped',
  'alert_started', 'reminder', 'schedule_skipped'].forEach(function (k) { EVENT_TONE[k] = 'warn'; });
['battery_low', 'ups_fault', 'ups_disconnected', 'signin_locked', 'action_shutdown', 'action_hibernate',
  'ups_output_cut_failed', 'notify_failed', 'shutdown_failed', 'update_failed'].forEach(function (k) { EVENT_TONE[k] = 'bad'; });

var DAY_MS = 86400000;

function outagesOfDay(events, nowMs, current) {
  var start = nowMs - DAY_MS;
  var out = [];
  var restore = null;
  var newestStart = true;
  for (var i = 0; i < events.length; i++) {
    var ev = events[i];
    var at = parseTime(ev.time);
    if (!isFinite(at)) continue;
    if (ev.kind === 'mains_restored') { restore = at; continue; }
    if (ev.kind !== 'outage_started') continue;
    var end, cur = false;
    if (restore !== null) end = restore;
    else if (newestStart && current) { end = nowMs; cur = true; }
    else end = at;
    newestStart = false;
    restore = null;
    if (end < start) break;
    out.push({ from: Math.max(at, start), to: Math.min(end, nowMs), current: cur });
  }
  return out;
}

function renderDay() {
  var box = $('day-strip');
  if (!box || app.view !== 'overview') return;
  var nowMs = now();
  var list = outagesOfDay(app.events || [], nowMs, !!flagsOf(app.state).utilityFail);
  var W = box.clientWidth || 280, H = 120, y = 50, x0 = 14, x1 = Math.max(x0 + 1, W - 14);
  var start = nowMs - DAY_MS;
  var xOf = function (ms) { return x0 + (ms - start) / DAY_MS * (x1 - x0); };
  box.textContent = '';
  var svg = el('svg', { width: W, height: H, viewBox: '0 0 ' + W + ' ' + H, role: 'img', 'class': 'day-svg' });
  el('line', { x1: x0, x2: r1(x1), y1: y, y2: y, 'class': 'day-line' }, svg);
  var nowLabel = el('text', { x: r1(x1), y: y + 34, 'text-anchor': 'end', 'class': 'day-label' }, svg);
  nowLabel.textContent = t('day.now');
  el('line', { x1: r1(x1), x2: r1(x1), y1: y - 9, y2: y + 9, 'class': 'day-tick' }, svg);
  box.appendChild(svg);
  var nowBox = null;
  try { nowBox = nowLabel.getBBox(); } catch (e) { nowBox = null; }
  var h = new Date(start);
  h = new Date(h.getFullYear(), h.getMonth(), h.getDate(), h.getHours() + 1, 0, 0);
  for (var guard = 0; h.getTime() <= nowMs - 45 * 60000 && guard < 30; guard++, h = new Date(h.getFullYear(), h.getMonth(), h.getDate(), h.getHours() + 1, 0, 0)) {
    if (h.getHours() % 6) continue;
    var x = r1(xOf(h.getTime()));
    el('line', { x1: x, x2: x, y1: y - 9, y2: y + 9, 'class': 'day-tick' }, svg);
    var lab = el('text', { x: x, y: y + 34, 'text-anchor': 'middle', 'class': 'day-label' }, svg);
    lab.textContent = hhmm(h);
    var bb = null;
    try { bb = lab.getBBox(); } catch (e) { bb = null; }
    if (bb && ((nowBox && bb.x + bb.width > nowBox.x - 8) || bb.x < -8)) svg.removeChild(lab);
  }
  var stops = [];
  list.slice().reverse().forEach(function (o) {
    var secs = Math.max(0, (o.to - o.from) / 1000);
    var stop = { x: xOf((o.from + o.to) / 2), secs: secs, current: o.current };
    stop.r = Math.min(26, 6 + 6 * Math.sqrt(secs / 60));
    var prev = stops[stops.length - 1];
    if (prev && Math.abs(stop.x - prev.x) < prev.r + stop.r) {
      prev.secs += stop.secs;
      prev.x = (prev.x + stop.x) / 2;
      prev.r = Math.min(26, 6 + 6 * Math.sqrt(prev.secs / 60));
      prev.current = prev.current || stop.current;
    } else stops.push(stop);
  });
  stops.forEach(function (s) {
    el('circle', { cx: r1(s.x), cy: y, r: r1(s.r), 'class': s.current ? 'day-stop current' : 'day-stop' }, svg);
  });
  var total = list.reduce(function (sum, o) { return sum + Math.max(0, (o.to - o.from) / 1000); }, 0);
  var sum = !list.length ? t('day.none') : list.length === 1 ? t('day.outages.one', { span: duration(total) })
    : t('day.outages.other', { n: fmt(list.length, 0), span: duration(total) });
  setText('day-sum', sum);
  svg.setAttribute('aria-label', t('overview.day') + ': ' + sum);
}

var NUM = '(\\d+)';
var WORD = '(\\w+)';

function describe(ev) {
  var kind = ev.kind || '';
  var detail = ev.detail === undefined || ev.detail === null ? '' : String(ev.detail);
  var out = { title: has('event.' + kind) ? t('event.' + kind) : kind, extra: detail, tone: EVENT_TONE[kind] || '' };
  var m;
  if (kind === 'shutdown_cancelled') {
    if (/^\w+$/.test(detail)) {
      out.extra = '';
      if (has('event.shutdown_cancelled.' + detail)) out.title = t('event.shutdown_cancelled.' + detail);
    }
  } else if (kind === 'shutdown_warning') {
    m = new RegExp('^' + WORD + ' in ' + NUM + ' s \\(' + WORD + '\\)$').exec(detail);
    if (m && has('count.' + m[1])) {
      out.extra = t('count.' + m[1]) + ' ' + duration(+m[2]) + '.';
      if (has('reason.' + m[3])) out.extra += ' ' + t('reason.' + m[3]) + '.';
    }
  } else if (kind === 'ups_output_cut') {
    m = /^off in (\d+) min, on again after (\d+) min( \(dry-run\))?$/.exec(detail);
    if (m) {
      out.extra = t('event.ups_output_cut.detail', { delay: fmt(+m[1], 0), restore: fmt(+m[2], 0) });
      if (m[3]) out.extra += ' ' + t('event.ups_output_cut.dry');
    }
  } else if (kind === 'shutdown_failed') {
    m = /^(\w+): ([\s\S]*?)(?:, again in (\d+) s|, given up after (\d+) tries)?$/.exec(detail);
    if (m) {
      var head = m[3] ? t('event.shutdown_failed.again', { seconds: fmt(+m[3], 0) })
        : m[4] ? t('event.shutdown_failed.gaveUp', { tries: fmt(+m[4], 0) }) : '';
      out.extra = (head ? head + ' ' : '') + '(' + m[2] + ')';
    }
  } else if (kind === 'alert_started' || kind === 'alert_ended') {
    m = /^(\w+): ([\d.]+)(?:, (\d+) s|, (fixed since connected))?$/.exec(detail);
    if (m) {
      var value = alertValue(m[1], Number(m[2]));
      if (m[3]) {
        out.extra = t(m[1] === 'avr' ? 'event.alert.ended.avr' : 'event.alert.ended',
          { name: alertName(m[1]), value: value, span: duration(+m[3]) });
      } else {
        out.extra = alertName(m[1]) + ': ' + value + '.';
        if (m[4]) out.extra += ' ' + t('alert.fixed');
      }
    }
  } else if (kind === 'reminder') {
    m = /^(\w+): (\d{4}-\d{2}-\d{2})$/.exec(detail);
    if (m && has('event.reminder.' + m[1])) out.extra = t('event.reminder.' + m[1], { date: dayText(m[2]) });
  } else if (kind === 'update_failed') {
    m = /^(\S+): (\w+)$/.exec(detail);
    if (m) out.extra = m[1] + ': ' + (has('update.error.' + m[2]) ? t('update.error.' + m[2]) : t('update.error.failed'));
  } else if (kind === 'ups_output_cut_skipped') {
    if (/^\w+$/.test(detail) && has('event.ups_output_cut_skipped.' + detail)) out.extra = t('event.ups_output_cut_skipped.' + detail);
  } else if (kind === 'battery_test_started') {
    m = /^(quick|minutes|deep)(?: (\d+))?(, schedule)?$/.exec(detail);
    if (m) {
      out.extra = t('event.test.' + m[1], { n: m[2] ? fmt(+m[2], 0) : '' });
      if (m[3]) out.extra += ' ' + t('event.test.scheduled');
    }
  } else if (kind === 'schedule_skipped') {
    m = /^(off|test): (\w+)$/.exec(detail);
    if (m) {
      out.extra = t('event.skip.' + m[1]) + ': ' + (has('event.skip.why.' + m[2]) ? t('event.skip.why.' + m[2]) : m[2]) + '.';
    }
  } else if (kind === 'hook_ran') {
    m = /^(ok|failed|timeout), (\d+) s$/.exec(detail);
    if (m) out.extra = t('event.hook.' + m[1], { span: duration(+m[2]) });
    else if (detail === 'refused') out.extra = t('event.hook.refused');
  } else if (kind === 'battery_test_ended') {
    m = /^(\w+), lowest ([\d.]+|unknown) V per cell, (\d+) s(?:, (cancelled|interrupted by an outage|never reported by the UPS))?$/.exec(detail);
    if (m) {
      out.extra = m[2] === 'unknown' ? t('event.test.resultUnknown', { span: duration(+m[3]) })
        : t('event.test.result', { v: fmt(Number(m[2]), 2), span: duration(+m[3]) });
      var endings = { 'cancelled': 'event.test.cancelled', 'interrupted by an outage': 'event.test.outage', 'never reported by the UPS': 'event.test.unseen' };
      if (m[4]) out.extra += ' ' + t(endings[m[4]]);
    }
  } else if (kind === 'notify_failed') {
    m = /^(\w+): (\w+)$/.exec(detail);
    if (m) {
      out.extra = (has('notify.channel.' + m[1]) ? t('notify.channel.' + m[1]) : m[1]) + ': ' + notifyError(m[2], m[1]);
    }
  } else if (kind === 'settings_changed') {
    m = /^(imported|reset)(?:: ([\s\S]*))?$/.exec(detail);
    var lead = '', list = detail;
    if (m) { lead = t('event.settings.' + m[1]); list = m[2] || ''; }
    var items = list ? list.split(', ').map(describeChange).join(' · ') : '';
    out.extra = [lead, items].filter(function (x) { return x; }).join('. ');
  } else if (kind.indexOf('action_') === 0) {
    m = /^(\w+)( \(dry-run\))?$/.exec(detail);
    if (m) {
      var parts = [has('reason.' + m[1]) ? t('reason.' + m[1]) : m[1]];
      if (m[2]) parts.push(t('event.dry'));
      out.extra = parts.join('. ') + '.';
    }
  }
  return out;
}

function numText(v, digitsIfNot) {
  var n = Number(v);
  if (!isFinite(n)) return v;
  return fmt(n, Math.round(n) === n ? 0 : digitsIfNot);
}

function describeChange(item) {
  var m = /^([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)*)=([\s\S]*)$/.exec(item);
  if (!m || !has('event.settings.' + m[1])) return item;
  var key = m[1], v = m[2], words;
  var kp = 'event.settings.' + key;
  if (v === 'true' || v === 'false') words = t(v === 'true' ? 'event.settings.on' : 'event.settings.off');
  else if (v === 'changed') words = t('event.settings.changed');
  else if (key === 'notify.reports.hour') words = pad2(Number(v) || 0) + ':00';
  else if (v === '' || v === '0') words = has(kp + '.zero') ? t(kp + '.zero') : t('event.settings.empty');
  else if (/Seconds$/.test(key)) words = duration(Number(v));
  else if (/Minutes$/.test(key)) words = duration(Number(v) * 60);
  else if (key === 'retentionDays') words = plural('event.settings.days', Number(v));
  else if (key === 'protect.action') words = has('event.settings.action.' + v) ? t('event.settings.action.' + v) : v;
  else if (key === 'notify.language') words = v === 'en' ? 'English' : 'Tiếng Việt';
  else if (key === 'battery.ampHours') words = fmtAh(Number(v)) + ' Ah';
  else if (key === 'battery.watts') words = fmt(Number(v), 0) + ' W';
  else if (key === 'battery.loadPowerFactor') words = fmt(Number(v), 2);
  else if (key === 'battery.installed' || key === 'warranty.upsBought') words = dayText(v);
  else if (key.indexOf('alerts.') === 0) words = numText(v, 1) + ' V';
  else if (key.indexOf('warranty.') === 0 && /Months$/.test(key)) words = plural('settings.battery.months', Number(v));
  else if (/\.recipients$/.test(key)) words = fmt(Number(v), 0);
  else words = v;
  return t(kp) + ': ' + words;
}

function eventItem(ev, seconds) {
  var d = describe(ev);
  var at = parseTime(ev.time);
  var when = !isFinite(at) ? '' : seconds ? hhmmss(at) : sameDay(at, now()) ? hhmm(at) : ddmm(at);
  var timeEl = make('time', { className: 'ev-time', text: when });
  if (ev.time) timeEl.setAttribute('datetime', String(ev.time));
  var body = make('div', { className: 'ev-body' }, [
    make('span', { className: 'ev-title', 'data-tone': d.tone || 'none', text: d.title })
  ]);
  if (d.extra) body.appendChild(make('span', { className: 'ev-extra', text: d.extra }));
  if (ev._lasted) body.appendChild(make('span', { className: 'ev-extra', text: ev._lasted }));
  return make('li', { className: 'ev' }, [timeEl, body]);
}

function renderEvents() {
  var recent = $('recent-events'), full = $('all-events');
  if (!recent || !full) return;
  var list = app.events;
  recent.textContent = '';
  full.textContent = '';
  renderDay();
  if (list === null) return;
  if (!list.length) {
    recent.appendChild(make('li', { className: 'ev empty', text: t('events.empty') }));
    full.appendChild(make('li', { className: 'ev empty', text: t('events.empty') }));
    return;
  }
  var lasted = {};
  var waiting = -1;
  for (var i = 0; i < list.length; i++) {
    if (list[i].kind === 'mains_restored') waiting = i;
    else if (list[i].kind === 'outage_started' && waiting >= 0) {
      var secs = (parseTime(list[waiting].time) - parseTime(list[i].time)) / 1000;
      if (isFinite(secs)) lasted[waiting] = t('event.lasted', { span: duration(secs) });
      waiting = -1;
    }
  }
  var shown = list.map(function (ev, k) {
    var copy = { time: ev.time, kind: ev.kind, detail: ev.detail };
    if (lasted[k]) copy._lasted = lasted[k];
    return copy;
  });
  shown.slice(0, 5).forEach(function (ev) { recent.appendChild(eventItem(ev, false)); });
  var lastDay = '';
  var n = now();
  shown.forEach(function (ev) {
    var at = parseTime(ev.time);
    var day = isFinite(at) ? stamp(at).slice(0, 10) : '';
    if (day !== lastDay) {
      lastDay = day;
      var words = !isFinite(at) ? '' : sameDay(at, n) ? t('day.today') : sameDay(at, n - DAY_MS) ? t('day.yesterday') : fullDate(at);
      full.appendChild(make('li', { className: 'ev-day', role: 'presentation' }, [make('h3', { text: words })]));
    }
    full.appendChild(eventItem(ev, true));
  });
}

function loadEvents() {
  return api('events?limit=300').then(function (r) {
    if (!r.ok) return false;
    app.events = Array.isArray(r.data.events) ? r.data.events : [];
    renderEvents();
    return true;
  });
}

function csvCell(v) {
  if (v === undefined || v === null) return '';
  var s = String(v);
  return /["\r\n,]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

function saveFile(name, text, type) {
  var blob = new Blob(['\ufeff' + text], { type: type || 'text/csv;charset=utf-8' });
  var url = URL.createObjectURL(blob);
  var a = make('a', { href: url, download: name, className: 'sr' });
  document.body.appendChild(a);
  a.click();
  document.body.removeChild(a);
  setTimeout(function () { URL.revokeObjectURL(url); }, 30000);
}

function exportEvents() {
  return api('events?limit=1000').then(function (r) {
    if (!r.ok) return;
    var list = Array.isArray(r.data.events) ? r.data.events : [];
    var rows = [[t('export.time'), t('export.event'), t('export.detail')]];
    list.forEach(function (ev) {
      var d = describe(ev);
      var at = parseTime(ev.time);
      rows.push([isFinite(at) ? stamp(at) : ev.time, d.title, d.extra]);
    });
    var text = rows.map(function (row) { return row.map(csvCell).join(','); }).join('\r\n') + '\r\n';
    saveFile('orvane-ups-events-' + stamp(now()).slice(0, 10) + '.csv', text);
  });
}

function wireEvents() {
  $('events-print').addEventListener('click', function () { window.print(); });
  $('events-export').addEventListener('click', exportEvents);
}

/* ---------- UPS model and battery ---------- */

function loadModels() {
  app.modelsAsked = true;
  app.modelsPromise = api('models').then(function (r) {
    app.modelsPromise = null;
    if (r.ok && Array.isArray(r.data.models)) {
      app.models = r.data.models;
      renderLive();
      if (app.settings) syncModel();
      return true;
    }
    app.modelsAsked = false;
    return false;
  });
  return app.modelsPromise;
}

function modelOf(code) {
  if (!code || !app.models) return null;
  for (var i = 0; i < app.models.length; i++) if (app.models[i].code === code) return app.models[i];
  return null;
}
function kindOf(m) { return t('model.type.' + m.type); }
function fmtAh(ah) { var n = Number(ah) || 0; return fmt(n, Math.round(n) === n ? 0 : 1); }
function power(m) { return fmt(m.va, 0) + ' VA / ' + fmt(m.watts, 0) + ' W'; }
function modelLine(m) { return [m.code, kindOf(m), power(m)].join(' · '); }
function fixes(m) {
  return { watts: !!(m && m.watts > 0), ampHours: !!(m && m.ampHours > 0) };
}

function todayText() { return stamp(now()).slice(0, 10); }

function reported() {
  var r = app.state && app.state.ups && app.state.ups.rating;
  if (!r || !(r.voltage > 0) || !(r.current > 0)) return null;
  if (!(r.batteryVoltage > 0)) return null;
  return { va: Math.round(r.voltage * r.current), v: Math.round(r.batteryVoltage) };
}

function suggestedList() {
  var s = app.state && app.state.suggested;
  return Array.isArray(s) ? s : [];
}

var modelsKey = '';

function fillModels(fresh) {
  var sel = $('b-model');
  if (!sel) return;
  var list = app.models || [];
  var fit = suggestedList().filter(function (c) { return !!modelOf(c); });
  // A stored code the list does not know (or no list at all) stays a choice of its
  // own, so that saving another field sends it back unchanged.
  var stored = storedModel();
  var extra = stored && !modelOf(stored) ? stored : '';
  var key = app.lang + '|' + list.length + '|' + suggestedList().join(',') + '|' + extra;
  if (key === modelsKey && !fresh) return;
  var keep = fresh ? stored : sel.value;
  if (key !== modelsKey) {
    modelsKey = key;
    sel.textContent = '';
    sel.appendChild(said('settings.battery.model.none', make('option', { value: '' })));
    if (extra) sel.appendChild(make('option', { value: extra, text: extra }));
    var option = function (m) {
      var tail = m.blocks > 0 ? fmt(m.blocks, 0) + ' × ' + fmtAh(m.blockAh) + ' Ah' : t('settings.battery.model.later');
      return make('option', { value: m.code, text: modelLine(m) + ' · ' + tail });
    };
    if (fit.length) {
      var g1 = make('optgroup', { label: t('settings.battery.model.fitGroup') });
      fit.forEach(function (c) { g1.appendChild(option(modelOf(c))); });
      sel.appendChild(g1);
      var others = list.filter(function (m) { return fit.indexOf(m.code) < 0; });
      if (others.length) {
        var g2 = make('optgroup', { label: t('settings.battery.model.otherGroup') });
        others.forEach(function (m) { g2.appendChild(option(m)); });
        sel.appendChild(g2);
      }
    } else list.forEach(function (m) { sel.appendChild(option(m)); });
  }
  sel.value = modelOf(keep) || (keep && keep === extra) ? keep : '';
}

function storedModel() { return (app.settings && app.settings.battery && app.settings.battery.model) || ''; }

function numBox(id) {
  var v = $(id).value;
  if (v === '' || v === null) return 0;
  var n = Number(v);
  return isFinite(n) ? n : 0;
}

function fillBattery() {
  var b = (app.settings && app.settings.battery) || {};
  fillModels(true);
  var boxText = function (v) { return v ? String(v) : ''; };
  $('b-ah').value = boxText(b.ampHours);
  $('b-watts').value = boxText(b.watts);
  $('b-pf').value = boxText(b.loadPowerFactor);
  $('b-installed').value = b.installed || '';
  $('b-installed').max = todayText();
  show('b-installed-hint', false);
  labelBattery();
}

function guessInstalled() {
  var box = $('b-installed');
  if ($('b-model').value && !box.value) {
    box.value = todayText();
    show('b-installed-hint', true);
  }
}

function syncModel() {
  fillModels(false);
  var sel = $('b-model');
  if (!sel) return;
  var m = modelOf(sel.value);
  var rep = reported();
  var fit = suggestedList();
  var hint;
  if (!rep) hint = t('settings.battery.model.pick');
  else if (fit.length) hint = t('settings.battery.model.fits', { va: fmt(rep.va, 0), v: fmt(rep.v, 0), list: fit.join(', ') });
  else hint = t('settings.battery.model.nofit', { va: fmt(rep.va, 0), v: fmt(rep.v, 0) });
  setText('b-model-hint', hint);
  var card = $('b-model-card');
  if (!m) {
    card.hidden = true;
    card._key = '';
  } else {
    var key = [app.lang, m.code, rep ? rep.va : '', rep ? rep.v : '', fit.indexOf(m.code) >= 0].join('|');
    if (card._key !== key) {
      card._key = key;
      card.replaceChildren.apply(card, modelCard(m, rep, fit));
    }
    card.hidden = false;
  }
  var fx = fixes(m);
  show('b-ah-field', !fx.ampHours);
  show('b-watts-field', !fx.watts);
  var from = $('b-from-model');
  if (m) {
    from.textContent = fx.ampHours
      ? t('settings.battery.fromModel', { model: m.code, w: fmt(m.watts, 0), n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh) })
      : t('settings.battery.fromModel.later', { model: m.code, w: fmt(m.watts, 0) });
  }
  from.hidden = !m;
  var r = app.state && app.state.ups && app.state.ups.rating;
  if (m) setText('b-bank', t('settings.battery.bank.later', { model: m.code, v: fmt(m.batteryVolts, 0), n: fmt(m.batteryVolts / 12, 0) }));
  else if (r && r.batteryVoltage > 0) setText('b-bank', t('settings.battery.bank', { v: fmt(r.batteryVoltage, 0), n: fmt(Math.round(r.batteryVoltage / 12), 0) }));
  else setText('b-bank', t('settings.battery.bank.unknown'));
  setText('b-watts-hint', rep ? t('settings.battery.watts.auto', { va: fmt(rep.va, 0), w: fmt(Math.round(rep.va * 0.6), 0) })
    : t('settings.battery.watts.unknown'));
}

function batteryBody() {
  var m = modelOf($('b-model').value);
  var fx = fixes(m);
  return {
    model: $('b-model').value,
    ampHours: fx.ampHours ? 0 : numBox('b-ah'),
    watts: fx.watts ? 0 : Math.round(numBox('b-watts')),
    loadPowerFactor: numBox('b-pf'),
    installed: $('b-installed').value
  };
}

function modelCard(m, rep, fit) {
  var series = Math.floor(m.batteryVolts / 12) || 1;
  var strings = m.blocks > 0 ? m.blocks / series : 0;
  var load = Math.floor(m.watts * 0.8);
  var out = [];
  out.push(make('div', { className: 'mc-head' }, [make('h3', { text: m.code }), make('span', { className: 'mc-kind', text: kindOf(m) })]));
  if (rep) {
    out.push(fit.indexOf(m.code) >= 0
      ? make('p', { className: 'mc-match ok', text: t('model.match.yes') })
      : make('p', { className: 'mc-match warn', text: t('model.match.no', { model: m.code, mva: fmt(m.va, 0), mv: fmt(m.batteryVolts, 0), va: fmt(rep.va, 0), v: fmt(rep.v, 0) }) }));
  }
  var bat;
  if (!(m.blocks > 0)) bat = t('model.battery.later', { v: fmt(m.batteryVolts, 0), n: fmt(series, 0) });
  else if (strings > 1) bat = t('model.battery.strings', { n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh), s: fmt(strings, 0), v: fmt(m.batteryVolts, 0) });
  else bat = t('model.battery.blocks', { n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh), v: fmt(m.batteryVolts, 0) });
  out.push(make('dl', { className: 'mc-facts' }, [
    make('dt', { text: t('model.power') }), make('dd', { text: power(m) }),
    make('dt', { text: t('model.battery') }), make('dd', { text: bat }),
    make('dt', { text: t('model.load') }), make('dd', { text: t('model.loadValue', { w: fmt(load, 0) }) })
  ]));
  out.push(make('p', { text: t('model.about.' + m.type) }));
  out.push(make('p', null, [make('strong', { text: t('model.suits') + ':' }), ' ', t('model.suits.' + m.type)]));
  out.push(make('h4', { text: t('model.advice') }));
  var advice = [t('model.advice.' + m.type), t('model.advice.load', { w: fmt(load, 0) }), t('model.advice.heavy'),
    t('model.advice.place'), t('model.advice.charge'),
    m.blocks > 0 ? t('model.advice.battery') : t('model.advice.later', { v: fmt(m.batteryVolts, 0), n: fmt(series, 0) })];
  out.push(make('ul', { className: 'mc-advice' }, advice.map(function (a) { return make('li', { text: a }); })));
  return out;
}

function labelBattery() {
  if (!$('b-panel')) return;
  var s = app.state;
  var rep = (s && s.warranty && s.warranty.replaceMonths) || 0;
  var age = s && typeof s.batteryMonths === 'number' ? s.batteryMonths : null;
  var old = age !== null && rep > 0 && age >= rep;
  var est = '';
  if (s && s.runtime) {
    var b = (app.settings && app.settings.battery) || {};
    if (s.runtime.assumed) est = t('settings.battery.estimate.assumed');
    else if (b.ampHours > 0 || !s.model) est = t('settings.battery.estimate.entered');
  }
  setText('b-estimate', est);
  show('b-estimate', !!est);
  syncModel();
  var ageEl = $('b-age');
  var words = age === null ? t('settings.battery.age.unknown') : age < 1 ? t('settings.battery.age.new')
    : t(old ? 'settings.battery.age.old' : 'settings.battery.age', { age: ageText(age) });
  setText(ageEl, words);
  ageEl.classList.toggle('warn', old);
  renderRuns();
}

function ageText(months) {
  var y = Math.floor(months / 12), m = months % 12;
  var parts = [];
  if (y) parts.push(plural('settings.battery.years', y));
  if (m) parts.push(plural('settings.battery.months', m));
  return parts.join(' ');
}

function renderRuns() {
  var box = $('b-runs-box'), ul = $('b-runs');
  if (!box) return;
  var list = (app.battery && app.battery.discharges) || [];
  ul.textContent = '';
  list.forEach(function (d) {
    var at = timeOr0(d.start);
    var seen = Math.max(0, (d.fromPercent || 0) - (d.toPercent || 0));
    var detail = t('settings.battery.run.detail', {
      from: fmt(d.fromPercent || 0, 0), to: fmt(d.toPercent || 0, 0), expected: fmt(d.expectedDrop || 0, 0), seen: fmt(seen, 0)
    });
    if (d.reachedLow) detail += ' ' + t('settings.battery.run.low');
    ul.appendChild(make('li', null, [
      make('strong', { text: t('settings.battery.run', { date: at ? ddmm(at) : '', time: at ? hhmm(at) : '', span: duration(d.seconds || 0), load: fmt(d.loadPercent || 0, 0) }) }),
      make('span', { className: 'hint', text: detail })
    ]));
  });
  box.hidden = !list.length;
}

function loadBattery() {
  return api('battery').then(function (r) {
    if (r.ok) { app.battery = r.data; renderRuns(); }
  });
}

/* The run-time estimate in words: shown, never acted on. */

function runtimeShown(s) { return !!(s && s.runtime && s.ups && s.link === 'ok'); }

function runtimeNote(s) {
  if (!runtimeShown(s)) return '';
  return flagsOf(s).utilityFail ? t('vital.runtime.left') : t('vital.runtime.hold');
}

function runtimeFigure(s) {
  if (!runtimeShown(s)) return '–';
  var secs = Number(s.runtime.seconds) || 0;
  if (s.runtime.capped) return t('vital.more', { span: duration(secs) });
  if (secs < 60) return t('vital.short');
  return duration(Math.round(secs / 60) * 60);
}

function unitWord(key, n) {
  var k = n === 1 && has(key + '.one') ? key + '.one' : key + '.other';
  return t(k, { n: '' }).trim();
}

function runtimeParts(s) {
  if (!runtimeShown(s)) return [['–']];
  var secs = Number(s.runtime.seconds) || 0;
  var parts = [];
  if (s.runtime.capped) parts.push([t('vital.over'), true]);
  else if (secs < 60) parts.push(['<', true]);
  var mins = secs < 60 ? 1 : Math.round(secs / 60);
  var h = Math.floor(mins / 60), m = mins % 60;
  if (h) { parts.push([fmt(h, 0)]); parts.push([unitWord('dur.hour', h), true]); }
  if (m || !h) { parts.push([fmt(m, 0)]); parts.push([unitWord('dur.min', m), true]); }
  return parts;
}

function wireBattery() {
  var sel = $('b-model');
  sel.addEventListener('input', function () { guessInstalled(); syncModel(); });
  sel.addEventListener('change', function () { guessInstalled(); syncModel(); });
  $('b-installed').addEventListener('input', function () { show('b-installed-hint', false); });
  ['b-ah', 'b-watts', 'b-pf', 'b-installed'].forEach(function (id) {
    $(id).addEventListener('input', syncModel);
  });
}

/* ---------- Settings form: core ---------- */

/* The box the agent's refusal names, by field. */
var FIELD_BOX = {
  'protect.onBatterySeconds': 's-minutes', 'protect.graceSeconds': 's-grace', 'protect.noticeRepeatSeconds': 's-notice-repeat',
  'protect.cutDelayMinutes': 's-cut-delay', 'protect.restoreMinutes': 's-cut-restore', 'retentionDays': 's-retention', 'pin': 's-pin',
  'battery.model': 'b-model', 'battery.ampHours': 'b-ah', 'battery.watts': 'b-watts', 'battery.loadPowerFactor': 'b-pf',
  'battery.installed': 'b-installed', 'support.name': 'd-name', 'support.phone': 'd-phone', 'support.zalo': 'd-zalo',
  'support.email': 'd-email', 'support.note': 'd-note', 'notify.zalo.token': 'n-zalo-token', 'notify.telegram.token': 'n-tg-token',
  'notify.email.host': 'n-mail-host', 'notify.email.port': 'n-mail-port', 'notify.email.user': 'n-mail-user',
  'notify.email.from': 'n-mail-user', 'notify.email.to': 'n-mail-to', 'notify.email.password': 'n-mail-password',
  'notify.reports.hour': 'n-report-hour', 'alerts': 'a-low', 'alerts.inputLow': 'a-low', 'alerts.inputHigh': 'a-high',
  'alerts.band': 'a-high', 'warranty': 'w-bought', 'warranty.upsBought': 'w-bought', 'warranty.upsMonths': 'w-ups-months',
  'warranty.batteryMonths': 'w-bat-months', 'warranty.replaceMonths': 'w-replace'
};

/* The page's own checks before saving: [field, in use now, may not be empty]. */
var FORM_CHECKS = [
  ['protect.onBatterySeconds', function () { return $('s-timer').checked; }, true],
  ['protect.graceSeconds', null, true],
  ['retentionDays', null, true],
  ['protect.cutDelayMinutes', null, true],
  ['protect.restoreMinutes', null, true],
  ['protect.noticeRepeatSeconds', null, false],
  ['battery.ampHours', null, false],
  ['battery.watts', null, false],
  ['battery.loadPowerFactor', null, false],
  ['alerts.inputLow', null, true],
  ['alerts.inputHigh', null, true],
  ['warranty.upsMonths', null, false],
  ['warranty.batteryMonths', null, false],
  ['warranty.replaceMonths', null, false]
];

/* The mains band as shipped, equal to the agent's default band. */
var ALERT_BAND = [198, 242];
/* The timed battery-test lengths the agent sends; equal to the agent's list. */
var VERIFIED_MINUTES = [1];
/* The on-battery timer as a settings change may set it: 10 s to 48 h (0 is the
   timer switched off). The grace's bounds stand on its box. */
var TIMER_MIN_SECONDS = 10;
var TIMER_MAX_SECONDS = 172800;

function boxValue(id) { var e = $(id); return e ? e.value : ''; }
function trimmed(id) { return String(boxValue(id) || '').replace(/^\s+|\s+$/g, ''); }
function checkedValue(name, fallback) {
  var e = document.querySelector('input[name="' + name + '"]:checked');
  return e ? e.value : fallback;
}
function setChecked(name, value) {
  var list = document.querySelectorAll('input[name="' + name + '"]');
  for (var i = 0; i < list.length; i++) list[i].checked = list[i].value === value;
}

function sayIn(id, kind, text) {
  var e = $(id);
  if (!e) return;
  e.textContent = text || '';
  e.className = 'msg' + (kind ? ' ' + kind : '');
}

function settingsError(answer) {
  var d = (answer && answer.data) || {};
  var key = 'settings.error.' + (d.field || '');
  return d.field && has(key) ? t(key) : t('settings.error.generic');
}

function controlError(answer) {
  var d = (answer && answer.data) || {};
  var word = d.field || d.error;
  return word && has('control.error.' + word) ? t('control.error.' + word) : t('control.error.other');
}

/* What is wrong with a number box against its own minimum, maximum and step:
   '' when it is fine. An empty box is fine unless it may not be empty. */
function boxProblem(box, required) {
  if (box.validity && box.validity.badInput) return 'number';
  var v = box.value;
  if (v === '' || v === null) return required ? 'empty' : '';
  var n = Number(v);
  if (!isFinite(n)) return 'number';
  if (n === 0 && box.getAttribute('data-zero') === 'empty') return '';
  if (box.id === 's-minutes') {
    // What counts is the whole number of seconds the body carries, as the agent checks it.
    var sec = $('s-timer-unit').value === 'sec';
    if (sec && Math.round(n) !== n) return 'step';
    var secs = Math.round(n * (sec ? 1 : 60));
    return secs < TIMER_MIN_SECONDS || secs > TIMER_MAX_SECONDS ? 'range' : '';
  }
  var min = box.min === '' ? -Infinity : Number(box.min);
  var max = box.max === '' ? Infinity : Number(box.max);
  if (n < min - 1e-9 || n > max + 1e-9) return 'range';
  var step = box.step;
  if (step && step !== 'any') {
    var s = Number(step), base = isFinite(min) ? min : 0;
    var k = (n - base) / s;
    if (Math.abs(k - Math.round(k)) > 1e-6) return 'step';
  }
  return '';
}

function checkForm() {
  for (var i = 0; i < FORM_CHECKS.length; i++) {
    var c = FORM_CHECKS[i];
    if (c[1] && !c[1]()) continue;
    var box = $(FIELD_BOX[c[0]]);
    if (!box || insideHidden(box)) continue;
    if (boxProblem(box, c[2])) return c[0];
  }
  return '';
}

function numberOf(id) {
  var v = boxValue(id);
  if (v === '' || v === null) return 0;
  var n = Number(v);
  return isFinite(n) ? n : 0;
}

function storedSettings() { return app.settings || {}; }

function protectBody() {
  var s = storedSettings();
  var unit = $('s-timer-unit').value === 'sec' ? 1 : 60;
  return {
    enabled: $('s-enabled').checked,
    onBatterySeconds: $('s-timer').checked ? Math.round(numberOf('s-minutes') * unit) : 0,
    onLowBattery: $('s-low').checked,
    graceSeconds: Math.round(numberOf('s-grace')),
    action: checkedValue('s-action', 'shutdown'),
    dryRun: s.dryRunForced ? !!(s.protect && s.protect.dryRun) : $('s-dry').checked,
    outageNotice: $('s-notice').checked,
    noticeRepeatSeconds: Math.round(numberOf('s-notice-repeat') * 60),
    cutOutput: $('s-cut').checked,
    cutDelayMinutes: numberOf('s-cut-delay'),
    restoreMinutes: numberOf('s-cut-restore')
  };
}

function settingsBody() {
  var body = {
    protect: protectBody(),
    retentionDays: Math.round(numberOf('s-retention')),
    lan: $('s-lan').checked,
    schedule: scheduleBody(),
    notify: notifyBody(),
    support: {
      name: boxValue('d-name'), phone: boxValue('d-phone'), zalo: boxValue('d-zalo'),
      email: boxValue('d-email'), note: boxValue('d-note')
    },
    battery: batteryBody(),
    alerts: { inputLow: numberOf('a-low'), inputHigh: numberOf('a-high') },
    warranty: {
      upsBought: boxValue('w-bought'), upsMonths: numberOf('w-ups-months'),
      batteryMonths: numberOf('w-bat-months'), replaceMonths: numberOf('w-replace')
    }
  };
  var pin = boxValue('s-pin');
  if (pin) body.pin = pin;
  if (storedSettings().remote) body.remote = { enabled: $('f-on').checked };
  return body;
}

/* ---------- Settings form: loading and filling ---------- */

/* The model list, asked once; resolves when it has answered, well or not. */
function modelsReady() {
  if (app.models) return Promise.resolve(true);
  if (app.modelsPromise) return app.modelsPromise;
  return loadModels();
}

/* Loads ask in turn and can answer out of turn: only the latest answer fills the
   form, never one older than a fill from a save meanwhile, and never over what
   was typed while it was on its way. */
var settingsAsked = 0, settingsFills = 0;

function loadSettings() {
  app.settingsLoading++;
  var asked = ++settingsAsked, fills = settingsFills, clean = !app.unsaved;
  return Promise.all([api('settings'), modelsReady()]).then(function (res) {
    app.settingsLoading--;
    var r = res[0];
    if (!r.ok) return false;
    if (asked !== settingsAsked || fills !== settingsFills) return true;
    if (clean && app.unsaved) {
      takeAddresses(r.data);
      return true;
    }
    app.settings = r.data;
    fillSettings();
    if (!document.body.classList.contains('booting')) finishBoot();
    ['n-zalo-message', 'n-tg-message', 'n-mail-message'].forEach(function (id) { sayIn(id, '', ''); });
    loadBattery();
    loadNotify().then(function (st) {
      if (st && st.pairing && st.pairing.state === 'waiting') watchPairing();
    });
    renderLive();
    return true;
  });
}

function fillSettings() {
  settingsFills++;
  var s = storedSettings();
  var p = s.protect || {};
  $('s-enabled').checked = !!p.enabled;
  var secs = Number(p.onBatterySeconds) || 0;
  $('s-timer').checked = secs > 0;
  if (secs > 0 && secs % 60) {
    $('s-timer-unit').value = 'sec';
    $('s-minutes').value = String(secs);
  } else {
    $('s-timer-unit').value = 'min';
    $('s-minutes').value = String(secs > 0 ? secs / 60 : 5);
  }
  $('s-low').checked = !!p.onLowBattery;
  $('s-grace').value = p.graceSeconds === undefined || p.graceSeconds === null ? '' : String(p.graceSeconds);
  setChecked('s-action', p.action === 'hibernate' || p.action === 'none' ? p.action : 'shutdown');
  $('s-cut').checked = !!p.cutOutput;
  $('s-cut-delay').value = p.cutDelayMinutes === undefined ? '' : String(p.cutDelayMinutes);
  $('s-cut-restore').value = p.restoreMinutes === undefined ? '' : String(p.restoreMinutes);
  $('s-dry').checked = !!(p.dryRun || s.dryRunForced);
  show('s-dry-forced', !!s.dryRunForced);
  $('s-notice').checked = !!p.outageNotice;
  $('s-notice-repeat').value = String(Math.round((Number(p.noticeRepeatSeconds) || 0) / 60));
  labelHook();
  fillBattery();
  fillSchedule();
  fillNotify();
  fillDealer();
  fillFar();
  fillLan();
  $('s-retention').value = s.retentionDays === undefined ? '' : String(s.retentionDays);
  var band = s.alerts || { inputLow: ALERT_BAND[0], inputHigh: ALERT_BAND[1] };
  $('a-low').value = String(band.inputLow);
  $('a-high').value = String(band.inputHigh);
  labelAlerts();
  var w = s.warranty || {};
  $('w-bought').value = w.upsBought || '';
  $('w-bought').max = todayText();
  ['upsMonths', 'batteryMonths', 'replaceMonths'].forEach(function (k, i) {
    $(['w-ups-months', 'w-bat-months', 'w-replace'][i]).value = w[k] ? String(w[k]) : '';
  });
  renderAddresses();
  lockSettings(!fullAccess());
  syncSettings();
  syncControl();
  clearMark();
  markSaved();
  callHooks(hooks.settingsLoaded, s);
}

function fillDealer() {
  var d = storedSettings().support || {};
  ['name', 'phone', 'zalo', 'email', 'note'].forEach(function (k) {
    $('d-' + k).value = typeof d[k] === 'string' ? d[k] : '';
  });
}

function labelHook() {
  var e = $('s-hook');
  var h = storedSettings().hook;
  e.classList.remove('warn-text');
  if (!h) { e.hidden = true; return; }
  e.hidden = false;
  if (h.ignored) { e.textContent = t('settings.hook.ignored'); e.classList.add('warn-text'); }
  else if (h.set) e.textContent = t('settings.hook.set', { n: fmt(h.timeoutSeconds || 0, 0) });
  else e.textContent = t('settings.hook.none');
}

function labelAlerts() {
  setText('a-hint', t('settings.alerts.hint', { low: fmt(ALERT_BAND[0], 0), high: fmt(ALERT_BAND[1], 0) }));
}

function labelGrace() {
  var on = $('s-enabled').checked && $('s-low').checked;
  show('s-grace-low', on);
  if (!on) return;
  var g = Number(boxValue('s-grace'));
  var low = g > 0 && g < LOW_GRACE_SECONDS ? g : LOW_GRACE_SECONDS;
  setText('s-grace-low', t('settings.grace.low', { low: duration(low) }));
}

/* Without full access the form is read-only and shows less. */
function lockSettings(locked) {
  show('settings-locked', locked);
  show('x-panel', !locked);
  show('a-panel', !locked);
  show('w-box', !locked);
  var list = $('settings-form').querySelectorAll('input, button, select');
  for (var i = 0; i < list.length; i++) list[i].disabled = locked;
  if (storedSettings().dryRunForced) $('s-dry').disabled = true;
  if (app.settings) {
    syncSettings();
    syncControl();
  }
  callHooks(hooks.settingsLock, locked);
}

function greyed(id, on) { var e = $(id); if (e) e.classList.toggle('greyed', !!on); }

/* What the choices mean before saving: on every input and after filling. */
function syncSettings() {
  var box = $('s-minutes');
  if ($('s-timer-unit').value === 'sec') {
    box.min = String(TIMER_MIN_SECONDS); box.max = String(TIMER_MAX_SECONDS); box.step = '1'; box.setAttribute('inputmode', 'numeric');
  } else {
    box.min = String(Math.ceil(TIMER_MIN_SECONDS / 60 * 100) / 100); box.max = String(TIMER_MAX_SECONDS / 60); box.step = 'any'; box.setAttribute('inputmode', 'decimal');
  }
  var on = $('s-enabled').checked;
  greyed('s-protect-group', !on);
  greyed('s-timer-row', !$('s-timer').checked);
  show('s-no-trigger', on && !$('s-timer').checked && !$('s-low').checked);
  greyed('s-cut-group', !$('s-cut').checked || checkedValue('s-action', 'shutdown') === 'none');
  greyed('s-repeat-group', !$('s-notice').checked);
  labelGrace();
  syncModel();
  syncSchedule();
  syncNotify();
  syncFar();
}

/* ---------- Settings form: marks, saving, unsaved changes ---------- */

function clearMark() {
  var marked = document.querySelectorAll('#settings-form .invalid');
  for (var i = 0; i < marked.length; i++) {
    marked[i].classList.remove('invalid');
    marked[i].removeAttribute('aria-invalid');
    marked[i].removeAttribute('aria-describedby');
  }
  show('s-field-error', false);
}

function markField(field, words) {
  clearMark();
  var box = field ? $(FIELD_BOX[field] || '') : null;
  if (!box || insideHidden(box)) return false;
  var line = $('s-field-error');
  line.textContent = words;
  line.hidden = false;
  var label = document.querySelector('label[for="' + box.id + '"]');
  var after = label && !label.classList.contains('sr') ? label : box.parentNode.classList.contains('num-unit') ? box.parentNode : box;
  after.parentNode.insertBefore(line, after.nextSibling);
  box.classList.add('invalid');
  box.setAttribute('aria-invalid', 'true');
  box.setAttribute('aria-describedby', 's-field-error');
  focusByPage = true;
  try { box.focus({ preventScroll: false }); } catch (e) { box.focus(); }
  focusByPage = false;
  return true;
}

function markSaved() {
  app.savedForm = JSON.stringify(settingsBody());
  syncUnsaved();
}

function syncUnsaved() {
  var unsaved = !!app.settings && fullAccess() && app.savedForm !== '' && JSON.stringify(settingsBody()) !== app.savedForm;
  app.unsaved = unsaved;
  $('s-savebar').classList.toggle('unsaved', unsaved);
  show('s-unsaved', unsaved);
}

var saving = false;

function saveSettings() {
  clearMark();
  var field = checkForm();
  if (field) {
    var words = t('settings.error.' + field);
    markField(field, words);
    sayIn('s-message', 'bad', words);
    return Promise.resolve(false);
  }
  if (saving) return Promise.resolve(false);
  saving = true;
  var btn = $('s-save');
  btn.disabled = true;
  var before = app.settings;
  return api('settings', 'PUT', settingsBody()).then(function (r) {
    saving = false;
    btn.disabled = !fullAccess();
    if (!r.ok) {
      var w = settingsError(r);
      markField(r.data && r.data.field, w);
      sayIn('s-message', 'bad', w);
      return false;
    }
    var lanOn = !!r.data.lan && !(before && before.lan);
    app.settings = r.data;
    fillSettings();
    sayIn('s-message', 'good', t('settings.saved'));
    if (lanOn) setTimeout(refreshAddresses, 3000);
    loadNotify();
    loadBattery();
    return true;
  });
}

/* The multicast name and the addresses are claimed a moment after local-network
   access is switched on; what is being typed meanwhile is kept. */
function refreshAddresses() {
  if (app.view !== 'settings') return undefined;
  if (!app.unsaved) return loadSettings();
  return api('settings').then(function (r) {
    if (r.ok) takeAddresses(r.data);
  });
}

/* The parts of fresh settings that nobody types: shown without touching the form. */
function takeAddresses(data) {
  if (!app.settings) return;
  ['addresses', 'qrCodes', 'network'].forEach(function (k) {
    if (data[k] === undefined) delete app.settings[k];
    else app.settings[k] = data[k];
  });
  renderAddresses();
}

function onFormInput(ev) {
  var id = ev.target && ev.target.id;
  if (id === 'c-minutes' || id === 'c-restore' || id === 'x-file') { syncControl(); return; }
  sayIn('s-message', '', '');
  clearMark();
  syncSettings();
  syncUnsaved();
}

/* ---------- UPS control ---------- */

function verifiedTest(kind, minutes) {
  return kind === 'quick' || (kind === 'minutes' && VERIFIED_MINUTES.indexOf(Number(minutes)) >= 0);
}

function syncControl() {
  var full = fullAccess();
  var testing = !!flagsOf(app.state).testInProgress;
  $('c-quick').disabled = testing || !full;
  $('c-timed').disabled = testing || !full || !verifiedTest('minutes', boxValue('c-minutes'));
  $('c-deep').disabled = true;
  show('c-cancel', testing);
  $('c-cancel').disabled = !full;
  $('c-minutes').disabled = !full;
  $('c-restore').disabled = !full;
  $('c-off').disabled = !full;
  setText('c-verified', t('settings.control.verified', { minutes: VERIFIED_MINUTES.join(', ') }));
  var line = $('c-message');
  var busy = [t('settings.control.cancelling'), t('settings.control.testing')];
  if (testing) {
    sayIn('c-message', '', app.cancelSent ? busy[0] : busy[1]);
  } else {
    app.cancelSent = false;
    if (busy.indexOf(line.textContent) >= 0) sayIn('c-message', '', '');
  }
}

function startTest(kind) {
  var body = { kind: kind };
  if (kind === 'minutes') body.minutes = Number(boxValue('c-minutes'));
  return api('test', 'POST', body).then(function (r) {
    app.cancelSent = r.ok && kind === 'cancel';
    if (r.ok) {
      sayIn('c-message', 'good', t(kind === 'cancel' ? 'settings.control.cancelled' : 'settings.control.started'));
      // The UPS may already report the test (or still report it while it stops).
      syncControl();
    } else sayIn('c-message', 'bad', controlError(r));
    return r.ok;
  });
}

function planShutdown() {
  var v = boxValue('c-restore');
  var n = Number(v);
  if (v === '' || !isFinite(n) || Math.round(n) !== n || n < 1 || n > 9999) {
    sayIn('c-message', 'bad', t('control.error.restoreMinutes'));
    return Promise.resolve(false);
  }
  if (!window.confirm(t('settings.control.offConfirm'))) return Promise.resolve(false);
  return api('shutdown', 'POST', { restoreMinutes: n }).then(function (r) {
    if (r.ok) sayIn('c-message', 'good', t('settings.control.offStarted'));
    else sayIn('c-message', 'bad', controlError(r));
    return r.ok;
  });
}

/* ---------- Backup of the settings ---------- */

function importFile(file) {
  return new Promise(function (resolve) {
    var reader = new FileReader();
    reader.onload = function () { resolve(String(reader.result || '')); };
    reader.onerror = function () { resolve(null); };
    reader.readAsText(file);
  }).then(function (text) {
    var doc = null;
    try { doc = text === null ? null : JSON.parse(text.replace(/^\ufeff/, '')); } catch (e) { doc = null; }
    if (!doc || typeof doc !== 'object') {
      sayIn('x-message', 'bad', t('settings.error.file'));
      return false;
    }
    if (!window.confirm(t('settings.backup.importConfirm'))) return false;
    return api('settings/import', 'POST', doc).then(function (r) { return applied(r, 'settings.backup.imported'); });
  });
}

function resetSettings() {
  if (!window.confirm(t('settings.backup.resetConfirm'))) return Promise.resolve(false);
  return api('settings/reset', 'POST', {}).then(function (r) { return applied(r, 'settings.backup.resetDone'); });
}

function applied(r, done) {
  if (!r.ok) { sayIn('x-message', 'bad', settingsError(r)); return false; }
  app.settings = r.data;
  fillSettings();
  sayIn('x-message', 'good', t(done));
  loadNotify();
  loadBattery();
  return true;
}

function wireSettings() {
  var form = $('settings-form');
  form.addEventListener('submit', function (ev) { ev.preventDefault(); saveSettings(); });
  form.addEventListener('input', onFormInput);
  form.addEventListener('change', onFormInput);
  form.addEventListener('click', function () { syncUnsaved(); });
  $('c-quick').addEventListener('click', function () { startTest('quick'); });
  $('c-timed').addEventListener('click', function () { startTest('minutes'); });
  $('c-cancel').addEventListener('click', function () { startTest('cancel'); });
  $('c-off').addEventListener('click', planShutdown);
  $('x-import').addEventListener('click', function () { $('x-file').click(); });
  $('x-file').addEventListener('change', function (ev) {
    var f = ev.target.files && ev.target.files[0];
    ev.target.value = '';
    if (f) importFile(f);
  });
  $('x-reset').addEventListener('click', resetSettings);
  $('k-add').addEventListener('click', addRule);
  Object.keys(BOTS).forEach(function (bot) {
    $(BOTS[bot] + '-pair').addEventListener('click', function () { pairBot(bot); });
    $(BOTS[bot] + '-test').addEventListener('click', function (ev) { testNotify(bot, BOTS[bot] + '-message', ev.currentTarget); });
  });
  $('n-mail-test').addEventListener('click', saveAndTestMail);
  $('f-add').addEventListener('click', addPhone);
}

/* ---------- Settings form: schedule ---------- */

var WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0];
var MAX_RULES = 20;

function storedSchedule() { return storedSettings().schedule || { week: { enabled: false, days: [] }, special: [] }; }

function fillSchedule() {
  var sch = storedSchedule();
  var week = sch.week || {};
  $('k-week-on').checked = !!week.enabled;
  var days = Array.isArray(week.days) ? week.days : [];
  var body = $('k-week-table');
  body.textContent = '';
  WEEK_ORDER.forEach(function (d) {
    var day = days[d] || {};
    var timeBox = function (part) {
      var box = make('input', { type: 'time', 'data-day': d, 'data-part': part, 'aria-labelledby': 'k-day-' + d + ' k-col-' + part });
      box.value = typeof day[part] === 'string' ? day[part] : '';
      return box;
    };
    body.appendChild(make('tr', null, [
      said('weekday.' + d, make('th', { scope: 'row', id: 'k-day-' + d })),
      make('td', null, [timeBox('off')]),
      make('td', null, [timeBox('on')])
    ]));
  });
  var list = $('k-rules');
  list.textContent = '';
  (Array.isArray(sch.special) ? sch.special : []).forEach(function (r) { list.appendChild(ruleRow(r || {})); });
  labelSchedule();
}

function selectOf(member, values, prefix, value, labelKey) {
  var sel = make('select', { 'data-m': member });
  values.forEach(function (v) { sel.appendChild(said(prefix + v, make('option', { value: v }))); });
  sel.value = value;
  if (labelKey) labelled(labelKey, sel);
  return sel;
}

function part(kinds, children, className) {
  return make('span', { className: 'r-part' + (className ? ' ' + className : ''), 'data-kinds': kinds }, children);
}

/* One special entry; each control carries the member it fills. */
function ruleRow(r) {
  var li = make('li', { className: 'rule' });
  var enabled = make('input', { type: 'checkbox', 'data-m': 'enabled' });
  enabled.checked = r.enabled !== false;
  var action = selectOf('action', ['off', 'test'], 'settings.schedule.action.', r.action || 'test', 'settings.schedule.label.action');
  var repeat = selectOf('repeat', ['once', 'daily', 'weekly', 'monthly'], 'settings.schedule.repeat.', r.repeat || 'monthly', 'settings.schedule.label.repeat');
  var date = make('input', { type: 'date', 'data-m': 'date' });
  date.value = r.date || '';
  labelled('settings.schedule.label.date', date);
  var chips = make('span', { className: 'chips', role: 'group' });
  var stored = Array.isArray(r.days) ? r.days : [];
  WEEK_ORDER.forEach(function (d) {
    var c = make('input', { type: 'checkbox', 'data-day': d, 'data-m': 'days' });
    c.checked = stored.indexOf(d) >= 0;
    chips.appendChild(make('label', { className: 'chip' }, [c, said('weekday.short.' + d, make('span'))]));
  });
  var day = make('input', { type: 'number', min: 1, max: 31, step: 1, inputmode: 'numeric', 'data-m': 'day' });
  day.value = r.day ? String(r.day) : '1';
  labelled('settings.schedule.dayOfMonth', day);
  var time = make('input', { type: 'time', 'data-m': 'time' });
  time.value = r.time || '';
  labelled('settings.schedule.at', time);
  var on = make('input', { type: 'time', 'data-m': 'on' });
  on.value = r.on || '';
  labelled('settings.schedule.backAt', on);
  var onDate = make('input', { type: 'date', 'data-m': 'onDate' });
  onDate.value = r.onDate || '';
  labelled('settings.schedule.backOn', onDate);
  var test = selectOf('test', ['quick', 'minutes', 'deep'], 'settings.schedule.test.', r.test || 'quick', 'settings.schedule.label.test');
  var minutes = make('input', { type: 'number', min: 1, max: 99, step: 1, inputmode: 'numeric', 'data-m': 'minutes' });
  minutes.value = String(r.minutes || VERIFIED_MINUTES[0]);
  labelled('settings.schedule.label.minutes', minutes);
  var remove = said('settings.schedule.remove', make('button', { type: 'button', className: 'btn small ghost r-remove' }));
  remove.addEventListener('click', function () {
    if (li.parentNode) li.parentNode.removeChild(li);
    sayIn('s-message', '', '');
    syncSchedule();
  });
  li.appendChild(make('div', { className: 'r-line' }, [
    make('label', { className: 'check' }, [enabled, said('settings.schedule.active', make('span'))]),
    part('all', [action]), part('all', [repeat]), remove
  ]));
  li.appendChild(make('div', { className: 'r-line' }, [
    part('once', [date]),
    part('weekly', [chips]),
    part('monthly', [said('settings.schedule.dayOfMonth', make('span', { 'aria-hidden': 'true' })), ' ', day]),
    part('all', [said('settings.schedule.at', make('span', { 'aria-hidden': 'true' })), ' ', time]),
    part('off', [said('settings.schedule.backAt', make('span', { 'aria-hidden': 'true' })), ' ', on]),
    part('off once', [said('settings.schedule.backOn', make('span', { 'aria-hidden': 'true' })), ' ', onDate]),
    part('test', [test]),
    part('test minutes', [minutes, ' ', said('settings.minutes', make('span', { className: 'unit' }))], 'num-unit')
  ]));
  li.appendChild(part('unverified', [said('settings.schedule.unverified', make('span'))], 'hint warn-text'));
  syncRule(li);
  return li;
}

function member(li, name) { return li.querySelector('[data-m="' + name + '"]'); }

function syncRule(li) {
  var action = member(li, 'action').value, repeat = member(li, 'repeat').value, test = member(li, 'test').value;
  var holds = {
    all: true, once: repeat === 'once', weekly: repeat === 'weekly', monthly: repeat === 'monthly',
    off: action === 'off', test: action === 'test', minutes: test === 'minutes',
    unverified: action === 'test' && !verifiedTest(test, member(li, 'minutes').value)
  };
  var parts = li.querySelectorAll('.r-part');
  for (var i = 0; i < parts.length; i++) {
    var kinds = parts[i].getAttribute('data-kinds').split(' ');
    parts[i].hidden = !kinds.every(function (k) { return holds[k]; });
  }
}

function ruleBody(li) {
  var v = function (m) { return member(li, m).value; };
  var r = { enabled: member(li, 'enabled').checked, action: v('action'), repeat: v('repeat'), time: v('time') };
  if (r.repeat === 'once') r.date = v('date');
  if (r.repeat === 'weekly') {
    r.days = [];
    var chips = li.querySelectorAll('[data-m="days"]');
    for (var i = 0; i < chips.length; i++) if (chips[i].checked) r.days.push(Number(chips[i].getAttribute('data-day')));
  }
  if (r.repeat === 'monthly') r.day = v('day') === '' ? 0 : Math.round(Number(v('day')) || 0);
  if (r.action === 'off') {
    r.on = v('on');
    if (r.repeat === 'once' && r.on) r.onDate = v('onDate');
  }
  if (r.action === 'test') {
    r.test = v('test');
    if (r.test === 'minutes') r.minutes = v('minutes') === '' ? 0 : Math.round(Number(v('minutes')) || 0);
  }
  return r;
}

function scheduleBody() {
  var days = [];
  for (var d = 0; d < 7; d++) days.push({ off: '', on: '' });
  var boxes = document.querySelectorAll('#k-week-table input[type="time"]');
  for (var i = 0; i < boxes.length; i++) {
    days[Number(boxes[i].getAttribute('data-day'))][boxes[i].getAttribute('data-part')] = boxes[i].value || '';
  }
  var rules = document.querySelectorAll('#k-rules > li');
  var special = [];
  for (var j = 0; j < rules.length; j++) special.push(ruleBody(rules[j]));
  return { week: { enabled: $('k-week-on').checked, days: days }, special: special };
}

function syncSchedule() {
  greyed('k-week', !$('k-week-on').checked);
  var rules = document.querySelectorAll('#k-rules > li');
  for (var i = 0; i < rules.length; i++) syncRule(rules[i]);
  $('k-add').disabled = !fullAccess() || rules.length >= MAX_RULES;
}

function addRule() {
  $('k-rules').appendChild(ruleRow({ enabled: true, action: 'test', repeat: 'monthly', day: 1, time: '12:00', test: 'quick' }));
  var rows = document.querySelectorAll('#k-rules > li');
  var lastRow = rows[rows.length - 1];
  var inputs = lastRow.querySelectorAll('input, select, button');
  for (var i = 0; i < inputs.length; i++) inputs[i].disabled = !fullAccess();
  sayIn('s-message', '', '');
  syncSchedule();
}

function labelSchedule() {
  var up = app.state && app.state.upcoming;
  var words;
  if (up && up.at) {
    var at = parseTime(up.at);
    var on = up.on ? parseTime(up.on) : NaN;
    if (up.action === 'test') words = t('settings.schedule.next.test', { time: hhmm(at), date: ddmm(at) });
    else if (isFinite(on)) words = t('settings.schedule.next.offOn', { time: hhmm(at), date: ddmm(at), onTime: hhmm(on), onDate: ddmm(on) });
    else words = t('settings.schedule.next.off', { time: hhmm(at), date: ddmm(at) });
  } else {
    var sch = storedSchedule();
    var empty = !(sch.week && sch.week.enabled) && !(Array.isArray(sch.special) && sch.special.length);
    words = empty && fullAccess() ? t('settings.schedule.next.empty') : t('settings.schedule.next.none');
  }
  setText('k-next', words);
}

/* ---------- Settings form: notifications ---------- */

var BOTS = { zalo: 'n-zalo', telegram: 'n-tg' };
var GMAIL_HOST = 'smtp.gmail.com';
var TELEGRAM_LINK = 'https://t.me/';

function storedNotify() { return storedSettings().notify || {}; }
function storedBot(bot) { return storedNotify()[bot] || {}; }

function fillNotify() {
  var full = fullAccess();
  var n = storedNotify();
  show('n-lang-box', full);
  show('n-reports', full);
  Object.keys(BOTS).forEach(function (bot) { show(BOTS[bot] + '-setup', full); });
  show('n-mail-setup', full);
  setChecked('n-lang', n.language === 'en' ? 'en' : 'vi');
  fillBot('zalo');
  fillBot('telegram');
  fillMail();
  var rep = n.reports || {};
  $('n-report-daily').checked = !!rep.daily;
  $('n-report-monthly').checked = !!rep.monthly;
  $('n-report-hour').value = String(typeof rep.hour === 'number' ? rep.hour : 8);
}

function fillBot(bot) {
  var p = BOTS[bot];
  var b = storedBot(bot);
  $(p + '-on').checked = !!b.enabled;
  $(p + '-token').value = '';
  if (!app.keep) app.keep = { zalo: [], telegram: [] };
  var people = Array.isArray(b.recipients) ? b.recipients : [];
  app.keep[bot] = people.map(function (r) { return String(r.id); });
  var ul = $(p + '-people');
  ul.textContent = '';
  people.forEach(function (r) {
    var id = String(r.id);
    var btn = said('settings.notify.remove', make('button', { type: 'button', className: 'btn small ghost' }));
    btn.disabled = !fullAccess();
    var li = make('li', null, [make('span', { className: 'who', text: r.name ? String(r.name) : t('settings.notify.unnamed') }), btn]);
    btn.addEventListener('click', function () {
      app.keep[bot] = app.keep[bot].filter(function (k) { return k !== id; });
      if (li.parentNode) li.parentNode.removeChild(li);
      syncNotify();
    });
    ul.appendChild(li);
  });
  labelNotify();
}

function mailKind() { return checkedValue('n-mail-kind', 'gmail'); }

function fillMail() {
  var m = storedNotify().email || {};
  var host = typeof m.host === 'string' ? m.host : '';
  var gmail = !host || host.toLowerCase() === GMAIL_HOST;
  setChecked('n-mail-kind', gmail ? 'gmail' : 'other');
  $('n-mail-on').checked = !!m.enabled;
  $('n-mail-host').value = gmail ? '' : host;
  $('n-mail-port').value = String(!gmail && m.port ? m.port : 587);
  $('n-mail-user').value = m.from || m.user || '';
  $('n-mail-password').value = '';
  $('n-mail-to').value = Array.isArray(m.to) ? m.to.join(', ') : '';
}

function labelNotify() {
  Object.keys(BOTS).forEach(function (bot) {
    said(storedBot(bot).tokenSet ? 'settings.notify.token.change' : 'settings.notify.token.new', $(BOTS[bot] + '-token-label'));
  });
  said((storedNotify().email || {}).passwordSet ? 'settings.notify.email.password.change' : 'settings.notify.email.password.new', $('n-mail-password-label'));
  renderNotify();
}

function syncNotify() {
  var full = fullAccess();
  if (!app.keep) app.keep = { zalo: [], telegram: [] };
  Object.keys(BOTS).forEach(function (bot) {
    var p = BOTS[bot];
    var keep = app.keep[bot] || [];
    show(p + '-people-box', keep.length > 0);
    var sw = $(p + '-on');
    sw.disabled = !full || !keep.length;
    if (full && !keep.length) sw.checked = false;
    show(p + '-need', full && !keep.length);
    var b = storedBot(bot);
    $(p + '-test').disabled = !(full && b.tokenSet && Array.isArray(b.recipients) && b.recipients.length > 0);
  });
  var gmail = mailKind() === 'gmail';
  show('n-mail-server', !gmail);
  show('n-mail-gmail-hint', gmail);
}

function botBody(bot) {
  var keep = (app.keep && app.keep[bot]) || [];
  var out = { enabled: $(BOTS[bot] + '-on').checked && keep.length > 0, recipients: keep.slice() };
  var token = trimmed(BOTS[bot] + '-token');
  if (token) out.token = token;
  return out;
}

function mailBody() {
  var stored = storedNotify().email || {};
  var gmail = mailKind() === 'gmail';
  var on = $('n-mail-on').checked;
  var address = trimmed('n-mail-user');
  var typed = boxValue('n-mail-password');
  var password = gmail ? typed.replace(/\s+/g, '') : typed;
  var out = { enabled: on };
  if (gmail) {
    out.host = address || on ? GMAIL_HOST : (typeof stored.host === 'string' ? stored.host : '');
    out.port = 587;
  } else {
    out.host = trimmed('n-mail-host');
    out.port = Math.round(numberOf('n-mail-port')) || 587;
  }
  out.user = !gmail && !typed && !stored.passwordSet ? '' : address;
  out.from = address;
  out.to = String(boxValue('n-mail-to') || '').split(/[,;\s]+/).filter(function (x) { return x; });
  if (typed && password) out.password = password;
  return out;
}

function notifyBody() {
  var hourText = boxValue('n-report-hour');
  var hour = Number(hourText);
  return {
    language: checkedValue('n-lang', 'vi'),
    zalo: botBody('zalo'),
    telegram: botBody('telegram'),
    email: mailBody(),
    reports: {
      daily: $('n-report-daily').checked,
      monthly: $('n-report-monthly').checked,
      // An empty hour (or no whole number) is sent as -1, which the agent refuses by name.
      hour: hourText === '' || !isFinite(hour) || Math.round(hour) !== hour ? -1 : hour
    }
  };
}

function channelLine(st, channel) {
  if (!st) return '';
  var parts = [];
  var errAt = timeOr0(st.lastErrorAt), okAt = timeOr0(st.lastOk);
  if (st.lastError) parts.push(t('settings.notify.lastError', { time: errAt ? hhmm(errAt) : '', why: notifyError(st.lastError, channel) }));
  else if (okAt) parts.push(t('settings.notify.lastOk', { time: hhmm(okAt) }));
  if (st.pending > 0) parts.push(t('settings.notify.pending', { n: fmt(st.pending, 0) }));
  return parts.join(' ');
}

function pairingBot(p) { return p && p.channel === 'telegram' ? 'telegram' : 'zalo'; }

function renderNotify() {
  var n = app.notify || {};
  var p = n.pairing || {};
  var waiting = p.state === 'waiting';
  Object.keys(BOTS).forEach(function (bot) {
    var pre = BOTS[bot];
    setText(pre + '-status', channelLine(n[bot], bot));
    var mine = waiting && pairingBot(p) === bot;
    show(pre + '-pairing', mine);
    if (!mine) return;
    setText(pre + '-code', String(p.code || ''));
    setText(pre + '-left', t('settings.notify.left', { time: clock(timeOr0(p.until) - now()) }));
  });
  setText('n-mail-status', channelLine(n.email, 'email'));
  if (waiting && pairingBot(p) === 'telegram') {
    var name = typeof p.bot === 'string' && /^[A-Za-z0-9_]{5,32}$/.test(p.bot) ? p.bot : '';
    var code = typeof p.code === 'string' && /^\d{6}$/.test(p.code) ? p.code : '';
    setText('n-tg-send', name ? t('settings.notify.telegram.sendCode', { bot: '@' + name }) : t('settings.notify.telegram.sendCodeAny'));
    var link = $('n-tg-link');
    link.hidden = !(name && code);
    if (name && code) link.href = TELEGRAM_LINK + name + '?start=' + code;
    else link.removeAttribute('href');
  }
}

function loadNotify() {
  if (!fullAccess()) return Promise.resolve(null);
  return api('notify').then(function (r) {
    if (!r.ok) return null;
    app.notify = r.data;
    renderNotify();
    return r.data;
  });
}

/* Only this bot's part of the saved snapshot moves: what the bot shows is saved,
   while a change typed elsewhere still counts as unsaved. */
function botStored(bot) {
  try {
    var saved = JSON.parse(app.savedForm);
    saved.notify[bot] = settingsBody().notify[bot];
    app.savedForm = JSON.stringify(saved);
  } catch (e) { /* no snapshot yet */ }
  syncUnsaved();
}

function pairBot(bot) {
  var p = BOTS[bot];
  var msg = p + '-message';
  var token = trimmed(p + '-token');
  var first = Promise.resolve(true);
  if (token) {
    var change = { notify: {} };
    change.notify[bot] = { token: token };
    first = api('settings', 'PUT', change).then(function (r) {
      if (!r.ok) { sayIn(msg, 'bad', settingsError(r)); return false; }
      app.settings = r.data;
      fillBot(bot);
      syncNotify();
      botStored(bot);
      return true;
    });
  } else if (!storedBot(bot).tokenSet) {
    sayIn(msg, 'bad', t('settings.error.notify.' + bot + '.token'));
    return Promise.resolve(false);
  }
  return first.then(function (ok) {
    if (!ok) return false;
    var btn = $(p + '-pair');
    btn.disabled = true;
    return api('notify/' + bot + '/pair', 'POST', {}).then(function (r) {
      btn.disabled = !fullAccess();
      if (!r.ok) { sayIn(msg, 'bad', notifyError(r.data.error || 'network', bot)); return false; }
      sayIn(msg, '', '');
      if (!app.notify) app.notify = {};
      app.notify.pairing = r.data;
      renderNotify();
      watchPairing();
      return true;
    });
  });
}

function watchPairing() {
  if (app.pairTimer) clearInterval(app.pairTimer);
  var ticks = 0, asking = false;
  app.pairTimer = setInterval(function () {
    ticks++;
    renderNotify();
    if (ticks % 2 || asking || app.view !== 'settings') return;
    asking = true;
    loadNotify().then(function (st) {
      asking = false;
      var p = st && st.pairing;
      if (!p || p.state === 'waiting' || !app.pairTimer) return;
      clearInterval(app.pairTimer);
      app.pairTimer = 0;
      var bot = pairingBot(p);
      var msg = BOTS[bot] + '-message';
      if (p.state === 'failed') sayIn(msg, 'bad', notifyError(p.error || 'network', bot));
      else if (p.state === 'done') {
        api('settings').then(function (r) {
          if (!r.ok) return;
          app.settings = r.data;
          fillBot(bot);
          syncNotify();
          botStored(bot);
          sayIn(msg, 'good', t('settings.notify.' + bot + '.paired', { name: p.name ? String(p.name) : t('settings.notify.unnamed') }));
        });
      }
    });
  }, 1000);
}

function testNotify(channel, msg, btn) {
  btn.disabled = true;
  sayIn(msg, '', t('settings.notify.testing'));
  return api('notify/test', 'POST', { channel: channel }).then(function (r) {
    btn.disabled = false;
    syncNotify();
    if (r.ok) sayIn(msg, 'good', t('settings.notify.tested'));
    else sayIn(msg, 'bad', notifyError(r.data.error || 'network', channel));
    loadNotify();
    return r.ok;
  });
}

function saveAndTestMail() {
  return saveSettings().then(function (ok) {
    if (ok) return testNotify('email', 'n-mail-message', $('n-mail-test'));
    sayIn('n-mail-message', 'bad', $('s-message').textContent);
    return false;
  });
}

/* ---------- Settings form: local network and PIN ---------- */

function fillLan() {
  var s = storedSettings();
  $('s-lan').checked = !!s.lan;
  $('s-pin').value = '';
  said(s.pinSet ? 'settings.pin.change' : 'settings.pin.new', $('s-pin-label'));
  renderPublicNetwork();
}

function renderAddresses() {
  var s = storedSettings();
  var list = Array.isArray(s.addresses) ? s.addresses : [];
  var codes = Array.isArray(s.qrCodes) ? s.qrCodes : [];
  var ul = $('s-address-list');
  ul.textContent = '';
  list.forEach(function (url, i) {
    var li = make('li', { className: 'address' });
    var code = codes[i];
    if (typeof code === 'string' && code.indexOf('data:image/png;base64,') === 0) {
      li.appendChild(make('img', { className: 'qr', src: code, width: 176, height: 176, alt: t('settings.qr.alt', { url: String(url) }) }));
    }
    li.appendChild(make('span', { className: 'link-text', text: String(url) }));
    ul.appendChild(li);
  });
  show('s-addresses', !!s.lan && list.length > 0);
  renderPublicNetwork();
}

function renderPublicNetwork() {
  var s = storedSettings();
  var net = s.network || {};
  var names = Array.isArray(net.public) ? net.public : [];
  var on = !!s.lan && net.category === 'public' && names.length > 0;
  show('s-public', on);
  if (on) setText('s-public-text', t('settings.lan.public', { names: names.map(function (n) { return '\u201c' + n + '\u201d'; }).join(', ') }));
}

/* ---------- Settings form: viewing from anywhere ---------- */

function fillFar() {
  var rem = storedSettings().remote;
  show('f-panel', !!rem);
  if (!rem) return;
  $('f-on').checked = !!rem.enabled;
  listPhones();
  syncFar();
}

/* Phones share their names ("Android"): each row also says when it was
   paired, to the second where two rows would otherwise read the same. */
function pairedWhen(phones) {
  var whens = phones.map(function (ph) {
    var at = timeOr0(ph.paired);
    return at ? ddmm(at) + ' ' + hhmm(at) : '';
  });
  return whens.map(function (w, i) {
    var at = timeOr0(phones[i].paired);
    var twin = phones.some(function (o, j) { return j !== i && whens[j] === w && String(o.name || '') === String(phones[i].name || ''); });
    return at && twin ? ddmm(at) + ' ' + hhmmss(at) : w;
  });
}

function listPhones() {
  var rem = storedSettings().remote || {};
  var ul = $('f-phones');
  ul.textContent = '';
  var phones = Array.isArray(rem.phones) ? rem.phones : [];
  var whens = pairedWhen(phones);
  phones.forEach(function (ph, i) {
    var btn = said('settings.far.remove', make('button', { type: 'button', className: 'btn small ghost' }));
    btn.disabled = !fullAccess();
    btn.addEventListener('click', function () { removePhone(ph, whens[i]); });
    ul.appendChild(make('li', null, [make('span', { className: 'who', text: String(ph.name || '') + ' · ' + whens[i] }), btn]));
  });
  if (!phones.length) ul.appendChild(said('settings.far.none', make('li', { className: 'hint' })));
}

/* Whether the phones held are those the live state counts: as many, and
   the newest pairing among them. */
function phonesFollowed(r) {
  var phones = (storedSettings().remote || {}).phones;
  var list = Array.isArray(phones) ? phones : [];
  if (list.length !== r.phones) return false;
  return !r.paired || list.some(function (ph) { return ph.paired === r.paired; });
}

/* A phone paired (or one was removed elsewhere): the list follows without
   a reload, and an offer that was used closes, since its code works once.
   Only the phones are taken from the new settings, so nothing typed in the
   form is lost. */
function followPhones() {
  var r = app.state && app.state.remote;
  var rem = storedSettings().remote;
  if (!r || typeof r.phones !== 'number' || !rem || !fullAccess() || app.farFollowing) return;
  if (phonesFollowed(r)) return;
  app.farFollowing = true;
  api('settings').then(function (res) {
    app.farFollowing = false;
    var got = res.ok && res.data && res.data.remote;
    if (!got || !app.settings || !app.settings.remote) return;
    app.settings.remote.phones = Array.isArray(got.phones) ? got.phones : [];
    listPhones();
    var offer = $('f-offer');
    var newest = null;
    app.settings.remote.phones.forEach(function (ph) { if (!newest || timeOr0(ph.paired) > timeOr0(newest.paired)) newest = ph; });
    if (offer && !offer.hidden && newest && timeOr0(newest.paired) >= app.offerMade) {
      show(offer, false);
      sayIn('f-message', 'ok', t('settings.far.paired', { name: String(newest.name || '') }));
    }
  }, function () { app.farFollowing = false; });
}

function syncFar() {
  show('f-group', fullAccess() && $('f-on').checked);
  renderFar();
}

function renderFar() {
  var panel = $('f-panel');
  if (!panel || panel.hidden) return;
  var r = app.state && app.state.remote;
  var words = '';
  if (r && r.state && has('far.state.' + r.state)) {
    words = t('far.state.' + r.state);
    if (r.lastError) words += ' ' + (has('far.error.' + r.lastError) ? t('far.error.' + r.lastError) : t('far.error.internal'));
  }
  setText('f-status', words);
  followPhones();
  var stored = storedSettings().remote || {};
  $('f-add').disabled = !(fullAccess() && r && r.state === 'connected' && stored.enabled);
}

var OFFER_VALID_MS = 10 * 60 * 1000;

function farError(r) {
  var code = (r.data && r.data.error) || 'network';
  return has('far.error.' + code) ? t('far.error.' + code) : t('far.error.internal');
}

function addPhone() {
  return api('remote/offer', 'POST', {}).then(function (r) {
    if (!r.ok) { sayIn('f-message', 'bad', farError(r)); return false; }
    var qr = $('f-qr');
    if (typeof r.data.qr === 'string' && r.data.qr.indexOf('data:image/png;base64,') === 0) qr.src = r.data.qr;
    else qr.removeAttribute('src');
    qr.alt = t('settings.qr.alt', { url: String(r.data.link || '') });
    setText('f-link', String(r.data.link || ''));
    var until = timeOr0(r.data.expires);
    setText('f-expires', until ? t('settings.far.expires', { time: hhmm(until) }) : '');
    // On the agent's clock, as the pairing times are: a phone paired from
    // now on used this offer.
    app.offerMade = until ? until - OFFER_VALID_MS : now();
    show('f-offer', true);
    sayIn('f-message', '', '');
    return true;
  });
}

function removePhone(ph, when) {
  if (!window.confirm(t('settings.far.removeConfirm', { name: String(ph.name || ''), time: when || '' }))) return Promise.resolve(false);
  return api('remote/remove', 'POST', { id: ph.id }).then(function (r) {
    if (!r.ok) { sayIn('f-message', 'bad', farError(r)); return false; }
    app.settings = r.data;
    fillSettings();
    return true;
  });
}

/* ---------- Support view ---------- */

var ZALO_LINK = 'https://zalo.me/';

/* Values from data only become links of fixed shapes rebuilt from checked characters. */
function phoneDigits(text) {
  var s = typeof text === 'string' ? text : '';
  if (!/^[0-9+ .()\-]{6,24}$/.test(s)) return '';
  var d = s.replace(/[^0-9+]/g, '');
  return /\d/.test(d) ? d : '';
}

function mailOf(text) {
  var s = typeof text === 'string' ? text : '';
  return /^[^\s<>"]+@[^\s<>"]+$/.test(s) ? s : '';
}

function siteOf(text) {
  if (typeof text !== 'string' || !text) return '';
  try {
    var u = new URL(text);
    return u.protocol === 'https:' && !u.username && !u.password ? u.href : '';
  } catch (e) { return ''; }
}

function str(v) { return typeof v === 'string' ? v : ''; }

function outLink(href, text) {
  var a = make('a', { href: href, text: text });
  if (href.indexOf('https:') === 0) { a.target = '_blank'; a.rel = 'noopener noreferrer'; a.referrerPolicy = 'no-referrer'; }
  return a;
}

function contactCard(titleKey, c, extraKey, extra) {
  var rows = [];
  var row = function (key, value) { rows.push(make('dt', { text: t(key) }), make('dd', null, [value])); };
  var phone = str(c.phone), zalo = str(c.zalo), email = str(c.email), site = str(c.website);
  if (phoneDigits(phone)) row('support.phone', outLink('tel:' + phoneDigits(phone), phone));
  if (phoneDigits(zalo)) row('support.zalo', outLink(ZALO_LINK + phoneDigits(zalo).replace(/\+/g, ''), zalo));
  if (mailOf(email)) row('support.email', outLink('mailto:' + mailOf(email), email));
  if (siteOf(site)) row('support.website', outLink(siteOf(site), site));
  if (str(extra)) row(extraKey, document.createTextNode(str(extra)));
  var name = str(c.name);
  if (!name && !rows.length) return null;
  return make('article', { className: 'contact' }, [
    make('h3', { text: t(titleKey) }),
    name ? make('p', { className: 'contact-name', text: name }) : null,
    rows.length ? make('dl', { className: 'facts' }, rows) : null
  ]);
}

function renderSupport() {
  if (typeof hooks.supportRender === 'function') hooks.supportRender();
  var full = fullAccess();
  show('sup-raw-panel', full);
  if (full && $('sup-raw-details').open && !$('sup-raw').textContent) loadRaw();
  var box = $('sup-contacts');
  box.textContent = '';
  var brand = app.brand && typeof app.brand === 'object' ? app.brand : {};
  var dealer = (app.settings && app.settings.support) || {};
  [contactCard('support.brand', brand, 'support.hours', brand.hours),
    contactCard('support.dealer', dealer, 'support.note', dealer.note)].forEach(function (card) {
    if (card) box.appendChild(card);
  });
  var none = !box.childNodes.length;
  show('sup-empty', none);
  if (none) setText('sup-empty', t(full ? 'support.empty.full' : 'support.empty.view'));
  renderAbout();
}

function loadSupport() {
  if (typeof hooks.supportLoad === 'function') hooks.supportLoad();
  renderSupport();
  return api('settings').then(function (r) {
    if (!r.ok) return false;
    app.settings = r.data;
    renderSupport();
    return true;
  });
}

function factRows(dl, rows) {
  dl.textContent = '';
  rows.forEach(function (r) { dl.appendChild(make('dt', { text: r[0] })); dl.appendChild(make('dd', { text: r[1] })); });
}

function figureOr(v) { return Number(v) ? fmt(v, 0) : '–'; }

function renderAbout() {
  var s = app.state;
  var rows = [];
  if (s && s.agent) rows.push([t('about.version'), 'Orvane UPS ' + (s.agent.version || '')]);
  if (s && s.ups) {
    var info = s.ups.info || {}, r = s.ups.rating || {};
    var name = [info.company, info.model].filter(function (x) { return x; }).join(' ');
    rows.push([t('about.model'), name || t('about.unknown')]);
    rows.push([t('about.firmware'), info.version || t('about.unknown')]);
    rows.push([t('about.rating'), t('about.ratingValue', { v: figureOr(r.voltage), a: figureOr(r.current), b: figureOr(r.batteryVoltage), f: figureOr(r.frequency) })]);
  }
  rows.push([t('about.chosen'), s && s.model ? modelLine(s.model) : t('about.chosenNone')]);
  if (app.settings && app.settings.dataDir) rows.push([t('about.data'), String(app.settings.dataDir)]);
  factRows($('about'), rows);
  renderWarranty();
}

function renderWarranty() {
  var w = (app.state && app.state.warranty) || {};
  var rows = [];
  [['ups', 'upsEnds', 'upsDaysLeft'], ['battery', 'batteryEnds', 'batteryDaysLeft'], ['replace', 'replaceOn', 'replaceDaysLeft']].forEach(function (k) {
    var day = w[k[1]];
    if (!day) return;
    var left = Number(w[k[2]]);
    var key = 'warranty.' + k[0];
    var vals = { date: dayText(day), n: fmt(left, 0) };
    var value = left < 0 ? t(key + '.passed', vals) : left === 0 ? t(key + '.today', vals)
      : left === 1 ? t(key + '.left.one', vals) : t(key + '.left.other', vals);
    rows.push([t(key, { months: fmt(w.replaceMonths || 0, 0) }), value]);
  });
  factRows($('warranty-list'), rows);
  show('sup-warranty', rows.length > 0);
}

function loadRaw() {
  return api('raw').then(function (r) {
    var frames = r.ok && Array.isArray(r.data.frames) ? r.data.frames : [];
    setText('sup-raw', frames.length ? rawLines(frames).join('\n') : t('support.raw.none'));
    return frames;
  });
}

function hex2(n) { var h = (Number(n) || 0).toString(16); return h.length < 2 ? '0' + h : h; }
function pad3(n) { var s = String(n); while (s.length < 3) s = ' ' + s; return s; }

function rawLines(frames) {
  return frames.map(function (f) {
    var at = timeOr0(f.time);
    return (at ? hhmmss(at) : '--:--:--') + '  0x' + hex2(f.index) + ' len ' + pad3(f.length === undefined ? 0 : f.length) + '  ' +
      (f.error ? t('support.raw.error') + ': ' + f.error : String(f.reply === undefined ? '' : f.reply));
  });
}

/* The support file: what this client may read anyway, field by field, with
   English labels for the technician; never a token, a password, a PIN or a contact. */
function supportReport() {
  var full = fullAccess();
  var asks = [api('events?limit=100'), api('battery'), full ? api('notify') : Promise.resolve(null)];
  return Promise.all(asks).then(function (res) {
    var events = res[0], battery = res[1], status = res[2];
    var s = app.state || {};
    var none = t('support.file.none');
    var lines = [];
    var field = function (label, value) {
      var v = value === undefined || value === null ? '' : String(value);
      lines.push(label + ': ' + (v === '' ? none : v));
    };
    var heading = function (words) { lines.push(''); lines.push('== ' + words + ' =='); };
    var withUnit = function (st, name, unit) { return told(st, name) ? String(st[name]) + ' ' + unit : '–'; };
    lines.push(t('support.file.title'));
    lines.push(t('support.file.made', { time: stamp(now()) }));
    if (s.agent) {
      field(t('about.version'), 'Orvane UPS ' + (s.agent.version || ''));
      field('access', (s.agent.access || '') + (s.agent.demo ? ', simulator' : '') + (s.agent.dryRunForced ? ', dry-run forced' : ''));
    }
    heading(t('support.file.link'));
    field('link', s.link);
    if (s.code || s.error) field('error', [s.code, s.error].filter(function (x) { return x; }).join(' '));
    heading(t('support.device'));
    var ups = s.ups;
    if (ups) {
      var info = ups.info || {}, r = ups.rating || {};
      var dash = function (v) { return Number(v) ? String(v) : '–'; };
      field(t('about.model'), [info.company, info.model].filter(function (x) { return x; }).join(' '));
      field(t('about.firmware'), info.version);
      field(t('about.rating'), dash(r.voltage) + ' V, ' + dash(r.current) + ' A, ' + dash(r.batteryVoltage) + ' V, ' + dash(r.frequency) + ' Hz');
    } else lines.push(none);
    field(t('about.chosen'), s.model ? modelLine(s.model) : t('about.chosenNone'));
    field('fits the rating', (Array.isArray(s.suggested) ? s.suggested : []).join(', '));
    heading(t('support.file.reading'));
    if (ups) {
      var st = ups.status || {}, b = ups.battery || {};
      var at = timeOr0(ups.time);
      field('time', at ? stamp(at) : ups.time);
      field('state', ups.state);
      field('input', withUnit(st, 'inputVoltage', 'V') + ' (fault ' + withUnit(st, 'inputFaultVoltage', 'V') + '), ' + withUnit(st, 'frequency', 'Hz'));
      field('output', withUnit(st, 'outputVoltage', 'V') + ', load ' + withUnit(st, 'loadPercent', '%'));
      var charge = chargeOf(b);
      field('battery', !told(st, 'batteryVoltage') ? '–' : b.bankVoltage + ' V, ' + b.cellVoltage + ' V/cell x ' + b.cells +
        (b.scale ? ', reading x ' + b.scale : '') + ', ' + (charge === null ? 'charge unknown' : 'about ' + charge + ' %'));
      field('temperature', told(st, 'temperature') ? st.temperature + ' C' : '–');
      field('not reported', (Array.isArray(st.unreported) ? st.unreported : []).join(', '));
      var flags = st.flags || {};
      field('flags', Object.keys(flags).filter(function (k) { return flags[k] === true; }).join(', '));
    } else lines.push(none);
    heading(t('support.file.protect'));
    if (s.protect) {
      field('phase', (s.protect.phase || '') + (s.protect.reason ? ' (' + s.protect.reason + ')' : ''));
      field('policy', JSON.stringify(s.protect.policy || {}));
    }
    heading(t('support.file.battery'));
    field('settings', JSON.stringify((app.settings && app.settings.battery) || {}));
    field('runtime', JSON.stringify(s.runtime === undefined ? null : s.runtime));
    field('age in months', s.batteryMonths);
    heading(t('support.file.notify'));
    var n = (app.settings && app.settings.notify) || {};
    var stat = status && status.ok ? status.data : null;
    ['zalo', 'telegram', 'email'].forEach(function (ch) {
      var words = n[ch] && n[ch].enabled ? 'on' : 'off';
      var c = stat && stat[ch];
      if (c) {
        words += ', ready=' + !!c.ready + ', waiting=' + (c.pending || 0);
        if (timeOr0(c.lastOk)) words += ', last delivered ' + stamp(timeOr0(c.lastOk));
        if (c.lastError) words += ', last failure ' + c.lastError + ' at ' + (timeOr0(c.lastErrorAt) ? stamp(timeOr0(c.lastErrorAt)) : '');
      }
      field(ch, words);
    });
    heading(t('support.file.runs'));
    var runs = battery.ok && Array.isArray(battery.data.discharges) ? battery.data.discharges : [];
    if (!runs.length) lines.push(none);
    runs.forEach(function (d) {
      var at = timeOr0(d.start);
      lines.push((at ? stamp(at) : String(d.start || '')) + '  ' + d.seconds + ' s, load ' + d.loadPercent + ' %, ' + d.fromPercent + ' % -> ' +
        d.toPercent + ' %, expected drop ' + d.expectedDrop + ', lowest ' + d.minCellVolts + ' V/cell' + (d.reachedLow ? ', reached low' : ''));
    });
    var rawPart = full ? api('raw') : Promise.resolve(null);
    return rawPart.then(function (raw) {
      if (full) {
        heading(t('support.file.raw'));
        var frames = raw && raw.ok && Array.isArray(raw.data.frames) ? raw.data.frames : [];
        if (frames.length) rawLines(frames).forEach(function (l) { lines.push(l); });
        else lines.push(none);
      }
      heading(t('support.file.events'));
      var list = events.ok && Array.isArray(events.data.events) ? events.data.events : [];
      if (!list.length) lines.push(none);
      list.forEach(function (ev) {
        var d = describe(ev);
        var at = parseTime(ev.time);
        lines.push((isFinite(at) ? stamp(at) : String(ev.time || '')) + '  ' + d.title + (d.extra ? '  ' + d.extra : ''));
      });
      return lines.join('\r\n') + '\r\n';
    });
  });
}

function downloadSupport() {
  var btn = $('sup-download');
  btn.disabled = true;
  return supportReport().then(function (text) {
    saveFile('orvane-ups-support-' + todayText() + '.txt', text, 'text/plain;charset=utf-8');
  }).catch(function (e) {
    console.error('support file:', e);
  }).then(function () {
    btn.disabled = false;
  });
}

function wireSupport() {
  $('sup-download').addEventListener('click', downloadSupport);
  $('sup-raw-details').addEventListener('toggle', function () {
    if ($('sup-raw-details').open) loadRaw();
  });
  $('sup-raw-reload').addEventListener('click', loadRaw);
}

/* ---------- Script start ---------- */

(function start() {
  app.modelFocusPending = viewFromHash() === 'model' && (!document.activeElement || document.activeElement === document.body);
  document.body.classList.add('booting');
  bootHold = setTimeout(finishBoot, 1000);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})();
