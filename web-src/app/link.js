/* The live link to the agent (event stream, polling, the watchdog that
   marks old readings) and the sign-in overlay. */

/* ---------- Live link to the agent ---------- */

var QUIET_MS = 8000;
var OLD_READING_MS = 8000;
var POLL_MS = 2000;
var UPDATE_HOLD_SECONDS = 180;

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
