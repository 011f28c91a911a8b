/* The live link to the agent (event stream, polling, the watchdog that
   marks old readings) and the sign-in overlay. */
var link = (function () {
  var $ = core.$, duration = core.duration, fmt = core.fmt, parseTime = core.parseTime,
    remote = core.remote, setText = core.setText, show = core.show, t = core.t;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    state: null, // the last state document
    offset: 0, // the agent's clock minus this device's
    lastSeen: 0, // when the agent last said anything (this device's clock)
    age: 0, // how old the last reading was then
    stale: false, // the readings are out of date
    quiet: false, // the agent has stopped answering (outside an update's hold)
    stream: null // the event stream, or what polls in its place
  };

  /* ---------- Live link to the agent ---------- */

  var QUIET_MS = 8000;
  var OLD_READING_MS = 8000;
  var POLL_MS = 2000;

  /* The agent's clock: this device's clock plus the offset the agent's last
     word gave. */
  function now() { return Date.now() + my.offset; }

  function fullAccess() { return !!(my.state && my.state.agent && my.state.agent.access === 'full'); }

  function connect() {
    if (my.stream) { try { my.stream.close(); } catch (e) { /* already closed */ } my.stream = null; }
    return remote().then(function (phone) {
      if (phone) {
        my.stream = phone.stream(receive, alive);
        return;
      }
      if (typeof window.EventSource !== 'function') {
        var timer = setInterval(pollState, POLL_MS);
        pollState();
        my.stream = { readyState: 1, close: function () { clearInterval(timer); } };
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
      my.stream = es;
    });
  }

  function pollState() {
    return core.api('state').then(function (r) {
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
    var s = my.state;
    return !!(s && s.link === 'ok' && s.ups && my.age > OLD_READING_MS);
  }

  /* The readings are stale while the agent is quiet or its reading is old,
     except during an update's hold; a state that has just arrived ends the
     quiet. */
  function markStale() {
    my.stale = my.quiet || (oldReading() && !overview.inHold());
    return my.stale;
  }

  function receive(doc) {
    my.state = doc;
    var n = parseTime(doc.now);
    if (isFinite(n)) my.offset = n - Date.now();
    my.lastSeen = Date.now();
    my.age = doc.ups ? readingAge(doc.now, doc.ups.time) : 0;
    my.quiet = false;
    overview.stateArrived();
    hideLogin();
    overview.renderLive();
    if (document.body.classList.contains('booting')) shell.finishBoot();
  }

  function alive(nowText, readText) {
    my.lastSeen = Date.now();
    var n = parseTime(nowText);
    if (isFinite(n)) my.offset = n - Date.now();
    my.age = readText ? readingAge(nowText, readText) : 0;
    if (my.quiet || my.stale !== oldReading()) watchdog();
  }

  /* A quiet agent is said in the hero, its figures blanked and its controls
     disabled: the whole live part is drawn again whenever that changes, and
     again when the agent answers. */
  function watchdog() {
    if (document.body.classList.contains('locked')) return;
    var quiet = Date.now() - my.lastSeen > QUIET_MS;
    var held = overview.updateSilence(quiet);
    var gone = quiet && !held;
    var stale = gone || (oldReading() && !held);
    show('note-stale', stale && !!my.state);
    var box = $('diagram');
    if (box) box.classList.toggle('stale', stale);
    if (stale !== my.stale || gone !== my.quiet) {
      my.stale = stale;
      my.quiet = gone;
      if (my.state) overview.renderLive();
      else {
        powerMap.drawMap(my.state);
        if (powerMap.detail) powerMap.renderDetail();
      }
    }
    if (!stale) return;
    if (!my.state) overview.setStatus('off', 'i-unplug', t('status.agent.title'), t('status.agent.sub'));
    if (!quiet) return;
    pollState();
    if (my.stream && my.stream.readyState === 2) connect();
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
    return core.api('login', 'POST', { pin: pin.value }).then(function (r) {
      if (r.ok) {
        shell.showView(shell.view, true);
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

  return Object.assign(my, { alive: alive, connect: connect, fullAccess: fullAccess, markStale: markStale,
    now: now, pollState: pollState, receive: receive, showLogin: showLogin, signIn: signIn,
    watchdog: watchdog });
}());
